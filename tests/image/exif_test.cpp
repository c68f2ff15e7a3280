/*
 * Checks how GetExifInfo turns a TIFF-structured camera block into _ImgInfo fields, how the TIFFin
 * reader beneath it handles good and malformed directories, and how GetExifThumbnail decodes an
 * embedded JPEG preview. Blocks are built in memory with Builder, so a test controls each tag,
 * type, offset and byte order, then given to a TIFFin and compared with expected values. Camera
 * and Parse serve the field tests; MakeJpeg feeds PreviewBlock for the preview tests. TIFFin is
 * stateful: SetIFD picks a directory, FindTag picks the entry that GetData reads, and GrabStream
 * leaves the reader unready until ReleaseStream.
 */
#include "image/formats/exif/exif.h"

#include <gtest/gtest.h>

#include "image/formats/jpeg/jpegpreview.h"

// clang-format off
#include <cstddef>  // jpeglib.h needs size_t and FILE declared first
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/formats/exif/tiffin.h"
#include "testutil.h"
#include "tiffbuild.h"

namespace {

using tiffbuild::Builder;

constexpr double kPi = 3.14159265358979323846;
double Deg(double rad) {
  return rad * 180.0 / kPi;
}

_ImgInfo EmptyInfo() {
  // Zeroing matters because the tests compare flags exactly or look for a flag's absence; stale
  // bits would give false results.
  _ImgInfo info;
  std::memset(&info, 0, sizeof info);
  return info;
}

// Parses bytes with a fresh reader and GetExifInfo; the reader must accept them.
int Parse(const std::string &bytes, _ImgInfo *info) {
  TIFFin tin;
  // EXPECT rather than ASSERT, because gtest's fatal assertions can't be used in a function that
  // returns a value. The reader lives only inside this call, so a temporary string from Build()
  // lasts long enough.
  EXPECT_TRUE(tin.UseBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
  return GetExifInfo(info, &tin);
}

// A camera block: first directory with the identity, EXIF sub-directory.
struct Camera {
  // Callers add further tags through b, using ifd0 and exif to say which directory receives them.
  Builder b;
  int ifd0, exif;
  // The default make and model, with the fixed version string, are enough for IIFsource to be set.
  // Tests about names or the sensor table pass their own.
  explicit Camera(bool ii, const char *make = "Maker", const char *model = "Model 1") : b(ii) {
    ifd0 = b.AddIfd();
    exif = b.AddIfd(false);
    b.Ascii(ifd0, 271, make);
    b.Ascii(ifd0, 272, model);
    b.Ascii(ifd0, 305, "Firmware 1.0");
    // Tag 34665 holds the offset of the EXIF directory. GetExifInfo returns 0 when the link is
    // absent or points outside the data.
    b.Link(ifd0, 34665, exif);
  }
};

// The parameter is passed to Builder: true writes an "II" block, false an "MM" block. Tests on
// this fixture therefore run once in each byte order.
class ByteOrder : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Exif, ByteOrder, ::testing::Values(true, false),
                         [](const auto &p) { return p.param ? "II" : "MM"; });

TEST_P(ByteOrder, CameraBlockFillsEveryField) {
  Camera c(GetParam());
  c.b.Ascii(c.ifd0, 306, "2003:05:01 10:00:00");
  c.b.Ascii(c.ifd0, 270, "  A description\t ");
  c.b.Ascii(c.ifd0, 315, "Some Owner");
  c.b.Rational(c.ifd0, 282, 300, 1);
  // Unit 3 is centimetres, so 300 per cm must come out as 300 * 2.54 = 762 per inch.
  c.b.Short(c.ifd0, 296, {3});
  c.b.Rational(c.exif, 33434, 1, 125);
  c.b.Rational(c.exif, 33437, 56, 10);
  c.b.Short(c.exif, 34855, {100});
  c.b.Ascii(c.exif, 36867, "2003:04:30 09:59:58");
  // The last argument is the TIFF type; 10 is a signed rational, so a signed focal length must be
  // accepted too.
  c.b.Rational(c.exif, 37382, 35, 10, 10);
  c.b.Short(c.exif, 37384, {4});
  c.b.Short(c.exif, 37385, {7});
  _ImgInfo info = EmptyInfo();
  ASSERT_EQ(Parse(c.b.Build(), &info), 1);

  // Compared for equality, so a flag set without cause fails as surely as a missing one.
  // IIFhvangle is absent: the block states no focal plane resolution and this model has no sensor
  // width to fall back on.
  const int want = IIFsource | IIFcapdate | IIFcomments | IIFowner | IIFhdensity | IIFexptime |
                   IIFaperture | IIFasa | IIFstonits | IIFfocus | IIFwhitebal | IIFflash;
  EXPECT_EQ(info.flags, want);
  EXPECT_STREQ(info.source.make, "Maker");
  EXPECT_STREQ(info.source.model, "Model 1");
  EXPECT_STREQ(info.source.vers, "Firmware 1.0");
  // Tag 36867 in the EXIF directory wins over tag 306 in the first one.
  EXPECT_STREQ(info.capdate, "2003:04:30 09:59:58");
  // The description loses its outer blanks and tab and gains a newline.
  EXPECT_STREQ(info.comments, "A description\n");
  EXPECT_STREQ(info.owner, "Some Owner");
  EXPECT_FLOAT_EQ(info.hdensity, 762.0f);
  EXPECT_FLOAT_EQ(info.exptime, 0.008f);
  EXPECT_FLOAT_EQ(info.aperture, 5.6f);
  EXPECT_FLOAT_EQ(info.asa, 100.0f);
  // With the default constant 87: 87 * 31.36 / 0.8 = 3410.4.
  EXPECT_NEAR(info.stonits, 87 * 5.6 * 5.6 / (0.008 * 100), 1e-3);
  EXPECT_FLOAT_EQ(info.focus, 3.5f);
  EXPECT_EQ(info.whitebal, 4);
  EXPECT_EQ(info.flash, IFMstrobe);
}

// The order of preference is original (36867), then 306, then digitized (36868). A date that fails
// dateOK is passed over: the all-zero original gives way to tag 306, and 1700, before the earliest
// accepted year, leaves no date at all.
TEST(Exif, CaptureDateRules) {
  struct Case {
    const char *dt, *original, *digitized, *want;
    bool flagged;
  } cases[] = {
      {"2003:05:01 10:00:00", "2003:04:30 09:59:58", nullptr, "2003:04:30 09:59:58", true},
      {"2003:05:01 10:00:00", "0000:00:00 00:00:00", nullptr, "2003:05:01 10:00:00", true},
      {"2003:05:01 10:00:00", nullptr, "2001:01:01 01:01:01", "2003:05:01 10:00:00", true},
      {nullptr, nullptr, "2001:01:01 01:01:01", "2001:01:01 01:01:01", true},
      {"1700:01:01 00:00:00", nullptr, nullptr, nullptr, false},
  };
  for (const Case &k : cases) {
    Camera c(true);
    if (k.dt) c.b.Ascii(c.ifd0, 306, k.dt);
    if (k.original) c.b.Ascii(c.exif, 36867, k.original);
    if (k.digitized) c.b.Ascii(c.exif, 36868, k.digitized);
    _ImgInfo info = EmptyInfo();
    ASSERT_EQ(Parse(c.b.Build(), &info), 1);
    EXPECT_EQ((info.flags & IIFcapdate) != 0, k.flagged) << (k.dt ? k.dt : "-");
    // The case without a date checks the flag alone, since EXPECT_STREQ treats a null pointer as
    // unequal to any string.
    if (k.want) {
      EXPECT_STREQ(info.capdate, k.want);
    }
  }
}

TEST(Exif, ApexValuesStandInForMissingExposure) {
  Camera c(false);
  c.b.Rational(c.exif, 37377, 69658, 10000, 10);
  c.b.Rational(c.exif, 37378, 497, 100);
  _ImgInfo info = EmptyInfo();
  ASSERT_EQ(Parse(c.b.Build(), &info), 1);
  ASSERT_TRUE(info.flags & IIFexptime);
  ASSERT_TRUE(info.flags & IIFaperture);
  EXPECT_NEAR(info.exptime, 1.0 / 125, 1e-5);
  EXPECT_NEAR(info.aperture, 5.6, 0.01);

  // Stated values win over the APEX ones.
  Camera d(true);
  // The stated 1/60 and f/8 differ clearly from the APEX 1/125 and f/5.6, so the result shows
  // which source was used.
  d.b.Rational(d.exif, 33434, 1, 60);
  d.b.Rational(d.exif, 33437, 8, 1);
  d.b.Rational(d.exif, 37377, 69658, 10000, 10);
  d.b.Rational(d.exif, 37378, 497, 100);
  info = EmptyInfo();
  ASSERT_EQ(Parse(d.b.Build(), &info), 1);
  EXPECT_FLOAT_EQ(info.exptime, 1.0f / 60);
  EXPECT_FLOAT_EQ(info.aperture, 8.0f);
}

TEST(Exif, ViewAngleFromFocalPlaneOrSensorTable) {
  // Stated focal plane: 2272 pixels over 7.112 mm.
  Camera c(true);
  c.b.Rational(c.exif, 37386, 78, 10);
  c.b.Long(c.exif, 40962, {2272});
  // Pixels per inch, as unit 2 below says: the 2272 pixels span 71120 / 254000 = 0.28 inch, which
  // is 7.112 mm. The numerator, 577088000, still fits in 32 bits.
  c.b.Rational(c.exif, 41486, 2272u * 254000u, 71120u);  // 2272 px over 7.112 mm
  c.b.Short(c.exif, 41488, {2});
  _ImgInfo info = EmptyInfo();
  ASSERT_EQ(Parse(c.b.Build(), &info), 1);
  ASSERT_TRUE(info.flags & IIFhvangle);
  // The angle is twice the arctangent of half the sensor width over the focal length, here 3.556
  // over 7.8 mm.
  EXPECT_NEAR(info.hvangle, Deg(2 * std::atan(3.556 / 7.8)), 0.01);
  EXPECT_NEAR(info.hvangle, 49.0, 0.05);

  // Sensor width from the table, and the camera's own luminance constant.
  Camera o(false, "OLYMPUS OPTICAL CO.,LTD", "E-20,E-20N,E-20P");
  // No focal plane resolution is given, so the width, 8.75 mm, has to come from the table entry
  // for this make and model.
  o.b.Rational(o.exif, 37386, 9, 1);
  o.b.Short(o.exif, 40962, {2560});
  o.b.Rational(o.exif, 33434, 1, 100);
  o.b.Rational(o.exif, 33437, 4, 1);
  o.b.Short(o.exif, 34855, {80});
  info = EmptyInfo();
  ASSERT_EQ(Parse(o.b.Build(), &info), 1);
  ASSERT_TRUE(info.flags & IIFhvangle);
  EXPECT_NEAR(info.hvangle, Deg(2 * std::atan(8.75 / 2 / 9)), 0.01);
  EXPECT_NEAR(info.hvangle, 51.8, 0.05);
  // This camera's constant is 245 instead of 87: 245 * 16 / 0.8 = 4900.
  EXPECT_NEAR(info.stonits, 245 * 16 / (0.01 * 80), 1e-2);

  // A model outside the table gets no view angle.
  Camera u(true, "OLYMPUS", "X-1");
  // Same focal length and pixel count as the camera before, so it is the names that cost it the
  // angle.
  u.b.Rational(u.exif, 37386, 9, 1);
  u.b.Short(u.exif, 40962, {2560});
  info = EmptyInfo();
  ASSERT_EQ(Parse(u.b.Build(), &info), 1);
  EXPECT_FALSE(info.flags & IIFhvangle);
}

// The names are cleaned before they are judged. A make of blanks becomes empty and withholds the
// whole source, while a tab inside a model only turns into '?'. The call still returns 1, so the
// return value doesn't promise any particular field.
TEST(Exif, SourceNeedsAllThreeNamesAndIsCleaned) {
  Camera blank(true, "   ", "Model");
  _ImgInfo info = EmptyInfo();
  ASSERT_EQ(Parse(blank.b.Build(), &info), 1);
  EXPECT_FALSE(info.flags & IIFsource);

  Camera tab(true, "Maker", "Mod\tel");
  info = EmptyInfo();
  ASSERT_EQ(Parse(tab.b.Build(), &info), 1);
  EXPECT_TRUE(info.flags & IIFsource);
  EXPECT_STREQ(info.source.model, "Mod?el");
}

// A return of 0 doesn't mean info is untouched: without an EXIF directory, what the first
// directory gave is still stored and flagged.
TEST(Exif, MissingPiecesReturnZeroButKeepFirstDirectory) {
  Builder b(true);
  int d0 = b.AddIfd();
  b.Ascii(d0, 306, "2010:02:03 04:05:06");
  _ImgInfo info = EmptyInfo();
  EXPECT_EQ(Parse(b.Build(), &info), 0);
  EXPECT_TRUE(info.flags & IIFcapdate);
  EXPECT_STREQ(info.capdate, "2010:02:03 04:05:06");

  // A sub-directory offset past the end.
  Builder e(false);
  d0 = e.AddIfd();
  e.Long(d0, 34665, {100000});
  info = EmptyInfo();
  EXPECT_EQ(Parse(e.Build(), &info), 0);

  TIFFin tin;
  EXPECT_EQ(GetExifInfo(nullptr, &tin), 0);
  EXPECT_EQ(GetExifInfo(&info, nullptr), 0);
  EXPECT_EQ(GetExifInfo(&info, &tin), 0);  // no stream
}

// Most refused dates put one part just outside its range, next to accepted values: 1850 passes and
// 1849 fails, and hour 24, minute 60 and second 60 fail. Parts without zero padding are refused
// too.
TEST(Exif, DateOK) {
  struct Case {
    const char *s;
    bool ok;
  } cases[] = {
      {"2003:04:30 09:59:58", true},  {"1850:01:01 00:00:00", true},
      {"1849:12:31 23:59:59", false}, {"2003:13:01 00:00:00", false},
      {"2003:00:01 00:00:00", false}, {"2003:01:32 00:00:00", false},
      {"2003:01:01 24:00:00", false}, {"2003:01:01 00:60:00", false},
      {"2003:01:01 00:00:60", false}, {"2003:1:1 0:0:0", false},
      {"0000:00:00 00:00:00", false}, {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(dateOK(c.s), c.ok) << c.s;
  EXPECT_FALSE(dateOK(nullptr));
}

TEST(Exif, CleanString) {
  struct Case {
    const char *in, *out;
    bool left;
  } cases[] = {
      {"  plain text  ", "plain text", true},
      {"\t\n ", "", false},
      {"", "", false},
      {"a\x01z", "a?z", true},
      {"\xc3\xa9t\xc3\xa9", "??t??", true},
      {" x\x7f ", "x?", true},
  };
  for (const Case &c : cases) {
    // A writable copy, since cleanString edits its argument. New inputs must fit in 64 bytes with
    // their terminator.
    char buf[64];
    std::strcpy(buf, c.in);
    EXPECT_EQ(cleanString(buf), c.left) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
}

// ---- TIFFin ----

TEST_P(ByteOrder, ValueTypesAndConversions) {
  Builder b(GetParam());
  int d = b.AddIfd();
  // The same bits are stored under two types to show that the type decides the sign: 0x80000000
  // reads as 2147483648 here and as -2147483648 as type 9. Tags 3 and 4 do the same for 0xFFFE,
  // giving -2 and 65534.
  b.Long(d, 1, {0x80000000u});
  b.Long(d, 2, {0x80000000u}, 9);
  b.Short(d, 3, {0xFFFE}, 8);
  b.Short(d, 4, {0xFFFE});
  b.Bytes(d, 5, 6, {0xF0});
  b.Rational(d, 6, 0xFFFFFFFFu, 0xFFFFFFFFu, 10);  // -1/-1
  // A zero denominator must read as 0 rather than divide.
  b.Rational(d, 7, 3, 0);
  b.Float(d, 8, 2.5f);
  b.Double(d, 9, -1.25);
  b.Short(d, 10, {7, 8, 9});
  b.Ascii(d, 11, "hello world");
  // Unlike -1/-1, which gives 1 even when read as unsigned, this value is -0.5 only if the
  // numerator is taken as signed.
  b.Rational(d, 12, 0xFFFFFFFEu, 4, 10);  // -2/4
  std::string bytes = b.Build();
  TIFFin t(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_TRUE(t.Ready());
  ASSERT_TRUE(t.SetIFD(0));
  EXPECT_EQ(t.ntags, 12);

  EXPECT_DOUBLE_EQ(t.GetReal(1), 2147483648.0);
  EXPECT_DOUBLE_EQ(t.GetReal(2), -2147483648.0);
  EXPECT_EQ(t.GetInteger(3), -2);
  EXPECT_EQ(t.GetInteger(4), 0xFFFE);
  EXPECT_EQ(t.GetInteger(5), -16);
  EXPECT_DOUBLE_EQ(t.GetReal(6), 1.0);
  EXPECT_DOUBLE_EQ(t.GetReal(7), 0.0);
  EXPECT_DOUBLE_EQ(t.GetReal(8), 2.5);
  EXPECT_DOUBLE_EQ(t.GetReal(9), 0.0);  // doubles are not converted
  EXPECT_EQ(t.GetInteger(6), 0);        // rationals are not integers
  EXPECT_DOUBLE_EQ(t.GetReal(12), -0.5);

  double dv = 0;
  ASSERT_TRUE(t.FindTag(9));
  EXPECT_EQ(t.GetData(&dv, TIFFdouble_float, 1, 0), 1);
  EXPECT_DOUBLE_EQ(dv, -1.25);

  double rd = 0;
  ASSERT_TRUE(t.FindTag(12));
  // TIFFany accepts whatever type is stored, and size 8 asks for the rational as a double. Further
  // down, size 0 delivers a float.
  EXPECT_EQ(t.GetData(&rd, TIFFany, 1, 8), 1);
  EXPECT_DOUBLE_EQ(rd, -0.5);
  float rf = 0;
  ASSERT_TRUE(t.FindTag(12));
  EXPECT_EQ(t.GetData(&rf, TIFFunsigned_rational, 1, 4), 0);  // wrong type
  // A refused read leaves the entry selected, so the next call succeeds without another FindTag.
  EXPECT_EQ(t.GetData(&rf, TIFFsigned_rational, 1, 2), 0);    // bad size
  EXPECT_EQ(t.GetData(&rf, TIFFsigned_rational, 1, 0), 1);
  EXPECT_FLOAT_EQ(rf, -0.5f);

  uint16_t sv[4] = {0, 0, 0, 0};
  ASSERT_TRUE(t.FindTag(10));
  // Four values are requested but the tag holds three: the count returned is 3 and sv[3] keeps its
  // zero.
  EXPECT_EQ(t.GetData(sv, TIFFunsigned_short, 4, 0), 3);
  EXPECT_EQ(sv[0], 7);
  EXPECT_EQ(sv[2], 9);
  EXPECT_EQ(sv[3], 0);
  ASSERT_TRUE(t.FindTag(10));
  EXPECT_EQ(t.GetData(sv, TIFFunsigned_short, 1, 4), 0);  // shorts are size 2

  char s[6];
  ASSERT_TRUE(t.FindTag(11));
  // The text is cut to fit with its terminator, and the 6 returned counts that NUL.
  EXPECT_EQ(t.GetData(s, TIFFascii_string, sizeof s, 0), 6);
  EXPECT_STREQ(s, "hello");
  char big[512];
  EXPECT_TRUE(t.GetTagValue(11, big, TIFFascii_string));
  EXPECT_STREQ(big, "hello world");

  // Walking the directory gives the tags in order, then 0.
  std::vector<int> tags;
  // Zero marks the end of the walk, so the loop needs no count.
  for (int tag = t.FirstTag(); tag; tag = t.NextTag()) tags.push_back(tag);
  EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_FALSE(t.FindTag(99));
}

TEST(TIFFin, HeaderChecks) {
  Builder b(true);
  b.AddIfd();
  std::string good = b.Build();
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {good, true},
      {"XX" + good.substr(2), false},
      {good.substr(0, 2) + std::string("\x2b\x00", 2) + good.substr(4), false},
      {good.substr(0, 8), false},  // 8 bytes or fewer are refused
  };
  // Each case gets a new reader, so an earlier success can't make Ready() true for a refused
  // buffer.
  for (const Case &c : cases) {
    TIFFin t;
    EXPECT_EQ(t.UseBuffer(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.ok);
    EXPECT_EQ(t.Ready(), c.ok);
  }
  TIFFin t;
  EXPECT_FALSE(t.UseBuffer(nullptr, 100));
  EXPECT_FALSE(t.OpenFile("/nonexistent/file.tif"));
  EXPECT_FALSE(t.OpenFile(nullptr));
}

TEST(TIFFin, OpenFileWalksChain) {
  testutil::TempDir dir;
  Builder b(false);
  int d0 = b.AddIfd(), d1 = b.AddIfd();
  b.Short(d0, 256, {640});
  b.Long(d1, 256, {320});
  std::string path = dir.file("chain.tif");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before OpenFile reads it.
  std::ofstream(path, std::ios::binary) << b.Build();
  TIFFin t;
  ASSERT_TRUE(t.OpenFile(path.c_str()));
  EXPECT_EQ(t.bigendian, 0);
  // The second directory is chosen first, then the first, to show that SetIFD can also go back.
  ASSERT_TRUE(t.SetIFD(1));
  EXPECT_EQ(t.GetInteger(256), 320);
  ASSERT_TRUE(t.SetIFD(0));
  EXPECT_EQ(t.GetInteger(256), 640);
  EXPECT_FALSE(t.SetIFD(2));
}

TEST(TIFFin, MalformedStructuresFailQuietly) {
  // Directory chains that loop back are refused at the revisit.
  Builder loop(true);
  int a = loop.AddIfd(), c = loop.AddIfd();
  loop.Short(a, 1, {1});
  loop.Short(c, 1, {2});
  // The chain becomes a, c, a: index 1 is reached, index 2 would be a again. The huge index below
  // must be refused as well, not followed round the loop.
  loop.SetNext(c, loop.IfdOffset(a));
  std::string lb = loop.Build();
  TIFFin t(lb.data(), static_cast<uint32_t>(lb.size()));
  EXPECT_TRUE(t.SetIFD(1));
  EXPECT_FALSE(t.SetIFD(2));
  EXPECT_FALSE(t.SetIFD(1000000));

  Builder self(false);
  int s0 = self.AddIfd();
  self.SetNext(s0, self.IfdOffset(s0));
  std::string sb = self.Build();
  TIFFin ts(sb.data(), static_cast<uint32_t>(sb.size()));
  EXPECT_TRUE(ts.SetIFD(0));
  EXPECT_FALSE(ts.SetIFD(1));

  // Offsets and counts that point past the end or would overflow.
  Builder bad(true);
  int d = bad.AddIfd();
  // Count and offset are both near 2^32, so adding them in 32 bits would wrap to a small number
  // and pass a careless bounds check.
  bad.Raw(d, 1, TIFFascii_string, 0xFFFFFFFFu, 0xFFFFFFF0u);
  // 4 * 0x40000001 wraps to 4, a size that would fit inside the entry, and the 8 would then be
  // taken as the value itself instead of an offset.
  bad.Raw(d, 2, TIFFunsigned_long, 0x40000001u, 8);  // 4 * count wraps in 32 bits
  // Two shorts fit in the entry's four bytes, so this is data and not an offset. In little-endian
  // order the first short is 0x5678.
  bad.Raw(d, 3, TIFFunsigned_short, 2, 0x12345678u);
  bad.Raw(d, 4, 99, 1, 0);  // unknown type
  bad.SetNext(d, 0xFFFFFF00u);
  std::string bb = bad.Build();
  TIFFin tb(bb.data(), static_cast<uint32_t>(bb.size()));
  ASSERT_TRUE(tb.SetIFD(0));
  char buf[16];
  ASSERT_TRUE(tb.FindTag(1));
  EXPECT_EQ(tb.GetData(buf, TIFFascii_string, sizeof buf, 0), 0);
  // buf was never initialised, so this shows that a failed string read still writes a terminator.
  EXPECT_STREQ(buf, "");
  uint32_t lv[4];
  ASSERT_TRUE(tb.FindTag(2));
  EXPECT_EQ(tb.GetData(lv, TIFFunsigned_long, 4, 0), 4);  // reads from offset 8, in bounds
  EXPECT_EQ(tb.GetInteger(3), 0x5678);                    // inline, first value
  EXPECT_EQ(tb.GetInteger(4), 0);
  EXPECT_DOUBLE_EQ(tb.GetReal(4), 0.0);
  EXPECT_FALSE(tb.SetIFD(1));
  // Offset 0 is how TIFF marks the end of a chain, so it can't name a directory.
  EXPECT_FALSE(tb.SeekIFD(0));
  EXPECT_FALSE(tb.SeekIFD(static_cast<uint32_t>(bb.size()) + 1));

  // A directory cut short: entries past the end read as the end of it.
  Builder cut(false);
  int k = cut.AddIfd();
  for (int i = 1; i <= 5; ++i) cut.Short(k, static_cast<uint16_t>(i), {1});
  // Keeps the 8-byte header, the entry count, two whole entries and 6 bytes of the third, 40 bytes
  // in all. The count still says five, so the reader has to notice the end of the data by itself.
  std::string cb = cut.Build().substr(0, 8 + 2 + 12 * 2 + 6);
  TIFFin tc(cb.data(), static_cast<uint32_t>(cb.size()));
  ASSERT_TRUE(tc.SetIFD(0));
  int n = 0;
  for (int tag = tc.FirstTag(); tag; tag = tc.NextTag()) ++n;
  EXPECT_EQ(n, 3);  // the third entry's tag number is still inside
  EXPECT_EQ(tc.GetInteger(3), 0);
}

TEST(TIFFin, GrabAndReleaseStream) {
  Builder b(true);
  int d = b.AddIfd();
  int blob = b.Blob("PAYLOAD");
  b.BlobOffset(d, 513, blob);
  std::string bytes = b.Build();
  TIFFin t(bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint32_t off = 0;
  ASSERT_TRUE(t.SetIFD(0));
  ASSERT_TRUE(t.GetTagValue(513, &off, TIFFunsigned_long));
  // The stream arrives already positioned at the offset. Until it is handed back, the reader
  // refuses other work, as the checks on Ready and SetIFD show.
  std::istream *s = t.GrabStream(off);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(t.state, TIFFgrabbed);
  EXPECT_FALSE(t.Ready());
  EXPECT_FALSE(t.SetIFD(0));
  // One byte more than is read, all zero, so the seven bytes form a terminated string.
  char got[8] = {};
  s->read(got, 7);
  EXPECT_STREQ(got, "PAYLOAD");
  t.ReleaseStream(s);
  EXPECT_TRUE(t.Ready());
  EXPECT_TRUE(t.SetIFD(0));
  EXPECT_EQ(t.GrabStream(static_cast<uint32_t>(bytes.size()) + 1), nullptr);
}

// ---- preview ----

// A w x h RGB JPEG in memory, left half red, right half blue.
std::string MakeJpeg(int w, int h, int components = 3) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  // libjpeg needs its error handler in place before jpeg_create_compress, which may already report
  // errors.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long len = 0;
  // With a null buffer and zero length the library allocates the memory itself. It belongs to the
  // caller, so it outlives the compressor and is released with free once copied.
  jpeg_mem_dest(&c, &mem, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that must be set first.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(w * components);
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < components; ++k)
      row[x * components + k] =
          components == 1 ? 200 : (x < w / 2 ? (k == 0 ? 220 : 20) : (k == 2 ? 220 : 20));
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char *>(mem), len);
  free(mem);
  return out;
}

// The preview belongs to the second directory: 259 gives its compression (6 is JPEG), 513 its
// offset and 514 its length. The first directory only needs to exist.
std::string PreviewBlock(bool ii, const std::string &jpeg, uint16_t compression = 6) {
  Builder b(ii);
  int d0 = b.AddIfd(), d1 = b.AddIfd();
  b.Short(d0, 256, {1});
  int blob = b.Blob(jpeg);
  b.Short(d1, 259, {compression});
  b.BlobOffset(d1, 513, blob);
  b.Long(d1, 514, {static_cast<uint32_t>(jpeg.size())});
  return b.Build();
}

// Reductions are 1, 1/2, 1/4 and 1/8, and the largest result that fits both requested sides is
// taken: 100 x 12 gives 16 x 12, as the height decides. Zero asks for full size, and 1 x 1 stops
// at the eighth, 8 x 6.
TEST_P(ByteOrder, PreviewDecodesWithReduction) {
  std::string block = PreviewBlock(GetParam(), MakeJpeg(64, 48));
  struct Case {
    int reqx, reqy, w, h;
  } cases[] = {
      {0, 0, 64, 48},   {64, 48, 64, 48}, {32, 100, 32, 24},
      {16, 16, 16, 12}, {1, 1, 8, 6},     {100, 12, 16, 12},
  };
  for (const Case &c : cases) {
    TIFFin t(block.data(), static_cast<uint32_t>(block.size()));
    _ImgStruct thm = {c.reqx, c.reqy, &ICS_sRGB, 0, nullptr, nullptr};
    ASSERT_TRUE(GetExifThumbnail(&thm, &t)) << c.reqx << "x" << c.reqy;
    EXPECT_EQ(thm.xres, c.w);
    EXPECT_EQ(thm.yres, c.h);
    ASSERT_NE(thm.img, nullptr);
    // The middle row's first and last pixels lie far from the red and blue border, and the loose
    // limits leave room for JPEG loss.
    const uint8_t *left = thm.img + (thm.yres / 2) * thm.rowsize;
    const uint8_t *right = left + (thm.xres - 1) * 3;
    EXPECT_GT(left[0], 180);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 180);
    EXPECT_LT(right[0], 60);
    PfreeImage(&thm);
  }
}

TEST(Exif, PreviewFailures) {
  std::string jpeg = MakeJpeg(32, 32);
  std::string good = PreviewBlock(true, jpeg);
  // The stated length in tag 514 now runs past the end of the data. This and the next case rely on
  // Builder placing the blob last.
  std::string truncated = good.substr(0, good.size() - jpeg.size() / 2);
  std::string corrupt = good;
  // The explicit length is needed because the replacement consists of NUL bytes, at which a plain
  // C string would end.
  corrupt.replace(corrupt.size() - jpeg.size(), 2, "\x00\x00", 2);  // no SOI
  struct Case {
    const char *what;
    std::string bytes;
    const _ImgColorSpace *csp;
  } cases[] = {
      {"not JPEG compression", PreviewBlock(true, jpeg, 1), &ICS_sRGB},
      {"preview cut off", truncated, &ICS_sRGB},
      {"not a JPEG stream", corrupt, &ICS_sRGB},
      {"gray output requested", good, &ICS_Y8},
  };
  for (const Case &c : cases) {
    TIFFin t(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    // The block itself is still accepted, so the failure that follows comes from the preview.
    ASSERT_TRUE(t.Ready()) << c.what;
    _ImgStruct thm = {0, 0, c.csp, 0, nullptr, nullptr};
    EXPECT_FALSE(GetExifThumbnail(&thm, &t)) << c.what;
    EXPECT_EQ(thm.img, nullptr) << c.what;
  }
  // No second directory.
  Builder one(true);
  one.AddIfd();
  std::string ob = one.Build();
  TIFFin t(ob.data(), static_cast<uint32_t>(ob.size()));
  _ImgStruct thm = {0, 0, &ICS_sRGB, 0, nullptr, nullptr};
  EXPECT_FALSE(GetExifThumbnail(&thm, &t));
  EXPECT_FALSE(GetExifThumbnail(nullptr, &t));
  EXPECT_FALSE(GetExifThumbnail(&thm, nullptr));
}

TEST(Exif, PreviewIntoCallerBuffer) {
  std::string block = PreviewBlock(false, MakeJpeg(16, 8));
  // A 16 x 8 image takes 384 bytes; the extra 7 hold a filler value that exposes writes past the
  // image.
  std::vector<uint8_t> mem(16 * 8 * 3 + 7, 0xAB);
  struct Case {
    int xres, yres, rowsize;
    bool ok;
  } cases[] = {{16, 8, 48, true}, {16, 8, 40, false}, {16, 4, 48, true}, {1, 1, 3, false}};
  for (const Case &c : cases) {
    TIFFin t(block.data(), static_cast<uint32_t>(block.size()));
    _ImgStruct thm = {c.xres, c.yres, &ICS_sRGB, c.rowsize, nullptr, mem.data()};
    // The buffer's size is also the request: 16 x 4 takes the half-size preview,
    // 1 x 1 the eighth, which still does not fit one pixel.
    EXPECT_EQ(GetExifThumbnail(&thm, &t), c.ok);
    EXPECT_EQ(thm.img, mem.data());  // never freed: the image does not own it
  }
  EXPECT_EQ(mem.back(), 0xAB);
}

}  // namespace
