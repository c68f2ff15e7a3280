/*
 * Checks the JPEG reader and writer by making small pictures, storing them as files in a temporary
 * directory and reading them back. Where a decode should be libjpeg's own, the result is compared
 * with it byte for byte; where coding is lossy or the transform differs on purpose, PSNR against
 * the source picture decides. The later tests follow the statistical inverse DCT from its range
 * limit, tables and dequantizer up to its exchange into libjpeg's method table and its runs on
 * worker threads. That transform depends on process-wide state (rand(), the thread count, the
 * vector form), so tests that compare its bits seed the generator and put the other choices back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "image/formats/exif/tiffin.h"
#include "image/formats/jpeg/jpegreader.h"
#include "image/formats/jpeg/jpegwriter.h"
#include "image/formats/jpeg/sfidct.h"
#include "image/formats/jpeg/sfrows.h"
#include "image/formats/jpeg/sfvector.h"
#include "jpegfix.h"
#include "msglog.h"
#include "testutil.h"
#include "tiffbuild.h"

namespace {

using jpegfix::Decode;
using jpegfix::Encode;
using jpegfix::Picture;
using jpegfix::Psnr;

// Four bytes a pixel. The writer must refuse this space, while the reader must accept it for a
// file that is itself CMYK.
const _ImgColorSpace kCMYK = {IDTubyte, IPFcmyk, 1.0f, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}};

// Owns one reader for a scope, so it is closed even when a failing ASSERT leaves the test early.
// The open may give null, which is why tests check ir before using it. The cast in jr() holds
// because the object comes from the JPEG interface's own Open.
struct Reader {
  _ImgReader *ir;
  explicit Reader(const std::string &path) : ir(IRInterfaceJPEG.Open(path.c_str())) {}
  ~Reader() {
    if (ir) IRInterfaceJPEG.Close(ir);
  }
  JPEGReader *jr() const { return static_cast<JPEGReader *>(ir); }
};

// Reads rectangle r at subsample s into a buffer of the caller.
ImgReadErr ReadInto(_ImgReader *ir, std::vector<uint8_t> &out, _ImgRect r, int s,
                    const _ImgColorSpace &cs, int comps) {
  // Each edge is divided before the subtraction, so the size counts positions on the reduced grid.
  // With s = 8, edges 24 and 88 give 11 - 3 = 8 samples. Dividing the width instead could differ
  // when an edge is not a multiple of s.
  out.assign(static_cast<size_t>(r.xright / s - r.xleft / s) * (r.ybottom / s - r.ytop / s) * comps,
             0);
  // The reader may put a buffer of its own in rb when it cannot reduce by exactly s, and rb is
  // gone after the return. Callers therefore pass 1, 2, 4 or 8, the steps for which out itself is
  // filled.
  _ImgReadBuf rb{cs, r, s, out.data()};
  return IRInterfaceJPEG.ReadRec(ir, &rb);
}

// Describes px without copying it: the result points at both px and csp, so the two must outlive
// it. Rows are taken as tightly packed, and px must hold h of them. A quality of zero or less
// leaves the quality flag clear.
_ImgWriteBuf WriteBuf(const std::vector<uint8_t> &px, int w, int h, const _ImgColorSpace *csp,
                      int quality) {
  _ImgWriteBuf wb;
  std::memset(&wb, 0, sizeof wb);
  wb.xres = w;
  wb.yres = h;
  // For 131 sRGB pixels this is 131 * 1 * 3 = 393 bytes, with no padding at the end of a row.
  wb.rowsize = w * ImgDataSize[csp->dtype] * ImgPixelLen[csp->format];
  wb.pixAspect = 1;
  wb.csp = csp;
  wb.img = px.data();
  if (quality > 0) {
    wb.info.flags = IIFquality;
    wb.info.quality = quality;
  }
  return wb;
}

// GoogleTest builds a new fixture for each test, so each has its own directory and two tests can
// use the same file name without meeting.
class JpegTest : public ::testing::Test {
 protected:
  testutil::TempDir dir;
};

TEST_F(JpegTest, WriteThenReadBack) {
  struct Case {
    const _ImgColorSpace *csp;
    int comps;
    const char *encoding;
    ImgPixelFormat format;
  } cases[] = {{&ICS_sRGB, 3, "DCT YCbCr", IPFrgb}, {&ICS_Y8, 1, "DCT grayscale", IPFy}};
  // Neither side is a multiple of 8 (131 = 16 * 8 + 3, 77 = 9 * 8 + 5), so the last block column
  // and row are partly filled.
  const int w = 131, h = 77;
  for (const Case &c : cases) {
    std::vector<uint8_t> px = Picture(w, h, c.comps);
    std::string path = dir.file(std::string("rt") + c.encoding + ".jpg");
    _ImgWriteBuf wb = WriteBuf(px, w, h, c.csp, 90);
    int len = JPEGwriteImage(path.c_str(), &wb);
    // Success is reported as the file's length in bytes, which the next check compares with the
    // file system; zero stands for a refusal.
    ASSERT_GT(len, 0);
    EXPECT_EQ(static_cast<uintmax_t>(len), std::filesystem::file_size(path));
    EXPECT_STREQ(IWInterfaceJPEG.SupportedCS(c.csp, 0),
                 c.comps == 3 ? "JPEG DCT YCbCr" : "JPEG DCT grayscale");

    Reader r(path);
    ASSERT_NE(r.ir, nullptr);
    EXPECT_EQ(r.ir->errCode, IREnone);
    EXPECT_EQ(r.ir->xres, w);
    EXPECT_EQ(r.ir->yres, h);
    EXPECT_STREQ(r.ir->encoding, c.encoding);
    EXPECT_EQ(r.ir->cs.format, c.format);
    EXPECT_EQ(r.ir->ri, &IRInterfaceJPEG);
    std::vector<uint8_t> got;
    ASSERT_EQ(ReadInto(r.ir, got, {0, w, 0, h}, 1, *c.csp, c.comps), IREnone);
    EXPECT_GT(Psnr(px.data(), got.data(), px.size()), 30.0);
  }
}

TEST_F(JpegTest, WriterRefusals) {
  // Twelve bytes a pixel are enough for three floats, the widest space tried here, so the buffer
  // covers the described picture in both cases.
  std::vector<uint8_t> px(16 * 16 * 12, 100);
  const _ImgColorSpace *bad[] = {&ICS_RGB709, &kCMYK};
  for (const _ImgColorSpace *csp : bad) {
    std::string path = dir.file("refused.jpg");
    _ImgWriteBuf wb = WriteBuf(px, 16, 16, csp, 50);
    EXPECT_EQ(JPEGwriteImage(path.c_str(), &wb), 0);
    // A refusal must also leave nothing at the path. Both spaces use the same name, so a file left
    // by the first would show up again in the second.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(JPEGsupportedCS(csp, 50), nullptr);
  }
  // This description is acceptable in itself, so each call below fails for one reason: the path,
  // the missing description or the missing directory. The width is spoiled last because that
  // changes wb for good.
  _ImgWriteBuf wb = WriteBuf(px, 16, 16, &ICS_sRGB, 50);
  EXPECT_EQ(JPEGwriteImage(nullptr, &wb), 0);
  EXPECT_EQ(JPEGwriteImage("", &wb), 0);
  EXPECT_EQ(JPEGwriteImage(dir.file("x.jpg").c_str(), nullptr), 0);
  EXPECT_EQ(JPEGwriteImage(dir.file("no/such/dir.jpg").c_str(), &wb), 0);
  wb.xres = 0;
  EXPECT_EQ(JPEGwriteImage(dir.file("x.jpg").c_str(), &wb), 0);
}

// A JPEG file has no field for the quality setting, so the reader has to work it out from what the
// file does hold. The values lie on both sides of 50, where libjpeg's scaling of its quantization
// tables changes formula, and include the top end. The estimate must be exact.
TEST_F(JpegTest, QualityEstimate) {
  const int w = 64, h = 48;
  std::vector<uint8_t> px = Picture(w, h, 3);
  for (int q : {25, 50, 90, 100}) {
    std::string path = dir.file("q" + std::to_string(q) + ".jpg");
    _ImgWriteBuf wb = WriteBuf(px, w, h, &ICS_sRGB, q);
    ASSERT_GT(JPEGwriteImage(path.c_str(), &wb), 0);
    Reader r(path);
    ASSERT_NE(r.ir, nullptr);
    _ImgInfo info;
    // Zeroed first, so that a flag found set afterwards was set by GetInfo.
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(IRInterfaceJPEG.GetInfo(r.ir, &info), IREnone);
    EXPECT_TRUE(info.flags & IIFquality);
    EXPECT_EQ(info.quality, q);
  }
}

// Separates two outcomes. Content that is not JPEG, or no file at all, gives a null reader and no
// message, so another reader may be tried quietly. A file that is empty or stops within its header
// gives a reader object that carries the error, and one cut within the scan still gives a picture.
TEST_F(JpegTest, NotJpegAndTruncatedFiles) {
  const int n = 256;
  std::vector<uint8_t> px = Picture(n, n, 3);
  std::string good = dir.file("good.jpg");
  ASSERT_TRUE(Encode(good, px, n, n, 3, 75));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is handed back for opening.
  auto write = [&](const char *name, const std::string &b) {
    std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << b;
    return p;
  };
  // Kept as a pointer: the check after the three opens compares addresses, not message texts.
  const char *before = dmessage_record[DMCdata];
  // A PNG signature under a .jpg name: the content decides, not the suffix.
  EXPECT_EQ(IRInterfaceJPEG.Open(write("png.jpg", "\x89PNG\r\n\x1a\n0000IHDR").c_str()), nullptr);
  EXPECT_EQ(IRInterfaceJPEG.Open(dir.file("missing.jpg").c_str()), nullptr);
  EXPECT_EQ(IRInterfaceJPEG.Open(nullptr), nullptr);
  EXPECT_EQ(dmessage_record[DMCdata], before);  // nothing was reported

  // The three cuts leave no bytes at all, 300 bytes that end within the header, and the two bytes
  // of the start marker alone.
  struct Case {
    const char *name;
    std::string bytes;
  } cut[] = {
      {"empty.jpg", ""}, {"header.jpg", bytes.substr(0, 300)}, {"soi.jpg", bytes.substr(0, 2)}};
  for (const Case &c : cut) {
    Reader r(write(c.name, c.bytes));
    // Open must return an object even though the header could not be read, since the error code
    // and message are kept in it. Reader then closes it as usual.
    ASSERT_NE(r.ir, nullptr) << c.name;
    EXPECT_EQ(r.ir->errCode, IREtruncated) << c.name << ": " << r.ir->errMsg;
    EXPECT_NE(r.ir->errMsg[0], '\0');
    // The error trap is disarmed on the fatal-error path as on any other.
    EXPECT_EQ(static_cast<JPEGReader *>(r.ir)->cinfo.client_data, nullptr) << c.name;
    std::vector<uint8_t> out;
    // Reading from a reader whose open failed must return an error too, and must leave the error
    // trap disarmed again.
    EXPECT_NE(ReadInto(r.ir, out, {0, 8, 0, 8}, 1, ICS_sRGB, 3), IREnone);
    EXPECT_EQ(static_cast<JPEGReader *>(r.ir)->cinfo.client_data, nullptr) << c.name;
  }

  // Cut in the middle of the scan: the rows still come, gray-filled.
  Reader r(write("half.jpg", bytes.substr(0, bytes.size() / 2)));
  ASSERT_NE(r.ir, nullptr);
  ASSERT_EQ(r.ir->errCode, IREnone) << r.ir->errMsg << " size " << bytes.size();
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadInto(r.ir, out, {0, n, 0, n}, 1, ICS_sRGB, 3), IREnone);
  // n * n / 4 * 3 is 49152 bytes, the first 64 of the 256 rows. Half of the file's bytes reach
  // past them, so these rows compare well with the source, while the gray fill pulls the PSNR of
  // the whole picture down.
  EXPECT_GT(Psnr(px.data(), out.data(), n * n / 4 * 3), 25.0);  // the top is intact
  EXPECT_LT(Psnr(px.data(), out.data(), px.size()), 20.0);      // the rest is not
}

TEST_F(JpegTest, CmykFiles) {
  const int w = 40, h = 24;
  std::vector<uint8_t> px = Picture(w, h, 4);
  std::string path = dir.file("cmyk.jpg");
  ASSERT_TRUE(Encode(path, px, w, h, 4, 90));
  Reader r(path);
  ASSERT_NE(r.ir, nullptr);
  EXPECT_STREQ(r.ir->encoding, "DCT CMYK");
  EXPECT_EQ(r.ir->cs.format, IPFcmyk);

  std::vector<uint8_t> out;
  // The reader does not convert CMYK to RGB: it refuses with a message. The refusal must not spoil
  // the reader, as the next read uses the same one.
  EXPECT_EQ(ReadInto(r.ir, out, {0, w, 0, h}, 1, ICS_sRGB, 3), IREunknown);
  EXPECT_NE(r.ir->errMsg[0], '\0');
  // A read from the top starts again, now in the file's own space.
  ASSERT_EQ(ReadInto(r.ir, out, {0, w, 0, h}, 1, kCMYK, 4), IREnone);
  EXPECT_GT(Psnr(px.data(), out.data(), px.size()), 30.0);
}

// The decoder can reduce by 1, 2, 4 or 8, and takes the largest of these that does not exceed the
// request: 3 gives 2, 7 gives 4 and 16 gives 8. The scale used comes back in rb.subsample, so a
// caller has to look there and do the rest of the reduction itself.
TEST_F(JpegTest, SubsampleToScale) {
  const int w = 160, h = 96;
  std::string path = dir.file("scale.jpg");
  ASSERT_TRUE(Encode(path, Picture(w, h, 3), w, h, 3, 80));
  struct Case {
    int s, scale;
  } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 8}, {9, 8}, {16, 8}};
  for (const Case &c : cases) {
    Reader r(path);
    ASSERT_NE(r.ir, nullptr);
    std::vector<uint8_t> mine(static_cast<size_t>(w) * h * 3);
    _ImgReadBuf rb{ICS_sRGB, {0, w, 0, h}, c.s, mine.data()};
    ASSERT_EQ(IRInterfaceJPEG.ReadRec(r.ir, &rb), IREnone) << c.s;
    EXPECT_EQ(rb.subsample, c.scale) << c.s;
    EXPECT_EQ(r.jr()->scale, c.scale);
    // When the request is itself a decoder scale, the caller's buffer is filled and the right edge
    // is cut to whole samples. Width 160 divides by 1, 2, 4 and 8, so the edge stays at 160 here.
    if (c.s == c.scale) {
      EXPECT_EQ(rb.buf, mine.data());
      EXPECT_EQ(rb.r.xright, w - w % c.s);
    } else {
      // A buffer of its own holding one reduced scanline over the full width.
      EXPECT_NE(rb.buf, mine.data());
      EXPECT_EQ(rb.r.xleft, 0);
      EXPECT_EQ(rb.r.xright, w);
      // One reduced scanline stands for scale rows of the file, so a request of 5 comes back as
      // four file rows. The buffer then belongs to the caller, who has to free it.
      EXPECT_EQ(rb.r.ybottom - rb.r.ytop, c.scale);
      std::free(rb.buf);
    }
  }
}

TEST_F(JpegTest, ReducedDecodesEqualLibjpeg) {
  const int w = 203, h = 117;  // not multiples of 8: partial blocks and rows
  for (bool progressive : {false, true}) {
    std::string path = dir.file(progressive ? "prog.jpg" : "base.jpg");
    ASSERT_TRUE(Encode(path, Picture(w, h, 3, 7), w, h, 3, 85, progressive));
    for (int s : {2, 4, 8}) {
      jpegfix::Decoded ref = Decode(path, s);
      Reader r(path);
      ASSERT_NE(r.ir, nullptr);
      // Only whole samples are asked for. At s = 8 this is 200 by 112, or 25 by 14 samples, while
      // libjpeg rounds the width up to 26. The two pictures then have different row lengths, so
      // they are compared row by row, each with its own stride.
      const int rw = w - w % s, rh = h - h % s;
      std::vector<uint8_t> got;
      ASSERT_EQ(ReadInto(r.ir, got, {0, rw, 0, rh}, s, ICS_sRGB, 3), IREnone);
      for (int y = 0; y < rh / s; ++y)
        ASSERT_EQ(0, std::memcmp(&got[static_cast<size_t>(y) * (rw / s) * 3],
                                 &ref.px[static_cast<size_t>(y) * ref.w * 3], (rw / s) * 3))
            << "s " << s << " row " << y;

      // An inner rectangle is cut out of the same rows.
      std::vector<uint8_t> part;
      // In reduced samples this is columns 3 to 10 and rows 2 to 8, so 8 by 7 samples, which is
      // where the + 3 and y + 2 in the reference index come from.
      const _ImgRect in = {3 * s, 11 * s, 2 * s, 9 * s};
      ASSERT_EQ(ReadInto(r.ir, part, in, s, ICS_sRGB, 3), IREnone);  // backward: rereads
      for (int y = 0; y < 7; ++y)
        ASSERT_EQ(0, std::memcmp(&part[static_cast<size_t>(y) * 8 * 3],
                                 &ref.px[(static_cast<size_t>(y + 2) * ref.w + 3) * 3], 8 * 3));
    }
  }
}

// The plain decode is libjpeg's own full-size decode, bit for bit; without
// it the full-size decode is the statistical one, which differs.
TEST_F(JpegTest, PlainDecodeEqualsLibjpeg) {
  const int w = 203, h = 117;
  const std::string path = dir.file("plain.jpg");
  ASSERT_TRUE(Encode(path, Picture(w, h, 3, 9), w, h, 3, 75, false));
  const jpegfix::Decoded ref = Decode(path, 1, JDCT_ISLOW);
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain" : "statistical");
    Reader r(path);
    ASSERT_NE(r.ir, nullptr);
    if (plain) {
      // Asked for after the open and before the first read, so that the whole picture is decoded
      // this way. The return value tells whether the request was taken; a null reader gives false.
      EXPECT_TRUE(JRplainDecode(r.ir));
    }
    std::vector<uint8_t> got;
    ASSERT_EQ(ReadInto(r.ir, got, {0, w, 0, h}, 1, ICS_sRGB, 3), IREnone);
    ASSERT_EQ(got.size(), ref.px.size());
    // Checks both directions at once: equal bytes are required with the plain decode, and
    // different bytes without it.
    EXPECT_EQ(got == ref.px, plain);
  }
  EXPECT_FALSE(JRplainDecode(nullptr));
}

TEST_F(JpegTest, BackwardRequestsReread) {
  const int w = 96, h = 128, s = 2;
  std::string path = dir.file("back.jpg");
  ASSERT_TRUE(Encode(path, Picture(w, h, 3, 3), w, h, 3, 70));
  jpegfix::Decoded ref = Decode(path, s);
  Reader r(path);
  ASSERT_NE(r.ir, nullptr);
  // The order matters: a skip forward to 100, a step back, the same row again (also backward, as
  // the reader has moved on to 42), the top, the last scanline at 128 - 2 = 126, and back once
  // more.
  const int tops[] = {100, 40, 40, 0, 126, 2};
  for (int top : tops) {
    std::vector<uint8_t> got;
    ASSERT_EQ(ReadInto(r.ir, got, {0, w, top, top + s}, s, ICS_sRGB, 3), IREnone) << top;
    EXPECT_EQ(0,
              std::memcmp(got.data(), &ref.px[static_cast<size_t>(top / s) * ref.w * 3], ref.w * 3))
        << top;
    // The reader's next rectangle must start just below the rows delivered, whether they were
    // reached by skipping or by rereading.
    EXPECT_EQ(r.ir->nr.ytop, top + s);
  }
  // Reading without a buffer walks the file scanline by scanline.
  ASSERT_EQ(r.ir->fr.ytop, 0);
  _ImgReadBuf rb{ICS_sRGB, {0, w, 0, s}, s, nullptr};
  for (int y = 0; y < 3; ++y) {
    // A null buffer asks the reader to allocate one, which the caller frees. It has to be cleared
    // on each turn, or the pointer freed the turn before would be passed in as a buffer.
    rb.buf = nullptr;
    // The last read above ended at row 4, so the first request here, for rows 0 to 2, goes
    // backward; the next two follow on from it.
    rb.r = {0, w, r.ir->nr.ytop == h ? 0 : y * s, y * s + s};
    ASSERT_EQ(IRInterfaceJPEG.ReadRec(r.ir, &rb), IREnone);
    EXPECT_EQ(rb.r.ytop, y * s);
    EXPECT_EQ(0, std::memcmp(rb.buf, &ref.px[static_cast<size_t>(y) * ref.w * 3], ref.w * 3));
    std::free(rb.buf);
  }
}

TEST_F(JpegTest, BadRequests) {
  std::string path = dir.file("req.jpg");
  ASSERT_TRUE(Encode(path, Picture(32, 32, 3), 32, 32, 3, 75));
  Reader r(path);
  ASSERT_NE(r.ir, nullptr);
  // In order: no width, no height, a left edge below zero, and a right and a bottom edge one past
  // the 32 by 32 picture. Rectangles list left, right, top, bottom.
  const _ImgRect rects[] = {
      {0, 0, 0, 8}, {0, 8, 8, 8}, {-1, 8, 0, 8}, {0, 33, 0, 8}, {0, 8, 0, 33}};
  std::vector<uint8_t> buf(32 * 32 * 3);
  for (const _ImgRect &rc : rects) {
    _ImgReadBuf rb{ICS_sRGB, rc, 1, buf.data()};
    EXPECT_EQ(IRInterfaceJPEG.ReadRec(r.ir, &rb), IREunknown);
    EXPECT_STREQ(r.ir->errMsg, "JPEG reader routine failure");
  }
  _ImgReadBuf rb{ICS_sRGB, {0, 8, 0, 8}, 0, buf.data()};
  EXPECT_EQ(IRInterfaceJPEG.ReadRec(r.ir, &rb), IREunknown);
  EXPECT_EQ(IRInterfaceJPEG.ReadRec(r.ir, nullptr), IREunknown);
  // Still usable afterwards.
  rb.subsample = 1;
  EXPECT_EQ(IRInterfaceJPEG.ReadRec(r.ir, &rb), IREnone);
}

// ---- metadata and preview ----

std::string ExifApp1(const std::string &preview) {
  // Builds an APP1 payload with two main directories and an EXIF sub-directory. The capture date
  // sits in the sub-directory and is reached through the link from the first directory, and the
  // preview hangs on the second, so a reader has to follow both ways to find everything.
  tiffbuild::Builder b(false);
  int d0 = b.AddIfd(), d1 = b.AddIfd(), ex = b.AddIfd(false);
  b.Ascii(d0, 271, "Maker");
  b.Ascii(d0, 272, "Model");
  b.Ascii(d0, 305, "1.0");
  b.Link(d0, 34665, ex);
  b.Ascii(ex, 36867, "2004:06:07 08:09:10");
  b.Short(d1, 259, {6});
  int blob = b.Blob(preview);
  b.BlobOffset(d1, 513, blob);
  // The length has to be that of the blob the entry before it points to, since together the two
  // mark out the preview's bytes.
  b.Long(d1, 514, {static_cast<uint32_t>(preview.size())});
  // The length is given because the prefix contains zero bytes: built from the literal alone, the
  // string would stop after "Exif".
  return std::string("Exif\0\0", 6) + b.Build();
}

TEST_F(JpegTest, ExifMetadataAndPreview) {
  std::string prevPath = dir.file("prev.jpg");
  ASSERT_TRUE(Encode(prevPath, Picture(80, 60, 3, 9), 80, 60, 3, 80));
  std::string preview;
  {
    std::ifstream in(prevPath, std::ios::binary);
    preview.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string path = dir.file("exif.jpg");
  // The short block comes first, so the reader has to pass over it and go on to the next APP1
  // instead of giving up on metadata.
  std::vector<jpegfix::Marker> markers = {
      {JPEG_APP0 + 1, std::string("Exif\0\0abcdefghi", 15)},  // too short: ignored
      {JPEG_APP0 + 1, ExifApp1(preview)}};
  ASSERT_TRUE(Encode(path, Picture(160, 120, 3), 160, 120, 3, 90, false, markers));
  Reader r(path);
  ASSERT_NE(r.ir, nullptr);
  _ImgInfo info;
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(IRInterfaceJPEG.GetInfo(r.ir, &info), IREnone);
  EXPECT_TRUE(info.flags & IIFsource);
  EXPECT_TRUE(info.flags & IIFcapdate);
  EXPECT_STREQ(info.capdate, "2004:06:07 08:09:10");
  EXPECT_STREQ(info.source.make, "Maker");
  EXPECT_EQ(info.quality, 90);

  // A box of 40 by 40 is asked for. The 80 by 60 preview keeps its shape, so the result is smaller
  // than the box in height, and xres and yres are changed to say so.
  _ImgStruct thm = {40, 40, &ICS_sRGB, 0, nullptr, nullptr};
  ASSERT_EQ(IRInterfaceJPEG.GetThumbnail(r.ir, &thm), IREnone);
  EXPECT_EQ(thm.xres, 40);  // 80 x 60 reduced by 2
  EXPECT_EQ(thm.yres, 30);
  jpegfix::Decoded ref = Decode(prevPath, 2, JDCT_ISLOW, JCS_RGB);
  // One comparison over the whole picture works because the thumbnail's rows are packed: 40 * 3 =
  // 120 bytes each, as in the reference.
  EXPECT_EQ(0, std::memcmp(thm.img, ref.px.data(), ref.px.size()));
  PfreeImage(&thm);

  // Without EXIF there is no preview.
  std::string plain = dir.file("plain.jpg");
  ASSERT_TRUE(Encode(plain, Picture(16, 16, 3), 16, 16, 3, 75));
  Reader p(plain);
  ASSERT_NE(p.ir, nullptr);
  _ImgStruct none = {0, 0, &ICS_sRGB, 0, nullptr, nullptr};
  EXPECT_EQ(IRInterfaceJPEG.GetThumbnail(p.ir, &none), IREunsupported);
  EXPECT_STREQ(p.ir->errMsg, "no thumbnail");
}

TEST_F(JpegTest, MalformedExifBlocksAreHarmless) {
  // Each APP1 below is broken in its own way; the picture must still open and
  // report its quality, and nothing may be taken from the block.
  auto tiff = [](uint32_t first, uint16_t count, uint32_t entryCount) {
    tiffbuild::Builder b(true);
    int d = b.AddIfd();
    // The value offset lies far beyond the block, so the entry is out of bounds even with a count
    // of 1. With a count of 0xFFFFFFFF the sum of offset and length no longer fits 32 bits either,
    // which a check made in 32-bit arithmetic could miss.
    b.Raw(d, 271, TIFFascii_string, entryCount, 0xFFFFFF00u);
    b.Link(d, 34665, d);  // the EXIF sub-directory is the directory itself
    std::string t = b.Build();
    // Bytes 4 to 7 of the structure hold the offset of the first directory, low byte first. With
    // that offset at 8, bytes 8 and 9 are its entry count; a count argument of 0 keeps the one
    // that was built. At 12 bytes an entry, 0xFFFF entries would need 786420 bytes.
    t[4] = static_cast<char>(first);
    t[5] = static_cast<char>(first >> 8);
    t[6] = static_cast<char>(first >> 16);
    t[7] = static_cast<char>(first >> 24);
    if (count) {
      t[8] = static_cast<char>(count);
      t[9] = static_cast<char>(count >> 8);
    }
    return std::string("Exif\0\0", 6) + t;
  };
  struct Case {
    const char *what;
    std::string app1;
  } cases[] = {
      {"odd size, header only", std::string("Exif\0\0II*\0\x08\0\0\0\x01\0\x07", 17)},
      {"first directory past the end", tiff(0x7FFFFFF0u, 0, 1)},
      {"entry count beyond the block", tiff(8, 0xFFFF, 1)},
      {"value count that overflows", tiff(8, 0, 0xFFFFFFFFu)},
      {"not a TIFF structure", std::string("Exif\0\0XX*\0\x08\0\0\0\0\0\0\0\0\0", 20)},
  };
  for (const Case &c : cases) {
    std::string path = dir.file("bad.jpg");
    ASSERT_TRUE(Encode(path, Picture(16, 16, 3), 16, 16, 3, 90, false, {{JPEG_APP0 + 1, c.app1}}));
    Reader r(path);
    ASSERT_NE(r.ir, nullptr) << c.what;
    _ImgInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(IRInterfaceJPEG.GetInfo(r.ir, &info), IREnone) << c.what;
    // The mask leaves the quality flag free, since quality does not come from the EXIF block, and
    // the next check rules out the source flag on its own. The capture date flag falls under the
    // mask and must be clear.
    EXPECT_EQ(info.flags & ~(IIFsource | IIFquality), 0) << c.what;
    EXPECT_FALSE(info.flags & IIFsource) << c.what;
    EXPECT_EQ(info.quality, 90) << c.what;
    _ImgStruct thm = {0, 0, &ICS_sRGB, 0, nullptr, nullptr};
    EXPECT_EQ(IRInterfaceJPEG.GetThumbnail(r.ir, &thm), IREunsupported) << c.what;
    EXPECT_EQ(thm.img, nullptr);
  }
}

TEST_F(JpegTest, OpensBySuffixAndRendersReduced) {
  const int w = 240, h = 160;
  const std::vector<uint8_t> px = Picture(w, h, 3, 21);
  for (const char *name : {"photo.JPG", "photo.jpeg", "photo.Jpg"}) {
    std::string path = dir.file(name);
    ASSERT_TRUE(Encode(path, px, w, h, 3, 85));
    _ImgReader *ir = PopenImageF(path.c_str(), 1, nullptr);
    ASSERT_NE(ir, nullptr) << name;
    EXPECT_EQ(ir->ri, &IRInterfaceJPEG);
    // 240 x 160 into 30 x 20: the decoder reduces by 8 by itself, so the
    // render is libjpeg's own 1/8 picture.
    _ImgStruct out = {30, 20, &ICS_sRGB, 0, nullptr, nullptr};
    ASSERT_EQ(PrenderImageR(&out, ir, 1), 1) << name;
    jpegfix::Decoded ref = Decode(path, 8, JDCT_FLOAT, JCS_RGB);
    ASSERT_EQ(ref.w, 30);
    // The render's rows may be padded, so they are stepped by rowsize, while the reference has
    // exactly 90 bytes a row.
    for (int y = 0; y < 20; ++y)
      EXPECT_EQ(0, std::memcmp(out.img + y * out.rowsize, &ref.px[y * 30 * 3], 30 * 3)) << y;
    PfreeImage(&out);
    ir->ri->Close(ir);
  }
}

TEST(JpegRegistry, ReaderIsBuiltIn) {
  bool found = false;
  // The table ends at its first null entry, or at PIREADER_MAX when it is full.
  for (int i = 0; i < PIREADER_MAX && PIReaderI[i]; ++i) found |= PIReaderI[i] == &IRInterfaceJPEG;
  EXPECT_TRUE(found);
  EXPECT_STREQ(IRInterfaceJPEG.suffixList, "JPEG.jpg.jfif.jff.jiff");
  EXPECT_EQ(IRInterfaceJPEG.NextImage, nullptr);
  EXPECT_EQ(IRInterfaceJPEG.ToneMapping, nullptr);
  EXPECT_STREQ(IWInterfaceJPEG.suffix, "jpg");
}

TEST(JpegMarkers, ExifAndJfifRecognition) {
  _ImgInfo info;
  std::memset(&info, 0, sizeof info);
  const uint8_t jfif[] = {'J', 'F', 'I', 'F', 0, 1, 2};
  EXPECT_EQ(getJFIF(jfif, sizeof jfif, &info), 1);
  // Four bytes hold the letters but not the zero that ends the identifier, so the block is not
  // taken as JFIF.
  EXPECT_EQ(getJFIF(jfif, 4, &info), 0);
  std::string app1 = ExifApp1("x");
  const auto *d = reinterpret_cast<const uint8_t *>(app1.data());
  EXPECT_EQ(getExif(d, static_cast<unsigned>(app1.size()), &info), 1);
  // The same valid block cut to 15 bytes is refused for its length alone, the size of the short
  // marker in the metadata test above.
  EXPECT_EQ(getExif(d, 15, &info), 0);
  std::string bad = app1;
  bad[4] = 'x';
  EXPECT_EQ(getExif(reinterpret_cast<const uint8_t *>(bad.data()),
                    static_cast<unsigned>(bad.size()), &info),
            0);
  // No reader gives -1, which cannot be mistaken for a quality.
  EXPECT_EQ(JRgetQuality(nullptr), -1);
}

// ---- the statistical inverse DCT ----

// Puts back the process-wide choices a test makes.
struct SfChoices {
  // Read when the object is made, so it has to be declared before the test changes the form.
  SfVecPath path = sf_vec_path();
  ~SfChoices() {
    // Zero returns to the machine's own thread count; an explicit count set earlier is not kept.
    sf_idct_set_threads(0);
    sf_set_vec_path(path);
  }
};

// The input is eight times a sample centred on zero. The expected values follow 128 + floor((x +
// 4) / 8), limited to 0 to 255: 4 gives 129, -4 stays at 128, -5 gives 127 and -1020 gives 1.
// Values too large to convert must still end at the proper limit, and NaN gives 255.
TEST(SfIdct, OutputRangeLimit) {
  struct Case {
    float x;
    int want;
  } cases[] = {{0, 128},     {3.9f, 128}, {4, 129},   {-4, 128},  {-5, 127},
               {1016, 255},  {2000, 255}, {-1024, 0}, {-1021, 0}, {-1020, 1},
               {1e20f, 255}, {-1e20f, 0}, {NAN, 255}};
  for (const Case &c : cases) EXPECT_EQ(byte_range_limit(c.x), c.want) << c.x;
}

TEST(SfIdct, InverseDctMatchesItsDefinition) {
  // The transform against a direct evaluation of the 8x8 inverse DCT, with
  // plain dequantization (component 4 has no statistics); byte_range_limit
  // is applied to 8 times the exact sample.
  jpeg_component_info comp{};
  JQUANT_TBL qt{};
  // The fixed seed makes the same tables and blocks on every run, so a failure can be repeated.
  std::mt19937 rng(23);
  for (int k = 0; k < 64; ++k) qt.quantval[k] = static_cast<UINT16>(1 + rng() % 40);
  comp.quant_table = &qt;
  comp.component_id = 4;
  for (int trial = 0; trial < 50; ++trial) {
    JCOEF coef[64] = {};
    coef[0] = static_cast<JCOEF>(static_cast<int>(rng() % 120) - 60);
    for (int k = 1; k < 64; ++k)
      if (rng() % 4 == 0) coef[k] = static_cast<JCOEF>(static_cast<int>(rng() % 31) - 15);
    if (trial == 0) coef[0] = 400;  // saturates
    JSAMPLE out[8][8];
    JSAMPROW rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = out[r];
    jpeg_sf_idct_float(nullptr, &comp, coef, rows, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            sum += cu * cv * coef[v * 8 + u] * qt.quantval[v * 8 + u] *
                   std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        // The sum over 4 is the sample, and the range limit wants eight times that. For a block
        // with a DC of 16 and a step of 2 alone, the sum is 0.5 * 32 = 16, the sample 4, the
        // argument 32 and the byte 132.
        const int want = byte_range_limit(static_cast<float>(8 * sum / 4));
        // One level of difference is allowed, since float rounding can fall on the other side of a
        // rounding edge.
        EXPECT_LE(std::abs(out[y][x] - want), 1) << trial << " " << y << " " << x;
      }
  }
}

TEST(SfIdct, BiasIndex) {
  unsigned char row[16];
  // A ramp from 64 to 184 in steps of 8, so each bin has its own bias and bin 8 has none (128).
  for (int i = 0; i < 16; ++i) row[i] = static_cast<unsigned char>(128 + (i - 8) * 8);
  for (int i = 0; i < 16; ++i) {
    // A magnitude just below edge i falls in bin i.
    const float d = ordinateQT[i] * 0.999f;
    const float w = i == 0 ? ordinateQT[0] : ordinateQT[i] - ordinateQT[i - 1];
    for (float s : {0.1f * w, 0.5f * w, w, 3 * w}) {
      // The bias is scaled by the ratio of s to the bin's width. Bin 12 holds 160, so with s = w,
      // t is 0.5 and the index 3; with s = 3w, bin 0 gives t = -3 and is held at -11. The cast
      // cuts toward zero, so indexes stay within -11 to 11.
      const float t = (row[i] - 128) / 64.0f * s / w;
      const int want = t <= -2 ? -11 : t >= 2 ? 11 : static_cast<int>(6 * t);
      EXPECT_EQ(getQTindex(row, d, s), want) << i << " " << s;
    }
  }
  unsigned char flat[16];
  std::memset(flat, 128, sizeof flat);
  EXPECT_EQ(getQTindex(flat, 0.5f, 1.0f), 0);
  EXPECT_EQ(getQTindex(flat, 5.0f, 1e9f), 0);  // past the last edge
}

TEST(SfIdct, TablesKeepTheirShapes) {
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 64; ++k) EXPECT_LE(componTabQT0[c][k][0], 19) << c << " " << k;
  for (int r = 0; r < 20; ++r)
    for (int j = 0; j < 37; ++j) {
      EXPECT_GE(distSmall[r][j], 0.0f);
      EXPECT_LE(distSmall[r][j], 0.5f);
    }
  for (int r = 0; r < 12; ++r)
    for (int j = 0; j < 29; ++j) {
      EXPECT_GE(distLarge[r][j], -0.5f);
      EXPECT_LE(distLarge[r][j], 0.5f);
    }
  // The edges are spaced evenly in the logarithm: the last is 1, the first about 0.00154, and each
  // is about 1.54 times the one before.
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(ordinateQT[i], std::pow(10.0, 3.0 * (i - 15) / 16), 1e-6);
}

TEST(SfIdct, DequantizerClassesAndBounds) {
  float q[64];
  int16_t blk[64];
  std::mt19937 rng(5);
  for (int k = 0; k < 64; ++k) q[k] = static_cast<float>(1 + rng() % 60);
  struct Case {
    int id;
    int dc;
    bool statistical;
  } cases[] = {{1, 10, true}, {1, -200, false}, {2, 10, false}, {3, 10, false}, {4, 10, false}};
  for (const Case &c : cases) {
    for (int k = 0; k < 64; ++k) blk[k] = static_cast<int16_t>(static_cast<int>(rng() % 7) - 3);
    blk[0] = static_cast<int16_t>(c.dc);
    DCTdequantizer dq;
    dq.SetQuantizer(c.id, q, blk);
    EXPECT_EQ(dq.cid, c.statistical ? 0 : -1) << c.id << " " << c.dc;
    for (int col = 0; col < 8; ++col) {
      // GetRowEntry takes a row alone; the column comes from cpos, which has to be set first.
      dq.cpos = col;
      for (int row = 0; row < 8; ++row) {
        const int k = row * 8 + col;
        const float v = dq.GetRowEntry(row);
        if (!c.statistical) {
          EXPECT_EQ(v, blk[k] * q[k]);
        } else {
          // Within a third of a step of the bin centre, and inside the bin
          // for coefficients quantized to zero.
          EXPECT_LE(std::fabs(v - blk[k] * q[k]), 0.67f * 0.5f * q[k] + 1e-4f) << k;
        }
      }
    }
  }
}

TEST(SfIdct, WholeBlockPathMatchesPerCoefficientPath) {
  // The decoder uses All(), in each form the processor can run; the
  // per-coefficient definition is the reference.
  SfChoices keep;
  for (SfVecPath form : {SVPportable, SVPavx2}) {
    // A form the processor cannot run is refused and skipped, so the portable one is still tested
    // on such a machine.
    if (!sf_set_vec_path(form)) continue;
    std::mt19937 rng(17);
    for (int trial = 0; trial < 200; ++trial) {
      float q[64];
      int16_t blk[64];
      const int qmax = trial % 2 ? 8 : 120;        // fine and coarse steps
      const int amp = trial % 4 == 3 ? 1000 : 20;  // and some large coefficients
      for (int k = 0; k < 64; ++k) {
        q[k] = static_cast<float>(1 + rng() % qmax);
        blk[k] =
            rng() % 3 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
      }
      blk[0] = static_cast<int16_t>(static_cast<int>(rng() % 200) - 60);
      DCTdequantizer dq;
      dq.SetQuantizer(1, q, blk);
      float all[64];
      dq.All(all);
      // The floats must be equal, not merely close, since a difference here could change a decoded
      // byte between machines.
      for (int k = 0; k < 64; ++k)
        ASSERT_EQ(all[k], dq.Entry(k)) << form << " " << trial << " " << k;
    }
  }
}

// Decodes with libjpeg after the replacement step, to check what it did.
struct ManualDecode {
  jpeg_decompress_struct c;
  jpeg_error_mgr e;
  FILE *f;
  // Stops after jpeg_start_decompress, when libjpeg has set up its transform table and no scanline
  // has been read yet. That is the moment for a test to call jpeg_sf_idct, before Rest() decodes
  // with whatever the table then holds.
  explicit ManualDecode(const std::string &path, int scale, J_DCT_METHOD method) {
    f = std::fopen(path.c_str(), "rb");
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    // Set after the header is read, because jpeg_read_header puts defaults in these fields, and
    // before the start, which acts on them.
    c.scale_denom = scale;
    c.dct_method = method;
    jpeg_start_decompress(&c);
  }
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> px(static_cast<size_t>(c.output_width) * c.output_height *
                            c.output_components);
    while (c.output_scanline < c.output_height) {
      JSAMPROW r =
          &px[static_cast<size_t>(c.output_scanline) * c.output_width * c.output_components];
      jpeg_read_scanlines(&c, &r, 1);
    }
    return px;
  }
  ~ManualDecode() {
    // Destroying is allowed before the last scanline. The file is closed afterwards, since the
    // source manager still refers to it until then.
    jpeg_destroy_decompress(&c);
    std::fclose(f);
  }
};

TEST_F(JpegTest, ReplacementChecksLibjpegLayout) {
  const int w = 64, h = 64;
  std::string path = dir.file("idct.jpg");
  ASSERT_TRUE(Encode(path, Picture(w, h, 1, 4), w, h, 1, 75));
  jpegfix::Decoded flt = Decode(path, 1, JDCT_FLOAT);
  jpegfix::Decoded islow = Decode(path, 1, JDCT_ISLOW);

  {  // Full size, float method: replaced, and the output is no longer libjpeg's.
    ManualDecode m(path, 1, JDCT_FLOAT);
    EXPECT_TRUE(jpeg_sf_idct(&m.c));
    std::vector<uint8_t> px = m.Rest();
    EXPECT_NE(px, flt.px);
    EXPECT_GT(Psnr(px.data(), flt.px.data(), px.size()), 30.0);
  }
  {  // Reduced output keeps libjpeg's own routines.
    ManualDecode m(path, 2, JDCT_FLOAT);
    EXPECT_FALSE(jpeg_sf_idct(&m.c));
    EXPECT_EQ(m.Rest(), Decode(path, 2, JDCT_FLOAT).px);
  }
  {  // A table set up for another method is left alone, with a trace message.
    ManualDecode m(path, 1, JDCT_ISLOW);
    m.c.dct_method = JDCT_FLOAT;  // what the table holds no longer matches
    // Taken first, so that the checks below see a new trace message and not one left by an earlier
    // test.
    const char *before = dmessage_record[DMCtrace];
    EXPECT_FALSE(jpeg_sf_idct(&m.c));
    ASSERT_NE(dmessage_record[DMCtrace], nullptr);
    EXPECT_NE(dmessage_record[DMCtrace], before);
    EXPECT_NE(std::strstr(dmessage_record[DMCtrace], "keeping libjpeg"), nullptr);
    // The refusal changed nothing: the picture is still that of the integer method libjpeg chose
    // at the start.
    EXPECT_EQ(m.Rest(), islow.px);
  }
}

TEST(SfIdctLayout, ChosenFromTheLibraryVersion) {
  struct Case {
    long version;
    SfIdctLayout layout;
  };
  // The number is major * 1000000 + minor * 1000 + patch, so 2001005 is 2.1.5. The major version
  // alone picks the layout, and a major version not known here gets none, since its table could be
  // arranged differently.
  const Case cases[] = {
      {0, SILnone},         {1005003, SILnone},   {2000000, SILturbo2}, {2001005, SILturbo2},
      {2001091, SILturbo2}, {3000000, SILturbo3}, {3001002, SILturbo3}, {3999999, SILturbo3},
      {4000000, SILnone},   {-1, SILnone},
  };
  for (const Case &c : cases) EXPECT_EQ(sf_idct_layout_for(c.version), c.layout) << c.version;
  // What is installed here is 2.x, at build time and at run time.
  EXPECT_EQ(sf_idct_layout_compiled(), sf_idct_layout_for(LIBJPEG_TURBO_VERSION_NUMBER));
  // The library loaded at run time may differ from the headers used in the build, so both are
  // asked and have to agree.
  EXPECT_EQ(sf_idct_layout_loaded(), sf_idct_layout_compiled());
  EXPECT_EQ(sf_idct_layout(), sf_idct_layout_compiled());
}

// Each layout finds the methods and what they were set up for in its own
// slots: a 3.x controller read as 2.x would take its 12-bit methods for
// cur_method.
TEST(SfIdctLayout, TableSlotsOfEachLayout) {
  struct Turbo2 {
    void (*start_pass)(j_decompress_ptr);
    idct_method inverse_DCT[MAX_COMPONENTS];
    int cur_method[MAX_COMPONENTS];
  } t2{};
  struct Turbo3 {
    void (*start_pass)(j_decompress_ptr);
    idct_method inverse_DCT[MAX_COMPONENTS];
    idct_method inverse_DCT_12[MAX_COMPONENTS];
    int cur_method[MAX_COMPONENTS];
  } t3{};
  // The checks compare addresses: the result points into the controller and is no copy, so writing
  // through it changes what libjpeg will call.
  SfIdctTable a = sf_idct_table(&t2, SILturbo2);
  EXPECT_EQ(a.inverse_DCT, t2.inverse_DCT);
  EXPECT_EQ(a.cur_method, t2.cur_method);
  SfIdctTable b = sf_idct_table(&t3, SILturbo3);
  EXPECT_EQ(b.inverse_DCT, t3.inverse_DCT);
  EXPECT_EQ(b.cur_method, t3.cur_method);
  SfIdctTable none = sf_idct_table(&t2, SILnone);
  // An unknown layout gives null slots, as does a null controller, so a caller can test the
  // pointers before writing.
  EXPECT_EQ(none.inverse_DCT, nullptr);
  EXPECT_EQ(none.cur_method, nullptr);
  EXPECT_EQ(sf_idct_table(nullptr, SILturbo2).inverse_DCT, nullptr);
}

// The replacement on a 3.x controller: the real 2.x table moved into the
// 3.x layout is replaced in its 8-bit slots, with the 12-bit ones left as
// they were; read in the wrong layout it is refused.
TEST_F(JpegTest, ReplacementInTheNewerLayout) {
  const int w = 64, h = 64;
  std::string path = dir.file("idct3.jpg");
  ASSERT_TRUE(Encode(path, Picture(w, h, 3, 5), w, h, 3, 75));
  struct Turbo3 {
    void (*start_pass)(j_decompress_ptr);
    idct_method inverse_DCT[MAX_COMPONENTS];
    idct_method inverse_DCT_12[MAX_COMPONENTS];
    int cur_method[MAX_COMPONENTS];
  };
  ManualDecode m(path, 1, JDCT_FLOAT);
  ASSERT_EQ(sf_idct_layout(), SILturbo2);
  const SfIdctTable real = sf_idct_table(m.c.idct, SILturbo2);
  Turbo3 t3{};
  for (int ci = 0; ci < MAX_COMPONENTS; ++ci) {
    t3.inverse_DCT[ci] = real.inverse_DCT[ci];
    t3.cur_method[ci] = real.cur_method[ci];
  }
  // The library's controller is set aside while c points at a local struct, and has to be put back
  // before m is destroyed.
  jpeg_inverse_dct *const own = m.c.idct;
  m.c.idct = reinterpret_cast<jpeg_inverse_dct *>(&t3);
  // Copied after the slots are filled, so that one memcmp shows whether the refused calls wrote
  // anything.
  const Turbo3 before = t3;
  // Read as 2.x, cur_method would come from the (empty) 12-bit slots. That
  // the replacement is not used is said at info level once per process,
  // however often it happens.
  MsgLog log;
  EXPECT_FALSE(jpeg_sf_idct(&m.c, SILturbo2));
  EXPECT_FALSE(jpeg_sf_idct(&m.c, SILturbo2));
  EXPECT_EQ(0, std::memcmp(&t3, &before, sizeof t3));
  int said = 0;
  for (const MsgLog::Msg &msg : log.Messages())
    said += msg.cls == "info" && msg.text.rfind("Statistical inverse DCT not used", 0) == 0;
  // At most one and not exactly one: an earlier test in the same process may already have used up
  // the message.
  EXPECT_LE(said, 1);
  EXPECT_TRUE(jpeg_sf_idct(&m.c, SILturbo3));
  for (int ci = 0; ci < m.c.num_components; ++ci) {
    EXPECT_EQ(t3.inverse_DCT[ci], jpeg_sf_idct_float) << ci;
    EXPECT_EQ(t3.inverse_DCT_12[ci], nullptr) << ci;
    EXPECT_EQ(t3.cur_method[ci], before.cur_method[ci]) << ci;
  }
  m.c.idct = own;
  EXPECT_EQ(real.inverse_DCT[0], before.inverse_DCT[0]) << "the library's own table is untouched";
}

TEST_F(JpegTest, StatisticalDecodeQualityGuard) {
  const int w = 256, h = 192;
  for (int comps : {1, 3}) {
    std::vector<uint8_t> px = Picture(w, h, comps, 11 + comps);
    for (int q : {50, 75, 90}) {
      std::string path =
          dir.file("guard" + std::to_string(comps) + "_" + std::to_string(q) + ".jpg");
      ASSERT_TRUE(Encode(path, px, w, h, comps, q));
      // The reference uses the float method at full size, the setup that the statistical transform
      // replaces.
      jpegfix::Decoded ref = Decode(path, 1, JDCT_FLOAT);
      const double refPsnr = Psnr(px.data(), ref.px.data(), px.size());

      std::vector<uint8_t> a, b;
      {
        Reader r(path);
        ASSERT_NE(r.ir, nullptr);
        ASSERT_EQ(ReadInto(r.ir, a, {0, w, 0, h}, 1, comps == 1 ? ICS_Y8 : ICS_sRGB, comps),
                  IREnone);
      }
      {
        Reader r(path);
        ASSERT_NE(r.ir, nullptr);
        ASSERT_EQ(ReadInto(r.ir, b, {0, w, 0, h}, 1, comps == 1 ? ICS_Y8 : ICS_sRGB, comps),
                  IREnone);
      }
      const double ours = Psnr(px.data(), a.data(), px.size());
      // The statistical transform may cost up to 1 dB against libjpeg's on these synthetic
      // pictures; a greater loss fails.
      EXPECT_GE(ours, refPsnr - 1.0) << "components " << comps << " quality " << q;
      // The random reconstruction differs between two decodes.
      EXPECT_NE(a, b);
      RecordProperty("psnr_" + std::to_string(comps) + "_" + std::to_string(q),
                     std::to_string(ours) + " vs " + std::to_string(refPsnr));
    }
  }
}

// ---- the transform on worker threads and in vector form ----

// A full-size read of the whole picture with rand() seeded first, so that
// decodes made under different settings draw the same numbers.
ImgReadErr SeededRead(const std::string &path, int w, int h, int comps, std::vector<uint8_t> &out) {
  std::srand(4321);
  Reader r(path);
  if (!r.ir) return IREunknown;
  return ReadInto(r.ir, out, {0, w, 0, h}, 1, comps == 1 ? ICS_Y8 : ICS_sRGB, comps);
}

TEST(SfIdctThreads, Setting) {
  SfChoices keep;
  sf_idct_set_threads(0);
  // Read after the reset to zero, so it is the machine's own count and not one left by another
  // test.
  const int machine = sf_idct_threads();
  EXPECT_GE(machine, 1);
  EXPECT_LE(machine, 8);
  struct Case {
    int set, want;
  } cases[] = {{1, 1}, {2, 2}, {16, 16}, {1000, 64}, {-3, machine}, {0, machine}};
  // The limit of 8 holds for the automatic count alone: 16 is kept as set, 1000 is cut to 64, and
  // zero or a negative number goes back to the automatic count.
  for (const Case &c : cases) {
    sf_idct_set_threads(c.set);
    EXPECT_EQ(sf_idct_threads(), c.want) << c.set;
  }
  EXPECT_TRUE(sf_vec_supported(SVPportable));
  EXPECT_TRUE(sf_set_vec_path(SVPportable));
  EXPECT_EQ(sf_vec_path(), SVPportable);
  EXPECT_EQ(sf_set_vec_path(SVPavx2), sf_vec_supported(SVPavx2));
}

// Every way of running the transform gives the bits of the portable form on
// the decoder's own thread, on pictures of every layout the decoder hands
// blocks over differently: gray and each chroma sampling, sizes that are
// not multiples of the block or MCU, restart intervals, progressive files
// (whose rows are transformed from the whole-picture coefficients, with
// block smoothing), low and high quality, and a truncated file.
TEST_F(JpegTest, ThreadsAndVectorFormsGiveTheSameBits) {
  SfChoices keep;
  struct Case {
    const char *name;
    int w, h, comps, quality;
    jpegfix::Layout lay;  // sampling h, v; restart; progressive
    bool truncate;
    bool queued;  // large enough to be handed to workers
  } cases[] = {
      {"gray q97", 301, 203, 1, 97, {1, 1, 0, false}, false, true},
      {"gray q50 restarts", 203, 301, 1, 50, {1, 1, 3, false}, false, true},
      {"4:2:0 q90", 333, 250, 3, 90, {2, 2, 0, false}, false, true},
      {"4:2:2 q75 restarts", 250, 171, 3, 75, {2, 1, 5, false}, false, true},
      {"4:4:4 q50", 190, 142, 3, 50, {1, 1, 0, false}, false, true},
      {"4:2:0 progressive q97", 270, 199, 3, 97, {2, 2, 0, true}, false, true},
      {"4:2:2 progressive q50 restarts", 211, 240, 3, 50, {2, 1, 2, true}, false, true},
      {"4:2:0 q90 truncated", 320, 240, 3, 90, {2, 2, 0, false}, true, true},
      {"4:2:0 small", 37, 21, 3, 90, {2, 2, 0, false}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("bits.jpg");
    ASSERT_TRUE(jpegfix::EncodeLaid(path, Picture(c.w, c.h, c.comps, 7), c.w, c.h, c.comps,
                                    c.quality, c.lay));
    if (c.truncate) std::filesystem::resize_file(path, std::filesystem::file_size(path) * 3 / 5);

    // The reference: portable form, one thread.
    sf_set_vec_path(SVPportable);
    sf_idct_set_threads(1);
    // The counter runs on for the whole process, so it is read before each decode and judged by
    // whether it has grown.
    uint64_t queued = sf_idct_queued_blocks();
    std::vector<uint8_t> ref;
    // The result code is kept as well, because the truncated file may give an error or not; the
    // other runs must then return the same.
    const ImgReadErr refErr = SeededRead(path, c.w, c.h, c.comps, ref);
    EXPECT_EQ(sf_idct_queued_blocks(), queued) << "one thread hands nothing over";
    if (!c.truncate) {
      EXPECT_EQ(refErr, IREnone);
      EXPECT_NE(ref, Decode(path, 1, JDCT_FLOAT).px) << "the statistical transform was used";
    }

    for (SfVecPath form : {SVPportable, SVPavx2}) {
      if (!sf_set_vec_path(form)) continue;
      for (int threads : {1, 2, 16}) {
        sf_idct_set_threads(threads);
        queued = sf_idct_queued_blocks();
        std::vector<uint8_t> got;
        EXPECT_EQ(SeededRead(path, c.w, c.h, c.comps, got), refErr);
        // Compared with == inside EXPECT_TRUE, so a failure does not print two pictures of up to
        // some 250000 bytes.
        EXPECT_TRUE(got == ref) << "form " << form << ", " << threads << " threads";
        // Blocks must go to the workers when there is more than one thread and the picture is
        // large enough, and in no other case. Without this check, equal bits could come from a run
        // that never used a worker.
        EXPECT_EQ(sf_idct_queued_blocks() > queued, threads > 1 && c.queued)
            << "form " << form << ", " << threads << " threads";
      }
    }
  }
}

// Two decoders read row by row in turn (as the HDR builder reads its
// exposures), both going back to their start after a few rows, and a third
// closed in the middle of its picture: the workers keep each decoder's
// blocks apart, a reset or a close in the middle of a picture hands nothing
// stale over, and the random numbers are drawn in the same order as on one
// thread.
TEST_F(JpegTest, InterleavedDecodersOnWorkers) {
  SfChoices keep;
  const int w = 260, h = 180;
  const std::string a = dir.file("a.jpg"), b = dir.file("b.jpg");
  ASSERT_TRUE(Encode(a, Picture(w, h, 3, 21), w, h, 3, 90));
  ASSERT_TRUE(Encode(b, Picture(w, h, 1, 22), w, h, 1, 80, true));
  auto run = [&](int threads) {
    sf_idct_set_threads(threads);
    // Seeded once for the whole run: the decoders draw from one shared sequence, so the order in
    // which they take turns decides which numbers each one gets.
    std::srand(99);
    Reader ra(a), rb(b);
    std::vector<uint8_t> out, row;
    if (!ra.ir || !rb.ir) return out;
    // The first pass reads rows 90 to 98. The second starts at row 0, which sends both decoders
    // back to their start, and runs through all 180 rows.
    for (int pass = 0; pass < 2; ++pass)
      for (int y = pass == 0 ? h / 2 : 0; y < (pass == 0 ? h / 2 + 9 : h); ++y) {
        EXPECT_EQ(ReadInto(ra.ir, row, {0, w, y, y + 1}, 1, ICS_sRGB, 3), IREnone);
        out.insert(out.end(), row.begin(), row.end());
        if (pass == 1 && y == h / 3) {
          // Opened at row 60 for a single row and closed at the end of this block, most likely
          // with work still under way, while ra and rb carry on.
          Reader rc(a);
          EXPECT_EQ(ReadInto(rc.ir, row, {0, w, y, y + 1}, 1, ICS_sRGB, 3), IREnone);
          out.insert(out.end(), row.begin(), row.end());
        }
        EXPECT_EQ(ReadInto(rb.ir, row, {0, w, y, y + 1}, 1, ICS_Y8, 1), IREnone);
        out.insert(out.end(), row.begin(), row.end());
      }
    return out;
  };
  const std::vector<uint8_t> one = run(1);
  // Nine rows and then 180, each 260 pixels of three bytes from a and one from b, plus one color
  // row of the third decoder: 189 * 260 * 4 + 780 = 197340 bytes. A reader that failed to open
  // leaves the result empty and is caught here.
  ASSERT_EQ(one.size(), static_cast<size_t>(h + 9) * w * 4 + w * 3);
  for (int threads : {2, 16}) EXPECT_TRUE(run(threads) == one) << threads << " threads";
}

}  // namespace
