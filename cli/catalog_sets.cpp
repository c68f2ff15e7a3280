// ostravue-cli catalog subjects|albums|keywords|owners|timeline: the
// vocabulary of a catalog, as the selectors offer it.
//
// The value verbs print the distinct values of one field over all records,
// one per line, in the catalog's string order. The timeline verb prints one
// line per event, in order of beginning: subject, first and last capture
// date, and the number of pictures, separated by tabs.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pdbaccess.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pstringset.h"
#include "catalog/ptimeline.h"
#include "verbs.h"

namespace {

enum { kOK = 0, kFail = 1, kUsage = 2 };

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

bool WantsHelp(std::span<char *> args) {
  for (const char *a : args)
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) return true;
  return false;
}

int Usage(std::span<char *> args, const char *verb, const char *what) {
  bool help = WantsHelp(args);
  fprintf(help ? stdout : stderr, "usage: ostravue-cli catalog %s PATH\n", verb);
  if (help) printf("\n%s\n", what);
  return help ? kOK : kUsage;
}

int PrintValues(std::span<char *> args, const char *verb, PDBFieldID id) {
  if (args.size() != 1 || WantsHelp(args)) {
    char what[96];
    snprintf(what, sizeof what, "Prints the distinct %s of the catalog's records, one per line.",
             verb);
    return Usage(args, verb, what);
  }
  PCatalogFile cat;
  if (!cat.Open(args[0], PCatalogFile::PCFread)) return kFail;
  PStringSet set;
  bool ok = ForEachRecord(cat, [&](const DBRecord &rec) {
    const DBField &f = PDBgetField(rec, id);
    for (int i = 0; i < f.GetNV(); i++) set.Insert(f.GetString(i));
  });
  for (int i = 0; i < set.GetSize(); i++) printf("%s\n", set[i]);
  return ok && fflush(stdout) == 0 ? kOK : kFail;
}

int RunSubjects(std::span<char *> args) {
  return PrintValues(args, "subjects", PDBFsubject);
}
int RunAlbums(std::span<char *> args) {
  return PrintValues(args, "albums", PDBFalbum);
}
int RunKeywords(std::span<char *> args) {
  return PrintValues(args, "keywords", PDBFkeyword);
}
int RunOwners(std::span<char *> args) {
  return PrintValues(args, "owners", PDBFowner);
}

int RunTimeline(std::span<char *> args) {
  if (args.size() != 1 || WantsHelp(args))
    return Usage(args, "timeline",
                 "Prints the catalog's events in order of beginning, one per line: subject,\n"
                 "first and last capture date and number of pictures, separated by tabs.\n"
                 "Pictures of one subject taken at most two days apart form one event.");
  PCatalogFile cat;
  if (!cat.Open(args[0], PCatalogFile::PCFread)) return kFail;
  PTimeline timeline;
  bool ok = ForEachRecord(cat, [&](const DBRecord &rec) {
    const DBField &subj = PDBgetField(rec, PDBFsubject);
    const DBField &date = PDBgetField(rec, PDBFcapdate);
    if (subj.GetNV() > 0 && date.GetNV() > 0)
      timeline.InsertEvent(subj.GetString(0), date.GetString(0));
  });
  for (const PTimeline *e = timeline.FirstEvent(); e; e = e->NextEvent())
    printf("%s\t%s\t%s\t%d\n", e->GetSubject(), e->GetBeginDate(), e->GetEndDate(), e->GetCount());
  return ok && fflush(stdout) == 0 ? kOK : kFail;
}

const CliVerb kSetVerbs[] = {
    {"subjects", "PATH", RunSubjects}, {"albums", "PATH", RunAlbums},
    {"keywords", "PATH", RunKeywords}, {"owners", "PATH", RunOwners},
    {"timeline", "PATH", RunTimeline},
};

}  // namespace

// The catalog group's value-set verbs; each run gets the arguments after
// its own name.
std::span<const CliVerb> CatalogSetVerbs() {
  return kSetVerbs;
}
