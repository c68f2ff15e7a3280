// End-to-end tests of `ostravue-cli info|read|render|convert`: each runs the
// built program on files the test makes (Radiance pictures written byte by
// byte here, JPEG files made with the library's own writer) and checks what
// it prints and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "clirun.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "image/pimage.h"
#include "testutil.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testutil::CliResult;
using testutil::RunCli;

namespace {

// Files in a folder, sorted.
std::vector<std::string> Listing(const fs::path &dir) {
  std::vector<std::string> names;
  // The iteration order of a directory is unspecified, so the names are sorted to let tests
  // compare the result with a fixed list. Subfolders are listed by name but not entered.
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a missing
// output shows up in the caller's own checks.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- fixtures ----

// One RGBE pixel of a test picture: mantissas and exponent chosen from the
// position so that neighbours differ and no scanline starts like a
// run-length header (first byte never 2).
struct Rgbe {
  uint8_t r, g, b, e;
};
// The casts wrap modulo 256, which keeps wide pictures valid. At x = 0 the red byte is 10 in every
// row. The exponent stays within 126 to 130, so no test pixel is the zero-exponent black. Pixel
// (1, 2), for example, is 33, 74, 181 with exponent 126.
Rgbe TestPixel(int x, int y) {
  return {static_cast<uint8_t>(10 + 23 * x), static_cast<uint8_t>(40 + 17 * y),
          static_cast<uint8_t>(200 - 9 * x - 5 * y), static_cast<uint8_t>(126 + (x + 2 * y) % 5)};
}
// The value a Radiance mantissa m with exponent byte e stands for.
float Decode(uint8_t m, uint8_t e) {
  // The exponent bias of 128 and the 8 mantissa bits together make 136, and the added half puts
  // the value in the middle of its mantissa step. For m = 128 and e = 129 this gives 128.5 / 128 =
  // 1.00390625. Exponent 0 is black whatever the mantissa.
  return e ? std::ldexp(m + 0.5f, e - 136) : 0.0f;
}

// A Radiance picture stored flat, rows top first (-Y h +X w), after the
// given header lines.
void WriteRadiance(const std::string &path, const std::string &header, int w, int h,
                   const std::function<Rgbe(int, int)> &px = TestPixel) {
  std::ofstream f(path, std::ios::binary);
  // The header passed in must end with a line break: the one added here then forms the empty line
  // that closes a Radiance header, ahead of the resolution line.
  f << header << "\n-Y " << h << " +X " << w << "\n";
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Rgbe p = px(x, y);
      // Bytes go out in the order red, green, blue, exponent, pixel after pixel, with no
      // run-length coding.
      f.put(static_cast<char>(p.r))
          .put(static_cast<char>(p.g))
          .put(static_cast<char>(p.b))
          .put(static_cast<char>(p.e));
    }
}

const char kPlainHeader[] = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";

// A 24-bit RGB picture written with the library's JPEG writer.
void WriteJpeg(const std::string &path, int w, int h, int quality,
               const std::function<void(int, int, uint8_t *)> &px) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px(x, y, &img[(static_cast<size_t>(y) * w + x) * 3]);
  // Fields not set below stay zero from the value initialization.
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  // Rows are packed without padding, matching the index arithmetic that filled the buffer above.
  wb.rowsize = w * 3;
  wb.pixAspect = 1.0f;
  wb.csp = &ICS_sRGB;
  // The flag marks the quality field as set; the number alone would not say so.
  wb.info.flags = IIFquality;
  wb.info.quality = quality;
  wb.img = img.data();
  // A fatal assertion leaves only this helper, not the calling test. The calling test goes on and
  // fails again at its own checks if the picture is missing.
  ASSERT_GT(IWInterfaceJPEG.WriteImage(path.c_str(), &wb), 0);
}

// ---- EXIF fixtures ----

std::string Le16(uint32_t v) {
  return {static_cast<char>(v & 255), static_cast<char>(v >> 8 & 255)};
}
// Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
std::string Le32(uint32_t v) {
  return Le16(v & 0xffff) + Le16(v >> 16);
}

// The count is in values of the type, not bytes: a RATIONAL has count 1 but 8 bytes of data. The
// data must already be little-endian, since TiffIfd copies it as it is.
struct TiffEntry {
  uint16_t tag, type;  // type: 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
  uint32_t count;
  std::string data;
};
// The terminating NUL belongs to the value and is counted. "Ed" takes 3 bytes and fits inside its
// entry, while "Acme" takes 5 and is stored out of line.
TiffEntry Ascii(uint16_t tag, const std::string &s) {
  return {tag, 2, static_cast<uint32_t>(s.size() + 1), s + '\0'};
}
TiffEntry Short(uint16_t tag, uint16_t v) {
  return {tag, 3, 1, Le16(v)};
}
TiffEntry Rational(uint16_t tag, uint32_t num, uint32_t den) {
  return {tag, 5, 1, Le32(num) + Le32(den)};
}

// One little-endian TIFF directory placed at offset `at`, its out-of-line
// values right behind it.
std::string TiffIfd(uint32_t at, const std::vector<TiffEntry> &es) {
  // The directory holds a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next
  // directory. With five entries at offset 8, the out-of-line values start at 8 + 2 + 60 + 4 = 74.
  // Entries are written in the order given, so callers must list them by ascending tag as TIFF
  // requires.
  uint32_t data_at = at + 2 + 12 * static_cast<uint32_t>(es.size()) + 4;
  std::string head = Le16(static_cast<uint32_t>(es.size())), data;
  for (const auto &e : es) {
    head += Le16(e.tag) + Le16(e.type) + Le32(e.count);
    // A value of up to four bytes sits in the entry itself, left-justified and zero-filled; a
    // longer one is replaced by its offset.
    if (e.data.size() <= 4) {
      head += e.data + std::string(4 - e.data.size(), '\0');
    } else {
      // The offset counts from the start of the TIFF data, not of the file, and must be taken
      // before the value is appended.
      head += Le32(data_at + static_cast<uint32_t>(data.size()));
      data += e.data;
      // TIFF wants values at even offsets, so an odd-length value gets a filler byte that its
      // count does not include.
      if (data.size() & 1) data += '\0';
    }
  }
  // A zero link says that no further directory follows.
  return head + Le32(0) + data;
}

// Puts an EXIF block (an APP1 segment right after the start-of-image marker)
// with the given first and EXIF directories into a JPEG file.
void AddExif(const std::string &jpg, std::vector<TiffEntry> ifd0,
             const std::vector<TiffEntry> &exif) {
  ifd0.push_back({34665, 4, 1, Le32(0)});  // placeholder to measure the first directory
  // The pointer is a single LONG kept inside its entry, so filling in the real offset does not
  // change the directory's length and the measurement stays right. The 8 is the size of the TIFF
  // header. In the camera test the first directory takes 84 bytes, which puts the EXIF directory
  // at 92.
  uint32_t exif_at = 8 + static_cast<uint32_t>(TiffIfd(8, ifd0).size());
  ifd0.back().data = Le32(exif_at);
  std::string tiff = "II" + Le16(42) + Le32(8) + TiffIfd(8, ifd0) + TiffIfd(exif_at, exif);
  // The two NULs are built separately because a string literal converted to std::string would end
  // at the first one. TIFF offsets count from the "II" after these six bytes.
  std::string app1 = "Exif" + std::string(2, '\0') + tiff;
  // A JPEG segment length covers its own two bytes but not the marker, and is stored high byte
  // first, unlike the little-endian TIFF data inside. It has only 16 bits, so the block may hold
  // at most 65533 bytes.
  uint32_t len = static_cast<uint32_t>(app1.size() + 2);
  std::string seg =
      "\xff\xe1" + std::string{static_cast<char>(len >> 8), static_cast<char>(len & 255)} + app1;
  std::string file = Slurp(jpg);
  ASSERT_EQ(file.compare(0, 2, "\xff\xd8"), 0);
  // The whole file was read before this stream truncates it. The temporary stream closes at the
  // end of the statement, so the data are on disk before the program runs.
  std::ofstream(jpg, std::ios::binary) << file.substr(0, 2) + seg + file.substr(2);
}

// Left half red, right half blue.
void RedBlue(int x, int y, uint8_t *p) {
  (void)y;
  // The split is at a fixed column, so the halves exist only in a picture 400 pixels wide. The
  // narrower pictures made with this pattern are red throughout.
  bool left = x < 200;
  p[0] = left ? 220 : 20;
  p[1] = 20;
  p[2] = left ? 20 : 220;
}

// ---- reading what the program wrote ----

struct Raster {
  std::string magic;
  int w = 0, h = 0, comps = 0;
  std::vector<float> v;  // top row first, whatever the file's row order
  float at(int x, int y, int c) const { return v[(static_cast<size_t>(y) * w + x) * comps + c]; }
};

// Reads a PPM/PGM (8-bit) or a little-endian PFM, turning PFM's bottom-first
// rows around. Fails the test on anything malformed.
Raster ReadRaster(const std::string &path) {
  // Uses EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. On
  // a size mismatch the raster comes back with its dimensions but no samples.
  Raster r;
  std::string data = Slurp(path);
  std::istringstream in(data);
  std::string scale;
  in >> r.magic >> r.w >> r.h >> scale;
  // Exactly one whitespace byte separates the header from the samples. Skipping whitespace in
  // general would swallow samples that happen to have such values.
  in.get();
  EXPECT_TRUE(in.good()) << path;
  bool pfm = r.magic == "PF" || r.magic == "Pf";
  r.comps = (r.magic == "PF" || r.magic == "P6") ? 3 : 1;
  // In a PFM file the sign of the scale gives the byte order, negative being little-endian.
  if (pfm)
    EXPECT_LT(std::stof(scale), 0.0f) << "PFM must be marked little-endian";
  else
    EXPECT_EQ(scale, "255");
  size_t n = static_cast<size_t>(r.w) * r.h * r.comps;
  size_t start = static_cast<size_t>(in.tellg());
  // The remaining length must match exactly, so trailing bytes are caught as well as a truncated
  // file. PFM samples take 4 bytes each, the others 1.
  EXPECT_EQ(data.size() - start, n * (pfm ? 4 : 1)) << path;
  if (data.size() - start != n * (pfm ? 4 : 1)) return r;
  r.v.resize(n);
  size_t row = static_cast<size_t>(r.w) * r.comps;
  for (int y = 0; y < r.h; y++) {
    // With three rows, output row 0 comes from PFM row 2, row 1 from row 1 and row 2 from row 0.
    int src = pfm ? r.h - 1 - y : y;
    for (size_t i = 0; i < row; i++) {
      size_t k = static_cast<size_t>(src) * row + i;
      if (pfm) {
        const auto *b = reinterpret_cast<const uint8_t *>(data.data() + start + k * 4);
        // Assembling the word from single bytes gives the same value on a host of either byte
        // order. The top byte is widened to unsigned first so that the shift cannot reach a sign
        // bit.
        uint32_t u = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        float f;
        memcpy(&f, &u, 4);
        r.v[y * row + i] = f;
      } else {
        // Without the cast a sample of 200 would become -56 where char is signed.
        r.v[y * row + i] = static_cast<uint8_t>(data[start + k]);
      }
    }
  }
  return r;
}

// The program's JSON output, parsed strictly (UTF-8 included); a text that
// is not JSON fails the test and gives null.
json ParseJson(const std::string &text) {
  // With exceptions turned off, a syntax error gives a discarded value. Callers get null instead,
  // because looking up a key in null just yields another null and a failed comparison, whereas a
  // discarded value would throw.
  json j = json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << text;
  return j.is_discarded() ? json() : j;
}

// Expects a failure: the given status, exactly one line on standard error
// naming `what`, nothing on standard output.
void ExpectOneLineFailure(const CliResult &r, const std::string &what, int status = 1) {
  EXPECT_EQ(r.status, status);
  auto lines = r.ErrLines();
  // A usage error, status 2, prints its message and then a usage line, so two lines are expected;
  // the message must still come first.
  ASSERT_EQ(lines.size(), status == 2 ? 2u : 1u) << r.err;
  EXPECT_NE(lines[0].find(what), std::string::npos) << lines[0];
  EXPECT_EQ(r.out, "");
}

// ---- info ----

TEST(InfoVerb, JsonCarriesEveryRecordedFieldUnderItsName) {
  testutil::TempDir tmp;
  std::string hdr = tmp.file("scene.hdr");
  // An owner with a quote, a backslash and a non-ASCII letter must come out
  // as a valid JSON string.
  WriteRadiance(hdr,
                "#?RADIANCE\nSOFTWARE= RADIANCE 5.4a official\nOWNER= Ana \"Q\" Nov\xc3\xa1k\\x\n"
                "CAPDATE= 2024:01:02 03:04:05\nVIEW= -vtv -vh 45 -vv 30\nEXPOSURE=2\n"
                "COLORCORR= 1 1.5 1\nNOTE= first\nNOTE= caf\xe9 (Latin-1)\n"
                "PRIMARIES= 0.7 0.3 0.2 0.7 0.1 0.05 0.32 0.33\nFORMAT=32-bit_rle_rgbe\n",
                7, 3);
  CliResult r = RunCli({"info", "--json", hdr});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = ParseJson(r.out);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["file"], hdr);
  EXPECT_EQ(j["format"], "Radiance");
  EXPECT_EQ(j["encoding"], "RLE RGBE");
  EXPECT_EQ(j["width"], 7);
  EXPECT_EQ(j["height"], 3);
  EXPECT_EQ(j["pixaspect"], 1);
  json cs = j["colorspace"];
  EXPECT_EQ(cs["dtype"], "float");
  EXPECT_EQ(cs["format"], "rgb");
  EXPECT_EQ(cs["gamma"], 1);
  const double prims[] = {0.7, 0.3, 0.2, 0.7, 0.1, 0.05, 0.32, 0.33};
  ASSERT_EQ(cs["chroma"].size(), 8u);
  // The header lists the primaries as x, y pairs for red, green, blue and white, and the output
  // must keep that order.
  for (int i = 0; i < 8; i++) EXPECT_NEAR(cs["chroma"][i].get<double>(), prims[i], 1e-6) << i;
  EXPECT_EQ(j["owner"], "Ana \"Q\" Nov\xc3\xa1k\\x");
  EXPECT_EQ(j["capdate"], "2024:01:02 03:04:05");
  EXPECT_EQ(j["view"], "-vtv -vh 45 -vv 30");
  EXPECT_TRUE(j["hvangle"].is_number());
  EXPECT_EQ(j["hvangle"], 45);
  // The header's EXPOSURE=2 halves the factor, giving 89.5. That is exact in binary, so no
  // tolerance is needed.
  EXPECT_EQ(j["stonits"], 179.0 / 2);
  // Nothing in the header says "LBNL", so the program has to supply it. Model and version are
  // taken from the SOFTWARE line.
  EXPECT_EQ(j["make"], "LBNL");
  EXPECT_EQ(j["model"], "RADIANCE");
  EXPECT_EQ(j["vers"], "5.4a");
  EXPECT_EQ(j["stype"], 5);  // rendering software
  // COLORCORR keeps its name and line break among the parameters, while the NOTE lines go to the
  // comments.
  EXPECT_EQ(j["params"], "COLORCORR= 1 1.5 1\n");
  // A byte that is not UTF-8 is read as Latin-1, so the JSON stays valid.
  EXPECT_EQ(j["comments"], "NOTE= first\nNOTE= caf\xc3\xa9 (Latin-1)\n");
  // Fields the file does not set are absent.
  for (const char *k : {"exptime", "aperture", "asa", "quality", "crop", "latitude"})
    EXPECT_FALSE(j.contains(k)) << k;
}

TEST(InfoVerb, TextGivesOneKeyedLinePerValueAndPerTextLine) {
  testutil::TempDir tmp;
  std::string hdr = tmp.file("a.hdr");
  WriteRadiance(hdr, "#?RADIANCE\nOWNER= Bo\nNOTE= one\nNOTE= two\nFORMAT=32-bit_rle_rgbe\n", 4, 2);
  CliResult r = RunCli({"info", hdr});
  ASSERT_EQ(r.status, 0) << r.err;
  std::multimap<std::string, std::string> kv;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    // Splits at the first colon and blank only, so a value may contain colons itself.
    size_t colon = l.find(": ");
    ASSERT_NE(colon, std::string::npos) << l;
    kv.emplace(l.substr(0, colon), l.substr(colon + 2));
  }
  EXPECT_EQ(kv.find("format")->second, "Radiance");
  EXPECT_EQ(kv.find("width")->second, "4");
  EXPECT_EQ(kv.find("height")->second, "2");
  EXPECT_EQ(kv.find("owner")->second, "Bo");
  EXPECT_EQ(kv.find("colorspace.dtype")->second, "float");
  EXPECT_EQ(kv.count("colorspace.chroma"), 1u);
  // A multimap keeps equal keys in the order they were inserted, so this also checks that the
  // comment lines come out in file order.
  auto [lo, hi] = kv.equal_range("comments");
  std::vector<std::string> comments;
  for (auto it = lo; it != hi; ++it) comments.push_back(it->second);
  EXPECT_EQ(comments, (std::vector<std::string>{"NOTE= one", "NOTE= two"}));
}

TEST(InfoVerb, JpegReportsReaderFactsAndEstimatedQuality) {
  testutil::TempDir tmp;
  struct Case {
    int quality;
  } cases[] = {{90}, {25}};
  for (const auto &c : cases) {
    // The upper-case suffix makes the test cover recognition of the format regardless of case.
    std::string jpg = tmp.file("q" + std::to_string(c.quality) + ".JPG");
    WriteJpeg(jpg, 40, 24, c.quality, RedBlue);
    CliResult r = RunCli({"info", "--json", jpg});
    ASSERT_EQ(r.status, 0) << r.err;
    json j = ParseJson(r.out);
    EXPECT_EQ(j["format"], "JPEG");
    EXPECT_EQ(j["encoding"], "DCT YCbCr");
    EXPECT_EQ(j["width"], 40);
    EXPECT_EQ(j["height"], 24);
    EXPECT_EQ(j["colorspace"]["dtype"], "ubyte");
    EXPECT_EQ(j["quality"], c.quality);
  }
}

TEST(InfoVerb, JpegCameraDataComeOutAsNumbersAndTexts) {
  testutil::TempDir tmp;
  std::string jpg = tmp.file("cam.jpg");
  WriteJpeg(jpg, 32, 16, 90, RedBlue);
  // Tags ascend in both lists. The pointer AddExif appends, 34665, is higher than the first
  // directory's tags here, so that order holds too.
  AddExif(jpg, {Ascii(271, "Acme"), Ascii(272, "Cam 1"), Ascii(305, "fw 2"), Ascii(315, "Ed")},
          {Rational(33434, 1, 250), Rational(33437, 28, 10), Short(34855, 400),
           Ascii(36867, "2021:06:07 08:09:10"), Rational(37382, 3, 1), Short(37384, 1),
           Short(37385, 1)});
  CliResult r = RunCli({"info", "--json", jpg});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = ParseJson(r.out);
  EXPECT_EQ(j["make"], "Acme");
  EXPECT_EQ(j["model"], "Cam 1");
  EXPECT_EQ(j["vers"], "fw 2");
  EXPECT_EQ(j["stype"], 0);  // digital camera
  EXPECT_EQ(j["owner"], "Ed");
  EXPECT_EQ(j["capdate"], "2021:06:07 08:09:10");
  struct Num {
    const char *key;
    double want;
  } nums[] = {{"exptime", 1.0 / 250}, {"aperture", 2.8},
              {"asa", 400},           {"focus", 3},
              {"whitebal", 1},        {"flash", 1},
              {"quality", 90},        {"stonits", 87 * 2.8 * 2.8 / (1.0 / 250 * 400)}};
  // The expected stonits follow from the exposure data: 87 x 2.8 x 2.8 / (0.004 x 400) = 426.3.
  // The tolerance is relative, one millionth of each value, since the numbers range from 0.004 to
  // several hundred. The type is asserted first because reading a text as a number would throw.
  for (const auto &n : nums) {
    ASSERT_TRUE(j[n.key].is_number()) << n.key;
    EXPECT_NEAR(j[n.key].get<double>(), n.want, n.want * 1e-6) << n.key;
  }
}

TEST(InfoVerb, SeveralFilesGiveAnArrayAndBadOnesAreReportedOnce) {
  testutil::TempDir tmp;
  std::string a = tmp.file("a.hdr"), b = tmp.file("b.jpg"), bad = tmp.file("bad.jpg");
  WriteRadiance(a, kPlainHeader, 3, 2);
  WriteJpeg(b, 16, 8, 80, RedBlue);
  std::ofstream(bad) << "this is not a picture";
  // The bad file stands between the good ones, so the test shows that a failure neither ends the
  // run nor leaves a gap or an empty element in the array.
  CliResult r = RunCli({"info", "--json", a, bad, b});
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
  EXPECT_NE(r.err.find(bad), std::string::npos);
  json j = ParseJson(r.out);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["file"], a);
  EXPECT_EQ(j[1]["file"], b);
}

TEST(InfoVerb, FilesNoReaderOpensGiveOneLineAndStatusOne) {
  testutil::TempDir tmp;
  // A folder whose name has a picture suffix passes a test of the name but cannot be read as a
  // file.
  fs::create_directory(tmp.path() / "folder.hdr");
  std::ofstream(tmp.file("nosuffix")) << "#?RADIANCE\n";
  std::ofstream(tmp.file("text.jpg")) << "not a jpeg";
  std::ofstream(tmp.file("cut.hdr"))
      << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n";  // header never ends
  // Everything but the last letter of the format name is in order, including the four bytes of the
  // single pixel, so the format line alone must cause the refusal.
  std::ofstream(tmp.file("odd.hdr")) << "#?RADIANCE\nFORMAT=32-bit_rle_rgbf\n\n-Y 1 +X 1\nxxxx";
  std::ofstream(tmp.file("x.unknown")) << "data";
  for (const char *name :
       {"missing.hdr", "folder.hdr", "nosuffix", "text.jpg", "cut.hdr", "odd.hdr", "x.unknown"}) {
    SCOPED_TRACE(name);
    std::string path = tmp.file(name);
    ExpectOneLineFailure(RunCli({"info", path}), path);
  }
}

// ---- read ----

TEST(ReadVerb, FloatViewMatchesTheStoredPixelsForEveryRectangleAndStep) {
  testutil::TempDir tmp;
  const int W = 9, H = 7;
  std::string hdr = tmp.file("p.hdr");
  WriteRadiance(hdr, kPlainHeader, W, H);
  struct Case {
    const char *rect;  // null: the whole picture
    int s;
    // The rectangle's edges in the order the option takes them: left, right, top, bottom, with
    // right and bottom exclusive.
    int l, r, t, b;
  } cases[] = {
      {nullptr, 1, 0, W, 0, H},   {"1,4,0,2", 1, 1, 4, 0, 2}, {nullptr, 2, 0, W, 0, H},
      {"2,9,1,7", 3, 2, 9, 1, 7}, {"3,8,2,7", 2, 3, 8, 2, 7}, {"8,9,6,7", 1, 8, 9, 6, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.rect ? c.rect : "whole") + " s=" + std::to_string(c.s));
    std::string out = tmp.file("out.pfm");
    std::vector<std::string> args = {"read", hdr, "--float", "--subsample", std::to_string(c.s),
                                     "-o",   out};
    if (c.rect) args.insert(args.end(), {"--rect", c.rect});
    CliResult r = RunCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Raster p = ReadRaster(out);
    EXPECT_EQ(p.magic, "PF");
    // Both edges are divided by the step and rounded down before subtracting. For "2,9,1,7" with
    // step 3 the width is 3 - 0 = 3 and the height 2 - 0 = 2.
    ASSERT_EQ(p.w, c.r / c.s - c.l / c.s);
    ASSERT_EQ(p.h, c.b / c.s - c.t / c.s);
    ASSERT_EQ(p.v.size(), static_cast<size_t>(p.w * p.h * 3));
    // One pixel per step, taken at the step-aligned positions.
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++) {
        // The first sample lies at the edge rounded down to a multiple of the step, which may be
        // outside the rectangle: for "2,9,1,7" with step 3 the columns read are 0, 3 and 6.
        Rgbe q = TestPixel((c.l / c.s + x) * c.s, (c.t / c.s + y) * c.s);
        ASSERT_FLOAT_EQ(p.at(x, y, 0), Decode(q.r, q.e)) << x << "," << y;
        ASSERT_FLOAT_EQ(p.at(x, y, 1), Decode(q.g, q.e)) << x << "," << y;
        ASSERT_FLOAT_EQ(p.at(x, y, 2), Decode(q.b, q.e)) << x << "," << y;
      }
  }
}

TEST(ReadVerb, Rgb24OfAnHdrFileIsToneMappedAndKeepsTheOrderOfBrightness) {
  testutil::TempDir tmp;
  // Enough pixels for the tone mapper's histogram.
  const int W = 32, H = 8;
  std::string hdr = tmp.file("ramp.hdr");
  // Gray pixels getting brighter to the right over more than two decades.
  WriteRadiance(hdr, kPlainHeader, W, H, [](int x, int) {
    // Mantissas run 128, 138, 148, 158 and then the exponent goes up by one, so the step from 158
    // to the next 128 is still a rise. The values go from about 0.063 to 9.9, a factor of about
    // 158.
    uint8_t m = static_cast<uint8_t>(128 + 10 * (x % 4));
    uint8_t e = static_cast<uint8_t>(125 + x / 4);
    return Rgbe{m, m, m, e};
  });
  std::string out = tmp.file("ramp.ppm");
  CliResult r = RunCli({"read", hdr, "--rgb24", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster p = ReadRaster(out);
  EXPECT_EQ(p.magic, "P6");
  ASSERT_EQ(p.w, W);
  ASSERT_EQ(p.h, H);
  // Neighbours may be equal, because tone mapping to 8 bits can merge close values. The check
  // after the loop rules out a flat picture. One channel suffices for gray input.
  for (int y = 0; y < H; y++)
    for (int x = 1; x < W; x++) ASSERT_GE(p.at(x, y, 1), p.at(x - 1, y, 1)) << x << "," << y;
  EXPECT_GT(p.at(W - 1, 0, 1), p.at(0, 0, 1));
}

TEST(ReadVerb, JpegViewIsExactlyWhatTheReaderDelivers) {
  testutil::TempDir tmp;
  const int W = 64, H = 48;
  std::string jpg = tmp.file("g.jpg");
  auto pattern = [](int x, int y, uint8_t *p) {
    // No channel wraps within 64 x 48 pixels: the highest values are 252, 235 and 191. The ramps
    // stay smooth, which keeps the JPEG loss small for the comparison at full size.
    p[0] = static_cast<uint8_t>(x * 4);
    p[1] = static_cast<uint8_t>(y * 5);
    p[2] = static_cast<uint8_t>(128 + (x - y));
  };
  WriteJpeg(jpg, W, H, 95, pattern);
  // Reduced decoding is deterministic: compare with the reader called here.
  for (int s : {2, 4, 8}) {
    SCOPED_TRACE(s);
    std::string out = tmp.file("g.ppm");
    CliResult r = RunCli({"read", jpg, "--subsample", std::to_string(s), "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    Raster p = ReadRaster(out);
    ASSERT_EQ(p.w, W / s);
    ASSERT_EQ(p.h, H / s);
    _ImgReader *ir = PopenImageF(jpg.c_str(), 0, nullptr);
    ASSERT_NE(ir, nullptr);
    std::vector<uint8_t> want(static_cast<size_t>(p.w) * p.h * 3);
    _ImgReadBuf rb{};
    rb.cs = ICS_sRGB;
    // The rectangle is given in full-size pixels even when the result is reduced; the buffer holds
    // the reduced size, 8 x 6 pixels for step 8.
    rb.r = {0, W, 0, H};
    rb.subsample = s;
    rb.buf = want.data();
    ASSERT_EQ(ir->ri->ReadRec(ir, &rb), IREnone);
    ir->ri->Close(ir);
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(p.v[i], want[i]) << i;
  }
  // At full size the decoder's reconstruction stays close to the source.
  std::string out = tmp.file("full.ppm");
  ASSERT_EQ(RunCli({"read", jpg, "--rgb24", "-o", out}).status, 0);
  Raster p = ReadRaster(out);
  ASSERT_EQ(p.w, W);
  ASSERT_EQ(p.h, H);
  double err = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      uint8_t src[3];
      pattern(x, y, src);
      for (int c = 0; c < 3; c++) err += std::abs(p.at(x, y, c) - src[c]);
    }
  // The limit is on the mean over all samples, in steps of the 0 to 255 scale, so single pixels
  // may be further off.
  EXPECT_LT(err / (W * H * 3), 4.0);
}

TEST(ReadVerb, BadRequestsFailWithOneLineAndWriteNothing) {
  testutil::TempDir tmp;
  std::string hdr = tmp.file("p.hdr"), jpg = tmp.file("p.jpg");
  WriteRadiance(hdr, kPlainHeader, 5, 3);
  WriteJpeg(jpg, 16, 16, 90, RedBlue);
  std::string out = tmp.file("o.pfm");
  struct Case {
    std::vector<std::string> args;
    const char *what;
  } cases[] = {
      {{"read", hdr, "--rect", "4,1,0,2", "-o", out}, "rectangle"},
      {{"read", hdr, "--rect", "0,6,0,3", "-o", out}, "rectangle"},
      {{"read", hdr, "--rect", "0,5,0,4", "-o", out}, "rectangle"},
      {{"read", hdr, "--rect", "-1,2,0,1", "-o", out}, "rectangle"},
      {{"read", hdr, "--rect", "0,5,0", "-o", out}, "rectangle"},
      {{"read", hdr, "--rect", "0,5,0,3,1", "-o", out}, "rectangle"},
      {{"read", hdr, "--rect", "a,b,c,d", "-o", out}, "rectangle"},
      {{"read", hdr, "--rect", "2,3,0,3", "--subsample", "2", "-o", out}, "rectangle"},
      {{"read", jpg, "--float", "-o", out}, "p.jpg"},
      {{"read", hdr, "-o", tmp.file("no/such/folder/o.pfm")}, "o.pfm"},
      {{"read", tmp.file("none.hdr"), "-o", out}, "none.hdr"},
  };
  // The picture is 5 x 3, so "0,6,0,3" and "0,5,0,4" pass its edges by one. "2,3,0,3" is inside,
  // but with step 2 its width is 3/2 - 2/2 = 0, which must be refused as well.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : ""));
    ExpectOneLineFailure(RunCli(c.args), c.what);
    // Comparing the whole folder also catches partial or temporary files left under another name.
    EXPECT_EQ(Listing(tmp.path()), (std::vector<std::string>{"p.hdr", "p.jpg"}));
  }
  // Usage errors: status 2, the message and a usage line.
  ExpectOneLineFailure(RunCli({"read", hdr, "--float", "--rgb24", "-o", out}), "exclude", 2);
  ExpectOneLineFailure(RunCli({"read", hdr}), "-o", 2);
  ExpectOneLineFailure(RunCli({"read", hdr, "--subsample", "0", "-o", out}), "subsample", 2);
}

// ---- render ----

TEST(RenderVerb, KeepsAspectAndColoursInJpegAndPpm) {
  testutil::TempDir tmp;
  std::string jpg = tmp.file("rb.jpg");
  WriteJpeg(jpg, 400, 300, 90, RedBlue);
  std::string ppm = tmp.file("small.ppm");
  CliResult r = RunCli({"render", jpg, "--size", "100x100", "-o", ppm});
  ASSERT_EQ(r.status, 0) << r.err;
  Raster p = ReadRaster(ppm);
  // The size is a box to fit into: 400 x 300 is limited by its width, and 300 x 100/400 gives 75
  // rows.
  ASSERT_EQ(p.w, 100);
  ASSERT_EQ(p.h, 75);
  // Columns 10 and 90 lie well away from the colour edge at column 50, where scaling and JPEG
  // coding mix the two halves. The rows sample the top, middle and bottom.
  for (int y : {5, 37, 70}) {
    EXPECT_GT(p.at(10, y, 0), 180);
    EXPECT_LT(p.at(10, y, 2), 60);
    EXPECT_LT(p.at(90, y, 0), 60);
    EXPECT_GT(p.at(90, y, 2), 180);
  }
  std::string thumb = tmp.file("small.jpg");
  ASSERT_EQ(RunCli({"render", jpg, "--size", "60x200", "-o", thumb, "--quality", "25"}).status, 0);
  json j = ParseJson(RunCli({"info", "--json", thumb}).out);
  EXPECT_EQ(j["width"], 60);
  // Here too the width decides, 300 x 60/400 = 45, and the picture does not fill the 200 rows
  // allowed.
  EXPECT_EQ(j["height"], 45);
  EXPECT_EQ(j["quality"], 25);
}

TEST(RenderVerb, OneProcessServesAListThroughAPatternAndSkipsFailures) {
  testutil::TempDir tmp;
  fs::create_directories(tmp.path() / "in" / "sub");
  fs::create_directory(tmp.path() / "out");
  std::string a = tmp.file("in/a.jpg"), b = tmp.file("in/b.v1.hdr"), bad = tmp.file("in/bad.jpg");
  // Shares its base name with the first input, so the pattern would give both the same output
  // file. The program must report the second instead of overwriting the first.
  std::string dup = tmp.file("in/sub/a.jpg");
  WriteJpeg(a, 80, 40, 90, RedBlue);
  WriteRadiance(b, kPlainHeader, 36, 28);
  std::ofstream(bad) << "garbage";
  WriteJpeg(dup, 8, 8, 90, RedBlue);
  // Only %s is replaced; the other % signs are literal.
  std::string pattern = tmp.file("out/%s-50%%d%.ppm");
  CliResult r = RunCli({"render", a, bad, b, dup, "--size", "20x20", "-o", pattern});
  EXPECT_EQ(r.status, 1);
  auto lines = r.ErrLines();
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_NE(lines[0].find(bad), std::string::npos);
  EXPECT_NE(lines[1].find(dup), std::string::npos);
  // The name b.v1 shows that only the last suffix is removed from an input's name.
  EXPECT_EQ(Listing(tmp.path() / "out"),
            (std::vector<std::string>{"a-50%%d%.ppm", "b.v1-50%%d%.ppm"}));
  Raster pa = ReadRaster(tmp.file("out/a-50%%d%.ppm"));
  // A 20 x 10 result can only come from the 80 x 40 input, as the input of the same name is
  // square; so the first output was kept.
  EXPECT_EQ(pa.w, 20);
  EXPECT_EQ(pa.h, 10);
  Raster pb = ReadRaster(tmp.file("out/b.v1-50%%d%.ppm"));
  EXPECT_EQ(pb.w, 20);
  EXPECT_EQ(pb.h, 16);  // 20 x 28/36, rounded
}

TEST(RenderVerb, UsageErrorsWriteNothing) {
  testutil::TempDir tmp;
  std::string a = tmp.file("a.jpg"), b = tmp.file("b.jpg");
  WriteJpeg(a, 8, 8, 90, RedBlue);
  WriteJpeg(b, 8, 8, 90, RedBlue);
  struct Case {
    std::vector<std::string> args;
    const char *what;
  } cases[] = {
      {{"render", a, b, "--size", "10x10", "-o", tmp.file("one.jpg")}, "%s"},
      {{"render", a, "--size", "10", "-o", tmp.file("x.jpg")}, "size"},
      {{"render", a, "--size", "0x10", "-o", tmp.file("x.jpg")}, "size"},
      {{"render", a, "--size", "10x10", "-o", tmp.file("x.gif")}, "jpg"},
      {{"render", a, "--size", "10x10", "-o", tmp.file("x.jpg"), "--quality", "101"}, "quality"},
      {{"render", a, "-o", tmp.file("x.jpg")}, "size"},
  };
  // Each request is wrong in itself, whatever the files hold, hence status 2 instead of 1. Two
  // inputs with one fixed output name must be refused with a message naming the missing %s.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ExpectOneLineFailure(RunCli(c.args), c.what, 2);
    EXPECT_EQ(Listing(tmp.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  }
}

// ---- convert ----

TEST(ConvertVerb, RadianceToRadianceKeepsPixelsAndRecord) {
  testutil::TempDir tmp;
  std::string in = tmp.file("in.hdr"), out = tmp.file("out.hdr");
  WriteRadiance(in,
                "#?RADIANCE\nOWNER= Cy\nCAPDATE= 2023:05:06 07:08:09\nVIEW= -vtv -vh 30 -vv "
                "20\nFORMAT=32-bit_rle_rgbe\n",
                9, 7);
  CliResult r = RunCli({"convert", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = ParseJson(RunCli({"info", "--json", out}).out);
  EXPECT_EQ(j["owner"], "Cy");
  EXPECT_EQ(j["capdate"], "2023:05:06 07:08:09");
  EXPECT_EQ(j["view"], "-vtv -vh 30 -vv 20");
  // Both files go through the same read path, so the comparison is left with only the differences
  // the conversion made.
  ASSERT_EQ(RunCli({"read", in, "-o", tmp.file("a.pfm")}).status, 0);
  ASSERT_EQ(RunCli({"read", out, "-o", tmp.file("b.pfm")}).status, 0);
  Raster a = ReadRaster(tmp.file("a.pfm")), b = ReadRaster(tmp.file("b.pfm"));
  ASSERT_EQ(a.v.size(), b.v.size());
  ASSERT_EQ(a.v.size(), 9u * 7 * 3);
  // Re-encoding into shared-exponent pixels costs at most one mantissa step
  // of the brightest component.
  for (size_t i = 0; i < a.v.size(); i += 3) {
    // A normalized brightest mantissa is at least 128, so one step is at most 1/128 of that
    // component. The darker components share its exponent and thus the same absolute step, which
    // is why the tolerance comes from the maximum and not from each value.
    float m = std::max({a.v[i], a.v[i + 1], a.v[i + 2]});
    for (int c = 0; c < 3; c++) ASSERT_NEAR(b.v[i + c], a.v[i + c], m / 128) << i;
  }
}

TEST(ConvertVerb, HdrToJpegGoesThroughTheToneMapperAndJpegQualityIsKept) {
  testutil::TempDir tmp;
  std::string hdr = tmp.file("s.hdr"), jpg = tmp.file("s.jpg");
  WriteRadiance(hdr, kPlainHeader, 24, 16);
  CliResult r = RunCli({"convert", hdr, jpg, "--quality", "90"});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = ParseJson(RunCli({"info", "--json", jpg}).out);
  EXPECT_EQ(j["format"], "JPEG");
  EXPECT_EQ(j["width"], 24);
  EXPECT_EQ(j["height"], 16);
  // The explicit quality must be recoverable from the file, since the second conversion below
  // depends on that estimate.
  EXPECT_EQ(j["quality"], 90);
  // Without --quality the input's estimated quality is asked of the writer.
  std::string again = tmp.file("again.jpeg");
  ASSERT_EQ(RunCli({"convert", jpg, again}).status, 0);
  EXPECT_EQ(ParseJson(RunCli({"info", "--json", again}).out)["quality"], 90);
}

TEST(ConvertVerb, ImpossibleConversionsFailWithOneLineAndWriteNothing) {
  testutil::TempDir tmp;
  std::string hdr = tmp.file("s.hdr"), jpg = tmp.file("s.jpg");
  WriteRadiance(hdr, kPlainHeader, 4, 4);
  WriteJpeg(jpg, 8, 8, 90, RedBlue);
  struct Case {
    std::vector<std::string> args;
    const char *what;
  } cases[] = {
      // (8-bit data do reach the floating-point writers, made linear: every
      // pair of formats converts; see the TIFF verbs' table.)
      {{"convert", hdr, tmp.file("x.bmp")}, "x.bmp"},
      {{"convert", hdr, tmp.file("none/x.jpg")}, "x.jpg"},
      {{"convert", tmp.file("none.hdr"), tmp.file("x.jpg")}, "none.hdr"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[2]);
    // An output suffix without a writer gives status 1 here, while render treats one as a usage
    // error with status 2.
    ExpectOneLineFailure(RunCli(c.args), c.what);
    EXPECT_EQ(Listing(tmp.path()), (std::vector<std::string>{"s.hdr", "s.jpg"}));
  }
}

}  // namespace
