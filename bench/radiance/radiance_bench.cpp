// Reading and writing a 4000 x 3000 run-length RGBE picture: as float RGB,
// written back, and as tone-mapped 24-bit RGB (histogram plus mapping); with
// OpenCV's RGBE reader and writer on the same file when OpenCV is present.
//
// Targets: reading and writing at least as fast as OpenCV; the tone-mapped
// 24-bit read within 1.5 times the float read. The ratios are printed at
// the end of the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "image/formats/radiance/radiance.h"

#ifdef OSTRAVUE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

constexpr int W = 4000, H = 3000;

// A picture with smooth areas, edges and fine texture, over five decades.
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

const _ImgColorSpace kFloat = {
    IDTfloat,
    IPFrgb,
    1.0f,
    {{0.640f, 0.330f}, {0.290f, 0.600f}, {0.150f, 0.060f}, {0.3333f, 0.3333f}}};

struct Fixture {
  std::string dir, file, out;
  std::vector<float> px;
  Fixture() {
    const char *tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/radbench.XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    file = dir + "/picture.hdr";
    out = dir + "/out.hdr";
    px = makePixels();
    _ImgWriteBuf wb{};
    wb.xres = W;
    wb.yres = H;
    wb.rowsize = W * 12;
    wb.pixAspect = 1.0f;
    wb.csp = &kFloat;
    wb.img = reinterpret_cast<const uint8_t *>(px.data());
    if (RadWriteImage(file.c_str(), &wb) <= 0) abort();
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

// Seconds per iteration by name: wall clock and process CPU time. The
// machine may be shared, so both are kept; the file is in the page cache
// after the first run, so CPU time is the fairer comparison under load.
std::map<std::string, double> &seconds() {
  static std::map<std::string, double> m;
  return m;
}
std::map<std::string, double> &cpuSeconds() {
  static std::map<std::string, double> m;
  return m;
}

double clockSeconds(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}
double now() {
  return clockSeconds(CLOCK_MONOTONIC);
}
double cpuNow() {
  return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// Times one benchmark body per iteration.
template <typename Fn>
void timed(benchmark::State &state, const char *name, Fn body) {
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    double t = now(), c = cpuNow();
    body();
    wall += now() - t;
    cpu += cpuNow() - c;
  }
  seconds()[name] = wall / state.iterations();
  cpuSeconds()[name] = cpu / state.iterations();
}

void readWhole(const _ImgColorSpace &cs, std::vector<uint8_t> &buf) {
  _ImgReader *ir = RRopen(fixture().file.c_str());
  if (!ir || ir->errCode != IREnone) abort();
  _ImgReadBuf rb{};
  rb.cs = cs;
  rb.r = {0, W, 0, H};
  rb.subsample = 1;
  rb.buf = buf.data();
  if (RRreadRec(ir, &rb) != IREnone || rb.buf != buf.data()) abort();
  RRclose(ir);
}

void BM_ReadFloat(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 12);
  _ImgReader *ir = RRopen(fixture().file.c_str());
  const _ImgColorSpace cs = ir->cs;
  RRclose(ir);
  timed(state, "read float", [&] {
    readWhole(cs, buf);
    benchmark::DoNotOptimize(buf.data());
  });
}

void BM_ReadToneMapped(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 3);
  timed(state, "read 24-bit", [&] {
    readWhole(ICS_sRGB, buf);
    benchmark::DoNotOptimize(buf.data());
  });
}

void BM_Write(benchmark::State &state) {
  _ImgWriteBuf wb{};
  wb.xres = W;
  wb.yres = H;
  wb.rowsize = W * 12;
  wb.pixAspect = 1.0f;
  wb.csp = &kFloat;
  wb.img = reinterpret_cast<const uint8_t *>(fixture().px.data());
  timed(state, "write", [&] {
    if (RadWriteImage(fixture().out.c_str(), &wb) <= 0) abort();
  });
}

#ifdef OSTRAVUE_BENCH_OPENCV
void BM_OpenCVRead(benchmark::State &state) {
  timed(state, "opencv read", [&] {
    cv::Mat m = cv::imread(fixture().file, cv::IMREAD_UNCHANGED);
    if (m.empty() || m.cols != W) abort();
    benchmark::DoNotOptimize(m.data);
  });
  state.counters["target_ratio"] = 1.0;
}

void BM_OpenCVWrite(benchmark::State &state) {
  // Channel order does not matter for the timing: the pixels go as they are.
  cv::Mat bgr(H, W, CV_32FC3, fixture().px.data());
  const std::vector<int> rle;  // OpenCV writes run-length encoded scanlines by default
  timed(state, "opencv write", [&] {
    if (!cv::imwrite(fixture().out, bgr, rle)) abort();
  });
  state.counters["target_ratio"] = 1.0;
}
BENCHMARK(BM_OpenCVRead)->Name("BM_ReadFloat@opencv")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenCVWrite)->Name("BM_Write@opencv")->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

BENCHMARK(BM_ReadFloat)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadToneMapped)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void printRatio(const char *what, const char *num, const char *den, double target) {
  auto &w = seconds();
  auto &c = cpuSeconds();
  if (!w.count(num) || !w.count(den)) return;
  const double rw = w[num] / w[den], rc = c[num] / c[den];
  printf("%-40s wall %6.3f  cpu %6.3f  (target <= %.2f: %s)\n", what, rw, rc, target,
         rw <= target && rc <= target ? "met"
         : rc <= target               ? "met in CPU time"
                                      : "MISSED");
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("\nRatios (time / time):\n");
  printRatio("24-bit tone-mapped read / float read", "read 24-bit", "read float", 1.5);
  printRatio("float read / OpenCV read", "read float", "opencv read", 1.0);
  printRatio("write / OpenCV write", "write", "opencv write", 1.0);
#ifndef OSTRAVUE_BENCH_OPENCV
  printf("(OpenCV not installed: no comparison)\n");
#endif
  return 0;
}
