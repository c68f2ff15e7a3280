// Reading and writing a 4000 x 3000 half-float RGB PIZ file: as float RGB,
// written back, and as tone-mapped 24-bit RGB; with OpenCV's OpenEXR codec
// on the same file and the same pixels when OpenCV has one.
//
// Targets: the float read and the PIZ write within 0.7 times OpenCV's; the
// tone-mapped 24-bit read within 1.5 times the float read.
//
// Threads: our reader and writer give OpenEXR's global pool one thread per
// core. OpenCV, left to itself, runs OpenEXR without a pool (its files are
// opened with the global thread count, 0 by default); the @opencv rows run
// it that way. The @opencv-pool rows run it with our pool switched on, for
// information.
#include <OpenEXR/ImfThreading.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/formats/exr/exr.h"

#ifdef OSTRAVUE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

constexpr int W = 4000, H = 3000;

// A picture with smooth areas, edges and fine texture, over five decades
// (inside the range of half floats).
std::vector<float> makePixels() {
  std::vector<float> px(static_cast<size_t>(W) * H * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      seed = seed * 1664525u + 1013904223u;
      double base = std::pow(10.0, 5.0 * x / W - 2.0) * (1.0 + 0.5 * std::sin(y * 0.01));
      double tex = ((x / 16 + y / 16) % 7 == 0) ? 1.0 + (seed >> 24) / 256.0 : 1.0;
      float *p = &px[(static_cast<size_t>(y) * W + x) * 3];
      p[0] = static_cast<float>(base * tex * (1.0 + 0.3 * std::sin(y * 0.003)));
      p[1] = static_cast<float>(base * tex);
      p[2] = static_cast<float>(base * tex * (1.0 + 0.3 * std::cos(x * 0.002)));
    }
  return px;
}

_ImgWriteBuf writeBuf(const std::vector<float> &px) {
  _ImgWriteBuf wb{};
  wb.xres = W;
  wb.yres = H;
  wb.rowsize = W * 12;
  wb.pixAspect = 1.0f;
  wb.csp = &ICS_RGB709;
  wb.img = reinterpret_cast<const uint8_t *>(px.data());
  return wb;
}

struct Fixture {
  std::string dir, file, out;
  std::vector<float> px;
  Fixture() {
    const char *tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/exrbench.XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    file = dir + "/picture.exr";
    out = dir + "/out.exr";
    px = makePixels();
    const _ImgWriteBuf wb = writeBuf(px);
    if (ExrWriteImage(file.c_str(), &wb) <= 0) abort();
  }
  ~Fixture() {
    unlink(file.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Seconds per iteration of the float read, for the tone-mapped row's ratio.
double floatReadSeconds = 0, floatReadCpu = 0;

double clockSeconds(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double now() {
  return clockSeconds(CLOCK_MONOTONIC);
}

// Process CPU time (every thread, the pool's included) per iteration, as a
// counter: on a shared machine it varies less than the wall clock.
struct CpuCounter {
  benchmark::State &state;
  double start = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
  explicit CpuCounter(benchmark::State &s) : state(s) {}
  double perIteration() const {
    return (clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - start) / double(state.iterations());
  }
  ~CpuCounter() {
    if (state.iterations() > 0) state.counters["process_cpu_ms"] = perIteration() * 1e3;
  }
};

void readWhole(const _ImgColorSpace &cs, std::vector<uint8_t> &buf) {
  _ImgReader *ir = ERopen(fixture().file.c_str());
  if (!ir || ir->errCode != IREnone) abort();
  _ImgReadBuf rb{};
  rb.cs = cs;
  rb.r = {0, W, 0, H};
  rb.subsample = 1;
  rb.buf = buf.data();
  if (ERreadRec(ir, &rb) != IREnone || rb.buf != buf.data()) abort();
  ERclose(ir);
}

void BM_ExrReadPIZ(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 12);
  fixture();
  CpuCounter cpu(state);
  double t0 = now();
  for (auto _ : state) {
    readWhole(ICS_RGB709, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  floatReadSeconds = (now() - t0) / state.iterations();
  floatReadCpu = cpu.perIteration();
}

void BM_ExrRead24(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 3);
  fixture();
  CpuCounter cpu(state);
  double t0 = now();
  for (auto _ : state) {
    readWhole(ICS_sRGB, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  const double t = (now() - t0) / state.iterations();
  if (floatReadSeconds > 0) {
    state.counters["ratio_to_float"] = t / floatReadSeconds;
    state.counters["target_ratio_to_float"] = 1.5;
    state.counters["cpu_ratio_to_float"] = cpu.perIteration() / floatReadCpu;
  }
}

void BM_ExrWritePIZ(benchmark::State &state) {
  const _ImgWriteBuf wb = writeBuf(fixture().px);
  CpuCounter cpu(state);
  for (auto _ : state)
    if (ExrWriteImage(fixture().out.c_str(), &wb) <= 0) abort();
}

BENCHMARK(BM_ExrReadPIZ)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ExrRead24)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ExrWritePIZ)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

#ifdef OSTRAVUE_BENCH_OPENCV
// Runs body with OpenEXR's global pool at threads, restoring it afterwards.
template <typename Fn>
void withThreads(int threads, Fn body) {
  const int saved = Imf::globalThreadCount();
  Imf::setGlobalThreadCount(threads);
  body();
  Imf::setGlobalThreadCount(saved);
}

bool openCVHasExr() {
  static int has = -1;
  if (has < 0) {
    try {
      cv::Mat m = cv::imread(fixture().file, cv::IMREAD_UNCHANGED);
      has = !m.empty() && m.cols == W && m.rows == H;
    } catch (const cv::Exception &) {
      has = 0;
    }
  }
  return has == 1;
}

void openCVRead(benchmark::State &state, int threads) {
  if (!openCVHasExr()) {
    state.SkipWithError("OpenCV has no OpenEXR codec");
    return;
  }
  CpuCounter cpu(state);
  withThreads(threads, [&] {
    for (auto _ : state) {
      cv::Mat m = cv::imread(fixture().file, cv::IMREAD_UNCHANGED);
      if (m.empty() || m.cols != W || m.type() != CV_32FC3) abort();
      benchmark::DoNotOptimize(m.data);
    }
  });
}

void openCVWrite(benchmark::State &state, int threads) {
  if (!openCVHasExr()) {
    state.SkipWithError("OpenCV has no OpenEXR codec");
    return;
  }
  // Channel order does not matter for the timing: the pixels go as they are.
  cv::Mat bgr(H, W, CV_32FC3, fixture().px.data());
  const std::vector<int> params = {cv::IMWRITE_EXR_TYPE, cv::IMWRITE_EXR_TYPE_HALF,
                                   cv::IMWRITE_EXR_COMPRESSION, cv::IMWRITE_EXR_COMPRESSION_PIZ};
  CpuCounter cpu(state);
  withThreads(threads, [&] {
    for (auto _ : state)
      if (!cv::imwrite(fixture().out, bgr, params)) abort();
  });
}

void BM_OpenCVRead(benchmark::State &state) {
  openCVRead(state, 0);
  state.counters["target_ratio"] = 0.7;
}
void BM_OpenCVWrite(benchmark::State &state) {
  openCVWrite(state, 0);
  state.counters["target_ratio"] = 0.7;
}
void BM_OpenCVReadPool(benchmark::State &state) {
  openCVRead(state, Imf::globalThreadCount());
}
void BM_OpenCVWritePool(benchmark::State &state) {
  openCVWrite(state, Imf::globalThreadCount());
}
BENCHMARK(BM_OpenCVRead)
    ->Name("BM_ExrReadPIZ@opencv")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_OpenCVWrite)
    ->Name("BM_ExrWritePIZ@opencv")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_OpenCVReadPool)
    ->Name("BM_ExrReadPIZ@opencv-pool")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_OpenCVWritePool)
    ->Name("BM_ExrWritePIZ@opencv-pool")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
#endif

}  // namespace

int main(int argc, char **argv) {
  // OpenCV 4.6 reads and writes OpenEXR only when asked to, before its
  // first use of the codec.
  setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 1);
  ExrUseThreads();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
