// The view ring: zoom to fit, pan, margins, exposure settings, ring
// ownership and selections.
#include <gtest/gtest.h>

#include <string>

#include "catalog/ostravue.h"
#include "display/pimagering.h"
#include "displayfix.h"
#include "files/pfiles.h"
#include "testutil.h"

namespace {

// Draws a small JPEG and gray HDR pictures through ring views and checks the resulting zoom,
// offset, exposure, selection and pixels. The fixtures write the picture and read it into a
// record; each test then builds its views from that record, or from a copy with an orientation
// set. Zoom to fit depends on the window size, so those tests render first and query the view
// afterwards. The ring ownership test uses views without a record and only counts how many are
// alive.
class Ring : public testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("frame.jpg");
    ASSERT_TRUE(displayfix::WriteJPEG(path, 400, 300, [](int x, int y, uint8_t *p) {
      // Halving keeps the gradients within a byte: x / 2 reaches 199 and y / 2 reaches 149, so a
      // red or green value gives back its file position to within two pixels plus the JPEG error.
      p[0] = static_cast<uint8_t>(x / 2), p[1] = static_cast<uint8_t>(y / 2), p[2] = 200;
    }));
    PgrokFile(&rec, path.c_str());
  }
  // Appends to px without clearing it, so a caller that reuses the vector must empty it first.
  // Rows are copied as w * 3 bytes each, leaving out whatever rowsize adds, so pixel (x, y) starts
  // at (y * w + x) * 3.
  bool Render(PImageRing &v, int w, int h, std::vector<uint8_t> *px = nullptr) {
    _ImgStruct dst{};
    dst.xres = w;
    dst.yres = h;
    dst.csp = &ICS_sRGB;
    if (!PnewImage(&dst, 0)) return false;
    static const uint8_t bg[3] = {1, 2, 3};
    const bool ok = v.MapImage(&dst, bg);
    if (ok && px)
      for (int y = 0; y < h; y++)
        px->insert(px->end(), dst.img + static_cast<size_t>(y) * dst.rowsize,
                   dst.img + static_cast<size_t>(y) * dst.rowsize + w * 3);
    PfreeImage(&dst);
    return ok;
  }
  testutil::TempDir dir;
  std::string path;
  DBRecord rec{&PDBFInfo};
};

TEST_F(Ring, ZoomToFitPicksTheLimitingSide) {
  PImageRing v(rec);
  ASSERT_TRUE(Render(v, 200, 200));
  // The smaller ratio wins: 200 / 400 is below 200 / 300 here, and 100 / 300 is below 400 / 400 in
  // the next window.
  EXPECT_DOUBLE_EQ(v.GetZoom(), 200.0 / 400);
  ASSERT_TRUE(Render(v, 400, 100));
  EXPECT_DOUBLE_EQ(v.GetZoom(), 100.0 / 300);
  // Panning is ignored while fitting.
  v.SetOffset(10, 10);
  int dx, dy;
  v.GetOffset(&dx, &dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

TEST_F(Ring, MarginsTakeTheBackground) {
  PImageRing v(rec);
  std::vector<uint8_t> px;
  ASSERT_TRUE(Render(v, 200, 200, &px));  // 200 x 150 picture, 25-pixel bands
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(px[1], 2);
  EXPECT_EQ(px[2], 3);
  const size_t mid = (100 * 200 + 100) * 3;
  EXPECT_NEAR(px[mid + 2], 200, 4);
  // At 1:1 and panned to the right edge, the right part is background.
  v.SetZoomRatio(1, 1);
  // The window's centre now shows picture x 200 + 150 = 350, so column c shows 250 + c. Column 199
  // would be x 449, past the 400-pixel width, and column 10 is x 260, whose red is 130.
  v.SetOffset(150, 0);
  int dx, dy;
  v.GetOffset(&dx, &dy);
  EXPECT_EQ(dx, 150);
  px.clear();
  ASSERT_TRUE(Render(v, 200, 200, &px));
  EXPECT_EQ(px[(100 * 200 + 199) * 3], 1);
  EXPECT_NEAR(px[(100 * 200 + 10) * 3], (200 + 150 - 100 + 10) / 2, 3);
}

TEST_F(Ring, ExposureWithinOnePercentChangesNothing) {
  PImageRing v(rec);
  v.SetExposure(2.0);
  double m;
  EXPECT_EQ(v.GetExposure(&m), 0);
  EXPECT_EQ(m, 2.0);
  // 2.015 is 0.75% above 2.0 and is dropped; 2.05 is 2.5% above and is taken.
  v.SetExposure(2.015);
  v.GetExposure(&m);
  EXPECT_EQ(m, 2.0);
  v.SetExposure(2.05);
  v.GetExposure(&m);
  EXPECT_EQ(m, 2.05);
}

// A view of a gray HDR picture: a manual exposure stays what was asked, and
// neither it nor switching to human-contrast mapping (the mesopic flag)
// decodes the file again.
class GrayRing : public testing::TestWithParam<displayfix::GrayKind> {
 protected:
  struct CountingRing : PImageRing {
    using PImageRing::PImageRing;
    int decodes = 0;
    // Counts the first load too, so a count of 1 means the file was never decoded again.
    bool NewOriginal() override {
      decodes++;
      return PImageRing::NewOriginal();
    }
  };
  void SetUp() override {
    const std::string path = dir.file(GetParam().file);
    ASSERT_TRUE(displayfix::WriteGrayKind(path, GetParam()));
    PgrokFile(&rec, path.c_str());
  }
  static bool Render(PImageRing &v) {
    _ImgStruct dst{};
    dst.xres = 64;
    dst.yres = 32;
    dst.csp = &ICS_sRGB;
    if (!PnewImage(&dst, 0)) return false;
    static const uint8_t bg[3] = {0, 0, 0};
    const bool ok = v.MapImage(&dst, bg);
    PfreeImage(&dst);
    return ok;
  }
  testutil::TempDir dir;
  DBRecord rec{&PDBFInfo};
};

INSTANTIATE_TEST_SUITE_P(Kinds, GrayRing, testing::ValuesIn(displayfix::kGrayKinds),
                         displayfix::GrayKindName);

TEST_P(GrayRing, ManualExposureIsKept) {
  CountingRing v(rec);
  ASSERT_TRUE(v.CheckLoad());
  v.SetExposure(3);
  // The second pass catches an exposure that survives the first drawing but is lost when the
  // planes are used again.
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(Render(v));
    double m = 0;
    EXPECT_EQ(v.GetExposure(&m), 0);
    EXPECT_NEAR(m, 3, 0.3);
  }
  EXPECT_EQ(v.decodes, 1);
}

TEST_P(GrayRing, HumanContrastKeepsThePlanes) {
  CountingRing v(rec);
  v.SetExposureMode(ExpModeAuto);
  ASSERT_TRUE(Render(v));
  // The flag is switched on and then off again, so a reload in either direction would raise the
  // count.
  v.SetExposureMode(ExpModeAuto | ExpModeHuman);
  ASSERT_TRUE(Render(v));
  v.SetExposureMode(ExpModeAuto);
  ASSERT_TRUE(Render(v));
  EXPECT_EQ(v.decodes, 1);
}

TEST_F(Ring, DestroyingAMemberDestroysTheRingUnlessUnlinked) {
  static int alive;
  struct Counted : PImageRing {
    explicit Counted(PImageRing *r) : PImageRing(nullptr, r) { alive++; }
    ~Counted() override { alive--; }
  };
  // The counter is static because a local struct cannot use the function's automatic variables;
  // the reset keeps repeated runs independent.
  alive = 0;
  auto *a = new Counted(nullptr);
  auto *b = new Counted(a);
  auto *c = new Counted(b);
  EXPECT_EQ(a->GetNext(), b);
  EXPECT_EQ(b->GetNext(), c);
  EXPECT_EQ(c->GetNext(), a);
  EXPECT_EQ(a->GetPrev(), c);
  // Takes a and c along with b, so neither pointer may be used or deleted after this.
  delete b;
  EXPECT_EQ(alive, 0);

  a = new Counted(nullptr);
  b = new Counted(a);
  c = new Counted(b);
  // Unlink returns the member that followed b and closes the ring around it. b is then alone, so
  // deleting it leaves two alive, and deleting a takes c with it.
  EXPECT_EQ(b->Unlink(), c);
  EXPECT_EQ(a->GetNext(), c);
  delete b;
  EXPECT_EQ(alive, 2);
  delete a;
  EXPECT_EQ(alive, 0);
}

TEST_F(Ring, SelectionsAreTheSameWhicheverWayTheyAreDragged) {
  DBRecord turned = rec;
  turned.SetField(PDBForient, 90L);
  PImageRing v(turned);
  // Turned by 90 degrees the picture is 300 x 400, so it fills this window at 1:1 without margins.
  ASSERT_TRUE(Render(v, 300, 400));
  v.SelectRect(30, 40, 120, 200);
  _ImgRect a;
  ASSERT_TRUE(v.GetSelection(&a));
  v.SelectRect(120, 200, 30, 40);
  _ImgRect b;
  ASSERT_TRUE(v.GetSelection(&b));
  EXPECT_EQ(a.xleft, b.xleft);
  EXPECT_EQ(a.xright, b.xright);
  EXPECT_EQ(a.ytop, b.ytop);
  EXPECT_EQ(a.ybottom, b.ybottom);
  // 1 stands for a partial selection, -1 for the whole picture and 0 for none.
  EXPECT_EQ(v.SomeSelected(), 1);
  v.SelectAll();
  EXPECT_EQ(v.SomeSelected(), -1);
  v.ClearSelection();
  EXPECT_EQ(v.SomeSelected(), 0);
}

TEST_F(Ring, OrientedRenderPlacesPixelsByTheOrientation) {
  DBRecord turned = rec;
  turned.SetField(PDBForient, 90L);
  PImageRing v(turned);
  v.SetZoomRatio(1, 1);
  std::vector<uint8_t> px;
  ASSERT_TRUE(Render(v, 300, 400, &px));
  // File pixel (x, y) lands at (299 - y, x): its red byte is x / 2.
  const int fx = 350, fy = 20;
  const size_t i = (static_cast<size_t>(fx) * 300 + (299 - fy)) * 3;
  EXPECT_NEAR(px[i], fx / 2, 3);
  EXPECT_NEAR(px[i + 1], fy / 2, 3);
}

}  // namespace
