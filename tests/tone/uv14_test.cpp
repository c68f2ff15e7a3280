// The committed chroma cells of 24-bit LogLuv words against libtiff's
// SGILog24 codec, which writes and reads them in files: every index decodes
// to the center libtiff decodes it to, and points inside each cell encode to
// the index libtiff's encoder gives them.
#include "tone/uv14.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// A one-row SGILog24 LogLuv file of n pixels written from data in the given
// SGILog data format (raw 24-bit words or float XYZ) and read back in the
// other format into out. False when libtiff refuses.
bool RoundTrip(const std::string &path, int n, int writeFmt, const void *data, int readFmt,
               void *out) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(n));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG24);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (writeFmt == SGILOGDATAFMT_FLOAT) {
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  }
  TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, writeFmt);
  // Without dithering the encoder picks the cell a value lies in.
  TIFFSetField(t, TIFFTAG_SGILOGENCODE, SGILOGENCODE_NODITHER);
  const bool wrote = TIFFWriteScanline(t, const_cast<void *>(data), 0, 0) > 0;
  TIFFClose(t);
  if (!wrote || !(t = TIFFOpen(path.c_str(), "r"))) return false;
  TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, readFmt);
  const bool read = TIFFReadScanline(t, out, 0, 0) > 0;
  TIFFClose(t);
  return read;
}

// (u', v') of CIE XYZ.
void ToUv(const float *xyz, double *u, double *v) {
  const double d = xyz[0] + 15.0 * xyz[1] + 3.0 * xyz[2];
  *u = 4.0 * xyz[0] / d;
  *v = 9.0 * xyz[1] / d;
}

TEST(Uv14Table, EveryIndexDecodesAsLibtiffDecodesIt) {
  TIFFSetErrorHandler(nullptr);
  testutil::TempDir tmp;
  std::vector<uint32_t> words(UV14_N);
  for (int k = 0; k < UV14_N; k++) words[k] = (768u << 14) | static_cast<uint32_t>(k);  // Y = 1
  std::vector<float> xyz(3 * UV14_N);
  ASSERT_TRUE(RoundTrip(tmp.file("dec.tif"), UV14_N, SGILOGDATAFMT_RAW, words.data(),
                        SGILOGDATAFMT_FLOAT, xyz.data()));
  ASSERT_GT(UV14_NCELLS, 0);
  ASSERT_LE(UV14_NCELLS, UV14_N);
  for (int k = 0; k < UV14_N; k++) {
    double u = -1, v = -1, tu, tv;
    ToUv(&xyz[3 * k], &tu, &tv);
    if (k < UV14_NCELLS) {
      ASSERT_EQ(uv14decode(&u, &v, k), 0) << k;
      // libtiff's centers went through single-precision XYZ.
      EXPECT_NEAR(u, tu, 2e-6) << k;
      EXPECT_NEAR(v, tv, 2e-6) << k;
    } else {
      EXPECT_EQ(uv14decode(&u, &v, k), -1) << k;
      EXPECT_EQ(u, -1) << k;
    }
  }
  double u, v;
  EXPECT_EQ(uv14decode(&u, &v, -1), -1);
}

TEST(Uv14Table, PointsInsideEachCellEncodeAsLibtiffEncodesThem) {
  TIFFSetErrorHandler(nullptr);
  testutil::TempDir tmp;
  // Offsets from a cell's center, in cell sides: the center and points near
  // each of its four edges.
  const struct {
    double du, dv;
  } offsets[] = {{0, 0}, {-0.45, 0}, {0.45, 0}, {0, -0.45}, {0, 0.45}, {0.4, 0.4}};
  for (const auto &o : offsets) {
    std::vector<float> xyz(3 * UV14_NCELLS);
    for (int k = 0; k < UV14_NCELLS; k++) {
      double u, v;
      ASSERT_EQ(uv14decode(&u, &v, k), 0);
      u += o.du * UV14_STEP;
      v += o.dv * UV14_STEP;
      // Y = 1 at chromaticity (u', v').
      xyz[3 * k] = static_cast<float>(9.0 * u / (4.0 * v));
      xyz[3 * k + 1] = 1.0f;
      xyz[3 * k + 2] = static_cast<float>((12.0 - 3.0 * u - 20.0 * v) / (4.0 * v));
    }
    std::vector<uint32_t> words(UV14_NCELLS);
    ASSERT_TRUE(RoundTrip(tmp.file("enc.tif"), UV14_NCELLS, SGILOGDATAFMT_FLOAT, xyz.data(),
                          SGILOGDATAFMT_RAW, words.data()));
    for (int k = 0; k < UV14_NCELLS; k++) {
      double u, v;
      ToUv(&xyz[3 * k], &u, &v);  // the chromaticity libtiff was given
      const int mine = uv14encode(u, v);
      ASSERT_EQ(mine, k) << "offset " << o.du << "," << o.dv;
      ASSERT_EQ(static_cast<int>(words[k] & 0x3fff), mine)
          << "cell " << k << " offset " << o.du << "," << o.dv;
    }
  }
}

TEST(Uv14Table, PointsOutsideTheGamutHaveNoCell) {
  const struct {
    double u, v;
  } cases[] = {
      {0.2, UV14_VSTART - 1e-4},                                   // below the first row
      {0.2, UV14_VSTART + UV14_NROWS * UV14_STEP + 1e-4},          // above the last row
      {UV14_ROWS[0].ustart - 1e-4, UV14_VSTART + UV14_STEP / 2},   // left of the first row
      {UV14_ROWS[0].ustart + UV14_ROWS[0].nus * UV14_STEP + 1e-4,  // right of it
       UV14_VSTART + UV14_STEP / 2},
      {std::nan(""), 0.4},
      {0.2, std::nan("")},
  };
  for (const auto &c : cases) EXPECT_EQ(uv14encode(c.u, c.v), -1) << c.u << "," << c.v;
}

}  // namespace
