// End-to-end checks of OpenEXR files through `ostravue-cli`: convert writes
// .exr, and info, read and render read it back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clirun.h"
#include "testutil.h"

namespace {

using Result = testutil::CliResult;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A flat Radiance picture whose pixels grow brighter to the right over
// several decades (enough pixels for the tone mapper's histogram).
const int W = 40, H = 24;
void WriteRadiance(const std::string &path) {
  std::ofstream f(path, std::ios::binary);
  f << "#?RADIANCE\nOWNER= Cy\nCAPDATE= 2023:05:06 07:08:09\nFORMAT=32-bit_rle_rgbe\n\n-Y " << H
    << " +X " << W << "\n";
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const char px[4] = {char(100 + x), char(120 + y), char(90 + x + y), char(118 + x / 3)};
      f.write(px, 4);
    }
}

// "key: value" lines of `info`.
std::map<std::string, std::string> InfoLines(const std::string &out) {
  std::map<std::string, std::string> kv;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (size_t c = l.find(": "); c != std::string::npos)
      kv.emplace(l.substr(0, c), l.substr(c + 2));
  return kv;
}

// A binary PFM (float) or PPM (bytes) written by `read`/`render`.
struct Raster {
  std::string magic;
  int w = 0, h = 0;
  std::vector<float> v;
};
Raster ReadRaster(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  Raster r;
  double scale = 0;
  in >> r.magic >> r.w >> r.h >> scale;
  in.get();
  const size_t n = size_t(r.w) * r.h * 3;
  if (r.magic == "PF") {
    std::vector<float> rows(n);
    in.read(reinterpret_cast<char *>(rows.data()), std::streamsize(n * 4));
    // PFM rows run bottom up.
    r.v.resize(n);
    for (int y = 0; y < r.h; y++)
      std::copy_n(&rows[size_t(r.h - 1 - y) * r.w * 3], r.w * 3, &r.v[size_t(y) * r.w * 3]);
  } else {
    std::vector<unsigned char> b(n);
    in.read(reinterpret_cast<char *>(b.data()), std::streamsize(n));
    r.v.assign(b.begin(), b.end());
  }
  return r;
}

TEST(ExrVerbs, ConvertWritesExrThatInfoReadAndRenderReadBack) {
  testutil::TempDir tmp;
  const std::string hdr = tmp.file("in.hdr"), exr = tmp.file("out.exr");
  WriteRadiance(hdr);
  Result r = testutil::RunCli({"convert", hdr, exr});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, exr + ": 40 x 24, EXR PIZ RGB\n");

  r = testutil::RunCli({"info", exr});
  ASSERT_EQ(r.status, 0) << r.err;
  auto kv = InfoLines(r.out);
  EXPECT_EQ(kv["format"], "EXR");
  EXPECT_EQ(kv["encoding"], "PIZ RGB");
  EXPECT_EQ(kv["width"], "40");
  EXPECT_EQ(kv["height"], "24");
  EXPECT_EQ(kv["owner"], "Cy");
  EXPECT_EQ(kv["capdate"], "2023:05:06 07:08:09");

  // The float view matches the Radiance original within half precision.
  ASSERT_EQ(testutil::RunCli({"read", hdr, "--float", "-o", tmp.file("a.pfm")}).status, 0);
  r = testutil::RunCli({"read", exr, "--float", "-o", tmp.file("b.pfm")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster a = ReadRaster(tmp.file("a.pfm")), b = ReadRaster(tmp.file("b.pfm"));
  ASSERT_EQ(b.magic, "PF");
  ASSERT_EQ(a.v.size(), size_t(W) * H * 3);
  ASSERT_EQ(b.v.size(), a.v.size());
  for (size_t i = 0; i < a.v.size(); i++)
    ASSERT_NEAR(b.v[i], a.v[i], std::fabs(a.v[i]) / 1000) << i;

  // Tone-mapped bytes keep the order of brightness along a row.
  r = testutil::RunCli({"read", exr, "--rgb24", "-o", tmp.file("c.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster c = ReadRaster(tmp.file("c.ppm"));
  ASSERT_EQ(c.magic, "P6");
  ASSERT_EQ(c.w, W);
  EXPECT_GT(c.v[(5 * W + W - 1) * 3 + 1], c.v[(5 * W) * 3 + 1]);

  r = testutil::RunCli({"render", exr, "--size", "20x20", "-o", tmp.file("t.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster t = ReadRaster(tmp.file("t.ppm"));
  EXPECT_EQ(t.magic, "P6");
  EXPECT_EQ(t.w, 20);
  EXPECT_EQ(t.h, 12);
}

TEST(ExrVerbs, DamagedExrFailsWithStatusOne) {
  testutil::TempDir tmp;
  const std::string hdr = tmp.file("in.hdr"), exr = tmp.file("out.exr");
  WriteRadiance(hdr);
  ASSERT_EQ(testutil::RunCli({"convert", hdr, exr}).status, 0);
  const std::string bytes = Slurp(exr);
  // Cut inside the pixel data: the header opens, the pixels fail.
  std::ofstream(exr, std::ios::binary) << bytes.substr(0, bytes.size() - 40);
  Result r = testutil::RunCli({"read", exr, "--float", "-o", tmp.file("x.pfm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out.exr"), std::string::npos) << r.err;
  // Not an OpenEXR file at all.
  std::ofstream(exr, std::ios::binary) << "nothing like an OpenEXR header";
  r = testutil::RunCli({"info", exr});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
