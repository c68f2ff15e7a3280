// The HDR builder on a camera-like bracket of files (realbracket.h: five
// 2400 x 1600 quality-97 JPEGs two stops apart with EXIF times, noise, an
// S-shaped tone curve and shifts of up to 13 pixels):
//
//   hdr_real_cli           `ostravue-cli hdr` of the five files to a
//                          Radiance picture (a process of its own)
//   hdr_real_cli@opencv    OpenCV in this process: imread of the five files,
//                          AlignMTB, CalibrateDebevec, MergeDebevec and
//                          imwrite of a Radiance picture (target: ratio at
//                          most 0.5)
//
// Counter rms_log2 on each row: the radiance error, the RMS of
// log2(merged / true) with its mean removed, over the pixels and channels
// some exposure records within codes 8..247 without noise, 16 pixels away
// from the borders; each merge is compared in the frame of the exposure it
// aligned to (the one of the five frames that fits it best). Target: ours
// at most OpenCV's. Run both pinned to the same cores (taskset -c 0,1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "image/imgreader.h"
#include "realbracket.h"

#ifdef OSTRAVUE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>
#endif

namespace fs = std::filesystem;
namespace rb = realbracket;

namespace {

constexpr int kMargin = 16;

std::string Data(const std::string &name) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + name;
}

const rb::Scene &TheScene() {
  static const rb::Scene s;
  return s;
}

std::vector<std::string> Files() {
  std::vector<std::string> f;
  for (int k = 0; k < rb::kN; k++) f.push_back(Data("exposure" + std::to_string(k) + ".jpg"));
  return f;
}

bool Inputs() {
  static int ready = -1;
  if (ready >= 0) return ready;
  std::error_code ec;
  fs::create_directories(OSTRAVUE_BENCH_DATA, ec);
  ready = 1;
  const auto files = Files();
  for (int k = 0; k < rb::kN && ready; k++)
    ready = fs::exists(files[k]) || rb::Write(TheScene(), k, files[k]);
  if (!ready)
    fprintf(stderr, "hdr_real_bench: cannot make the inputs under %s\n", OSTRAVUE_BENCH_DATA);
  return ready;
}

// Whether some exposure records scene point (x, y) channel c usefully.
bool Covered(double L) {
  for (int k = 0; k < rb::kN; k++) {
    const int v = rb::Code(L, k);
    if (v >= 8 && v <= 247) return true;
  }
  return false;
}

// The radiance error of a merged picture (value(x, y, c) for its pixel) in
// the frame of exposure k; infinite when a covered pixel has no value.
template <class Value>
double ErrorInFrame(Value value, int k) {
  const auto [fx, fy] = rb::kShifts[k];
  double sum = 0, sum2 = 0;
  long n = 0;
  for (int y = kMargin; y < rb::kH - kMargin; y += 2)
    for (int x = kMargin; x < rb::kW - kMargin; x += 2)
      for (int c = 0; c < 3; c++) {
        const double L = TheScene().Radiance(x - fx, y - fy, c);
        if (!Covered(L)) continue;
        const double got = value(x, y, c);
        if (!(got > 0) || !std::isfinite(got)) return INFINITY;
        const double d = std::log2(got / L);
        sum += d;
        sum2 += d * d;
        n++;
      }
  if (n == 0) return INFINITY;
  const double mean = sum / n;
  return std::sqrt(sum2 / n - mean * mean);
}

template <class Value>
double RadianceError(Value value) {
  double best = INFINITY;
  for (int k = 0; k < rb::kN; k++) best = std::min(best, ErrorInFrame(value, k));
  return best;
}

// A float RGB picture read back with the library's readers.
struct FloatPicture {
  int w = 0, h = 0;
  std::vector<float> px;
  bool Read(const std::string &path) {
    _ImgReader *ir = PopenImageF(path.c_str(), 1, nullptr);
    if (!ir) return false;
    w = ir->xres, h = ir->yres;
    px.assign(static_cast<size_t>(w) * h * 3, 0.0f);
    // The reader's native records, first to last.
    bool ok = ir->cs.dtype == IDTfloat && ir->cs.format == IPFrgb;
    for (_ImgRect r = ir->fr; ok && r.xleft >= 0 && r.ytop >= 0 && r.xright <= w &&
                              r.ybottom <= h && r.xleft < r.xright && r.ytop < r.ybottom;
         r = ir->nr) {
      _ImgReadBuf b{};
      b.cs = ir->cs;
      b.r = r;
      b.subsample = 1;
      ok = ir->ri->ReadRec(ir, &b) == IREnone;
      const int bw = b.r.xright - b.r.xleft;
      const float *f = reinterpret_cast<const float *>(b.buf);
      for (int y = b.r.ytop; ok && y < b.r.ybottom; y++)
        std::copy(f + static_cast<size_t>(y - b.r.ytop) * bw * 3,
                  f + static_cast<size_t>(y - b.r.ytop + 1) * bw * 3,
                  &px[(static_cast<size_t>(y) * w + b.r.xleft) * 3]);
      free(b.buf);
    }
    ir->ri->Close(ir);
    return ok;
  }
};

double g_cvError = -1;

void BM_Ours(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string out = Data("merged-ours.hdr");
  std::vector<std::string> args = {OSTRAVUE_CLI, "hdr"};
  for (const auto &f : Files()) args.push_back(f);
  args.push_back("-o");
  args.push_back(out);
  for (auto _ : state)
    if (!benchutil::Spawn(args)) return state.SkipWithError("ostravue-cli hdr failed");
  FloatPicture m;
  if (!m.Read(out) || m.w != rb::kW || m.h != rb::kH)
    return state.SkipWithError("the merged picture cannot be read back");
  state.counters["rms_log2"] = RadianceError([&m](int x, int y, int c) {
    return static_cast<double>(m.px[(static_cast<size_t>(y) * m.w + x) * 3 + c]);
  });
  if (g_cvError >= 0) state.counters["target_rms_log2"] = g_cvError;
}

void BM_OpenCV(benchmark::State &state) {
#ifdef OSTRAVUE_BENCH_OPENCV
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  std::vector<float> times;
  for (int k = 0; k < rb::kN; k++) times.push_back(static_cast<float>(rb::Time(k)));
  cv::Mat hdr;
  const std::string out = Data("merged-opencv.hdr");
  for (auto _ : state) {
    std::vector<cv::Mat> src, aligned;
    for (const auto &f : Files()) src.push_back(cv::imread(f, cv::IMREAD_COLOR));
    // cut = false keeps the pictures at full size in one exposure's frame.
    cv::createAlignMTB(6, 4, false)->process(src, aligned);
    cv::Mat response;
    cv::createCalibrateDebevec()->process(aligned, response, times);
    cv::createMergeDebevec()->process(aligned, hdr, times, response);
    if (!cv::imwrite(out, hdr)) return state.SkipWithError("OpenCV could not write the merge");
  }
  // OpenCV's pictures are BGR.
  g_cvError = RadianceError([&hdr](int x, int y, int c) {
    return static_cast<double>(hdr.ptr<float>(y)[3 * x + (2 - c)]);
  });
  state.counters["rms_log2"] = g_cvError;
  state.counters["target_ratio"] = 0.5;
#else
  state.SkipWithError("OpenCV's photo module is not installed");
#endif
}

}  // namespace

// OpenCV first, so that our row can carry its error as the target.
BENCHMARK(BM_OpenCV)
    ->Name("hdr_real_cli@opencv")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)
    ->Name("hdr_real_cli")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
