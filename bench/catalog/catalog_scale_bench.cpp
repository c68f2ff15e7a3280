// How catalog changes scale with the number of records changed at once:
//
//   catalog_locate_update_N           `ostravue-cli catalog locate --update`
//                                     of a catalog of N records whose files
//                                     all moved back to their earlier folder,
//                                     so that every record changes in one
//                                     undoable step (N = 12,000 and 24,000)
//   catalog_locate_update_24000@3000  the same with 3,000 records; target
//                                     ratio 12 (linear work gives 8)
//   context_undo_redo_N               undoing and redoing one change of every
//                                     record of a working set that is the
//                                     catalog itself (N = 12,000 and 24,000)
//   context_undo_redo_24000@3000      the same with 3,000 records; target
//                                     ratio 12 (linear work gives 8)
//
// Rows follow bench/README.md. The ratios are taken within one run, so a
// change that makes a step quadratic again shows however fast the machine.
// The inputs are made once under OSTRAVUE_BENCH_DATA and kept.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchutil.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "db/dbreclist.h"
#include "files/pfiles.h"

namespace fs = std::filesystem;

namespace {

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

// Fills r like a record of a photograph; k makes it unique.
void FillRecord(DBRecord *r, int k) {
  char name[32], date[32];
  snprintf(name, sizeof name, "IMG_%06d.JPG", k);
  // The same spread of dates at every size, so that the timeline of events
  // costs the same per record.
  snprintf(date, sizeof date, "%04d:%02d:%02d 10:%02d:00", 2000 + k % 5, 1 + k % 12, 1 + k % 28,
           k % 60);
  r->SetField(PDBFfile, name);
  r->SetField(PDBFformat, "JPEG DCT YCbCr");
  r->SetField(PDBFcapdate, date);
  r->SetField(PDBFsubject, "Trip");
  r->SetField(PDBFmake, "Maker");
  r->SetField(PDBFmodel, "Model 7");
  r->SetField(PDBFxsize, 3000L);
  r->SetField(PDBFysize, 2000L);
}

// A catalog of n records; with files, every record's file is made (a few
// bytes of its own) in folder "files", and the record lists a folder that no
// longer exists before it, as after the files were moved back.
bool MakeCatalog(const std::string &path, int n, const std::string &files) {
  if (fs::exists(path)) return true;
  const std::string tmp = path + ".part";
  std::error_code ec;
  fs::remove(tmp, ec);
  if (!files.empty()) fs::create_directories(files, ec);
  PCatalogFile cat;
  if (!cat.Create(tmp.c_str())) return false;
  DBRecordList batch(&cat.header(), 0);
  for (int base = 0; base < n; base += 1000) {
    const int m = n - base < 1000 ? n - base : 1000;
    batch.Resize(0);
    batch.Resize(m);
    for (int i = 0; i < m; i++) {
      const int k = base + i;
      DBRecord &r = batch[i];
      FillRecord(&r, k);
      long hash = 1000 + k, size = 1500000L + k;
      if (!files.empty()) {
        const std::string f = files + "/" + r[PDBFfile].GetString(0);
        if (!fs::exists(f)) std::ofstream(f) << "picture " << k << "\n";
        if (!PhashFile(&hash, &size, f.c_str())) return false;
        const std::string gone = files + "-gone";
        const char *locs[] = {gone.c_str(), files.c_str()};
        r.SetField(PDBFlocation, locs, 2);
      } else {
        r.SetField(PDBFlocation, "/photos/trip");
      }
      r.SetField(PDBFnbytes, size);
      r.SetField(PDBFhashval, hash);
    }
    if (cat.db()->AddRecords(batch) != m) return false;
  }
  if (!cat.Close()) return false;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

void LocateUpdate(benchmark::State &state, int n) {
  const std::string src = Data("locate" + std::to_string(n) + ".ctg");
  if (!MakeCatalog(src, n, Data("locate-files")))
    return state.SkipWithError("inputs could not be made");
  const std::string cat = Data("locate-run.ctg");
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(cat, ec);
    fs::copy_file(src, cat, ec);
    state.ResumeTiming();
    if (ec || !benchutil::Spawn({OSTRAVUE_CLI, "catalog", "locate", cat, "--update"}))
      return state.SkipWithError("the command failed");
  }
}

void BM_Locate24k(benchmark::State &state) {
  LocateUpdate(state, 24000);
}
void BM_Locate12k(benchmark::State &state) {
  LocateUpdate(state, 12000);
}
void BM_Locate3k(benchmark::State &state) {
  LocateUpdate(state, 3000);
  state.counters["target_ratio"] = 12;
}

// One change of every record of the catalog's own working set, then undo
// and redo of it, timed.
void UndoRedo(benchmark::State &state, int n) {
  const std::string src = Data("undo" + std::to_string(n) + ".ctg");
  if (!MakeCatalog(src, n, "")) return state.SkipWithError("inputs could not be made");
  const std::string path = Data("undo-run.ctg");
  std::error_code ec;
  fs::remove(path, ec);
  fs::copy_file(src, path, ec);
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  if (ec || !ctx.OpenDB(path.c_str(), false)) return state.SkipWithError("cannot open");
  if (ctx.rdisp.Resize(n) != n || ctx.DB()->GetRecords(ctx.rdisp.Array(), n, 0) != n)
    return state.SkipWithError("cannot read");
  snprintf(ctx.rsrc, sizeof ctx.rsrc, "%s", "*DB");
  ctx.Reconcile();
  const int ti = ctx.rdisp[0].GetFieldInfo()->XlateID(&PDBFInfo, PDBFtitle);
  for (int i = 0; i < n; i++) ctx.rdisp[i].SetField(ti, "Edited");
  if (ctx.RecordChange("Title", nullptr, new PCSnapshot(&ctx, false)) != n)
    return state.SkipWithError("change failed");
  for (auto _ : state)
    if (!ctx.Undo() || !ctx.Redo()) return state.SkipWithError("undo failed");
  ctx.CloseDB();
}

void BM_Undo24k(benchmark::State &state) {
  UndoRedo(state, 24000);
}
void BM_Undo12k(benchmark::State &state) {
  UndoRedo(state, 12000);
}
void BM_Undo3k(benchmark::State &state) {
  UndoRedo(state, 3000);
  state.counters["target_ratio"] = 12;
}

}  // namespace

BENCHMARK(BM_Locate24k)
    ->Name("catalog_locate_update_24000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Locate12k)
    ->Name("catalog_locate_update_12000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Locate3k)
    ->Name("catalog_locate_update_24000@3000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_Undo24k)
    ->Name("context_undo_redo_24000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Undo12k)
    ->Name("context_undo_redo_12000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Undo3k)
    ->Name("context_undo_redo_24000@3000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK_MAIN();
