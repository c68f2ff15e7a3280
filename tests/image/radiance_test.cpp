// Radiance pixel, scanline, header and resolution routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/formats/radiance/radcolr.h"
#include "image/formats/radiance/radheader.h"
#include "image/formats/radiance/resolu.h"
#include "radfixture.h"

namespace {

using radfix::Pixel;

// Runs fn on a stream over bytes.
template <typename Fn>
void withInput(const std::string &bytes, Fn fn) {
  // fmemopen takes a writable pointer and may refuse a size of zero, so the bytes are copied and
  // an empty input becomes a stream over one dummy byte.
  std::string copy = bytes.empty() ? std::string(1, '\0') : bytes;
  FILE *fp = fmemopen(copy.data(), bytes.size() ? bytes.size() : 1, "rb");
  ASSERT_NE(fp, nullptr);
  // Takes the dummy byte, so that the next read made by fn meets the end of the stream.
  if (bytes.empty()) getc(fp);  // an empty stream
  fn(fp);
  // Reached even when an ASSERT inside fn fails, because that returns from fn alone.
  fclose(fp);
}

std::string writeScanline(const std::vector<Pixel> &s) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *fp = open_memstream(&buf, &size);
  // The cast relies on a Pixel being four adjacent unsigned chars, like a COLR. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(fwritecolrs(reinterpret_cast<const COLR *>(s.data()), static_cast<int>(s.size()), fp),
            0);
  // open_memstream brings buf and size up to date on a flush or close, so the stream must be
  // closed before they are read. The buffer is then this function's to free.
  fclose(fp);
  std::string out(buf, size);
  free(buf);
  return out;
}

// Reads one scanline of len pixels into a buffer with guard pixels behind
// it; the guards must survive whatever the data says.
int readScanline(const std::string &bytes, int len, std::vector<Pixel> *out) {
  std::vector<Pixel> buf(len + 16, Pixel{0xAB, 0xAB, 0xAB, 0xAB});
  // -2 is neither of the results the tests expect (0 and -1), so it shows up if the read did not
  // run.
  int rc = -2;
  withInput(bytes,
            [&](FILE *fp) { rc = freadcolrs(reinterpret_cast<COLR *>(buf.data()), len, fp); });
  for (int i = len; i < len + 16; i++) EXPECT_EQ(buf[i], (Pixel{0xAB, 0xAB, 0xAB, 0xAB})) << i;
  // Drops the 16 guards, so that a caller can compare the whole vector with its own pixels.
  buf.resize(len);
  if (out) *out = buf;
  return rc;
}

std::vector<Pixel> uniform(int len, Pixel p) {
  return std::vector<Pixel>(len, p);
}

TEST(RadianceScanline, WriterRunCodes) {
  const Pixel v = {10, 20, 30, 140};
  struct Case {
    const char *what;
    std::vector<Pixel> line;
    std::string component0;  // the first component's bytes after the 4 leading bytes
  };
  const Pixel A = {1, 0, 0, 128}, B = {2, 0, 0, 128}, C = {3, 0, 0, 128}, D = {4, 0, 0, 128};
  // A run code is 128 plus the length, followed by the value: 100 equal pixels give 0xe4 (228) and
  // 10. A run holds at most 127, so 200 become 0xff for 127 and 0xc9 (201) for the other 73. A
  // literal code is the plain count, such as 0x02 before 3 and 4, or 0x08 before eight values
  // without repeats.
  const Case cases[] = {
      {"100 equal", uniform(100, v), std::string("\xe4\x0a", 2)},
      {"200 equal", uniform(200, v), std::string("\xff\x0a\xc9\x0a", 4)},
      {"short run, run, literals",
       {A, A, B, B, B, B, C, D},
       std::string("\x82\x01\x84\x02\x02\x03\x04", 7)},
      {"literals only",
       {A, B, C, D, A, B, C, D},
       std::string("\x08\x01\x02\x03\x04\x01\x02\x03\x04", 9)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string out = writeScanline(k.line);
    // Has to end the test on failure, since substr throws when its start lies past the end of the
    // output.
    ASSERT_GE(out.size(), 4 + k.component0.size());
    const int len = static_cast<int>(k.line.size());
    EXPECT_EQ(out.substr(0, 4),
              (std::string{2, 2, static_cast<char>(len >> 8), static_cast<char>(len & 255)}));
    EXPECT_EQ(out.substr(4, k.component0.size()), k.component0);
  }
  // 100 equal pixels: the same two bytes for each of the four components.
  std::string all = writeScanline(uniform(100, v));
  // The components follow one another as whole rows: after 2, 2 and the length 100 (0x0064) comes
  // code 0xe4 with 10, 20, 30 and 140 in turn, 12 bytes together.
  EXPECT_EQ(all, std::string("\x02\x02\x00\x64\xe4\x0a\xe4\x14\xe4\x1e\xe4\x8c", 12));
  // Outside 8..32767 pixels the scanline is flat.
  for (int len : {1, 7, 32768}) {
    std::vector<Pixel> s = radfix::makePicture(len, 1).px;
    std::string out = writeScanline(s);
    EXPECT_EQ(out.size(), static_cast<size_t>(4 * len)) << len;
    EXPECT_EQ(memcmp(out.data(), s.data(), out.size()), 0) << len;
  }
  // 8 is the shortest length that gets the leading bytes; 7, tested above, is still flat.
  EXPECT_EQ(writeScanline(uniform(8, v)).substr(0, 4), std::string("\x02\x02\x00\x08", 4));
}

TEST(RadianceScanline, WriteReadRoundTrip) {
  std::mt19937 rng(5);
  // The lengths sit on both sides of the limits: 8 and 32767 for the run-length form, 127 and 128
  // for one run or literal, 255 and 256 where the high length byte stops being zero.
  for (int len : {1, 7, 8, 9, 127, 128, 129, 255, 256, 1000, 32767, 32768}) {
    for (int pattern = 0; pattern < 3; pattern++) {
      SCOPED_TRACE(::testing::Message() << len << " pattern " << pattern);
      std::vector<Pixel> s(len);
      // The third component stays within 200..249, so that no pixel can be mistaken for the repeat
      // marker 1,1,1,n when the line is written flat.
      for (int i = 0; i < len; i++) {
        unsigned r = rng();
        // Random values, runs of random length, or a mixture.
        if (pattern == 0 || (pattern == 2 && (r & 0x100)) || i == 0)
          s[i] = Pixel{static_cast<unsigned char>(r), static_cast<unsigned char>(r >> 8),
                       static_cast<unsigned char>(200 + (r >> 16) % 50),
                       static_cast<unsigned char>(r >> 24)};
        else
          s[i] = s[i - 1];
        // About one pixel in 4096 flips the lowest bit of its first component, which breaks the
        // run there while the other three components run on.
        if ((r & 0xfff) == 0 && pattern == 1 && i) s[i][0] ^= 1;
      }
      std::string bytes = writeScanline(s);
      std::vector<Pixel> back;
      ASSERT_EQ(readScanline(bytes, len, &back), 0);
      EXPECT_EQ(back, s);
    }
  }
}

TEST(RadianceScanline, ReadsAllThreeForms) {
  radfix::Picture p = radfix::makePicture(300, 1, 7);  // runs of 7 equal pixels
  p.at(0, 0) = Pixel{2, 0, 1, 130};                    // flat data that begins with a 2
  for (int len : {1, 7, 8, 300}) {
    std::vector<Pixel> s(p.px.begin(), p.px.begin() + len);
    for (auto e : {radfix::Enc::flat, radfix::Enc::oldrle, radfix::Enc::newrle}) {
      // The new form covers 8 to 32767 pixels, so the shorter lines are read in the two older
      // forms alone.
      if (e == radfix::Enc::newrle && len < 8) continue;
      SCOPED_TRACE(::testing::Message() << len << " form " << static_cast<int>(e));
      std::vector<Pixel> back;
      ASSERT_EQ(readScanline(radfix::encodeScanline(s, e), len, &back), 0);
      EXPECT_EQ(back, s);
    }
  }
  // Long repeats need several markers (counts shifted by 8 bits each).
  std::vector<Pixel> longrun = uniform(70000, Pixel{9, 8, 7, 130});
  std::string old = radfix::encodeScanline(longrun, radfix::Enc::oldrle);
  // The first pixel is followed by 69999 repeats, which is 111 + 17 * 256 + 1 * 65536. That makes
  // three digits, so three markers of 4 bytes after the 4 bytes of the pixel.
  EXPECT_EQ(old.size(), 4u + 3 * 4);
  std::vector<Pixel> back;
  ASSERT_EQ(readScanline(old, 70000, &back), 0);
  EXPECT_EQ(back, longrun);
}

TEST(RadianceScanline, BadDataFailsInsideTheBuffer) {
  const std::string hdr10("\x02\x02\x00\x0a", 4);
  std::string zeroMarkers;  // repeats of 0 that shift the next count by 40 bits
  for (int i = 0; i < 5; i++) zeroMarkers += std::string("\x01\x01\x01\x00", 4);
  struct Case {
    const char *what;
    std::string bytes;
    int len;
  };
  // Several cases miss by one pixel: runs of 5 and 6 (0x85, 0x86) make 11 of 10, as do literals of
  // 9 and 2, or one pixel with 10 repeats. The huge repeat would be 1 shifted by 40 bits, wider
  // than a 32-bit int. The last case starts with 2 but goes on with 3, so it is two flat pixels
  // and not the new form.
  const Case cases[] = {
      {"empty", "", 10},
      {"run past the end", hdr10 + std::string("\x85\x01\x86\x01", 4), 10},
      {"literal past the end", hdr10 + std::string("\x09", 1) + std::string(9, 'a') + "\x02xy", 10},
      {"length mismatch", std::string("\x02\x02\x00\x0b", 4) + std::string(100, '\x81'), 10},
      {"truncated component", hdr10 + std::string("\x8a\x01\x8a\x02\x85", 5), 10},
      {"truncated flat", std::string(4 * 9 + 2, 'p'), 10},
      {"repeat before the first pixel", std::string("\x01\x01\x01\x05", 4) + std::string(40, 'p'),
       10},
      {"repeat past the end", std::string("pppp\x01\x01\x01\x0a", 8) + std::string(40, 'p'), 10},
      {"huge shifted repeat", "pppp" + zeroMarkers + std::string("\x01\x01\x01\x01pppp", 8), 10},
      {"old form short", std::string("\x02\x03\x04\x05pppp", 8), 10},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(readScanline(k.bytes, k.len, nullptr), -1);
  }
}

TEST(RadianceColor, EncodeDecode) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.01, 1.0), e(-30, 30);
  for (int i = 0; i < 2000; i++) {
    double m = std::exp2(e(rng));
    double c[3] = {u(rng) * m, u(rng) * m, u(rng) * m};
    COLR clr;
    setcolr(clr, c[0], c[1], c[2]);
    COLOR back;
    colr_color(back, clr);
    const double big = std::max({c[0], c[1], c[2]});
    EXPECT_GE(std::max({clr[RED], clr[GRN], clr[BLU]}), 127);  // normalized
    for (int k = 0; k < 3; k++) {
      // Decoding adds half a step; the step is 1/256 of the largest value.
      ASSERT_NEAR(back[k], c[k], big / 128) << i;
      // The exponent byte has a bias of 128 and the mantissa 8 bits, which gives 136. The product
      // needs no more than 9 significant bits, so a float holds it exactly and the comparison can
      // be strict.
      EXPECT_DOUBLE_EQ(back[k], (clr[k] + 0.5) * std::ldexp(1.0, clr[EXP] - 136));
    }
  }
  struct Edge {
    const char *what;
    double r, g, b;
    Pixel want;
  };
  // The value 1 is half of 2 to the power 1, hence exponent 129 and a mantissa cut down to 127.
  // Values too large for the format are clamped to 255 in all four bytes, while tiny, negative and
  // NaN values become the zero pixel.
  const Edge edges[] = {
      {"zero", 0, 0, 0, {0, 0, 0, 0}},
      {"tiny", 1e-33, 0, 0, {0, 0, 0, 0}},
      {"negative and NaN", -1, NAN, 0, {0, 0, 0, 0}},
      {"one", 1, 1, 1, {127, 127, 127, 129}},
      {"beyond the largest pixel", 1e39, 1, 1, {255, 255, 255, 255}},
      {"infinite", INFINITY, 0, 0, {255, 255, 255, 255}},
  };
  for (const Edge &k : edges) {
    SCOPED_TRACE(k.what);
    COLR clr;
    setcolr(clr, k.r, k.g, k.b);
    EXPECT_EQ((Pixel{clr[0], clr[1], clr[2], clr[3]}), k.want);
  }
  // An exponent byte of zero means black, whatever the three mantissas hold.
  COLR black = {200, 100, 50, 0};
  COLOR c;
  colr_color(c, black);
  EXPECT_EQ(c[0] + c[1] + c[2], 0.0f);
}

TEST(RadianceScanline, FloatScanWrite) {
  std::vector<float> v = {1.0f, 0.5f, 0.25f};
  COLOR scan[10];
  for (auto &c : scan) memcpy(c, v.data(), sizeof c);
  char *buf = nullptr;
  size_t size = 0;
  FILE *fp = open_memstream(&buf, &size);
  ASSERT_EQ(fwritescan(scan, 10, fp), 0);
  fclose(fp);
  std::string bytes(buf, size);
  free(buf);
  std::vector<Pixel> back;
  ASSERT_EQ(readScanline(bytes, 10, &back), 0);
  COLR want;
  setcolr(want, 1.0, 0.5, 0.25);
  for (const Pixel &p : back) EXPECT_EQ(p, (Pixel{want[0], want[1], want[2], want[3]}));
}

// Collects the pieces getheader hands out.
int collect(char *line, void *p) {
  // The piece is copied into a string, so the result does not depend on the line buffer after the
  // call. Returning 0 lets getheader go on.
  static_cast<std::vector<std::string> *>(p)->push_back(line);
  return 0;
}

TEST(RadianceHeader, LinesAndPieces) {
  const std::string l1000(1000, 'c');
  const std::string l510(510, 'd');
  struct Case {
    const char *what;
    std::string text;
    int rc;
    std::vector<std::string> lines;
    std::string rest;  // what follows in the stream
  };
  // Pieces hold at most 510 characters, so 1000 arrive as 510 and 490 plus the newline. With
  // exactly 510 the newline is left over alone; it must not pass for the empty line that ends the
  // header, or A=1 would be lost.
  const Case cases[] = {
      {"plain",
       "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y",
       0,
       {"#?RADIANCE\n", "FORMAT=32-bit_rle_rgbe\n"},
       "-Y"},
      {"1000 characters",
       l1000 + "\n\nR",
       0,
       {std::string(510, 'c'), std::string(490, 'c') + "\n"},
       "R"},
      {"exactly one piece long", l510 + "\nA=1\n\nR", 0, {l510, "A=1\n"}, "R"},
      {"empty header", "\nR", 0, {}, "R"},
      {"never ends", "A=1\nB=2\n", -1, {"A=1\n", "B=2\n"}, ""},
      {"ends without newline", "A=1\nB", -1, {"A=1\n", "B"}, ""},
      {"empty file", "", -1, {}, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    withInput(k.text, [&](FILE *fp) {
      std::vector<std::string> got;
      EXPECT_EQ(getheader(fp, collect, &got), k.rc);
      EXPECT_EQ(got, k.lines);
      std::string rest;
      // Shows that getheader stops directly behind the empty line, where the resolution line would
      // begin.
      for (int c; (c = getc(fp)) != EOF;) rest += static_cast<char>(c);
      EXPECT_EQ(rest, k.rest);
    });
  }
  // A negative callback result stops the reading.
  withInput("A=1\nB=2\n\n", [](FILE *fp) {
    int calls = 0;
    EXPECT_EQ(
        getheader(
            fp, [](char *, void *p) { return ++*static_cast<int *>(p) == 1 ? -1 : 0; }, &calls),
        -1);
    EXPECT_EQ(calls, 1);
  });
}

TEST(RadianceHeader, IdentificationAndFormatLines) {
  struct Case {
    const char *line;
    int id, fmt;
    const char *word;
  };
  // Blanks around the format word are dropped, a FORMAT line without a word does not count as one,
  // and a word of 40 characters is cut to 31.
  const Case cases[] = {
      {"#?RADIANCE\n", 1, 0, "RADIANCE"},
      {"#?\n", 1, 0, ""},
      {"FORMAT=32-bit_rle_rgbe\n", 0, 1, "32-bit_rle_rgbe"},
      {"FORMAT=  32-bit_rle_xyze  \n", 0, 1, "32-bit_rle_xyze"},
      {"FORMAT=\n", 0, 0, ""},
      {"FORMAT=0123456789012345678901234567890123456789\n", 0, 1,
       "0123456789012345678901234567890"},
      {"EXPOSURE=2\n", 0, 0, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    char w[HEADWORD_MAX] = "";
    EXPECT_EQ(isheadid(k.line), k.id);
    EXPECT_EQ(isformat(k.line), k.fmt);
    if (k.id) {
      EXPECT_EQ(headidval(w, k.line), 1);
      EXPECT_STREQ(w, k.word);
    }
    if (k.fmt) {
      EXPECT_EQ(formatval(w, k.line), 1);
      EXPECT_STREQ(w, k.word);
    }
  }
  char *buf = nullptr;
  size_t size = 0;
  FILE *fp = open_memstream(&buf, &size);
  newheader("RADIANCE", fp);
  fputformat("32-bit_rle_rgbe", fp);
  fclose(fp);
  EXPECT_EQ(std::string(buf, size), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n");
  free(buf);
}

TEST(RadianceResolution, Parse) {
  struct Case {
    const char *line;
    int ok, orient, xr, yr;
  };
  // The orientation adds 4 for Y first, 2 for -Y and 1 for -X, so "-Y 480 +X 640" is 6. A missing
  // sign counts as plus. 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; 16777216 (2^24) is
  // the largest size accepted.
  const Case cases[] = {
      {"-Y 480 +X 640\n", 1, 6, 640, 480},
      {"+Y 10 +X 20\n", 1, 4, 20, 10},
      {"-Y 10 -X 20\n", 1, 7, 20, 10},
      {"+Y 10 -X 20\n", 1, 5, 20, 10},
      {"+X 20 +Y 10\n", 1, 0, 20, 10},
      {"-X 20 +Y 10\n", 1, 1, 20, 10},
      {"+X 20 -Y 10\n", 1, 2, 20, 10},
      {"-X 20 -Y 10\n", 1, 3, 20, 10},
      {"X 5 Y 3", 1, 0, 5, 3},
      {"-Y 480\n", 0, 0, 0, 0},
      {"+X 640\n", 0, 0, 0, 0},
      {"-Y 0 +X 640\n", 0, 0, 0, 0},
      {"-Y -5 +X 640\n", 0, 0, 0, 0},
      {"-Y 99999999999999999999 +X 640\n", 0, 0, 0, 0},
      {"-Y 4294967297 +X 640\n", 0, 0, 0, 0},
      {"-Y 16777217 +X 1\n", 0, 0, 0, 0},
      {"-Y 16777216 +X 1\n", 1, 6, 1, 16777216},
      {"", 0, 0, 0, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.line);
    RESOLU rs{};
    ASSERT_EQ(str2resolu(&rs, k.line), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(rs.or_, k.orient);
    EXPECT_EQ(rs.xr, k.xr);
    EXPECT_EQ(rs.yr, k.yr);
    // Formatting gives a line that parses back to the same.
    char buf[32];
    RESOLU back{};
    ASSERT_EQ(str2resolu(&back, resolu2str(buf, &rs)), 1) << buf;
    EXPECT_EQ(back.or_, rs.or_);
    EXPECT_EQ(back.xr, rs.xr);
    EXPECT_EQ(back.yr, rs.yr);
  }
  RESOLU rs;
  EXPECT_EQ(str2resolu(&rs, nullptr), 0);
  char buf[32];
  RESOLU r6{6, 640, 480};
  EXPECT_STREQ(resolu2str(buf, &r6), "-Y 480 +X 640\n");

  // fgetresolu gives the scanline length and count.
  withInput("+X 20 -Y 10\nrest", [](FILE *fp) {
    int sx = 0, sy = 0;
    // With X first the scanlines are columns, so the length comes from Y and the count from X.
    EXPECT_EQ(fgetresolu(&sx, &sy, fp), 2);
    EXPECT_EQ(sx, 10);  // columns of 10 pixels
    EXPECT_EQ(sy, 20);
    char rest[8] = {};
    ASSERT_NE(fgets(rest, sizeof rest, fp), nullptr);
    EXPECT_STREQ(rest, "rest") << "the resolution line is taken whole";
  });
  withInput(std::string(100, '9') + "\n", [](FILE *fp) {
    int sx, sy;
    EXPECT_EQ(fgetresolu(&sx, &sy, fp), -1);
  });
}

}  // namespace
