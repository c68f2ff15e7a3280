// The selector lists of the application on Qt's offscreen platform, over a
// catalog of 100,000 records with 300 subjects in 1,000 events, 200 albums,
// 1,000 keywords and 20 owners:
//
//   select_rebuild_100k        rebuilding all six lists after a change of
//                              the catalog's vocabulary (a keyword sorted
//                              first, so that every keyword row moves):
//                              the folders tab (its roots) and
//                              setSelectors (the set lists, the timeline,
//                              the highlights)
//   select_rebuild_100k@open   opening the catalog in the browser
//                              (openCatalogPath), measured in the same run
//                              (target 0.5)
//   select_hilite_1000         highlighting the values of 1,000 selected
//                              records spread over the catalog (as many
//                              values as the lists highlight) in the four
//                              set lists (target 10 ms); no list is rebuilt
//                              for it, which the program checks
//
// Every timed step ends with the window's pending paint events processed.
// The catalog is made once under OSTRAVUE_BENCH_DATA and reused. Rows follow
// bench/README.md.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pselect.h"
#include "core/shell/papp.h"
#include "core/views/browser/pbrowser.h"
#include "core/views/select/pfilelist.h"
#include "core/views/select/pselectlist.h"
#include "db/dbreclist.h"
#include "platform/qtplatform.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 100000;
constexpr int kSelected = 1000;

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

const std::string &CatalogPath() {
  static const std::string p = Data("select100k.ctg");
  return p;
}

// Records ten minutes apart from 2010 on; runs of 100 records share a
// subject (one event each), a third of the records are in one of 200
// albums, each has two of 1,000 keywords and one of 20 owners.
bool MakeCatalog() {
  if (fs::exists(CatalogPath())) return true;
  std::error_code ec;
  fs::create_directories(OSTRAVUE_BENCH_DATA, ec);
  const std::string part = CatalogPath() + ".part";
  fs::remove(part, ec);
  {
    PCatalogFile cat;
    if (!cat.Create(part.c_str())) return false;
    const DBFieldInfo &schema = cat.header();
    DBRecordList batch(&schema, 1000);
    auto id = [&schema](PDBFieldID f) { return schema.XlateID(&PDBFInfo, f); };
    for (int base = 0; base < kRecords; base += 1000) {
      for (int i = 0; i < 1000; i++) {
        const int k = base + i;
        DBRecord &r = batch[i];
        r.Clear();
        char name[32], subj[32], date[32], album[32], kw[2][32], owner[32];
        snprintf(name, sizeof name, "IMG_%06d.JPG", k);
        snprintf(subj, sizeof subj, "Subject %03d", k / 100 % 300);
        const long t = long(k) * 600;
        snprintf(date, sizeof date, "%04ld:%02ld:%02ld %02ld:%02ld:00", 2010 + t / 31104000,
                 1 + t / 2592000 % 12, 1 + t / 86400 % 30, t / 3600 % 24, t / 60 % 60);
        snprintf(album, sizeof album, "Album %03d", k * 7 % 200);
        snprintf(kw[0], sizeof kw[0], "kw%04d", k % 1000);
        snprintf(kw[1], sizeof kw[1], "kw%04d", (k * 13 + 5) % 1000);
        snprintf(owner, sizeof owner, "Owner %02d", k % 20);
        r.SetField(id(PDBFfile), name);
        r.SetField(id(PDBFlocation), "/absent/photos");
        r.SetField(id(PDBFnbytes), 2000000L + k);
        r.SetField(id(PDBFhashval), long((uint32_t(k) * 2654435761u) & 0x7fffffff));
        r.SetField(id(PDBFcapdate), date);
        r.SetField(id(PDBFsubject), subj);
        r.SetField(id(PDBFowner), owner);
        if (k % 3 == 0) {
          r.SetField(id(PDBFalbum), album);
          r.SetField(id(PDBFposition), long(k));
        }
        const char *kws[2] = {kw[0], kw[1]};
        r.SetField(id(PDBFkeyword), kws, 2);
      }
      if (cat.db()->AddRecords(batch) != 1000) return false;
    }
    if (!cat.Close()) return false;
  }
  return rename(part.c_str(), CatalogPath().c_str()) == 0;
}

bool gReady = false;

void Flush() {
  QApplication::processEvents();
}

bool CatalogShown() {
  return gMainContext->Ready() && gMainContext->rdisp.GetSize() == kRecords;
}

void BM_Rebuild(benchmark::State &state) {
  if (!gReady || !CatalogShown()) return state.SkipWithError("the catalog is not open");
  PStringSet &keywords = gMainContext->keywSet;
  bool added = false;
  for (auto _ : state) {
    state.PauseTiming();
    // The change: a keyword that sorts before all others comes or goes.
    if (added)
      keywords.Delete("aaa first");
    else
      keywords.Insert("aaa first");
    added = !added;
    state.ResumeTiming();
    PfolderList()->Update();
    setSelectors();
    Flush();
    state.PauseTiming();
    const bool ok = PsetList(kTabKeywords)->listh->RowCount() == keywords.GetSize();
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("the keyword list does not follow its set");
  }
  if (added) keywords.Delete("aaa first");
  state.counters["keywords"] = keywords.GetSize();
}

void BM_RebuildOpen(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("the application could not start");
  for (auto _ : state) {
    state.PauseTiming();
    invalidCatalog();
    Flush();
    state.ResumeTiming();
    const bool opened = openCatalogPath(CatalogPath().c_str());
    Flush();
    if (!opened || !CatalogShown()) return state.SkipWithError("the catalog did not open");
  }
  state.counters["target_ratio"] = 0.5;
}

void BM_Hilite(benchmark::State &state) {
  if (!gReady || !CatalogShown()) return state.SkipWithError("the catalog is not open");
  gMainContext->SelectNone();
  // Drawn over the whole catalog (the same ones in every run).
  std::vector<int> order(kRecords);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  for (int k = 0; k < kSelected; ++k) gMainContext->Select(order[size_t(k)], true);
  PSetListDrawer *lists[4];
  int rows[4];
  for (int t = 0; t < 4; ++t) {
    lists[t] = PsetList(kTabSubjects + t);
    rows[t] = lists[t]->listh->RowCount();
  }
  for (auto _ : state) {
    hiliteSelectors();
    Flush();
  }
  // The highlights are the selection's values, and no list was rebuilt.
  int highlighted = 0;
  for (int t = 0; t < 4; ++t) {
    if (lists[t]->listh->RowCount() != rows[t]) return state.SkipWithError("a list was rebuilt");
    highlighted += int(lists[t]->GetSelection().SumTotal());
  }
  if (highlighted == 0) return state.SkipWithError("nothing was highlighted");
  state.counters["highlighted"] = highlighted;
  state.counters["target_ms"] = 10;
}

void PrivateHome() {
  const std::string home = Data("select-home");
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home, ec);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_CACHE_HOME");
}

bool StartApp() {
  gPlatform = new QtPlatform;
  if (PAppStart({}) != 0 || !gMainWindow || !gBrowser) return false;
  dmessage_alert = nullptr;
  PBrowser::quiet = true;
  gMainWindow->SetContentSize(1280, 900);
  Flush();
  gMainDrawer->Redraw();
  Flush();
  return openCatalogPath(CatalogPath().c_str()) && CatalogShown();
}

}  // namespace

BENCHMARK(BM_Rebuild)
    ->Name("select_rebuild_100k")
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildOpen)
    ->Name("select_rebuild_100k@open")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hilite)
    ->Name("select_hilite_1000")
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!MakeCatalog())
    fprintf(stderr, "select_bench: cannot make the catalog under %s\n", OSTRAVUE_BENCH_DATA);
  PrivateHome();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qargc = 1;
  char *qargv[] = {argv[0], nullptr};
  QApplication app(qargc, qargv);
  gReady = fs::exists(CatalogPath()) && StartApp();
  if (!gReady) fprintf(stderr, "select_bench: the application could not start\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gPlatform) PAppShutdown();
  return 0;
}
