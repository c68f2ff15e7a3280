// The reduced first view of a large JPEG: close to the full decode's view at
// every reduction, exactly the full decode's pixels once zoomed in or
// refined, and never used where it cannot stand for the full picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "display/pimagering.h"
#include "displayfix.h"
#include "files/pfiles.h"
#include "testutil.h"

namespace {

constexpr int kW = 1600, kH = 1200;

// Gradients that show any misplacement of the reduced plane, and a texture
// finer than the coarsest reduction that shows any loss of averaging.
void Scene(int x, int y, uint8_t *p) {
  p[0] = static_cast<uint8_t>(x * 255 / (kW - 1));
  p[1] = static_cast<uint8_t>(y * 255 / (kH - 1));
  p[2] = static_cast<uint8_t>(128 + 60 * std::sin(x / 3.0) * std::cos(y / 5.0));
}

std::vector<uint8_t> Pixels(const _ImgStruct &img) {
  std::vector<uint8_t> px;
  for (int y = 0; y < img.yres; y++)
    px.insert(px.end(), img.img + static_cast<size_t>(y) * img.rowsize,
              img.img + static_cast<size_t>(y) * img.rowsize + img.xres * 3);
  return px;
}

// What the view shows in a w x h window, oriented.
std::vector<uint8_t> Show(PImageRing &v, int w, int h) {
  _ImgStruct dst{};
  dst.xres = w;
  dst.yres = h;
  dst.csp = &ICS_sRGB;
  static const uint8_t bg[3] = {0, 0, 0};
  std::vector<uint8_t> px;
  if (PnewImage(&dst, 0) && v.MapImage(&dst, bg)) px = Pixels(dst);
  PfreeImage(&dst);
  return px;
}

struct Diff {
  int max = 0;
  double mean = 0;
};

Diff Compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  Diff d;
  if (a.size() != b.size() || a.empty()) return Diff{256, 256};
  long sum = 0;
  for (size_t i = 0; i < a.size(); i++) {
    const int e = std::abs(a[i] - b[i]);
    sum += e;
    if (e > d.max) d.max = e;
  }
  d.mean = static_cast<double>(sum) / a.size();
  return d;
}

class ReducedView : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("big.jpg");
    ASSERT_TRUE(displayfix::WriteJPEG(path, kW, kH, Scene));
    ASSERT_TRUE(PgrokFile(&rec, path.c_str()));
  }
  // The view as it is today: the full picture decoded first. The full
  // decode's reconstruction draws its detail from rand(): every full decode
  // of a test starts from the same seed.
  std::vector<uint8_t> Full(const DBRecord &r, int w, int h, int zn = 0, int zd = 0) {
    PImageRing v(r);
    v.SetReducedFirstView(false);
    if (zn > 0) v.SetZoomRatio(zn, zd);
    srand(kSeed);
    return Show(v, w, h);
  }
  static constexpr unsigned kSeed = 34;
  testutil::TempDir dir;
  std::string path;
  DBRecord rec{&PDBFInfo};
};

TEST_F(ReducedView, FittedViewsAreCloseToTheFullDecode) {
  struct Case {
    int w, h;
    bool reduced;  // the window is at most half the picture on both axes
  } cases[] = {
      {200, 150, true},    // 1/8
      {400, 300, true},    // 1/4
      {800, 600, true},    // 1/2
      {640, 640, true},    // 1/2, limited by the width: margins above and below
      {801, 600, false},   // wider than half the picture: full decode
      {1000, 750, false},  // full decode
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    PImageRing v(rec);
    srand(kSeed);
    const auto shown = Show(v, c.w, c.h);
    EXPECT_EQ(v.NeedsRefine(), c.reduced);
    const Diff d = Compare(shown, Full(rec, c.w, c.h));
    if (!c.reduced) {
      EXPECT_EQ(d.max, 0);
      continue;
    }
    // The decoder's reduced transform against box-filtered full pixels: the
    // same averages to within rounding and the JPEG's own error; a ratio
    // that is not a whole number (640 x 640) averages slightly different
    // boxes of the fine texture.
    EXPECT_LE(d.max, 16);
    EXPECT_LE(d.mean, 1.5);
  }
}

TEST_F(ReducedView, CropAndOrientationAreTakenFromTheWholePlane) {
  DBRecord r = rec;
  const long crop[4] = {400, 300, 1400, 1100};
  r.SetField(PDBFcrop, crop, 4);
  r.SetField(PDBForient, 90L);
  PImageRing v(r);
  const auto shown = Show(v, 200, 250);  // the 800 x 1000 oriented frame at 1/4
  EXPECT_TRUE(v.NeedsRefine());
  const Diff d = Compare(shown, Full(r, 200, 250));
  EXPECT_LE(d.max, 12);
  EXPECT_LE(d.mean, 1.5);
}

TEST_F(ReducedView, ZoomingInGivesTheFullDecodeExactly) {
  PImageRing v(rec);
  ASSERT_FALSE(Show(v, 400, 300).empty());
  ASSERT_TRUE(v.NeedsRefine());
  // 3/8, which the 1/4 plane cannot serve, then 1/1 with a pan.
  v.SetZoomRatio(3, 8);
  srand(kSeed);
  const auto zoomed = Show(v, 400, 300);
  EXPECT_FALSE(v.NeedsRefine());
  EXPECT_EQ(Compare(zoomed, Full(rec, 400, 300, 3, 8)).max, 0);
  v.SetZoomRatio(1, 1);
  v.SetOffset(120, -80);
  const auto one = Show(v, 400, 300);
  EXPECT_FALSE(v.NeedsRefine());
  PImageRing full(rec);
  full.SetReducedFirstView(false);
  full.SetZoomRatio(1, 1);
  full.SetOffset(120, -80);
  srand(kSeed);
  EXPECT_EQ(Compare(one, Show(full, 400, 300)).max, 0);
  // Back to fitting: the full picture is loaded, so the view is the full
  // decode's.
  v.SetZoomToFit();
  EXPECT_EQ(Compare(Show(v, 400, 300), Full(rec, 400, 300)).max, 0);
  EXPECT_FALSE(v.NeedsRefine());
}

TEST_F(ReducedView, RefineMakesTheViewTheFullDecodes) {
  PImageRing v(rec);
  const auto first = Show(v, 200, 150);
  ASSERT_TRUE(v.NeedsRefine());
  srand(kSeed);
  EXPECT_TRUE(v.Refine());
  EXPECT_FALSE(v.NeedsRefine());
  EXPECT_TRUE(v.Refine());  // nothing left to do
  const auto refined = Show(v, 200, 150);
  EXPECT_EQ(Compare(refined, Full(rec, 200, 150)).max, 0);
  EXPECT_GT(Compare(first, refined).max, 0) << "the first view was not the reduced one";
}

TEST_F(ReducedView, PicturesTheReducedPlaneCannotStandFor) {
  // Red-eye regions are removed from the full picture's pixels.
  DBRecord eyes = rec;
  const long region[4] = {10, 10, 40, 40};
  eyes.SetField(PDBFredeye, region, 4);
  PImageRing v(eyes);
  EXPECT_FALSE(Show(v, 200, 150).empty());
  EXPECT_FALSE(v.NeedsRefine());

  // Turned off, and HDR pictures, which have no reduced decode.
  PImageRing off(rec);
  off.SetReducedFirstView(false);
  EXPECT_FALSE(Show(off, 200, 150).empty());
  EXPECT_FALSE(off.NeedsRefine());
  const std::string hdr = dir.file("s.hdr");
  ASSERT_TRUE(displayfix::WriteHDR(
      hdr, 400, 300, [](int x, int y, float *p) { p[0] = p[1] = p[2] = 1.0f + x + y; }));
  DBRecord hrec(&PDBFInfo);
  ASSERT_TRUE(PgrokFile(&hrec, hdr.c_str()));
  PImageRing h(hrec);
  EXPECT_TRUE(h.IsHDR());
  EXPECT_FALSE(Show(h, 100, 75).empty());
  EXPECT_FALSE(h.NeedsRefine());
  EXPECT_FALSE(v.IsHDR());

  // A view switched off after its reduced first view drops the plane.
  PImageRing w(rec);
  EXPECT_FALSE(Show(w, 200, 150).empty());
  ASSERT_TRUE(w.NeedsRefine());
  w.SetReducedFirstView(false);
  EXPECT_FALSE(w.NeedsRefine());
  srand(kSeed);
  const auto off2 = Show(w, 200, 150);
  EXPECT_EQ(Compare(off2, Full(rec, 200, 150)).max, 0);
}

}  // namespace
