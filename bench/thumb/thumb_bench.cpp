// Thumbnails of a catalog through the cache, on generated photographs:
//
//   thumbs_cold_20               `ostravue-cli thumbs` of a catalog of 20
//                                4000 x 3000 quality-90 JPEGs, cache empty
//   thumbs_cold_20@vipsthumbnail one `vipsthumbnail -s 320` over the files
//                                (target: ours at most 0.5 of it)
//   thumbs_warm_600              the same verb over a catalog of 600
//                                pictures whose thumbnails are all cached
//   thumbs_warm_600@cold         the cold run of that catalog (target: the
//                                warm run at most 0.05 of it)
//   thumbs_build_24k             building the cache of a catalog of 24,000
//                                small pictures (96 x 64) from empty
//   thumbs_build_24k@8x3k        eight such builds of a catalog of 3,000: the
//                                same number of thumbnails (target: ratio at
//                                most 1.25, the cost of a thumbnail does not
//                                grow with the cache; measured 1.0-1.15, and
//                                1.56 when every new sheet read the whole
//                                database)
//
// The builds keep their cache on a memory file system when there is one
// (/dev/shm), so that the disk's sync latency, which depends on whatever
// else the machine does, does not hide the work that grows with the cache.
//
// Rows follow bench/README.md; inputs are made once under OSTRAVUE_BENCH_DATA.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "image/imgwriter.h"

namespace fs = std::filesystem;

namespace {

std::string Data(const std::string &name) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + name;
}

// A folder of n generated pictures and a catalog of them.
bool MakeSet(const std::string &name, int n, int w, int h) {
  const std::string dir = Data(name), cat = Data(name + ".ctg");
  if (fs::exists(cat)) return true;
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (int i = 0; i < n; i++) {
    char file[64];
    snprintf(file, sizeof file, "/p%04d.jpg", i);
    if (!fs::exists(dir + file) && !benchutil::WritePhoto(dir + file, w, h, i)) return false;
  }
  return benchutil::Spawn({OSTRAVUE_CLI, "catalog", "add", cat + ".part", dir}) &&
         rename((cat + ".part").c_str(), cat.c_str()) == 0;
}

bool Inputs() {
  static int ready = -1;
  if (ready < 0) {
    ready = MakeSet("photos20", 20, 4000, 3000) && MakeSet("photos600", 600, 1200, 900);
    if (!ready)
      fprintf(stderr, "thumb_bench: cannot make the inputs under %s\n", OSTRAVUE_BENCH_DATA);
  }
  return ready;
}

bool Thumbs(const std::string &set, const std::string &cache) {
  return benchutil::Spawn({OSTRAVUE_CLI, "thumbs", Data(set + ".ctg"), "--cache", cache});
}

// A folder of n small pictures and a catalog of them: one JPEG, each copy
// with its own bytes after the end of the picture, so that every file has
// its own content hash and so its own thumbnail.
bool MakeSmallSet(const std::string &name, int n) {
  const std::string dir = Data(name), cat = Data(name + ".ctg"), seed = Data("small-seed.jpg");
  if (fs::exists(cat)) return true;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::exists(seed) && !benchutil::WritePhoto(seed, 96, 64, 7)) return false;
  std::string bytes;
  {
    FILE *f = fopen(seed.c_str(), "rb");
    if (!f) return false;
    for (int c; (c = fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
    fclose(f);
  }
  for (int i = 0; i < n; i++) {
    char file[64];
    snprintf(file, sizeof file, "/s%05d.jpg", i);
    FILE *f = fopen((dir + file).c_str(), "wb");
    if (!f) return false;
    const bool ok =
        fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fprintf(f, "%d", i) > 0;
    if (fclose(f) != 0 || !ok) return false;
  }
  return benchutil::Spawn({OSTRAVUE_CLI, "catalog", "add", cat + ".part", dir}) &&
         rename((cat + ".part").c_str(), cat.c_str()) == 0;
}

bool SmallInputs() {
  static int ready = -1;
  if (ready < 0) {
    ready = MakeSmallSet("small3k", 3000) && MakeSmallSet("small24k", 24000);
    if (!ready)
      fprintf(stderr, "thumb_bench: cannot make the inputs under %s\n", OSTRAVUE_BENCH_DATA);
  }
  return ready;
}

std::string BuildCache() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm/ostravue-thumb-bench-" + std::to_string(getpid());
  return Data("cache-build");
}

// count builds of the set's cache, each from empty.
void Build(benchmark::State &state, const std::string &set, int count) {
  if (!SmallInputs()) return state.SkipWithError("inputs could not be made");
  const std::string cache = BuildCache();
  for (auto _ : state)
    for (int i = 0; i < count; i++) {
      state.PauseTiming();
      fs::remove_all(cache);
      state.ResumeTiming();
      if (!benchutil::Spawn(
              {OSTRAVUE_CLI, "thumbs", Data(set + ".ctg"), "--cache", cache, "--size", "32"}))
        return state.SkipWithError("ostravue-cli thumbs failed");
    }
  fs::remove_all(cache);
}

void BM_Build24k(benchmark::State &state) {
  Build(state, "small24k", 1);
}

void BM_Build24kVs3k(benchmark::State &state) {
  Build(state, "small3k", 8);
  state.counters["target_ratio"] = 1.25;
}

void Cold(benchmark::State &state, const std::string &set) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string cache = Data("cache-cold-" + set);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
    if (!Thumbs(set, cache)) return state.SkipWithError("ostravue-cli thumbs failed");
  }
}

void BM_Cold20(benchmark::State &state) {
  Cold(state, "photos20");
}

void BM_Cold20Vips(benchmark::State &state) {
  const std::string vips = benchutil::FindTool({"/usr/bin/vipsthumbnail"});
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  if (vips.empty()) return state.SkipWithError("peer not installed");
  const std::string out = Data("vips-out");
  fs::create_directories(out);
  std::vector<std::string> args = {vips, "-s", "320", "-o", out + "/%s.jpg"};
  for (const auto &e : fs::directory_iterator(Data("photos20"))) args.push_back(e.path().string());
  for (auto _ : state)
    if (!benchutil::Spawn(args)) return state.SkipWithError("vipsthumbnail failed");
  state.counters["target_ratio"] = 0.5;
}

void BM_Warm600(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string cache = Data("cache-warm");
  fs::remove_all(cache);
  if (!Thumbs("photos600", cache)) return state.SkipWithError("ostravue-cli thumbs failed");
  for (auto _ : state)
    if (!Thumbs("photos600", cache)) return state.SkipWithError("ostravue-cli thumbs failed");
}

void BM_Warm600Cold(benchmark::State &state) {
  Cold(state, "photos600");
  state.counters["target_ratio"] = 0.05;
}

}  // namespace

BENCHMARK(BM_Cold20)
    ->Name("thumbs_cold_20")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cold20Vips)
    ->Name("thumbs_cold_20@vipsthumbnail")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm600)
    ->Name("thumbs_warm_600")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm600Cold)
    ->Name("thumbs_warm_600@cold")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build24k)
    ->Name("thumbs_build_24k")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build24kVs3k)
    ->Name("thumbs_build_24k@8x3k")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
