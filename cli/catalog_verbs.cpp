// ostravue-cli catalog ...: create, load, dump, report on and search catalogs.
//
// Each sub-verb is a thin layer over the record database and the catalog
// header. Results go to standard output; the library reports failures on
// standard error through its diagnostics; usage errors are reported here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "db/dbsearch.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "verbs.h"

// The value-set and timeline sub-verbs (catalog_sets.cpp).
std::span<const CliVerb> CatalogSetVerbs();
// The file sub-verbs add and locate (catalog_files.cpp).
std::span<const CliVerb> CatalogFileVerbs();

namespace {

enum { kOK = 0, kFail = 1, kUsage = 2 };

struct SubVerb {
  const char *name;
  const char *args;
  const char *help;
  int (*run)(int argc, char **argv);  // arguments after the sub-verb's name
};

// --- new -------------------------------------------------------------------

int RunNew(int argc, char **argv) {
  if (argc != 1) return kUsage;
  PCatalogFile cat;
  if (!cat.Create(argv[0])) return kFail;
  return cat.Close() ? kOK : kFail;
}

// --- load ------------------------------------------------------------------

int RunLoad(int argc, char **argv) {
  if (argc != 2) return kUsage;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.is_open()) {
    DMESSAGEF(DMCresource, "Cannot open record file %s", argv[1]);
    return kFail;
  }
  PCatalogFile cat;
  if (!cat.Open(argv[0], PCatalogFile::PCFwrite)) return kFail;
  // The load stops at the first record it cannot read or store and reports
  // why; the records before it stay loaded, but the verb fails.
  dmessage_last_class = DMCnerr;
  char tab = 0;
  const int n = cat.db()->Read(&in, &tab, nullptr);
  const bool clean = n >= 0 && dmessage_last_class > DMCdata;
  const bool written = cat.Close();
  if (n > 0) printf("%d records loaded\n", n);
  return clean && written ? kOK : kFail;
}

// --- dump ------------------------------------------------------------------

int RunDump(int argc, char **argv) {
  if (argc != 1) return kUsage;
  PCatalogFile cat;
  if (!cat.Open(argv[0], PCatalogFile::PCFread)) return kFail;
  cat.db()->Write(&std::cout, '\t');
  std::cout.flush();
  return (cat.db()->OK() && std::cout.good()) ? kOK : kFail;
}

// --- stats -----------------------------------------------------------------

int RunStats(int argc, char **argv) {
  if (argc != 1) return kUsage;
  PCatalogFile cat;
  if (!cat.Open(argv[0], PCatalogFile::PCFread)) return kFail;
  cat.db()->PrintStats(&std::cout);
  std::cout.flush();
  return (cat.db()->OK() && std::cout.good()) ? kOK : kFail;
}

// --- find ------------------------------------------------------------------

// One FIELD=VALUE or FIELD=LO..HI term, with its values converted to the
// field's declared type.
struct Term {
  int id;
  std::string lo, hi;
};

bool ParseTerm(const char *arg, const DBFieldInfo &schema, Term *t) {
  const char *eq = strchr(arg, '=');
  if (!eq || eq == arg) {
    fprintf(stderr, "ostravue-cli catalog find: expected FIELD=VALUE, got '%s'\n", arg);
    return false;
  }
  const std::string name(arg, size_t(eq - arg));
  t->id = schema.GetID(name.c_str());
  if (t->id < 0) {
    fprintf(stderr, "ostravue-cli catalog find: the catalog has no field '%s'\n", name.c_str());
    return false;
  }
  const std::string value(eq + 1);
  const size_t dots = value.find("..");
  t->lo = value.substr(0, dots);
  t->hi = dots == std::string::npos ? t->lo : value.substr(dots + 2);
  return true;
}

// Converts text to the field's type and appends it to the values of field
// id in vals; false with a message when the text is not such a value.
struct Values {
  std::vector<long> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
};

bool AddValue(const DBFDetails *d, const std::string &text, Values *v) {
  const char *s = text.c_str();
  char *end = nullptr;
  errno = 0;
  switch (d ? d->dtype : DBDTstring) {
    case DBDTint: {
      const long x = strtol(s, &end, 10);
      if (!*s || *end || errno) break;
      v->ints.push_back(x);
      return true;
    }
    case DBDTfloat: {
      const float x = strtof(s, &end);
      if (!*s || *end || errno) break;
      v->floats.push_back(x);
      return true;
    }
    default:
      v->strings.push_back(text);
      return true;
  }
  fprintf(stderr, "ostravue-cli catalog find: '%s' is not a number\n", s);
  return false;
}

// Stores the collected values into field id of rec; false when the schema
// refuses them (for instance two values for a single-valued field).
bool StoreValues(DBRecord *rec, int id, const Values &v) {
  if (!v.ints.empty()) return rec->SetField(id, v.ints.data(), int(v.ints.size()));
  if (!v.floats.empty()) return rec->SetField(id, v.floats.data(), int(v.floats.size()));
  std::vector<const char *> p;
  for (const std::string &s : v.strings) p.push_back(s.c_str());
  return rec->SetField(id, p.data(), int(p.size()));
}

// Builds one selector from terms and adds it to search.
bool AddTerms(DBSearch *search, const DBFieldInfo &schema, const std::vector<Term> &terms,
              bool matchEmpty) {
  DBRecord lo(&schema), hi(&schema);
  std::vector<Values> los(size_t(schema.GetNFields())), his(size_t(schema.GetNFields()));
  for (const Term &t : terms) {
    const DBFDetails *d = schema.GetDetails(t.id);
    if (!AddValue(d, t.lo, &los[size_t(t.id)]) || !AddValue(d, t.hi, &his[size_t(t.id)]))
      return false;
  }
  for (const Term &t : terms) {
    if (lo[t.id].GetNV() > 0) continue;  // stored with an earlier term
    if (!StoreValues(&lo, t.id, los[size_t(t.id)]) || !StoreValues(&hi, t.id, his[size_t(t.id)])) {
      fprintf(stderr, "ostravue-cli catalog find: field '%s' takes one value\n",
              schema.GetName(t.id));
      return false;
    }
  }
  return search->AddSelector(lo, hi, matchEmpty);
}

int RunFind(int argc, char **argv) {
  bool any = false, matchEmpty = false;
  std::vector<const char *> words;
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--any")) {
      any = true;
    } else if (!strcmp(argv[i], "--empty")) {
      matchEmpty = true;
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      fprintf(stderr, "ostravue-cli catalog find: unknown option '%s'\n", argv[i]);
      return kUsage;
    } else {
      words.push_back(argv[i]);
    }
  }
  if (words.size() < 2) return kUsage;

  PCatalogFile cat;
  if (!cat.Open(words[0], PCatalogFile::PCFread)) return kFail;
  const DBFieldInfo &schema = cat.header();
  std::vector<Term> terms;
  for (size_t i = 1; i < words.size(); i++) {
    Term t;
    if (!ParseTerm(words[i], schema, &t)) return kUsage;
    terms.push_back(t);
  }

  DBSearch search(cat.db());
  if (any) {
    for (const Term &t : terms)
      if (!AddTerms(&search, schema, {t}, matchEmpty)) return kUsage;
  } else if (!AddTerms(&search, schema, terms, matchEmpty)) {
    return kUsage;
  }
  DBRecordList found(&schema, 0);
  const int n = search.FindAll(&found);
  if (n > 0) found.Write(&std::cout, '\t');
  std::cout.flush();
  return (cat.db()->OK() && std::cout.good()) ? kOK : kFail;
}

// --- dispatch --------------------------------------------------------------

const SubVerb kSubVerbs[] = {
    {"new", "PATH", "Creates PATH as an empty catalog; PATH must not exist yet.", RunNew},
    {"load", "PATH RECORDS.txt",
     "Adds the records of RECORDS.txt to the catalog PATH. The file is in the record\n"
     "list text form: a line of field names, then one line per record.",
     RunLoad},
    {"dump", "PATH",
     "Writes the catalog's records to standard output in the record list text form.", RunDump},
    {"stats", "PATH", "Prints the catalog's statistics report.", RunStats},
    {"find", "PATH [--any] [--empty] FIELD=VALUE[..VALUE] ...",
     "Prints the records matching the terms in the record list text form.\n"
     "A term FIELD=LO..HI accepts values from LO to HI (in either order); the\n"
     "first \"..\" separates the bounds. All terms together form one selector\n"
     "(a record must satisfy every term; several terms on one multi-valued\n"
     "field require all of their values).\n"
     "  --any    each term is a selector of its own (a record satisfies any)\n"
     "  --empty  a record whose constrained field is empty also matches",
     RunFind},
};

void SubUsage(FILE *out, const SubVerb &v, bool full) {
  fprintf(out, "usage: ostravue-cli catalog %s %s\n", v.name, v.args);
  if (full) fprintf(out, "\n%s\n", v.help);
}

void CatalogUsage(FILE *out) {
  fputs("usage: ostravue-cli catalog SUBVERB [ARGS...]\n\nsubverbs:\n", out);
  for (const SubVerb &v : kSubVerbs) fprintf(out, "  %-6s %s\n", v.name, v.args);
  for (const CliVerb &v : CatalogSetVerbs()) fprintf(out, "  %-6s %s\n", v.name, v.synopsis);
  for (const CliVerb &v : CatalogFileVerbs()) fprintf(out, "  %-6s %s\n", v.name, v.synopsis);
  fputs("\n'ostravue-cli catalog SUBVERB --help' describes one of them.\n", out);
}

bool WantsHelp(int argc, char **argv) {
  for (int i = 0; i < argc; i++)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}

int RunCatalog(std::span<char *> args) {
  if (args.empty()) {
    CatalogUsage(stderr);
    return kUsage;
  }
  const char *sub = args[0];
  if (!strcmp(sub, "--help") || !strcmp(sub, "-h") || !strcmp(sub, "help")) {
    CatalogUsage(stdout);
    return kOK;
  }
  const int argc = int(args.size()) - 1;
  char **argv = args.data() + 1;
  for (const SubVerb &v : kSubVerbs) {
    if (strcmp(sub, v.name)) continue;
    if (WantsHelp(argc, argv)) {
      SubUsage(stdout, v, true);
      return kOK;
    }
    const int status = v.run(argc, argv);
    if (status == kUsage) SubUsage(stderr, v, false);
    return status;
  }
  for (const CliVerb &v : CatalogSetVerbs())
    if (!strcmp(sub, v.name)) return v.run(args.subspan(1));
  for (const CliVerb &v : CatalogFileVerbs())
    if (!strcmp(sub, v.name)) return v.run(args.subspan(1));
  fprintf(stderr, "ostravue-cli catalog: unknown subverb '%s'\n", sub);
  CatalogUsage(stderr);
  return kUsage;
}

const CliVerb kCatalogVerbs[] = {
    {"catalog", "new|load|dump|stats|find: create, fill, show and search catalogs", RunCatalog},
};

}  // namespace

std::span<const CliVerb> CatalogVerbs() {
  return kCatalogVerbs;
}
