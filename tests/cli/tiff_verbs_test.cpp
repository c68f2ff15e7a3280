// End-to-end checks of TIFF files through ostravue-cli: convert writes .tif
// with the encoding its quality selects, and info, read and render read
// TIFF files made by the library's writer or by libtiff calls.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../image/tifffix.h"
#include "clirun.h"
#include "image/formats/tiff/tiff.h"
#include "image/imgwriter.h"
#include "testutil.h"

namespace {

using Result = testutil::CliResult;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The header and the data of a PPM or PFM file the program wrote.
struct Raster {
  std::string magic;
  int w = 0, h = 0;
  std::string data;
};
Raster ReadRaster(const std::string &path) {
  Raster r;
  const std::string all = Slurp(path);
  std::istringstream in(all);
  std::string scale;
  in >> r.magic >> r.w >> r.h >> scale;
  // Drops exactly one whitespace byte after the header: skipping more could eat pixel bytes that
  // happen to look like blanks.
  in.get();
  r.data = all.substr(static_cast<size_t>(in.tellg()));
  return r;
}

// A float RGB picture written by the library as a 96-bit TIFF.
std::vector<float> WriteFloatTiff(const std::string &path, int w, int h) {
  std::vector<float> px(static_cast<size_t>(w) * h * 3);
  // Red runs from e^-2.5, about 0.08, to nearly 12.2, with green 1.2 and blue 1.4 times as much,
  // so many values exceed 1.
  for (size_t i = 0; i < px.size(); i++)
    px[i] = std::exp((i / 3) * 5.0f / (w * h) - 2.5f) * (1.0f + 0.2f * (i % 3));
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 12, wb.pixAspect = 1, wb.csp = &ICS_RGB709;
  wb.info.flags = IIFquality;
  wb.info.quality = 100;
  wb.img = reinterpret_cast<const uint8_t *>(px.data());
  EXPECT_GT(TiffWriteImage(path.c_str(), &wb), 0);
  return px;
}

TEST(TiffVerbs, ConvertPicksTheEncodingByQualityAndInfoReadsIt) {
  testutil::TempDir tmp;
  const std::string in = tmp.file("in.tif");
  WriteFloatTiff(in, 32, 24);
  struct Case {
    const char *quality;  // null: none given
    const char *encoding;
  };
  const Case cases[] = {{"40", "24-bit-Log Luv"}, {nullptr, "RLE-Log Luv"}, {"100", "96-bit RGB"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string out = tmp.file("out.tif");
    std::vector<std::string> args = {"convert", in, out};
    if (c.quality) args.insert(args.end(), {"--quality", c.quality});
    Result r = testutil::RunCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + ": 32 x 24, TIFF " + c.encoding + "\n");
    r = testutil::RunCli({"info", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("format: TIFF\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("encoding: ") + c.encoding + "\n"), std::string::npos)
        << r.out;
    // Tone-mapped and rendered views of every encoding.
    EXPECT_EQ(testutil::RunCli({"read", out, "--rgb24", "-o", tmp.file("v.ppm")}).status, 0);
    EXPECT_EQ(ReadRaster(tmp.file("v.ppm")).data.size(), 32u * 24 * 3);
    EXPECT_EQ(testutil::RunCli({"render", out, "--size", "16x16", "-o", tmp.file("r.jpg")}).status,
              0);
  }
}

TEST(TiffVerbs, ReadDeliversTheStoredPixels) {
  testutil::TempDir tmp;
  const std::string f = tmp.file("f.tif");
  const std::vector<float> px = WriteFloatTiff(f, 9, 7);
  Result r = testutil::RunCli({"read", f, "--float", "-o", tmp.file("f.pfm")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster p = ReadRaster(tmp.file("f.pfm"));
  EXPECT_EQ(p.magic, "PF");
  ASSERT_EQ(p.data.size(), px.size() * 4);
  // PFM stores the bottom row first.
  for (int y = 0; y < 7; y++)
    EXPECT_EQ(0, memcmp(&p.data[(6 - y) * 9 * 12], &px[y * 9 * 3], 9 * 12)) << y;

  const std::string g = tmp.file("g.tif");
  tifffix::Recipe s;
  s.w = s.h = 32, s.tw = s.th = 16;  // tiled
  const std::vector<uint8_t> rgb = tifffix::Pattern8(32, 32, 3);
  ASSERT_TRUE(tifffix::Make(g, s, rgb));
  r = testutil::RunCli({"read", g, "-o", tmp.file("g.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  p = ReadRaster(tmp.file("g.ppm"));
  EXPECT_EQ(p.magic, "P6");
  EXPECT_EQ(p.data, std::string(rgb.begin(), rgb.end()));
}

TEST(TiffVerbs, SixteenBitScansRenderTo24Bit) {
  testutil::TempDir tmp;
  const std::string f = tmp.file("scan.tif");
  tifffix::Recipe s;
  s.w = 64, s.h = 48, s.bps = 16;
  std::vector<uint16_t> v(64 * 48 * 3, 0x8000);
  ASSERT_TRUE(tifffix::Make(f, s, tifffix::Bytes(v)));
  Result r = testutil::RunCli({"render", f, "--size", "32x32", "-o", tmp.file("t.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster p = ReadRaster(tmp.file("t.ppm"));
  ASSERT_EQ(p.w, 32);
  ASSERT_EQ(p.h, 24);
  EXPECT_EQ(static_cast<uint8_t>(p.data[0]), (0x8000 + 128) / 257);
}

// One kind of input of the conversion table: a left-to-right ramp of w x h
// pixels in color space cs, written by writer at quality q.
struct InputKind {
  const char *name, *file;
  const _ImgColorSpace *cs;
  const _ImgWriterInterface *writer;
  int quality;
};

// The linear value of column x of the ramp, in (0, 2].
float RampValue(int x, int w) {
  return 2.0f * (x + 1) / w;
}

bool WriteRamp(const std::string &path, const InputKind &k, int w, int h) {
  _ImgColorSpace cs = *k.cs;
  const int comps = ImgPixelLen[cs.format];
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * ImgPixelSize(&cs));
  for (int i = 0; i < w * h * comps; i++) {
    // Integer samples hold the ramp's lower half, encoded with their gamma.
    const float v = RampValue(i / comps % w, w), e = std::pow(v / 2, 1 / cs.gamma);
    if (cs.dtype == IDTubyte) px[i] = static_cast<uint8_t>(std::lround(255 * e));
    if (cs.dtype == IDTushort)
      reinterpret_cast<uint16_t *>(px.data())[i] = static_cast<uint16_t>(std::lround(65535 * e));
    if (cs.dtype == IDTfloat) reinterpret_cast<float *>(px.data())[i] = v;
  }
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * ImgPixelSize(&cs), wb.pixAspect = 1, wb.csp = &cs;
  wb.info.flags = IIFquality, wb.info.quality = k.quality;
  wb.img = px.data();
  return k.writer->WriteImage(path.c_str(), &wb) > 0;
}

// Every reader's pictures reach every writer: the samples go as they are
// when the writer takes them, else through floating point or the reader's
// 8-bit delivery. Each output reads back as a ramp still rising to the
// right; the integer inputs written as floating point keep their values.
TEST(TiffVerbs, ConvertReachesEveryWriterFromEveryReader) {
  testutil::TempDir tmp;
  _ImgColorSpace rgb16 = ICS_sRGB;
  rgb16.dtype = IDTushort, rgb16.gamma = 1.0f;
  const InputKind inputs[] = {
      {"16-bit TIFF", "rgb16.tif", &rgb16, &IWInterfaceTIFF, 90},
      {"16-bit gray TIFF", "y16.tif", &ICS_Y16, &IWInterfaceTIFF, 90},
      {"8-bit gray TIFF", "y8.tif", &ICS_Y8, &IWInterfaceTIFF, 90},
      {"float TIFF", "float.tif", &ICS_RGB709, &IWInterfaceTIFF, 100},
      {"LogLuv TIFF", "luv.tif", &ICS_RGB709, &IWInterfaceTIFF, 90},
      {"LogL TIFF", "logl.tif", &ICS_Y, &IWInterfaceTIFF, 90},
      {"EXR", "in.exr", &ICS_RGB709, &IWInterfaceEXR, 90},
      {"Radiance", "in.hdr", &ICS_RGB709, &IWInterfaceRad, 90},
      {"JPEG", "in.jpg", &ICS_sRGB, &IWInterfaceJPEG, 95},
  };
  const int w = 24, h = 6;
  for (const InputKind &in : inputs) {
    const std::string src = tmp.file(in.file);
    ASSERT_TRUE(WriteRamp(src, in, w, h)) << in.name;
    for (const char *sfx : {"hdr", "jpg", "tif", "exr"}) {
      SCOPED_TRACE(std::string(in.name) + " to " + sfx);
      const std::string out = tmp.file(std::string("out.") + sfx);
      Result r = testutil::RunCli({"convert", src, out});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.rfind(out + ": 24 x 6, ", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
      r = testutil::RunCli({"read", out, "--rgb24", "-o", tmp.file("v.ppm")});
      ASSERT_EQ(r.status, 0) << r.err;
      Raster v = ReadRaster(tmp.file("v.ppm"));
      ASSERT_EQ(v.data.size(), static_cast<size_t>(w) * h * 3);
      const auto sum = [&](int x) {
        return static_cast<uint8_t>(v.data[3 * x]) + static_cast<uint8_t>(v.data[3 * x + 1]) +
               static_cast<uint8_t>(v.data[3 * x + 2]);
      };
      EXPECT_LT(sum(0) + 30, sum(w - 1));
      // Samples made floating point are the stored ones, linear.
      const bool widened = in.cs->dtype == IDTushort || in.cs == &ICS_Y8;
      if (!widened || !strcmp(sfx, "jpg") || !strcmp(sfx, "tif")) continue;
      r = testutil::RunCli({"read", out, "--float", "-o", tmp.file("v.pfm")});
      ASSERT_EQ(r.status, 0) << r.err;
      Raster f = ReadRaster(tmp.file("v.pfm"));
      const int comps = f.magic == "Pf" ? 1 : 3;
      ASSERT_EQ(f.data.size(), static_cast<size_t>(w) * h * 4 * comps) << f.magic;
      for (int x = 0; x < w; x++) {
        float got[3];
        memcpy(got, &f.data[4 * comps * x], 4 * comps);
        const float want = RampValue(x, w) / 2;
        for (int k = 0; k < comps; k++) EXPECT_NEAR(got[k], want, 0.01 * want + 0.002) << x;
      }
    }
  }
}

// 16-bit samples come out as netpbm's 16-bit form: maxval 65535 and each
// sample most significant byte first, whatever the machine's byte order.
TEST(TiffVerbs, ReadWritesSixteenBitSamplesAsSixteenBitNetpbm) {
  testutil::TempDir tmp;
  struct Case {
    uint16_t phot, spp;
    const char *magic;
  } cases[] = {{PHOTOMETRIC_RGB, 3, "P6"}, {PHOTOMETRIC_MINISBLACK, 1, "P5"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.magic);
    const std::string f = tmp.file("s16.tif"), out = tmp.file("s16.pnm");
    tifffix::Recipe s;
    s.w = 5, s.h = 3, s.bps = 16, s.phot = c.phot, s.spp = c.spp;
    std::vector<uint16_t> v(5 * 3 * c.spp);
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint16_t>(0x0102 + 0x1311 * i);
    ASSERT_TRUE(tifffix::Make(f, s, tifffix::Bytes(v)));
    Result r = testutil::RunCli({"read", f, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = std::string(c.magic) + "\n5 3\n65535\n";
    for (uint16_t x : v) want += {static_cast<char>(x >> 8), static_cast<char>(x & 0xff)};
    EXPECT_EQ(Slurp(out), want);
  }
}

// --rgb24 of a gray file gives RGB with the gray the reader delivers in every
// component: the stored bytes of an 8-bit file, the tone-mapped or scaled
// values of the others (brighter to the right, as stored).
TEST(TiffVerbs, Rgb24OfGrayFilesRepeatsTheGray) {
  testutil::TempDir tmp;
  // Enough pixels, over enough decades, for the tone mapper's histogram.
  const int w = 32, h = 16;
  struct Case {
    const char *name;
    const _ImgColorSpace *cs;
    int quality;
  } cases[] = {{"8-bit", &ICS_Y8, 90},
               {"16-bit", &ICS_Y16, 90},
               {"float", &ICS_Y, 100},
               {"LogL", &ICS_Y, 90}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * ImgPixelSize(c.cs));
    for (int i = 0; i < w * h; i++) {
      const int x = i % w;
      if (c.cs->dtype == IDTubyte) px[i] = static_cast<uint8_t>(7 * x + 3);
      if (c.cs->dtype == IDTushort)
        reinterpret_cast<uint16_t *>(px.data())[i] = static_cast<uint16_t>(2000 * x + 99);
      if (c.cs->dtype == IDTfloat) reinterpret_cast<float *>(px.data())[i] = std::exp(0.3f * x - 3);
    }
    _ImgWriteBuf wb{};
    wb.xres = w, wb.yres = h, wb.rowsize = w * ImgPixelSize(c.cs), wb.pixAspect = 1, wb.csp = c.cs;
    wb.info.flags = IIFquality, wb.info.quality = c.quality;
    wb.img = px.data();
    const std::string f = tmp.file("g.tif"), out = tmp.file("g.ppm");
    ASSERT_GT(TiffWriteImage(f.c_str(), &wb), 0);
    Result r = testutil::RunCli({"read", f, "--rgb24", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + ": 32 x 16 8-bit RGB, subsample 1\n");
    Raster p = ReadRaster(out);
    EXPECT_EQ(p.magic, "P6");
    ASSERT_EQ(p.data.size(), static_cast<size_t>(w) * h * 3);
    const auto at = [&](int i, int k) { return static_cast<uint8_t>(p.data[3 * i + k]); };
    for (int i = 0; i < w * h; i++) {
      ASSERT_EQ(at(i, 0), at(i, 1)) << i;
      ASSERT_EQ(at(i, 0), at(i, 2)) << i;
      if (c.cs->dtype == IDTubyte) {
        ASSERT_EQ(at(i, 0), px[i]) << i;
      }
      if (i % w) {
        ASSERT_GE(at(i, 0), at(i - 1, 0)) << i;
      }
    }
    EXPECT_LT(at(0, 0), at(w - 1, 0));
  }
}

}  // namespace
