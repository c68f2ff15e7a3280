// PrenderImageR against the synthetic format: the direct path, the reduced
// path with its subsample rules, color-space fallbacks and clean-up after
// failures (leaks are caught by the sanitizer build).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boxref.h"
#include "cacheprobe.h"
#include "image/imgreader.h"
#include "msglog.h"
#include "synth_reader.h"

namespace {

struct Output {
  _ImgStruct im{};
  Output(int w, int h, const _ImgColorSpace *cs) {
    im.xres = w;
    im.yres = h;
    im.csp = cs;
  }
  ~Output() { PfreeImage(&im); }
};

// Opens a synthetic reader directly (no file needed).
struct OpenReader {
  _ImgReader *ir;
  OpenReader(const synth::Config &cfg, const _ImgReaderInterface &iri = synth::kInterface) {
    synth::Config c = cfg;
    c.requireFile = false;
    synth::Reset(c);
    ir = iri.Open("/pictures/test.syn");
    ir->ri = &iri;
  }
  ~OpenReader() { ir->ri->Close(ir); }
};

// The 24-bit picture a point-sampling reader delivers for subsample s.
std::vector<uint8_t> Subsampled(int W, int H, int s, bool gray) {
  const int w = (W - W % s) / s, h = (H - H % s) / s;
  std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++)
      for (int k = 0; k < 3; k++)
        v[(static_cast<size_t>(j) * w + i) * 3 + k] = synth::Pix(i * s, j * s, gray ? 0 : k);
  return v;
}

bool IsPicture(const _ImgStruct &im, const _ImgColorSpace &cs) {
  std::vector<uint8_t> px(ImgPixelSize(&cs));
  for (int y = 0; y < im.yres; y++)
    for (int x = 0; x < im.xres; x++) {
      synth::Put(px.data(), cs, x, y);
      if (std::memcmp(im.img + y * im.rowsize + x * px.size(), px.data(), px.size()) != 0)
        return false;
    }
  return true;
}

TEST(Render, DirectReadIntoTheOutputBuffer) {
  MsgLog log;
  struct Case {
    const char *name;
    _ImgColorSpace cs;
    bool ignoresBuffer;
  } cases[] = {
      {"bytes", ICS_sRGB, false},
      {"floats", ICS_RGB709, false},
      {"gray16", ICS_Y16, false},
      {"reader uses its own buffer", ICS_RGB709, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    synth::Config cfg;
    cfg.xres = 40;
    cfg.yres = 30;
    cfg.cs = c.cs;
    cfg.ignoresBuffer = c.ignoresBuffer;
    OpenReader rd(cfg);
    Output out(40, 30, &c.cs);
    ASSERT_EQ(PrenderImageR(&out.im, rd.ir, 0), 1);
    ASSERT_EQ(synth::g_requests.size(), 1u);
    const synth::Request &q = synth::g_requests[0];
    EXPECT_TRUE(q.withBuf);
    EXPECT_EQ(q.subsample, 1);
    EXPECT_EQ(q.r.xright, 40);
    EXPECT_EQ(q.r.ybottom, 30);
    EXPECT_TRUE(IsPicture(out.im, c.cs));
    EXPECT_TRUE(log.Messages().empty());
  }
}

// The reader cannot convert to the output's primaries: one warning, and the
// picture arrives unconverted in the reader's own space.
TEST(Render, DirectReadFallsBackToTheReadersSpace) {
  MsgLog log;
  _ImgColorSpace other = ICS_RGB709;
  other.chroma[0][0] = 0.7f;
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "reader fills the whole rectangle" : "reader delivers one record");
    log.Clear();
    synth::Config cfg;
    cfg.xres = 20;
    cfg.yres = 10;
    cfg.cs = other;
    cfg.wholeOwnBuffer = whole;
    OpenReader rd(cfg);
    Output out(20, 10, &ICS_RGB709);
    ASSERT_EQ(PrenderImageR(&out.im, rd.ir, 0), 1);
    ASSERT_EQ(synth::g_requests.size(), 2u);
    EXPECT_TRUE(PmatchColorSpace(&synth::g_requests[0].cs, &ICS_RGB709, PICMall));
    EXPECT_TRUE(PmatchColorSpace(&synth::g_requests[1].cs, &other, PICMall));
    EXPECT_TRUE(synth::g_requests[1].withBuf);
    EXPECT_TRUE(IsPicture(out.im, other));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"Unconverted color space"});

    log.Clear();
    Output quiet(20, 10, &ICS_RGB709);
    ASSERT_EQ(PrenderImageR(&quiet.im, rd.ir, 1), 1);
    EXPECT_TRUE(log.Messages().empty());
  }
}

struct ReducedCase {
  const char *name;
  bool jpeg;
  int W, H;
  float pixAspect;
  int reqw, reqh;  // requested output
  int outw, outh;  // after fitting the aspect
  int s;           // subsample factor
};

// Output sizes and factors worked out by hand from the rules: twice the
// output size for point-sampling readers (by width, or by height for tall
// pixels), a power of two up to 8 from the height ratio for JPEG.
const ReducedCase kReduced[] = {
    {"3000x2000 into 300x300", false, 3000, 2000, 1.0f, 300, 300, 300, 200, 5},
    {"JPEG 3000x2000 into 300x200", true, 3000, 2000, 1.0f, 300, 200, 300, 200, 8},
    {"JPEG height ratio 3", true, 1000, 800, 1.0f, 300, 240, 300, 240, 2},
    {"JPEG ratio 5", true, 1000, 1000, 1.0f, 200, 200, 200, 200, 4},
    {"JPEG exact fit", true, 800, 400, 1.0f, 100, 100, 100, 50, 8},
    {"tall pixels go by height", false, 2000, 2000, 0.5f, 300, 300, 150, 300, 3},
    {"wide pixels go by width", false, 1000, 1000, 2.0f, 300, 300, 300, 150, 1},
    {"factor 0 becomes 1", false, 500, 400, 1.0f, 400, 400, 400, 320, 1},
    {"odd size, uneven edges", false, 1003, 707, 1.0f, 100, 100, 100, 70, 5},
    {"same size, different aspect", false, 64, 48, 1.25f, 64, 48, 64, 38, 1},
};

TEST(Render, ReducedReadSubsamplesAndFilters) {
  MsgLog log;
  for (const ReducedCase &c : kReduced) {
    SCOPED_TRACE(c.name);
    synth::Config cfg;
    cfg.xres = c.W;
    cfg.yres = c.H;
    cfg.pixAspect = c.pixAspect;
    OpenReader rd(cfg, c.jpeg ? synth::kJpegLike : synth::kInterface);
    Output out(c.reqw, c.reqh, &ICS_sRGB);
    ASSERT_EQ(PrenderImageR(&out.im, rd.ir, 0), 1);
    ASSERT_EQ(out.im.xres, c.outw);
    ASSERT_EQ(out.im.yres, c.outh);
    ASSERT_EQ(synth::g_requests.size(), 1u);
    const synth::Request &q = synth::g_requests[0];
    EXPECT_EQ(q.subsample, c.s);
    EXPECT_EQ(q.r.xleft, 0);
    EXPECT_EQ(q.r.ytop, 0);
    EXPECT_EQ(q.r.xright, c.W - c.W % c.s);
    EXPECT_EQ(q.r.ybottom, c.H - c.H % c.s);
    EXPECT_TRUE(q.withBuf);
    const int w = c.W / c.s, h = c.H / c.s;
    const std::vector<uint8_t> sub = Subsampled(c.W, c.H, c.s, false);
    std::vector<uint8_t> want;
    if (w == c.outw && h == c.outh)
      want = sub;
    else
      ReferenceBoxfilt(want, c.outw, c.outh, sub.data(), w, h, 3 * w);
    ASSERT_EQ(std::memcmp(out.im.img, want.data(), want.size()), 0);
    EXPECT_TRUE(log.Messages().empty());
  }
}

// The reduced read into an image of exactly the delivered size goes straight
// into its buffer; any other shape gets a buffer of its own.
TEST(Render, ReducedReadBufferChoice) {
  synth::Config cfg;
  cfg.xres = 800;
  cfg.yres = 400;
  {
    OpenReader rd(cfg, synth::kJpegLike);
    Output out(100, 50, &ICS_sRGB);
    ASSERT_EQ(PnewImage(&out.im, 0), 1);
    uint8_t *const mine = out.im.img;
    ASSERT_EQ(PrenderImageR(&out.im, rd.ir, 0), 1);
    EXPECT_EQ(out.im.img, mine);
    EXPECT_EQ(std::memcmp(out.im.img, Subsampled(800, 400, 8, false).data(), 100 * 50 * 3), 0);
  }
  {
    // A caller buffer with padded rows: never read directly, padding kept.
    cfg.xres = 64;
    cfg.yres = 48;
    OpenReader rd(cfg);
    std::vector<uint8_t> mem(48 * (64 * 3 + 5), 0xEE);
    Output out(64, 48, &ICS_sRGB);
    out.im.img = mem.data();
    out.im.rowsize = 64 * 3 + 5;
    ASSERT_EQ(PrenderImageR(&out.im, rd.ir, 0), 1);
    EXPECT_EQ(synth::g_requests.size(), 1u);
    EXPECT_TRUE(IsPicture(out.im, ICS_sRGB));
    for (int y = 0; y < 48; y++)
      for (int b = 0; b < 5; b++) ASSERT_EQ(mem[y * out.im.rowsize + 64 * 3 + b], 0xEE);
    out.im.img = nullptr;
  }
}

// The reduced picture's own buffer is charged to the memory budget too.
TEST(Render, ReducedBufferComesFromTheBudget) {
  synth::Config cfg;
  cfg.xres = 600;
  cfg.yres = 400;
  OpenReader rd(cfg);
  std::vector<uint8_t> mem(300 * 200 * 3);
  Output out(300, 200, &ICS_sRGB);
  out.im.img = mem.data();  // the output needs no allocation
  out.im.rowsize = 900;
  CacheProbe probe;
  ASSERT_EQ(PrenderImageR(&out.im, rd.ir, 0), 1);
  EXPECT_TRUE(probe.purged);
  out.im.img = nullptr;
}

TEST(Render, GrayPicturesAreExpanded) {
  MsgLog log;
  for (bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "into the output" : "through a buffer");
    synth::Config cfg;
    cfg.xres = 800;
    cfg.yres = 400;
    cfg.cs = ICS_Y16;
    cfg.converts8 = true;
    OpenReader rd(cfg, synth::kJpegLike);
    Output out(exact ? 100 : 90, 100, &ICS_sRGB);
    ASSERT_EQ(PrenderImageR(&out.im, rd.ir, 0), 1);
    ASSERT_EQ(synth::g_requests.size(), 1u);
    EXPECT_TRUE(PmatchColorSpace(&synth::g_requests[0].cs, &ICS_Y8, PICMall));
    const std::vector<uint8_t> sub = Subsampled(800, 400, 8, true);
    std::vector<uint8_t> want;
    ReferenceBoxfilt(want, out.im.xres, out.im.yres, sub.data(), 100, 50, 300);
    ASSERT_EQ(std::memcmp(out.im.img, want.data(), want.size()), 0);
    EXPECT_TRUE(log.Messages().empty());
  }
}

struct FailCase {
  const char *name;
  synth::Config cfg;
  int outw, outh;
  const _ImgColorSpace *outcs;
  std::vector<std::string> messages;  // when not quiet
};

std::vector<FailCase> FailCases() {
  std::vector<FailCase> v;
  synth::Config readFails;
  readFails.readErr = IREread;
  v.push_back({"direct read fails",
               readFails,
               64,
               48,
               &ICS_sRGB,
               {"/pictures/test.syn: Read error: synthetic read failure"}});
  v.push_back({"reduced read fails",
               readFails,
               32,
               24,
               &ICS_sRGB,
               {"/pictures/test.syn: Read error: synthetic read failure"}});
  synth::Config hdr;
  hdr.cs = ICS_RGB709;  // no 8-bit delivery: the reader falls back to floats
  v.push_back(
      {"reduced read cannot convert", hdr, 32, 24, &ICS_sRGB, {"Unsupported image conversion"}});
  synth::Config hdrWhole = hdr;
  hdrWhole.wholeOwnBuffer = true;
  v.push_back({"reduced read cannot convert, whole buffer",
               hdrWhole,
               32,
               24,
               &ICS_sRGB,
               {"Unsupported image conversion"}});
  // Readers that allocate their own buffer and then fail: the buffer is
  // freed (the sanitizer build reports a leak otherwise).
  const char *late = "/pictures/test.syn: Truncated file: synthetic failure after allocating";
  synth::Config lateReduced = hdr;
  lateReduced.failAfterAlloc = true;
  v.push_back({"reduced read fails after allocating", lateReduced, 32, 24, &ICS_sRGB, {late}});
  synth::Config lateDirect = lateReduced;
  lateDirect.cs.chroma[0][0] = 0.7f;  // other primaries: the reader uses its own buffer
  v.push_back({"direct read fails after allocating", lateDirect, 64, 48, &ICS_RGB709, {late}});
  v.push_back(
      {"reduced output not 24-bit", hdr, 32, 24, &ICS_RGB709, {"Unsupported output color space"}});
  return v;
}

TEST(Render, FailuresLeaveTheOutputEmpty) {
  MsgLog log;
  for (const FailCase &c : FailCases()) {
    for (int quiet : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << (quiet ? ", quiet" : ""));
      log.Clear();
      OpenReader rd(c.cfg);
      Output out(c.outw, c.outh, c.outcs);
      EXPECT_EQ(PrenderImageR(&out.im, rd.ir, quiet), 0);
      EXPECT_EQ(out.im.img, nullptr);
      std::vector<std::string> want = c.messages;
      // Only the output-space complaint is not a reader or conversion message.
      if (quiet && want[0] != "Unsupported output color space") want.clear();
      EXPECT_EQ(log.Texts(), want);
    }
  }
}

// The second attempt in the reader's own space must not land in an output
// buffer of another layout, whatever the reader claims.
TEST(Render, DirectRetryNeverOverrunsTheOutput) {
  MsgLog log;
  synth::Config cfg;
  cfg.xres = 16;
  cfg.yres = 8;
  cfg.cs = ICS_sRGB;
  cfg.cs.gamma = 1.0f;
  OpenReader rd(cfg);
  rd.ir->cs = ICS_sRGB;  // claims to match the output exactly ...
  static_cast<synth::Reader *>(rd.ir)->cfg.cs = ICS_RGB709;  // ... but delivers floats
  Output out(16, 8, &ICS_sRGB);
  EXPECT_EQ(PrenderImageR(&out.im, rd.ir, 0), 0);
  EXPECT_EQ(out.im.img, nullptr);
  EXPECT_EQ(synth::g_requests.size(), 1u);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"Unconverted color space", "Unsupported image conversion"}));
}

TEST(Render, BadArguments) {
  MsgLog log;
  synth::Config cfg;
  OpenReader rd(cfg);
  Output out(0, 10, &ICS_sRGB);
  rd.ir->errCode = IREread;
  EXPECT_EQ(PrenderImageR(&out.im, rd.ir, 1), 0);
  EXPECT_EQ(rd.ir->errCode, IREnone);  // reset before anything else
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Illegal output resolution"});
  EXPECT_EQ(PrenderImageR(nullptr, rd.ir, 0), 0);
  EXPECT_EQ(PrenderImageR(&out.im, nullptr, 0), 0);

  // A reader without a picture is refused through its error.
  log.Clear();
  rd.ir->xres = 0;
  Output some(10, 10, &ICS_sRGB);
  EXPECT_EQ(PrenderImageR(&some.im, rd.ir, 0), 0);
  EXPECT_EQ(rd.ir->errCode, IREunknown);
  EXPECT_EQ(log.Messages().size(), 1u);
  EXPECT_TRUE(synth::g_requests.empty());
}

}  // namespace
