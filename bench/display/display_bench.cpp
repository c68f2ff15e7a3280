// What opening an image in the image window costs, on generated inputs:
//
//   view_first_jpeg              `ostravue-cli view` of a 6000 x 4000
//                                quality-90 JPEG into a 1920 x 1080 view
//                                (open, decode at 1/2, render, write)
//   view_first_jpeg_full         the same with --full: decoded at full size
//                                first, as the refined view shows it
//   view_first_jpeg@vipsthumbnail   `vipsthumbnail -s 1920x1080` of the file
//   view_first_hdr               a 4000 x 3000 Radiance picture opened into a
//                                1920 x 1080 view with histogram tone mapping
//   view_first_hdr@opencv        OpenCV reading it, its global Tonemap and a
//                                resize to the same view
//   view_pan_jpeg, view_pan_hdr  re-rendering the 1:1 view after a pan, from
//                                planes already prepared (the JPEG's first
//                                view refined to the full decode)
//   view_pan_*@first_view        the first view of the same picture in the
//                                same process (target: pan at most 0.1 of it)
//
// Rows follow bench/README.md. Inputs are made once under OSTRAVUE_BENCH_DATA.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "display/pimagering.h"
#include "files/pfiles.h"
#include "image/imgwriter.h"

#ifdef OSTRAVUE_BENCH_OPENCV
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#endif

namespace fs = std::filesystem;

namespace {

// The command lines in BM_FirstJpegOurs and BM_FirstJpegVips spell this size out as text, so a
// change here has to be made there too.
constexpr int kViewW = 1920, kViewH = 1080;

std::string Data(const char *name) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + name;
}

// The fixed seed makes the picture the same on each run. Radiance runs from about 0.02 in the
// darkest ground to about 55000 in the bright disc, over six decades, which gives the tone mapping
// real work.
bool MakeScene(const std::string &path) {
  constexpr int W = 4000, H = 3000;
  std::vector<float> img(static_cast<size_t>(W) * H * 3);
  benchutil::XorShift rng{4242};
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      float *p = &img[(static_cast<size_t>(y) * W + x) * 3];
      // One draw per pixel, taken before the region is chosen, so editing one region leaves the
      // noise in the others unchanged. A remainder of 50 gives a factor of 1.05.
      const float n = 1.0f + 0.1f * static_cast<float>(rng.Next() % 100) / 100.0f;
      const float dx = x - 3000.0f, dy = y - 500.0f;
      // The disc of radius 80 lies inside the upper half, so it has to be tested before the sky or
      // it would never be drawn.
      if (dx * dx + dy * dy < 80.0f * 80.0f) {
        p[0] = p[1] = p[2] = 50000.0f * n;
      } else if (y < H / 2) {
        // Falls exponentially from 1000 at the top row through about 32 at y = 750 to nearly 1 at
        // the horizon.
        const float sky = std::pow(1000.0f, 1.0f - static_cast<float>(y) / (H / 2));
        p[0] = 0.6f * sky * n, p[1] = 0.8f * sky * n, p[2] = 1.2f * sky * n;
      } else {
        // The sine product is mapped to 0..1 first, so g stays within 0.05..0.55 and never reaches
        // zero.
        const float g = 0.05f + 0.5f * (0.5f + 0.5f * std::sin(x * 0.01f) * std::cos(y * 0.013f));
        p[0] = 0.8f * g * n, p[1] = 0.7f * g * n, p[2] = 0.4f * g * n;
      }
    }
  _ImgWriteBuf wb{};
  wb.xres = W;
  wb.yres = H;
  // Bytes per row: three 4-byte floats per pixel. The buffer struct only points into img, which
  // must live until WriteImage returns.
  wb.rowsize = W * 12;
  wb.pixAspect = 1.0f;
  wb.csp = &ICS_RGB709;
  wb.img = reinterpret_cast<const uint8_t *>(img.data());
  const std::string tmp = path + ".part.hdr";
  // Renaming only after a successful write keeps an interrupted run from leaving a partial
  // scene.hdr, which the existence test in Inputs would accept.
  return IWInterfaceRad.WriteImage(tmp.c_str(), &wb) > 0 && rename(tmp.c_str(), path.c_str()) == 0;
}

bool Inputs() {
  static int ready = -1;
  if (ready >= 0) return ready;
  std::error_code ec;
  fs::create_directories(OSTRAVUE_BENCH_DATA, ec);
  ready = (fs::exists(Data("photo.jpg")) ||
           benchutil::WritePhoto(Data("photo.jpg"), 6000, 4000, 777)) &&
          (fs::exists(Data("scene.hdr")) || MakeScene(Data("scene.hdr")));
  if (!ready)
    fprintf(stderr, "display_bench: cannot make the inputs under %s\n", OSTRAVUE_BENCH_DATA);
  // Every decoded picture fits: the view's own memory is what is measured.
  CacheObject::tab.memoryBudget = 1u << 30;
  return ready;
}

// A first view in this process: open the record, prepare, render.
bool FirstView(const std::string &path, _ImgStruct *dst, PImageRing *keep = nullptr) {
  // With keep, the caller's ring outlives the call and can render again from what it prepared.
  // Without it, the ring is destroyed on return and the next call starts with a new one.
  DBRecord rec(&PDBFInfo);
  if (!PgrokFile(&rec, path.c_str())) return false;
  PImageRing local;
  PImageRing &v = keep ? *keep : local;
  static const uint8_t bg[3] = {0, 0, 0};
  return v.SetImage(rec) && v.MapImage(dst, bg);
}

// The caller releases the pixels with PfreeImage.
_ImgStruct View() {
  _ImgStruct dst{};
  dst.xres = kViewW;
  dst.yres = kViewH;
  dst.csp = &ICS_sRGB;
  PnewImage(&dst, 0);
  return dst;
}

void BM_FirstJpegOurs(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string out = Data("out-ours.jpg");
  for (auto _ : state)
    if (!benchutil::Spawn(
            {OSTRAVUE_CLI, "view", Data("photo.jpg"), "--size", "1920x1080", "-o", out}))
      return state.SkipWithError("ostravue-cli view failed");
}

void BM_FirstJpegFull(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string out = Data("out-full.jpg");
  for (auto _ : state)
    if (!benchutil::Spawn(
            {OSTRAVUE_CLI, "view", Data("photo.jpg"), "--size", "1920x1080", "-o", out, "--full"}))
      return state.SkipWithError("ostravue-cli view --full failed");
}

void BM_FirstJpegVips(benchmark::State &state) {
  const std::string vips = benchutil::FindTool({"/usr/bin/vipsthumbnail"});
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  if (vips.empty()) return state.SkipWithError("peer not installed");
  const std::string out = Data("out-vips.jpg");
  for (auto _ : state)
    if (!benchutil::Spawn({vips, "-s", "1920x1080", "-o", out, Data("photo.jpg")}))
      return state.SkipWithError("vipsthumbnail failed");
  state.counters["target_ratio"] = 1.0;
}

void BM_FirstHdrOurs(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  // Allocated before the loop, so the timing leaves out the destination buffer.
  _ImgStruct dst = View();
  for (auto _ : state)
    if (!FirstView(Data("scene.hdr"), &dst)) return state.SkipWithError("the view failed");
  PfreeImage(&dst);
}

void BM_FirstHdrOpenCV(benchmark::State &state) {
#ifdef OSTRAVUE_BENCH_OPENCV
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  auto tonemap = cv::createTonemap(2.2f);
  for (auto _ : state) {
    cv::Mat hdr = cv::imread(Data("scene.hdr"), cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    if (hdr.empty()) return state.SkipWithError("OpenCV could not read the picture");
    cv::Mat ldr, small, bytes;
    tonemap->process(hdr, ldr);
    const double s =
        std::min(static_cast<double>(kViewW) / hdr.cols, static_cast<double>(kViewH) / hdr.rows);
    cv::resize(ldr, small, cv::Size(), s, s, cv::INTER_AREA);
    small.convertTo(bytes, CV_8UC3, 255.0);
    benchmark::DoNotOptimize(bytes.data);
  }
  state.counters["target_ratio"] = 1.0;
#else
  state.SkipWithError("OpenCV's photo module is not installed");
#endif
}

// Re-rendering after a pan, and the first view it is measured against.
void PanRows(benchmark::State &state, const char *file, bool first) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  _ImgStruct dst = View();
  if (first) {
    for (auto _ : state)
      if (!FirstView(Data(file), &dst)) return state.SkipWithError("the view failed");
    state.counters["target_ratio"] = 0.1;
  } else {
    PImageRing v;
    if (!FirstView(Data(file), &dst, &v)) return state.SkipWithError("the view failed");
    // The application refines a reduced first view while the user is idle:
    // the pans below are served from the full planes.
    if (!v.Refine()) return state.SkipWithError("the refinement failed");
    v.SetZoomRatio(1, 1);
    static const uint8_t bg[3] = {0, 0, 0};
    int step = 0;
    for (auto _ : state) {
      v.SetOffset((step++ % 2) ? 200 : -200, 100);
      if (!v.MapImage(&dst, bg)) return state.SkipWithError("the render failed");
    }
  }
  PfreeImage(&dst);
}

void BM_PanJpeg(benchmark::State &s) {
  PanRows(s, "photo.jpg", false);
}
void BM_PanJpegFirst(benchmark::State &s) {
  PanRows(s, "photo.jpg", true);
}
void BM_PanHdr(benchmark::State &s) {
  PanRows(s, "scene.hdr", false);
}
void BM_PanHdrFirst(benchmark::State &s) {
  PanRows(s, "scene.hdr", true);
}

}  // namespace

BENCHMARK(BM_FirstJpegOurs)
    ->Name("view_first_jpeg")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstJpegFull)
    ->Name("view_first_jpeg_full")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstJpegVips)
    ->Name("view_first_jpeg@vipsthumbnail")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstHdrOurs)
    ->Name("view_first_hdr")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstHdrOpenCV)
    ->Name("view_first_hdr@opencv")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanJpeg)
    ->Name("view_pan_jpeg")
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanJpegFirst)
    ->Name("view_pan_jpeg@first_view")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanHdr)
    ->Name("view_pan_hdr")
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanHdrFirst)
    ->Name("view_pan_hdr@first_view")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
