// The whole-file loaders of the Radiance and TIFF folders (tmLoadPicture,
// tmLoadTIFF, tmMapPicture, tmMapTIFF) on files made by the TIFF writer, by
// libtiff tags (tiffbuild.h) or by hand (Radiance).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/formats/radiance/radtmload.h"
#include "image/formats/tiff/tiff.h"
#include "image/formats/tiff/tifftmload.h"
#include "testutil.h"
#include "tiffbuild.h"
#include "tone/tmcolr.h"

namespace {

// These tests run the TIFF and Radiance loaders on small files made on the spot and compare
// brightness, pixel order, error codes and the outputs left after a refusal. The load calls work
// on the tone-mapping state that tmInit opens and tmTop points to, so tmInit has to come first,
// while the map calls are also tried with no state open. The fixture supplies a temporary folder,
// a rising float ramp written as a logarithmic TIFF, and a teardown that ends open states.
class Loaders : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test before its own tmDone, and tmTop is global, so leftover states
  // are ended here before the next test.
  void TearDown() override {
    while (tmTop) tmDone(nullptr);
  }

  testutil::TempDir tmp;

  // A LogLuv (or LogL) file of W x H pixels from the TIFF writer.
  std::string WriteLog(const _ImgColorSpace *cs, int q, std::vector<float> *px) {
    px->resize(static_cast<size_t>(W) * H * ImgPixelLen[cs->format]);
    // The ramp rises with every float, from exp(-3), about 0.05, to just under exp(2.5), about
    // 12.2, so later pixels are brighter; the mapping test depends on that order.
    for (size_t i = 0; i < px->size(); i++)
      (*px)[i] = std::exp(i * 5.5f / px->size() - 3.0f);  // inside 24-bit LogLuv's range
    _ImgWriteBuf wb{};
    wb.xres = W, wb.yres = H, wb.rowsize = W * ImgPixelSize(cs), wb.pixAspect = 1, wb.csp = cs;
    wb.info.flags = IIFquality;
    wb.info.quality = q;
    wb.img = reinterpret_cast<const uint8_t *>(px->data());
    const std::string f = tmp.file("log.tif");
    EXPECT_GT(TiffWriteImage(f.c_str(), &wb), 0);
    return f;
  }
  static constexpr int W = 20, H = 12;
};

TEST_F(Loaders, LoadTiffBrightnessFollowsLuminance) {
  // 0 is not a quality here: it selects the luminance-only file, which is written at quality 90.
  for (int q : {90, 40, 0}) {
    SCOPED_TRACE(q);
    std::vector<float> px;
    const std::string f = WriteLog(q ? &ICS_XYZ : &ICS_Y, q ? q : 90, &px);
    tmInit(tmfQuiet, nullptr, 2.2);
    TMbright *lp = nullptr;
    unsigned char *cp = nullptr;
    int x = 0, y = 0;
    ASSERT_EQ(tmLoadTIFF(&lp, &cp, &x, &y, f.c_str(), nullptr), tmErrNone);
    EXPECT_EQ(x, W);
    EXPECT_EQ(y, H);
    EXPECT_EQ(cp == nullptr, q == 0);  // LogL has no chroma
    // The index (n - 1) / 2 picks the luminance: 1, the Y of XYZ, with three floats per pixel, and
    // 0 with one.
    const int n = ImgPixelLen[q ? IPFxyz : IPFy];
    // Brightness is 128 times the natural log of luminance, so exp(-3) gives -384 and a tolerance
    // of 2 is about 1.6 percent.
    for (int i = 0; i < W * H; i++)
      ASSERT_NEAR(lp[i], 128 * std::log(px[n * i + (n - 1) / 2]), q == 40 ? 4 : 2) << i;
    free(lp);
    free(cp);
    tmDone(nullptr);
  }
}

TEST_F(Loaders, LoadTiffRefusals) {
  TMbright *lp = nullptr;
  int x = 1, y = 1;
  // This must run before tmInit, since the error expected is the one for having no state.
  EXPECT_EQ(tmLoadTIFF(&lp, nullptr, &x, &y, "x.tif", nullptr), tmErrNoMap);
  tmInit(tmfQuiet, nullptr, 2.2);
  EXPECT_EQ(tmLoadTIFF(nullptr, nullptr, &x, &y, "x.tif", nullptr), tmErrBadArg);
  EXPECT_EQ(tmLoadTIFF(&lp, nullptr, &x, &y, nullptr, nullptr), tmErrBadArg);
  EXPECT_EQ(tmLoadTIFF(&lp, nullptr, &x, &y, tmp.file("none.tif").c_str(), nullptr), tmErrBadFile);
  struct Case {
    uint16_t phot, comp, planar;
  };
  // In turn: LogLuv in separate planes, LogL with the 24-bit encoding, and plain RGB.
  const Case cases[] = {{PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 2},
                        {PHOTOMETRIC_LOGL, COMPRESSION_SGILOG24, 1},
                        {PHOTOMETRIC_RGB, COMPRESSION_NONE, 1}};
  for (const Case &c : cases) {
    tiffbuild::Builder b(true);
    const int d = b.AddIfd();
    b.Short(d, 256, {8});
    b.Short(d, 257, {8});
    b.Short(d, 259, {c.comp});
    b.Short(d, 262, {c.phot});
    b.Long(d, 273, {8});
    b.Short(d, 277, {3});
    b.Short(d, 278, {8});
    // The only strip claims a single byte for 8 x 8 pixels, so there is no picture to decode.
    b.Long(d, 279, {1});
    b.Short(d, 284, {c.planar});
    const std::string f = tmp.file("bad.tif");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(f, std::ios::binary) << b.Build();
    EXPECT_EQ(tmLoadTIFF(&lp, nullptr, &x, &y, f.c_str(), nullptr), tmErrBadFile) << c.phot;
    EXPECT_EQ(lp, nullptr);
    EXPECT_EQ(x, 0);
  }
}

TEST_F(Loaders, MapTiffInOneCall) {
  std::vector<float> px;
  const std::string f = WriteLog(&ICS_XYZ, 90, &px);
  unsigned char *ps = nullptr;
  int x = 0, y = 0;
  ASSERT_EQ(tmMapTIFF(&ps, &x, &y, tmfQuiet, stdprims, 2.2, 32, 100, f.c_str(), nullptr),
            tmErrNone);
  ASSERT_EQ(x * y, W * H);
  // Compares the green bytes of the first and last pixels, at 1 and 718.
  EXPECT_LT(ps[1], ps[3 * (W * H - 1) + 1]);  // brighter at the end of the ramp
  free(ps);
  EXPECT_EQ(tmTop, nullptr);  // the state is ended
  ASSERT_EQ(tmMapTIFF(&ps, &x, &y, tmfQuiet | tmfGray, stdprims, 2.2, 32, 100, f.c_str(), nullptr),
            tmErrNone);
  // Gray output has one byte per pixel; neighbours may round to the same value, hence not strictly
  // rising.
  for (int i = 1; i < W * H; i++) ASSERT_GE(ps[i], ps[i - 1]);
  free(ps);
  EXPECT_EQ(tmMapTIFF(&ps, &x, &y, tmfQuiet, nullptr, 2.2, 32, 100, f.c_str(), nullptr),
            tmErrBadArg);
}

// A Radiance picture written by hand: 16 x 16 flat pixels.
std::string Picture(const testutil::TempDir &tmp, const std::string &header) {
  // Numbers the files, so several pictures in one test don't overwrite each other.
  static int count = 0;
  std::string s = header + "\n-Y 16 +X 16\n";
  // Colour bytes start at 60 or more, so no pixel resembles a Radiance run-length marker; the
  // exponent goes from 120 to 127, one step every two rows.
  for (int i = 0; i < 256; i++) {
    s += static_cast<char>(60 + i % 150);
    s += static_cast<char>(70 + i % 120);
    s += static_cast<char>(80 + i % 100);
    s += static_cast<char>(120 + i / 32);
  }
  const std::string f = tmp.file("p" + std::to_string(count++) + ".hdr");
  std::ofstream(f, std::ios::binary) << s;
  return f;
}

TEST_F(Loaders, LoadPictureFormats) {
  tmInit(tmfQuiet, nullptr, 2.2);
  TMbright *lp = nullptr;
  unsigned char *cp = nullptr;
  int x = 0, y = 0;
  // No format line: RGBE, and the same as converting the pixels directly.
  const std::string f = Picture(tmp, "#?RADIANCE\nEXPOSURE=2\n");
  ASSERT_EQ(tmLoadPicture(&lp, &cp, &x, &y, f.c_str(), nullptr), tmErrNone);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 16);
  // Rebuilds only the first row, where i / 32 is 0 and the exponent therefore stays 120.
  std::vector<COLR> row(16);
  for (int i = 0; i < 16; i++) {
    row[i][0] = static_cast<unsigned char>(60 + i % 150);
    row[i][1] = static_cast<unsigned char>(70 + i % 120);
    row[i][2] = static_cast<unsigned char>(80 + i % 100);
    row[i][3] = 120;
  }
  TMbright want[16];
  ASSERT_EQ(tmCvColrs(want, nullptr, row.data(), 16), tmErrNone);
  for (int i = 0; i < 16; i++) EXPECT_EQ(lp[i], want[i]) << i;
  free(lp);
  free(cp);
  ASSERT_EQ(tmLoadPicture(&lp, nullptr, &x, &y,
                          Picture(tmp, "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n").c_str(), nullptr),
            tmErrNone);
  free(lp);
  EXPECT_EQ(tmLoadPicture(&lp, nullptr, &x, &y,
                          Picture(tmp, "#?X\nFORMAT=16-bit_rle_rgbe\n").c_str(), nullptr),
            tmErrBadFile);
  EXPECT_EQ(tmLoadPicture(&lp, nullptr, &x, &y, Picture(tmp, "#?X\nEXPOSURE=0\n").c_str(), nullptr),
            tmErrBadFile);
  // The pointer freed above was not cleared here, so null shows that the loader reset it.
  EXPECT_EQ(lp, nullptr);
  EXPECT_EQ(x, 0);
  unsigned char *ps = nullptr;
  ASSERT_EQ(tmMapPicture(&ps, &x, &y, tmfQuiet, stdprims, 2.2, 32, 100, f.c_str(), nullptr),
            tmErrNone);
  EXPECT_EQ(x * y, 256);
  free(ps);
}

}  // namespace
