// End-to-end timing of ostravue-cli's image verbs against the command-line
// tools people use for the same jobs, on the same generated files:
//
//   render_thumbs_20            one `ostravue-cli render` process making
//                               256-pixel JPEG thumbnails of 20 4000 x 3000
//                               quality-90 JPEGs
//   render_thumbs_20@vipsthumbnail   one `vipsthumbnail -s 256` over the list
//   render_thumbs_20@imagemagick     `convert -thumbnail 256x256`, per file
//   convert_hdr_jpeg            `ostravue-cli convert` of a 4000 x 3000
//                               Radiance picture to a quality-90 JPEG
//   convert_hdr_jpeg@imagemagick     `convert` of the same picture
//
// Rows follow bench/README.md: NAME@PEER is the same work done by PEER, and
// its `target_ratio` counter is the largest acceptable time(NAME) /
// time(NAME@PEER). A peer that is not installed is reported as skipped.
//
// The inputs are made once by the library's own writers under
// OSTRAVUE_BENCH_DATA and kept for later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "image/imgwriter.h"
#include "image/pimage.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 20, kW = 4000, kH = 3000;

std::string DataDir() {
  return OSTRAVUE_BENCH_DATA;
}
std::string PhotoPath(int i) {
  char name[32];
  snprintf(name, sizeof name, "/photo-%02d.jpg", i);
  return DataDir() + name;
}
std::string ScenePath() {
  return DataDir() + "/scene.hdr";
}

using benchutil::FindTool;
using benchutil::Spawn;
using benchutil::XorShift;

// A photograph-like picture: broad colour gradients, mid-frequency texture
// and sensor-like noise, so that the JPEG holds about as much data as a
// camera's would at the same quality.
bool MakePhoto(const std::string &path, int seed) {
  std::vector<uint8_t> img(static_cast<size_t>(kW) * kH * 3);
  std::vector<float> colx[3], rowy[3];
  for (int c = 0; c < 3; c++) {
    colx[c].resize(kW);
    rowy[c].resize(kH);
    for (int x = 0; x < kW; x++)
      colx[c][x] = 60.0f * std::sin(x * (0.0009f + 0.0003f * c) + seed + c);
    for (int y = 0; y < kH; y++)
      rowy[c][y] = 50.0f * std::cos(y * (0.0013f - 0.0002f * c) + 2 * seed);
  }
  std::vector<float> tex(4096);
  XorShift rng{0x9e3779b9u + static_cast<uint32_t>(seed)};
  for (auto &t : tex) t = static_cast<float>(rng.Next() % 41) - 20.0f;
  for (int y = 0; y < kH; y++) {
    uint8_t *row = &img[static_cast<size_t>(y) * kW * 3];
    for (int x = 0; x < kW; x++) {
      float t =
          tex[((x >> 3) * 7 + (y >> 3) * 131) & 4095] * 0.6f + tex[(x * 13 + y * 29) & 4095] * 0.4f;
      for (int c = 0; c < 3; c++) {
        float v = 120.0f + colx[c][x] + rowy[c][y] + t + static_cast<float>(rng.Next() & 7) - 3.5f;
        row[x * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  _ImgWriteBuf wb{};
  wb.xres = kW;
  wb.yres = kH;
  wb.rowsize = kW * 3;
  wb.pixAspect = 1.0f;
  wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality;
  wb.info.quality = 90;
  wb.img = img.data();
  std::string tmp = path + ".part";
  if (IWInterfaceJPEG.WriteImage(tmp.c_str(), &wb) <= 0) return false;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// A high-dynamic-range scene: a sky brightening a thousandfold toward the
// top, a small sun far brighter still, and textured ground.
bool MakeScene(const std::string &path) {
  std::vector<float> img(static_cast<size_t>(kW) * kH * 3);
  XorShift rng{12345};
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      float *p = &img[(static_cast<size_t>(y) * kW + x) * 3];
      float n = 1.0f + 0.1f * static_cast<float>(rng.Next() % 100) / 100.0f;
      float dx = x - 3000.0f, dy = y - 500.0f;
      if (dx * dx + dy * dy < 80.0f * 80.0f) {
        p[0] = p[1] = p[2] = 50000.0f * n;
      } else if (y < kH / 2) {
        float sky = std::pow(1000.0f, 1.0f - static_cast<float>(y) / (kH / 2));
        p[0] = 0.6f * sky * n, p[1] = 0.8f * sky * n, p[2] = 1.2f * sky * n;
      } else {
        float g = 0.05f + 0.5f * (0.5f + 0.5f * std::sin(x * 0.01f) * std::cos(y * 0.013f));
        p[0] = 0.8f * g * n, p[1] = 0.7f * g * n, p[2] = 0.4f * g * n;
      }
    }
  }
  _ImgWriteBuf wb{};
  wb.xres = kW;
  wb.yres = kH;
  wb.rowsize = kW * 3 * static_cast<int>(sizeof(float));
  wb.pixAspect = 1.0f;
  wb.csp = &ICS_RGB709;
  wb.img = reinterpret_cast<const unsigned char *>(img.data());
  std::string tmp = path + ".part.hdr";
  if (IWInterfaceRad.WriteImage(tmp.c_str(), &wb) <= 0) return false;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// Makes whatever input is missing; false (with a note on stderr) on failure.
bool Inputs() {
  static int ready = -1;
  if (ready >= 0) return ready;
  std::error_code ec;
  fs::create_directories(DataDir(), ec);
  ready = 1;
  for (int i = 0; i < kPhotos && ready; i++)
    if (!fs::exists(PhotoPath(i)) && !MakePhoto(PhotoPath(i), i)) ready = 0;
  if (ready && !fs::exists(ScenePath()) && !MakeScene(ScenePath())) ready = 0;
  if (!ready) fprintf(stderr, "cli_bench: cannot make the inputs under %s\n", DataDir().c_str());
  return ready;
}

// A fresh, empty output folder.
std::string OutDir(const char *name) {
  std::string dir = DataDir() + "/out-" + name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

// Times `run` once per iteration; an iteration that fails ends the row.
template <typename F>
void Timed(benchmark::State &state, const std::string &tool, F run) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  if (tool.empty()) return state.SkipWithError("peer not installed");
  for (auto _ : state) {
    if (!run()) return state.SkipWithError("the command failed");
  }
}

std::vector<std::string> Photos() {
  std::vector<std::string> v;
  for (int i = 0; i < kPhotos; i++) v.push_back(PhotoPath(i));
  return v;
}

void BM_RenderOurs(benchmark::State &state) {
  Timed(state, OSTRAVUE_CLI, [] {
    std::vector<std::string> args = {OSTRAVUE_CLI, "render"};
    for (auto &p : Photos()) args.push_back(p);
    args.insert(args.end(), {"--size", "256x256", "-o", OutDir("ours") + "/%s.jpg"});
    return Spawn(args);
  });
}

void BM_RenderVips(benchmark::State &state) {
  std::string vips = FindTool({"/usr/bin/vipsthumbnail"});
  Timed(state, vips, [&] {
    std::vector<std::string> args = {vips, "-s", "256", "-o", OutDir("vips") + "/%s.jpg"};
    for (auto &p : Photos()) args.push_back(p);
    return Spawn(args);
  });
  state.counters["target_ratio"] = 1.0;
}

// ImageMagick's own binary; a `convert` found first on PATH may be another
// program of that name.
std::string ImageMagick() {
  return FindTool({"/usr/bin/convert-im6.q16", "/usr/bin/convert"});
}

void BM_RenderImageMagick(benchmark::State &state) {
  std::string im = ImageMagick();
  Timed(state, im, [&] {
    std::string dir = OutDir("im");
    for (int i = 0; i < kPhotos; i++) {
      std::string out = dir + "/" + fs::path(PhotoPath(i)).stem().string() + ".jpg";
      if (!Spawn({im, PhotoPath(i), "-thumbnail", "256x256", out})) return false;
    }
    return true;
  });
  state.counters["target_ratio"] = 0.2;  // at least five times faster
}

void BM_ConvertOurs(benchmark::State &state) {
  Timed(state, OSTRAVUE_CLI, [] {
    return Spawn({OSTRAVUE_CLI, "convert", ScenePath(), OutDir("conv-ours") + "/scene.jpg",
                  "--quality", "90"});
  });
}

void BM_ConvertImageMagick(benchmark::State &state) {
  std::string im = ImageMagick();
  Timed(state, im, [&] {
    return Spawn({im, ScenePath(), "-quality", "90", OutDir("conv-im") + "/scene.jpg"});
  });
}

}  // namespace

BENCHMARK(BM_RenderOurs)
    ->Name("render_thumbs_20")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderVips)
    ->Name("render_thumbs_20@vipsthumbnail")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderImageMagick)
    ->Name("render_thumbs_20@imagemagick")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOurs)
    ->Name("convert_hdr_jpeg")
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertImageMagick)
    ->Name("convert_hdr_jpeg@imagemagick")
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
