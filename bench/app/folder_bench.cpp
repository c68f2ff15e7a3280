// Loading a folder of photographs into the browser, on Qt's offscreen
// platform in a 1280 x 900 main window at medium (80-pixel) thumbnails,
// against `ostravue-cli catalog add` of the same folder into a new
// catalog (which reads and hashes every file as the load does):
//
//   folder_first_page              loadFolder until the first page of the
//                                  grid is drawn (every visible cell holds
//                                  its record's quick thumbnail); the load
//                                  is stopped there
//   folder_first_page@catalog_add  the catalog add (target 0.5)
//   folder_load                    loadFolder of the whole folder, until it
//                                  returns with every record displayed
//   folder_load@catalog_add        the catalog add again (target 1.2)
//
// Inputs are made once under OSTRAVUE_BENCH_DATA/folder<N>: N generated
// 4000 x 3000 (12-megapixel) quality-90 JPEGs, 500 unless the flag
// --photos=N asks for another number (making 500 takes minutes). Each load
// is checked: the first page full, or every photograph displayed; a step
// that fails the check marks its row skipped. Rows follow bench/README.md.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "benchutil.h"
#include "catalog/pcontext.h"
#include "core/ops/pfolder.h"
#include "core/shell/papp.h"
#include "core/views/browser/pbrowser.h"
#include "platform/qtplatform.h"
#include "thumb/pthumb.h"

namespace fs = std::filesystem;

namespace {

int gPhotos = 500;
constexpr int kPhotoW = 4000, kPhotoH = 3000;
constexpr int kWindowW = 1280, kWindowH = 900;

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

std::string Folder() {
  return Data("folder" + std::to_string(gPhotos));
}

bool MakePhotos() {
  std::error_code ec;
  fs::create_directories(Folder(), ec);
  for (int i = 0; i < gPhotos; i++) {
    char name[32];
    snprintf(name, sizeof name, "/p%04d.jpg", i);
    const std::string path = Folder() + name;
    if (!fs::exists(path) && !benchutil::WritePhoto(path, kPhotoW, kPhotoH, i)) return false;
  }
  return true;
}

bool gReady = false;
using Clock = std::chrono::steady_clock;
Clock::time_point gPageAt;
bool gPageDrawn = false, gStopAtPage = false;

// The first page is drawn when every cell of the full grid shows an image.
void OnShown() {
  PBrowser *br = gBrowser;
  if (gPageDrawn || !br) return;
  // A folder smaller than a page fills what it can.
  const int cells = std::min(br->Rows() * br->Cols(), gPhotos);
  if (cells <= 0 || br->VisibleCells() != cells) return;
  for (int k = 0; k < cells; k++)
    if (!br->CellHasImage(k)) return;
  gPageDrawn = true;
  gPageAt = Clock::now();
  if (gStopAtPage) PcancelFolderLoad();
}

void BM_FirstPage(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  gStopAtPage = true;
  for (auto _ : state) {
    gPageDrawn = false;
    const Clock::time_point start = Clock::now();
    loadFolder(Folder().c_str(), nullptr);
    QApplication::processEvents();
    if (!gPageDrawn) return state.SkipWithError("the first page was never full");
    state.SetIterationTime(std::chrono::duration<double>(gPageAt - start).count());
  }
  state.counters["cells"] = gBrowser->Rows() * gBrowser->Cols();
}

void BM_Load(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  gStopAtPage = false;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    loadFolder(Folder().c_str(), nullptr);
    QApplication::processEvents();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (gMainContext->rdisp.GetSize() != gPhotos)
      return state.SkipWithError("not every photograph was displayed");
    state.SetIterationTime(took);
  }
}

void CatalogAdd(benchmark::State &state, double target) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  const std::string catalog = Data("folder_add.ctg");
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(catalog, ec);
    const Clock::time_point start = Clock::now();
    if (!benchutil::Spawn({OSTRAVUE_CLI, "catalog", "add", catalog, Folder()}))
      return state.SkipWithError("ostravue-cli catalog add failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["target_ratio"] = target;
}

void BM_FirstPageAdd(benchmark::State &state) {
  CatalogAdd(state, 0.5);
}
void BM_LoadAdd(benchmark::State &state) {
  CatalogAdd(state, 1.2);
}

// A home of the benchmark's own (no recent catalog opens at start-up).
void PrivateHome() {
  const std::string home = Data("folder_home");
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
  gMainWindow->SetContentSize(kWindowW, kWindowH);
  QApplication::processEvents();
  gMainDrawer->Redraw();
  QApplication::processEvents();
  gFolderShownHook = OnShown;
  return gBrowser->GetThumbDenominator() == 4;
}

}  // namespace

BENCHMARK(BM_FirstPage)
    ->Name("folder_first_page")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageAdd)
    ->Name("folder_first_page@catalog_add")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)
    ->Name("folder_load")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAdd)
    ->Name("folder_load@catalog_add")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  // --photos=N is ours; the rest are the benchmark library's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!strncmp(argv[i], "--photos=", 9)) {
      gPhotos = std::max(1, atoi(argv[i] + 9));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool made = MakePhotos();
  if (!made) fprintf(stderr, "folder_bench: cannot make the photographs in %s\n", Folder().c_str());
  fprintf(stderr, "folder_bench: %d photographs of %d x %d in %s\n", gPhotos, kPhotoW, kPhotoH,
          Folder().c_str());
  PrivateHome();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qargc = 1;
  char *qargv[] = {argv[0], nullptr};
  QApplication app(qargc, qargv);
  gReady = made && StartApp();
  if (!gReady) fprintf(stderr, "folder_bench: the application could not start\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gPlatform) PAppShutdown();
  return 0;
}
