// The web album export on generated photographs:
//
//   web_export_200               `ostravue-cli export web` of a catalog of
//                                200 4000 x 3000 (12-megapixel) quality-90
//                                JPEGs: a 300-pixel inline and a 900-pixel
//                                linked image of each, no metadata lines
//   web_export_200@vipsthumbnail two `vipsthumbnail` runs over the files,
//                                making the same 400 images (-s 300 and
//                                -s 900, quality 80) (target: ours at most
//                                1.0 of it)
//
// Generating the photographs takes a while the first time (they are kept
// under OSTRAVUE_BENCH_DATA); --photos=N makes the set N pictures instead
// (the rows keep their names, with the count in the label).
//
// Rows follow bench/README.md.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"

namespace fs = std::filesystem;

namespace {

int gPhotos = 200;

std::string Data(const std::string &name) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + name;
}

std::string SetName() {
  return "photos" + std::to_string(gPhotos);
}

// The folder of pictures and a catalog of them, made once.
bool Inputs() {
  static int ready = -1;
  if (ready >= 0) return ready;
  const std::string dir = Data(SetName()), cat = Data(SetName() + ".ctg");
  ready = 1;
  if (!fs::exists(cat)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (int i = 0; i < gPhotos && ready; i++) {
      char file[64];
      snprintf(file, sizeof file, "/p%04d.jpg", i);
      if (!fs::exists(dir + file) && !benchutil::WritePhoto(dir + file, 4000, 3000, i)) ready = 0;
    }
    ready = ready && benchutil::Spawn({OSTRAVUE_CLI, "catalog", "add", cat + ".part", dir}) &&
            rename((cat + ".part").c_str(), cat.c_str()) == 0;
  }
  if (!ready) fprintf(stderr, "web_bench: cannot make the inputs under %s\n", OSTRAVUE_BENCH_DATA);
  return ready;
}

void BM_Export(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string out = Data("site");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    if (!benchutil::Spawn({OSTRAVUE_CLI, "export", "web", Data(SetName() + ".ctg"),
                           out + "/album.html", "--size", "300", "--link", "3", "--fields", ""}))
      return state.SkipWithError("ostravue-cli export web failed");
  }
  state.SetLabel(std::to_string(gPhotos) + " photos");
}

void BM_ExportVips(benchmark::State &state) {
  const std::string vips = benchutil::FindTool({"/usr/bin/vipsthumbnail"});
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  if (vips.empty()) return state.SkipWithError("peer not installed");
  const std::string out = Data("vips-out");
  std::vector<std::string> files;
  for (const auto &e : fs::directory_iterator(Data(SetName()))) files.push_back(e.path().string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    for (const char *size : {"300", "900"}) {
      std::vector<std::string> args = {vips, "-s", size, "-o",
                                       out + "/" + (size[0] == '3' ? "i_" : "l_") + "%s.jpg[Q=80]"};
      args.insert(args.end(), files.begin(), files.end());
      if (!benchutil::Spawn(args)) return state.SkipWithError("vipsthumbnail failed");
    }
  }
  state.SetLabel(std::to_string(gPhotos) + " photos");
  state.counters["target_ratio"] = 1.0;
}

}  // namespace

BENCHMARK(BM_Export)
    ->Name("web_export_200")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportVips)
    ->Name("web_export_200@vipsthumbnail")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  // --photos=N is ours; the rest is Google Benchmark's.
  std::vector<char *> rest;
  for (int i = 0; i < argc; i++) {
    if (!strncmp(argv[i], "--photos=", 9)) {
      gPhotos = atoi(argv[i] + 9);
      if (gPhotos < 1) gPhotos = 1;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
