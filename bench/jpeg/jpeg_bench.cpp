// Decoding speed of the JPEG reader against libjpeg-turbo used directly, on
// one generated 4000 x 3000 (12 MP) quality-90 picture:
//   full size: the reader (statistical inverse DCT) vs libjpeg's plain
//              decode with its float IDCT;
//   1/8 size:  the reader vs libjpeg's own 1/8 scaling.
// Targets: full size within 1.2x, 1/8 within 1.1x, measured on the same
// cores (run under taskset -c 0,1). The reader spreads a full-size decode
// over the cores it may use, so the rows are timed in real time; the CPU
// time printed with the ratios is that of the whole process. The ratios are
// printed after the runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "image/formats/jpeg/jpegreader.h"
#include "image/formats/jpeg/sfrows.h"
#include "jpegfix.h"

namespace {

constexpr int kW = 4000, kH = 3000;
std::string g_file;

void ReaderDecode(benchmark::State &state) {
  const int s = static_cast<int>(state.range(0));
  sf_idct_set_threads(0);
  std::vector<uint8_t> buf(static_cast<size_t>(kW / s) * (kH / s) * 3);
  for (auto _ : state) {
    _ImgReader *ir = IRInterfaceJPEG.Open(g_file.c_str());
    if (!ir) {
      state.SkipWithError("open failed");
      return;
    }
    _ImgReadBuf rb{ICS_sRGB, {0, kW, 0, kH}, s, buf.data()};
    if (IRInterfaceJPEG.ReadRec(ir, &rb) != IREnone) state.SkipWithError("read failed");
    IRInterfaceJPEG.Close(ir);
    benchmark::DoNotOptimize(buf.data());
  }
}

// The same full-size decode kept on one thread (for information: what the
// vector forms alone give, and the work the threads share).
void ReaderDecodeOneThread(benchmark::State &state) {
  sf_idct_set_threads(1);
  std::vector<uint8_t> buf(static_cast<size_t>(kW) * kH * 3);
  for (auto _ : state) {
    _ImgReader *ir = IRInterfaceJPEG.Open(g_file.c_str());
    if (!ir) {
      state.SkipWithError("open failed");
      break;
    }
    _ImgReadBuf rb{ICS_sRGB, {0, kW, 0, kH}, 1, buf.data()};
    if (IRInterfaceJPEG.ReadRec(ir, &rb) != IREnone) state.SkipWithError("read failed");
    IRInterfaceJPEG.Close(ir);
    benchmark::DoNotOptimize(buf.data());
  }
  sf_idct_set_threads(0);
}

void LibjpegDecode(benchmark::State &state) {
  const int s = static_cast<int>(state.range(0));
  for (auto _ : state) {
    jpegfix::Decoded d = jpegfix::Decode(g_file, s, JDCT_FLOAT, JCS_RGB);
    benchmark::DoNotOptimize(d.px.data());
  }
  state.counters["target_ratio"] = s == 1 ? 1.2 : 1.1;
}

BENCHMARK(ReaderDecode)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(ReaderDecodeOneThread)
    ->Name("ReaderDecodeOneThread")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(LibjpegDecode)
    ->Name("ReaderDecode@libjpeg")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Keeps each run's real time per iteration, by name.
class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> real, cpu;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration) {
        real[r.benchmark_name()] = r.GetAdjustedRealTime();
        cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  char tmpl[] = "/tmp/jpeg_bench.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return 1;
  close(fd);
  g_file = tmpl;
  if (!jpegfix::Encode(g_file, jpegfix::Picture(kW, kH, 3, 42), kW, kH, 3, 90)) return 1;

  benchmark::Initialize(&argc, argv);
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::remove(g_file.c_str());

  // Real time is what a user waits for; the process's CPU time, all
  // threads together, shows what the speed costs. Both are printed.
  auto ratio = [&](const char *ours, const char *lib, const char *what, double target) {
    auto a = rep.cpu.find(ours), b = rep.cpu.find(lib);
    auto c = rep.real.find(ours), d = rep.real.find(lib);
    if (a == rep.cpu.end() || b == rep.cpu.end() || b->second <= 0 || d->second <= 0) return;
    std::printf("%s: reader / libjpeg = %.3f real, %.3f CPU (target <= %.1f, real)\n", what,
                c->second / d->second, a->second / b->second, target);
  };
  const char *const kSuffix = "/min_time:2.000/process_time/real_time";
  auto row = [&](const char *name, int s) { return name + ("/" + std::to_string(s)) + kSuffix; };
  ratio(row("ReaderDecode", 1).c_str(), row("ReaderDecode@libjpeg", 1).c_str(),
        "full size, statistical vs float IDCT", 1.2);
  ratio(row("ReaderDecode", 8).c_str(), row("ReaderDecode@libjpeg", 8).c_str(), "1/8 scale", 1.1);
  benchmark::Shutdown();
  return 0;
}
