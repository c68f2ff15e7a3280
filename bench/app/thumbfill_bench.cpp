// Filling the thumbnail cache in the background, as the application does it
// while the user is idle, against the command line making the same cache:
//
//   thumbfill_1000              the application's filler over a display
//                               list of 1,000 generated photographs, from an
//                               empty cache, stepped at the idle timer's
//                               pace (kIdleFillStep) with one worker process
//                               per usable processor
//   thumbfill_1000@cli_thumbs   `ostravue-cli thumbs` of the same catalog
//                               from an empty cache; target ratio 1.2
//
// Rows follow bench/README.md; run pinned (taskset -c 0,1): both sides start
// one worker per processor they may use. The photographs are made once
// under OSTRAVUE_BENCH_DATA and kept.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "benchutil.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "core/commands/pidle.h"
#include "core/ops/pthumbfill.h"
#include "core/views/browser/pbrowser.h"
#include "thumb/pthumb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 1000;

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

bool Inputs() {
  static int ready = -1;
  if (ready >= 0) return ready;
  const std::string cat = Data("fill.ctg"), dir = Data("fill-photos");
  ready = 1;
  if (fs::exists(cat)) return ready;
  fs::create_directories(dir);
  for (int i = 0; i < kPhotos && ready; i++) {
    const std::string p = dir + "/f" + std::to_string(i) + ".jpg";
    if (!fs::exists(p) && !benchutil::WritePhoto(p, 1600, 1200, i + 1)) ready = 0;
  }
  ready = ready && benchutil::Spawn({OSTRAVUE_CLI, "catalog", "add", cat + ".part", dir}) &&
          rename((cat + ".part").c_str(), cat.c_str()) == 0;
  return ready;
}

void BM_Fill(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string cache = Data("fill-cache");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    PContext ctx;
    ctx.SetCollectVocabulary(false);
    if (!ctx.OpenDB(Data("fill.ctg").c_str(), true)) return state.SkipWithError("cannot open");
    const int n = int(ctx.DB()->TotalRecords());
    ctx.rdisp.Resize(n);
    ctx.DB()->GetRecords(ctx.rdisp.Array(), n, 0);
    PBrowser browser(&ctx);
    PThumbnailer tn(cache.c_str());
    PThumbFiller filler;
    filler.SetWorkerCommand({OSTRAVUE_APP, "--thumbnail-worker"});
    state.ResumeTiming();
    while (filler.Step(&browser, &tn))
      std::this_thread::sleep_for(std::chrono::duration<double>(kIdleFillStep));
    state.PauseTiming();
    if (filler.Known() != n) state.SkipWithError("not every record was filled");
    filler.Stop();
    ctx.CloseDB();
    state.ResumeTiming();
  }
}

void BM_Cli(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string cache = Data("fill-cache-cli");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
    if (!benchutil::Spawn({OSTRAVUE_CLI, "thumbs", Data("fill.ctg"), "--cache", cache}))
      return state.SkipWithError("ostravue-cli thumbs failed");
  }
  state.counters["target_ratio"] = 1.2;
}

}  // namespace

BENCHMARK(BM_Fill)
    ->Name("thumbfill_1000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_Cli)
    ->Name("thumbfill_1000@cli_thumbs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK_MAIN();
