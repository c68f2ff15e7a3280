/*
 * Checks image allocation, freeing, sub-images, clearing, shifting and box-filter scaling against
 * results worked out inside the tests. Pixels live either in a vector the test holds, with a null
 * frei in the image, or in a buffer made by the library and given back through PfreeImage. Many of
 * the tests walk a table of cases, fill the source with seeded random bytes, call the routine and
 * compare the resulting bytes. Refusals are checked through return values, outputs left alone and
 * the messages a MsgLog captures.
 */
#include "image/pimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "boxref.h"
#include "cacheprobe.h"
#include "msglog.h"

namespace {

// An image over a vector the test owns (frei null).
struct Buf {
  // Holds the bytes that im.img points into. Copying a Buf copies that pointer unchanged, so the
  // copy's image still addresses the original's bytes until img is set again.
  std::vector<uint8_t> mem;
  _ImgStruct im{};
  Buf(int w, int h, const _ImgColorSpace *cs, int pad = 0) {
    const int ps = ImgPixelSize(cs);
    im.xres = w;
    im.yres = h;
    im.csp = cs;
    // Bytes from one row to the next: 8 pixels of 3 bytes with pad 5 give 29. A nonzero pad
    // exposes code that takes the rows to be contiguous.
    im.rowsize = w * ps + pad;
    mem.assign(static_cast<size_t>(im.rowsize) * h, 0);
    // Taken after assign, since assign allocates the storage and an earlier pointer would not
    // refer to it.
    im.img = mem.data();
  }
  // An x equal to xres gives the first padding byte of the row, which the shift test uses.
  uint8_t *At(int x, int y) { return im.img + y * im.rowsize + x * ImgPixelSize(im.csp); }
};

// An image whose pixels come from PnewImage; freed on destruction.
struct Owned {
  // Starts without pixels, so a later PnewImage has to allocate; xres and yres are then the box
  // the picture must fit into.
  _ImgStruct im{};
  Owned(int w, int h, const _ImgColorSpace *cs) {
    im.xres = w;
    im.yres = h;
    im.csp = cs;
  }
  // Runs after a failed allocation too, which is fine because PfreeImage accepts an image whose
  // img is null.
  ~Owned() { PfreeImage(&im); }
};

// Fills the row padding as well as the pixels, so a stray write into the padding can be noticed.
// mt19937 gives the same sequence for the same seed, so a failure repeats.
void FillRandom(Buf &b, unsigned seed) {
  std::mt19937 rng(seed);
  for (auto &v : b.mem) v = static_cast<uint8_t>(rng());
}

TEST(Pimage, PixelSizes) {
  struct Case {
    const _ImgColorSpace *cs;
    int size;
  } cases[] = {{&ICS_sRGB, 3}, {&ICS_RGB709, 12}, {&ICS_XYZ, 12},
               {&ICS_Y8, 1},   {&ICS_Y16, 2},     {&ICS_Y, 4}};
  // The size is components times bytes per component: three bytes for ICS_sRGB, three floats or 12
  // bytes for ICS_RGB709. The 16-bit CMYK space below gives 4 * 2 = 8.
  for (const Case &c : cases) EXPECT_EQ(ImgPixelSize(c.cs), c.size);
  _ImgColorSpace cs = ICS_sRGB;
  cs.dtype = IDTushort;
  cs.format = IPFcmyk;
  EXPECT_EQ(ImgPixelSize(&cs), 8);
  cs.dtype = static_cast<ImgDataType>(3);
  EXPECT_EQ(ImgPixelSize(&cs), 0);
  // The data type is valid again here, so the next zero can come only from the pixel format.
  cs.dtype = IDTubyte;
  cs.format = static_cast<ImgPixelFormat>(-1);
  EXPECT_EQ(ImgPixelSize(&cs), 0);
  EXPECT_EQ(ImgPixelSize(nullptr), 0);
}

TEST(Pimage, MatchColorSpace) {
  // Each copy is changed in one field only, so a wrong answer points at the mask bit that covers
  // that field.
  _ImgColorSpace gamma = ICS_sRGB, prim = ICS_sRGB, white = ICS_sRGB, tiny = ICS_sRGB;
  gamma.gamma = 1.8f;
  prim.chroma[1][0] = 0.29f;
  white.chroma[3][1] = 0.33f;
  tiny.chroma[0][0] += 5e-6f;
  _ImgColorSpace ygray = ICS_Y8, alpha = ICS_Y8, alpha2 = ICS_Y8;
  ygray.chroma[1][0] = 0.5f;  // pairs other than 0 do not count for gray
  alpha.format = alpha2.format = IPFa;
  alpha2.chroma[0][0] = 0.9f;
  _ImgColorSpace cmyk = ICS_sRGB, cmyk2;
  cmyk.format = IPFcmyk;
  // Copied after the format is set, so the two spaces differ in pair 3 alone. For RGB that pair is
  // the white point and falls under ICMwhite; for CMYK it is a fourth primary under ICMprims.
  cmyk2 = cmyk;
  cmyk2.chroma[3][0] = 0.2f;
  struct Case {
    const char *name;
    const _ImgColorSpace *a, *b;
    int cm, want;
  } cases[] = {
      {"format only", &ICS_sRGB, &ICS_RGB709, ICMformat, 1},
      {"layout", &ICS_sRGB, &ICS_RGB709, PICMptype, 0},
      {"gray pair 0 only", &ICS_Y8, &ICS_Y16, ICMprims, 1},
      {"gray white is pair 0", &ICS_Y8, &ygray, PICMall & ~ICMdtype & ~ICMgamma, 1},
      {"prims imply format", &ICS_XYZ, &ICS_RGB709, ICMprims, 0},
      {"same pointer", &ICS_sRGB, &ICS_sRGB, PICMall, 1},
      {"gamma differs", &ICS_sRGB, &gamma, PICMall, 0},
      {"gamma not asked", &ICS_sRGB, &gamma, PICMptype | ICMprims | ICMwhite, 1},
      {"primary differs", &ICS_sRGB, &prim, ICMprims, 0},
      {"primary ignored for white", &ICS_sRGB, &prim, ICMwhite, 1},
      {"white differs", &ICS_sRGB, &white, ICMwhite, 0},
      {"white ignored for prims", &ICS_sRGB, &white, ICMprims, 1},
      {"within tolerance", &ICS_sRGB, &tiny, PICMall, 1},
      {"alpha has no chromaticities", &alpha, &alpha2, PICMall, 1},
      {"cmyk compares pair 3 as primary", &cmyk, &cmyk2, ICMprims, 0},
      {"null", &ICS_sRGB, nullptr, 0, 0},
  };
  // The null case passes an empty mask: a missing space never matches, even when nothing is asked
  // to be compared.
  for (const Case &c : cases) EXPECT_EQ(PmatchColorSpace(c.a, c.b, c.cm), c.want) << c.name;
}

TEST(Pimage, NewImageFitsAspect) {
  // aspect is height over width and the given size is a limit. In a 200 x 200 box, 0.75 lowers the
  // height to 150 and 2.0 lowers the width to 100. An aspect of 0 keeps the box, and 1e-6, which
  // would give a height of 0.0002, is held at one row.
  struct Case {
    int w, h;
    double aspect;
    int wantw, wanth;
  } cases[] = {
      {200, 200, 0.75, 200, 150}, {200, 200, 2.0, 100, 200}, {200, 200, 0.0, 200, 200},
      {300, 100, 1.0, 100, 100},  {200, 200, 1e-6, 200, 1},  {200, 200, 1e9, 1, 200},
  };
  for (const Case &c : cases) {
    Owned o(c.w, c.h, &ICS_sRGB);
    ASSERT_EQ(PnewImage(&o.im, c.aspect), 1);
    EXPECT_EQ(o.im.xres, c.wantw);
    EXPECT_EQ(o.im.yres, c.wanth);
    EXPECT_EQ(o.im.rowsize, 3 * c.wantw);
    EXPECT_EQ(o.im.frei, &free);
    ASSERT_NE(o.im.img, nullptr);
    std::memset(o.im.img, 1,
                static_cast<size_t>(o.im.rowsize) * o.im.yres);  // ASan checks the size
  }
}

TEST(Pimage, NewImageRejects) {
  MsgLog log;
  _ImgStruct none{};
  EXPECT_EQ(PnewImage(nullptr, 0), 0);
  none.xres = 10;
  none.yres = 10;
  EXPECT_EQ(PnewImage(&none, 0), 0);  // no color space
  none.csp = &ICS_sRGB;
  none.yres = 0;
  EXPECT_EQ(PnewImage(&none, 0), 0);
  EXPECT_EQ(none.img, nullptr);

  // A caller-supplied buffer is accepted when its rows are wide enough.
  Buf b(10, 4, &ICS_sRGB);
  // Shares b's pixels, with rows of 10 * 3 = 30 bytes. As img is already set, PnewImage only
  // checks the layout: 30 and -30 both hold a row, 29 does not and is left as it was.
  _ImgStruct im = b.im;
  EXPECT_EQ(PnewImage(&im, 0), 1);
  EXPECT_EQ(im.img, b.im.img);
  EXPECT_EQ(im.frei, nullptr);
  im.rowsize = -30;  // bottom-up rows
  EXPECT_EQ(PnewImage(&im, 0), 1);
  im.rowsize = 29;
  EXPECT_EQ(PnewImage(&im, 0), 0);
  EXPECT_EQ(im.rowsize, 29);
  // The refusals up to here are silent; only the sizes below raise a message.
  EXPECT_TRUE(log.Messages().empty());

  // Sizes whose byte counts do not fit fail as out of memory, never wrap.
  struct Big {
    int w, h;
    const _ImgColorSpace *cs;
  } bigs[] = {{0x40000000, 1, &ICS_sRGB},
              {0x7fffffff, 0x7fffffff, &ICS_RGB709},
              {0x2aaaaaab, 2, &ICS_sRGB}};
  // Each size breaks a signed 32-bit byte count. 0x2aaaaaab is the narrowest such width for 3-byte
  // pixels: 715827883 * 3 = 2147483649, two more than the largest int.
  for (const Big &c : bigs) {
    log.Clear();
    Owned o(c.w, c.h, c.cs);
    EXPECT_EQ(PnewImage(&o.im, 0), 0);
    EXPECT_EQ(o.im.img, nullptr);
    auto msgs = log.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].cls, "memory");
    // rfind limited to position 0 tests for a prefix, so the rest of the text may vary.
    EXPECT_EQ(msgs[0].text.rfind("Out of memory", 0), 0u) << msgs[0].text;
  }
}

TEST(Pimage, FreeImage) {
  Owned o(4, 4, &ICS_sRGB);
  ASSERT_EQ(PnewImage(&o.im, 0), 1);
  PfreeImage(&o.im);
  EXPECT_EQ(o.im.img, nullptr);
  // Freeing clears img but keeps frei. The null img is what makes the second call, and the one in
  // the destructor, harmless.
  EXPECT_EQ(o.im.frei, &free);
  PfreeImage(&o.im);  // nothing left to free
  PfreeImage(nullptr);
  Buf b(2, 2, &ICS_sRGB);
  PfreeImage(&b.im);  // borrowed pixels stay
  EXPECT_EQ(b.im.img, b.mem.data());
}

TEST(Pimage, Subimage) {
  Buf b(8, 6, &ICS_sRGB, 5);
  FillRandom(b, 1);
  // Rectangles are half-open: {7, 8, 5, 6} is the last pixel of the 8 x 6 image, while an xright
  // of 9 lies outside. Empty rectangles such as {3, 3, 1, 4} and reversed ones are refused.
  struct Case {
    _ImgRect r;
    int ok;
  } cases[] = {
      {{2, 5, 1, 4}, 1}, {{0, 8, 0, 6}, 1}, {{7, 8, 5, 6}, 1},
      {{3, 3, 1, 4}, 0}, {{2, 5, 4, 4}, 0}, {{-1, 5, 1, 4}, 0},
      {{2, 9, 1, 4}, 0}, {{2, 5, 1, 7}, 0}, {{5, 2, 1, 4}, 0},
  };
  for (const Case &c : cases) {
    _ImgStruct sub{};
    sub.xres = -7;  // untouched on failure
    EXPECT_EQ(PsetSubimage(&sub, &b.im, &c.r), c.ok);
    if (!c.ok) {
      EXPECT_EQ(sub.xres, -7);
      continue;
    }
    EXPECT_EQ(sub.xres, c.r.xright - c.r.xleft);
    EXPECT_EQ(sub.yres, c.r.ybottom - c.r.ytop);
    // The parent's row step is kept, so moving down a row skips the parent's pixels beside the
    // rectangle.
    EXPECT_EQ(sub.rowsize, b.im.rowsize);
    EXPECT_EQ(sub.csp, b.im.csp);
    EXPECT_EQ(sub.frei, nullptr);
    // With 29-byte rows, the rectangle {2, 5, 1, 4} starts at byte 1 * 29 + 2 * 3 = 35.
    EXPECT_EQ(sub.img, b.At(c.r.xleft, c.r.ytop));
  }
  _ImgStruct sub;
  const _ImgRect r = {0, 1, 0, 1};
  EXPECT_EQ(PsetSubimage(nullptr, &b.im, &r), 0);
  EXPECT_EQ(PsetSubimage(&sub, nullptr, &r), 0);
  EXPECT_EQ(PsetSubimage(&sub, &b.im, nullptr), 0);
  _ImgStruct empty = b.im;
  empty.img = nullptr;
  EXPECT_EQ(PsetSubimage(&sub, &empty, &r), 0);
}

TEST(Pimage, ClearRectTouchesExactlyTheRectangle) {
  struct Case {
    const char *name;
    const _ImgColorSpace *cs;
    int pad;
    _ImgRect r;
    bool value;
  } cases[] = {
      {"inner, zero", &ICS_sRGB, 0, {2, 6, 1, 4}, false},
      {"inner, value", &ICS_sRGB, 3, {1, 7, 2, 5}, true},
      {"whole, zero, packed", &ICS_sRGB, 0, {0, 9, 0, 6}, false},
      {"float, value", &ICS_RGB709, 4, {3, 4, 0, 6}, true},
      {"gray16, value", &ICS_Y16, 1, {0, 9, 5, 6}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Buf b(9, 6, c.cs, c.pad);
    FillRandom(b, 7);
    const std::vector<uint8_t> before = b.mem;
    const int ps = ImgPixelSize(c.cs);
    std::vector<uint8_t> pf(ps);
    // Each byte of the fill pixel is different, so swapped components or a fill starting at the
    // wrong byte would show.
    for (int i = 0; i < ps; i++) pf[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(PclearRect(&b.im, &c.r, c.value ? pf.data() : nullptr), 1);
    // Walks the whole buffer, padding included, and turns each offset back into a position. In the
    // gray16 case rows are 9 * 2 + 1 = 19 bytes, so offset 113 is row 5, byte 18: padding, which
    // must keep its old value.
    for (size_t off = 0; off < b.mem.size(); off++) {
      const int y = static_cast<int>(off / b.im.rowsize), xb = static_cast<int>(off % b.im.rowsize);
      const int x = xb / ps;
      const bool inside =
          xb < 9 * ps && x >= c.r.xleft && x < c.r.xright && y >= c.r.ytop && y < c.r.ybottom;
      const uint8_t want = !inside ? before[off] : c.value ? pf[xb % ps] : 0;
      ASSERT_EQ(b.mem[off], want) << "x " << x << " y " << y;
    }
  }
  Buf b(4, 4, &ICS_sRGB);
  const _ImgRect bad = {0, 5, 0, 4};
  EXPECT_EQ(PclearRect(&b.im, &bad, nullptr), 0);
  PclearImage(nullptr, nullptr);
  b.im.csp = nullptr;
  PclearImage(&b.im, nullptr);
}

// udp is the vector to append to. The rectangle is copied, so r need not stay valid after the
// callback returns.
void RecordStrip(_ImgStruct *, const _ImgRect *r, void *udp) {
  static_cast<std::vector<_ImgRect> *>(udp)->push_back(*r);
}
bool RectEq(const _ImgRect &a, const _ImgRect &b) {
  return a.xleft == b.xleft && a.xright == b.xright && a.ytop == b.ytop && a.ybottom == b.ybottom;
}

TEST(Pimage, ShiftMovesPixelsAndReportsStrips) {
  struct Case {
    int dx, dy;
    // The uncovered areas in the order reported: first the full-width band, then the side band
    // over the remaining rows, so the two never overlap. For dx -10, dy 5 these are rows 0 to 5,
    // then columns 90 to 100 of rows 5 to 50. A shift by the full width or height gives one strip,
    // and no shift gives none.
    std::vector<_ImgRect> strips;
  } cases[] = {
      {10, 0, {{0, 10, 0, 50}}},
      {-10, 5, {{0, 100, 0, 5}, {90, 100, 5, 50}}},
      {100, 0, {{0, 100, 0, 50}}},
      {0, -50, {{0, 100, 0, 50}}},
      {3, 7, {{0, 100, 0, 7}, {0, 3, 7, 50}}},
      {-4, -6, {{0, 100, 44, 50}, {96, 100, 0, 44}}},
      {0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
    Buf b(100, 50, &ICS_sRGB, 6);
    FillRandom(b, 3);
    const Buf before = b;
    std::vector<_ImgRect> got;
    ASSERT_EQ(PshiftImageCB(&b.im, c.dx, c.dy, RecordStrip, &got), 1);
    ASSERT_EQ(got.size(), c.strips.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(RectEq(got[i], c.strips[i])) << i;
    Buf old = before;
    // The copied image still points at b's shifted pixels. Without this line the test would
    // compare the result with itself.
    old.im.img = old.mem.data();
    for (int y = 0; y < 50; y++)
      for (int x = 0; x < 100; x++) {
        // The pixel now at x, y came from x - dx, y - dy. With dx -10, column 85 holds old column
        // 95, while column 90 would need column 100 and so belongs to a strip.
        const int sx = x - c.dx, sy = y - c.dy;
        if (sx < 0 || sx >= 100 || sy < 0 || sy >= 50) continue;  // uncovered
        ASSERT_EQ(std::memcmp(b.At(x, y), old.At(sx, sy), 3), 0) << x << "," << y;
      }
    for (int y = 0; y < 50; y++)  // row padding untouched
      ASSERT_EQ(std::memcmp(b.At(100, y), old.At(100, y), 6), 0);
  }
  Buf b(10, 10, &ICS_sRGB);
  EXPECT_EQ(PshiftImageCB(&b.im, 2, 2, nullptr, nullptr), 1);
  b.im.img = nullptr;
  EXPECT_EQ(PshiftImageCB(&b.im, 2, 2, nullptr, nullptr), 0);
  EXPECT_EQ(PshiftImageCB(nullptr, 2, 2, nullptr, nullptr), 0);
}

// Rows stored bottom-up (negative rowsize) shift correctly as well.
TEST(Pimage, ShiftBottomUpRows) {
  // The shift works in place, so rows overlap their sources; both signs of dy are tried because
  // they need opposite copying orders.
  for (auto [dx, dy] : {std::pair{3, 2}, std::pair{-2, -3}, std::pair{0, 4}, std::pair{-5, 1}}) {
    SCOPED_TRACE(testing::Message() << "dx " << dx << " dy " << dy);
    Buf b(20, 12, &ICS_sRGB);
    FillRandom(b, 21);
    _ImgStruct up = b.im;
    up.img = b.mem.data() + 11 * b.im.rowsize;  // row 0 is the last row in memory
    up.rowsize = -b.im.rowsize;
    // Image row y is memory row 11 - y, so positions are worked out here without using the
    // negative rowsize under test.
    auto at = [&](const std::vector<uint8_t> &mem, int x, int y) {
      return &mem[(11 - y) * b.im.rowsize + 3 * x];
    };
    const std::vector<uint8_t> before = b.mem;
    ASSERT_EQ(PshiftImageCB(&up, dx, dy, nullptr, nullptr), 1);
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 20; x++) {
        const int sx = x - dx, sy = y - dy;
        if (sx < 0 || sx >= 20 || sy < 0 || sy >= 12) continue;
        ASSERT_EQ(std::memcmp(at(b.mem, x, y), at(before, sx, sy), 3), 0) << x << "," << y;
      }
  }
}

// The leading :: selects the global function with seven arguments. Inside this namespace the plain
// name would find only this wrapper.
void ReferenceBoxfilt(std::vector<uint8_t> &out, int w, int h, const Buf &src) {
  ::ReferenceBoxfilt(out, w, h, src.im.img, src.im.xres, src.im.yres, src.im.rowsize);
}

TEST(Pimage, BoxfiltMatchesTheArithmetic) {
  struct Case {
    int W, H, w, h;
  } cases[] = {
      {40, 30, 10, 10},  {40, 30, 13, 7}, {100, 75, 8, 6},      {33, 17, 32, 16},
      {10, 10, 20, 30},  {10, 10, 10, 3}, {10, 10, 3, 10},      {7, 5, 6, 5},
      {50, 2, 5, 2},     {64, 64, 1, 1},  {600, 400, 300, 200}, {375, 250, 300, 200},
      {299, 3, 300, 1},  {5, 700, 1, 2},  {200, 100, 1, 1},     {300, 300, 2, 3},
      {4000, 30, 10, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " -> " << c.w << "x" << c.h);
    Buf src(c.W, c.H, &ICS_sRGB, 2);
    FillRandom(src, c.W * 31 + c.h);
    std::vector<uint8_t> want;
    ReferenceBoxfilt(want, c.w, c.h, src);
    Owned dst(c.w, c.h, &ICS_sRGB);
    ASSERT_EQ(PboxfiltImage(&dst.im, &src.im), 1);
    ASSERT_EQ(dst.im.xres, c.w);
    ASSERT_EQ(dst.im.yres, c.h);
    // No rounding difference is tolerated. Comparing in one go relies on the output rows being
    // packed, with 3 bytes a pixel.
    ASSERT_EQ(std::memcmp(dst.im.img, want.data(), want.size()), 0);
  }
  // A box large enough to need wide sums: all-white stays white.
  Buf white(3000, 300, &ICS_sRGB);
  std::memset(white.mem.data(), 255, white.mem.size());
  Owned one(1, 1, &ICS_sRGB);
  // The single output pixel averages 900,000 source pixels, whose sum is 229,500,000 per component
  // even before any weighting. A sum that overflowed would not come back as 255.
  ASSERT_EQ(PboxfiltImage(&one.im, &white.im), 1);
  EXPECT_EQ(one.im.img[0], 255);
  EXPECT_EQ(one.im.img[2], 255);
}

TEST(Pimage, BoxfiltCopiesAndRefuses) {
  MsgLog log;
  // Equal sizes copy any layout and adopt the source's color space.
  _ImgColorSpace mine = ICS_RGB709;
  // The layout stays that of ICS_RGB709, so the copy is allowed, and the separate object lets the
  // pointer check below see whose color space the output has.
  mine.gamma = 1.5f;
  Buf src(5, 4, &mine, 8);
  FillRandom(src, 5);
  Buf dst(5, 4, &ICS_RGB709);
  ASSERT_EQ(PboxfiltImage(&dst.im, &src.im), 1);
  EXPECT_EQ(dst.im.csp, &mine);
  // Source rows are 68 bytes apart and output rows 60, so each image must be stepped by its own
  // rowsize.
  for (int y = 0; y < 4; y++) EXPECT_EQ(std::memcmp(dst.At(0, y), src.At(0, y), 5 * 12), 0);
  EXPECT_EQ(PboxfiltImage(&src.im, &src.im), 1);
  EXPECT_TRUE(log.Messages().empty());

  // Another layout is refused; another size of anything but 24-bit RGB is
  // refused and leaves the output without pixels.
  Owned bytes(5, 4, &ICS_sRGB);
  EXPECT_EQ(PboxfiltImage(&bytes.im, &src.im), 0);
  Owned small(2, 2, &ICS_RGB709);
  EXPECT_EQ(PboxfiltImage(&small.im, &src.im), 0);
  EXPECT_EQ(small.im.img, nullptr);
  // Taken before the null calls below, so the count covers only the two refusals above.
  const auto texts = log.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Unmatched color space in PboxfiltImage");
  EXPECT_EQ(texts[1], "Unsupported color space in PboxfiltImage");
  EXPECT_EQ(PboxfiltImage(nullptr, &src.im), 0);
  EXPECT_EQ(PboxfiltImage(&small.im, nullptr), 0);
}

TEST(Pimage, RenderImageFitsAspect) {
  MsgLog log;
  Buf src(400, 200, &ICS_sRGB);
  FillRandom(src, 9);
  Owned out(100, 100, &ICS_sRGB);
  // The source has height over width 0.5, so the 100 x 100 box yields 100 x 50.
  ASSERT_EQ(PrenderImageI(&out.im, &src.im), 1);
  EXPECT_EQ(out.im.xres, 100);
  EXPECT_EQ(out.im.yres, 50);
  std::vector<uint8_t> want;
  ReferenceBoxfilt(want, 100, 50, src);
  EXPECT_EQ(std::memcmp(out.im.img, want.data(), want.size()), 0);

  Owned zero(0, 100, &ICS_sRGB);
  EXPECT_EQ(PrenderImageI(&zero.im, &src.im), 0);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Illegal output resolution"});
  Buf nosize(0, 0, &ICS_sRGB);
  // Pixels are lent to the empty image so that its zero size is the only reason to refuse it.
  nosize.im.img = src.im.img;
  EXPECT_EQ(PrenderImageI(&out.im, &nosize.im), 0);
  EXPECT_EQ(PrenderImageI(nullptr, &src.im), 0);
}

// Pixel buffers are charged to the memory budget: each allocation makes room
// under it first, purging the probe.
TEST(Pimage, PixelBuffersComeFromTheBudget) {
  CacheProbe probe;
  Buf src(60, 40, &ICS_sRGB);
  FillRandom(src, 11);
  struct Case {
    const char *name;
    int (*op)(_ImgStruct *out, const _ImgStruct *src);
  } cases[] = {
      {"PnewImage", [](_ImgStruct *out, const _ImgStruct *) { return PnewImage(out, 0.5); }},
      {"PboxfiltImage", [](_ImgStruct *out, const _ImgStruct *s) { return PboxfiltImage(out, s); }},
      {"PrenderImageI", [](_ImgStruct *out, const _ImgStruct *s) { return PrenderImageI(out, s); }},
  };
  for (const Case &c : cases) {
    // Refilled for each case, so that purged afterwards speaks of this call and not of the one
    // before.
    probe.Refill();
    Owned out(30, 30, &ICS_sRGB);
    ASSERT_EQ(c.op(&out.im, &src.im), 1) << c.name;
    EXPECT_TRUE(probe.purged) << c.name;
  }
}

TEST(Pimage, GrayExpandsInPlace) {
  std::vector<uint8_t> buf(3 * 5);
  const uint8_t gray[5] = {0, 17, 128, 200, 255};
  std::memcpy(buf.data(), gray, 5);
  // The 5 gray bytes sit at the front of the 15-byte output, so expansion has to go from the last
  // pixel to the first. Writing pixel 1 to bytes 3 to 5 early would destroy grays 3 and 4 before
  // they are read.
  EXPECT_EQ(PgetRGB24fromY8(buf.data(), buf.data(), 5), buf.data());
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(buf[3 * i + k], gray[i]);
  EXPECT_EQ(PgetRGB24fromY8(buf.data(), nullptr, 5), buf.data());
  EXPECT_EQ(PgetRGB24fromY8(buf.data(), gray, -1), buf.data());
}

}  // namespace
