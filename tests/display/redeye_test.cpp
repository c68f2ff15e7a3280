// Red-eye search on faces drawn by the test, and its application through the
// display image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../image/msglog.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "display/pdispimg.h"
#include "display/predeye.h"
#include "displayfix.h"
#include "files/pfiles.h"
#include "testutil.h"

namespace {

struct Picture {
  int w, h;
  std::vector<uint8_t> px;
  _ImgStruct img() { return _ImgStruct{w, h, &ICS_sRGB, w * 3, nullptr, px.data()}; }
  uint8_t *at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};

Picture Draw(int w, int h, void (*f)(int, int, uint8_t *)) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) f(x, y, p.at(x, y));
  return p;
}

TEST(RedEye, PixelClasses) {
  const struct {
    uint8_t p[3];
    bool seed, red, white;
  } cases[] = {
      {{200, 40, 60}, true, true, false},    {{200, 90, 90}, false, true, false},
      {{120, 110, 100}, false, false, true}, {{240, 200, 200}, false, true, true},
      {{50, 10, 10}, false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.p[0]) << "," << int(c.p[1]) << "," << int(c.p[2]));
    EXPECT_EQ(isRedEye(c.p), c.seed);
    EXPECT_EQ(inRedEye(c.p), c.red);
    EXPECT_EQ(inEyeWhite(c.p), c.white);
  }
}

TEST(RedEye, FindsThePupilAndNeutralisesIt) {
  Picture p = Draw(60, 40, [](int x, int y, uint8_t *q) { displayfix::Face(x, y, q, 30, 20, 6); });
  _ImgStruct ims = p.img();
  ABitMap2 bm;
  const int n = PfindRedEye(&bm, &ims);
  // The pupil (about pi * 36 pixels) is found, grown by a pixel at most.
  EXPECT_GT(n, 100);
  EXPECT_LT(n, 200);
  EXPECT_TRUE(bm.Check(30, 20));
  EXPECT_FALSE(bm.Check(2, 2));
  PneutralizeRedEye(&ims, bm);
  const uint8_t *c = p.at(30, 20);
  EXPECT_EQ(c[0], 40);
  EXPECT_EQ(c[1], 40);
  EXPECT_EQ(c[2], 40);
  const uint8_t *skin = p.at(2, 2);
  EXPECT_EQ(skin[0], 210);
}

TEST(RedEye, RedWithoutEyeWhiteIsLeftAlone) {
  Picture p = Draw(40, 40, [](int, int, uint8_t *q) { q[0] = 200, q[1] = 40, q[2] = 60; });
  _ImgStruct ims = p.img();
  ABitMap2 bm;
  EXPECT_EQ(PfindRedEye(&bm, &ims), 0);
  // A red disc on skin (no white around it) is no pupil either.
  Picture q = Draw(60, 40, [](int x, int y, uint8_t *c) {
    const bool in = (x - 30) * (x - 30) + (y - 20) * (y - 20) <= 36;
    c[0] = in ? 200 : 120, c[1] = in ? 40 : 60, c[2] = in ? 60 : 40;
  });
  ims = q.img();
  EXPECT_EQ(PfindRedEye(&bm, &ims), 0);
}

TEST(RedEye, DeepRegionsDoNotExhaustTheStack) {
  // A long red band: the growth path is as long as the map allows.
  Picture p = Draw(
      3000, 3000, [](int, int y, uint8_t *q) { q[0] = 240, q[1] = (y % 2) ? 200 : 10, q[2] = 10; });
  _ImgStruct ims = p.img();
  ABitMap2 pbm(3000, 3000);
  EXPECT_GT(floodRedEye(&pbm, &ims, 0, 0, 3000), 2999);
}

// Through the display image: regions come from the record, only pixels in
// them change, bad counts and oversized regions are refused with a warning.
class RedEyeDisplay : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("face.jpg");
    ASSERT_TRUE(displayfix::WriteJPEG(path, 320, 240, [](int x, int y, uint8_t *q) {
      if (x < 160)
        displayfix::Face(x, y, q, 60, 120, 6);
      else
        displayfix::Face(x, y, q, 260, 120, 6);
    }));
    PgrokFile(&rec, path.c_str());
  }
  // The rendered picture's pixel (x, y).
  std::vector<uint8_t> Render(PDisplayImage &img) {
    _ImgStruct dst{};
    dst.xres = 320;
    dst.yres = 240;
    dst.csp = &ICS_sRGB;
    std::vector<uint8_t> out;
    if (!PnewImage(&dst, 0)) return out;
    if (img.GetImage(&dst)) out.assign(dst.img, dst.img + 320 * 240 * 3);
    PfreeImage(&dst);
    return out;
  }
  testutil::TempDir dir;
  std::string path;
  DBRecord rec{&PDBFInfo};
};

TEST_F(RedEyeDisplay, RegionsOfTheRecordAreCorrected) {
  PDisplayImage img;
  ASSERT_TRUE(img.SetImage(rec));
  const std::vector<uint8_t> before = Render(img);
  ASSERT_FALSE(before.empty());
  // The record gains a region: the loaded pixels are corrected in place.
  const long regions[] = {45, 105, 75, 135};
  DBRecord withEye = rec;
  withEye.SetField(PDBFredeye, regions, 4);
  EXPECT_TRUE(img.UpdateRec(withEye));
  const std::vector<uint8_t> after = Render(img);
  ASSERT_EQ(after.size(), before.size());
  ASSERT_EQ(img.LastRedEyeCounts().size(), 1u);
  EXPECT_GT(img.LastRedEyeCounts()[0], 100);
  const uint8_t *c = &after[(120 * 320 + 60) * 3];
  EXPECT_LT(c[0], 70);
  EXPECT_NEAR(c[0], c[1], 2);
  // Outside the region nothing changes: the other eye stays red.
  for (int y = 0; y < 240; y++)
    for (int x = 0; x < 320; x++) {
      if (x >= 45 && x < 75 && y >= 105 && y < 135) continue;
      const size_t i = (static_cast<size_t>(y) * 320 + x) * 3;
      ASSERT_EQ(0, memcmp(&before[i], &after[i], 3)) << x << "," << y;
    }
  // A fresh load applies the record's regions as it decodes.
  PDisplayImage fresh;
  ASSERT_TRUE(fresh.SetImage(withEye));
  const std::vector<uint8_t> loaded = Render(fresh);
  ASSERT_FALSE(loaded.empty());
  EXPECT_LT(loaded[(120 * 320 + 60) * 3], 70);
  EXPECT_GT(loaded[(120 * 320 + 260) * 3], 150);
}

TEST_F(RedEyeDisplay, AddingARegionCorrectsOnlyTheNewOne) {
  const long first[] = {45, 105, 75, 135};
  DBRecord r1 = rec;
  r1.SetField(PDBFredeye, first, 4);
  PDisplayImage img;
  ASSERT_TRUE(img.SetImage(r1));
  ASSERT_TRUE(img.CheckLoad());
  const long both[] = {45, 105, 75, 135, 245, 105, 275, 135};
  DBRecord r2 = rec;
  r2.SetField(PDBFredeye, both, 8);
  EXPECT_TRUE(img.UpdateRec(r2));
  ASSERT_EQ(img.LastRedEyeCounts().size(), 1u);  // the second region alone
  EXPECT_GT(img.LastRedEyeCounts()[0], 100);
  const std::vector<uint8_t> px = Render(img);
  ASSERT_FALSE(px.empty());
  EXPECT_LT(px[(120 * 320 + 260) * 3], 70);
  EXPECT_LT(px[(120 * 320 + 60) * 3], 70);
}

TEST_F(RedEyeDisplay, BadCountsAndLargeRegionsAreRefused) {
  MsgLog log;
  const long six[] = {40, 100, 80, 140, 1, 2};
  DBRecord r1 = rec;
  r1.SetField(PDBFredeye, six, 6);
  PDisplayImage a;
  ASSERT_TRUE(a.SetImage(r1));
  ASSERT_TRUE(a.CheckLoad());
  EXPECT_TRUE(a.LastRedEyeCounts().empty());
  const long big[] = {0, 0, 160, 240};
  DBRecord r2 = rec;
  r2.SetField(PDBFredeye, big, 4);
  PDisplayImage b;
  ASSERT_TRUE(b.SetImage(r2));
  ASSERT_TRUE(b.CheckLoad());
  const auto texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Bad red-eye parameter count"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Region too large for red-eye removal"),
            texts.end());
  ASSERT_EQ(b.LastRedEyeCounts().size(), 1u);
  EXPECT_EQ(b.LastRedEyeCounts()[0], 0);
}

}  // namespace
