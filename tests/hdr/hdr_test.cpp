// Tests of the HDR builder on synthetic brackets (synthbracket.h): a scene of
// known radiance photographed through a known response at known
// calibrations and shifts, handed to the builder's cached pictures from
// memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "db/dbreclist.h"
#include "hdr/phdbuild.h"
#include "hdr/phdrimg.h"
#include "image/imgwriter.h"
#include "msglog.h"
#include "synthbracket.h"
#include "testutil.h"

namespace {

using synth::MemoryExposure;

// Sets the memory budget while it lives.
struct BudgetScope {
  uint32_t saved = CacheObject::tab.memoryBudget;
  explicit BudgetScope(uint32_t bytes) { CacheObject::tab.memoryBudget = bytes; }
  ~BudgetScope() { CacheObject::tab.memoryBudget = saved; }
};

_ImgStruct Picture(std::vector<uint8_t> &px, int w, int h) {
  _ImgStruct im{};
  im.xres = w;
  im.yres = h;
  im.csp = &ICS_sRGB;
  im.rowsize = 3 * w;
  im.img = px.data();
  return im;
}

bool HasMessage(MsgLog &log, const std::string &text) {
  for (const auto &t : log.Texts())
    if (t == text) return true;
  return false;
}

// A bracket of synthetic exposures two stops apart, added darkest first so
// that sorting has work to do. It outlives the builders it is added to.
struct Bracket {
  int w, h;
  std::vector<double> stonits;
  std::vector<std::pair<int, int>> shifts;
  std::vector<std::unique_ptr<MemoryExposure>> ex;

  Bracket(int w_, int h_, std::vector<std::pair<int, int>> sh) : w(w_), h(h_), shifts(sh) {
    for (size_t k = 0; k < shifts.size(); k++) {
      stonits.push_back(std::exp2(2.0 * k));
      ex.push_back(std::make_unique<MemoryExposure>(
          synth::Expose(w, h, stonits[k], shifts[k].first, shifts[k].second), w, h,
          "e" + std::to_string(k) + ".jpg", static_cast<float>(stonits[k]),
          static_cast<float>(1.0 / 64 / stonits[k]), 8.0f));
    }
  }
  void AddTo(PHDImageMaker *hm) {
    for (size_t k = ex.size(); k-- > 0;)
      ASSERT_TRUE(hm->NewCacheImage()->SetImage(ex[k]->reader()));
  }
  const std::vector<uint8_t> &px(size_t k) const { return ex[k]->pixels(); }
  // Exposure k of the bracket was added as exposure (n - 1 - k).
  int Index(size_t k) const { return static_cast<int>(ex.size() - 1 - k); }
};

// The common frame is exposure 0's (no shift), so every offset should come
// out as the exposure's own shift.
TEST(HdrBuild, ShiftsExactResponseCloseRadianceClose) {
  MsgLog log;
  Bracket b(320, 240, {{0, 0}, {3, -2}, {-5, 4}, {7, 1}, {-2, -6}});
  PHDImageMaker hm;
  b.AddTo(&hm);
  _ImgStruct out{};
  out.xres = b.w;
  out.yres = b.h;
  out.csp = &ICS_RGB709;
  ASSERT_TRUE(hm.GetHDImage(&out)) << testing::PrintToString(log.Texts());
  for (size_t k = 0; k < b.ex.size(); k++) {
    const PHDExposure *e = hm.GetExposure(b.Index(k));
    EXPECT_EQ(e->xoff, b.shifts[k].first) << "exposure " << k;
    EXPECT_EQ(e->yoff, b.shifts[k].second) << "exposure " << k;
    EXPECT_EQ(hm.Position(b.Index(k)), static_cast<int>(k));
  }
  EXPECT_GE(hm.FitError(), 0.0);
  EXPECT_LE(hm.FitError(), 0.2);

  // The response: within 0.02 of the true curve over the codes the bracket
  // uses (f(1) = 1 fixes the scale, the calibrations the shape).
  for (int c = 0; c < 3; c++) {
    float resp[256];
    ASSERT_TRUE(hm.GetResponse(resp, c));
    for (int v = 8; v < 248; v++)
      ASSERT_NEAR(resp[v], synth::TrueResponse((v + 0.5) / 256), 0.02)
          << "channel " << c << " code " << v;
  }

  // The radiance: RMS of log2(ours / true) below 0.02 (about 1.4%) over the
  // pixels some exposure records in range, away from the shifted borders.
  const double sn = hm.GetStoNits(-1);
  EXPECT_NEAR(sn, b.stonits[2], b.stonits[2] * 0.15);  // the middle exposure, corrected
  double sum = 0, sum2 = 0;
  long n = 0;
  for (int y = 8; y < b.h - 8; y++)
    for (int x = 8; x < b.w - 8; x++)
      for (int c = 0; c < 3; c++) {
        const double L = synth::Radiance(x, y, c);
        if (L / b.stonits.front() < 0.03 || L / b.stonits.back() > 0.9) continue;
        const float *o = reinterpret_cast<const float *>(out.img + y * out.rowsize) + 3 * x + c;
        const double d = std::log2(*o * sn / L);
        sum += d;
        sum2 += d * d;
        n++;
      }
  ASSERT_GT(n, 10000);
  const double mean = sum / n, rms = std::sqrt(sum2 / n - mean * mean);
  EXPECT_LT(rms, 0.02);
  EXPECT_LT(std::fabs(mean), 0.2);
  PfreeImage(&out);
}

// A build pins each exposure several times (statistics, alignment against
// both neighbours, patches, merge). With a memory budget that holds every
// picture each is decoded once; with one that holds none they are decoded
// again as often as they are pinned, and the merged picture is the same.
TEST(HdrBuild, EachExposureDecodedOnceWhenTheBudgetHoldsThem) {
  const uint32_t kRoomy = 256u << 20, kNone = 1;
  struct Case {
    const char *what;
    int solve;
  } cases[] = {
      {"aligned, response and exposures", HDSoffsets | HDSresponse | HDSexposures},
      {"response only", HDSresponse},
  };
  for (const Case &c : cases) {
    std::vector<float> merged[2];
    for (int tight = 0; tight < 2; tight++) {
      Bracket b(160, 120, {{0, 0}, {2, -1}, {-3, 2}, {1, 3}});
      BudgetScope budget(tight ? kNone : kRoomy);
      PHDImageMaker hm;
      b.AddTo(&hm);
      hm.solveFlags = c.solve;
      _ImgStruct out{};
      out.xres = b.w;
      out.yres = b.h;
      out.csp = &ICS_RGB709;
      ASSERT_TRUE(hm.GetHDImage(&out)) << c.what;
      for (size_t k = 0; k < b.ex.size(); k++) {
        if (tight)
          EXPECT_GT(b.ex[k]->reads(), 1) << c.what << ", exposure " << k;
        else
          EXPECT_EQ(b.ex[k]->reads(), 1) << c.what << ", exposure " << k;
      }
      const float *o = reinterpret_cast<const float *>(out.img);
      merged[tight].assign(o, o + 3 * b.w * b.h);
      PfreeImage(&out);
    }
    EXPECT_EQ(merged[0], merged[1]) << c.what;
  }
}

// Damages the JPEG file at path in place (the same file stays open in its
// reader): the first Huffman table gets an index libjpeg refuses, so every
// later decode fails at the table, part way through the file.
bool DamageHuffmanTable(const std::string &path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), {});
  const size_t dht = data.find("\xFF\xC4");
  if (dht == std::string::npos || dht + 4 >= data.size()) return false;
  f.seekp(static_cast<std::streamoff>(dht + 4));
  f.put('\x1F');  // class 1, table 15: there are four tables
  return static_cast<bool>(f.flush());
}

// A bracket read from JPEG files whose middle exposure becomes unreadable
// once the build has begun (the offsets are solved, the patches not yet) and
// the memory budget has dropped its picture: the build fails with a message
// instead of going on with a patch set that lacks an exposure.
TEST(HdrBuild, ExposureUnreadablePartWayFailsTheBuild) {
  testutil::TempDir dir;
  Bracket b(160, 120, {{0, 0}, {2, -1}, {-3, 2}});
  std::vector<std::string> files;
  for (size_t k = 0; k < b.ex.size(); k++) {
    files.push_back(dir.file("e" + std::to_string(k) + ".jpg"));
    _ImgWriteBuf wb{};
    wb.xres = b.w;
    wb.yres = b.h;
    wb.rowsize = 3 * b.w;
    wb.pixAspect = 1;
    wb.csp = &ICS_sRGB;
    wb.info.flags = IIFquality;
    wb.info.quality = 97;
    wb.img = const_cast<uint8_t *>(b.px(k).data());
    ASSERT_GT(IWInterfaceJPEG.WriteImage(files.back().c_str(), &wb), 0);
  }
  MsgLog log;
  PHDImageMaker hm;
  for (size_t k = 0; k < files.size(); k++) {
    DBRecord rec;
    ASSERT_TRUE(PHDrecordForFile(&rec, files[k].c_str(), 1.0 / 64 / b.stonits[k]));
    ASSERT_TRUE(hm.NewCacheImage()->SetImage(rec, true));
  }
  hm.solveFlags = HDSoffsets;
  ASSERT_TRUE(hm.Compute()) << testing::PrintToString(log.Texts());
  ASSERT_TRUE(DamageHuffmanTable(files[1]));
  {
    BudgetScope tiny(1);
    CacheObject::tab.MakeRoom(0);  // every unpinned picture is dropped
  }
  ASSERT_FALSE(hm.GetCacheImage(1)->IsResident());
  log.Clear();
  hm.solveFlags = HDSoffsets | HDSresponse | HDSexposures;
  EXPECT_FALSE(hm.Compute());
  EXPECT_TRUE(HasMessage(log, "Cannot load image")) << testing::PrintToString(log.Texts());
  for (const std::string &t : log.Texts())
    EXPECT_EQ(t.find("assertion failed"), std::string::npos) << t;
  EXPECT_EQ(hm.haveSoln & HDSresponse, 0);
  _ImgStruct out{};
  out.xres = b.w;
  out.yres = b.h;
  out.csp = &ICS_RGB709;
  EXPECT_FALSE(hm.GetHDImage(&out));
  EXPECT_EQ(out.img, nullptr);
}

// Patch sampling has a generator of its own: another user of the runtime's
// rand() between two builds of one bracket changes nothing.
TEST(HdrBuild, PatchDrawsIgnoreTheRuntimeGenerator) {
  Bracket b(160, 120, {{0, 0}, {2, -1}, {-3, 2}});
  auto fit = [&b](PPolynomial ply[3]) {
    PHDImageMaker hm;
    b.AddTo(&hm);
    hm.solveFlags = HDSoffsets | HDSresponse | HDSexposures;
    for (int c = 0; c < 3; c++) {
      const PPolynomial *p = hm.GetPolynomial(c);
      if (!p) return -1.0;
      ply[c] = *p;
    }
    return hm.FitError();
  };
  PPolynomial first[3], second[3];
  const double err1 = fit(first);
  ASSERT_GE(err1, 0);
  srand(12345);
  for (int i = 0; i < 17; i++) (void)rand();
  const double err2 = fit(second);
  EXPECT_EQ(err2, err1);
  for (int c = 0; c < 3; c++) {
    ASSERT_EQ(second[c].degree, first[c].degree) << "channel " << c;
    for (int k = 0; k <= first[c].degree; k++)
      EXPECT_EQ(second[c].coef[k], first[c].coef[k]) << "channel " << c;
  }
}

// --- Alignment ------------------------------------------------------------------

TEST(HdrAlign, LimitShift) {
  struct Case {
    int vmin, t, vmax;
    bool ok;
    int limit;  // after, starting from 6
  } cases[] = {
      {0, 100, 1000, true, 6},   // f = 0.1: 17 levels allowed, 6 stays
      {0, 30, 1000, true, 3},    // f = 0.03
      {0, 15, 1000, false, 6},   // f = 0.015: refused
      {0, 985, 1000, false, 6},  // as near the top
      {10, 50, 10, false, 6},    // empty range
  };
  for (const Case &c : cases) {
    int limit = 6;
    EXPECT_EQ(limitShift(&limit, c.vmin, c.t, c.vmax), c.ok) << c.t;
    EXPECT_EQ(limit, c.limit) << c.t;
  }
}

TEST(HdrAlign, ShrinkAndThreshold) {
  std::vector<uint8_t> px(16 * 16 * 3);
  for (int i = 0; i < 16 * 16; i++) px[3 * i + 1] = static_cast<uint8_t>(i);  // green = index
  _ImgStruct a = Picture(px, 16, 16), half{};
  ASSERT_TRUE(shrinkImage(&half, &a));
  EXPECT_EQ(half.xres, 8);
  EXPECT_EQ(half.yres, 8);
  EXPECT_EQ(half.csp, &ICS_Y8);
  // (0 + 1 + 16 + 17) / 4 and, for (1, 2), rows 4-5 columns 2-3.
  EXPECT_EQ(half.img[0], 8);
  EXPECT_EQ(half.img[2 * half.rowsize + 1], (66 + 67 + 82 + 83) >> 2);
  ABitMap2 bm, gap;
  ASSERT_TRUE(thresholdImage(&bm, &gap, &a, 100));
  for (int v : {96, 97, 100, 103, 104, 105})
    EXPECT_EQ(gap.Check(v % 16, v / 16), v < 97 || v > 103) << v;
  EXPECT_FALSE(bm.Check(100 % 16, 100 / 16));
  EXPECT_TRUE(bm.Check(101 % 16, 101 / 16));
  // A 16 x 16 picture is shrunk once and the 8 x 8 half no further; two
  // identical pictures do not move.
  for (int i = 0; i < 16 * 16; i++) px[3 * i + 1] = static_cast<uint8_t>(synth::Hash(i, 0, 7));
  int shift[2] = {9, 9};
  EXPECT_TRUE(shiftImage(shift, &a, &a, 128, 128, 6));
  EXPECT_EQ(shift[0], 0);
  EXPECT_EQ(shift[1], 0);
  PfreeImage(&half);
  std::vector<uint8_t> gray(4);
  _ImgStruct g{2, 2, &ICS_XYZ, 2, nullptr, gray.data()};
  EXPECT_FALSE(shrinkImage(&half, &g));
}

// Every pixel's bits, for widths on and off the 32-bit words of the maps.
TEST(HdrAlign, ThresholdBitsOfEveryPixel) {
  const int sizes[][2] = {{1, 1}, {31, 1}, {32, 2}, {37, 5}, {64, 3}, {33, 33}};
  for (const auto &sz : sizes) {
    const int w = sz[0], h = sz[1];
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); i++)
      px[i] = static_cast<uint8_t>(synth::Hash(i, w, 3) % 24 + 88);
    const _ImgStruct a = Picture(px, w, h);
    ABitMap2 bm, gap;
    ASSERT_TRUE(thresholdImage(&bm, &gap, &a, 100));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const int v = px[(static_cast<size_t>(y) * w + x) * 3 + 1];
        EXPECT_EQ(bm.Check(x, y), v > 100) << w << "x" << h << " at " << x << "," << y;
        EXPECT_EQ(gap.Check(x, y), v < 97 || v > 103) << w << "x" << h << " at " << x << "," << y;
      }
    EXPECT_EQ(bm.Length(), static_cast<unsigned long>(w) * h);
  }
}

// Noisy pictures of little contrast: a brighter upper half and two darker
// posts. Where the noise makes many trusted pixels differ even at the true
// offset, a shift that pushes trusted pixels off the picture must not look
// better for that alone.
TEST(HdrAlign, NoisyPicturesFindTheirTrueShift) {
  constexpr int W = 320, H = 240;
  auto scene = [](int x, int y) {
    int v = y < H / 2 ? 135 : 115;
    if ((x >= 60 && x < 100) || (x >= 200 && x < 224)) v -= 40;
    return v;
  };
  // Exposure pixel (x, y) shows scene point (x - dx, y - dy), with noise of
  // +-18 codes drawn anew for each picture: around a threshold of 125 the
  // noise flips many pixels of both bitmaps.
  auto expose = [&](int dx, int dy, uint32_t salt) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const int n = static_cast<int>(synth::Hash(x, y, salt) % 37) - 18;
        const int v = scene(x - dx, y - dy) + n;
        px[(static_cast<size_t>(y) * W + x) * 3 + 1] = static_cast<uint8_t>(v);
      }
    return px;
  };
  struct Case {
    int dxA, dyA, dxB, dyB;
  } cases[] = {{0, 0, 0, 0}, {0, 0, 3, -2}, {5, 4, -8, 7}, {-6, 0, 7, -6}};
  for (const Case &c : cases) {
    std::vector<uint8_t> pa = expose(c.dxA, c.dyA, 11), pb = expose(c.dxB, c.dyB, 12);
    const _ImgStruct a = Picture(pa, W, H), b = Picture(pb, W, H);
    int shift[2] = {0, 0};
    ASSERT_TRUE(shiftImage(shift, &a, &b, 125, 125, 6));
    EXPECT_EQ(shift[0], c.dxB - c.dxA) << c.dxA << "," << c.dyA << " " << c.dxB << "," << c.dyB;
    EXPECT_EQ(shift[1], c.dyB - c.dyA) << c.dxA << "," << c.dyA << " " << c.dxB << "," << c.dyB;
  }
}

TEST(HdrAlign, SizeMismatchRefused) {
  MsgLog log;
  MemoryExposure a(synth::Expose(64, 48, 1, 0, 0), 64, 48, "a", 1);
  MemoryExposure b(synth::Expose(48, 64, 4, 0, 0), 48, 64, "b", 4);
  PHDImageMaker hm;
  hm.solveFlags = HDSoffsets;
  ASSERT_TRUE(hm.NewCacheImage()->SetImage(a.reader()));
  ASSERT_TRUE(hm.NewCacheImage()->SetImage(b.reader()));
  EXPECT_FALSE(hm.Compute());
  EXPECT_TRUE(HasMessage(log, "Exposure resolution mismatch"));
}

// --- Bookkeeping ----------------------------------------------------------------

TEST(HdrBuilder, TwentyExposuresAtMost) {
  PHDImageMaker hm;
  for (int i = 0; i < HDR_MAXEXP; i++) ASSERT_NE(hm.NewCacheImage(), nullptr) << i;
  EXPECT_EQ(hm.NewCacheImage(), nullptr);
  EXPECT_EQ(hm.GetNI(), HDR_MAXEXP);
  EXPECT_EQ(hm.GetCacheImage(HDR_MAXEXP), nullptr);
}

TEST(HdrBuilder, EqualCalibrationsLaterAddedFirst) {
  const std::vector<uint8_t> px(32 * 32 * 3, 128);
  const float s[] = {4, 1, 4, 16};
  std::vector<std::unique_ptr<MemoryExposure>> ex;
  for (float si : s) ex.push_back(std::make_unique<MemoryExposure>(px, 32, 32, "x", si));
  PHDImageMaker hm;
  for (auto &e : ex) ASSERT_TRUE(hm.NewCacheImage()->SetImage(e->reader()));
  hm.solveFlags = 0;
  ASSERT_TRUE(hm.Compute());
  EXPECT_EQ(hm.Position(1), 0);
  EXPECT_EQ(hm.Position(2), 1);  // added after exposure 0, same calibration
  EXPECT_EQ(hm.Position(0), 2);
  EXPECT_EQ(hm.Position(3), 3);
}

TEST(HdrBuilder, CalibrationNeeded) {
  MsgLog log;
  const std::vector<uint8_t> px(32 * 32 * 3, 128);
  for (float s : {0.0f, -2.0f}) {
    MemoryExposure cal(px, 32, 32, "cal.jpg", 1), nocal(px, 32, 32, "nocal.jpg", s);
    PHDImageMaker hm;
    ASSERT_TRUE(hm.NewCacheImage()->SetImage(cal.reader()));
    ASSERT_TRUE(hm.NewCacheImage()->SetImage(nocal.reader()));
    EXPECT_FALSE(hm.Compute());
    EXPECT_TRUE(HasMessage(log, "nocal.jpg: needs exposure calibration")) << s;
  }
}

TEST(HdrBuilder, MaxExpAdj) {
  struct Case {
    float t1, a1, t0, a0;
    double want;
  } cases[] = {
      {0, 8, 1.0f / 60, 8, 1.12},          // a time missing
      {1.0f / 60, 0, 1.0f / 60, 8, 1.12},  // an aperture missing
      {1.0f / 60, 8, 1.0f / 60, 8, 1.02},  // same settings
      {1.0f / 15, 8, 1.0f / 60, 8, 1.05},  // times differ
      {1.0f / 60, 4, 1.0f / 60, 8, 1.22},  // apertures differ
      {1.0f / 15, 4, 1.0f / 60, 8, 1.25},  // both
  };
  const std::vector<uint8_t> px(16 * 16 * 3, 128);
  for (const Case &c : cases) {
    MemoryExposure e0(px, 16, 16, "0", 1, c.t0, c.a0), e1(px, 16, 16, "1", 4, c.t1, c.a1);
    PHDImageMaker hm;
    ASSERT_TRUE(hm.NewCacheImage()->SetImage(e0.reader()));
    ASSERT_TRUE(hm.NewCacheImage()->SetImage(e1.reader()));
    EXPECT_NEAR(hm.MaxExpAdj(1, 0), c.want, 1e-9);
    EXPECT_EQ(hm.MaxExpAdj(1, 1), 1.0);
  }
}

TEST(HdrBuilder, PatchOverlapAndAverage) {
  EXPECT_TRUE(patchOverlap({0, 12, 0, 12}, {12, 24, 0, 12}));  // touching
  EXPECT_TRUE(patchOverlap({0, 12, 0, 12}, {5, 17, 5, 17}));
  EXPECT_FALSE(patchOverlap({0, 12, 0, 12}, {13, 25, 0, 12}));
  EXPECT_FALSE(patchOverlap({0, 12, 0, 12}, {0, 12, 13, 25}));

  std::vector<uint8_t> px(40 * 30 * 3, 100);
  MemoryExposure flat(px, 40, 30, "p", 1);
  PHDExposure e;
  ASSERT_TRUE(e.pci.SetImage(flat.reader()));
  ASSERT_TRUE(e.ComputeUsability());
  ASSERT_TRUE(e.Ready());
  uint8_t rgb[3];
  EXPECT_TRUE(e.AvgPatch(rgb, {10, 22, 10, 22}));
  EXPECT_EQ(rgb[1], 100);
  EXPECT_FALSE(e.AvgPatch(rgb, {-6, 6, 0, 12}));  // clipped to 6 x 12 = 72 pixels
  EXPECT_TRUE(e.AvgPatch(rgb, {-5, 7, 0, 12}));   // 7 x 12 = 84
  e.xoff = 31;  // the patch now lies in columns 31-42 of this picture
  EXPECT_TRUE(e.AvgPatch(rgb, {0, 12, 0, 12}));  // 9 x 12 = 108 remain
  e.xoff = 34;
  EXPECT_FALSE(e.AvgPatch(rgb, {0, 12, 0, 12}));  // 6 x 12 = 72
  e.xoff = 0;
  px[(5 * 40 + 5) * 3] = 255;  // one over-range pixel makes the patch unusable
  MemoryExposure spot(px, 40, 30, "p", 1);
  PHDExposure f;
  ASSERT_TRUE(f.pci.SetImage(spot.reader()));
  ASSERT_TRUE(f.ComputeUsability());
  ASSERT_TRUE(f.Ready());
  EXPECT_FALSE(f.AvgPatch(rgb, {0, 12, 0, 12}));
  f.Release();
  e.Release();
}

// --- Responses --------------------------------------------------------------------

DBRecord ResponseRecord(std::vector<float> r, std::vector<float> g, std::vector<float> b) {
  DBRecord cr(&CDBFInfo);
  cr.SetField(0, "Synth");
  cr.SetField(1, "Bracket 1");
  cr.SetField(3, r.data(), static_cast<int>(r.size()));
  cr.SetField(4, g.data(), static_cast<int>(g.size()));
  cr.SetField(5, b.data(), static_cast<int>(b.size()));
  return cr;
}

TEST(HdrResponse, SetResponseRefusals) {
  const std::vector<uint8_t> px(32 * 32 * 3, 128);
  DBRecord catalogRec(&PDBFInfo);
  catalogRec.SetField(PDBFmake, "Synth");
  struct Case {
    const char *what;
    DBRecord rec;
  } cases[] = {
      {"other schema", catalogRec},
      {"degrees differ", ResponseRecord({0, 1}, {0, 1}, {0, 0.5f, 0.5f})},
      {"seven coefficients",
       ResponseRecord({0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1})},
      {"no red", ResponseRecord({}, {0, 1}, {0, 1})},
  };
  for (Case &c : cases) {
    MsgLog log;
    MemoryExposure one(px, 32, 32, "x", 1);
    PHDImageMaker hm;
    ASSERT_TRUE(hm.NewCacheImage()->SetImage(one.reader()));
    EXPECT_FALSE(hm.SetResponse(c.rec)) << c.what;
    EXPECT_EQ(hm.solveFlags & HDSresponse, HDSresponse) << c.what;
    EXPECT_EQ(hm.haveSoln & HDSresponse, 0) << c.what;
    // The curve is still to be fitted, which one exposure cannot do.
    EXPECT_FALSE(hm.Compute()) << c.what;
    EXPECT_TRUE(HasMessage(log, "Too few exposures to compute HDR image")) << c.what;
  }
  PPolynomial p;
  DBField seven;
  const float c7[7] = {0, 0, 0, 0, 0, 0, 1};
  seven.Set(c7, 7);
  EXPECT_FALSE(p.Set(seven));
  EXPECT_EQ(p.degree, -1);
}

// One exposure through a known curve: output = f(x) wherever the curve is
// positive; elsewhere the fill rule from the left and below, never under
// the floor (mult[0] x 1e-6 = 1e-6 here).
TEST(HdrResponse, SingleExposureKnownResponseAndFill) {
  const int W = 6, H = 4;
  std::vector<uint8_t> px(W * H * 3, 0);
  for (int x = 0; x < W; x++)
    for (int c = 0; c < 3; c++) px[((H - 1) * W + x) * 3 + c] = 128;  // last row lit
  MemoryExposure one(px, W, H, "one.jpg", 10);
  PHDImageMaker hm;
  ASSERT_TRUE(hm.NewCacheImage()->SetImage(one.reader()));
  // f(x) = -0.1 + 1.1 x is negative below code 23, so code 0 gets no weight.
  ASSERT_TRUE(hm.SetResponse(ResponseRecord({-0.1f, 1.1f}, {-0.1f, 1.1f}, {-0.1f, 1.1f})));
  EXPECT_EQ(hm.solveFlags, HDSexposures | HDSoffsets);
  _ImgStruct out{};
  out.xres = W;
  out.yres = H;
  out.csp = &ICS_RGB709;
  ASSERT_TRUE(hm.GetHDImage(&out));
  EXPECT_FLOAT_EQ(hm.GetStoNits(-1), 10.0f);
  const float lit = -0.1f + 1.1f * (128.5f / 256), floor = 1e-6f;
  std::vector<float> want(W * H);
  for (int y = H - 1; y >= 0; y--)
    for (int x = 0; x < W; x++) {
      float v = 0;
      if (y == H - 1)
        v = lit;
      else if (x > 0)
        v = 0.4f * (want[y * W + x - 1] + want[(y + 1) * W + x]);
      want[y * W + x] = v < floor ? floor : v;
    }
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(reinterpret_cast<float *>(out.img + y * out.rowsize)[3 * x + c],
                    want[y * W + x], 1e-6f * (1 + want[y * W + x]))
            << x << "," << y;
  // The fitted record carries the camera and the curve back out.
  DBRecord back;
  ASSERT_TRUE(hm.GetResponse(&back));
  EXPECT_STREQ(back[0].GetString(), "Synth");
  EXPECT_FLOAT_EQ(back[4].GetFloat(1), 1.1f);
  PfreeImage(&out);
}

// Identical pictures claimed two stops apart: no curve explains them.
TEST(HdrResponse, SolveFailure) {
  MsgLog log;
  const std::vector<uint8_t> px = synth::Expose(160, 120, 4, 0, 0);
  MemoryExposure a(px, 160, 120, "a", 1), b(px, 160, 120, "b", 4);
  PHDImageMaker hm;
  ASSERT_TRUE(hm.NewCacheImage()->SetImage(a.reader()));
  ASSERT_TRUE(hm.NewCacheImage()->SetImage(b.reader()));
  hm.solveFlags = HDSresponse;
  EXPECT_FALSE(hm.Compute());
  EXPECT_TRUE(HasMessage(log, "Cannot solve for response function"));
  EXPECT_EQ(hm.haveSoln & HDSresponse, 0);
  EXPECT_EQ(hm.GetPolynomial(0), nullptr);
  EXPECT_EQ(hm.GetStoNits(0), -1.0f);
}

TEST(HdrResponse, PolynomialsAndSolver) {
  const double a[9] = {0, 2, 1, 1, 1, 1, 2, 1, 0};  // needs a pivot swap
  const double b[3] = {3, 6, 3}, x0[3] = {2, -1, 5};
  double x[3];
  ASSERT_TRUE(GJsolveLinearEq(3, a, b, x));
  for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], x0[i], 1e-12);
  const double sing[4] = {1, 2, 2, 4};
  EXPECT_FALSE(GJsolveLinearEq(2, sing, b, x));

  PPolynomial p{3, {0.1, 0.2, 0.3, 0.4, 0, 0}};
  EXPECT_NEAR(p.Eval(0.5), 0.1 + 0.1 + 0.075 + 0.05, 1e-12);
  EXPECT_NEAR(p.Deriv(0.5), 0.2 + 0.3 + 0.3, 1e-12);
  PPolynomial q = p;
  q.coef[0] += 0.004;  // 0.004 over y >= 0.1: beyond eps 0.005 only near 0
  EXPECT_FALSE(samePoly(p, q, 0.005));
  q.coef[0] = p.coef[0] + 0.0004;
  EXPECT_TRUE(samePoly(p, q, 0.005));
  q.degree = 4;
  EXPECT_FALSE(samePoly(p, q, 0.005));
}

// --- Merge details -------------------------------------------------------------

// Exposure 1 is shifted by (6, -4): it does not cover the last 6 columns and
// the first 4 rows, where only exposure 0 counts.
TEST(HdrMerge, ShiftedPastEdgeContributesNothing) {
  Bracket b(160, 120, {{0, 0}, {6, -4}});
  PHDImageMaker hm;
  b.AddTo(&hm);
  ASSERT_TRUE(hm.SetResponse(
      ResponseRecord({0, 0.05f, 0.45f, 0.5f}, {0, 0.05f, 0.45f, 0.5f}, {0, 0.05f, 0.45f, 0.5f})));
  hm.solveFlags = HDSoffsets;
  _ImgStruct out{};
  out.xres = b.w;
  out.yres = b.h;
  out.csp = &ICS_RGB709;
  ASSERT_TRUE(hm.GetHDImage(&out));
  ASSERT_EQ(hm.GetExposure(b.Index(1))->xoff, 6);
  ASSERT_EQ(hm.GetExposure(b.Index(1))->yoff, -4);
  const float m0 = hm.GetStoNits(b.Index(0)) / hm.GetStoNits(-1);
  const PPolynomial *f = hm.GetPolynomial(1);
  int checked = 0;
  for (int y = 0; y < b.h; y++)
    for (int x = 0; x < b.w; x++) {
      if (y >= 4 && x < b.w - 6) continue;
      const uint8_t v = b.px(0)[(y * b.w + x) * 3 + 1];
      if (v < 20 || v > 200) continue;  // full weight there, and nonzero
      const float got = reinterpret_cast<float *>(out.img + y * out.rowsize)[3 * x + 1];
      EXPECT_NEAR(got, m0 * f->Eval((v + 0.5) / 256), 1e-5) << x << "," << y;
      checked++;
    }
  EXPECT_GT(checked, 100);
  PfreeImage(&out);
}

int progressCalls = 0;
struct Seen {
  static int Count(const char *, int) {
    progressCalls++;
    return 1;
  }
  static int CancelMerge(const char *msg, int) { return strcmp(msg, "Combining Images") != 0; }
};

TEST(HdrMerge, ProgressAndCancel) {
  Bracket b(96, 72, {{0, 0}, {1, 1}});
  {
    PHDImageMaker hm;
    b.AddTo(&hm);
    ASSERT_TRUE(hm.SetResponse(ResponseRecord({0, 1}, {0, 1}, {0, 1})));
    hm.reportProgress = Seen::CancelMerge;
    _ImgStruct out{};
    out.xres = b.w;
    out.yres = b.h;
    out.csp = &ICS_RGB709;
    EXPECT_FALSE(hm.GetHDImage(&out));
    EXPECT_EQ(out.img, nullptr);
    hm.reportProgress = Seen::Count;
    EXPECT_TRUE(hm.GetHDImage(&out));
    EXPECT_GE(progressCalls, 4);  // 0, one per exposure, 100
    PfreeImage(&out);
  }
  {
    MsgLog log;
    PHDImageMaker hm;
    b.AddTo(&hm);
    _ImgStruct out{};
    out.xres = b.w;
    out.yres = b.h;
    out.csp = &ICS_Y;
    EXPECT_FALSE(hm.GetHDImage(&out));
    EXPECT_TRUE(HasMessage(log, "Only support HDR in linear RGB float"));
  }
}

}  // namespace
