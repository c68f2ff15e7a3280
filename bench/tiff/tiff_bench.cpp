// Reading and writing 4000 x 3000 TIFF files: uncompressed 8-bit RGB and
// 32-bit float RGB, against OpenCV's TIFF codec on the same files when
// OpenCV is present (targets: at least as fast); and a LogLuv file read as
// tone-mapped 24-bit RGB against the same file read as float XYZ (target:
// within 1.5 times).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/formats/tiff/tiff.h"

#ifdef OSTRAVUE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace {

constexpr int W = 4000, H = 3000;

struct Fixture {
  std::string dir, rgb8, rgbf, luv, out;
  std::vector<uint8_t> p8;
  std::vector<float> pf;
  Fixture() {
    const char *tmp = getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tiffbench.XXXXXX";
    if (!mkdtemp(dir.data())) abort();
    rgb8 = dir + "/rgb8.tif";
    rgbf = dir + "/rgbf.tif";
    luv = dir + "/luv.tif";
    out = dir + "/out.tif";
    // Smooth areas, edges and texture; the float picture spans five decades.
    p8.resize(static_cast<size_t>(W) * H * 3);
    pf.resize(p8.size());
    uint32_t seed = 12345;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        seed = seed * 1664525u + 1013904223u;
        const size_t i = (static_cast<size_t>(y) * W + x) * 3;
        const double tex = ((x / 16 + y / 16) % 7 == 0) ? 1.0 + (seed >> 24) / 256.0 : 1.0;
        const double base = std::pow(10.0, 5.0 * x / W - 2.0) * (1.0 + 0.5 * std::sin(y * 0.01));
        for (int c = 0; c < 3; c++) {
          p8[i + c] = static_cast<uint8_t>((x / 16 + y / 12 + c * 40) * tex);
          pf[i + c] = static_cast<float>(base * tex * (1.0 + 0.3 * std::sin(y * 0.003 + c)));
        }
      }
    if (write(rgb8, &ICS_sRGB, p8.data(), 90) <= 0 ||
        write(rgbf, &ICS_RGB709, pf.data(), 100) <= 0 ||
        write(luv, &ICS_RGB709, pf.data(), 90) <= 0)
      abort();
  }
  ~Fixture() {
    for (const std::string &f : {rgb8, rgbf, luv, out}) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  static int write(const std::string &f, const _ImgColorSpace *cs, const void *px, int q) {
    _ImgWriteBuf wb{};
    wb.xres = W, wb.yres = H, wb.rowsize = W * ImgPixelSize(cs), wb.pixAspect = 1.0f, wb.csp = cs;
    wb.info.flags = IIFquality;
    wb.info.quality = q;
    wb.img = static_cast<const uint8_t *>(px);
    return TiffWriteImage(f.c_str(), &wb);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Opens a file and reads the whole picture as cs into buf.
void readWhole(const std::string &file, const _ImgColorSpace &cs, std::vector<uint8_t> &buf) {
  _ImgReader *ir = TRopen(file.c_str());
  if (!ir || ir->errCode != IREnone) abort();
  _ImgReadBuf rb{};
  rb.cs = cs;
  rb.r = {0, W, 0, H};
  rb.subsample = 1;
  rb.buf = buf.data();
  if (TRreadRec(ir, &rb) != IREnone || rb.buf != buf.data()) abort();
  TRclose(ir);
}

void ReadRGB8(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 3);
  fixture();  // made once, outside the timing
  for (auto _ : state) {
    readWhole(fixture().rgb8, ICS_sRGB, buf);
    benchmark::DoNotOptimize(buf.data());
  }
}

void ReadFloat(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 12);
  fixture();  // made once, outside the timing
  for (auto _ : state) {
    readWhole(fixture().rgbf, ICS_RGB709, buf);
    benchmark::DoNotOptimize(buf.data());
  }
}

void WriteRGB8(benchmark::State &state) {
  fixture();  // made once, outside the timing
  for (auto _ : state)
    if (Fixture::write(fixture().out, &ICS_sRGB, fixture().p8.data(), 90) <= 0) abort();
}

void WriteFloat(benchmark::State &state) {
  fixture();  // made once, outside the timing
  for (auto _ : state)
    if (Fixture::write(fixture().out, &ICS_RGB709, fixture().pf.data(), 100) <= 0) abort();
}

void ReadLogLuv24(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 3);
  fixture();  // made once, outside the timing
  for (auto _ : state) {
    readWhole(fixture().luv, ICS_sRGB, buf);
    benchmark::DoNotOptimize(buf.data());
  }
}

void ReadLogLuvXYZ(benchmark::State &state) {
  std::vector<uint8_t> buf(static_cast<size_t>(W) * H * 12);
  fixture();  // made once, outside the timing
  for (auto _ : state) {
    readWhole(fixture().luv, ICS_XYZ, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["target_ratio"] = 1.5;
}

#ifdef OSTRAVUE_BENCH_OPENCV
void OpenCVRead(benchmark::State &state, const std::string *file) {
  fixture();  // made once, outside the timing
  for (auto _ : state) {
    cv::Mat m = cv::imread(*file, cv::IMREAD_UNCHANGED);
    if (m.empty()) abort();
    benchmark::DoNotOptimize(m.data);
  }
  state.counters["target_ratio"] = 1.0;
}

void OpenCVWrite(benchmark::State &state, bool isFloat) {
  // The same pixels, uncompressed like ours.
  cv::Mat m = isFloat ? cv::Mat(H, W, CV_32FC3, fixture().pf.data())
                      : cv::Mat(H, W, CV_8UC3, fixture().p8.data());
  const std::vector<int> params = {cv::IMWRITE_TIFF_COMPRESSION, 1};
  fixture();  // made once, outside the timing
  for (auto _ : state)
    if (!cv::imwrite(fixture().out, m, params)) abort();
  state.counters["target_ratio"] = 1.0;
}
#endif

}  // namespace

BENCHMARK(ReadRGB8)
    ->Name("TiffReadRGB8")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(WriteRGB8)
    ->Name("TiffWriteRGB8")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(ReadFloat)
    ->Name("TiffReadFloat")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(WriteFloat)
    ->Name("TiffWriteFloat")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(ReadLogLuv24)
    ->Name("TiffReadLogLuv24")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
// The float XYZ read of the same file stands as the "peer" of the 24-bit read.
BENCHMARK(ReadLogLuvXYZ)
    ->Name("TiffReadLogLuv24@floatXYZ")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

#ifdef OSTRAVUE_BENCH_OPENCV
BENCHMARK_CAPTURE(OpenCVRead, rgb8, &fixture().rgb8)
    ->Name("TiffReadRGB8@opencv")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(OpenCVWrite, rgb8, false)
    ->Name("TiffWriteRGB8@opencv")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(OpenCVRead, float, &fixture().rgbf)
    ->Name("TiffReadFloat@opencv")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(OpenCVWrite, float, true)
    ->Name("TiffWriteFloat@opencv")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
#endif

BENCHMARK_MAIN();
