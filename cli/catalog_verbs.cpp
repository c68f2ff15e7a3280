// ostravue-cli catalog ...: create, load, dump, report on and search catalogs.
//
// Each sub-verb is a thin layer over the record database and the catalog
// header. Results go to standard output; the library reports failures on
// standard error through its diagnostics; usage errors are reported through
// the argument helper.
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

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "cliargs.h"
#include "db/dbsearch.h"
#include "verbs.h"

// The value-set and timeline sub-verbs (catalog_sets.cpp).
std::span<const CliVerb> CatalogSetVerbs();
// The file sub-verbs add and locate (catalog_files.cpp).
std::span<const CliVerb> CatalogFileVerbs();
// The batch edit, set (catalog_set.cpp).
std::span<const CliVerb> CatalogEditVerbs();
// Record files out and in, export and import (catalog_exchange.cpp).
int RunCatalogExport(std::span<char *> argv);
int RunCatalogImport(std::span<char *> argv);

namespace {

// --- new -------------------------------------------------------------------

const CliUsage kNewUsage = {"catalog new", "PATH",
                            "Creates PATH as an empty catalog; PATH must not exist yet.\n"};

int RunNew(std::span<char *> argv) {
  CliArgs args(kNewUsage);
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  PCatalogFile cat;
  if (!cat.Create(args.pos(0))) return kCliFailed;
  return cat.Close() ? kCliOK : kCliFailed;
}

// --- load ------------------------------------------------------------------

const CliUsage kLoadUsage = {
    "catalog load", "PATH RECORDS.txt",
    "Adds the records of RECORDS.txt to the catalog PATH. The file is in the record\n"
    "list text form: a line of field names, then one line per record.\n"};

int RunLoad(std::span<char *> argv) {
  CliArgs args(kLoadUsage);
  if (int st = args.Parse(argv, 2, 2); st != CliArgs::kGoOn) return st;
  std::ifstream in(args.pos(1), std::ios::binary);
  if (!in.is_open()) {
    DMESSAGEF(DMCresource, "Cannot open record file %s", args.pos(1));
    return kCliFailed;
  }
  PCatalogFile cat;
  if (!cat.Open(args.pos(0), PCatalogFile::PCFwrite)) return kCliFailed;
  // The load stops at the first record it cannot read or store and reports
  // why; the records before it stay loaded, but the verb fails.
  dmessage_last_class = DMCnerr;
  char tab = 0;
  const int n = cat.db()->Read(&in, &tab, nullptr);
  const bool clean = n >= 0 && dmessage_last_class > DMCdata;
  const bool written = cat.Close();
  if (n > 0) printf("%d records loaded\n", n);
  return clean && written ? kCliOK : kCliFailed;
}

// --- dump ------------------------------------------------------------------

const CliUsage kDumpUsage = {
    "catalog dump", "PATH",
    "Writes the catalog's records to standard output in the record list text form.\n"};

int RunDump(std::span<char *> argv) {
  CliArgs args(kDumpUsage);
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  PCatalogFile cat;
  if (!cat.Open(args.pos(0), PCatalogFile::PCFread)) return kCliFailed;
  cat.db()->Write(&std::cout, '\t');
  std::cout.flush();
  return (cat.db()->OK() && std::cout.good()) ? kCliOK : kCliFailed;
}

// --- stats -----------------------------------------------------------------

const CliUsage kStatsUsage = {"catalog stats", "PATH", "Prints the catalog's statistics report.\n"};

int RunStats(std::span<char *> argv) {
  CliArgs args(kStatsUsage);
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  PCatalogFile cat;
  if (!cat.Open(args.pos(0), PCatalogFile::PCFread)) return kCliFailed;
  cat.db()->PrintStats(&std::cout);
  std::cout.flush();
  return (cat.db()->OK() && std::cout.good()) ? kCliOK : kCliFailed;
}

// --- find ------------------------------------------------------------------

// One FIELD=VALUE or FIELD=LO..HI term, with its values converted to the
// field's declared type.
struct Term {
  int id;
  std::string lo, hi;
};

// Usage errors below are reported through args and make the caller return
// status 2.
bool ParseTerm(const CliArgs &args, const char *arg, const DBFieldInfo &schema, Term *t) {
  const char *eq = strchr(arg, '=');
  if (!eq || eq == arg) {
    args.UsageError("expected FIELD=VALUE, got '%s'", arg);
    return false;
  }
  const std::string name(arg, size_t(eq - arg));
  t->id = schema.GetID(name.c_str());
  if (t->id < 0) {
    args.UsageError("the catalog has no field '%s'", name.c_str());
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

bool AddValue(const CliArgs &args, const DBFDetails *d, const std::string &text, Values *v) {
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
  args.UsageError("'%s' is not a number", s);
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
bool AddTerms(const CliArgs &args, DBSearch *search, const DBFieldInfo &schema,
              const std::vector<Term> &terms, bool matchEmpty) {
  DBRecord lo(&schema), hi(&schema);
  std::vector<Values> los(size_t(schema.GetNFields())), his(size_t(schema.GetNFields()));
  for (const Term &t : terms) {
    const DBFDetails *d = schema.GetDetails(t.id);
    if (!AddValue(args, d, t.lo, &los[size_t(t.id)]) ||
        !AddValue(args, d, t.hi, &his[size_t(t.id)]))
      return false;
  }
  for (const Term &t : terms) {
    if (lo[t.id].GetNV() > 0) continue;  // stored with an earlier term
    if (!StoreValues(&lo, t.id, los[size_t(t.id)]) || !StoreValues(&hi, t.id, his[size_t(t.id)])) {
      args.UsageError("field '%s' takes one value", schema.GetName(t.id));
      return false;
    }
  }
  return search->AddSelector(lo, hi, matchEmpty);
}

const CliUsage kFindUsage = {
    "catalog find", "PATH [--any] [--empty] FIELD=VALUE[..VALUE] ...",
    "Prints the records matching the terms in the record list text form.\n"
    "A term FIELD=LO..HI accepts values from LO to HI (in either order); the\n"
    "first \"..\" separates the bounds. All terms together form one selector\n"
    "(a record must satisfy every term; several terms on one multi-valued\n"
    "field require all of their values).\n"
    "  --any    each term is a selector of its own (a record satisfies any)\n"
    "  --empty  a record whose constrained field is empty also matches\n"};

int RunFind(std::span<char *> argv) {
  CliArgs args(kFindUsage, {{"--any", false}, {"--empty", false}});
  if (int st = args.Parse(argv, 2); st != CliArgs::kGoOn) return st;
  const bool any = args.Has("--any"), matchEmpty = args.Has("--empty");

  PCatalogFile cat;
  if (!cat.Open(args.pos(0), PCatalogFile::PCFread)) return kCliFailed;
  const DBFieldInfo &schema = cat.header();
  std::vector<Term> terms;
  for (size_t i = 1; i < args.positional().size(); i++) {
    Term t;
    if (!ParseTerm(args, args.pos(i), schema, &t)) return kCliUsage;
    terms.push_back(t);
  }

  DBSearch search(cat.db());
  if (any) {
    for (const Term &t : terms)
      if (!AddTerms(args, &search, schema, {t}, matchEmpty)) return kCliUsage;
  } else if (!AddTerms(args, &search, schema, terms, matchEmpty)) {
    return kCliUsage;
  }
  DBRecordList found(&schema, 0);
  const int n = search.FindAll(&found);
  if (n > 0) found.Write(&std::cout, '\t');
  std::cout.flush();
  return (cat.db()->OK() && std::cout.good()) ? kCliOK : kCliFailed;
}

// --- dispatch --------------------------------------------------------------

// Each sub-verb's synopsis is its argument synopsis; every run gets the
// arguments after the sub-verb's name.
const CliVerb kSubVerbs[] = {
    {"new", kNewUsage.args, RunNew},
    {"load", kLoadUsage.args, RunLoad},
    {"dump", kDumpUsage.args, RunDump},
    {"stats", kStatsUsage.args, RunStats},
    {"find", kFindUsage.args, RunFind},
    {"export", "CATALOG OUT.txt [--where FIELD=VALUE[..VALUE]]... [--json]", RunCatalogExport},
    {"import", "CATALOG IN.txt|IN.ctg [--json]", RunCatalogImport},
};

void CatalogUsage(FILE *out) {
  fputs("usage: ostravue-cli catalog SUBVERB [ARGS...]\n\nsubverbs:\n", out);
  for (const CliVerb &v : kSubVerbs) fprintf(out, "  %-8s %s\n", v.name, v.synopsis);
  for (const CliVerb &v : CatalogSetVerbs()) fprintf(out, "  %-8s %s\n", v.name, v.synopsis);
  for (const CliVerb &v : CatalogFileVerbs()) fprintf(out, "  %-8s %s\n", v.name, v.synopsis);
  for (const CliVerb &v : CatalogEditVerbs()) fprintf(out, "  %-8s %s\n", v.name, v.synopsis);
  fputs("\n'ostravue-cli catalog SUBVERB --help' describes one of them.\n", out);
}

int RunCatalog(std::span<char *> args) {
  if (args.empty()) {
    DMESSAGE(DMCinput, "catalog: no subverb given");
    CatalogUsage(stderr);
    return kCliUsage;
  }
  const char *sub = args[0];
  if (!strcmp(sub, "--help") || !strcmp(sub, "-h") || !strcmp(sub, "help")) {
    CatalogUsage(stdout);
    return fflush(stdout) == 0 ? kCliOK : kCliFailed;
  }
  for (auto group : {std::span<const CliVerb>(kSubVerbs), CatalogSetVerbs(), CatalogFileVerbs(),
                     CatalogEditVerbs()})
    for (const CliVerb &v : group)
      if (!strcmp(sub, v.name)) return v.run(args.subspan(1));
  DMESSAGEF(DMCinput, "catalog: unknown subverb '%s'", sub);
  CatalogUsage(stderr);
  return kCliUsage;
}

const CliVerb kCatalogVerbs[] = {
    {"catalog", "create, fill, show and search catalogs; their value sets and events", RunCatalog},
};

}  // namespace

std::span<const CliVerb> CatalogVerbs() {
  return kCatalogVerbs;
}
