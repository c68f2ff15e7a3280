// The display pipeline: aspect and crop geometry, HDR tone mapping of the
// whole frame or the visible part, fixed exposure, and planes rebuilt after
// the memory budget dropped them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "display/pdispimg.h"
#include "displayfix.h"
#include "files/pfiles.h"
#include "testutil.h"

namespace {

// A picture whose left half is 100 times brighter than its right half, with
// a gentle gradient in each, so that a local and a global mapping differ.
void TwoHalves(int x, int y, float *p) {
  const float base = x < 100 ? 100.0f : 1.0f;
  const float v = base * (1 + 0.5f * y / 100 + 0.3f * (x % 100) / 100);
  p[0] = v, p[1] = 0.8f * v, p[2] = 0.6f * v;
}

struct Rendered {
  bool ok = false;
  double mult = 0;
  std::vector<uint8_t> px;
};

Rendered Render(PDisplayImage &img, int w, int h, const _ImgRect *r, bool wantMult) {
  Rendered out;
  _ImgStruct dst{};
  dst.xres = w;
  dst.yres = h;
  dst.csp = &ICS_sRGB;
  if (!PnewImage(&dst, 0)) return out;
  out.ok = img.GetSubimage(&dst, r, wantMult ? &out.mult : nullptr);
  if (out.ok)
    for (int y = 0; y < dst.yres; y++)
      out.px.insert(out.px.end(), dst.img + static_cast<size_t>(y) * dst.rowsize,
                    dst.img + static_cast<size_t>(y) * dst.rowsize + dst.xres * 3);
  PfreeImage(&dst);
  return out;
}

class HDRDisplay : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("halves.hdr");
    ASSERT_TRUE(displayfix::WriteHDR(path, 200, 100, TwoHalves));
    PgrokFile(&rec, path.c_str());
  }
  testutil::TempDir dir;
  std::string path;
  DBRecord rec{&PDBFInfo};
};

TEST_F(HDRDisplay, LocalAdaptationFollowsTheVisiblePart) {
  PDisplayImage img;
  ASSERT_TRUE(img.SetImage(rec));
  ASSERT_TRUE(img.UsesTM());
  EXPECT_EQ(img.Orientation().xres, 200);
  const Rendered whole = Render(img, 200, 100, nullptr, true);
  ASSERT_TRUE(whole.ok);
  const _ImgRect dark = {120, 200, 0, 100};
  const Rendered local = Render(img, 80, 100, &dark, true);
  ASSERT_TRUE(local.ok);
  // The dark half alone is mapped brighter than within the whole frame.
  EXPECT_GT(local.mult, 4 * whole.mult);
  // A global request after a local one maps the whole frame again.
  const Rendered again = Render(img, 200, 100, nullptr, true);
  ASSERT_TRUE(again.ok);
  EXPECT_DOUBLE_EQ(again.mult, whole.mult);
  EXPECT_EQ(again.px, whole.px);
  // Display values rise with luminance: the bright half is brighter.
  EXPECT_GT(whole.px[(50 * 200 + 50) * 3 + 1], whole.px[(50 * 200 + 150) * 3 + 1]);
}

TEST_F(HDRDisplay, FixedExposureIsLinear) {
  PDisplayImage img;
  ASSERT_TRUE(img.SetImage(rec));
  img.SetTMFlags(tmfLinear);
  ASSERT_TRUE(img.SetFixedLinear(0.5));
  EXPECT_NEAR(img.GetMultiplier(), 0.5, 0.05);
  const Rendered half = Render(img, 200, 100, nullptr, false);
  ASSERT_TRUE(img.SetFixedLinear(1.0));
  EXPECT_NEAR(img.GetMultiplier(), 1.0, 0.1);
  const Rendered full = Render(img, 200, 100, nullptr, false);
  ASSERT_TRUE(half.ok && full.ok);
  // A dark pixel (not clipped) gets brighter with the larger exposure.
  EXPECT_GT(full.px[(50 * 200 + 150) * 3 + 1], half.px[(50 * 200 + 150) * 3 + 1]);
}

TEST_F(HDRDisplay, PlanesAreRebuiltAfterAPurge) {
  PDisplayImage img;
  ASSERT_TRUE(img.SetImage(rec));
  const Rendered first = Render(img, 200, 100, nullptr, false);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(img.IsResident());
  const uint32_t saved = CacheObject::tab.memoryBudget;
  CacheObject::tab.memoryBudget = 1024;
  CacheObject::tab.MakeRoom(4096);
  CacheObject::tab.memoryBudget = saved;
  EXPECT_FALSE(img.IsResident());
  const Rendered second = Render(img, 200, 100, nullptr, false);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(first.px, second.px);
}

// Counts the decodes of its file.
class CountingImage : public PDisplayImage {
 public:
  int decodes = 0;

 protected:
  bool NewOriginal() override {
    decodes++;
    return PDisplayImage::NewOriginal();
  }
};

// Gray HDR pictures have no chroma plane: neither the display primaries nor
// the mesopic flag bear on their planes, so pinning them again must not
// decode the file again nor lose the mapping in use.
class GrayHDR : public testing::TestWithParam<displayfix::GrayKind> {
 protected:
  void SetUp() override {
    path = dir.file(GetParam().file);
    ASSERT_TRUE(displayfix::WriteGrayKind(path, GetParam()));
    PgrokFile(&rec, path.c_str());
  }
  testutil::TempDir dir;
  std::string path;
  DBRecord rec{&PDBFInfo};
};

INSTANTIATE_TEST_SUITE_P(Kinds, GrayHDR, testing::ValuesIn(displayfix::kGrayKinds),
                         displayfix::GrayKindName);

TEST_P(GrayHDR, PinsWithoutReloading) {
  CountingImage img;
  ASSERT_TRUE(img.SetImage(rec));
  ASSERT_TRUE(img.UsesTM());
  const Rendered first = Render(img, 64, 32, nullptr, true);
  ASSERT_TRUE(first.ok);
  const _ImgRect left = {0, 16, 0, 32};
  ASSERT_TRUE(Render(img, 16, 32, &left, true).ok);
  const Rendered again = Render(img, 64, 32, nullptr, true);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.px, first.px);
  EXPECT_EQ(img.decodes, 1);
  // Gray on the screen, brighter to the right.
  const uint8_t *dark = &first.px[(16 * 64 + 20) * 3], *bright = &first.px[(16 * 64 + 40) * 3];
  EXPECT_EQ(dark[0], dark[1]);
  EXPECT_EQ(dark[1], dark[2]);
  EXPECT_GT(bright[1], dark[1]);
}

TEST_P(GrayHDR, FixedExposureIsKept) {
  CountingImage img;
  ASSERT_TRUE(img.SetImage(rec));
  img.SetTMFlags(tmfLinear);
  ASSERT_TRUE(img.SetFixedLinear(3));
  EXPECT_NEAR(img.GetMultiplier(), 3, 0.3);
  const Rendered px = Render(img, 64, 32, nullptr, true);
  ASSERT_TRUE(px.ok);
  EXPECT_NEAR(px.mult, 3, 0.3);
  EXPECT_NEAR(img.GetMultiplier(), 3, 0.3);
  EXPECT_EQ(img.decodes, 1);
}

TEST(DisplayGeometry, PixelAspectAndCrop) {
  testutil::TempDir dir;
  const std::string path = dir.file("wide.hdr");
  // Pixels half as wide as tall: 200 x 100 file pixels are 100 x 100 square.
  ASSERT_TRUE(displayfix::WriteHDR(path, 200, 100, TwoHalves, 0.5f));
  DBRecord rec(&PDBFInfo);
  PgrokFile(&rec, path.c_str());
  PDisplayImage img;
  ASSERT_TRUE(img.SetImage(rec));
  ASSERT_TRUE(img.CheckLoad());
  EXPECT_EQ(img.Orientation().xres, 100);
  EXPECT_EQ(img.Orientation().yres, 100);
  _ImgRect r;
  const _ImgRect frameX50 = {50, 60, 0, 10};
  ASSERT_TRUE(img.GetOrigRect(&r, &frameX50));
  EXPECT_EQ(r.xleft, 100);  // frame x 50 is file x 100

  // A crop equal to the whole picture behaves as no crop.
  const long whole[] = {0, 0, 200, 100};
  rec.SetField(PDBFcrop, whole, 4);
  img.UpdateRec(rec);
  EXPECT_FALSE(img.CropRect(&r));
  EXPECT_EQ(r.xright, 200);
  // A real crop: the frame is the crop in square pixels.
  const long part[] = {20, 10, 120, 60};
  rec.SetField(PDBFcrop, part, 4);
  EXPECT_TRUE(img.UpdateRec(rec));
  EXPECT_TRUE(img.CropRect(&r));
  EXPECT_EQ(img.Orientation().xres, 50);
  EXPECT_EQ(img.Orientation().yres, 50);
  const Rendered px = Render(img, 50, 50, nullptr, false);
  EXPECT_TRUE(px.ok);
}

TEST(DisplayGeometry, EightBitPictureAndMissingFields) {
  testutil::TempDir dir;
  const std::string path = dir.file("grad.jpg");
  ASSERT_TRUE(displayfix::WriteJPEG(path, 64, 48, [](int x, int y, uint8_t *p) {
    p[0] = static_cast<uint8_t>(x * 4), p[1] = static_cast<uint8_t>(y * 5), p[2] = 128;
  }));
  DBRecord rec(&PDBFInfo);
  PgrokFile(&rec, path.c_str());
  PDisplayImage img;
  ASSERT_TRUE(img.SetImage(rec));
  EXPECT_FALSE(img.UsesTM());
  EXPECT_TRUE(img.IsLossy());
  const Rendered px = Render(img, 32, 24, nullptr, true);
  ASSERT_TRUE(px.ok);
  EXPECT_EQ(px.mult, 1);
  EXPECT_NEAR(px.px[(12 * 32 + 30) * 3], 244, 8);  // box-filtered gradient
  // The average luminance of an 8-bit picture is a 0..1 value.
  const _ImgRect all = {0, 64, 0, 48};
  const double lum = img.AvgLuminance(all);
  EXPECT_GT(lum, 0.05);
  EXPECT_LT(lum, 1.0);

  PDisplayImage none;
  none.quiet = true;
  DBRecord empty(&PDBFInfo);
  EXPECT_FALSE(none.SetImage(empty));
  EXPECT_FALSE(none.Ready());
}

}  // namespace
