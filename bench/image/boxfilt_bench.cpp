// Box filtering of a 4000 x 3000 24-bit picture to thumbnail and screen
// sizes. Reports source megapixels per second (items are source pixels).
// The goal is at least one gigapixel of source per second on one core for
// integer box ratios (4000 x 3000 to 1000 x 750).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "image/pimage.h"

namespace {

constexpr int kW = 4000, kH = 3000;

const std::vector<uint8_t> &Source() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 3);
    std::mt19937 rng(42);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return pixels;
}

void BM_Boxfilt(benchmark::State &state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<uint8_t> &src = Source();
  _ImgStruct ia = {kW, kH, &ICS_sRGB, kW * 3, nullptr, const_cast<uint8_t *>(src.data())};
  _ImgStruct ib = {w, h, &ICS_sRGB, 0, nullptr, nullptr};
  if (!PnewImage(&ib, 0)) {
    state.SkipWithError("allocation failed");
    return;
  }
  for (auto _ : state) {
    if (!PboxfiltImage(&ib, &ia)) state.SkipWithError("PboxfiltImage failed");
    benchmark::DoNotOptimize(ib.img);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
  state.counters["src_MPix/s"] = benchmark::Counter(static_cast<double>(kW) * kH / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  // The goal holds for integer box ratios; bench/run checks it.
  if (kW % w == 0 && kH % h == 0) state.counters["target_min_src_MPix/s"] = 1000;
  PfreeImage(&ib);
}

BENCHMARK(BM_Boxfilt)->Args({320, 240})->Args({1000, 750})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
