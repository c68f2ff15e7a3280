// ostravue-cli catalog subjects|albums|keywords|owners|timeline: the
// vocabulary of a catalog, as the selectors offer it.
//
// The value verbs print the distinct values of one field over all records,
// one per line, in the catalog's string order. The timeline verb prints one
// line per event, in order of beginning: subject, first and last capture
// date, and the number of pictures, separated by tabs.
//
// One line is always one value: a value holding a newline, tab or backslash
// is written in the record text's escaped form (without the quotes), so a
// script splits lines (and timeline fields at tabs) safely and undoes the
// escapes only where it finds a backslash. With --json the verbs print one
// JSON array instead: of strings, or of event objects with the keys
// "subject", "begin", "end" and "count".
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pstringset.h"
#include "catalog/ptimeline.h"
#include "cliargs.h"
#include "clijson.h"
#include "db/dbfield.h"
#include "verbs.h"

namespace {

// Calls fn for every record of the open catalog, in batches; false when the
// catalog is damaged.
template <typename Fn>
bool ForEachRecord(PCatalogFile &cat, Fn fn) {
  std::vector<DBRecord> batch(256, DBRecord(&cat.header()));
  for (int start = 0;;) {
    int got = cat.db()->GetRecords(batch.data(), static_cast<int>(batch.size()), start);
    if (got <= 0) break;
    for (int i = 0; i < got; i++) fn(batch[static_cast<size_t>(i)]);
    start += got;
  }
  return cat.db()->OK();
}

// s as one line of output: unchanged unless it holds a newline, a tab or a
// backslash; then in the escaped form of the field text writer (\n \t \r
// \" \\), without the quotes that writer puts around a string.
std::string OneLine(const char *s) {
  if (!s) return {};
  if (!strpbrk(s, "\n\t\\")) return s;
  std::ostringstream os;
  os << DBField(s);
  std::string quoted = os.str();
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : std::string();
}

// Prints text and flushes; false when standard output failed.
bool Print(const std::string &text) {
  fputs(text.c_str(), stdout);
  return fflush(stdout) == 0 && !ferror(stdout);
}

// The distinct values of field id, one per line or as a JSON array.
struct ValueVerb {
  CliUsage usage;
  PDBFieldID id;
};

int PrintValues(const ValueVerb &v, std::span<char *> argv) {
  CliArgs args(v.usage, {{"--json", false}});
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  PCatalogFile cat;
  if (!cat.Open(args.pos(0), PCatalogFile::PCFread)) return kCliFailed;
  PStringSet set;
  bool ok = ForEachRecord(cat, [&](const DBRecord &rec) {
    const DBField &f = PDBgetField(rec, v.id);
    for (int i = 0; i < f.GetNV(); i++) set.Insert(f.GetString(i));
  });
  // Built with += only: GCC 12 at -O3 reports a false overlap (-Wrestrict)
  // when a literal is assigned first.
  std::string out;
  if (args.Has("--json")) {
    out += '[';
    for (int i = 0; i < set.GetSize(); i++) {
      out += i ? ",\n  " : "\n  ";
      CliJsonString(out, set[i]);
    }
    out += set.GetSize() ? "\n]\n" : "]\n";
  } else {
    for (int i = 0; i < set.GetSize(); i++) {
      out += OneLine(set[i]);
      out += '\n';
    }
  }
  return Print(out) && ok ? kCliOK : kCliFailed;
}

#define VALUE_HELP(what)                                                     \
  "Prints the distinct " what                                                \
  " of the catalog's records, one per line (a\n"                             \
  "value holding a newline, tab or backslash in the record text's escaped\n" \
  "form), or with --json as one JSON array of strings.\n"

const ValueVerb kSubjects = {{"catalog subjects", "[--json] PATH", VALUE_HELP("subjects")},
                             PDBFsubject};
const ValueVerb kAlbums = {{"catalog albums", "[--json] PATH", VALUE_HELP("albums")}, PDBFalbum};
const ValueVerb kKeywords = {{"catalog keywords", "[--json] PATH", VALUE_HELP("keywords")},
                             PDBFkeyword};
const ValueVerb kOwners = {{"catalog owners", "[--json] PATH", VALUE_HELP("owners")}, PDBFowner};

int RunSubjects(std::span<char *> args) {
  return PrintValues(kSubjects, args);
}
int RunAlbums(std::span<char *> args) {
  return PrintValues(kAlbums, args);
}
int RunKeywords(std::span<char *> args) {
  return PrintValues(kKeywords, args);
}
int RunOwners(std::span<char *> args) {
  return PrintValues(kOwners, args);
}

const CliUsage kTimelineUsage = {
    "catalog timeline", "[--json] PATH",
    "Prints the catalog's events in order of beginning, one per line: subject,\n"
    "first and last capture date and number of pictures, separated by tabs (a\n"
    "subject holding a newline, tab or backslash in the record text's escaped\n"
    "form). Pictures of one subject taken at most two days apart form one\n"
    "event. --json prints one JSON array of objects with the keys \"subject\",\n"
    "\"begin\", \"end\" and \"count\".\n"};

int RunTimeline(std::span<char *> argv) {
  CliArgs args(kTimelineUsage, {{"--json", false}});
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  PCatalogFile cat;
  if (!cat.Open(args.pos(0), PCatalogFile::PCFread)) return kCliFailed;
  PTimeline timeline;
  bool ok = ForEachRecord(cat, [&](const DBRecord &rec) {
    const DBField &subj = PDBgetField(rec, PDBFsubject);
    const DBField &date = PDBgetField(rec, PDBFcapdate);
    if (subj.GetNV() > 0 && date.GetNV() > 0)
      timeline.InsertEvent(subj.GetString(0), date.GetString(0));
  });
  const bool json = args.Has("--json");
  std::string out = json ? "[" : "";
  for (const PTimeline *e = timeline.FirstEvent(); e; e = e->NextEvent()) {
    if (json) {
      out += e == timeline.FirstEvent() ? "\n  {\"subject\": " : ",\n  {\"subject\": ";
      CliJsonString(out, e->GetSubject() ? e->GetSubject() : "");
      out += ", \"begin\": ";
      CliJsonString(out, e->GetBeginDate() ? e->GetBeginDate() : "");
      out += ", \"end\": ";
      CliJsonString(out, e->GetEndDate() ? e->GetEndDate() : "");
      out += ", \"count\": " + std::to_string(e->GetCount()) + "}";
    } else {
      out += OneLine(e->GetSubject()) + '\t' + OneLine(e->GetBeginDate()) + '\t' +
             OneLine(e->GetEndDate()) + '\t' + std::to_string(e->GetCount()) + '\n';
    }
  }
  if (json) out += timeline.FirstEvent() ? "\n]\n" : "]\n";
  return Print(out) && ok ? kCliOK : kCliFailed;
}

const CliVerb kSetVerbs[] = {
    {"subjects", kSubjects.usage.args, RunSubjects}, {"albums", kAlbums.usage.args, RunAlbums},
    {"keywords", kKeywords.usage.args, RunKeywords}, {"owners", kOwners.usage.args, RunOwners},
    {"timeline", kTimelineUsage.args, RunTimeline},
};

}  // namespace

// The catalog group's value-set verbs; each synopsis is the argument
// synopsis, and each run gets the arguments after its own name.
std::span<const CliVerb> CatalogSetVerbs() {
  return kSetVerbs;
}
