// Decoding speed of the JPEG reader against libjpeg-turbo used directly, on
// one generated 4000 x 3000 quality-90 picture:
//   full size: the reader (statistical inverse DCT) vs libjpeg's float IDCT;
//   1/8 size:  the reader vs libjpeg's own 1/8 scaling.
// Targets: full size within 2x, 1/8 within 1.1x. The ratios are printed
// after the runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "jpegfix.h"
#include "image/formats/jpeg/jpegreader.h"

namespace {

constexpr int kW = 4000, kH = 3000;
std::string g_file;

void ReaderDecode(benchmark::State &state) {
  const int s = static_cast<int>(state.range(0));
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

void LibjpegDecode(benchmark::State &state) {
  const int s = static_cast<int>(state.range(0));
  for (auto _ : state) {
    jpegfix::Decoded d = jpegfix::Decode(g_file, s, JDCT_FLOAT, JCS_RGB);
    benchmark::DoNotOptimize(d.px.data());
  }
  state.counters["target_ratio"] = s == 1 ? 2.0 : 1.1;
}

BENCHMARK(ReaderDecode)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LibjpegDecode)->Name("ReaderDecode@libjpeg")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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

  // CPU time is the fairer measure on a shared machine; both are printed.
  auto ratio = [&](const char *ours, const char *lib, const char *what, double target) {
    auto a = rep.cpu.find(ours), b = rep.cpu.find(lib);
    auto c = rep.real.find(ours), d = rep.real.find(lib);
    if (a == rep.cpu.end() || b == rep.cpu.end() || b->second <= 0 || d->second <= 0) return;
    std::printf("%s: reader / libjpeg = %.3f CPU, %.3f real (target <= %.1f)\n", what,
                a->second / b->second, c->second / d->second, target);
  };
  ratio("ReaderDecode/1/min_time:2.000", "ReaderDecode@libjpeg/1/min_time:2.000",
        "full size, statistical vs float IDCT", 2.0);
  ratio("ReaderDecode/8/min_time:2.000", "ReaderDecode@libjpeg/8/min_time:2.000", "1/8 scale", 1.1);
  benchmark::Shutdown();
  return 0;
}
