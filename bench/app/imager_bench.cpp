// The image window on Qt's offscreen platform, in a 1920 x 1080 window,
// over ten generated 6000 x 4000 (24-megapixel) quality-90 JPEGs:
//
//   imager_first_view             opening one photograph and showing it
//                                 (AddImage, Present: decode, fit, draw)
//   imager_next_preloaded         stepping to the next image once the idle
//                                 sequence has preloaded it
//                                 (CheckLoadNeighbour): Advance and Redraw
//   imager_next_preloaded@first_view
//                                 the first view again, so that the table
//                                 shows next / first (target 0.1)
//   imager_ring_memory            the ten photographs opened and each shown
//                                 in turn under a budget of 256 MB (the
//                                 preference's smallest); counter rss_mb,
//                                 the process's resident memory afterwards,
//                                 against that budget plus 160 MB for the
//                                 program itself, Qt and the window's
//                                 pixels (target_rss_mb)
//
// Every timed step ends with the window's pending paint events processed.
// Inputs are made once under OSTRAVUE_BENCH_DATA and reused. Rows follow
// bench/README.md.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../tests/support/photofix.h"
#include "benchutil.h"
#include "cache/cache.h"
#include "core/ops/pimagecmds.h"
#include "core/shell/papp.h"
#include "core/views/imager/pimager.h"
#include "platform/qtplatform.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 10;
constexpr int kW = 6000, kH = 4000;
constexpr int kWindowW = 1920, kWindowH = 1080;
bool gReady = false;

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

std::string Photo(int i) {
  return Data("imager/p" + std::to_string(i) + ".jpg");
}

bool MakePhotos() {
  std::error_code ec;
  fs::create_directories(Data("imager"), ec);
  for (int i = 0; i < kImages; ++i)
    if (!fs::exists(Photo(i)) && !photofix::WriteJpeg(Photo(i), kW, kH, i + 1, nullptr, 90))
      return false;
  return true;
}

void Flush() {
  QApplication::processEvents();
}

PImager *Im() {
  return gImagerView;
}

// Resident memory in megabytes.
double RssMegs() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGE_SIZE)) / 1048576.0;
}

bool FirstView() {
  Im()->CloseImages(false);
  if (!Im()->AddImage(Photo(0).c_str())) return false;
  Im()->Present();
  Flush();
  return Im()->CurrentPixels().img != nullptr;
}

void BM_FirstView(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  for (auto _ : state)
    if (!FirstView()) return state.SkipWithError("the photograph was not shown");
}

void BM_FirstViewAgain(benchmark::State &state) {
  BM_FirstView(state);
  state.counters["target_ratio"] = 0.1;
}

void BM_NextPreloaded(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    Im()->CloseImages(false);
    bool ok = Im()->AddImage(Photo(0).c_str()) && Im()->AddImage(Photo(1).c_str());
    Im()->Advance(Im()->GetFirstIR());
    Im()->Present();
    Flush();
    // What the idle sequence does once the user pauses.
    Im()->CheckLoadNeighbour(1);
    state.ResumeTiming();
    Im()->Advance(1);
    Im()->Redraw();
    Flush();
    state.PauseTiming();
    ok = ok && Im()->ImageIndex(Im()->GetCurrentIR()) == 1 && Im()->CurrentPixels().img;
    state.ResumeTiming();
    if (!ok) return state.SkipWithError("the next photograph was not shown");
  }
}

void BM_RingMemory(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  // The preference's smallest budget, so that ten pictures (720 MB of
  // decoded pixels) cannot all stay.
  const uint32_t budget = CacheObject::tab.memoryBudget;
  CacheObject::tab.memoryBudget = 256u << 20;
  double rss = 0;
  for (auto _ : state) {
    Im()->CloseImages(false);
    for (int i = 0; i < kImages; ++i)
      if (!Im()->AddImage(Photo(i).c_str()))
        return state.SkipWithError("a photograph did not open");
    Im()->Advance(Im()->GetFirstIR());
    for (int i = 0; i < kImages; ++i) {
      Im()->Redraw();
      Flush();
      Im()->Advance(1);
    }
    rss = RssMegs();
  }
  state.counters["rss_mb"] = rss;
  state.counters["target_rss_mb"] = CacheObject::tab.memoryBudget / 1048576.0 + 160;
  Im()->CloseImages(false);
  CacheObject::tab.memoryBudget = budget;
}

bool StartApp() {
  const std::string home = Data("imager-home");
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home, ec);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_CACHE_HOME");
  gPlatform = new QtPlatform;
  if (PAppStart({"-"}) != 0 || !gImagerView) return false;
  dmessage_alert = nullptr;
  PBrowser::quiet = true;
  gImageWindow->SetContentSize(kWindowW, kWindowH);
  Flush();
  return true;
}

}  // namespace

BENCHMARK(BM_FirstView)
    ->Name("imager_first_view")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextPreloaded)
    ->Name("imager_next_preloaded")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstViewAgain)
    ->Name("imager_next_preloaded@first_view")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingMemory)
    ->Name("imager_ring_memory")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static int qargc = 1;
  static char qarg0[] = "imager_bench";
  static char *qargv[] = {qarg0, nullptr};
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(qargc, qargv);
  gReady = MakePhotos() && StartApp();
  if (!gReady) fprintf(stderr, "imager_bench: inputs or the application could not be made\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gPlatform) {
    PAppShutdown();
    delete gPlatform;
    gPlatform = nullptr;
  }
  return 0;
}
