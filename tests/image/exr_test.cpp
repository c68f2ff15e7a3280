// The OpenEXR reader and writer, on files the tests write with OpenEXR's own
// API.
#include "image/formats/exr/exr.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../tone/tmexpect.h"
#include "exrfix.h"
#include "image/formats/exr/exrhalf.h"
#include "image/formats/exr/exrheader.h"
#include "image/formats/exr/exrreader.h"
#include "testutil.h"

namespace {

// unique_ptr does not call its deleter for null, so a failed ERopen needs no special care.
struct ReaderCloser {
  void operator()(_ImgReader *r) const { ERclose(r); }
};
using Reader = std::unique_ptr<_ImgReader, ReaderCloser>;

// The downcast is unchecked. It holds because the readers passed here come from ERopen.
ExrReader *exr(const Reader &r) {
  return static_cast<ExrReader *>(r.get());
}

// Sets OpenEXR's pool to n threads for one scope, so that what depends on
// the strip size is tested at known sizes whatever the machine's cores.
class PoolSize {
 public:
  explicit PoolSize(int n) : saved_(ExrThreads()) { EXPECT_TRUE(ExrSetThreads(n)); }
  ~PoolSize() { ExrSetThreads(saved_); }
  PoolSize(const PoolSize &) = delete;
  PoolSize &operator=(const PoolSize &) = delete;

 private:
  int saved_;
};

// Pool sizes the strip layouts are checked at: none to spare, a few, and more
// blocks than a short picture has.
constexpr int kPoolSizes[] = {1, 2, 16};

// Gives every test its own temporary folder and a fresh file name for each call of path, so files
// written in one test do not overwrite each other unless a name is reused on purpose.
class Exr : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  int serial = 0;

  std::string path(const char *ext = ".exr") {
    return dir.file("f" + std::to_string(serial++) + ext);
  }
  // Writes the recipe to a new file and opens that. A failed write is reported but does not stop
  // the test, so callers check the reader for null before they use it.
  Reader open(const exrfix::Recipe &s) {
    std::string p = path(), err;
    EXPECT_TRUE(exrfix::write(p, s, &err)) << err;
    return Reader(ERopen(p.c_str()));
  }
  // Empties the stack of tone-mapping states, so that none left by one test reaches the next. It
  // runs after the test's local readers have been closed.
  void TearDown() override {
    while (tmTop) tmDone(nullptr);
  }
};

// A read of rectangle r in color space cs, into a buffer of our own (or the
// reader's, when ownBuffer is false or the reader switched).
struct Read {
  ImgReadErr err;
  _ImgReadBuf rb;
  // A copy of the delivered pixels. It holds floats or bytes depending on rb.cs, which the reader
  // may have changed, so check the data type before using f().
  std::vector<uint8_t> bytes;
  bool ownBufferKept;
  const float *f() const { return reinterpret_cast<const float *>(bytes.data()); }
};

// Does one read and gathers everything about it. The result outlives both possible buffers because
// the pixels are copied. After the return rb.buf no longer points at live memory, so callers use
// bytes instead.
Read readRec(_ImgReader *ir, const _ImgColorSpace &cs, _ImgRect r, int s = 1, bool own = true) {
  Read out{};
  out.rb.cs = cs;
  out.rb.r = r;
  out.rb.subsample = s;
  // Each edge is divided before subtracting, which matters for odd edges: 5 to 65 at step 2 gives
  // 32 - 2 = 30 rows. A step of 0 skips the division, so that the reader's own check can be
  // tested.
  const int w = s > 0 ? r.xright / s - r.xleft / s : 0, h = s > 0 ? r.ybottom / s - r.ytop / s : 0;
  const size_t n = w > 0 && h > 0 ? size_t(w) * size_t(h) : 0;
  // Twelve bytes hold three floats, the largest pixel used here. The extra byte keeps data() from
  // being null when the rectangle is empty, since a null buffer would ask the reader to supply its
  // own.
  std::vector<uint8_t> mine(n * 12 + 1);
  if (own) out.rb.buf = mine.data();
  out.err = ERreadRec(ir, &out.rb);
  out.ownBufferKept = own && out.rb.buf == mine.data();
  // Uses the color space as the reader left it, not the requested one: a byte request that is
  // answered in float has a different pixel size.
  const size_t len = n * ImgPixelSize(&out.rb.cs);
  // Pixels are copied after a failed read too, so err has to be checked before they are trusted.
  if (out.rb.buf) out.bytes.assign(out.rb.buf, out.rb.buf + len);
  // A buffer that is not ours was allocated by the reader, and the caller has to free it.
  if (out.rb.buf && out.rb.buf != mine.data()) free(out.rb.buf);
  return out;
}

Read readAll(_ImgReader *ir, const _ImgColorSpace &cs, int s = 1) {
  return readRec(ir, cs, {0, ir->xres, 0, ir->yres}, s);
}

// ---- opening: channel sets, compression words, line orders -------------

TEST_F(Exr, ChannelSetsAndEncodings) {
  // The encoding text joins a word for the compression with a name for the channels. ZIP and ZIPS
  // share one word, PXR24 is only called compressed, and an uncompressed file is named by its
  // size, three 16-bit halves making 48 bits. A file with one color channel reports that channel's
  // primary as its first chromaticity pair, so green gives 0.30, 0.60.
  struct Case {
    Imf::RgbaChannels ch;
    Imf::Compression comp;
    const char *encoding;
    ImgPixelFormat format;
    float x0, y0;  // chromaticity pair 0
  };
  const Case cases[] = {
      {Imf::WRITE_R, Imf::PIZ_COMPRESSION, "PIZ Red", IPFy, 0.64f, 0.33f},
      {Imf::WRITE_G, Imf::PIZ_COMPRESSION, "PIZ Green", IPFy, 0.30f, 0.60f},
      {Imf::WRITE_B, Imf::ZIP_COMPRESSION, "ZIP Blue", IPFy, 0.15f, 0.06f},
      {Imf::WRITE_RGB, Imf::NO_COMPRESSION, "48-bit RGB", IPFrgb, 0.64f, 0.33f},
      {Imf::WRITE_RGB, Imf::RLE_COMPRESSION, "RLE RGB", IPFrgb, 0.64f, 0.33f},
      {Imf::WRITE_RGB, Imf::ZIPS_COMPRESSION, "ZIP RGB", IPFrgb, 0.64f, 0.33f},
      {Imf::WRITE_RGB, Imf::PXR24_COMPRESSION, "compressed RGB", IPFrgb, 0.64f, 0.33f},
      {Imf::WRITE_A, Imf::PIZ_COMPRESSION, "PIZ Alpha", IPFa, 0.64f, 0.33f},
      {Imf::WRITE_RGBA, Imf::PIZ_COMPRESSION, "PIZ RGBA", IPFrgb, 0.64f, 0.33f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoding);
    exrfix::Recipe s;
    s.ch = c.ch;
    s.comp = c.comp;
    s.w = 5;
    s.h = 3;
    // A file claiming other chromaticities still reads as Rec. 709.
    Reader r = open(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errCode, IREnone);
    EXPECT_STREQ(r->encoding, c.encoding);
    EXPECT_EQ(r->ri, &IRInterfaceEXR);
    EXPECT_EQ(r->xres, 5);
    EXPECT_EQ(r->yres, 3);
    EXPECT_FLOAT_EQ(r->pixAspect, 1.0f);
    EXPECT_EQ(r->cs.dtype, IDTfloat);
    EXPECT_EQ(r->cs.format, c.format);
    EXPECT_FLOAT_EQ(r->cs.gamma, 1.0f);
    EXPECT_FLOAT_EQ(r->cs.chroma[0][0], c.x0);
    EXPECT_FLOAT_EQ(r->cs.chroma[0][1], c.y0);
    EXPECT_FLOAT_EQ(r->cs.chroma[3][0], ICS_RGB709.chroma[3][0]);
  }
}

// Reads one known pixel through each channel set. A single-channel file delivers one float per
// pixel, taken from whichever channel it has; with RGB and alpha together, alpha is not delivered
// but divided out.
TEST_F(Exr, ChannelValuesByChannelSet) {
  // Pixel (x, y) = (x, y, 0.5, a) with alpha 0.25 * (x + 1).
  auto pix = [](int x, int y) { return Imf::Rgba(float(x), float(y), 0.5f, 0.25f * (x + 1)); };
  struct Case {
    Imf::RgbaChannels ch;
    std::array<float, 3> at21;  // components delivered for pixel (2, 1)
    int n;
  };
  const Case cases[] = {
      {Imf::WRITE_R, {2, 0, 0}, 1},
      {Imf::WRITE_G, {1, 0, 0}, 1},
      {Imf::WRITE_B, {0.5f, 0, 0}, 1},
      {Imf::WRITE_A, {0.75f, 0, 0}, 1},
      {Imf::WRITE_RGB, {2, 1, 0.5f}, 3},
      // premultiplied: divided by alpha 0.75
      {Imf::WRITE_RGBA, {2 / 0.75f, 1 / 0.75f, 0.5f / 0.75f}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ch);
    exrfix::Recipe s;
    s.ch = c.ch;
    s.w = 4;
    s.h = 3;
    s.pixel = pix;
    Reader r = open(s);
    ASSERT_TRUE(r);
    Read d = readAll(r.get(), r->cs);
    ASSERT_EQ(d.err, IREnone) << r->errMsg;
    EXPECT_TRUE(d.ownBufferKept);
    // Pixel (2, 1) in a picture 4 wide is pixel number 6, so its values start at float 6 for one
    // channel and at float 18 for three. The tolerance leaves room for rounding to half precision.
    for (int k = 0; k < c.n; k++) EXPECT_NEAR(d.f()[(1 * 4 + 2) * c.n + k], c.at21[k], 1e-3);
  }
}

TEST_F(Exr, AlphaIsDividedOutUnlessZero) {
  exrfix::Recipe s;
  s.ch = Imf::WRITE_RGBA;
  s.w = 2;
  s.h = 1;
  // The first pixel has alpha 0.5, which doubles its color to 0.5, 1, 2. The second has alpha 0
  // and must keep its color as stored, since dividing would give infinities.
  s.pixel = [](int x, int) { return Imf::Rgba(0.25f, 0.5f, 1.0f, x == 0 ? 0.5f : 0.0f); };
  Reader r = open(s);
  ASSERT_TRUE(r);
  Read d = readAll(r.get(), r->cs);
  ASSERT_EQ(d.err, IREnone);
  const float want[6] = {0.5f, 1.0f, 2.0f, 0.25f, 0.5f, 1.0f};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(d.f()[i], want[i]) << i;
}

// A layout the reader knows but cannot use still yields a reader, with errCode and errMsg set.
// Callers of ERopen therefore have to check errCode as well as null.
TEST_F(Exr, LuminanceChromaFilesAreRefused) {
  for (Imf::RgbaChannels ch : {Imf::WRITE_YC, Imf::WRITE_Y, Imf::WRITE_YCA}) {
    exrfix::Recipe s;
    s.ch = ch;
    s.w = s.h = 4;
    Reader r = open(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errCode, IREunsupported);
    // The message carries the channel set as a decimal number, so the expected text is built from
    // the same enum value.
    EXPECT_EQ(std::string(r->errMsg), "Unsupported input color space (" + std::to_string(ch) + ")");
    EXPECT_NE(std::string(r->encoding).find("???"), std::string::npos);
    // Through the image core: reported, closed, no reader.
    EXPECT_EQ(PopenImageF(r->file, 1, nullptr), nullptr);
  }
}

// When OpenEXR cannot open the file at all, no reader is returned, so there is nothing to ask for
// an error code.
TEST_F(Exr, UnopenableFiles) {
  EXPECT_EQ(ERopen(nullptr), nullptr);
  EXPECT_EQ(ERopen(dir.file("missing.exr").c_str()), nullptr);
  std::string p = path();
  std::ofstream(p) << "not an OpenEXR file at all, just some text";
  EXPECT_EQ(ERopen(p.c_str()), nullptr);
  EXPECT_EQ(PopenImageF(p.c_str(), 1, nullptr), nullptr);
}

// ---- strips -------------------------------------------------------------

// Reads the picture row by row in file order and returns the strips that
// got loaded, as [top, bottom) pairs.
std::vector<std::pair<int, int>> stripsInFileOrder(const Reader &r) {
  std::vector<std::pair<int, int>> strips;
  ExrReader *er = exr(r);
  const bool up = er->decreasing;
  for (int i = 0; i < r->yres; i++) {
    // Rows are requested in the order in which the file stores them, bottom up for decreasing
    // files, so a strip need not be loaded again once it has been left.
    const int y = up ? r->yres - 1 - i : i;
    Read d = readRec(r.get(), r->cs, {0, r->xres, y, y + 1});
    EXPECT_EQ(d.err, IREnone) << r->errMsg;
    EXPECT_FLOAT_EQ(d.f()[1], float(y));  // green codes the row
    std::pair<int, int> cur{er->stripy, er->stripy + er->stripn};
    // Neighbouring rows from one strip are recorded once. If a strip were left and loaded again,
    // it would appear twice in the list.
    if (strips.empty() || strips.back() != cur) strips.push_back(cur);
  }
  return strips;
}

TEST_F(Exr, StripsFollowTheFileBlocksInBothLineOrders) {
  for (int threads : kPoolSizes)
    for (Imf::LineOrder order : {Imf::INCREASING_Y, Imf::DECREASING_Y}) {
      for (Imf::Compression comp :
           {Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION, Imf::NO_COMPRESSION}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, order " + std::to_string(order) +
                     ", compression " + std::to_string(comp));
        PoolSize pool(threads);
        exrfix::Recipe s;
        s.w = 7;
        s.h = 100;
        s.order = order;
        s.comp = comp;
        Reader r = open(s);
        ASSERT_TRUE(r);
        const int block = comp == Imf::ZIP_COMPRESSION ? 16 : comp == Imf::PIZ_COMPRESSION ? 32 : 1;
        const int L = exr(r)->striplen;
        EXPECT_EQ(L % block, 0);
        EXPECT_EQ(exr(r)->blocklen, block);
        // No strip holds more blocks than the picture, nor more than the pool
        // can decode at once unless that is below 32 rows.
        EXPECT_LE(L, (100 + block - 1) / block * block);
        EXPECT_LE(L, std::max(threads * block, (32 + block - 1) / block * block));
        // Expected strips: multiples of L, clipped, in file order.
        std::vector<std::pair<int, int>> want;
        for (int top = 0; top < 100; top += L) want.push_back({top, std::min(top + L, 100)});
        if (order == Imf::DECREASING_Y) std::reverse(want.begin(), want.end());
        EXPECT_EQ(r->fr.ytop, want.front().first);
        EXPECT_EQ(r->fr.ybottom, want.front().second);
        EXPECT_EQ(stripsInFileOrder(r), want);
        EXPECT_EQ(exr(r)->nstripreads, int(want.size()));  // each strip once
        EXPECT_EQ(r->nr.ytop, r->nr.ybottom);              // nothing left
      }
    }
}

// Ten rows fit in one 16-row ZIP block, so both line orders start with the same rectangle and need
// a single strip load.
TEST_F(Exr, ShortPictureIsOneStrip) {
  for (Imf::LineOrder order : {Imf::INCREASING_Y, Imf::DECREASING_Y}) {
    exrfix::Recipe s;
    s.h = 10;
    s.comp = Imf::ZIP_COMPRESSION;
    s.order = order;
    Reader r = open(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fr.ytop, 0);
    EXPECT_EQ(r->fr.ybottom, 10);
    Read d = readAll(r.get(), r->cs);
    ASSERT_EQ(d.err, IREnone);
    EXPECT_EQ(exr(r)->nstripreads, 1);
    // Green of pixel 3 in row 9. The index assumes the recipe's default width of 8.
    EXPECT_FLOAT_EQ(d.f()[(9 * 8 + 3) * 3 + 1], 9.0f);
  }
}

TEST_F(Exr, WholeReadsDecodeEachStripOnceAndRandomRowsStillWork) {
  for (Imf::LineOrder order : {Imf::INCREASING_Y, Imf::DECREASING_Y}) {
    exrfix::Recipe s;
    s.w = 3;
    s.h = 200;
    s.order = order;
    Reader r = open(s);
    ASSERT_TRUE(r);
    const int L = exr(r)->striplen;
    Read d = readAll(r.get(), r->cs);
    ASSERT_EQ(d.err, IREnone);
    // The number of strips, rounded up. A higher count would mean that the read went back to a
    // strip it had already left.
    EXPECT_EQ(exr(r)->nstripreads, (200 + L - 1) / L);
    for (int y = 0; y < 200; y++) ASSERT_FLOAT_EQ(d.f()[(y * 3 + 2) * 3 + 1], float(y));
    // Rows against file order, one at a time.
    for (int y : {150, 3, 199, 0, 77}) {
      Read row = readRec(r.get(), r->cs, {1, 2, y, y + 1});
      ASSERT_EQ(row.err, IREnone);
      EXPECT_FLOAT_EQ(row.f()[0], 1.0f);
      EXPECT_FLOAT_EQ(row.f()[1], float(y));
    }
  }
}

TEST_F(Exr, ReducedReadsTakeRowsInFileOrder) {
  struct Case {
    Imf::LineOrder order;
    int rows[4];
  };
  for (const Case &c :
       {Case{Imf::INCREASING_Y, {0, 2, 4, 6}}, Case{Imf::DECREASING_Y, {1, 3, 5, 7}}}) {
    exrfix::Recipe s;
    s.w = s.h = 8;
    s.order = c.order;
    s.comp = Imf::NO_COMPRESSION;  // one-row blocks: no block boundary decides the rows
    Reader r = open(s);
    ASSERT_TRUE(r);
    Read d = readRec(r.get(), r->cs, {0, 8, 0, 8}, 2);
    ASSERT_EQ(d.err, IREnone);
    ASSERT_EQ(d.bytes.size(), 16u * 12);
    for (int k = 0; k < 4; k++)
      for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(d.f()[(k * 4 + i) * 3 + 0], float(2 * i));
        EXPECT_FLOAT_EQ(d.f()[(k * 4 + i) * 3 + 1], float(c.rows[k]));
      }
  }
}

// ---- windows -------------------------------------------------------------

TEST_F(Exr, DataAndDisplayWindows) {
  exrfix::Recipe s;
  s.x0 = 10;
  s.y0 = 20;
  s.w = 100;
  s.h = 200;
  s.hasDisplay = true;
  s.display = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(199, 299));
  for (Imf::LineOrder order : {Imf::INCREASING_Y, Imf::DECREASING_Y}) {
    s.order = order;
    Reader r = open(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->xres, 100);
    EXPECT_EQ(r->yres, 200);
    Read d = readAll(r.get(), r->cs);
    ASSERT_EQ(d.err, IREnone);
    EXPECT_FLOAT_EQ(d.f()[0], 10.0f);
    EXPECT_FLOAT_EQ(d.f()[1], 20.0f);
    EXPECT_FLOAT_EQ(d.f()[(199 * 100 + 99) * 3 + 0], 109.0f);
    EXPECT_FLOAT_EQ(d.f()[(199 * 100 + 99) * 3 + 1], 219.0f);
    _ImgInfo info{};
    ASSERT_EQ(ERgetInfo(r.get(), &info), IREnone);
    EXPECT_EQ(info.flags, IIFcrop);
    // The crop is the display window relative to the data window, with right and bottom exclusive.
    // Left is 0 - 10 = -10 and right is 199 + 1 - 10 = 190; likewise the top is -20 and the bottom
    // 299 + 1 - 20 = 280.
    EXPECT_EQ(info.crop.xleft, -10);
    EXPECT_EQ(info.crop.xright, 190);
    EXPECT_EQ(info.crop.ytop, -20);
    EXPECT_EQ(info.crop.ybottom, 280);
  }
  // Without a display window of its own the file has nothing to crop, and the flag must stay
  // clear.
  s.hasDisplay = false;
  Reader r = open(s);
  _ImgInfo info{};
  ASSERT_EQ(ERgetInfo(r.get(), &info), IREnone);
  EXPECT_EQ(info.flags, 0);
}

// ---- requests ------------------------------------------------------------

TEST_F(Exr, RequestChecks) {
  exrfix::Recipe s;
  s.w = 6;
  s.h = 4;
  Reader r = open(s);
  ASSERT_TRUE(r);
  // In order: no width, right edge past 6, negative left edge, no height, bottom past 4, and left
  // greater than right.
  const _ImgRect bad[] = {{0, 0, 0, 4}, {0, 7, 0, 4}, {-1, 6, 0, 4},
                          {0, 6, 2, 2}, {0, 6, 0, 5}, {3, 2, 0, 4}};
  for (const _ImgRect &b : bad) {
    Read d = readRec(r.get(), r->cs, b);
    EXPECT_EQ(d.err, IREunknown);
    EXPECT_STREQ(r->errMsg, "bogus requested image rectangle");
  }
  // A valid rectangle with step 0 fails under a different message than a bad rectangle.
  Read d = readRec(r.get(), r->cs, {0, 6, 0, 4}, 0);
  EXPECT_EQ(d.err, IREunknown);
  EXPECT_STREQ(r->errMsg, "EXR reader routine failure");
  EXPECT_EQ(ERreadRec(r.get(), nullptr), IREunknown);
  // After all that, a good read works.
  EXPECT_EQ(readAll(r.get(), r->cs).err, IREnone);
  // A successful read has to clear the message, or a caller would see the text of an earlier
  // failure.
  EXPECT_STREQ(r->errMsg, "");
}

// With a null buffer the reader allocates one for the whole request, although the 60 rows may span
// several strips, and leaves the rectangle as it was asked for.
TEST_F(Exr, WithoutABufferTheWholeRectangleIsDelivered) {
  exrfix::Recipe s;
  s.w = 9;
  s.h = 70;
  Reader r = open(s);
  ASSERT_TRUE(r);
  Read d = readRec(r.get(), r->cs, {2, 8, 5, 65}, 2, false);
  ASSERT_EQ(d.err, IREnone);
  EXPECT_EQ(d.rb.r.xleft, 2);
  EXPECT_EQ(d.rb.r.xright, 8);
  EXPECT_EQ(d.rb.r.ytop, 5);
  EXPECT_EQ(d.rb.r.ybottom, 65);
  ASSERT_EQ(d.bytes.size(), size_t(3 * 30 * 12));
  EXPECT_FLOAT_EQ(d.f()[0], 2.0f);
  EXPECT_FLOAT_EQ(d.f()[1], 5.0f);
  // Delivered row 29 is file row 5 + 2 * 29 = 63. Sampling starts at the rectangle's own edge, so
  // it picks odd rows here.
  EXPECT_FLOAT_EQ(d.f()[(29 * 3 + 2) * 3 + 1], 63.0f);
}

// A picture whose luminance grows to the right over four decades.
exrfix::Recipe ramp(Imf::RgbaChannels ch = Imf::WRITE_RGB, int w = 64, int h = 40) {
  exrfix::Recipe s;
  s.w = w;
  s.h = h;
  s.ch = ch;
  s.pixel = [w](int x, int) {
    const float v = std::pow(10.0f, 4.0f * x / (w - 1) - 2.0f);
    return Imf::Rgba(v, v * 0.9f, v * 0.8f, 1.0f);
  };
  return s;
}

TEST_F(Exr, ToneMappedBytesThenFloatsThenTheSameBytesWithoutASecondPass) {
  for (int threads : kPoolSizes)
    for (Imf::LineOrder order : {Imf::INCREASING_Y, Imf::DECREASING_Y}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, order " + std::to_string(order));
      PoolSize pool(threads);
      exrfix::Recipe s = ramp(Imf::WRITE_RGB, 64, 100);
      s.order = order;
      Reader r = open(s);
      ASSERT_TRUE(r);
      ExrReader *er = exr(r);
      Read first = readAll(r.get(), ICS_sRGB);
      ASSERT_EQ(first.err, IREnone) << r->errMsg;
      EXPECT_TRUE(first.ownBufferKept);
      EXPECT_EQ(first.rb.cs.dtype, IDTubyte);
      const int strips = (100 + er->striplen - 1) / er->striplen;
      // The histogram pass decodes every strip and keeps the units of rows
      // encoded: the fill maps them without decoding any again.
      EXPECT_EQ(er->nstripreads, strips);
      EXPECT_EQ(er->encoded.size(), size_t((100 + er->unitlen - 1) / er->unitlen));
      // Brightness follows luminance along each row.
      for (int x = 1; x < 64; x++)
        EXPECT_GE(first.bytes[(50 * 64 + x) * 3 + 1], first.bytes[(50 * 64 + x - 1) * 3 + 1]);
      EXPECT_LT(first.bytes[1], 40);
      EXPECT_GT(first.bytes[63 * 3 + 1], 200);

      Read floats = readAll(r.get(), r->cs);
      ASSERT_EQ(floats.err, IREnone);
      EXPECT_EQ(floats.rb.cs.dtype, IDTfloat);
      EXPECT_NEAR(floats.f()[3], std::pow(10.0f, 4.0f / 63 - 2.0f), 1e-3);

      const int before = er->nstripreads;
      Read again = readAll(r.get(), ICS_sRGB);
      ASSERT_EQ(again.err, IREnone);
      EXPECT_EQ(er->nstripreads - before, 0);  // the encoded strips again
      EXPECT_EQ(again.bytes, first.bytes);

      // New parameters: a new histogram pass, which decodes every strip
      // once more (a picture of one strip stays loaded).
      ERtoneMapping(r.get(), 100, 200, 1);
      EXPECT_TRUE(er->encoded.empty());
      const int b2 = er->nstripreads;
      Read hv = readAll(r.get(), ICS_sRGB);
      ASSERT_EQ(hv.err, IREnone);
      EXPECT_EQ(er->nstripreads - b2, strips > 1 ? strips : 0);
    }
}

TEST_F(Exr, BothColorEncodingsOfTheToneMapperAgree) {
  // Display primaries equal to the file's take the fast table-driven path;
  // primaries a hair apart take the general float path. The bytes agree
  // within 2 of 255, also for saturated colors (the lower half of the
  // picture: primaries, secondaries and near-primaries at several
  // brightnesses), whose zero components must stay dark.
  static const float sat[][3] = {{1, 0, 0},     {0, 1, 0},    {0, 0, 1},    {1, 1, 0},
                                 {0, 1, 1},     {1, 0, 1},    {1, 0.5f, 0}, {0, 0.3f, 1},
                                 {1, 0.02f, 0}, {0.01f, 0, 1}};
  exrfix::Recipe s = ramp(Imf::WRITE_RGB, 64, 40);
  s.pixel = [](int x, int y) {
    const float v = std::pow(10.0f, 4.0f * x / 63 - 2.0f);
    if (y < 20) return Imf::Rgba(v * (0.5f + 0.01f * y), v * 0.9f, v * (1.0f - 0.01f * y), 1.0f);
    const float *c = sat[(y - 20) % 10];
    const float m = std::pow(10.0f, (y - 20) / 10 - 1.0f) * (0.5f + x / 64.0f);
    return Imf::Rgba(c[0] * m, c[1] * m, c[2] * m, 1.0f);
  };
  Reader r = open(s);
  ASSERT_TRUE(r);
  Read fast = readAll(r.get(), ICS_sRGB);
  ASSERT_EQ(fast.err, IREnone);
  ASSERT_EQ(exr(r)->ts->inppri, exr(r)->ts->monpri);
  _ImgColorSpace near = ICS_sRGB;
  near.chroma[0][0] += 2e-5f;
  Read general = readAll(r.get(), near);
  ASSERT_EQ(general.err, IREnone);
  ASSERT_NE(exr(r)->ts->inppri, exr(r)->ts->monpri);
  ASSERT_EQ(fast.bytes.size(), general.bytes.size());
  for (size_t i = 0; i < fast.bytes.size(); i++)
    ASSERT_NEAR(fast.bytes[i], general.bytes[i], 2)
        << "pixel (" << i / 3 % 64 << ", " << i / 3 / 64 << ") channel " << i % 3;
  // Pure red stays pure: its green and blue bytes are (nearly) zero.
  const size_t red = (30 * 64 + 32) * 3;
  EXPECT_GT(fast.bytes[red], 100);
  EXPECT_LE(fast.bytes[red + 1], 2);
  EXPECT_LE(fast.bytes[red + 2], 2);
}

// A large picture's histogram comes from a sample of its strips; the sample
// must see every part of the picture. Here stripes as tall as one strip
// alternate dark and bright, in a picture large enough to be sampled: its
// bytes must be those of the full histogram's mapping, within a few levels.
TEST_F(Exr, SampledHistogramOfAStripedPictureMatchesTheFullOne) {
  PoolSize pool(1);  // strips of two 16-row blocks
  const int w = 2048, h = 2048, stripe = 32;
  const tmexpect::Rgb dark = {0.02f, 0.018f, 0.016f}, bright = {2.0f, 1.9f, 1.8f};
  for (Imf::LineOrder order : {Imf::INCREASING_Y, Imf::DECREASING_Y}) {
    SCOPED_TRACE(order);
    exrfix::Recipe s;
    s.w = w;
    s.h = h;
    s.comp = Imf::ZIP_COMPRESSION;
    s.order = order;
    s.pixel = [&](int, int y) {
      const tmexpect::Rgb &c = (y / stripe) % 2 ? bright : dark;
      return Imf::Rgba(c[0], c[1], c[2], 1.0f);
    };
    Reader r = open(s);
    ASSERT_TRUE(r);
    ASSERT_EQ(exr(r)->striplen, stripe);
    // Half floats of the pixels, as the reader sees them.
    const tmexpect::Rgb hd = {half(dark[0]), half(dark[1]), half(dark[2])};
    const tmexpect::Rgb hb = {half(bright[0]), half(bright[1]), half(bright[2])};
    const auto want = tmexpect::MapByFullHistogram({hd, hb}, {w * h / 2, w * h / 2},
                                                   ICS_sRGB.chroma, ICS_sRGB.gamma, r->cs.chroma);
    ASSERT_EQ(want.size(), 2u);
    Read d = readAll(r.get(), ICS_sRGB);
    ASSERT_EQ(d.err, IREnone) << r->errMsg;
    ASSERT_EQ(d.rb.cs.dtype, IDTubyte);
    for (int y : {0, 31, 32, 63, 1000, 2047}) {
      SCOPED_TRACE(y);
      const auto &ref = want[(y / stripe) % 2];
      for (int x : {0, 2047})
        for (int c = 0; c < 3; c++)
          EXPECT_NEAR(d.bytes[(size_t(y) * w + x) * 3 + c], ref[c], 3) << x << " " << c;
    }
  }
}

// At step 4 the 64 x 40 picture becomes 16 x 10, one byte per pixel. The ramp must survive as gray
// levels that do not fall from left to right.
TEST_F(Exr, ReducedToneMappedReadAndGray) {
  Reader r = open(ramp(Imf::WRITE_G));
  ASSERT_TRUE(r);
  Read g = readRec(r.get(), ICS_Y8, {0, 64, 0, 40}, 4);
  ASSERT_EQ(g.err, IREnone) << r->errMsg;
  EXPECT_EQ(g.rb.cs.dtype, IDTubyte);
  EXPECT_EQ(g.rb.cs.format, IPFy);
  ASSERT_EQ(g.bytes.size(), 16u * 10);
  for (int x = 1; x < 16; x++) EXPECT_GE(g.bytes[x], g.bytes[x - 1]);
  EXPECT_GT(g.bytes[15], g.bytes[0]);
  // 24-bit RGB from a one-channel file: float gray instead.
  Read c = readAll(r.get(), ICS_sRGB);
  ASSERT_EQ(c.err, IREnone);
  EXPECT_FALSE(c.ownBufferKept);
  EXPECT_EQ(c.rb.cs.format, IPFy);
  EXPECT_EQ(c.rb.cs.dtype, IDTfloat);
}

// Alpha is not luminance and is not tone mapped. Even the float gray request is answered as alpha,
// in a buffer supplied by the reader.
TEST_F(Exr, AlphaOnlyFileAnswersEveryByteRequestWithFloatAlpha) {
  exrfix::Recipe s;
  s.ch = Imf::WRITE_A;
  s.w = s.h = 4;
  s.pixel = [](int x, int y) { return Imf::Rgba(0, 0, 0, 0.125f * (x + y)); };
  Reader r = open(s);
  ASSERT_TRUE(r);
  for (const _ImgColorSpace *cs : {&ICS_sRGB, &ICS_Y8, &ICS_Y}) {
    Read d = readAll(r.get(), *cs);
    ASSERT_EQ(d.err, IREnone);
    EXPECT_FALSE(d.ownBufferKept);
    EXPECT_EQ(d.rb.cs.format, IPFa);
    EXPECT_EQ(d.rb.cs.dtype, IDTfloat);
    // Pixel (2, 3) holds 0.125 * (2 + 3) = 0.625.
    EXPECT_FLOAT_EQ(d.f()[3 * 4 + 2], 0.625f);
  }
}

TEST_F(Exr, FailedToneMappingFallsBackToFloat) {
  // A picture too small for a histogram: the mapping cannot be computed.
  exrfix::Recipe s = ramp(Imf::WRITE_RGB, 4, 4);
  Reader r = open(s);
  ASSERT_TRUE(r);
  // The request is made twice, so that a failed mapping left over from the first try is not taken
  // for a usable one. The fallback counts as success, and only the data type tells the caller
  // about it.
  for (int i = 0; i < 2; i++) {
    Read d = readAll(r.get(), ICS_sRGB);
    EXPECT_EQ(d.err, IREnone);
    EXPECT_EQ(d.rb.cs.dtype, IDTfloat);
    EXPECT_FALSE(d.ownBufferKept);
  }
}

TEST_F(Exr, RendersThroughTheImageCore) {
  exrfix::Recipe s = ramp(Imf::WRITE_RGB, 200, 100);
  std::string p = path();
  ASSERT_TRUE(exrfix::write(p, s));
  _ImgReader *ir = PopenImageF(p.c_str(), 0, nullptr);
  ASSERT_NE(ir, nullptr);
  EXPECT_EQ(ir->ri, &IRInterfaceEXR);
  // The reader takes ownership here, so it is closed even if an assertion below ends the test.
  Reader r(ir);
  _ImgStruct ib{};
  // The size is a limit, not an exact demand: 200 x 100 keeps its proportions and comes out as 50
  // x 25.
  ib.xres = 50;
  ib.yres = 50;
  ib.csp = &ICS_sRGB;
  ASSERT_EQ(PrenderImageR(&ib, ir, 1), 1);
  EXPECT_EQ(ib.xres, 50);
  EXPECT_EQ(ib.yres, 25);
  // Compares the right and left ends of the middle row. It steps by rowsize, since rows may be
  // padded.
  EXPECT_GT(ib.img[12 * ib.rowsize + 49 * 3 + 1], ib.img[12 * ib.rowsize + 1]);
  PfreeImage(&ib);
}

// ---- information -----------------------------------------------------------

TEST_F(Exr, InformationAttributes) {
  exrfix::Recipe s;
  s.attrs = [](Imf::Header &h) {
    h.insert("capDate", Imf::StringAttribute("2024:02:29 23:59:58"));
    // Zero is a real value for the time offset and the latitude, so their flags are expected. The
    // zero for sampToNits and the negative xDensity are not usable and must be ignored.
    h.insert("gmtOffset", Imf::FloatAttribute(0));
    h.insert("longitude", Imf::FloatAttribute(-122.5f));
    h.insert("latitude", Imf::FloatAttribute(0));
    h.insert("sampToNits", Imf::FloatAttribute(0));
    h.insert("xDensity", Imf::FloatAttribute(-3));
    h.insert("xViewAngle", Imf::FloatAttribute(45));
    h.insert("expTime", Imf::FloatAttribute(0.01f));
    h.insert("view", Imf::FloatAttribute(1));  // wrong type: ignored
    // The longest owner that is expected back whole; the comments attribute below exceeds its
    // field and loses its end.
    h.insert("owner", Imf::StringAttribute(std::string(255, 'o')));
    h.insert("comments", Imf::StringAttribute(std::string(2048, 'c')));  // no room for the NUL
  };
  Reader r = open(s);
  ASSERT_TRUE(r);
  _ImgInfo info;
  // Filling with junk shows that ERgetInfo sets flags itself and does not add to what was there.
  memset(&info, 0x55, sizeof info);
  ASSERT_EQ(ERgetInfo(r.get(), &info), IREnone);
  EXPECT_EQ(info.flags, IIFcapdate | IIFgmtoffset | IIFlongitude | IIFlatitude | IIFhvangle |
                            IIFexptime | IIFowner);
  EXPECT_STREQ(info.capdate, "2024:02:29 23:59:58");
  EXPECT_FLOAT_EQ(info.longitude, -122.5f);
  EXPECT_FLOAT_EQ(info.hvangle, 45.0f);
  EXPECT_FLOAT_EQ(info.exptime, 0.01f);
  EXPECT_EQ(std::string(info.owner), std::string(255, 'o'));
  EXPECT_EQ(strlen(info.comments), sizeof info.comments - 1);  // cut, terminated

  exrfix::Recipe t;
  t.attrs = [](Imf::Header &h) {
    // One character too many after a good date, so the whole date is refused instead of being cut.
    h.insert("capDate", Imf::StringAttribute("2024:02:29 23:59:58Z"));
  };
  // info still holds the flags of the first file, including IIFcapdate, so the check also shows
  // that they are reset.
  Reader r2 = open(t);
  ASSERT_EQ(ERgetInfo(r2.get(), &info), IREnone);
  EXPECT_EQ(info.flags & IIFcapdate, 0);
  EXPECT_EQ(ERgetInfo(r2.get(), nullptr), IREunknown);
}

// ---- writer ----------------------------------------------------------------

TEST(ExrNames, SupportedColorSpaces) {
  EXPECT_STREQ(ExrSupportedCS(&ICS_RGB709, 90), "EXR PIZ RGB");
  EXPECT_STREQ(ExrSupportedCS(&ICS_XYZ, 0), "EXR PIZ RGB");
  EXPECT_STREQ(ExrSupportedCS(&ICS_Y, 100), "EXR PIZ Green");
  EXPECT_EQ(ExrSupportedCS(&ICS_sRGB, 90), nullptr);
  EXPECT_EQ(ExrSupportedCS(&ICS_Y8, 90), nullptr);
  EXPECT_EQ(ExrSupportedCS(&ICS_Y16, 90), nullptr);
  EXPECT_EQ(ExrSupportedCS(nullptr, 90), nullptr);
  EXPECT_STREQ(IWInterfaceEXR.suffix, "exr");
}

// Used both as the input and as the expected result. Latitude is 0 with its flag set, to show that
// the flag and not the value decides what gets written.
_ImgInfo everyField() {
  _ImgInfo in{};
  in.flags = IIFcapdate | IIFgmtoffset | IIFlongitude | IIFlatitude | IIFstonits | IIFhdensity |
             IIFhvangle | IIFexptime | IIFaperture | IIFasa | IIFfocus | IIFview | IIFowner |
             IIFcomments | IIFcrop;
  snprintf(in.capdate, sizeof in.capdate, "2003:07:14 12:30:05");
  in.gmtoffset = -7;
  in.longitude = 13.4f;
  in.latitude = 0;
  in.stonits = 179;
  in.hdensity = 300;
  in.hvangle = 60.5f;
  in.exptime = 0.004f;
  in.aperture = 5.6f;
  in.asa = 200;
  in.focus = 3.5f;
  snprintf(in.view, sizeof in.view, "-vtv -vh 60.5 -vv 45");
  snprintf(in.owner, sizeof in.owner, "Ada Lovelace");
  snprintf(in.comments, sizeof in.comments, "first line\nsecond line\n");
  in.crop = {10, 110, 20, 220};
  return in;
}

// Sends pixels and information through the writer, checks the file with OpenEXR directly, then
// reads it back. The direct look matters because a mistake shared by our writer and reader would
// cancel out in the round trip.
TEST_F(Exr, WriterRoundTripWithEveryInformationField) {
  const int W = 300, H = 200;
  std::vector<float> px(size_t(W) * H * 3);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // Red depends on the column, green on the row, and blue is offset by 1000, so swapped
      // channels, rows or columns would show.
      float *p = &px[(size_t(y) * W + x) * 3];
      p[0] = x * 0.01f;
      p[1] = y * 0.5f;
      p[2] = 1000.0f + x;
    }
  _ImgWriteBuf wb{};
  wb.xres = W;
  wb.yres = H;
  wb.rowsize = W * 12;
  wb.pixAspect = 1.0f;
  wb.csp = &ICS_RGB709;
  wb.info = everyField();
  wb.img = reinterpret_cast<const uint8_t *>(px.data());
  std::string p = path();
  const int len = ExrWriteImage(p.c_str(), &wb);
  ASSERT_GT(len, 0);
  // The return value is the size of the finished file, which is only right once the file has been
  // closed.
  EXPECT_EQ(len, int(std::filesystem::file_size(p)));

  {  // The file itself, as OpenEXR sees it.
    Imf::InputFile f(p.c_str());
    const Imf::Header &h = f.header();
    EXPECT_EQ(h.compression(), Imf::PIZ_COMPRESSION);
    EXPECT_EQ(h.lineOrder(), Imf::INCREASING_Y);
    EXPECT_EQ(h.dataWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(299, 199)));
    // OpenEXR windows include their last pixel, while the crop excludes it: right edge 110 becomes
    // 109 and bottom edge 220 becomes 219.
    EXPECT_EQ(h.displayWindow(), Imath::Box2i(Imath::V2i(10, 20), Imath::V2i(109, 219)));
    EXPECT_TRUE(h.channels().findChannel("R") && h.channels().findChannel("G") &&
                h.channels().findChannel("B"));
    EXPECT_FALSE(h.channels().findChannel("A"));
  }

  Reader r(ERopen(p.c_str()));
  ASSERT_TRUE(r);
  EXPECT_STREQ(r->encoding, "PIZ RGB");
  _ImgInfo got{};
  ASSERT_EQ(ERgetInfo(r.get(), &got), IREnone);
  const _ImgInfo want = everyField();
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_STREQ(got.capdate, want.capdate);
  EXPECT_STREQ(got.view, want.view);
  EXPECT_STREQ(got.owner, want.owner);
  EXPECT_STREQ(got.comments, want.comments);
  EXPECT_EQ(got.gmtoffset, want.gmtoffset);
  // Exact comparison is right here, since these values are stored as floats and not as halves like
  // the pixels.
  EXPECT_EQ(got.longitude, want.longitude);
  EXPECT_EQ(got.latitude, want.latitude);
  EXPECT_EQ(got.stonits, want.stonits);
  EXPECT_EQ(got.hdensity, want.hdensity);
  EXPECT_EQ(got.hvangle, want.hvangle);
  EXPECT_EQ(got.exptime, want.exptime);
  EXPECT_EQ(got.aperture, want.aperture);
  EXPECT_EQ(got.asa, want.asa);
  EXPECT_EQ(got.focus, want.focus);
  EXPECT_EQ(got.crop.xleft, 10);
  EXPECT_EQ(got.crop.xright, 110);
  EXPECT_EQ(got.crop.ytop, 20);
  EXPECT_EQ(got.crop.ybottom, 220);

  Read d = readAll(r.get(), r->cs);
  ASSERT_EQ(d.err, IREnone);
  // Halves have 11 significant bits, so rounding can be off by about 1 part in 2048, just under
  // half of the relative tolerance. The small constant covers values near zero.
  for (size_t i = 0; i < px.size(); i++)
    ASSERT_NEAR(d.f()[i], px[i], std::fabs(px[i]) * 1e-3 + 1e-4) << i;
}

// The quick conversion must match the portable one bit for bit. Bits are compared because 0 and -0
// are equal as numbers.
TEST(ExrHalf, FastRowConversionGivesImathsBits) {
  // Values across the half range: zero, denormals, rounding ties, the
  // largest half, overflow to infinity, negatives; odd and even row widths.
  std::vector<float> v = {0.0f,
                          -0.0f,
                          1.0f,
                          1e-7f,
                          6e-8f,
                          3e-5f,
                          65504.0f,
                          65520.0f,
                          1e6f,
                          -2.5f,
                          0.1f,
                          1.0f + 1.0f / 2048,
                          1.0f + 3.0f / 2048,
                          3.14159f,
                          -1e-6f};
  // A fixed seed gives the same values in every run, so a failure can be repeated.
  uint32_t seed = 7;
  for (int i = 0; i < 3000; i++) {
    seed = seed * 1664525u + 1013904223u;
    float f;
    // Keeps the random sign and the low 28 bits and forces the rest, so magnitudes run from 2^-31
    // to just below 2. That covers zero results, denormals and normal halves.
    const uint32_t bits = (seed & 0x8fffffffu) | 0x30000000u;  // exponents around half's range
    memcpy(&f, &bits, sizeof f);
    v.push_back(f);
  }
  // The largest n uses 3003 of the 3015 values in v; a larger one must not go beyond 1005.
  for (int n : {1, 2, 3, 8, 1001}) {
    std::vector<float> src(v.begin(), v.begin() + 3 * n);
    std::vector<Imf::Rgba> fast(n), slow(n);
    ExrRgbToRgba(reinterpret_cast<const uint8_t *>(src.data()), fast.data(), n);
    ExrRgbToRgbaPortable(reinterpret_cast<const uint8_t *>(src.data()), slow.data(), n);
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(fast[i].r.bits(), slow[i].r.bits()) << n << " " << i;
      ASSERT_EQ(fast[i].g.bits(), slow[i].g.bits()) << n << " " << i;
      ASSERT_EQ(fast[i].b.bits(), slow[i].b.bits()) << n << " " << i;
      // The input has no alpha, so the conversion has to supply 1.
      ASSERT_EQ(fast[i].a.bits(), half(1.0f).bits());
    }
  }
}

// Equal X, Y and Z of 1 must come back as red, green and blue near 1, which shows that the writer
// converts XYZ to RGB instead of storing it unchanged.
TEST_F(Exr, WriterXYZWhiteAndGray) {
  const float xyz[3] = {1, 1, 1};
  _ImgWriteBuf wb{};
  wb.xres = wb.yres = 1;
  wb.rowsize = 12;
  wb.pixAspect = 1;
  wb.csp = &ICS_XYZ;
  wb.img = reinterpret_cast<const uint8_t *>(xyz);
  std::string p = path();
  ASSERT_GT(ExrWriteImage(p.c_str(), &wb), 0);
  Reader r(ERopen(p.c_str()));
  ASSERT_TRUE(r);
  Read d = readAll(r.get(), r->cs);
  ASSERT_EQ(d.err, IREnone);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(d.f()[c], 1.0, 0.02) << c;

  // These values are exact in half precision, so they can be compared without extra tolerance.
  // Each row is two floats, hence the row size of 8.
  const float gray[4] = {0.5f, 2.0f, 8.0f, 0.0f};
  wb.xres = 2;
  wb.yres = 2;
  wb.rowsize = 8;
  wb.csp = &ICS_Y;
  wb.img = reinterpret_cast<const uint8_t *>(gray);
  p = path();
  ASSERT_GT(ExrWriteImage(p.c_str(), &wb), 0);
  Reader g(ERopen(p.c_str()));
  ASSERT_TRUE(g);
  EXPECT_STREQ(g->encoding, "PIZ Green");
  EXPECT_EQ(g->cs.format, IPFy);
  Read gd = readAll(g.get(), g->cs);
  ASSERT_EQ(gd.err, IREnone);
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(gd.f()[i], gray[i]);
}

TEST_F(Exr, WriterRefusals) {
  const float px[3] = {1, 2, 3};
  _ImgWriteBuf wb{};
  wb.xres = wb.yres = 1;
  wb.rowsize = 12;
  wb.pixAspect = 1;
  wb.csp = &ICS_sRGB;
  wb.img = reinterpret_cast<const uint8_t *>(px);
  std::string p = path();
  EXPECT_EQ(ExrWriteImage(p.c_str(), &wb), 0);  // 8-bit: nothing created
  // The color space is checked before the file is created, so a refusal leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(p));
  wb.csp = &ICS_RGB709;
  EXPECT_EQ(ExrWriteImage(nullptr, &wb), 0);
  EXPECT_EQ(ExrWriteImage("", &wb), 0);
  EXPECT_EQ(ExrWriteImage(p.c_str(), nullptr), 0);
  // The library's refusal (a folder that does not exist) is caught.
  EXPECT_EQ(ExrWriteImage(dir.file("no/such/folder.exr").c_str(), &wb), 0);
  // An empty crop makes an invalid display window: refused, not thrown.
  wb.info.flags = IIFcrop;
  // Left and right are both 5, so the inclusive right edge would be 4, to the left of the left
  // edge.
  wb.info.crop = {5, 5, 0, 1};
  EXPECT_EQ(ExrWriteImage(p.c_str(), &wb), 0);
}

// ---- damaged files -----------------------------------------------------------

// Every operation on a damaged file ends in an error code or a refusal to
// open, never in an exception or a crash.
TEST_F(Exr, DamagedFilesFailCleanly) {
  exrfix::Recipe s = ramp(Imf::WRITE_RGBA, 64, 80);
  s.comp = Imf::ZIP_COMPRESSION;
  std::string good = path();
  ASSERT_TRUE(exrfix::write(good, s));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto tryAll = [&](const std::string &data) {
    std::string p = path();
    std::ofstream(p, std::ios::binary) << data;
    Reader r(ERopen(p.c_str()));
    if (!r) return;
    _ImgInfo info;
    ERgetInfo(r.get(), &info);
    if (r->errCode != IREnone) return;
    Read d = readAll(r.get(), r->cs);
    if (d.err != IREnone) {
      EXPECT_NE(r->errMsg[0], '\0');
    }
    readAll(r.get(), ICS_sRGB);
    readRec(r.get(), r->cs, {0, r->xres, 0, r->yres}, 3);
  };
  // Truncations anywhere, from the header into the last block.
  for (size_t n = 0; n < bytes.size(); n += bytes.size() < 200 ? 1 : bytes.size() / 97)
    tryAll(bytes.substr(0, n));
  // The line offset table (right after the header) pointing elsewhere.
  for (size_t i = 0; i + 8 <= bytes.size() && i < 400; i += 3) {
    std::string b = bytes;
    for (int k = 0; k < 8; k++) b[i + k] = char(0x7f ^ k);
    tryAll(b);
  }
}

// A truncated file delivers the rows of its intact blocks and fails on the
// missing ones, whatever the strip size the pool gives: a strip that spans
// damaged blocks is read again block by block.
TEST_F(Exr, TruncatedFileDeliversItsIntactBlocksAtEveryPoolSize) {
  exrfix::Recipe s = ramp(Imf::WRITE_RGBA, 64, 80);
  s.comp = Imf::ZIP_COMPRESSION;  // five blocks of 16 rows
  s.order = Imf::INCREASING_Y;
  std::string good = path();
  ASSERT_TRUE(exrfix::write(good, s));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string p = path();
  std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
  for (int threads : kPoolSizes) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    PoolSize pool(threads);
    Reader r(ERopen(p.c_str()));
    ASSERT_TRUE(r);
    for (int y : {0, 15, 16, 31}) {  // the first two blocks are whole
      Read row = readRec(r.get(), r->cs, {0, 64, y, y + 1});
      ASSERT_EQ(row.err, IREnone) << y << ": " << r->errMsg;
      EXPECT_NEAR(row.f()[63 * 3], std::pow(10.0f, 2.0f), 0.1f);
    }
    Read d = readAll(r.get(), r->cs);
    EXPECT_EQ(d.err, IREread);
    EXPECT_NE(r->errMsg[0], '\0');
    EXPECT_EQ(exr(r)->stripn, 0);
    // The intact rows stay readable after the failure.
    EXPECT_EQ(readRec(r.get(), r->cs, {0, 64, 0, 1}).err, IREnone);
  }
}

// An attribute is stored as name, type, 4-byte size and value. ExrCheckHeader compares the stated
// size with the file before OpenEXR gets to act on it, and ERopen has to respect the refusal.
TEST_F(Exr, AttributeLargerThanTheFileIsRefusedBeforeTheLibraryReadsIt) {
  exrfix::Recipe s;
  std::string good = path();
  ASSERT_TRUE(exrfix::write(good, s));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  char msg[512] = "";
  EXPECT_TRUE(ExrCheckHeader(good.c_str(), msg, sizeof msg));
  // An extra string attribute right after the version, claiming 1.5 GB:
  // the library would allocate and zero all of it before failing.
  const int32_t claim = 1500000000;
  // The length 10 is given explicitly because the text contains NUL bytes, where a plain literal
  // would stop. The names need these terminators in the file.
  std::string attr = std::string("zz\0string\0", 10);
  // Appends the size low byte first, as OpenEXR stores it.
  for (int i = 0; i < 4; i++) attr += char(claim >> (8 * i) & 0xff);
  std::string p = path();
  // The first 8 bytes are the magic number and the version, so the new attribute becomes the first
  // in the header. Only three bytes of value follow it.
  std::ofstream(p, std::ios::binary) << bytes.substr(0, 8) + attr + "abc" + bytes.substr(8);
  EXPECT_FALSE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
  EXPECT_NE(std::string(msg).find("\"zz\" claims 1500000000 bytes"), std::string::npos) << msg;
  EXPECT_EQ(ERopen(p.c_str()), nullptr);
  // The same attribute with an honest size is only an unknown attribute.
  attr = std::string("zz\0string\0", 10) + std::string("\3\0\0\0", 4);
  std::ofstream(p, std::ios::binary) << bytes.substr(0, 8) + attr + "abc" + bytes.substr(8);
  EXPECT_TRUE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
  Reader r(ERopen(p.c_str()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errCode, IREnone);
  // A name longer than 31 characters is cut where the library cuts it, so
  // the size read is the one the library would use.
  attr = std::string(40, 'n') + std::string("\0string\0", 8);
  for (int i = 0; i < 4; i++) attr += char(claim >> (8 * i) & 0xff);
  std::ofstream(p, std::ios::binary) << bytes.substr(0, 8) + attr + bytes.substr(8);
  EXPECT_FALSE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
  EXPECT_EQ(ERopen(p.c_str()), nullptr);
  // Not an OpenEXR file: left to the library.
  std::ofstream(p, std::ios::binary) << "text";
  // True therefore means only that no oversized claim was found, not that the file is a valid
  // OpenEXR file.
  EXPECT_TRUE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
}

TEST_F(Exr, DataWindowTallerThanTheFileCanDescribeIsRefused) {
  exrfix::Recipe s;
  s.comp = Imf::PIZ_COMPRESSION;
  std::string good = path();
  ASSERT_TRUE(exrfix::write(good, s));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The 21 bytes are the name with its NUL (11), the type with its NUL (6) and the size 16 in four
  // bytes. The four window numbers follow directly, which is why ymax starts 12 bytes after the
  // key.
  const std::string key("dataWindow\0box2i\0\x10\0\0\0", 21);
  const size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  // ymax (the last of the four numbers) raised to 2^30: 2^25 offsets of
  // 8 bytes, which the library would allocate before reading.
  std::string b = bytes;
  // The bytes are little-endian, so 0x40 in the last one makes 2^30. PIZ packs 32 rows per block,
  // and 2^30 / 32 gives the 2^25 table entries.
  b.replace(at + key.size() + 12, 4, std::string("\0\0\0\x40", 4));
  std::string p = path();
  std::ofstream(p, std::ios::binary) << b;
  char msg[512] = "";
  EXPECT_FALSE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
  EXPECT_NE(std::string(msg).find("line offset table"), std::string::npos) << msg;
  EXPECT_EQ(ERopen(p.c_str()), nullptr);
  // 60 rows need two table entries, which the file is long enough to hold.
  b.replace(at + key.size() + 12, 4, std::string("\x3b\0\0\0", 4));
  std::ofstream(p, std::ios::binary) << b;
  EXPECT_TRUE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
}

// A block of pixels no compression could store in the file (or wider than
// any reader takes) is refused before the library sizes its buffers by it:
// the fuzzer's 3 KB file whose data window is 2.9 million pixels wide would
// have it allocate gigabytes of line buffers. Files that compress as well as files can, and
// every seed of the fuzzer, still open.
TEST_F(Exr, BlockLargerThanTheFileCanHoldIsRefused) {
  const std::string seeds = std::string(OSTRAVUE_TEST_SRC) + "/../../fuzz/exr/";
  char msg[512] = "";
  const std::string huge = seeds + "regressions/huge-scanline-buffers.exr";
  ASSERT_TRUE(std::filesystem::exists(huge));
  EXPECT_FALSE(ExrCheckHeader(huge.c_str(), msg, sizeof msg));
  EXPECT_NE(std::string(msg).find("cannot be stored in a file of 3198 bytes"), std::string::npos)
      << msg;
  EXPECT_EQ(ERopen(huge.c_str()), nullptr);
  // A type name longer than short names allow, which the library reads on
  // to its terminator: read the same way, the header's next attribute
  // claims more bytes than the file holds.
  const std::string longType = seeds + "regressions/overlong-type-name.exr";
  EXPECT_FALSE(ExrCheckHeader(longType.c_str(), msg, sizeof msg));
  EXPECT_NE(std::string(msg).find("more than the file holds"), std::string::npos) << msg;
  int corpus = 0;
  for (const auto &e : std::filesystem::directory_iterator(seeds + "corpus")) {
    SCOPED_TRACE(e.path().string());
    EXPECT_TRUE(ExrCheckHeader(e.path().c_str(), msg, sizeof msg)) << msg;
    Reader r(ERopen(e.path().c_str()));
    EXPECT_TRUE(r);
    corpus++;
  }
  EXPECT_GT(corpus, 0);

  // Flat pictures, which every method compresses best, in scanlines and
  // in tiles larger than the picture.
  const Imf::Compression methods[] = {
      Imf::NO_COMPRESSION,   Imf::RLE_COMPRESSION,   Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
      Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,  Imf::B44A_COMPRESSION,
      Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION};
  for (Imf::Compression comp : methods) {
    SCOPED_TRACE(comp);
    exrfix::Recipe s;
    s.w = 3000;
    s.h = 300;
    s.comp = comp;
    s.pixel = [](int, int) { return Imf::Rgba(0.25f, 0.25f, 0.25f, 1.0f); };
    const std::string p = path();
    ASSERT_TRUE(exrfix::write(p, s));
    EXPECT_TRUE(ExrCheckHeader(p.c_str(), msg, sizeof msg)) << msg;
    Reader r(ERopen(p.c_str()));
    ASSERT_TRUE(r);
    EXPECT_EQ(readAll(r.get(), r->cs).err, IREnone) << r->errMsg;
    const std::string t = path();
    {
      Imf::Header hd(40, 30);
      hd.compression() = comp;
      Imf::TiledRgbaOutputFile out(t.c_str(), hd, Imf::WRITE_RGB, 64, 64, Imf::ONE_LEVEL);
      std::vector<Imf::Rgba> px(40 * 30, Imf::Rgba(0.25f, 0.25f, 0.25f, 1.0f));
      out.setFrameBuffer(px.data(), 1, 40);
      out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    }
    EXPECT_TRUE(ExrCheckHeader(t.c_str(), msg, sizeof msg)) << msg;
    Reader tr(ERopen(t.c_str()));
    EXPECT_TRUE(tr);
  }

  // Made equivalents: a good file's data window widened, for a compressed
  // and an uncompressed file, and a tiled file's tiles made huge.
  const std::string key("dataWindow\0box2i\0\x10\0\0\0", 21);
  struct Widen {
    Imf::Compression comp;
    int32_t xmax;
  };
  for (const Widen &c : {Widen{Imf::PIZ_COMPRESSION, 1 << 29}, Widen{Imf::NO_COMPRESSION, 20000}}) {
    SCOPED_TRACE(c.comp);
    exrfix::Recipe s;
    s.comp = c.comp;
    const std::string good = path();
    ASSERT_TRUE(exrfix::write(good, s));
    std::ifstream in(good, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = b.find(key);
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; i++) b[at + key.size() + 8 + i] = char(c.xmax >> (8 * i) & 0xff);
    const std::string p = path();
    std::ofstream(p, std::ios::binary) << b;
    EXPECT_FALSE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
    EXPECT_NE(std::string(msg).find("cannot be stored"), std::string::npos) << msg;
    EXPECT_EQ(ERopen(p.c_str()), nullptr);
  }
  {
    const std::string good = path();
    {
      Imf::Header hd(40, 30);
      Imf::TiledRgbaOutputFile out(good.c_str(), hd, Imf::WRITE_RGB, 16, 16, Imf::ONE_LEVEL);
      std::vector<Imf::Rgba> px(40 * 30, Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
      out.setFrameBuffer(px.data(), 1, 40);
      out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    }
    EXPECT_TRUE(ExrCheckHeader(good.c_str(), msg, sizeof msg)) << msg;
    std::ifstream in(good, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tiles("tiles\0tiledesc\0\x09\0\0\0", 19);
    const size_t at = b.find(tiles);
    ASSERT_NE(at, std::string::npos);
    // Tiles of 2^16 x 2^16: a row of them is 40 x 65536 pixels, 15 MB in
    // a file of a few hundred bytes.
    b.replace(at + tiles.size(), 8, std::string("\0\0\1\0\0\0\1\0", 8));
    const std::string p = path();
    std::ofstream(p, std::ios::binary) << b;
    EXPECT_FALSE(ExrCheckHeader(p.c_str(), msg, sizeof msg));
    EXPECT_EQ(ERopen(p.c_str()), nullptr);
  }
}

}  // namespace
