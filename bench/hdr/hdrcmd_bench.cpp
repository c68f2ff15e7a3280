// The application's HDR command ("mhdr") against `ostravue-cli hdr` on the
// same five 12-megapixel exposures (4000 x 3000 JPEG files of the large
// synthetic scene, two stops apart, with camera, exposure time, aperture,
// ISO and capture date in EXIF):
//
//   mhdr_5x12mp              the command's whole build path (makeHDR): the
//                            selection checked, the options taken as the
//                            window offers them (align, correct the
//                            exposures), the picture built from the catalog
//                            records through the library, written to its
//                            temporary floating-point TIFF and hashed, and
//                            the record made; no image window is present,
//                            so the command then removes the file
//   mhdr_5x12mp@cli_hdr      `ostravue-cli hdr` of the same files to a
//                            floating-point TIFF (target 1.1: the command
//                            adds no second decoding of any exposure)
//   mhdr_5x12mp@opencv       OpenCV's photo module on the same JPEG files:
//   cli_hdr_5x12mp@opencv    imread, AlignMTB, CalibrateDebevec and
//                            MergeDebevec, with OpenCV's threads limited to
//                            the cores this process may run on (target 0.5
//                            for the command and for the verb, whose own
//                            row cli_hdr_5x12mp is the verb again); skipped
//                            where OpenCV is not installed
//
// The exposures' records are made once, as a catalog makes them
// (PgrokFile), and are the browser's selection. Inputs are made once under
// OSTRAVUE_BENCH_DATA and reused. Rows follow bench/README.md.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../tests/image/tiffbuild.h"
#include "../../tests/support/synthbracket.h"
#include "benchutil.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/ops/phdrcmd.h"
#include "core/shell/globals/pglobals.h"
#include "files/pfiles.h"
#include "image/imgwriter.h"

#ifdef OSTRAVUE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kW = 4000, kH = 3000, kN = 5;

std::string Dir() {
  return OSTRAVUE_BENCH_DATA;
}

std::string Exposure(int k) {
  return Dir() + "/e" + std::to_string(k) + ".jpg";
}

std::string ExifBlock(uint32_t den) {
  tiffbuild::Builder b(true);
  int d0 = b.AddIfd(), ex = b.AddIfd(false);
  b.Ascii(d0, 271, "Synth");
  b.Ascii(d0, 272, "Bracket 1");
  b.Ascii(d0, 305, "1.0");
  b.Link(d0, 34665, ex);
  b.Rational(ex, 33434, 1, den);
  b.Rational(ex, 33437, 8, 1);
  b.Short(ex, 34855, {100});
  b.Ascii(ex, 36867, "2026:12:15 10:11:12");
  return std::string("Exif\0\0", 6) + b.Build();
}

bool MakeInputs() {
  fs::create_directories(Dir());
  for (int k = 0; k < kN; ++k) {
    if (fs::exists(Exposure(k))) continue;
    std::vector<uint8_t> px = synth::Expose(synth::kLargeScene, kW, kH, std::exp2(2.0 * k), 0, 0);
    _ImgWriteBuf wb{};
    wb.xres = kW, wb.yres = kH, wb.rowsize = 3 * kW, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
    wb.info.flags = IIFquality, wb.info.quality = 95;
    wb.img = px.data();
    const std::string tmp = Exposure(k) + ".part";
    if (IWInterfaceJPEG.WriteImage(tmp.c_str(), &wb) <= 0) return false;
    std::string jpg;
    {
      std::ifstream in(tmp, std::ios::binary);
      jpg.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string exif = ExifBlock(60u << (2 * k));
    const size_t len = exif.size() + 2;
    std::string seg = "\xFF\xE1";
    seg += char(len >> 8);
    seg += char(len & 0xFF);
    jpg.insert(2, seg + exif);
    std::ofstream(tmp, std::ios::binary) << jpg;
    fs::rename(tmp, Exposure(k));
  }
  return true;
}

int Options(PWindow *, unsigned setM, unsigned clrM, bool) {
  const unsigned open = ~(setM & clrM);
  return int(open & (PHOalign | PHOexposures));
}

bool Selection() {
  static bool ready = false;
  if (ready) return true;
  if (!MakeInputs()) return false;
  gMainContext = new PContext;
  gMainContext->rdisp.Init(&PDBFInfo);
  for (int k = 0; k < kN; ++k) {
    DBRecord &r = gMainContext->rdisp.NewRecord();
    if (!PgrokFile(&r, Exposure(k).c_str())) return false;
  }
  gMainContext->SetExternal();
  gMainContext->SelectAll();
  gHDRHooks.optionsDialog = Options;
  return ready = true;
}

void BM_Command(benchmark::State &state) {
  if (!Selection()) {
    state.SkipWithError("the exposures could not be made");
    return;
  }
  for (auto _ : state) {
    dmessage_last_class = DMCnerr;
    makeHDR();
    // Without an image window the build ends in this one message.
    if (dmessage_last_class != DMCdata ||
        std::string(dmessage_record[DMCdata]) != "AddImage failed in makeHDR") {
      state.SkipWithError("the HDR build failed");
      return;
    }
  }
}

// As the command's peer (with its target), or as a row of its own.
template <bool peer>
void BM_Cli(benchmark::State &state) {
  if (!MakeInputs()) {
    state.SkipWithError("the exposures could not be made");
    return;
  }
  const std::string out = Dir() + "/cli-out.tif";
  std::vector<std::string> args = {OSTRAVUE_CLI, "hdr"};
  for (int k = 0; k < kN; ++k) args.push_back(Exposure(k));
  args.insert(args.end(), {"-o", out});
  for (auto _ : state)
    if (!benchutil::Spawn(args)) {
      state.SkipWithError("ostravue-cli hdr failed");
      return;
    }
  fs::remove(out);
  if (peer) state.counters["target_ratio"] = 1.1;
}

void BM_OpenCV(benchmark::State &state) {
#ifdef OSTRAVUE_BENCH_OPENCV
  if (!MakeInputs()) {
    state.SkipWithError("the exposures could not be made");
    return;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  cv::setNumThreads(cores);
  for (auto _ : state) {
    std::vector<cv::Mat> src, aligned;
    std::vector<float> times;
    for (int k = 0; k < kN; ++k) {
      src.push_back(cv::imread(Exposure(k), cv::IMREAD_COLOR));
      times.push_back(1.0f / float(60u << (2 * k)));
      if (src.back().empty()) {
        state.SkipWithError("OpenCV cannot read the exposures");
        return;
      }
    }
    cv::createAlignMTB(6, 4, false)->process(src, aligned);
    cv::Mat response, hdr;
    cv::createCalibrateDebevec()->process(aligned, response, times);
    cv::createMergeDebevec()->process(aligned, hdr, times, response);
    benchmark::DoNotOptimize(hdr.data);
  }
  state.counters["target_ratio"] = 0.5;
#else
  state.SkipWithError("OpenCV's photo module is not installed");
#endif
}

}  // namespace

BENCHMARK(BM_Command)
    ->Name("mhdr_5x12mp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_Cli<true>)
    ->Name("mhdr_5x12mp@cli_hdr")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_OpenCV)
    ->Name("mhdr_5x12mp@opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_Cli<false>)
    ->Name("cli_hdr_5x12mp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_OpenCV)
    ->Name("cli_hdr_5x12mp@opencv")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK_MAIN();
