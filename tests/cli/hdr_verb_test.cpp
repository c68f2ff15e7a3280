// End-to-end tests of `ostravue-cli hdr`: brackets of a synthetic scene
// written as JPEG files by the library's writer (with an EXIF block spliced
// in where the test wants camera data), merged by the built program, and
// the result read back through the Radiance reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clirun.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "image/pimage.h"
#include "synthbracket.h"
#include "testutil.h"
#include "tiffbuild.h"

namespace fs = std::filesystem;

namespace {

using Result = testutil::CliResult;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of a folder, hidden ones (such as half-written outputs) too.
int CountFiles(const fs::path &dir) {
  int n = 0;
  for (const auto &e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// An EXIF block (APP1 payload) with camera, date, exposure time 1/den,
// f/8 and ISO 100.
std::string ExifBlock(uint32_t den) {
  tiffbuild::Builder b(true);
  int d0 = b.AddIfd(), ex = b.AddIfd(false);
  b.Ascii(d0, 271, "Synth");
  b.Ascii(d0, 272, "Bracket 1");
  b.Ascii(d0, 305, "1.0");
  b.Link(d0, 34665, ex);
  b.Rational(ex, 33434, 1, den);
  b.Rational(ex, 33437, 8, 1);
  b.Short(ex, 34855, {100});
  b.Ascii(ex, 36867, "2026:12:15 10:11:12");
  return std::string("Exif\0\0", 6) + b.Build();
}

// Writes px as a JPEG file at quality 97, with the EXIF block spliced in
// after the start-of-image marker when one is given.
void WriteJpeg(const std::string &path, std::vector<uint8_t> &px, int w, int h,
               const std::string &exif = {}) {
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = 3 * w;
  wb.pixAspect = 1;
  wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality;
  wb.info.quality = 97;
  wb.img = px.data();
  ASSERT_GT(IWInterfaceJPEG.WriteImage(path.c_str(), &wb), 0);
  if (exif.empty()) return;
  std::string jpg = Slurp(path);
  const size_t len = exif.size() + 2;
  std::string seg = "\xFF\xE1";
  seg += static_cast<char>(len >> 8);
  seg += static_cast<char>(len & 0xFF);
  jpg.insert(2, seg + exif);
  std::ofstream(path, std::ios::binary) << jpg;
}

constexpr int W = 240, H = 180;
// Exposure k: calibration 4^k (time 1/(60 4^k)), shifted by kShift[k].
const int kShift[3][2] = {{0, 0}, {3, -2}, {-4, 1}};

struct Fixture {
  testutil::TempDir tmp;
  std::vector<std::string> files;
  explicit Fixture(bool exif) {
    // The program's preferences file is the fixture's own.
    setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
    for (int k = 0; k < 3; k++) {
      std::vector<uint8_t> px = synth::Expose(W, H, std::exp2(2.0 * k), kShift[k][0], kShift[k][1]);
      files.push_back(tmp.file("e" + std::to_string(k) + ".jpg"));
      WriteJpeg(files.back(), px, W, H, exif ? ExifBlock(60u << (2 * k)) : std::string());
    }
  }
};

// The merged picture read back as float RGB.
std::vector<float> ReadHdr(const std::string &path, _ImgInfo *info) {
  _ImgReader *ir = PopenImageF(path.c_str(), 0, nullptr);
  if (!ir) return {};
  std::vector<float> px(static_cast<size_t>(ir->xres) * ir->yres * 3);
  _ImgReadBuf rb{};
  rb.cs = ICS_RGB709;
  rb.r = {0, ir->xres, 0, ir->yres};
  rb.subsample = 1;
  rb.buf = reinterpret_cast<uint8_t *>(px.data());
  ImgReadErr err = ir->ri->ReadRec(ir, &rb);
  if (rb.buf != reinterpret_cast<uint8_t *>(px.data())) free(rb.buf), err = IREunsupported;
  ir->ri->GetInfo(ir, info);
  ir->ri->Close(ir);
  return err == IREnone ? px : std::vector<float>{};
}

// RMS of log2(merged / true radiance), mean removed, over the interior
// pixels the bracket records well.
double RadianceError(const std::vector<float> &px) {
  double sum = 0, sum2 = 0;
  long n = 0;
  for (int y = 8; y < H - 8; y++)
    for (int x = 8; x < W - 8; x++)
      for (int c = 0; c < 3; c++) {
        const double L = synth::Radiance(x, y, c);
        if (L < 0.03 || L > 0.9 * 16) continue;
        const double d = std::log2(px[(static_cast<size_t>(y) * W + x) * 3 + c] / L);
        sum += d;
        sum2 += d * d;
        n++;
      }
  const double mean = sum / n;
  return std::sqrt(sum2 / n - mean * mean);
}

void ExpectMerged(const Result &r, const Fixture &f, const std::string &out) {
  ASSERT_EQ(r.status, 0) << r.err;
  for (int k = 0; k < 3; k++) {
    std::ostringstream line;
    line << f.files[k] << ": offset " << kShift[k][0] << " " << kShift[k][1] << ", position " << k;
    EXPECT_NE(r.out.find(line.str()), std::string::npos) << r.out;
  }
  _ImgInfo info{};
  std::vector<float> px = ReadHdr(out, &info);
  ASSERT_EQ(px.size(), static_cast<size_t>(W) * H * 3);
  // JPEG coding adds its own error to the 8-bit quantization.
  EXPECT_LT(RadianceError(px), 0.06);
  EXPECT_TRUE(info.flags & IIFstonits);
}

TEST(HdrVerb, JpegBracketWithExif) {
  Fixture f(true);
  const std::string out = f.tmp.file("merged.hdr"), resp = f.tmp.file("camera.txt");
  Result r = testutil::RunCli(
      {"hdr", f.files[2], f.files[0], f.files[1], "-o", out, "--save-response", resp});
  // Given out of order, the exposures still sort by calibration.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(f.files[0] + ": offset 0 0, position 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(f.files[2] + ": offset -4 1, position 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("response: degree "), std::string::npos);
  std::string saved = Slurp(resp);
  EXPECT_EQ(saved.rfind("Make", 0), 0u) << saved;
  EXPECT_NE(saved.find("\"Synth\""), std::string::npos) << saved;

  // The saved response serves a later build, which then fits nothing.
  const std::string out2 = f.tmp.file("again.hdr");
  Result r2 =
      testutil::RunCli({"hdr", f.files[0], f.files[1], f.files[2], "-o", out2, "--response", resp});
  ExpectMerged(r2, f, out2);
  EXPECT_NE(r2.out.find("from " + resp), std::string::npos) << r2.out;
  // One exposure through a known response.
  Result r3 =
      testutil::RunCli({"hdr", f.files[1], "-o", f.tmp.file("one.hdr"), "--response", resp});
  EXPECT_EQ(r3.status, 0) << r3.err;
}

TEST(HdrVerb, JpegBracketWithTimes) {
  Fixture f(false);
  const std::string out = f.tmp.file("merged.hdr");
  Result r = testutil::RunCli(
      {"hdr", f.files[0], f.files[1], f.files[2], "-o", out, "--times", "1/60,1/240,1/960"});
  ExpectMerged(r, f, out);
  EXPECT_NE(r.out.find("RMS error"), std::string::npos);
}

TEST(HdrVerb, Refusals) {
  Fixture f(false);
  testutil::TempDir &tmp = f.tmp;
  std::vector<uint8_t> small(100 * 80 * 3, 128);
  WriteJpeg(tmp.file("small.jpg"), small, 100, 80);
  std::vector<uint8_t> gray(W * H, 128);
  {
    _ImgWriteBuf wb{};
    wb.xres = W;
    wb.yres = H;
    wb.rowsize = W;
    wb.pixAspect = 1;
    wb.csp = &ICS_Y8;
    wb.img = gray.data();
    ASSERT_GT(IWInterfaceJPEG.WriteImage(tmp.file("gray.jpg").c_str(), &wb), 0);
  }
  // The middle exposure as a TIFF file cut off half way through its pixels:
  // its directory opens, the build's first read of it fails.
  {
    const std::vector<uint8_t> px = synth::Expose(W, H, 4, kShift[1][0], kShift[1][1]);
    tiffbuild::Builder tb(true);
    const int d = tb.AddIfd();
    tb.Long(d, 256, {W});
    tb.Long(d, 257, {H});
    tb.Short(d, 258, {8, 8, 8});
    tb.Short(d, 262, {2});
    tb.Short(d, 277, {3});
    tb.Long(d, 278, {H});
    tb.Long(d, 279, {W * H * 3});
    tb.Short(d, 284, {1});
    tb.BlobOffset(d, 273, tb.Blob(std::string(px.begin(), px.end())));
    const std::string tif = tb.Build();
    std::ofstream(tmp.file("cut.tif"), std::ios::binary)
        << tif.substr(0, tif.size() - px.size() / 2);
  }
  // Identical pictures claimed to be two stops apart: no response fits.
  fs::copy_file(f.files[1], tmp.file("same.jpg"));
  const std::string out = tmp.file("out.hdr");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *message;
  } cases[] = {
      {"one exposure, no response",
       {f.files[0], "--times", "1/60"},
       1,
       "Too few exposures to compute HDR image"},
      {"no calibration", {f.files[0], f.files[1]}, 1, "give --times"},
      {"sizes differ",
       {f.files[0], tmp.file("small.jpg"), "--times", "1/60,1/240"},
       1,
       "exposures must have one size"},
      {"not 24-bit",
       {f.files[0], tmp.file("gray.jpg"), "--times", "1/60,1/240"},
       1,
       "not a 24-bit RGB picture"},
      {"fit fails",
       {f.files[1], tmp.file("same.jpg"), "--times", "1/60,1/240", "--no-align"},
       1,
       "Cannot solve for response function"},
      {"exposure cut short",
       {f.files[0], tmp.file("cut.tif"), f.files[2], "--times", "1/60,1/240,1/960"},
       1,
       "cut.tif: Read error"},
      {"times count", {f.files[0], f.files[1], "--times", "1/60"}, 2, "--times needs 2"},
      {"output suffix",
       {f.files[0], f.files[1], "--times", "1/60,1/240", "-o", tmp.file("x.ppm")},
       1,
       "no image writer"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"hdr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args.back().find(".ppm") == std::string::npos) {
      args.push_back("-o");
      args.push_back(out);
    }
    const int before = CountFiles(tmp.path());
    Result r = testutil::RunCli(args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.what;
    EXPECT_EQ(CountFiles(tmp.path()), before) << c.what << ": no file left behind";
  }
}

// The preferences file the program reads camera responses from.
std::string PrefsFile(const Fixture &f) {
  return f.tmp.file("config") + "/ostravue/preferences";
}

// A fitted response is stored in the preferences only with
// --save-response; later builds of that camera take it from there without
// writing the file.
TEST(HdrVerb, ResponseKeptInThePreferences) {
  Fixture f(true);
  const std::string prefs = PrefsFile(f);
  Result r0 = testutil::RunCli({"hdr", f.files[0], f.files[1], "-o", f.tmp.file("a.hdr")});
  ASSERT_EQ(r0.status, 0) << r0.err;
  EXPECT_FALSE(fs::exists(prefs));

  Result r1 = testutil::RunCli({"hdr", f.files[0], f.files[1], f.files[2], "-o",
                                f.tmp.file("b.hdr"), "--save-response", f.tmp.file("c.txt")});
  ASSERT_EQ(r1.status, 0) << r1.err;
  const std::string stored = Slurp(prefs);
  EXPECT_EQ(stored.rfind("OstravuePreferences = {\n", 0), 0u) << stored;
  EXPECT_NE(stored.find("CameraResponses = {"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"Synth\"|\"Bracket 1\"|\"1.0\"|"), std::string::npos) << stored;

  const std::string out = f.tmp.file("again.hdr");
  Result r2 = testutil::RunCli({"hdr", f.files[0], f.files[1], f.files[2], "-o", out});
  ExpectMerged(r2, f, out);
  EXPECT_NE(r2.out.find("from " + prefs), std::string::npos) << r2.out;
  EXPECT_EQ(Slurp(prefs), stored);
  // One exposure through the stored curve.
  Result r3 = testutil::RunCli({"hdr", f.files[1], "-o", f.tmp.file("one.hdr")});
  EXPECT_EQ(r3.status, 0) << r3.err;
  EXPECT_EQ(Slurp(prefs), stored);
}

// Storing keeps the file's other variables and cameras; a record of the
// camera without a curve is replaced, not added to; a damaged file is
// never rewritten.
TEST(HdrVerb, ResponseStoredBesideTheOtherPreferences) {
  Fixture f(true);
  const std::string prefs = PrefsFile(f);
  fs::create_directories(fs::path(prefs).parent_path());
  const std::string before =
      "OstravuePreferences = {\n"
      "RecentCatalog = /home/ana/family.ctg\n"
      "MemoryCacheMegs = 512\n"
      "CameraResponses = {\n"
      "Make|Model|Version|Red|Green|Blue\n"
      "\"Other\"|\"X\"|\"\"|0.01,0.9|0.02,0.88|0.01,0.91\n"
      "\"Synth\"|\"Bracket 1\"|\"1.0\"|||\n"
      "} // CameraResponses\n"
      "}\t// OstravuePreferences\n";
  std::ofstream(prefs) << before;
  Result r = testutil::RunCli({"hdr", f.files[0], f.files[1], f.files[2], "-o", f.tmp.file("m.hdr"),
                               "--save-response", f.tmp.file("c.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("from " + prefs), std::string::npos) << r.out;
  const std::string after = Slurp(prefs);
  EXPECT_NE(after.find("RecentCatalog = /home/ana/family.ctg\n"), std::string::npos) << after;
  EXPECT_NE(after.find("MemoryCacheMegs = 512\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\"Other\"|\"X\"|\"\"|1.000000e-02,9.000000e-01|"), std::string::npos)
      << after;
  const size_t synth = after.find("\"Synth\"|\"Bracket 1\"|\"1.0\"|");
  ASSERT_NE(synth, std::string::npos) << after;
  EXPECT_EQ(after.find("\"Synth\"", synth + 1), std::string::npos) << after;
  EXPECT_EQ(after.find("\"1.0\"|||"), std::string::npos) << after;

  const std::string damaged = before.substr(0, before.size() - 40);
  std::ofstream(prefs) << damaged;
  Result d = testutil::RunCli({"hdr", f.files[0], f.files[1], "-o", f.tmp.file("d.hdr"),
                               "--save-response", f.tmp.file("d.txt")});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find("damaged"), std::string::npos) << d.err;
  EXPECT_EQ(Slurp(prefs), damaged);
}

}  // namespace
