// The OpenEXR reader's and writer's use of the thread pool: what they give
// does not depend on the number of threads. Tone-mapped rows mapped on the
// pool equal the rows a single thread encodes and maps with the tone
// library's own calls; a written file equals, byte for byte, the file
// OpenEXR's RGBA writer makes of the same halves.
#include <OpenEXR/ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "exrfix.h"
#include "image/formats/exr/exr.h"
#include "image/formats/exr/exrreader.h"
#include "image/formats/exr/exrtonerows.h"
#include "testutil.h"
#include "tone/tmfloat.h"
#include "tone/tmfloatavx2.h"

namespace {

struct ReaderCloser {
  void operator()(_ImgReader *r) const { ERclose(r); }
};
using Reader = std::unique_ptr<_ImgReader, ReaderCloser>;

class PoolSize {
 public:
  explicit PoolSize(int n) : saved_(ExrThreads()) { EXPECT_TRUE(ExrSetThreads(n)); }
  ~PoolSize() { ExrSetThreads(saved_); }
  PoolSize(const PoolSize &) = delete;
  PoolSize &operator=(const PoolSize &) = delete;

 private:
  int saved_;
};

// No threads (batches mapped at once on the caller), fewer threads than
// batches, and more.
constexpr int kPoolSizes[] = {0, 1, 2, 3, 16};

// Content that exercises every branch of the encoder: a ramp over seven
// decades, saturated and out-of-gamut colors, black, and hash noise.
Imf::Rgba busyPixel(int x, int y) {
  uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  const float n = float(h & 1023) / 1024.0f;
  const float v = std::pow(10.0f, 7.0f * float((x * 7 + y * 3) % 997) / 997.0f - 4.0f);
  // Alpha (read only from RGBA files): mostly opaque, some half, some zero.
  const float a = (h >> 12) % 5 == 0 ? 0.5f : (h >> 12) % 5 == 1 ? 0.0f : 1.0f;
  switch ((x / 5 + y / 3) % 6) {
    case 0:
      return Imf::Rgba(0, 0, 0, a);
    case 1:
      return Imf::Rgba(v, 0, 0.02f * v, a);
    case 2:
      return Imf::Rgba(-0.1f * v, v * n, v, a);  // outside the gamut
    default:
      return Imf::Rgba(v * (0.5f + n), v, v * (1.5f - n), a);
  }
}

struct ToneCase {
  const char *name;
  int w, h;
  Imf::RgbaChannels ch;
  Imf::LineOrder order;
  Imf::Compression comp;
  _ImgRect rect;  // xright 0: the whole picture
  int subsample;
  int64_t sample = 0;  // pixels above which the histogram is sampled; 0: the reader's
};

// Rows of one batch and of many (a batch holds 65536 pixels), a last batch
// cut short, both line orders, gray, reductions and a rectangle inside;
// sampled histograms, whose reads take some rows from the strips the
// histogram pass encoded and decode the others; rows too wide for more
// than one strip buffer.
constexpr Imf::LineOrder kDown = Imf::INCREASING_Y, kUp = Imf::DECREASING_Y;
constexpr Imf::Compression kPiz = Imf::PIZ_COMPRESSION, kZip = Imf::ZIP_COMPRESSION,
                           kNone = Imf::NO_COMPRESSION;
const ToneCase kToneCases[] = {
    {"rgb many batches", 300, 457, Imf::WRITE_RGB, kDown, kPiz, {}, 1},
    {"rgb bottom up", 300, 457, Imf::WRITE_RGB, kUp, kZip, {}, 1},
    {"rgb one row per batch", 70000, 5, Imf::WRITE_RGB, kDown, kNone, {}, 1},
    {"gray", 257, 301, Imf::WRITE_G, kDown, kPiz, {}, 1},
    {"rgb reduced", 300, 457, Imf::WRITE_RGB, kUp, kPiz, {}, 3},
    {"rgb rectangle", 300, 457, Imf::WRITE_RGB, kDown, kPiz, {17, 290, 33, 400}, 2},
    {"rgb sampled", 300, 457, Imf::WRITE_RGB, kDown, kPiz, {}, 1, 30000},
    {"rgba sampled bottom up", 300, 457, Imf::WRITE_RGBA, kUp, kZip, {}, 1, 30000},
    {"gray sampled", 257, 301, Imf::WRITE_G, kUp, kPiz, {}, 1, 20000},
    {"rgb sampled, reduced", 300, 457, Imf::WRITE_RGB, kUp, kPiz, {}, 3, 30000},
    {"rgb sampled rectangle", 300, 457, Imf::WRITE_RGB, kDown, kZip, {17, 290, 33, 400}, 2, 30000},
    {"rgb one strip buffer", 600000, 3, Imf::WRITE_RGB, kDown, kNone, {}, 1, 0},
    {"rgb one strip buffer, sampled", 600000, 3, Imf::WRITE_RGB, kUp, kNone, {}, 1, 600000},
};

// What a single thread gives for the read of rect at subsample s, by the
// tone library's own calls on the reader's state after its read: floats
// from the reader's float read, then per output row tmCvColorsFast (or
// tmCvGrays) and tmMapPixels.
std::vector<uint8_t> mapSerially(_ImgReader *ir, const _ImgReadBuf &toned, bool gray) {
  ExrReader *er = static_cast<ExrReader *>(ir);
  const int s = toned.subsample;
  const int w = toned.r.xright / s - toned.r.xleft / s, h = toned.r.ybottom / s - toned.r.ytop / s;
  const size_t px = gray ? 1 : 3;
  tmStruct *ts = er->ts;
  EXPECT_TRUE(ts);
  if (!ts) return {};
  // The float read replaces the reader's state; a copy keeps this one.
  tmPush(ts);
  tmStruct *copy = tmDup();
  tmPull(ts);
  tmPull(copy);
  _ImgReadBuf rb{};
  rb.cs = ir->cs;
  rb.r = toned.r;
  rb.subsample = s;
  EXPECT_EQ(ERreadRec(ir, &rb), IREnone) << ir->errMsg;
  std::unique_ptr<float[], decltype(&free)> floats(reinterpret_cast<float *>(rb.buf), free);
  std::vector<uint8_t> out(size_t(w) * size_t(h) * px);
  std::vector<TMbright> ls(static_cast<size_t>(w));
  tmPush(copy);
  for (int k = 0; k < h; k++) {
    const float *f = floats.get() + size_t(k) * size_t(w) * px;
    uint8_t *row = out.data() + size_t(k) * size_t(w) * px;
    const int err = gray ? tmCvGrays(ls.data(), f, w)
                         : tmCvColorsFast(ls.data(), row, reinterpret_cast<const COLOR *>(f), w);
    EXPECT_EQ(err, tmErrNone);
    EXPECT_EQ(tmMapPixels(row, ls.data(), gray ? nullptr : row, w), tmErrNone);
  }
  tmDone(copy);
  return out;
}

class ExrThreads : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  int serial = 0;
  std::string path() { return dir.file("f" + std::to_string(serial++) + ".exr"); }
  void TearDown() override {
    while (tmTop) tmDone(nullptr);
  }
};

TEST_F(ExrThreads, ToneMappedRowsDoNotDependOnThePool) {
  for (const ToneCase &c : kToneCases) {
    SCOPED_TRACE(c.name);
    exrfix::Recipe s;
    s.w = c.w;
    s.h = c.h;
    s.ch = c.ch;
    s.order = c.order;
    s.comp = c.comp;
    s.pixel = busyPixel;
    const std::string p = path();
    std::string err;
    ASSERT_TRUE(exrfix::write(p, s, &err)) << err;
    const bool gray = c.ch == Imf::WRITE_G;
    const _ImgRect r = c.rect.xright ? c.rect : _ImgRect{0, c.w, 0, c.h};
    std::vector<uint8_t> first;
    for (int threads : kPoolSizes) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      PoolSize pool(threads);
      Reader ir(ERopen(p.c_str()));
      ASSERT_TRUE(ir);
      ExrReader *er = static_cast<ExrReader *>(ir.get());
      if (c.sample) er->histoSample = c.sample;
      _ImgReadBuf rb{};
      rb.cs = gray ? ICS_Y8 : ICS_sRGB;
      rb.r = r;
      rb.subsample = c.subsample;
      ASSERT_EQ(ERreadRec(ir.get(), &rb), IREnone) << ir->errMsg;
      std::unique_ptr<uint8_t, decltype(&free)> owned(rb.buf, free);
      ASSERT_EQ(rb.cs.dtype, IDTubyte);
      if (c.sample) {
        // Some units were encoded and some not.
        EXPECT_FALSE(er->encoded.empty());
        EXPECT_LT(er->encoded.size(), size_t((c.h + er->unitlen - 1) / er->unitlen));
      }
      const std::vector<uint8_t> want = mapSerially(ir.get(), rb, gray);
      ASSERT_FALSE(want.empty());
      const std::vector<uint8_t> got(rb.buf, rb.buf + want.size());
      // Not a blank picture: the comparison has something to compare.
      EXPECT_NE(*std::min_element(got.begin(), got.end()),
                *std::max_element(got.begin(), got.end()));
      for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(got[i], want[i]) << "byte " << i;
      if (first.empty())
        first = got;
      else
        EXPECT_EQ(got, first);
    }
  }
}

// The state-explicit row functions give the stack-based ones' bytes.
TEST(ExrToneRows, StateExplicitRowFunctionsEqualTheStackOnes) {
  tmStruct *ts = tmInit(tmfQuiet, nullptr, 2.2);
  ASSERT_TRUE(ts);
  ASSERT_EQ(tmSetSpace(stdprims, 100.0), tmErrNone);
  std::vector<float> f;
  for (int x = 0; x < 5000; x++) {
    const Imf::Rgba p = busyPixel(x, x / 7);
    f.insert(f.end(), {float(p.r), float(p.g), float(p.b)});
  }
  const int n = 5000;
  std::vector<TMbright> la(n), lb(n);
  std::vector<uint8_t> ca(3 * n), cb(3 * n);
  ASSERT_EQ(tmCvColorsFast(la.data(), ca.data(), reinterpret_cast<const COLOR *>(f.data()), n),
            tmErrNone);
  ASSERT_EQ(tmAddHisto(la.data(), n, 1), tmErrNone);
  ASSERT_EQ(tmComputeMapping(2.2, 32, 100), tmErrNone);
  const TMfloatData *fd = tmFloatData();
  ASSERT_TRUE(fd);
  ASSERT_EQ(
      tmCvColorsFastOn(ts, fd, lb.data(), cb.data(), reinterpret_cast<const COLOR *>(f.data()), n),
      tmErrNone);
  EXPECT_EQ(la, lb);
  EXPECT_EQ(ca, cb);
  std::vector<uint8_t> ma = ca, mb = cb;
  ASSERT_EQ(tmMapPixels(ma.data(), la.data(), ma.data(), n), tmErrNone);
  ASSERT_EQ(tmMapPixelsOn(ts, mb.data(), lb.data(), mb.data(), n), tmErrNone);
  EXPECT_EQ(ma, mb);
  std::vector<uint8_t> ga(n), gb(n);
  ASSERT_EQ(tmCvGrays(la.data(), f.data(), n), tmErrNone);
  ASSERT_EQ(tmCvGraysOn(ts, lb.data(), f.data(), n), tmErrNone);
  EXPECT_EQ(la, lb);
  // Failures are returned, not recorded: the explicit forms touch no global.
  tmLastError = tmErrNone;
  EXPECT_EQ(tmCvColorsFastOn(ts, nullptr, lb.data(), cb.data(),
                             reinterpret_cast<const COLOR *>(f.data()), n),
            tmErrBadArg);
  EXPECT_EQ(tmMapPixelsOn(nullptr, mb.data(), lb.data(), mb.data(), n), tmErrNoMap);
  EXPECT_EQ(tmCvGraysOn(ts, nullptr, f.data(), n), tmErrBadArg);
  EXPECT_EQ(tmLastError, tmErrNone);
  tmDone(ts);
}

// Rows encoded straight from halves give the bytes of the same halves as
// floats, for every half value (zeros, subnormals, infinities and NaNs
// among them) in each channel, opaque, half, zero and odd alphas, with and
// without the eight-lane path, every pixel and every third.
TEST(ExrToneRows, HalfRowsEncodeAsTheirFloats) {
  std::vector<Imf::Rgba> px;
  const float alphas[] = {1.0f, 0.5f, 0.0f, -2.0f, 1e-7f, std::nanf("")};
  for (int v = 0; v < 65536; v++) {
    half a, b, c;
    a.setBits(uint16_t(v));
    b.setBits(uint16_t(v * 7 + 3));
    c.setBits(uint16_t(0x3c00 + (v % 977)));
    px.push_back(Imf::Rgba(a, c, c, half(alphas[v % 6])));
    px.push_back(Imf::Rgba(c, a, b, half(alphas[(v / 6) % 6])));
    px.push_back(Imf::Rgba(b, c, a, 1.0f));
  }
  const int n = static_cast<int>(px.size());
  for (bool human : {false, true}) {
    tmStruct *ts = tmInit(human ? 347 : tmfQuiet, nullptr, 2.2);
    ASSERT_TRUE(ts);
    ASSERT_EQ(tmSetSpace(stdprims, 100.0), tmErrNone);
    const TMfloatData *fd = tmFloatData();
    ASSERT_TRUE(fd);
    for (int chanset : {int(Imf::WRITE_RGB), int(Imf::WRITE_RGBA)})
      for (int s : {1, 3})
        for (bool vector : {true, false}) {
          SCOPED_TRACE(std::to_string(chanset) + " step " + std::to_string(s) +
                       (vector ? " lanes" : " scalar") + (human ? " human" : ""));
          const int w = (n - 1) / s + 1;
          std::vector<float> f(3 * size_t(w)), scratch(3 * size_t(w));
          std::vector<TMbright> lw(w), lg(w);
          std::vector<uint8_t> cw(3 * size_t(w)), cg(3 * size_t(w));
          ExrHalvesToFloats(px.data(), w, s, chanset, f.data());
          tmFloatVector = false;
          ASSERT_EQ(tmCvColorsFastOn(ts, fd, lw.data(), cw.data(),
                                     reinterpret_cast<const COLOR *>(f.data()), w),
                    tmErrNone);
          tmFloatVector = vector;
          ASSERT_EQ(ExrEncodeHalves(ts, fd, false, chanset, px.data(), s, w, lg.data(), cg.data(),
                                    scratch.data()),
                    tmErrNone);
          tmFloatVector = true;
          for (int i = 0; i < w; i++) {
            ASSERT_EQ(lg[i], lw[i]) << "pixel " << i * s;
            for (int c = 0; c < 3; c++)
              ASSERT_EQ(cg[3 * i + c], cw[3 * i + c]) << "pixel " << i * s;
          }
        }
    tmDone(ts);
  }
}

// ---- the writer ----------------------------------------------------------

std::string fileBytes(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Kind { rgb, gray, xyz, unalignedRgb };

struct WriteCase {
  const char *name;
  Kind kind;
  int w, h;
};

// Pictures of two writePixels calls (a call takes at most 8 MB of RGBA
// halves, whole 32-row blocks: 1024 rows of 1024 pixels), the last one
// short, and a picture of one call's part of a block.
const WriteCase kWriteCases[] = {
    {"rgb, two calls", Kind::rgb, 1024, 1100},
    {"gray", Kind::gray, 1000, 1100},
    {"xyz", Kind::xyz, 700, 500},
    {"rgb, unaligned rows", Kind::unalignedRgb, 333, 77},
    {"rgb, one short block", Kind::rgb, 50, 7},
};

TEST_F(ExrThreads, WrittenFilesDoNotDependOnThePoolAndEqualTheRgbaWriters) {
  for (const WriteCase &c : kWriteCases) {
    SCOPED_TRACE(c.name);
    const int px = c.kind == Kind::gray ? 1 : 3;
    const size_t rowBytes = size_t(c.w) * size_t(px) * 4 + (c.kind == Kind::unalignedRgb ? 5 : 0);
    std::vector<uint8_t> mem(rowBytes * size_t(c.h) + 1);
    uint8_t *img = mem.data() + (c.kind == Kind::unalignedRgb ? 1 : 0);
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        const Imf::Rgba p = busyPixel(x, y);
        const float v[3] = {std::fabs(float(p.r)), float(p.g) + 1e-3f, float(p.b)};
        memcpy(img + size_t(y) * rowBytes + size_t(x) * size_t(px) * 4, v, size_t(px) * 4);
      }
    _ImgWriteBuf wb{};
    wb.xres = c.w;
    wb.yres = c.h;
    wb.rowsize = static_cast<int32_t>(rowBytes);
    wb.pixAspect = 1.0f;
    wb.csp = c.kind == Kind::gray ? &ICS_Y : c.kind == Kind::xyz ? &ICS_XYZ : &ICS_RGB709;
    wb.img = img;

    // The reference: OpenEXR's RGBA writer on the halves of the same pixels
    // (XYZ balanced to RGB by the writer's matrix).
    COLORMAT m;
    compxyz2rgbWBmat(m, ICS_sRGB.chroma);
    exrfix::Recipe s;
    s.w = c.w;
    s.h = c.h;
    s.ch = c.kind == Kind::gray ? Imf::WRITE_G : Imf::WRITE_RGB;
    s.pixel = [&](int x, int y) {
      COLOR v = {0, 0, 0};
      memcpy(v, img + size_t(y) * rowBytes + size_t(x) * size_t(px) * 4, size_t(px) * 4);
      if (c.kind == Kind::gray) return Imf::Rgba(v[0], v[0], v[0], 1.0f);
      if (c.kind == Kind::xyz) {
        COLOR rgb;
        colortrans(rgb, m, v);
        return Imf::Rgba(rgb[0], rgb[1], rgb[2], 1.0f);
      }
      return Imf::Rgba(v[0], v[1], v[2], 1.0f);
    };
    const std::string ref = path();
    std::string err;
    ASSERT_TRUE(exrfix::write(ref, s, &err)) << err;
    const std::string want = fileBytes(ref);
    ASSERT_GT(want.size(), 0u);
    for (int threads : kPoolSizes) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      PoolSize pool(threads);
      const std::string p = path();
      ASSERT_EQ(ExrWriteImage(p.c_str(), &wb), int(want.size()));
      EXPECT_TRUE(fileBytes(p) == want);
    }
  }
}

}  // namespace
