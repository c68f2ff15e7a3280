// Editing a selection of a large catalog, against reading the whole catalog:
//
//   edit_keyword_10k_of_100k              adding a keyword to 10,000 selected
//                                         records of a working set that is a
//                                         catalog of 100,000 records, as the
//                                         application's keyword item does it
//                                         (the record rule on each selected
//                                         record, then one context change)
//   edit_keyword_10k_of_100k@catalog_dump `ostravue-cli catalog dump` of that
//                                         catalog; target ratio 1.0
//   edit_undo_10k_of_100k                 undoing that change
//   edit_undo_10k_of_100k@catalog_dump    the dump again; target ratio 1.0
//
// Rows follow bench/README.md. A change costs in proportion to the records
// it touches: a step that walks the whole working set once per changed
// record shows here as a ratio far above 1. The catalog is made once under
// OSTRAVUE_BENCH_DATA and kept; each run works on a copy of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "db/dbreclist.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 100000;
constexpr int kEvery = 10;  // one record in ten is selected

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

// A catalog of n records like those of photographs, made once.
bool MakeCatalog(const std::string &path, int n) {
  if (fs::exists(path)) return true;
  const std::string tmp = path + ".part";
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  fs::remove(tmp, ec);
  PCatalogFile cat;
  if (!cat.Create(tmp.c_str())) return false;
  DBRecordList batch(&cat.header(), 0);
  for (int base = 0; base < n; base += 1000) {
    const int m = n - base < 1000 ? n - base : 1000;
    batch.Resize(0);
    batch.Resize(m);
    for (int i = 0; i < m; i++) {
      const int k = base + i;
      char name[32], date[32];
      snprintf(name, sizeof name, "IMG_%06d.JPG", k);
      snprintf(date, sizeof date, "%04d:%02d:%02d 10:%02d:00", 2000 + k % 5, 1 + k % 12, 1 + k % 28,
               k % 60);
      DBRecord &r = batch[i];
      r.SetField(PDBFfile, name);
      r.SetField(PDBFlocation, "/photos/trip");
      r.SetField(PDBFnbytes, 1500000L + k);
      r.SetField(PDBFhashval, 1000L + k);
      r.SetField(PDBFformat, "JPEG DCT YCbCr");
      r.SetField(PDBFcapdate, date);
      r.SetField(PDBFsubject, "Trip");
      r.SetField(PDBFmake, "Maker");
      r.SetField(PDBFmodel, "Model 7");
      r.SetField(PDBFxsize, 3000L);
      r.SetField(PDBFysize, 2000L);
    }
    if (cat.db()->AddRecords(batch) != m) return false;
  }
  if (!cat.Close()) return false;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

std::string Catalog() {
  return Data("edit" + std::to_string(kRecords) + ".ctg");
}

// The catalog's working set with one record in kEvery selected.
struct Session {
  PContext ctx;
  bool ok = false;
  explicit Session(const std::string &src) {
    const std::string path = Data("edit-run.ctg");
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(path + "-journal", ec);
    fs::copy_file(src, path, ec);
    ctx.SetCollectVocabulary(false);
    if (ec || !ctx.OpenDB(path.c_str(), false)) return;
    const int n = int(ctx.DB()->TotalRecords());
    if (ctx.rdisp.Resize(n) != n || ctx.DB()->GetRecords(ctx.rdisp.Array(), n, 0) != n) return;
    ctx.SetCatalogView();
    ctx.Reconcile();
    Reselect();
    ok = true;
  }
  // An undo without a saved state does not bring the selection back.
  void Reselect() {
    ctx.SelectNone();
    for (int i = 0; i < ctx.rdisp.GetSize(); i += kEvery) ctx.Select(i, true);
  }
  ~Session() { ctx.CloseDB(); }

  // The keyword value item: the toggle over the selection, the rule on each
  // selected record marked as changed, one change of the context.
  int SetKeyword(const char *k) {
    const int n = ctx.rdisp.GetSize();
    auto *snap = new PCSnapshot(&ctx, false);
    ABitMap changeMap(static_cast<unsigned long>(n));
    std::vector<const DBRecord *> sel;
    for (int i = 0; ctx.NextSelected(&i); i++) sel.push_back(&ctx.rdisp[i]);
    const PValueOp op = PtoggleOp(sel.data(), int(sel.size()), PDBFkeyword, k);
    for (int i = 0; ctx.NextSelected(&i); i++) {
      changeMap.Set(static_cast<unsigned long>(i));
      PsetValue(&ctx.rdisp[i], PDBFkeyword, k, op);
    }
    return ctx.RecordChange(PEditSetName, &changeMap, snap);
  }
};

void BM_SetKeyword(benchmark::State &state) {
  if (!MakeCatalog(Catalog(), kRecords)) return state.SkipWithError("inputs could not be made");
  Session s(Catalog());
  if (!s.ok) return state.SkipWithError("cannot open");
  for (auto _ : state) {
    if (s.SetKeyword("favourite") != kRecords / kEvery) return state.SkipWithError("no change");
    state.PauseTiming();
    const bool undone = s.ctx.Undo();
    s.Reselect();
    state.ResumeTiming();
    if (!undone) return state.SkipWithError("undo failed");
  }
}

void BM_Undo(benchmark::State &state) {
  if (!MakeCatalog(Catalog(), kRecords)) return state.SkipWithError("inputs could not be made");
  Session s(Catalog());
  if (!s.ok) return state.SkipWithError("cannot open");
  for (auto _ : state) {
    state.PauseTiming();
    s.Reselect();
    const int changed = s.SetKeyword("favourite");
    state.ResumeTiming();
    if (changed != kRecords / kEvery) return state.SkipWithError("no change");
    if (!s.ctx.Undo()) return state.SkipWithError("undo failed");
  }
}

void BM_Dump(benchmark::State &state) {
  if (!MakeCatalog(Catalog(), kRecords)) return state.SkipWithError("inputs could not be made");
  for (auto _ : state)
    if (!benchutil::Spawn({OSTRAVUE_CLI, "catalog", "dump", Catalog()}))
      return state.SkipWithError("ostravue-cli catalog dump failed");
  state.counters["target_ratio"] = 1.0;
}

}  // namespace

BENCHMARK(BM_SetKeyword)
    ->Name("edit_keyword_10k_of_100k")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_Dump)
    ->Name("edit_keyword_10k_of_100k@catalog_dump")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Undo)
    ->Name("edit_undo_10k_of_100k")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_Dump)
    ->Name("edit_undo_10k_of_100k@catalog_dump")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
