// The HDR builder against OpenCV's photo module on one synthetic bracket:
// five 2000 x 1500 exposures two stops apart, shifted by a few pixels, with a
// known response and radiance (the large scene of tests/support/
// synthbracket.h). Both do the whole job from 8-bit pictures in memory to
// merged radiance: we load each exposure into its cached picture through a
// reader over memory, align, fit the response and merge
// (PHDImageMaker::GetHDImage); OpenCV runs AlignMTB, then CalibrateDebevec
// and MergeDebevec. OpenCV runs on one thread, as ours does. The memory
// budget is the library's default; decodes_per_exposure says how often the
// build had to read each exposure again after the budget dropped it.
//
// Targets: our time at most 0.5 of OpenCV's; every shift exact; our
// radiance error no worse than OpenCV's. The radiance error is the RMS of
// log2(merged / true) after removing its mean (the two scale their output
// differently), over the pixels and channels that some exposure records
// within codes 8..247, 16 pixels away from the borders.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "hdr/phdrimg.h"
#include "synthbracket.h"

#ifdef OSTRAVUE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>
#endif

namespace {

constexpr int W = 2000, H = 1500, N = 5, kMargin = 16;
const std::vector<std::pair<int, int>> kShifts = {{0, 0}, {2, -1}, {-3, 2}, {4, 3}, {-1, -4}};

const std::vector<synth::Exposure> &Bracket() {
  static const std::vector<synth::Exposure> b =
      synth::MakeBracket(synth::kLargeScene, W, H, N, 2.0, kShifts);
  return b;
}

// Figures gathered for the summary at the end.
std::map<std::string, double> &Figures() {
  static std::map<std::string, double> f;
  return f;
}

// RMS of log2(value / radiance) less its mean. value(x, y, c) gives the
// merged radiance at frame pixel (x, y), whose scene point is (x - fx, y - fy).
template <class Value>
double RadianceError(Value value, int fx, int fy) {
  const synth::Camera cam;
  double sum = 0, sum2 = 0;
  long n = 0;
  for (int y = kMargin; y < H - kMargin; y++)
    for (int x = kMargin; x < W - kMargin; x++)
      for (int c = 0; c < 3; c++) {
        const double L = synth::Radiance(synth::kLargeScene, x - fx, y - fy, c);
        bool recorded = false;
        for (const auto &e : Bracket()) {
          const int v = cam.Code(L / e.stonits);
          if (v >= 8 && v <= 247) recorded = true;
        }
        const double got = value(x, y, c);
        if (!recorded || !(got > 0)) {
          if (recorded) return INFINITY;  // a recorded pixel with no value
          continue;
        }
        const double d = std::log2(got / L);
        sum += d;
        sum2 += d * d;
        n++;
      }
  const double mean = sum / n;
  return std::sqrt(sum2 / n - mean * mean);
}

// --- ours ------------------------------------------------------------------

struct OursResult {
  _ImgStruct out{};
  int shiftErrors = 0;
  double decodes = 0;  // per exposure
  ~OursResult() { PfreeImage(&out); }
};

// Readers over the bracket's pictures, made once outside the timed runs;
// they outlive every builder, whose cached pictures use them.
std::vector<std::unique_ptr<synth::MemoryExposure>> &Readers() {
  static std::vector<std::unique_ptr<synth::MemoryExposure>> ex;
  for (int k = static_cast<int>(ex.size()); k < N; k++) {
    const auto &e = Bracket()[k];
    ex.push_back(std::make_unique<synth::MemoryExposure>(
        e.rgb, W, H, "exposure" + std::to_string(k) + ".jpg", static_cast<float>(e.stonits),
        static_cast<float>(1 / (60 * e.stonits)), 8.0f));
  }
  return ex;
}

bool RunOurs(OursResult *r) {
  auto &ex = Readers();
  int readsBefore[N];
  for (int k = 0; k < N; k++) readsBefore[k] = ex[k]->reads();
  PHDImageMaker hm;
  for (int k = 0; k < N; k++)
    if (!hm.NewCacheImage()->SetImage(ex[k]->reader())) return false;
  PfreeImage(&r->out);
  r->out = {};
  r->out.xres = W;
  r->out.yres = H;
  r->out.csp = &ICS_RGB709;
  if (!hm.GetHDImage(&r->out)) return false;
  r->shiftErrors = 0;
  r->decodes = 0;
  for (int k = 0; k < N; k++) {
    const PHDExposure *e = hm.GetExposure(k);
    if (e->xoff != kShifts[k].first || e->yoff != kShifts[k].second) r->shiftErrors++;
    r->decodes += (ex[k]->reads() - readsBefore[k]) / static_cast<double>(N);
  }
  return true;
}

void BM_HdrMerge(benchmark::State &state) {
  Readers();
  OursResult r;
  for (auto _ : state) {
    if (!RunOurs(&r)) {
      state.SkipWithError("the HDR build failed");
      return;
    }
  }
  const _ImgStruct &o = r.out;
  const double err = RadianceError(
      [&o](int x, int y, int c) {
        return reinterpret_cast<const float *>(o.img + static_cast<long>(y) * o.rowsize)[3 * x + c];
      },
      0, 0);
  Figures()["ours_rms"] = err;
  state.counters["rms_log2"] = err;
  state.counters["shift_errors"] = r.shiftErrors;
  state.counters["decodes_per_exposure"] = r.decodes;
  state.counters["target_shift_errors"] = 0;
  if (Figures().count("opencv_rms")) state.counters["target_rms_log2"] = Figures()["opencv_rms"];
}

#ifdef OSTRAVUE_BENCH_OPENCV

struct CvResult {
  cv::Mat hdr;
};

void RunOpenCV(CvResult *r) {
  std::vector<cv::Mat> src, aligned;
  std::vector<float> times;
  for (const auto &e : Bracket()) {
    src.emplace_back(H, W, CV_8UC3, const_cast<uint8_t *>(e.rgb.data()));
    times.push_back(static_cast<float>(1 / e.stonits));
  }
  // cut = false keeps the pictures at full size in the middle exposure's
  // frame, so that the merged pixels map straight back onto the scene.
  cv::createAlignMTB(6, 4, false)->process(src, aligned);
  cv::Mat response;
  cv::createCalibrateDebevec()->process(aligned, response, times);
  cv::createMergeDebevec()->process(aligned, r->hdr, times, response);
}

void BM_OpenCVMerge(benchmark::State &state) {
  Bracket();
  cv::setNumThreads(1);
  CvResult r;
  for (auto _ : state) RunOpenCV(&r);
  const cv::Mat &m = r.hdr;
  // OpenCV aligns on the middle exposure (index N / 2).
  const double err = RadianceError(
      [&m](int x, int y, int c) { return static_cast<double>(m.ptr<float>(y)[3 * x + c]); },
      kShifts[N / 2].first, kShifts[N / 2].second);
  Figures()["opencv_rms"] = err;
  state.counters["rms_log2"] = err;
  state.counters["target_ratio"] = 0.5;
}

// OpenCV first, so that our row can carry its error as the target.
BENCHMARK(BM_OpenCVMerge)
    ->Name("BM_HdrMerge@opencv")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
#endif

BENCHMARK(BM_HdrMerge)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Wall-clock seconds per iteration of each benchmark, for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) Figures()["ms:" + r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  auto &f = Figures();
  double ours = 0, cv = 0;
  for (const auto &[k, v] : f) {
    if (k.rfind("ms:BM_HdrMerge@opencv", 0) == 0)
      cv = v;
    else if (k.rfind("ms:BM_HdrMerge", 0) == 0)
      ours = v;
  }
  printf("\nHDR merge of %d exposures %d x %d:\n", N, W, H);
  if (f.count("ours_rms"))
    printf("  ours:   %.0f ms, radiance error %.4f (log2 RMS)\n", ours, f["ours_rms"]);
  if (f.count("opencv_rms")) {
    printf("  OpenCV: %.0f ms, radiance error %.4f (log2 RMS)\n", cv, f["opencv_rms"]);
    if (cv > 0) printf("  time ratio ours / OpenCV: %.3f (target <= 0.5)\n", ours / cv);
  } else {
    printf("  (OpenCV's photo module not installed: no comparison)\n");
  }
  return 0;
}
