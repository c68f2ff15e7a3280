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
#include "image/formats/tiff/tiff.h"
#include "testutil.h"

namespace {

// Runs the built program as a child process and judges it by exit status, captured text and the
// raster files it writes. Source pictures are computed in memory and stored as TIFF first, so the
// expected values are known before the program reads them. Result holds the outcome of one run,
// and its status stays -1 unless the child exits normally. The tests share no files, as each makes
// its own temporary folder.
struct Result {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs ostravue-cli with args (no shell), capturing both streams.
Result RunCli(const testutil::TempDir &tmp, std::vector<std::string> args) {
  // Runs in one folder reuse both names, and freopen with "w" empties them, so the text is copied
  // into Result before the next run.
  const std::string out = tmp.file(".stdout"), err = tmp.file(".stderr");
  std::string prog = OSTRAVUE_CLI;
  // These pointers lead into prog and args, so neither may change before execv; the list must end
  // with a null.
  std::vector<char *> argv{prog.data()};
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
    execv(prog.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and the stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  Result r;
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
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
    // Each case overwrites the same file, so info must run before the next convert.
    const std::string out = tmp.file("out.tif");
    std::vector<std::string> args = {"convert", in, out};
    if (c.quality) args.insert(args.end(), {"--quality", c.quality});
    Result r = RunCli(tmp, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + ": 32 x 24, TIFF " + c.encoding + "\n");
    r = RunCli(tmp, {"info", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("format: TIFF\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("encoding: ") + c.encoding + "\n"), std::string::npos) << r.out;
    // Tone-mapped and rendered views of every encoding.
    EXPECT_EQ(RunCli(tmp, {"read", out, "--rgb24", "-o", tmp.file("v.ppm")}).status, 0);
    EXPECT_EQ(ReadRaster(tmp.file("v.ppm")).data.size(), 32u * 24 * 3);
    EXPECT_EQ(RunCli(tmp, {"render", out, "--size", "16x16", "-o", tmp.file("r.jpg")}).status, 0);
  }
}

TEST(TiffVerbs, ReadDeliversTheStoredPixels) {
  testutil::TempDir tmp;
  const std::string f = tmp.file("f.tif");
  const std::vector<float> px = WriteFloatTiff(f, 9, 7);
  Result r = RunCli(tmp, {"read", f, "--float", "-o", tmp.file("f.pfm")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster p = ReadRaster(tmp.file("f.pfm"));
  EXPECT_EQ(p.magic, "PF");
  // 9 x 7 x 3 floats make 756 bytes; a shorter file stops here, before memcmp could read past its
  // end. Row 0 is then compared with the last 108 bytes, from offset 648, bit for bit.
  ASSERT_EQ(p.data.size(), px.size() * 4);
  // PFM stores the bottom row first.
  for (int y = 0; y < 7; y++)
    EXPECT_EQ(0, memcmp(&p.data[(6 - y) * 9 * 12], &px[y * 9 * 3], 9 * 12)) << y;

  const std::string g = tmp.file("g.tif");
  tifffix::Recipe s;
  // Four 16 x 16 tiles, which read must put back into plain row order to match rgb.
  s.w = s.h = 32, s.tw = s.th = 16;  // tiled
  const std::vector<uint8_t> rgb = tifffix::Pattern8(32, 32, 3);
  ASSERT_TRUE(tifffix::Make(g, s, rgb));
  r = RunCli(tmp, {"read", g, "-o", tmp.file("g.ppm")});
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
  // 64 x 48 fitted into 32 x 32 keeps its shape: halved, it gives 32 x 24.
  Result r = RunCli(tmp, {"render", f, "--size", "32x32", "-o", tmp.file("t.ppm")});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster p = ReadRaster(tmp.file("t.ppm"));
  ASSERT_EQ(p.w, 32);
  ASSERT_EQ(p.h, 24);
  // 257 is 65535 / 255 and 128 rounds to nearest: 32896 / 257 = 128. The cast matters where char
  // is signed, as 128 would read as -128.
  EXPECT_EQ(static_cast<uint8_t>(p.data[0]), (0x8000 + 128) / 257);
}

}  // namespace
