// ostravue-cli catalog export / import: the record files of the
// application's "erec" and "irec".
//
//   export CATALOG OUT.txt [--where FIELD=VALUE]...   the matching records
//                                                     (all without a term)
//   import CATALOG IN.txt|IN.ctg                      a record file, or the
//                                                     records of another
//                                                     catalog
//
// The export is the record list text form with the tab as separator,
// written whole through a temporary name. The import reads the file as the
// application does (the same reader, the same rules for bad lines), finds
// each record's file again where it moved (without asking anyone), and adds
// the records to the catalog as one change of the catalog context, which the
// application can undo ("Add"). A file that is refused changes nothing.
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "cliargs.h"
#include "clijson.h"
#include "cliwhere.h"
#include "core/exchange/records/precordfile.h"
#include "core/exchange/records/precverify.h"
#include "db/dbreclist.h"
#include "files/pfiles.h"
#include "verbs.h"

namespace {

std::string Absolute(const char *p) {
  char abs[PFILE_MAXPATH + 1];
  return PabsolutePath(abs, sizeof abs, p) ? abs : p;
}

int Print(const std::string &out) {
  fputs(out.c_str(), stdout);
  return fflush(stdout) == 0 ? kCliOK : kCliFailed;
}

const CliUsage kExportUsage = {
    "catalog export", "CATALOG OUT.txt [--where FIELD=VALUE[..VALUE]]... [--json]",
    "Writes the records of CATALOG that match every --where term (all records\n"
    "without one) to OUT.txt as a record file: a line of field names, then one\n"
    "line per record, tab-separated. OUT.txt is replaced whole.\n"};

int RunExport(std::span<char *> argv) {
  CliArgs args(kExportUsage, {{"--where", true, true}, {"--json", false}});
  if (int st = args.Parse(argv, 2, 2); st != CliArgs::kGoOn) return st;
  std::vector<CliWhere> where;
  for (const char *w : args.Values("--where")) {
    CliWhere t;
    if (int st = CliParseWhere(args, w, &t); st != CliArgs::kGoOn) return st;
    where.push_back(t);
  }
  PCatalogFile cat;
  if (!cat.Open(args.pos(0), PCatalogFile::PCFread)) return kCliFailed;
  PDBAccess *db = cat.db();
  const long total = db->TotalRecords();
  DBRecordList all(&cat.header());
  if (total > 0 && (all.Resize(int(total)) != int(total) ||
                    db->GetRecords(all.Array(), int(total), 0) != int(total))) {
    DMESSAGEF(DMCdata, "catalog export: cannot read the records of '%s'", args.pos(0));
    return kCliFailed;
  }
  std::vector<int> which;
  for (int i = 0; i < all.GetSize(); ++i) {
    bool match = true;
    for (const CliWhere &w : where) match = match && CliWhereMatches(all[i], w);
    if (match) which.push_back(i);
  }
  const std::string out = Absolute(args.pos(1));
  int n = 0;
  if (which.empty()) {
    // No record: the file still says which fields a record would have.
    std::ostringstream os;
    cat.header().Write(&os, '\t');
    if (!PwriteWholeFile(out.c_str(), os.str())) return kCliFailed;
  } else {
    n = PwriteRecordFile(out.c_str(), all, which);
    if (n < 0) return kCliFailed;
  }
  if (!args.Has("--json"))
    return Print(std::to_string(n) + (n == 1 ? " record" : " records") + " exported to '" + out +
                 "'\n");
  std::string js = "{\"exported\": " + std::to_string(n) + ", \"file\": ";
  CliJsonString(js, out);
  return Print(js + "}\n");
}

const CliUsage kImportUsage = {
    "catalog import", "CATALOG IN.txt|IN.ctg [--json]",
    "Adds the records of a record file (its first line names the fields and\n"
    "gives the separator) or of another catalog (a name ending in .ctg, opened\n"
    "read-only) to CATALOG, as one change that can be undone. Records whose\n"
    "files moved are found again first. A file with a bad line adds nothing.\n"};

int RunImport(std::span<char *> argv) {
  CliArgs args(kImportUsage, {{"--json", false}});
  if (int st = args.Parse(argv, 2, 2); st != CliArgs::kGoOn) return st;
  const std::string in = Absolute(args.pos(1));
  // Read before the catalog is opened for writing: the file may be the
  // catalog itself.
  DBRecordList got(&PDBFInfo);
  const int n = PreadRecordsFrom(in.c_str(), &got);
  if (n < 0) return kCliFailed;
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  if (!ctx.OpenDB(args.pos(0), false)) return kCliFailed;
  if (ctx.ReadOnly()) {
    DMESSAGEF(DMCinput, "catalog import: catalog '%s' cannot be written; nothing changed",
              args.pos(0));
    ctx.CloseDB();
    return kCliFailed;
  }
  ctx.rdisp.Init(&ctx.Header());
  for (int i = 0; i < got.GetSize(); ++i) ctx.rdisp.NewRecord() = got[i];
  ctx.SetExternal();
  PverifyRecords(&ctx.rdisp, {}, false, PVerifyCallbacks(), nullptr);
  const int added = n > 0 ? ctx.AddRecords() : 0;
  const bool closed = ctx.CloseDB();
  if (added < 0 || !closed) return kCliFailed;
  if (!args.Has("--json"))
    return Print(std::to_string(n) + (n == 1 ? " record" : " records") + " read, " +
                 std::to_string(added) + " added\n");
  return Print("{\"read\": " + std::to_string(n) + ", \"added\": " + std::to_string(added) +
               ", \"dropped\": " + std::to_string(ctx.Dropped()) + "}\n");
}

}  // namespace

int RunCatalogExport(std::span<char *> argv) {
  return RunExport(argv);
}
int RunCatalogImport(std::span<char *> argv) {
  return RunImport(argv);
}
