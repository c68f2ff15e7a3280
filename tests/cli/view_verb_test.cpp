// ostravue-cli view end to end: what the image window would show, written as
// PPM, with orientation, crop, tone mapping and red-eye reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "../display/displayfix.h"
#include "clirun.h"
#include "testutil.h"

namespace {

// The pixels of a binary PPM: width, height and the bytes.
struct Ppm {
  int w = 0, h = 0;
  std::string px;
  bool Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return false;
    in.get();
    px.assign(std::istreambuf_iterator<char>(in), {});
    return px.size() == static_cast<size_t>(w) * h * 3;
  }
  const unsigned char *at(int x, int y) const {
    return reinterpret_cast<const unsigned char *>(px.data()) +
           (static_cast<size_t>(y) * w + x) * 3;
  }
};

TEST(ViewVerb, OrientationCropAndToneMapping) {
  testutil::TempDir tmp;
  const std::string jpg = tmp.file("p.jpg");
  // Red grows to the right, green downwards.
  ASSERT_TRUE(displayfix::WriteJPEG(jpg, 200, 100, [](int x, int y, uint8_t *p) {
    p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(2 * y), p[2] = 0;
  }));
  const std::string out = tmp.file("v.ppm");
  auto r = testutil::RunCli(
      {"view", jpg, "--size", "100x200", "--orient", "90", "--zoom", "1", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("exposure multiplier: 1"), std::string::npos) << r.out;
  Ppm v;
  ASSERT_TRUE(v.Read(out));
  ASSERT_EQ(v.w, 100);
  ASSERT_EQ(v.h, 200);
  // Turned clockwise: the file's top row is the view's right column.
  EXPECT_NEAR(v.at(99, 150)[1], 0, 6);
  EXPECT_NEAR(v.at(0, 150)[1], 198, 8);
  EXPECT_NEAR(v.at(50, 150)[0], 150, 8);

  // A crop of the right half, fitted into a square view: margins are black.
  r = testutil::RunCli({"view", jpg, "--size", "100x100", "--crop", "100,0,200,100", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(v.Read(out));
  EXPECT_GT(v.at(50, 50)[0], 130);

  const std::string hdr = tmp.file("s.hdr");
  ASSERT_TRUE(displayfix::WriteHDR(
      hdr, 64, 64, [](int x, int y, float *p) { p[0] = p[1] = p[2] = 1.0f + x * y; }));
  r = testutil::RunCli({"view", hdr, "--size", "64x64", "--tone", "exposure=0.5", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The multiplier reported is that of the mapping built: the table's steps
  // round the asked one a little.
  ASSERT_EQ(r.out.rfind("exposure multiplier: ", 0), 0u) << r.out;
  EXPECT_NEAR(std::stod(r.out.substr(21)), 0.5, 0.01) << r.out;
}

// Every HDR format the system reads reaches the view: Radiance, LogLuv TIFF
// (through the whole-file loader) and OpenEXR agree on the mapping.
TEST(ViewVerb, HdrFormatsAgree) {
  testutil::TempDir tmp;
  const std::string hdr = tmp.file("s.hdr");
  ASSERT_TRUE(displayfix::WriteHDR(hdr, 120, 80, [](int x, int y, float *p) {
    p[0] = 0.5f + x * 0.1f, p[1] = 0.5f + y * 0.1f, p[2] = 1.0f;
  }));
  std::string multipliers[3];
  const std::string files[3] = {hdr, tmp.file("s.tif"), tmp.file("s.exr")};
  for (int i = 0; i < 3; i++) {
    if (i > 0) {
      ASSERT_EQ(testutil::RunCli({"convert", hdr, files[i]}).status, 0) << files[i];
    }
    auto r = testutil::RunCli({"view", files[i], "--size", "60x40", "-o", tmp.file("v.ppm")});
    ASSERT_EQ(r.status, 0) << r.err;
    multipliers[i] = r.out;
  }
  // Each format stores the values a little differently; the multipliers agree
  // to the first digits.
  const double m0 = std::stod(multipliers[0].substr(multipliers[0].find(':') + 1));
  for (int i = 1; i < 3; i++)
    EXPECT_NEAR(std::stod(multipliers[i].substr(multipliers[i].find(':') + 1)), m0, 0.05 * m0)
        << files[i];
}

TEST(ViewVerb, RedEyeRegionsAreReported) {
  testutil::TempDir tmp;
  const std::string jpg = tmp.file("face.jpg");
  ASSERT_TRUE(displayfix::WriteJPEG(
      jpg, 320, 240, [](int x, int y, uint8_t *p) { displayfix::Face(x, y, p, 60, 120, 6); }));
  auto r = testutil::RunCli({"view", jpg, "--size", "320x240", "--redeye", "45,105,75,135",
                             "--redeye", "200,10,230,40", "-o", tmp.file("v.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("red-eye region 1: "), std::string::npos);
  EXPECT_EQ(r.out.find("red-eye region 1: 0 pixels"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("red-eye region 2: 0 pixels"), std::string::npos) << r.out;
}

// A large JPEG fitted into a small view is first decoded reduced; --full
// decodes it whole first. The two views agree closely but not exactly.
TEST(ViewVerb, FirstViewIsReducedUnlessFull) {
  testutil::TempDir tmp;
  const std::string jpg = tmp.file("big.jpg");
  ASSERT_TRUE(displayfix::WriteJPEG(jpg, 1600, 1200, [](int x, int y, uint8_t *p) {
    p[0] = static_cast<uint8_t>(x * 255 / 1599), p[1] = static_cast<uint8_t>(y * 255 / 1199);
    p[2] = static_cast<uint8_t>(128 + 60 * std::sin(x / 3.0) * std::cos(y / 5.0));
  }));
  Ppm v[2];
  for (int full = 0; full < 2; full++) {
    std::vector<std::string> args = {"view", jpg, "--size", "200x150", "-o", tmp.file("v.ppm")};
    if (full) args.push_back("--full");
    auto r = testutil::RunCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(v[full].Read(tmp.file("v.ppm")));
    ASSERT_EQ(v[full].w, 200);
    ASSERT_EQ(v[full].h, 150);
  }
  long sum = 0;
  int maxd = 0;
  for (size_t i = 0; i < v[0].px.size(); i++) {
    const int d =
        std::abs(static_cast<unsigned char>(v[0].px[i]) - static_cast<unsigned char>(v[1].px[i]));
    sum += d;
    maxd = std::max(maxd, d);
  }
  EXPECT_GT(maxd, 0) << "--full made no difference";
  EXPECT_LE(maxd, 12);
  EXPECT_LE(static_cast<double>(sum) / v[0].px.size(), 1.5);
}

TEST(ViewVerb, BadRequestsWriteNothing) {
  testutil::TempDir tmp;
  const std::string out = tmp.file("v.ppm");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"view", tmp.file("missing.jpg"), "--size", "10x10", "-o", out}, 1},
      {{"view", "x.jpg", "--size", "10", "-o", out}, 2},
      {{"view", "x.jpg", "--size", "10x10", "-o", tmp.file("v.gif")}, 2},
      {{"view", "x.jpg", "--size", "10x10", "--tone", "bright", "-o", out}, 2},
      {{"view", "x.jpg", "-o", out}, 2},
  };
  for (const auto &c : cases) {
    auto r = testutil::RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
  }
}

}  // namespace
