// The Radiance reader and writer, on pictures made by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/formats/radiance/radiance.h"
#include "radfixture.h"
#include "testutil.h"

namespace {

using radfix::Enc;
using radfix::Picture;
using radfix::Pixel;

// Lets a unique_ptr close the reader through RRclose, also when an ASSERT leaves the test early.
// unique_ptr does not call its deleter for a null pointer.
struct ReaderCloser {
  void operator()(_ImgReader *r) const { RRclose(r); }
};
using Reader = std::unique_ptr<_ImgReader, ReaderCloser>;

class RadReader : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  // Numbers the files, so that several readers open in one test have a file each.
  int serial = 0;

  // Writes bytes to a new file and opens it.
  Reader open(const std::string &bytes) {
    std::string path = dir.file("p" + std::to_string(serial++) + ".hdr");
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The Reader may be
    // null when RRopen fails, so callers check it before use.
    EXPECT_TRUE(radfix::writeFile(path, bytes));
    return Reader(RRopen(path.c_str()));
  }
};

// A float request for rectangle r of the reader's native space.
struct FloatRead {
  ImgReadErr err;
  // The request as the reader left it: its rectangle and color space may differ from what was
  // asked. After readFloat its buf must not be used if the reader supplied the buffer, since that
  // one has been freed.
  _ImgReadBuf rb;
  std::vector<float> data;
};

// Reads r in the native color space with one pixel per s x s block. With ownBuffer false the
// request carries a null buf, which makes the reader supply the buffer and choose the rectangle.
// In both cases the pixels end up in data, three floats each.
FloatRead readFloat(_ImgReader *ir, _ImgRect r, int s = 1, bool ownBuffer = true) {
  FloatRead out{};
  out.rb.cs = ir->cs;
  out.rb.r = r;
  out.rb.subsample = s;
  // Both edges are divided before the subtraction, which counts whole steps: with s = 2 the edges
  // 0 and 20 give 10 pixels.
  const int w = r.xright / s - r.xleft / s, h = r.ybottom / s - r.ytop / s;
  if (ownBuffer && w > 0 && h > 0) {
    out.data.resize(static_cast<size_t>(w) * h * 3);
    out.rb.buf = reinterpret_cast<uint8_t *>(out.data.data());
  }
  out.err = RRreadRec(ir, &out.rb);
  // A buffer other than the one passed in came from the reader and is the caller's to free. The
  // size must be taken from the returned rectangle, which can be wider than the one requested.
  if (out.rb.buf && out.rb.buf != reinterpret_cast<uint8_t *>(out.data.data())) {
    const _ImgRect &d = out.rb.r;
    size_t n = static_cast<size_t>(d.xright / s - d.xleft / s) * (d.ybottom / s - d.ytop / s) * 3;
    out.data.assign(reinterpret_cast<float *>(out.rb.buf),
                    reinterpret_cast<float *>(out.rb.buf) + n);
    free(out.rb.buf);
  }
  return out;
}

// Gives the expected floats by the library's own colr_color, so that the tests can compare them
// with the reader's output exactly instead of within a tolerance.
std::array<float, 3> decoded(const Pixel &p) {
  COLOR c;
  COLR clr = {p[0], p[1], p[2], p[3]};
  colr_color(c, clr);
  return {c[0], c[1], c[2]};
}

std::array<float, 3> at(const std::vector<float> &d, int w, int x, int y) {
  const float *f = &d[(static_cast<size_t>(y) * w + x) * 3];
  return {f[0], f[1], f[2]};
}

bool sameRect(const _ImgRect &a, const _ImgRect &b) {
  return a.xleft == b.xleft && a.xright == b.xright && a.ytop == b.ytop && a.ybottom == b.ybottom;
}

TEST_F(RadReader, EveryOrientationAndEncoding) {
  // Width and height differ, so that exchanged axes show up in xres, yres and the rectangles.
  const int W = 20, H = 10;
  Picture p = radfix::makePicture(W, H, 3);
  for (int orient = 0; orient < 8; orient++) {
    for (Enc e : {Enc::flat, Enc::oldrle, Enc::newrle}) {
      SCOPED_TRACE(::testing::Message()
                   << "orientation " << orient << " form " << static_cast<int>(e));
      Reader r = open(radfix::pictureFile(p, orient, e));
      ASSERT_TRUE(r);
      ASSERT_EQ(r->errCode, IREnone) << r->errMsg;
      EXPECT_EQ(r->xres, W);
      EXPECT_EQ(r->yres, H);
      // The first record is the first scanline's part of the picture.
      const int first = (orient & 4) ? ((orient & 2) ? 0 : H - 1) : ((orient & 1) ? W - 1 : 0);
      // For orientation 5 (rows, bottom first, x decreasing) first is 9 and the record is row 9
      // over the full width. For orientation 3 (columns, x decreasing) first is 19 and the record
      // is column 19 over the full height.
      const _ImgRect want =
          (orient & 4) ? _ImgRect{0, W, first, first + 1} : _ImgRect{first, first + 1, 0, H};
      EXPECT_TRUE(sameRect(r->fr, want));
      FloatRead all = readFloat(r.get(), {0, W, 0, H});
      ASSERT_EQ(all.err, IREnone) << r->errMsg;
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
          ASSERT_EQ(at(all.data, W, x, y), decoded(p.at(x, y))) << x << "," << y;
      // An inner rectangle, read afterwards (the reader seeks back).
      FloatRead part = readFloat(r.get(), {3, 11, 2, 7});
      ASSERT_EQ(part.err, IREnone) << r->errMsg;
      // The data of a partial read starts at the corner of its rectangle: picture pixel (3, 2) is
      // at (0, 0), and the row length is 11 - 3 = 8.
      for (int y = 2; y < 7; y++)
        for (int x = 3; x < 11; x++) ASSERT_EQ(at(part.data, 8, x - 3, y - 2), decoded(p.at(x, y)));
      // Subsampled by 2: one pixel of each 2 x 2 block.
      FloatRead sub = readFloat(r.get(), {0, W, 0, H}, 2);
      ASSERT_EQ(sub.err, IREnone) << r->errMsg;
      for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++) {
          // Which of the four pixels stands for the block is left open, but the value must be
          // exactly one of them and not an average.
          auto v = at(sub.data, W / 2, x, y);
          bool found = false;
          for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++) found |= v == decoded(p.at(2 * x + dx, 2 * y + dy));
          ASSERT_TRUE(found) << x << "," << y;
        }
    }
  }
}

TEST_F(RadReader, ReadingWithoutABufferDeliversOneScanline) {
  const int W = 20, H = 10;
  Picture p = radfix::makePicture(W, H);
  Reader r = open(radfix::pictureFile(p, 4, Enc::newrle));  // +Y 10 +X 20: bottom row first
  ASSERT_TRUE(r);
  EXPECT_TRUE(sameRect(r->fr, {0, 20, 9, 10}));
  // The first scanline of those holding the rectangle: the bottom row.
  FloatRead one = readFloat(r.get(), {0, W, 0, H}, 1, false);
  ASSERT_EQ(one.err, IREnone);
  // The request named the whole picture, but the returned rectangle covers the one scanline that
  // was delivered. A caller has to look at rb.r before using the pixels.
  EXPECT_TRUE(sameRect(one.rb.r, {0, 20, 9, 10}));
  for (int x = 0; x < W; x++) EXPECT_EQ(at(one.data, W, x, 0), decoded(p.at(x, 9)));
  // Asks for the row that is last in the file, 4 pixels wide, and gets all 20 pixels of it:
  // without a buffer the unit is the whole record.
  FloatRead top = readFloat(r.get(), {4, 8, 0, 1}, 1, false);
  ASSERT_EQ(top.err, IREnone);
  EXPECT_TRUE(sameRect(top.rb.r, {0, 20, 0, 1}));  // the whole record
  for (int x = 0; x < W; x++) EXPECT_EQ(at(top.data, W, x, 0), decoded(p.at(x, 0)));
  // Record by record from fr, continuing from nr, visits the file's order.
  _ImgRect next = r->fr;
  for (int k = 0; k < H; k++) {
    FloatRead rec = readFloat(r.get(), next, 1, false);
    ASSERT_EQ(rec.err, IREnone);
    // The file stores the bottom row first, so step 0 yields row 9 and step 9 yields row 0.
    EXPECT_EQ(rec.rb.r.ytop, H - 1 - k);
    for (int x = 0; x < W; x++) ASSERT_EQ(at(rec.data, W, x, 0), decoded(p.at(x, H - 1 - k)));
    // nr is set by the read just done, so it has to be fetched after the read and before the next
    // one.
    next = r->nr;
  }
  // A request in another color space gets the native one, read like this.
  FloatRead other{};
  other.rb.cs = r->cs;
  // The native gamma is 1, so this one changed field is enough to make the request differ from
  // what the reader offers.
  other.rb.cs.gamma = 2.0f;
  other.rb.r = {0, W, 0, H};
  other.rb.subsample = 1;
  std::vector<float> mine(W * H * 3);
  other.rb.buf = reinterpret_cast<uint8_t *>(mine.data());
  ASSERT_EQ(RRreadRec(r.get(), &other.rb), IREnone);
  // The caller's buffer is not used for the replacement. The reader puts its own into rb.buf and
  // corrects rb.cs, and the caller has to notice both and free the new buffer.
  EXPECT_NE(other.rb.buf, reinterpret_cast<uint8_t *>(mine.data()));
  EXPECT_EQ(other.rb.cs.gamma, 1.0f);
  free(other.rb.buf);
}

TEST_F(RadReader, WidthsAcrossTheRunLengthLimits) {
  for (int W : {1, 7, 8, 32767, 32768}) {
    for (Enc e : {Enc::flat, Enc::oldrle, Enc::newrle}) {
      // The new form stores lengths from 8 to 32767; the widths just outside are read in the two
      // older forms.
      if (e == Enc::newrle && (W < 8 || W > 32767)) continue;
      SCOPED_TRACE(::testing::Message() << W << " form " << static_cast<int>(e));
      // Three rows, so that a reader that consumes too much or too little of one scanline shows it
      // in the next.
      Picture p = radfix::makePicture(W, 3, 5);
      Reader r = open(radfix::pictureFile(p, 6, e));
      ASSERT_TRUE(r);
      ASSERT_EQ(r->errCode, IREnone) << r->errMsg;
      FloatRead all = readFloat(r.get(), {0, W, 0, 3});
      ASSERT_EQ(all.err, IREnone) << r->errMsg;
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < W; x++) ASSERT_EQ(at(all.data, W, x, y), decoded(p.at(x, y)));
    }
  }
}

TEST_F(RadReader, HeaderLines) {
  struct Case {
    const char *what;
    std::string header;
    double stonits;
    const char *encoding;
    bool xyz;
    float pixAspect;
  };
  // Exposures multiply and divide the base value: 179 / (2 * 2) = 44.75 for RGB, and 1 / (2 * 2) =
  // 0.25 for XYZ, which lacks the factor 179. PIXASPECT is turned over, so 2 becomes 0.5. Zero,
  // negative and vanishingly small numbers leave the defaults in place.
  const Case cases[] = {
      {"two exposures", "#?RADIANCE\nEXPOSURE=2\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=2\n", 44.75,
       "RLE RGBE", false, 1.0f},
      {"xyze", "#?RADIANCE\nEXPOSURE=2\nFORMAT=32-bit_rle_xyze\nEXPOSURE=2\n", 0.25, "RLE XYZE",
       true, 1.0f},
      {"no format line", "#?RADIANCE\n", 179.0, nullptr, false, 1.0f},
      {"no identification line", "FORMAT=32-bit_rle_rgbe\n", 179.0, "RLE RGBE", false, 1.0f},
      {"pixel aspect", "PIXASPECT=2\n", 179.0, nullptr, false, 0.5f},
      {"senseless numbers ignored", "EXPOSURE=0\nEXPOSURE=-3\nPIXASPECT=0\nEXPOSURE=1e-320\n",
       179.0, nullptr, false, 1.0f},
      {"a 1000-character line", "#?RADIANCE\nCOMMENT=" + std::string(1000, 'x') + "\n", 179.0,
       nullptr, false, 1.0f},
  };
  Picture p = radfix::makePicture(8, 2);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Reader r = open(radfix::pictureFile(p, 6, Enc::newrle, k.header));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->errCode, IREnone) << r->errMsg;
    // stonits is a field of the Radiance reader and not of the general one. The cast is valid
    // because open creates its readers with RRopen.
    auto *rr = static_cast<_RadianceReader *>(r.get());
    EXPECT_DOUBLE_EQ(rr->stonits, k.stonits);
    EXPECT_FLOAT_EQ(r->pixAspect, k.pixAspect);
    if (k.encoding)
      EXPECT_STREQ(r->encoding, k.encoding);
    else
      EXPECT_EQ(r->encoding, nullptr);
    EXPECT_EQ(r->cs.dtype, IDTfloat);
    EXPECT_EQ(r->cs.format, k.xyz ? IPFxyz : IPFrgb);
    if (k.xyz) {
      // The chromaticities of X, Y and Z themselves, with the white point of equal energy at one
      // third each.
      const float want[4][2] = {{1, 0}, {0, 1}, {0, 0}, {1.0f / 3, 1.0f / 3}};
      EXPECT_EQ(memcmp(r->cs.chroma, want, sizeof want), 0);
      EXPECT_EQ(PmatchColorSpace(&r->cs, &ICS_XYZ, PICMall), 1);
    } else {
      EXPECT_EQ(memcmp(r->cs.chroma, stdprims, sizeof r->cs.chroma), 0);
    }
    // Proves that the reader found the start of the pixels behind this header, including the one
    // with a line too long for a single piece.
    FloatRead all = readFloat(r.get(), {0, 8, 0, 2});
    EXPECT_EQ(all.err, IREnone);
  }
}

TEST_F(RadReader, Primaries) {
  struct Case {
    const char *line;
    bool standard;
  };
  // The eight numbers are x, y pairs for red, green, blue and white. The second line differs from
  // the standard set in the green x and in the white point.
  const Case cases[] = {
      {"PRIMARIES=0.640 0.330 0.290 0.600 0.150 0.060 0.3333 0.3333\n", true},
      {"PRIMARIES= 0.6400 0.3300 0.3000 0.6000 0.1500 0.0600 0.3127 0.3290\n", false},
      {"PRIMARIES=0.64 0.33\n", true},  // incomplete: ignored
  };
  Picture p = radfix::makePicture(8, 2);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    Reader r = open(radfix::pictureFile(p, 6, Enc::flat, std::string("#?X\n") + k.line));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->errCode, IREnone);
    auto *rr = static_cast<_RadianceReader *>(r.get());
    if (k.standard) {
      // Compares the pointers: numbers equal to the standard set lead to the shared table and not
      // to a copy of it.
      EXPECT_EQ(rr->pr, stdprims);
      EXPECT_EQ(memcmp(r->cs.chroma, stdprims, sizeof r->cs.chroma), 0);
    } else {
      EXPECT_EQ(rr->pr, rr->myprims);
      // Picks the third number (x of green) and the eighth (y of white), so that a wrong order of
      // reading would show.
      EXPECT_FLOAT_EQ(r->cs.chroma[1][0], 0.30f);
      EXPECT_FLOAT_EQ(r->cs.chroma[3][1], 0.329f);
    }
  }
}

TEST_F(RadReader, UnopenableFiles) {
  Picture p = radfix::makePicture(8, 2);
  // A valid resolution line and 64 bytes, enough for 8 x 2 flat pixels of 4 bytes. The cases that
  // use it therefore fail because of their header alone.
  const std::string body = radfix::resolutionLine(6, 8, 2) + std::string(64, '\x40');
  struct Case {
    const char *what;
    std::string bytes;
    ImgReadErr code;
    const char *msg;
  };
  // The word that is too long is cut to 31 characters in the message. An end of file inside the
  // header counts as truncated, while a missing, oversized or overlong resolution line counts as a
  // format error.
  const Case cases[] = {
      {"other format", "#?RADIANCE\nFORMAT=32-bit_rle_rgbf\n\n" + body, IREformat,
       "unrecognized data format: 32-bit_rle_rgbf"},
      {"format word too long", "FORMAT=32-bit_rle_rgbe_and_then_some_more\n\n" + body, IREformat,
       "unrecognized data format: 32-bit_rle_rgbe_and_then_some_m"},
      {"header never ends", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", IREtruncated,
       "unexpected EOF in header"},
      {"no resolution", "#?RADIANCE\n\n", IREformat, "missing image resolution"},
      {"huge resolution", "#?RADIANCE\n\n-Y 99999999999 +X 99999999999\n" + std::string(64, 'x'),
       IREformat, "missing image resolution"},
      {"resolution beyond the limit", "#?RADIANCE\n\n-Y 20000000 +X 2\n" + std::string(64, 'x'),
       IREformat, "missing image resolution"},
      {"long resolution line", "#?RADIANCE\n\n-Y                                  10 +X 10\n",
       IREformat, "missing image resolution"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Reader r = open(k.bytes);
    // A file that exists but cannot be used still yields a reader, which carries the error code
    // and text. Null is kept for a missing name or file, as checked at the end of the test.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errCode, k.code);
    EXPECT_STREQ(r->errMsg, k.msg);
    FloatRead f = readFloat(r.get(), {0, 1, 0, 1});  // a failed reader refuses reads
    EXPECT_EQ(f.err, IREunknown);
  }
  EXPECT_EQ(RRopen(nullptr), nullptr);
  EXPECT_EQ(RRopen(dir.file("missing.hdr").c_str()), nullptr);
}

TEST_F(RadReader, TruncatedFileKeepsEarlierScanlines) {
  const int W = 30, H = 12;
  Picture p = radfix::makePicture(W, H, 4);
  for (Enc e : {Enc::flat, Enc::newrle, Enc::oldrle}) {
    SCOPED_TRACE(static_cast<int>(e));
    std::string full = radfix::pictureFile(p, 6, e);
    // Cut in the middle of scanline 8.
    const auto lines = radfix::scanlines(p, 6);
    // Keeps the header up to the end of the resolution line; the 6 is the length of "+X 30" and
    // its newline.
    std::string cut = full.substr(0, full.find("+X 30\n") + 6);
    for (int y = 0; y < 8; y++) cut += radfix::encodeScanline(lines[y], e);
    const std::string eighth = radfix::encodeScanline(lines[8], e);
    // Scanlines are counted from 0, so scanlines 0 to 7 are complete and number 8 stops halfway,
    // in whichever form it is encoded.
    cut += eighth.substr(0, eighth.size() / 2);
    Reader r = open(cut);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->errCode, IREnone);
    // Starts two rows before the damage, so the failure comes in the middle of a request, after
    // good scanlines.
    FloatRead bad = readFloat(r.get(), {0, W, 6, H});
    EXPECT_EQ(bad.err, IREtruncated);
    EXPECT_STREQ(r->errMsg, "unexpected EOF (scanline 8)");
    for (int pass = 0; pass < 2; pass++) {  // again after the failure, then from the end back
      // Pass 0 reads rows 0 to 7 right after the failure. Pass 1 asks for row 7 alone, so the
      // reader has to go back by one scanline. Neither may be disturbed by the earlier error.
      FloatRead good = readFloat(r.get(), {0, W, pass ? 7 : 0, 8});
      ASSERT_EQ(good.err, IREnone) << r->errMsg;
      for (int y = pass ? 7 : 0; y < 8; y++)
        for (int x = 0; x < W; x++)
          ASSERT_EQ(at(good.data, W, x, y - (pass ? 7 : 0)), decoded(p.at(x, y)));
    }
  }
}

TEST_F(RadReader, BadScanlineDataFailsThatScanline) {
  const int W = 16, H = 4;
  Picture p = radfix::makePicture(W, H);
  std::string f = "#?RADIANCE\n\n" + radfix::resolutionLine(6, W, H);
  auto lines = radfix::scanlines(p, 6);
  f += radfix::encodeScanline(lines[0], Enc::newrle);
  // The leading bytes name 16 pixels and 0x90 is 128 + 16, a full first component. The 0xff that
  // follows asks for 127 values where 16 fit.
  f += std::string("\x02\x02\x00\x10\x90\x07", 6);  // a run of 16, then
  f += std::string("\xff\x01", 2);                  // a run of 127 past the end
  // Filler, so that the scanline fails because of its codes and not because the file ends. The
  // reader reports both with the same code and text.
  f += std::string(200, '\x01');
  Reader r = open(f);
  ASSERT_TRUE(r);
  // The first scanline is intact and has to stay readable; the failure appears once a request
  // reaches row 1.
  FloatRead ok = readFloat(r.get(), {0, W, 0, 1});
  EXPECT_EQ(ok.err, IREnone);
  FloatRead bad = readFloat(r.get(), {0, W, 0, 2});
  EXPECT_EQ(bad.err, IREtruncated);
  EXPECT_STREQ(r->errMsg, "unexpected EOF (scanline 1)");
}

TEST_F(RadReader, RequestChecks) {
  Picture p = radfix::makePicture(10, 10);
  Reader r = open(radfix::pictureFile(p, 6, Enc::flat));
  ASSERT_TRUE(r);
  struct Case {
    const char *what;
    _ImgRect rect;
    int s;
    ImgReadErr code;
    const char *msg;
  };
  // In steps of 3 the rectangle 9..10 would reach to 12, past the width of 10. With edges next to
  // INT32_MAX the rounding to steps of 7 must not overflow into a rectangle that seems legal.
  const Case cases[] = {
      {"empty", {3, 3, 0, 10}, 1, IREnone, ""},  // widened to one step
      {"outside", {0, 11, 0, 10}, 1, IREunknown, "illegal read rectangle"},
      {"negative", {-2, 5, 0, 10}, 1, IREunknown, "illegal read rectangle"},
      {"aligned past the edge", {9, 10, 0, 10}, 3, IREunknown, "illegal read rectangle"},
      {"zero subsample", {0, 10, 0, 10}, 0, IREunknown, ""},
      {"huge edges", {INT32_MAX - 1, INT32_MAX, 0, 10}, 7, IREunknown, "illegal read rectangle"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<float> buf(10 * 10 * 3);
    _ImgReadBuf rb{};
    rb.cs = r->cs;
    rb.r = k.rect;
    rb.subsample = k.s;
    rb.buf = reinterpret_cast<uint8_t *>(buf.data());
    EXPECT_EQ(RRreadRec(r.get(), &rb), k.code);
    // One reader serves all cases in order, so the empty text expected for a zero subsample also
    // shows that the message of the refused rectangle before it was cleared.
    EXPECT_STREQ(r->errMsg, k.msg);
  }
  EXPECT_EQ(RRreadRec(r.get(), nullptr), IREunknown);
  EXPECT_EQ(RRreadRec(nullptr, nullptr), IREunknown);
}

// A 24-bit read of the whole picture, with the display primaries of cs.
struct ByteRead {
  ImgReadErr err;
  // The color space the reader delivered. IDTfloat here means that it fell back to its native
  // space instead of tone mapping.
  _ImgColorSpace cs;
  std::vector<unsigned char> data;
};

// Requests 8-bit pixels in the color space cs. If the reader puts another buffer in place, that
// buffer is freed and data is emptied, so callers can tell a fallback from a mapped picture by cs
// or by the size of data.
ByteRead readBytes(_ImgReader *ir, const _ImgColorSpace &cs, int s = 1) {
  ByteRead out{};
  _ImgReadBuf rb{};
  rb.cs = cs;
  // Rounds the size down to whole steps. With a step larger than the picture the rectangle becomes
  // empty, which the reader widens to one step and then refuses.
  rb.r = {0, ir->xres / s * s, 0, ir->yres / s * s};
  rb.subsample = s;
  out.data.resize(static_cast<size_t>(ir->xres / s) * (ir->yres / s) * 3);
  rb.buf = out.data.data();
  out.err = RRreadRec(ir, &rb);
  out.cs = rb.cs;
  if (rb.buf != out.data.data()) {
    free(rb.buf);
    out.data.clear();
  }
  return out;
}

const _ImgColorSpace kStdRGB24 = {
    IDTubyte,
    IPFrgb,
    2.2f,
    {{0.640f, 0.330f}, {0.290f, 0.600f}, {0.150f, 0.060f}, {0.3333f, 0.3333f}}};
// Differs from kStdRGB24 in the x of green and in the white point, which is enough to require a
// separate mapping.
const _ImgColorSpace kSRGB24 = {
    IDTubyte,
    IPFrgb,
    2.2f,
    {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}}};

// A gray picture whose luminance grows along a diagonal, over four decades.
Picture grayRamp(int W, int H) {
  Picture p;
  p.W = W;
  p.H = H;
  p.px.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // t runs from 0 at the top left to just under 1 at the bottom right, so v goes from 0.001 to
      // nearly 10.
      double t = (static_cast<double>(x) / W + static_cast<double>(y) / H) / 2;
      double v = std::pow(10.0, 4 * t - 3);
      COLR c;
      // Three equal components make the pixel gray, so hue plays no part in the comparisons.
      setcolr(c, v, v, v);
      p.at(x, y) = Pixel{c[0], c[1], c[2], c[3]};
    }
  return p;
}

// An unweighted sum, good for ordering gray pixels by brightness but not a true luminance for
// colored ones.
double lum(const Pixel &p) {
  auto c = decoded(p);
  return c[0] + c[1] + c[2];
}

TEST_F(RadReader, ToneMappedBytesFollowLuminanceInEveryOrientation) {
  const int W = 24, H = 16;
  Picture p = grayRamp(W, H);
  for (int orient = 0; orient < 8; orient++) {
    for (int human = 0; human < 2; human++) {
      SCOPED_TRACE(::testing::Message() << "orientation " << orient << " human " << human);
      Reader r = open(radfix::pictureFile(p, orient, Enc::newrle));
      ASSERT_TRUE(r);
      // Set before the first 24-bit read, so that the mapping is built with these values.
      RRtoneMapping(r.get(), 100, 200, human);
      ByteRead b = readBytes(r.get(), kStdRGB24);
      ASSERT_EQ(b.err, IREnone) << r->errMsg;
      // Rules out the fallback to float. The picture has 24 * 16 = 384 pixels, well above the 140
      // a histogram needs.
      ASSERT_EQ(b.cs.dtype, IDTubyte);
      ASSERT_EQ(b.data.size(), static_cast<size_t>(W * H * 3));
      int lo = 255, hi = 0;
      for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
          const unsigned char *q = &b.data[(y * W + x) * 3];
          // Gray stays gray, within the coarse steps of the blue chroma byte.
          ASSERT_LE(std::abs(q[0] - q[1]), 2 + q[1] / 25);
          // The tolerance grows with the brightness: at a green value of 200 it is 2 + 8 = 10
          // steps.
          ASSERT_LE(std::abs(q[2] - q[1]), 2 + q[1] / 25);
          lo = std::min<int>(lo, q[1]);
          hi = std::max<int>(hi, q[1]);
          // Never darker than a pixel of lower luminance to its left or above.
          if (x > 0 && lum(p.at(x - 1, y)) <= lum(p.at(x, y))) {
            // q[-3 + 1] is the green byte of the pixel to the left. One step of slack allows for
            // rounding. The pixel above is found in the same way, 3 * W bytes back.
            ASSERT_LE(q[-3 + 1], q[1] + 1);
          }
          if (y > 0 && lum(p.at(x, y - 1)) <= lum(p.at(x, y))) {
            ASSERT_LE(q[1 - 3 * W], q[1] + 1);
          }
        }
      EXPECT_LT(lo, 30);
      EXPECT_GT(hi, 200);
      // Subsampled reads take pixels of the same mapping.
      ByteRead s = readBytes(r.get(), kStdRGB24, 2);
      ASSERT_EQ(s.err, IREnone);
      for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++) {
          // Green alone is compared, as the picture is gray. The value must occur in the same 2 x
          // 2 block of the full read, so a subsampled read may not build a different mapping.
          int v = s.data[(y * (W / 2) + x) * 3 + 1];
          bool found = false;
          for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++)
              found |= v == b.data[((2 * y + dy) * W + 2 * x + dx) * 3 + 1];
          ASSERT_TRUE(found) << x << "," << y;
        }
    }
  }
}

TEST_F(RadReader, ToneMappingFollowsTheRequestedPrimaries) {
  const int W = 32, H = 16;
  Picture p = grayRamp(W, H);
  // Gray looks nearly the same under both sets of primaries, so one colored row is added to bring
  // out the difference.
  for (int x = 0; x < W; x++) p.at(x, 5) = Pixel{200, 40, 40, 130};  // a red row
  const std::string file = radfix::pictureFile(p, 6, Enc::newrle);
  Reader a = open(file);
  ByteRead a1 = readBytes(a.get(), kStdRGB24);
  // The order matters: reader a switches from the standard primaries to the others and back, while
  // b and c see one set each. If anything of an old mapping were kept, a2 or a3 would differ from
  // the fresh readers.
  ByteRead a2 = readBytes(a.get(), kSRGB24);  // a new mapping for other primaries
  ByteRead a3 = readBytes(a.get(), kStdRGB24);
  Reader b = open(file);
  ByteRead b2 = readBytes(b.get(), kSRGB24);
  Reader c = open(file);
  ByteRead c1 = readBytes(c.get(), kStdRGB24);
  for (const ByteRead *br : {&a1, &a2, &a3, &b2, &c1}) ASSERT_EQ(br->err, IREnone);
  EXPECT_EQ(a2.data, b2.data);  // the same as a fresh reader would give
  EXPECT_EQ(a1.data, c1.data);
  EXPECT_EQ(a3.data, c1.data);
  EXPECT_NE(a1.data, a2.data);
  // Pixel 3 of the red row 5. Its red byte has to stand clearly above green, so the color survives
  // the mapping.
  const unsigned char *red = &a2.data[(5 * W + 3) * 3];
  EXPECT_GT(red[0], red[1] + 40);
}

TEST_F(RadReader, ToneMappingFallsBackToFloat) {
  // Too few pixels for a histogram (fewer than 140).
  Picture small = radfix::makePicture(9, 9);
  // 9 x 9 gives 81 pixels.
  Reader r = open(radfix::pictureFile(small, 6, Enc::newrle));
  ByteRead b = readBytes(r.get(), kStdRGB24);
  EXPECT_EQ(b.err, IREnone);
  // The read still reports success, so a caller must check the data type before it treats the
  // result as bytes.
  EXPECT_EQ(b.cs.dtype, IDTfloat);  // the native space came back instead
  EXPECT_TRUE(b.data.empty());
  // A truncated picture cannot build its histogram either; its readable
  // scanlines stay readable as floating point.
  Picture big = grayRamp(40, 40);
  std::string f = radfix::pictureFile(big, 6, Enc::newrle);
  // Losing the last 30 bytes damages the end of the file, while the ten rows read below lie far
  // ahead of it. The histogram fails because it needs scanlines from the whole picture.
  Reader t = open(f.substr(0, f.size() - 30));
  ByteRead tb = readBytes(t.get(), kStdRGB24);
  EXPECT_EQ(tb.cs.dtype, IDTfloat);
  FloatRead fl = readFloat(t.get(), {0, 40, 0, 10});
  EXPECT_EQ(fl.err, IREnone);
}

// The tone-mapping stack belongs to whoever called the reader: every read,
// tone-mapped or not, good or failed, leaves it as it found it, so that a
// caller's own current state stays current.
TEST_F(RadReader, ReadsLeaveTheToneMappingStackAsTheyFoundIt) {
  const std::string ramp = radfix::pictureFile(grayRamp(40, 30), 6, Enc::newrle);
  Reader r = open(ramp);
  Reader small = open(radfix::pictureFile(radfix::makePicture(9, 9), 6, Enc::newrle));
  // Its last scanline is cut, so building a histogram fails partway; that path has to restore the
  // stack as well.
  Reader cut = open(ramp.substr(0, ramp.size() - 30));
  ASSERT_TRUE(r && small && cut);
  struct Case {
    const char *what;
    std::function<void()> read;
  };
  // The order counts: the second read reuses the mapping of the first, the new primaries force
  // another one, and the float read follows while a mapping exists. A step of 64 does not fit into
  // 40 x 30 pixels and is refused.
  const Case cases[] = {
      {"24-bit", [&] { EXPECT_EQ(readBytes(r.get(), kStdRGB24).err, IREnone); }},
      {"24-bit again, same mapping",
       [&] { EXPECT_EQ(readBytes(r.get(), kStdRGB24).err, IREnone); }},
      {"24-bit subsampled", [&] { EXPECT_EQ(readBytes(r.get(), kStdRGB24, 2).err, IREnone); }},
      {"24-bit, new primaries", [&] { EXPECT_EQ(readBytes(r.get(), kSRGB24).err, IREnone); }},
      {"float after a mapping",
       [&] {
         EXPECT_EQ(readFloat(r.get(), {0, 40, 0, 30}).err, IREnone);
       }},
      {"bad rectangle", [&] { EXPECT_NE(readBytes(r.get(), kStdRGB24, 64).err, IREnone); }},
      {"too small for a histogram", [&] { readBytes(small.get(), kStdRGB24); }},
      {"truncated", [&] { readBytes(cut.get(), kStdRGB24); }},
  };
  // The readers live on through both rounds, so the second one also covers mappings that were made
  // while no state was current.
  for (bool own : {false, true}) {
    // tmInit makes the new state the current one, so tmTop must equal mine after each read, or
    // null in the round without it.
    tmStruct *mine = own ? tmInit(tmfQuiet, nullptr, 2.2) : nullptr;
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (own ? ", caller's state current" : ""));
      c.read();
      EXPECT_EQ(tmTop, mine);
    }
    if (mine) {
      // The caller's state still works as its own.
      EXPECT_EQ(tmSetSpace(nullptr, 1.0), tmErrNone);
      // Removes the caller's state, after which the stack must be empty again.
      tmDone(mine);
    }
    EXPECT_EQ(tmTop, nullptr);
  }
}

TEST_F(RadReader, LargePictureUsesASparseHistogram) {
  // 1500 x 1500 pixels: more than 2,097,152, so every 2nd pixel of every 2nd
  // scanline goes into the histogram.
  const int W = 1500, H = 1500;
  Picture p = grayRamp(W, H);
  Reader r = open(radfix::pictureFile(p, 6, Enc::newrle));
  ASSERT_TRUE(r);
  // 1500 / 4 = 375 pixels each way come back, while the histogram follows its own sampling of the
  // file.
  ByteRead b = readBytes(r.get(), kStdRGB24, 4);
  ASSERT_EQ(b.err, IREnone) << r->errMsg;
  auto *rr = static_cast<_RadianceReader *>(r.get());
  ASSERT_NE(rr->ts, nullptr);
  long total = 0;
  // histo starts at the bin of hbrmin, and the bin of hbrmax is included, hence the <= in the
  // loop.
  for (int i = 0; i <= tmBin(rr->ts->hbrmax) - tmBin(rr->ts->hbrmin); i++)
    total += rr->ts->histo[i];
  // 750 scanlines with 750 pixels each: 562,500 counts. A full count would give 2,250,000.
  EXPECT_EQ(total, (H + 1) / 2 * (W / 2));
  const int w = W / 4;
  // Compares the green bytes of the first and the last pixel, the two ends of the ramp.
  EXPECT_LT(b.data[1], b.data[((H / 4 - 1) * w + w - 1) * 3 + 1]);  // dark corner to bright corner
}

TEST_F(RadReader, Information) {
  const std::string header =
      "#?RADIANCE\n"
      "EXPOSURE=2\n"
      "FORMAT=32-bit_rle_rgbe\n"
      "SOFTWARE= RADIANCE 3.5 official release\n"
      "VIEW= -vtv -vp 0 0 0 -vh 45 -vv 30\n"
      "CAPDATE= 2021:03:04 05:06:07\n"
      "OWNER= Jan Novak\n"
      "COLORCORR=1 1.1 0.9\n"
      "CAMERA= Acme One version 2\n"
      "pfilt -x 10\n";
  Picture p = radfix::makePicture(8, 2);
  Reader r = open(radfix::pictureFile(p, 6, Enc::newrle, header));
  ASSERT_TRUE(r);
  _ImgInfo info;
  // Fills the structure with a nonzero pattern, so that a flag or string which RRgetInfo leaves
  // unset shows up as garbage instead of a harmless zero.
  memset(&info, 0x55, sizeof info);
  ASSERT_EQ(RRgetInfo(r.get(), &info), IREnone);
  const int want = IIFstonits | IIFsource | IIFview | IIFhvangle | IIFcapdate | IIFowner |
                   IIFparams | IIFcomments;
  // Compared for equality, so a flag too many fails as well as one too few.
  EXPECT_EQ(info.flags, want);
  // One exposure of 2 halves the base value: 179 / 2 = 89.5.
  EXPECT_FLOAT_EQ(info.stonits, 89.5f);
  EXPECT_EQ(info.source.stype, ISTrender);
  EXPECT_STREQ(info.source.make, "LBNL");
  EXPECT_STREQ(info.source.model, "RADIANCE");
  EXPECT_STREQ(info.source.vers, "3.5");
  EXPECT_STREQ(info.view, "-vtv -vp 0 0 0 -vh 45 -vv 30");
  EXPECT_FLOAT_EQ(info.hvangle, 45.0f);
  EXPECT_STREQ(info.capdate, "2021:03:04 05:06:07");
  EXPECT_STREQ(info.owner, "Jan Novak");
  EXPECT_STREQ(info.params, "COLORCORR=1 1.1 0.9\n");
  // With the source taken from the SOFTWARE line, the CAMERA line is kept as a comment, together
  // with the line that has no known keyword. The order of the file is preserved.
  EXPECT_STREQ(info.comments, "CAMERA= Acme One version 2\npfilt -x 10\n");
  // Reading still works after the header was reread.
  FloatRead f = readFloat(r.get(), {0, 8, 0, 2});
  EXPECT_EQ(f.err, IREnone);
  // Checks the last pixel of the picture, which comes out right if the reader returned to the
  // pixel data after going through the header again.
  EXPECT_EQ(at(f.data, 8, 7, 1), decoded(p.at(7, 1)));

  struct Case {
    const char *line;
    int flag;
    float angle;
  };
  // A -vtl view reports an angle of 0 although -vh says 10, and a view without -vh has no angle
  // flag. A capture date with a trailing blank is not accepted as a date and ends up in the
  // comments.
  const Case views[] = {
      {"VIEW= -vtl -vh 10\n", IIFview | IIFhvangle, 0.0f},
      {"VIEW= -vtv -vh 45 -vv 30\n", IIFview | IIFhvangle, 45.0f},
      {"VIEW= -vp 1 2 3\n", IIFview, 0.0f},
      {"CAPDATE= 2021:03:04 05:06:07 \n", IIFcomments, 0.0f},
  };
  for (const Case &k : views) {
    SCOPED_TRACE(k.line);
    Reader v = open(radfix::pictureFile(p, 6, Enc::flat, k.line));
    ASSERT_TRUE(v);
    ASSERT_EQ(RRgetInfo(v.get(), &info), IREnone);
    // The luminance flag is expected for each of these headers although none has an EXPOSURE line.
    EXPECT_EQ(info.flags, k.flag | IIFstonits);
    // info is reused from case to case, so the angle is compared only where its flag says that it
    // was set.
    if (k.flag & IIFhvangle) {
      EXPECT_FLOAT_EQ(info.hvangle, k.angle);
    }
  }
  EXPECT_EQ(RRgetInfo(r.get(), nullptr), IREunknown);
}

TEST_F(RadReader, InformationFieldsStayBounded) {
  std::string header;
  // Forty lines of 110 or 111 characters make 4,430 in all, more than the comments are expected to
  // hold.
  for (int i = 0; i < 40; i++)
    header += "COMMENT" + std::to_string(i) + "=" + std::string(100, 'c') + "\n";
  header += "OWNER= " + std::string(600, 'o') + "\n";
  header += "SOFTWARE= RADIANCE " + std::string(100, '7') + "\n";
  Picture p = radfix::makePicture(8, 2);
  Reader r = open(radfix::pictureFile(p, 6, Enc::flat, header));
  ASSERT_TRUE(r);
  _ImgInfo info;
  ASSERT_EQ(RRgetInfo(r.get(), &info), IREnone);
  EXPECT_LT(strlen(info.comments), sizeof info.comments);
  // Together with the upper bound this shows that the field is filled as far as it goes, and not
  // dropped because the text is too long.
  EXPECT_GT(strlen(info.comments), 1500u);
  EXPECT_EQ(strlen(info.owner), 255u);  // the first piece of the long line, cut
  // The version has 100 digits in the header; 63 characters and the terminating zero are kept.
  EXPECT_EQ(strlen(info.source.vers), 63u);
}

// Builds on the reader fixture, because the writer is checked by reading its files back with the
// same helpers and the same temporary directory.
class RadWriter : public RadReader {
 protected:
  // A float image of W x H with a smooth pattern.
  std::vector<float> image(int W, int H) {
    // The integer division x / 4 keeps four neighbors equal, which gives the run-length form
    // something to shorten. The values are above zero and differ from row to row and between
    // components.
    std::vector<float> v(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        for (int c = 0; c < 3; c++)
          v[(y * W + x) * 3 + c] = 0.01f * (1 + x / 4) * (1 + c) + 0.5f * y;
    return v;
  }
  // Describes px as a write request without copying it: the request points into px and at cs, so
  // both must outlive it. A row takes W * 12 bytes, three floats of 4 bytes per pixel. The info
  // flags start at zero and the tests add what they need.
  _ImgWriteBuf buf(int W, int H, const std::vector<float> &px, const _ImgColorSpace *cs) {
    _ImgWriteBuf wb{};
    wb.xres = W;
    wb.yres = H;
    wb.rowsize = W * 12;
    wb.pixAspect = 1.0f;
    wb.csp = cs;
    wb.img = reinterpret_cast<const uint8_t *>(px.data());
    return wb;
  }
};

const _ImgColorSpace kFloatStd = {
    IDTfloat,
    IPFrgb,
    1.0f,
    {{0.640f, 0.330f}, {0.290f, 0.600f}, {0.150f, 0.060f}, {0.3333f, 0.3333f}}};
const _ImgColorSpace kFloatXYZ = {
    IDTfloat, IPFxyz, 1.0f, {{1, 0}, {0, 1}, {0, 0}, {1.0f / 3, 1.0f / 3}}};

TEST_F(RadWriter, RoundTrip) {
  struct Case {
    const char *what;
    int W, H;
    const _ImgColorSpace *cs;
    int quality;  // -1: not given
  };
  // Quality 100 asks for flat pixels and lower values for run lengths. Widths below 8 come out
  // flat whatever the quality, which the 7 and 1 wide cases cover.
  const Case cases[] = {
      {"rgb", 40, 6, &kFloatStd, -1},   {"rgb flat", 40, 6, &kFloatStd, 100},
      {"xyz", 40, 6, &kFloatXYZ, 50},   {"7 wide", 7, 3, &kFloatStd, 10},
      {"1 wide", 1, 9, &kFloatStd, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<float> px = image(k.W, k.H);
    _ImgWriteBuf wb = buf(k.W, k.H, px, k.cs);
    // For -1 the flag stays clear, so the writer has to use its default, which the size check
    // below expects to be run-length encoded.
    if (k.quality >= 0) {
      wb.info.flags |= IIFquality;
      wb.info.quality = k.quality;
    }
    wb.info.flags |= IIFstonits;
    wb.info.stonits = 90.0f;
    std::string path = dir.file(std::string(k.what) + ".hdr");
    int len = RadWriteImage(path.c_str(), &wb);
    std::string bytes = radfix::readFile(path);
    ASSERT_GT(len, 0);
    // On success the writer returns the length of the file in bytes.
    EXPECT_EQ(static_cast<size_t>(len), bytes.size());
    // Counts the bytes behind the resolution line: the 4 stands for "+X", the blank and the
    // newline, so "+X 40" with its newline takes 2 + 4 = 6. A flat picture of 40 x 6 then has 960
    // bytes.
    const size_t body = bytes.size() - bytes.find("+X") - std::to_string(k.W).size() - 4;
    if (k.quality == 100 || k.W < 8)
      EXPECT_EQ(body, static_cast<size_t>(k.W) * k.H * 4);
    else
      EXPECT_LT(body, static_cast<size_t>(k.W) * k.H * 4);
    Reader r(RRopen(path.c_str()));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->errCode, IREnone) << r->errMsg;
    EXPECT_EQ(r->cs.format, k.cs->format);
    // The luminance passes through the header as an exposure in decimal text, so it comes back
    // nearly but not exactly equal.
    EXPECT_NEAR(static_cast<_RadianceReader *>(r.get())->stonits, 90.0, 1e-3);
    FloatRead f = readFloat(r.get(), {0, k.W, 0, k.H});
    ASSERT_EQ(f.err, IREnone);
    for (size_t i = 0; i < px.size(); i++) {
      const size_t p0 = i / 3 * 3;
      // The three components of a pixel share one exponent, so the error of a small component is
      // bounded by the largest one and not by its own size.
      const float big = std::max({px[p0], px[p0 + 1], px[p0 + 2]});
      ASSERT_NEAR(f.data[i], px[i], big / 128) << i;
    }
  }
}

TEST_F(RadWriter, Header) {
  std::vector<float> px = image(10, 4);
  _ImgWriteBuf wb = buf(10, 4, px, &kFloatStd);
  wb.pixAspect = 0.5f;
  _ImgInfo &in = wb.info;
  // Neither the luminance nor the quality flag is set, so the header expected below has no
  // EXPOSURE line.
  in.flags = IIFsource | IIFhvangle | IIFowner | IIFcapdate | IIFcomments | IIFparams;
  in.source.stype = ISTcamera;
  strcpy(in.source.make, "Acme");
  strcpy(in.source.model, "One");
  strcpy(in.source.vers, "2");
  in.hvangle = 40.0f;
  strcpy(in.owner, "Jan\nFORMAT=bogus\n");  // must not inject header lines
  strcpy(in.capdate, "2021:03:04 05:06:07");
  strcpy(in.comments, "first\n\nsecond\n");  // an empty line must not end the header
  strcpy(in.params, "COLORCORR=1 1 1\n");
  std::string path = dir.file("h.hdr");
  ASSERT_GT(RadWriteImage(path.c_str(), &wb), 0);
  std::string bytes = radfix::readFile(path);
  // Cuts behind the first empty line, the end of the header. If an empty line from the comments
  // got through, the head would be too short and the comparison would fail.
  std::string head = bytes.substr(0, bytes.find("\n\n") + 2);
  // The vertical angle follows from the horizontal one by the ratio of the real sides: 4 / (10 *
  // 0.5) = 0.8, and 2 * atan(0.8 * tan(20 degrees)) is about 32.47 degrees.
  const double vv = 2 * std::atan(4 / (10 * 0.5) * std::tan(20 * M_PI / 180)) * 180 / M_PI;
  char view[80];
  snprintf(view, sizeof view, "VIEW= -vtv -vh %f -vv %f\n", 40.0, vv);
  // The lines come in a fixed order that does not depend on the flags' order. The pixel aspect is
  // turned over, 0.5 to 2, and the line breaks inside the owner turn into blanks or vanish at the
  // end.
  EXPECT_EQ(head, std::string("#?RADIANCE\n"
                              "CAMERA= Acme One version 2\n") +
                      view +
                      "OWNER= Jan FORMAT=bogus\n"
                      "CAPDATE= 2021:03:04 05:06:07\n"
                      "first\nsecond\n"
                      "COLORCORR=1 1 1\n"
                      "PRIMARIES= 0.6400 0.3300 0.2900 0.6000 0.1500 0.0600 0.3333 0.3333\n"
                      "PIXASPECT=2.000000\n"
                      "FORMAT=32-bit_rle_rgbe\n\n");
  // Rows are written from the top, each from left to right, which is orientation 6 of the reader.
  EXPECT_EQ(bytes.substr(head.size(), 10), "-Y 4 +X 10");
  Reader r(RRopen(path.c_str()));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->errCode, IREnone);
  EXPECT_FLOAT_EQ(r->pixAspect, 0.5f);
  _ImgInfo back;
  ASSERT_EQ(RRgetInfo(r.get(), &back), IREnone);
  // The owner comes back as one line, and the FORMAT text inside it did not disturb the real
  // format line, or the reader would have failed.
  EXPECT_STREQ(back.owner, "Jan FORMAT=bogus");
  EXPECT_STREQ(back.capdate, "2021:03:04 05:06:07");
  EXPECT_NEAR(back.hvangle, 40.0f, 1e-4);

  // Source lines of the other kinds.
  struct Src {
    int stype;
    const char *line;
  };
  // Renderers and editors share the SOFTWARE line, scanners and film the SCANNER line. A range
  // finder has no line of its own, so its source is left out.
  const Src srcs[] = {{ISTrender, "SOFTWARE= One 2 by Acme\n"},
                      {ISTeditor, "SOFTWARE= One 2 by Acme\n"},
                      {ISTscanner, "SCANNER= Acme One version 2\n"},
                      {ISTfilm, "SCANNER= Acme One version 2\n"},
                      {ISTrangefinder, ""}};
  for (const Src &k : srcs) {
    SCOPED_TRACE(k.stype);
    _ImgWriteBuf w2 = buf(10, 4, px, &kFloatXYZ);
    w2.info.flags = IIFsource | IIFstonits;
    // Takes over make, model and version from above; the type must be replaced after this copy, or
    // it would be overwritten.
    w2.info.source = in.source;
    w2.info.source.stype = k.stype;
    // For XYZ the exposure is the plain reciprocal, 1 / 0.5 = 2, without the factor 179. These
    // files have no PRIMARIES line, and none for the pixel aspect because it is 1.
    w2.info.stonits = 0.5f;
    ASSERT_GT(RadWriteImage(path.c_str(), &w2), 0);
    std::string h = radfix::readFile(path);
    EXPECT_EQ(
        h.substr(0, h.find("\n\n") + 2),
        std::string("#?RADIANCE\n") + k.line + "EXPOSURE=2.000000e+00\nFORMAT=32-bit_rle_xyze\n\n");
  }
}

TEST_F(RadWriter, RefusesWhatItCannotWrite) {
  std::vector<float> px = image(4, 4);
  const _ImgColorSpace bytes = {IDTubyte, IPFrgb, 2.2f, {}};
  const _ImgColorSpace gray = {IDTfloat, IPFy, 1.0f, {}};
  std::string path = dir.file("x.hdr");
  _ImgWriteBuf ok = buf(4, 4, px, &kFloatStd);
  // wb is set back to the valid request before another field is spoiled, so that a refusal has a
  // single cause.
  _ImgWriteBuf wb = ok;
  EXPECT_EQ(RadWriteImage("", &wb), 0);
  EXPECT_EQ(RadWriteImage(nullptr, &wb), 0);
  EXPECT_EQ(RadWriteImage(dir.file("no/such/dir.hdr").c_str(), &wb), 0);
  wb.csp = &bytes;
  EXPECT_EQ(RadWriteImage(path.c_str(), &wb), 0);
  wb.csp = &gray;
  EXPECT_EQ(RadWriteImage(path.c_str(), &wb), 0);
  wb = ok;
  wb.xres = 0;
  EXPECT_EQ(RadWriteImage(path.c_str(), &wb), 0);
  wb = ok;
  wb.img = nullptr;
  EXPECT_EQ(RadWriteImage(path.c_str(), &wb), 0);
  // A full device reports failure.
  FILE *full = fopen("/dev/full", "wb");
  // /dev/full is a Linux device on which writes fail for lack of space. Where it does not exist
  // this check is skipped.
  if (full) {
    fclose(full);
    // 400,000 pixels, far more than a stdio buffer holds, so the error arises while scanlines are
    // being written and has to reach the return value.
    std::vector<float> bigpx = image(2000, 200);
    _ImgWriteBuf big = buf(2000, 200, bigpx, &kFloatStd);
    EXPECT_EQ(RadWriteImage("/dev/full", &big), 0);
  }

  struct Case {
    const _ImgColorSpace *cs;
    int qual;
    const char *name;
  };
  // Quality 100 selects the name of the flat form, and 99 already that of the run-length form.
  // Null means that the color space cannot be written, in agreement with the refusals above.
  const Case names[] = {{&kFloatStd, 100, "Radiance 32-bit RGBE"},
                        {&kFloatStd, 99, "Radiance RLE RGBE"},
                        {&kFloatXYZ, 100, "Radiance 32-bit XYZE"},
                        {&kFloatXYZ, 0, "Radiance RLE XYZE"},
                        {&bytes, 100, nullptr},
                        {&gray, 50, nullptr}};
  for (const Case &k : names) {
    const char *got = RadSupportedCS(k.cs, k.qual);
    if (k.name)
      EXPECT_STREQ(got, k.name);
    else
      EXPECT_EQ(got, nullptr);
  }
  EXPECT_STREQ(IWInterfaceRad.suffix, "hdr");
  EXPECT_EQ(IWInterfaceRad.WriteImage, RadWriteImage);
}

TEST_F(RadReader, OpensAndRendersThroughTheImageCore) {
  Picture p = grayRamp(300, 200);
  // The suffix is in capitals on purpose: the choice of the reader must not depend on the case of
  // the letters.
  std::string path = dir.file("ramp.HDR");
  ASSERT_TRUE(radfix::writeFile(path, radfix::pictureFile(p, 6, Enc::newrle)));
  _ImgReader *ir = PopenImageF(path.c_str(), 1, nullptr);
  ASSERT_NE(ir, nullptr);
  EXPECT_EQ(ir->ri, &IRInterfaceRad);
  _ImgStruct ib{};
  ib.xres = 60;
  ib.yres = 60;
  ib.csp = &ICS_sRGB;
  ASSERT_EQ(PrenderImageR(&ib, ir, 1), 1);
  // The picture is 300 x 200, so fitted into 60 x 60 it keeps its proportions and becomes 60 x 40.
  // The renderer writes the size it used back into ib.
  EXPECT_EQ(ib.xres, 60);
  EXPECT_EQ(ib.yres, 40);
  // Dark top-left, bright bottom-right.
  EXPECT_LT(ib.img[1] + 100, ib.img[(39 * ib.rowsize) + 59 * 3 + 1]);
  PfreeImage(&ib);
  // ir is a plain pointer here and not a Reader, so it has to be closed by hand, through the
  // interface it came with.
  ir->ri->Close(ir);
  // A broken file with the suffix opens with nothing.
  std::string bad = dir.file("bad.pic");
  ASSERT_TRUE(radfix::writeFile(bad, "#?RADIANCE\nFORMAT=32-bit_rle_rgbf\n\n-Y 1 +X 1\n"));
  // Here the failed reader is not passed on: RRopen would return one with an error code, but the
  // image core answers with null.
  EXPECT_EQ(PopenImageF(bad.c_str(), 1, nullptr), nullptr);
}

TEST(RadRegistry, ReaderIsBuiltIn) {
  bool found = false;
  // The table ends at the first null entry or at PIREADER_MAX, whichever comes first.
  for (int i = 0; i < PIREADER_MAX && PIReaderI[i]; i++) found |= PIReaderI[i] == &IRInterfaceRad;
  EXPECT_TRUE(found);
  // The format name comes first, then the suffixes, separated by dots.
  EXPECT_STREQ(IRInterfaceRad.suffixList, "Radiance.hdr.pic.rgbe.xyze");
  EXPECT_EQ(IRInterfaceRad.NextImage, nullptr);
  EXPECT_EQ(IRInterfaceRad.GetThumbnail, nullptr);
}

}  // namespace
