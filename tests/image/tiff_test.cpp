// The TIFF reader and writer: files made by libtiff calls here (tifffix.h)
// or by the writer itself, and broken directories made byte by byte
// (tiffbuild.h).
#include "image/formats/tiff/tiff.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tone/tmexpect.h"
#include "color/color.h"
#include "image/formats/tiff/tiffmsg.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "testutil.h"
#include "tiffbuild.h"
#include "tifffix.h"

namespace {

using tifffix::Recipe;

// An open reader, closed at the end of the scope.
struct Open {
  // TRopen gives null when the file cannot be taken as a TIFF at all. For a TIFF whose layout is
  // refused it gives a live reader with errCode and errMsg set. Tests therefore check ir first and
  // errCode second.
  explicit Open(const std::string &path) : ir(TRopen(path.c_str())) {}
  ~Open() {
    // ir may be null, since some tests open files that are refused outright.
    if (ir) TRclose(ir);
  }
  // The destructor closes ir, so a copy would close the same reader twice.
  Open(const Open &) = delete;
  Open &operator=(const Open &) = delete;
  TIFFReader *tr() const { return static_cast<TIFFReader *>(ir); }
  _ImgReader *ir;
};

// Reads rectangle r at step s as cs into a buffer of the test's own; when
// the reader refuses cs it delivers into a buffer of its own, which is
// copied. *got receives the delivered space.
std::vector<uint8_t> Read(_ImgReader *ir, const _ImgColorSpace &cs, _ImgRect r, int s = 1,
                          _ImgColorSpace *got = nullptr, ImgReadErr *err = nullptr) {
  // Each edge is divided by the step before subtracting, which is the reader's own rule for the
  // size of a reduced read. For columns 3 to 44 at step 3 this gives 44/3 - 3/3 = 14 - 1 = 13, not
  // 41/3. An empty or reversed rectangle gives zero or less.
  const int64_t w = r.xright / s - r.xleft / s, h = r.ybottom / s - r.ytop / s;
  // At least one byte is kept even for an impossible rectangle, so that out.data() is not null. A
  // null rb.buf would ask the reader to allocate a buffer instead.
  std::vector<uint8_t> out(w > 0 && h > 0 ? static_cast<size_t>(w * h) * ImgPixelSize(&cs) : 1);
  _ImgReadBuf rb{};
  rb.cs = cs;
  rb.r = r;
  rb.subsample = s;
  rb.buf = out.data();
  const ImgReadErr e = TRreadRec(ir, &rb);
  if (err) *err = e;
  if (got) *got = rb.cs;
  // A changed pointer means that the reader allocated. The size must then come from the rectangle
  // and space it wrote back into rb, because both may differ from the request. After an error
  // nothing is copied, but the buffer is still freed here, as it belongs to the caller.
  if (rb.buf != out.data()) {
    const size_t m = static_cast<size_t>(rb.r.xright / s - rb.r.xleft / s) *
                     (rb.r.ybottom / s - rb.r.ytop / s) * ImgPixelSize(&rb.cs);
    out.assign(rb.buf, rb.buf + (e == IREnone ? m : 0));
    free(rb.buf);
  }
  return out;
}

// The rectangle's fields run left, right, top, bottom, with right and bottom exclusive.
_ImgRect Whole(const _ImgReader *ir) {
  return _ImgRect{0, ir->xres, 0, ir->yres};
}

// Copying the bytes avoids reading floats through a byte pointer. A remainder of fewer than four
// bytes is dropped.
std::vector<float> Floats(const std::vector<uint8_t> &b) {
  std::vector<float> f(b.size() / 4);
  memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

// Writes px (xres x yres of csp) with the project's writer.
int Write(const std::string &path, const _ImgColorSpace *csp, int xres, int yres, const void *px,
          int quality = -1, const _ImgInfo *info = nullptr) {
  // The result is the length of the file in bytes, or 0 when the picture could not be written.
  // Rows are taken to lie one after another without padding; tests that need padded rows fill a
  // _ImgWriteBuf themselves.
  _ImgWriteBuf wb{};
  wb.xres = xres;
  wb.yres = yres;
  wb.rowsize = xres * ImgPixelSize(csp);
  wb.pixAspect = 1.0f;
  wb.csp = csp;
  if (info) wb.info = *info;
  // This comes after the copy of info so that an explicit quality wins over the one in the record.
  // With the default of -1 the quality flag stays as info left it, or unset when there is no info.
  if (quality >= 0) {
    wb.info.flags |= IIFquality;
    wb.info.quality = quality;
  }
  wb.img = static_cast<const uint8_t *>(px);
  return TiffWriteImage(path.c_str(), &wb);
}

// A float picture of three channels with a wide dynamic range.
std::vector<float> HdrPattern(int w, int h) {
  std::vector<float> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The exponent climbs from -4 to just under 2.5, so base runs from about 0.018 to 12. It
      // grows with every pixel in reading order, and tests that compare early and late pixels
      // depend on that.
      const float base =
          std::exp((x + y * w) * 6.5f / (w * h) - 4.0f);  // within 24-bit LogLuv's range
      float *p = &px[3 * (static_cast<size_t>(y) * w + x)];
      // Red cycles through 0.5, 0.75 and 1 times base along a row, and blue through 0.4, 0.6, 0.8
      // and 1 down the columns. Green is base itself, so channel 1 is the smooth ramp, and it
      // serves as Y when the data are written as XYZ.
      p[0] = base * (0.5f + 0.5f * (x % 3) / 2.0f);
      p[1] = base;
      p[2] = base * (0.4f + 0.6f * (y % 4) / 3.0f);
    }
  return px;
}

// GoogleTest builds a new fixture for each test, so no two tests share a tmp object. Inside one
// test, loops reuse a file name and overwrite the file of the previous case.
class TiffTest : public ::testing::Test {
 protected:
  testutil::TempDir tmp;
  std::string path(const char *name) { return tmp.file(name); }
};

// ---- opening ----

TEST_F(TiffTest, EncodingTextsAndNativeSpaces) {
  struct Case {
    Recipe recipe;
    const char *encoding;
    ImgDataType dtype;
    ImgPixelFormat format;
    float gamma;
  };
  Recipe rgb;
  rgb.w = 640, rgb.h = 480;
  Recipe lzw = rgb;
  lzw.comp = COMPRESSION_LZW;
  Recipe gray;
  gray.phot = PHOTOMETRIC_MINISBLACK, gray.spp = 1, gray.comp = COMPRESSION_PACKBITS;
  Recipe rgb16;
  rgb16.bps = 16, rgb16.comp = COMPRESSION_ADOBE_DEFLATE;
  Recipe grayf;
  grayf.phot = PHOTOMETRIC_MINISBLACK, grayf.spp = 1, grayf.bps = 32,
  grayf.sf = SAMPLEFORMAT_IEEEFP;
  // The name of a compression takes the place of the bit depth in the text: deflated 16-bit data
  // are "Deflated RGB", while the same samples uncompressed are "48-bit RGB" in
  // WriterRowsRoundTrip. Byte samples are reported with gamma 2.2, 16-bit and float samples with
  // 1.0.
  const Case cases[] = {
      {rgb, "24-bit RGB", IDTubyte, IPFrgb, 2.2f},
      {lzw, "LZW RGB", IDTubyte, IPFrgb, 2.2f},
      {gray, "RLE grayscale", IDTubyte, IPFy, 2.2f},
      {rgb16, "Deflated RGB", IDTushort, IPFrgb, 1.0f},
      {grayf, "32-bit grayscale", IDTfloat, IPFy, 1.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string f = path("enc.tif");
    // Samples times bits over 8 gives the bytes of the whole picture: 640 * 480 * 3 * 8 / 8 =
    // 921600 for the first case. The pixel values do not matter here, as only the opened reader's
    // fields are checked.
    const size_t n = static_cast<size_t>(c.recipe.w) * c.recipe.h * c.recipe.spp * c.recipe.bps / 8;
    ASSERT_TRUE(tifffix::Make(f, c.recipe, std::vector<uint8_t>(n, 1)));
    Open o(f);
    ASSERT_NE(o.ir, nullptr);
    EXPECT_EQ(o.ir->errCode, IREnone) << o.ir->errMsg;
    EXPECT_STREQ(o.ir->encoding, c.encoding);
    EXPECT_EQ(o.ir->xres, static_cast<int>(c.recipe.w));
    EXPECT_EQ(o.ir->cs.dtype, c.dtype);
    EXPECT_EQ(o.ir->cs.format, c.format);
    EXPECT_FLOAT_EQ(o.ir->cs.gamma, c.gamma);
  }
}

TEST_F(TiffTest, RefusedLayoutsName) {
  struct Case {
    Recipe recipe;
    const char *msg;
  };
  // Four samples are refused with Recipe's default layout, yet
  // StripsTilesAndPlanesDeliverThePicture reads RGBA when its planes are stored separately. The
  // refusal depends on the layout as well as on the count.
  Recipe rgba;
  rgba.spp = 4;
  Recipe b12;
  b12.bps = 12;  // written as raw bytes; only the tags matter
  Recipe f64;
  f64.bps = 64, f64.sf = SAMPLEFORMAT_IEEEFP;
  Recipe sint;
  sint.sf = SAMPLEFORMAT_INT;
  // Without JPEG compression YCbCr is refused; JpegYCbCrIsReadAsRgb covers the form that is
  // accepted.
  Recipe ycc;
  ycc.phot = PHOTOMETRIC_YCBCR;
  Recipe cmyk;
  cmyk.phot = PHOTOMETRIC_SEPARATED, cmyk.spp = 4;
  // Recipe's default picture is 16 pixels wide, so a tile 32 wide is already too much while its
  // height of 16 fits.
  Recipe wide;
  wide.tw = 32, wide.th = 16;
  const Case cases[] = {
      {rgba, "inconsistent samples/pixel"},
      {b12, "unsupported bits/sample (12)"},
      {f64, "unsupported float size (64 bits)"},
      {sint, "unsupported data format (2)"},
      {ycc, "cannot convert YCbCr color space"},
      {cmyk, "unsupported photometric interpretation (5)"},
      {wide, "tiles wider than image"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    const std::string f = path("bad.tif");
    // Room for 32 x 32 pixels covers both the default 16 x 16 picture and the 32-wide tile. For
    // 12-bit samples this is 32 * 32 * 3 * 12 / 8 = 4608 bytes.
    const size_t n = (static_cast<size_t>(32) * 32 * c.recipe.spp * c.recipe.bps + 7) / 8;
    ASSERT_TRUE(tifffix::Make(f, c.recipe, std::vector<uint8_t>(n, 0)));
    Open o(f);
    // A refused layout still yields a reader, because the error code and the message live in it.
    ASSERT_NE(o.ir, nullptr);
    EXPECT_EQ(o.ir->errCode, IREunsupported);
    EXPECT_STREQ(o.ir->errMsg, c.msg);
  }
}

// Directories that no libtiff writer makes: only the tags are there.
TEST_F(TiffTest, RefusedLogLayouts) {
  struct Case {
    uint16_t phot, comp, planar;
    const char *msg;
  };
  // Each case has one fault. The last one has the right compression, so that the check of the
  // planar layout is the one that answers.
  const Case cases[] = {
      {PHOTOMETRIC_LOGL, COMPRESSION_NONE, 1, "LogL format must be SGILOG compressed"},
      {PHOTOMETRIC_LOGLUV, COMPRESSION_LZW, 1, "LogLuv format must be SGILOG compressed"},
      {PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 2, "LogLuv format must be contiguous"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.msg);
    tiffbuild::Builder b(true);
    const int d = b.AddIfd();
    // Tags are added in ascending order, as TIFF requires of a directory. Entries 259, 262 and 284
    // come from the case and the rest stay fixed, so a refusal can be traced to those three.
    b.Short(d, 256, {8});
    b.Short(d, 257, {8});
    b.Short(d, 258, {16, 16, 16});
    b.Short(d, 259, {c.comp});
    b.Short(d, 262, {c.phot});
    b.Long(d, 273, {8, 8, 8});
    b.Short(d, 277, {3});
    b.Short(d, 278, {8});
    b.Long(d, 279, {1, 1, 1});
    b.Short(d, 284, {c.planar});
    const std::string f = path("log.tif");
    std::ofstream(f, std::ios::binary) << b.Build();
    Open o(f);
    ASSERT_NE(o.ir, nullptr);
    EXPECT_EQ(o.ir->errCode, IREunsupported);
    EXPECT_STREQ(o.ir->errMsg, c.msg);
  }
}

TEST_F(TiffTest, NotATiffGivesNullAndLibtiffStaysQuiet) {
  const std::string f = path("x.tif");
  std::ofstream(f) << "not a TIFF file at all";
  // A file that is not a TIFF gives null, with no reader to hold an error, so the only trace of
  // the reason is the global TiffMessageBuffer. It is checked after the null-name call too, which
  // must leave the text in place.
  EXPECT_EQ(TRopen(f.c_str()), nullptr);
  EXPECT_EQ(TRopen(nullptr), nullptr);
  EXPECT_NE(TiffMessageBuffer[0], '\0');  // libtiff's complaint, kept instead of printed
}

// ---- pixels ----

TEST_F(TiffTest, StripsTilesAndPlanesDeliverThePicture) {
  struct Case {
    const char *name;
    uint16_t planar;
    uint32_t rps, tw, th;
    uint16_t spp;
  };
  // A case gives either rows per strip or a tile size and leaves the other at 0. The RGBA cases
  // check that the fourth plane is skipped and does not shift the three that are delivered.
  const Case cases[] = {
      {"strips", 1, 5, 0, 0, 3},
      {"separate strips", 2, 7, 0, 0, 3},
      {"tiles", 1, 0, 16, 16, 3},
      {"separate tiles", 2, 0, 16, 32, 3},
      {"separate RGBA strips", 2, 4, 0, 0, 4},
      {"separate RGBA tiles", 2, 0, 32, 16, 4},
  };
  // Neither side is a multiple of a strip or tile size, so the last records are partial: 38 rows
  // in strips of 5 leave 3 over, and 45 columns in tiles of 16 leave 13.
  const uint32_t W = 45, H = 38;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recipe s;
    s.w = W, s.h = H, s.planar = c.planar, s.rps = c.rps, s.tw = c.tw, s.th = c.th, s.spp = c.spp;
    const std::vector<uint8_t> px = tifffix::Pattern8(W, H, c.spp);
    const std::string f = path("p.tif");
    ASSERT_TRUE(tifffix::Make(f, s, px));
    Open o(f);
    ASSERT_NE(o.ir, nullptr);
    ASSERT_EQ(o.ir->errCode, IREnone) << o.ir->errMsg;
    // The whole picture, then subsampled by 3 from an inner rectangle.
    std::vector<uint8_t> all = Read(o.ir, o.ir->cs, Whole(o.ir));
    // The delivery has three channels even when the file has four, hence 3 * i on one side and
    // c.spp * i on the other in the loop below.
    ASSERT_EQ(all.size(), static_cast<size_t>(W) * H * 3);
    for (uint32_t i = 0; i < W * H; i++)
      for (int k = 0; k < 3; k++) ASSERT_EQ(all[3 * i + k], px[c.spp * i + k]) << i;
    // At step 3 this gives 14 - 1 = 13 columns, x = 3 to 39, and 12 - 2 = 10 rows, y = 6 to 33.
    // Column 42 lies inside the rectangle but is not delivered, because 44 / 3 rounds down; that
    // is why the loops stop at 42 and 36.
    const _ImgRect r{3, 44, 6, 37};
    std::vector<uint8_t> sub = Read(o.ir, o.ir->cs, r, 3);
    ASSERT_EQ(sub.size(), static_cast<size_t>(44 / 3 - 1) * (37 / 3 - 2) * 3);
    size_t i = 0;
    for (int y = 6; y < 36; y += 3)
      for (int x = 3; x < 42; x += 3, i += 3)
        ASSERT_EQ(0, memcmp(&sub[i], &px[(static_cast<size_t>(y) * W + x) * c.spp], 3))
            << x << "," << y;
  }
}

TEST_F(TiffTest, ReadWithoutBufferDeliversTheRecordAtTheCorner) {
  Recipe s;
  s.w = 100, s.h = 90, s.tw = 32, s.th = 48;
  ASSERT_TRUE(tifffix::Make(path("t.tif"), s, tifffix::Pattern8(100, 90, 3)));
  Open o(path("t.tif"));
  ASSERT_NE(o.ir, nullptr);
  // fr is the rectangle of the first record, here one full 32 x 48 tile.
  EXPECT_EQ(o.ir->fr.xright, 32);
  EXPECT_EQ(o.ir->fr.ybottom, 48);
  // Zeroing the record leaves rb.buf null, which asks the reader to allocate and to deliver just
  // one record.
  _ImgReadBuf rb{};
  rb.cs = o.ir->cs;
  // The corner (70, 50) falls in the tile that spans columns 64 to 96 and rows 48 to 96. The
  // delivery starts at the corner and ends at column 96, where the tile ends, and at row 90, where
  // the picture ends.
  rb.r = {70, 100, 50, 90};
  rb.subsample = 2;
  ASSERT_EQ(TRreadRec(o.ir, &rb), IREnone) << o.ir->errMsg;
  // The tile at (64, 48), cut at the picture's right edge, at step 2.
  EXPECT_EQ(rb.r.xleft, 70);
  EXPECT_EQ(rb.r.xright, 96);
  EXPECT_EQ(rb.r.ybottom, 90);
  // Pattern8 holds x * 7 + y * 13 in channel 0, cut to a byte: 490 + 650 = 1140, which leaves 116.
  // This shows that the first pixel is the requested corner and not the tile's own.
  EXPECT_EQ(rb.buf[0], static_cast<uint8_t>(70 * 7 + 50 * 13));
  // A buffer allocated by the reader passes to the caller, who releases it with free.
  free(rb.buf);
}

TEST_F(TiffTest, BadRectanglesAreRefused) {
  ASSERT_TRUE(tifffix::Make(path("r.tif"), Recipe{}, tifffix::Pattern8(16, 16, 3)));
  Open o(path("r.tif"));
  // In a 16 x 16 picture these are an empty width, a right edge one past the end, a negative left
  // edge, a bottom edge one past the end, and a reversed pair.
  const _ImgRect bad[] = {{0, 0, 0, 4}, {0, 17, 0, 4}, {-1, 4, 0, 4}, {0, 4, 10, 17}, {5, 4, 0, 4}};
  for (const _ImgRect &r : bad) {
    ImgReadErr e;
    Read(o.ir, o.ir->cs, r, 1, nullptr, &e);
    EXPECT_EQ(e, IREunknown);
    EXPECT_STREQ(o.ir->errMsg, "bogus requested image rectangle");
  }
  // A step of 0 needs a request built by hand, since Read divides by the step. It gives the same
  // error code as a bad rectangle but another message.
  _ImgReadBuf rb{};
  rb.cs = o.ir->cs;
  rb.r = {0, 4, 0, 4};
  rb.subsample = 0;
  EXPECT_EQ(TRreadRec(o.ir, &rb), IREunknown);
  EXPECT_STREQ(o.ir->errMsg, "TIFF reader routine failure");
}

// Only the tile at (512, 512) holds decodable data; every other tile is
// damaged, so reading the rectangle succeeds only if no other tile is
// decoded.
TEST_F(TiffTest, RectangleInsideOneTileDecodesOnlyThatTile) {
  const std::string f = path("tiles.tif");
  Recipe s;
  // Tiles of 256 over 1000 pixels make a 4 x 4 grid. The tile kept intact covers 512 to 768 both
  // ways, so the rectangle 600 to 700 lies wholly inside it.
  s.w = s.h = 1000, s.tw = s.th = 256, s.comp = COMPRESSION_ADOBE_DEFLATE;
  ASSERT_TRUE(tifffix::Make(f, s, tifffix::Pattern8(1000, 1000, 3)));
  // Offsets and lengths are collected first and libtiff's handle is closed before the file is
  // changed under its name.
  std::vector<std::pair<uint64_t, uint64_t>> damage;
  {
    TIFF *t = TIFFOpen(f.c_str(), "r");
    ASSERT_NE(t, nullptr);
    const uint32_t keep = TIFFComputeTile(t, 512, 512, 0, 0);
    for (uint32_t i = 0; i < TIFFNumberOfTiles(t); i++)
      if (i != keep) damage.push_back({TIFFGetStrileOffset(t, i), TIFFGetStrileByteCount(t, i)});
    TIFFClose(t);
  }
  {
    std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
    // Each tile is overwritten in place with as many bytes as it had, so the directory and the
    // intact tile stay where they were. Bytes of 0xff cannot begin a zlib stream, so decoding such
    // a tile fails at its header.
    for (auto [off, len] : damage) {
      io.seekp(static_cast<std::streamoff>(off));
      io << std::string(len, '\xff');
    }
  }
  Open o(f);
  ASSERT_NE(o.ir, nullptr);
  ImgReadErr e;
  std::vector<uint8_t> px = Read(o.ir, o.ir->cs, {600, 700, 600, 700}, 1, nullptr, &e);
  ASSERT_EQ(e, IREnone) << o.ir->errMsg;
  EXPECT_EQ(px[0], static_cast<uint8_t>(600 * 7 + 600 * 13));
  // The damage is real: a rectangle in another tile fails with libtiff's
  // own explanation.
  Read(o.ir, o.ir->cs, {0, 10, 0, 10}, 1, nullptr, &e);
  // The failed read also shows that the reader reports damage instead of handing out undefined
  // pixels, so the success above means something.
  EXPECT_EQ(e, IREread);
  EXPECT_STREQ(o.ir->errMsg, TiffMessageBuffer);
  EXPECT_NE(o.ir->errMsg[0], '\0');
}

TEST_F(TiffTest, TruncatedStripFailsWithLibtiffMessage) {
  const std::string f = path("cut.tif");
  Recipe s;
  // With as many rows per strip as the picture has, there is a single strip, and its one offset
  // sits directly in the directory entry.
  s.w = 64, s.h = 64, s.rps = 64;
  ASSERT_TRUE(tifffix::Make(f, s, tifffix::Pattern8(64, 64, 3)));
  // Point the strip past the end of the file: the directory stays valid,
  // the data are missing.
  TIFF *t = TIFFOpen(f.c_str(), "r");
  ASSERT_NE(t, nullptr);
  const uint32_t off = static_cast<uint32_t>(TIFFGetStrileOffset(t, 0));
  TIFFClose(t);
  std::string cut;
  {
    std::ifstream in(f, std::ios::binary);
    cut.assign(std::istreambuf_iterator<char>(in), {});
  }
  const uint32_t past = static_cast<uint32_t>(cut.size() + 100);
  // The offset is looked up by its four bytes in the machine's order. Taking the last match passes
  // over an equal sequence that happens to occur earlier, among the pixels.
  const size_t pos = cut.rfind(std::string(reinterpret_cast<const char *>(&off), 4));
  ASSERT_NE(pos, std::string::npos);
  memcpy(&cut[pos], &past, 4);
  std::ofstream(f, std::ios::binary) << cut;
  Open o(f);
  ASSERT_NE(o.ir, nullptr);
  // Opening reads only the directory, so the missing data must show at the first read and not
  // here.
  ASSERT_EQ(o.ir->errCode, IREnone);
  ImgReadErr e;
  Read(o.ir, o.ir->cs, Whole(o.ir), 1, nullptr, &e);
  EXPECT_EQ(e, IREread);
  EXPECT_STRNE(o.ir->errMsg, "");
}

// A file cut short while it is open (a card pulled, a copy still being
// written) must fail the read; a memory-mapped file would kill the process
// with SIGBUS on the missing pages instead.
TEST_F(TiffTest, FileCutWhileOpenFailsTheRead) {
  const std::string f = path("shrinks.tif");
  Recipe s;
  // The single strip holds 512 * 512 * 3 = 786432 bytes, far more than the 4096 that remain after
  // the cut, so its read must come up short.
  s.w = 512, s.h = 512, s.rps = 512;
  ASSERT_TRUE(tifffix::Make(f, s, tifffix::Pattern8(512, 512, 3)));
  Open o(f);
  ASSERT_NE(o.ir, nullptr);
  ASSERT_EQ(o.ir->errCode, IREnone);
  // The cut comes after opening, when the reader already has the directory and regards the file as
  // good.
  ASSERT_EQ(truncate(f.c_str(), 4096), 0);
  ImgReadErr e;
  Read(o.ir, o.ir->cs, Whole(o.ir), 1, nullptr, &e);
  EXPECT_EQ(e, IREread);
}

TEST_F(TiffTest, JpegYCbCrIsReadAsRgb) {
  Recipe s;
  // JPEG strips must hold whole blocks; 16 rows fit even when chroma is halved vertically, and 32
  // rows then make two strips.
  s.w = 64, s.h = 32, s.phot = PHOTOMETRIC_YCBCR, s.comp = COMPRESSION_JPEG, s.rps = 16;
  s.jpegrgb = true;
  std::vector<uint8_t> px(64 * 32 * 3);
  // One flat colour keeps the loss of JPEG small, so the tolerance of 6 levels mostly covers the
  // colour conversion and its rounding.
  for (size_t i = 0; i < px.size(); i += 3) px[i] = 200, px[i + 1] = 100, px[i + 2] = 50;
  ASSERT_TRUE(tifffix::Make(path("j.tif"), s, px));
  Open o(path("j.tif"));
  ASSERT_NE(o.ir, nullptr);
  ASSERT_EQ(o.ir->errCode, IREnone) << o.ir->errMsg;
  // The text names the stored form, although the pixels are delivered as RGB.
  EXPECT_STREQ(o.ir->encoding, "DCT YCbCr");
  std::vector<uint8_t> got = Read(o.ir, o.ir->cs, Whole(o.ir));
  ASSERT_EQ(got.size(), px.size());
  for (size_t i = 0; i < px.size(); i++) ASSERT_NEAR(got[i], px[i], 6) << i;
}

// ---- 16-bit data ----

TEST_F(TiffTest, SixteenBitNativeAndRenderedTo24Bit) {
  const int W = 40, H = 30;
  std::vector<uint16_t> v(W * H * 3);
  // The step of 97 carries the last of the 3600 samples to 349103, so the values wrap around the
  // 16-bit range five times and cover it from dark to bright.
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint16_t>(i * 97 % 65536);
  Recipe s;
  s.w = W, s.h = H, s.bps = 16;
  ASSERT_TRUE(tifffix::Make(path("s.tif"), s, tifffix::Bytes(v)));
  Open o(path("s.tif"));
  ASSERT_EQ(o.ir->cs.dtype, IDTushort);
  EXPECT_FLOAT_EQ(o.ir->cs.gamma, 1.0f);
  std::vector<uint8_t> native = Read(o.ir, o.ir->cs, Whole(o.ir));
  EXPECT_EQ(0, memcmp(native.data(), v.data(), native.size()));
  // 24-bit RGB: each sample scaled to 8 bits.
  _ImgColorSpace got;
  std::vector<uint8_t> b = Read(o.ir, ICS_sRGB, Whole(o.ir), 1, &got);
  EXPECT_TRUE(PmatchColorSpace(&got, &ICS_sRGB, PICMall));
  ASSERT_EQ(b.size(), v.size());
  // 65535 is 255 * 257, so dividing by 257 with half added rounds to the nearest byte: 128 gives
  // 0, 129 gives 1 and 65535 gives 255. No gamma curve is applied, although the source reports
  // gamma 1.0.
  for (size_t i = 0; i < v.size(); i++) ASSERT_EQ(b[i], (v[i] + 128) / 257) << i;
  // And rendering at a reduced size works through the same path.
  _ImgStruct ib{};
  ib.xres = 20, ib.yres = 15, ib.csp = &ICS_sRGB;
  ASSERT_EQ(PrenderImageR(&ib, o.ir, 1), 1);
  // Halving 40 x 30 makes each output pixel the mean of four. These are the red bytes of the top
  // left box, two from row 0 and two from row 1, and the division drops the fraction.
  EXPECT_EQ(ib.img[0], (b[0] + b[3] + b[3 * W] + b[3 * W + 3]) / 4);  // a 2 x 2 box
  PfreeImage(&ib);
  // Native delivery is unchanged afterwards.
  EXPECT_EQ(Read(o.ir, o.ir->cs, Whole(o.ir)), native);
}

// ---- float and SGILog data ----

TEST_F(TiffTest, LogLuvFloatThen24BitThenFloatAgain) {
  const int W = 32, H = 24;
  std::vector<float> xyz = HdrPattern(W, H);
  // Quality 90 stores 32-bit LogLuv and 40 the coarser 24-bit form, hence the tolerances of 1 and
  // 5 percent. Only every third value, Y, is compared.
  for (int q : {90, 40}) {
    SCOPED_TRACE(q);
    const std::string f = path("luv.tif");
    ASSERT_GT(Write(f, &ICS_XYZ, W, H, xyz.data(), q), 0);
    Open o(f);
    ASSERT_NE(o.ir, nullptr);
    ASSERT_EQ(o.ir->errCode, IREnone) << o.ir->errMsg;
    EXPECT_STREQ(o.ir->encoding, q == 90 ? "RLE-Log Luv" : "24-bit-Log Luv");
    std::vector<uint8_t> first = Read(o.ir, ICS_XYZ, Whole(o.ir));
    std::vector<float> f1 = Floats(first);
    for (size_t i = 1; i < xyz.size(); i += 3)
      ASSERT_NEAR(f1[i], xyz[i], xyz[i] * (q == 90 ? 0.01 : 0.05));
    _ImgColorSpace got;
    std::vector<uint8_t> rgb = Read(o.ir, ICS_sRGB, Whole(o.ir), 1, &got);
    ASSERT_TRUE(PmatchColorSpace(&got, &ICS_sRGB, PICMall)) << o.ir->errMsg;
    ASSERT_EQ(rgb.size(), static_cast<size_t>(W * H * 3));
    // Brighter pixels map brighter: the green channel follows the ramp.
    EXPECT_LT(rgb[1], rgb[(W * H - 1) * 3 + 1]);
    // Tone mapping must leave the reader able to deliver the same floats as before, byte for byte.
    EXPECT_EQ(Read(o.ir, ICS_XYZ, Whole(o.ir)), first);
    // Subsampled tone-mapped reads take the same pixels.
    std::vector<uint8_t> sub = Read(o.ir, ICS_sRGB, Whole(o.ir), 2);
    // Output pixel (1, 1) of a row 16 wide has index 16 + 1, and at step 2 it is picture pixel (2,
    // 2), index 2 * W + 2 in the full read.
    EXPECT_EQ(0, memcmp(&sub[3 * (W / 2 + 1)], &rgb[3 * (2 * W + 2)], 3));
  }
}

TEST_F(TiffTest, ToneMappedGrayFromLogLAndFloatGray) {
  const int W = 20, H = 16;
  std::vector<float> y(W * H);
  // The ramp rises from about 0.05 to just under 20, so the order of the mapped bytes can be
  // checked without knowing the tone curve.
  for (int i = 0; i < W * H; i++) y[i] = std::exp(i * 6.0f / (W * H) - 3.0f);
  for (int q : {90, 100}) {
    SCOPED_TRACE(q);
    ASSERT_GT(Write(path("g.tif"), &ICS_Y, W, H, y.data(), q), 0);
    Open o(path("g.tif"));
    EXPECT_STREQ(o.ir->encoding, q == 100 ? "32-bit grayscale" : "RLE-Log luminance");
    _ImgColorSpace got;
    std::vector<uint8_t> g = Read(o.ir, ICS_Y8, Whole(o.ir), 1, &got);
    ASSERT_TRUE(PmatchColorSpace(&got, &ICS_Y8, PICMall)) << o.ir->errMsg;
    // Neighbours may be equal, since 320 luminances cannot all have their own byte. The strict
    // comparison is left to the two ends.
    for (int i = 1; i < W * H; i++) ASSERT_GE(g[i], g[i - 1]) << i;
    EXPECT_LT(g[0], g[W * H - 1]);
    // Gray asked of an RGB-less file in RGB gets the native data.
    Read(o.ir, ICS_sRGB, {0, 4, 0, 4}, 1, &got);
    // A space the reader cannot deliver shows as a changed rb.cs, which Read passes back in got.
    EXPECT_TRUE(PmatchColorSpace(&got, &o.ir->cs, PICMall));
  }
}

TEST_F(TiffTest, StoNitsTag) {
  const int W = 16, H = 16;
  std::vector<float> rgb = HdrPattern(W, H);
  _ImgInfo info{};
  info.flags = IIFstonits;
  info.stonits = 179.0f;
  ASSERT_GT(Write(path("n179.tif"), &ICS_RGB709, W, H, rgb.data(), 100, &info), 0);
  info.stonits = 100.0f;
  ASSERT_GT(Write(path("n100.tif"), &ICS_RGB709, W, H, rgb.data(), 100, &info), 0);
  ASSERT_GT(Write(path("none.tif"), &ICS_RGB709, W, H, rgb.data(), 100), 0);
  Open a(path("n179.tif")), b(path("n100.tif")), c(path("none.tif"));
  _ImgInfo got{};
  ASSERT_EQ(TRgetInfo(a.ir, &got), IREnone);
  EXPECT_TRUE(got.flags & IIFstonits);
  EXPECT_FLOAT_EQ(got.stonits, 179.0f);
  // got still carries the flag from the first file, so this passes only if TRgetInfo clears what
  // the file does not state.
  ASSERT_EQ(TRgetInfo(c.ir, &got), IREnone);
  EXPECT_FALSE(got.flags & IIFstonits);
  // Without the tag the tone mapper assumes 100: the same display bytes as
  // a file that states 100.
  TRtoneMapping(b.ir, 32, 100, 1);
  // Both readers get the same settings before their pixels are read, so the tag is the only thing
  // that could make the bytes differ.
  TRtoneMapping(c.ir, 32, 100, 1);
  EXPECT_EQ(Read(b.ir, ICS_sRGB, Whole(b.ir)), Read(c.ir, ICS_sRGB, Whole(c.ir)));
}

// ---- writer ----

TEST_F(TiffTest, WriterEncodingNames) {
  struct Case {
    const _ImgColorSpace *cs;
    int q;
    const char *name;
  };
  // Quality chooses the encoding for float data only: at 100 RGB and gray stay plain floats, 40
  // and 50 give 24-bit LogLuv, and 90, 99 or no quality at all give the run-length log forms. XYZ
  // stays LogLuv even at 100.
  const Case cases[] = {
      {&ICS_sRGB, 90, "TIFF 24-bit RGB"},     {&ICS_Y8, 10, "TIFF 8-bit Gray"},
      {&ICS_Y16, 100, "TIFF 16-bit Gray"},    {&ICS_RGB709, 100, "TIFF 96-bit RGB"},
      {&ICS_Y, 100, "TIFF 32-bit grayscale"}, {&ICS_RGB709, 50, "TIFF 24-bit-Log Luv"},
      {&ICS_XYZ, 100, "TIFF RLE-Log Luv"},    {&ICS_XYZ, 40, "TIFF 24-bit-Log Luv"},
      {&ICS_RGB709, -1, "TIFF RLE-Log Luv"},  {&ICS_Y, 99, "TIFF RLE-Log luminance"},
  };
  for (const Case &c : cases) EXPECT_STREQ(TiffSupportedCS(c.cs, c.q), c.name) << c.name;
  _ImgColorSpace rgb16 = ICS_sRGB;
  rgb16.dtype = IDTushort;
  EXPECT_STREQ(TiffSupportedCS(&rgb16, 50), "TIFF 48-bit RGB");
  _ImgColorSpace cmyk = ICS_sRGB;
  cmyk.format = IPFcmyk;
  // Null means that the writer has no encoding for the space. A null space gets the same answer.
  EXPECT_EQ(TiffSupportedCS(&cmyk, 90), nullptr);
  EXPECT_EQ(TiffSupportedCS(nullptr, 90), nullptr);
  EXPECT_EQ(IWInterfaceTIFF.SupportedCS, TiffSupportedCS);
  EXPECT_STREQ(IWInterfaceTIFF.suffix, "tif");
}

TEST_F(TiffTest, FloatRgbEncodingByQuality) {
  const int W = 50, H = 10;
  std::vector<float> rgb = HdrPattern(W, H);
  struct Case {
    int q;
    uint16_t phot, comp, sf;
    uint32_t rps;
  };
  // The expected rows per strip fill about 8 KB: 8192 / 150 = 54, 8192 / 200 = 40 and 8192 / 600 =
  // 13 for 3, 4 and 12 bytes a pixel. The picture has only 10 rows, so the tag may exceed its
  // height.
  const Case cases[] = {
      {40, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, SAMPLEFORMAT_IEEEFP, 8192 / (3 * W)},
      {90, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, SAMPLEFORMAT_IEEEFP, 8192 / (4 * W)},
      {100, PHOTOMETRIC_RGB, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP, 8192 / (12 * W)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.q);
    ASSERT_GT(Write(path("q.tif"), &ICS_RGB709, W, H, rgb.data(), c.q), 0);
    TIFF *t = TIFFOpen(path("q.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    // Starting from 0 makes a missing tag fail the comparison instead of leaving an undefined
    // value.
    uint16_t phot = 0, comp = 0;
    uint32_t rps = 0;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &phot);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps);
    EXPECT_EQ(phot, c.phot);
    EXPECT_EQ(comp, c.comp);
    EXPECT_EQ(rps, c.rps);
    TIFFClose(t);
  }
}

// Every row of the writer's table read back through the reader.
TEST_F(TiffTest, WriterRowsRoundTrip) {
  const int W = 23, H = 17;
  std::vector<uint8_t> p8 = tifffix::Pattern8(W, H, 3);
  std::vector<uint16_t> p16(W * H * 3);
  for (size_t i = 0; i < p16.size(); i++) p16[i] = static_cast<uint16_t>(i * 331);
  std::vector<float> pf = HdrPattern(W, H);
  std::vector<float> pg(W * H);
  for (int i = 0; i < W * H; i++) pg[i] = pf[3 * i + 1];
  _ImgColorSpace rgb16 = ICS_sRGB, odd = ICS_RGB709;
  rgb16.dtype = IDTushort;
  // The reader reports gamma 1.0 for 16-bit data, and the exact cases compare the whole colour
  // space, so the source must state the same.
  rgb16.gamma = 1.0f;
  odd.chroma[0][0] = 0.68f;  // other primaries travel with the file
  struct Case {
    const char *name;
    const _ImgColorSpace *cs;
    int q;
    const void *px;
    const char *encoding;
    double tol;  // relative, for float data; 0: exact
  };
  const Case cases[] = {
      {"rgb8", &ICS_sRGB, 90, p8.data(), "24-bit RGB", 0},
      {"gray8", &ICS_Y8, 90, p8.data(), "8-bit grayscale", 0},
      {"rgb16", &rgb16, 90, p16.data(), "48-bit RGB", 0},
      {"gray16", &ICS_Y16, 90, p16.data(), "16-bit grayscale", 0},
      {"xyz24", &ICS_XYZ, 50, pf.data(), "24-bit-Log Luv", 0.1},
      {"xyz32", &ICS_XYZ, 90, pf.data(), "RLE-Log Luv", 0.03},
      {"grayf", &ICS_Y, 100, pg.data(), "32-bit grayscale", 0},
      {"rgbf", &odd, 100, pf.data(), "96-bit RGB", 0},
      {"logl", &ICS_Y, 90, pg.data(), "RLE-Log luminance", 0.01},
      {"rgb-luv24", &odd, 50, pf.data(), "24-bit-Log Luv", 0.1},
      {"rgb-luv32", &odd, 90, pf.data(), "RLE-Log Luv", 0.04},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = path("w.tif");
    const int len = Write(f, c.cs, W, H, c.px, c.q);
    ASSERT_GT(len, 0);
    std::ifstream in(f, std::ios::binary | std::ios::ate);
    // The writer's result must be the true size of the finished file, not merely a positive
    // number.
    EXPECT_EQ(len, static_cast<int>(in.tellg()));
    Open o(f);
    ASSERT_NE(o.ir, nullptr);
    ASSERT_EQ(o.ir->errCode, IREnone) << o.ir->errMsg;
    EXPECT_STREQ(o.ir->encoding, c.encoding);
    std::vector<uint8_t> got = Read(o.ir, o.ir->cs, Whole(o.ir));
    const size_t bytes = static_cast<size_t>(W) * H * ImgPixelSize(c.cs);
    ASSERT_EQ(got.size(), bytes);
    // Data stored without loss must come back byte for byte and in the same space, including the
    // altered primaries of "rgbf".
    if (c.tol == 0) {
      EXPECT_TRUE(PmatchColorSpace(&o.ir->cs, c.cs, PICMall));
      EXPECT_EQ(0, memcmp(got.data(), c.px, bytes));
      continue;
    }
    std::vector<float> want(static_cast<const float *>(c.px),
                            static_cast<const float *>(c.px) + bytes / 4);
    // LogLuv files are read as XYZ whatever the writer was given. The expected RGB values go
    // through the matrix for the source primaries first, so that both sides are in one space.
    if (c.cs->format == IPFrgb) {  // stored as XYZ
      ASSERT_EQ(o.ir->cs.format, IPFxyz);
      COLORMAT m;
      ASSERT_TRUE(comprgb2xyzWBmat(m, c.cs->chroma));
      for (size_t i = 0; i < want.size(); i += 3) {
        COLOR in3 = {want[i], want[i + 1], want[i + 2]}, out3;
        colortrans(out3, m, in3);
        memcpy(&want[i], out3, sizeof out3);
      }
    }
    std::vector<float> f32 = Floats(got);
    // The tolerance is a share of each value. The small constant keeps it above zero for values
    // near zero.
    for (size_t i = 0; i < want.size(); i++)
      ASSERT_NEAR(f32[i], want[i], std::fabs(want[i]) * c.tol + 1e-6) << i;
  }
}

// Uncompressed pictures whose rows lie one after another are written a
// strip at a time from the caller's pixels, others row by row: the files are
// the same bytes. Widths give several rows per strip (the last strip cut
// short) and one row per strip.
TEST_F(TiffTest, WholeStripsAndRowsWriteTheSameFile) {
  _ImgColorSpace rgb16 = ICS_sRGB;
  rgb16.dtype = IDTushort;
  struct Case {
    const char *name;
    const _ImgColorSpace *cs;
    int q, w, h;
  };
  // At about 8 KB a strip, 1000 RGB pixels take 3000 bytes and go two rows to a strip, so 7 rows
  // end in a short one. At 3001 pixels a row is 9003 bytes and fills a strip alone.
  const Case cases[] = {
      {"rgb8", &ICS_sRGB, 90, 1000, 7},  {"rgb8 wide", &ICS_sRGB, 90, 3001, 5},
      {"gray8", &ICS_Y8, 90, 2500, 9},   {"rgb16", &rgb16, 90, 700, 6},
      {"gray16", &ICS_Y16, 90, 1500, 5}, {"rgbf", &ICS_RGB709, 100, 300, 11},
      {"grayf", &ICS_Y, 100, 1000, 4},   {"rgb8 over a megabyte", &ICS_sRGB, 90, 1000, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // 12 is a multiple of every sample size used here, so padded rows keep 16-bit and float
    // samples aligned.
    const size_t row = size_t(c.w) * ImgPixelSize(c.cs), pad = 12;
    std::vector<uint8_t> tight(row * c.h), padded((row + pad) * c.h);
    for (size_t i = 0; i < tight.size(); i++)
      tight[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    // The padding stays zero. Were any of it written, the second file would differ from the first.
    for (int y = 0; y < c.h; y++) memcpy(&padded[y * (row + pad)], &tight[y * row], row);
    _ImgWriteBuf wb{};
    wb.xres = c.w;
    wb.yres = c.h;
    wb.pixAspect = 1.0f;
    wb.csp = c.cs;
    wb.info.flags = IIFquality;
    wb.info.quality = c.q;
    std::string files[2];
    for (int k = 0; k < 2; k++) {
      // The row size alone picks the path: equal to the pixels' own length for whole strips, 12
      // more for single rows.
      wb.rowsize = static_cast<int32_t>(k ? row + pad : row);
      wb.img = k ? padded.data() : tight.data();
      const std::string f = path(k ? "rows.tif" : "strips.tif");
      ASSERT_GT(TiffWriteImage(f.c_str(), &wb), 0);
      std::ifstream in(f, std::ios::binary);
      files[k].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_GT(files[0].size(), tight.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files, which pass a megabyte
    // in the last case.
    EXPECT_TRUE(files[0] == files[1]);
    Open o(path("strips.tif"));
    ASSERT_NE(o.ir, nullptr);
    std::vector<uint8_t> got = Read(o.ir, o.ir->cs, Whole(o.ir));
    EXPECT_TRUE(got == tight);
  }
}

// The writer gathers libtiff's writes into large ones; a write that fails
// when the gathered bytes go out still fails the picture: here the process
// may not grow a file past 64 KB, and the picture needs about 100 KB, sent
// at the end (under a megabyte) or on the way (over it).
TEST_F(TiffTest, WriteThatFailsLateStillFailsThePicture) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with an error, which is what the writer has to notice.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = saved;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back at the
  // end without privileges.
  lim.rlim_cur = 64 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  // A row is 3000 bytes, so 34 rows make 102000 bytes and 400 rows make 1.2 million: both pass the
  // limit of 65536, one below and one above a megabyte.
  for (int h : {34, 400}) {
    SCOPED_TRACE(h);
    std::vector<uint8_t> px = tifffix::Pattern8(1000, h, 3);
    EXPECT_EQ(Write(path("big.tif"), &ICS_sRGB, 1000, h, px.data()), 0);
  }
  std::vector<uint8_t> small = tifffix::Pattern8(100, 10, 3);
  // About 3000 bytes fit under the limit, which is still in force. A success here shows that the
  // earlier failures leave nothing behind that spoils the next picture.
  EXPECT_GT(Write(path("small.tif"), &ICS_sRGB, 100, 10, small.data()), 0);
  // The limit and the signal handler belong to the whole process, so both are restored for the
  // tests that follow.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
}

TEST_F(TiffTest, WriterInformationRecord) {
  const int W = 8, H = 8;
  std::vector<uint8_t> px = tifffix::Pattern8(W, H, 3);
  _ImgInfo info{};
  // The flags tell the writer which fields are filled.
  info.flags = IIFcomments | IIFowner | IIFcapdate | IIFsource | IIFhdensity;
  snprintf(info.comments, sizeof info.comments, "first line\nsecond line\n");
  snprintf(info.owner, sizeof info.owner, "A. Photographer");
  snprintf(info.capdate, sizeof info.capdate, "2024:05:06 07:08:09");
  snprintf(info.source.make, sizeof info.source.make, "Maker");
  snprintf(info.source.model, sizeof info.source.model, "Model 1");
  snprintf(info.source.vers, sizeof info.source.vers, "v2");
  info.hdensity = 300.0f;
  ASSERT_GT(Write(path("i.tif"), &ICS_sRGB, W, H, px.data(), -1, &info), 0);
  // The file is opened with libtiff first to see the text as stored: the inner line break has
  // become a semicolon and the last one is gone. The project's reader then adds one line break at
  // the end.
  TIFF *t = TIFFOpen(path("i.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  const char *desc = nullptr;
  ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &desc));
  EXPECT_STREQ(desc, "first line;second line");
  TIFFClose(t);
  Open o(path("i.tif"));
  _ImgInfo got{};
  ASSERT_EQ(TRgetInfo(o.ir, &got), IREnone);
  EXPECT_STREQ(got.comments, "first line;second line\n");
  EXPECT_STREQ(got.owner, "A. Photographer");
  EXPECT_STREQ(got.capdate, "2024:05:06 07:08:09");
  EXPECT_STREQ(got.source.model, "Model 1");
  EXPECT_TRUE(got.flags & IIFsource);
  EXPECT_NEAR(got.hdensity, 300.0f, 0.01);
  _ImgStruct thm{};
  thm.csp = &ICS_sRGB;
  // The request fails with a code and a message of its own, although the file itself is good.
  EXPECT_EQ(TRgetThumbnail(o.ir, &thm), IREunsupported);
  EXPECT_STREQ(o.ir->errMsg, "no thumbnail");
}

TEST_F(TiffTest, WriterRefusals) {
  std::vector<uint8_t> px(64 * 3);
  _ImgWriteBuf wb{};
  wb.xres = 8, wb.yres = 8, wb.rowsize = 24, wb.pixAspect = 1, wb.csp = &ICS_sRGB,
  wb.img = px.data();
  EXPECT_EQ(TiffWriteImage(nullptr, &wb), 0);
  EXPECT_EQ(TiffWriteImage("", &wb), 0);
  EXPECT_EQ(TiffWriteImage(path("a.tif").c_str(), nullptr), 0);
  // Each refusal starts from a fresh copy of the good record with one thing changed. The good
  // record is written at the end, which shows that the change was the cause.
  _ImgWriteBuf bad = wb;
  bad.rowsize = 20;  // shorter than a row: would read past the pixels
  EXPECT_EQ(TiffWriteImage(path("a.tif").c_str(), &bad), 0);
  bad = wb;
  bad.img = nullptr;
  EXPECT_EQ(TiffWriteImage(path("a.tif").c_str(), &bad), 0);
  EXPECT_EQ(TiffWriteImage((tmp.path() / "no" / "such.tif").c_str(), &wb), 0);
  EXPECT_GT(TiffWriteImage(path("a.tif").c_str(), &wb), 0);
}

// A large picture's histogram comes from a sample of its records; the
// sample must see every part of the picture. Here strips of 8 rows alternate
// dark and bright, and the picture is large enough to be sampled: its bytes
// must be those of the full histogram's mapping, within a few levels.
TEST_F(TiffTest, SampledHistogramOfAStripedPictureMatchesTheFullOne) {
  const int w = 2000, h = 1200, stripe = 8;
  const tmexpect::Rgb dark = {0.02f, 0.018f, 0.016f}, bright = {2.0f, 1.9f, 1.8f};
  std::vector<float> px(static_cast<size_t>(w) * h * 3);
  int nbright = 0;
  for (int y = 0; y < h; y++) {
    const bool b = (y / stripe) % 2 == 1;
    nbright += b ? w : 0;
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++)
        px[(static_cast<size_t>(y) * w + x) * 3 + c] = (b ? bright : dark)[c];
  }
  Recipe s;
  // One strip per stripe means that a record holds a single colour. A sample that took every
  // second record would see only dark or only bright pixels and map both wrongly.
  s.w = w, s.h = h, s.bps = 32, s.sf = SAMPLEFORMAT_IEEEFP, s.rps = stripe;
  ASSERT_TRUE(tifffix::Make(path("striped.tif"), s, tifffix::Bytes(px)));
  Open o(path("striped.tif"));
  ASSERT_NE(o.ir, nullptr);
  ASSERT_EQ(o.ir->errCode, IREnone) << o.ir->errMsg;
  _ImgColorSpace got;
  std::vector<uint8_t> b = Read(o.ir, ICS_sRGB, Whole(o.ir), 1, &got);
  // Without this check a refusal would go unnoticed, and the native floats would be compared as if
  // they were display bytes.
  ASSERT_EQ(got.dtype, IDTubyte);
  // The 150 stripes split evenly, so each colour has 75 * 8 * 2000 = 1200000 pixels. Dark comes
  // first, which matches the index (y / stripe) % 2 used below.
  const auto want = tmexpect::MapByFullHistogram({dark, bright}, {w * h - nbright, nbright},
                                                 ICS_sRGB.chroma, ICS_sRGB.gamma, o.ir->cs.chroma);
  ASSERT_EQ(want.size(), 2u);
  // The rows take in both edges of the first two stripes, the middle and the end: 600 is in stripe
  // 75 and bright, 1191 in stripe 148 and dark, 1199 in stripe 149 and bright.
  for (int y : {0, 7, 8, 15, 600, 1191, 1199}) {
    SCOPED_TRACE(y);
    const auto &ref = want[(y / stripe) % 2];
    for (int x : {0, 999, 1999})
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(b[(static_cast<size_t>(y) * w + x) * 3 + c], ref[c], 3) << x << " " << c;
  }
}

TEST_F(TiffTest, OpensThroughTheRegistry) {
  // The upper-case suffix checks that the registry finds the format whatever the case of the name.
  ASSERT_TRUE(tifffix::Make(path("photo.TIFF"), Recipe{}, tifffix::Pattern8(16, 16, 3)));
  _ImgReader *ir = PopenImageF(path("photo.TIFF").c_str(), 1, nullptr);
  ASSERT_NE(ir, nullptr);
  EXPECT_EQ(ir->ri, &IRInterfaceTIFF);
  // The reader is closed through its own interface table, since whoever opens by the registry need
  // not know the format.
  ir->ri->Close(ir);
}

}  // namespace
