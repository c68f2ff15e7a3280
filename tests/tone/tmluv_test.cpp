// The SGILog converters: agreement with the floating-point encoder on
// decoded pixels, the markers and flags, and the 14-bit chroma cells.
#include "tone/tmluv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "tone/tmcolr.h"
#include "tone/uv14.h"

namespace {

// A failed ASSERT leaves a test body before its own tmDone, so TearDown ends the states still on
// the global stack; otherwise the next test would start with a leftover one, and the checks that
// expect no state would fail.
class LuvConvert : public ::testing::Test {
 protected:
  void TearDown() override {
    while (tmTop) tmDone(nullptr);
  }
};

// CIE XYZ of luminance Y at chromaticity (u', v').
void uvToXYZ(COLOR xyz, double Y, double u, double v) {
  // Inverse of the u', v' projection. At u' = 4/19, v' = 9/19, d is 108/19 and x = y = 1/3, which
  // gives X = Y = Z. v must not be 0, as y is a divisor below.
  const double d = 6 * u - 16 * v + 12, x = 9 * u / d, y = 4 * v / d;
  xyz[0] = static_cast<float>(x / y * Y);
  xyz[1] = static_cast<float>(Y);
  xyz[2] = static_cast<float>((1 - x - y) / y * Y);
}

// Random words of either LogLuv size inside the usual gamut, with their
// decoded colors.
void randomWords(bool w24, int n, unsigned seed, std::vector<uint32_t> *words,
                 std::vector<COLOR> *xyz) {
  std::mt19937 rng(seed);
  // Luminance is drawn as a fraction of the full code range: 460 to 818 for the 10-bit code, 14745
  // to 26213 for the 15-bit one, so bit 31, the sign, stays clear.
  std::uniform_real_distribution<double> le(0.45, 0.8), uu(0.17, 0.26), vv(0.42, 0.52);
  words->resize(n);
  *xyz = std::vector<COLOR>(n);
  for (int i = 0; i < n; i++) {
    double u = uu(rng), v = vv(rng);
    if (w24) {
      const int L = static_cast<int>(le(rng) * 1023), k = uv14encode(u, v);
      ASSERT_GE(k, 0);
      // Decoding writes back into u and v, so the reference color is that of the cell the word
      // names and not of the random point; the difference within a cell would otherwise count as
      // converter error.
      ASSERT_EQ(uv14decode(&u, &v, k), 0);
      (*words)[i] = (static_cast<uint32_t>(L) << 14) | static_cast<uint32_t>(k);
      // A 10-bit code counts 1/64 stops from 2^-12, and the half step takes the middle of the
      // interval: L = 768 means 2^(768.5 / 64 - 12), about 1.005.
      uvToXYZ((*xyz)[i], std::exp2((L + 0.5) / 64 - 12), u, v);
    } else {
      // Here the steps are 1/256 stop from 2^-64, and u, v are indices in units of 1/410: u = 0.25
      // gives 102, decoded as 102.5 / 410. The largest indices, 106 and 213, fit their bytes.
      const int L = static_cast<int>(le(rng) * 32767), ui = static_cast<int>(410 * u),
                vi = static_cast<int>(410 * v);
      (*words)[i] = (static_cast<uint32_t>(L) << 16) | (ui << 8) | vi;
      uvToXYZ((*xyz)[i], std::exp2((L + 0.5) / 256 - 64), (ui + 0.5) / 410, (vi + 0.5) / 410);
    }
  }
}

TEST_F(LuvConvert, AgreesWithTheFloatingPointEncoder) {
  for (bool w24 : {false, true}) {
    SCOPED_TRACE(w24 ? "24-bit" : "32-bit");
    tmInit(tmfQuiet, nullptr, 2.2);
    ASSERT_EQ(tmSetSpace(nullptr, 1.0), tmErrNone);
    const int n = 3000;
    std::vector<uint32_t> words;
    std::vector<COLOR> xyz;
    randomWords(w24, n, 11, &words, &xyz);
    std::vector<TMbright> lb(n), lf(n);
    std::vector<unsigned char> cb(3 * n), cf(3 * n);
    ASSERT_EQ((w24 ? tmCvLuv24 : tmCvLuv32)(lb.data(), cb.data(), words.data(), n), tmErrNone);
    ASSERT_EQ(tmCvColors(lf.data(), cf.data(), xyz.data(), n), tmErrNone);
    for (int i = 0; i < n; i++) {
      if (lf[i] < TM_MINBRT) {  // both mark a pixel without brightness
        ASSERT_LT(lb[i], TM_MINBRT) << i;
        continue;
      }
      ASSERT_NEAR(lb[i], lf[i], w24 ? 2 : 1) << i;  // 24-bit Le steps are 1.4 units
      for (int c = 0; c < 3; c++) ASSERT_NEAR(cb[3 * i + c], cf[3 * i + c], 2) << i << " " << c;
    }
    tmDone(nullptr);
  }
}

TEST_F(LuvConvert, SignBitGrayFlagAndScaleFactor) {
  tmInit(tmfQuiet, nullptr, 2.2);
  ASSERT_EQ(tmSetSpace(nullptr, 1.0), tmErrNone);
  // The two words share luminance code 0x4000 and the u, v bytes 0x12 and 0x34 and differ in bit
  // 31 alone, so a difference in chroma could come from nothing else.
  const uint32_t w[2] = {0x40001234u | 0x80000000u, 0x40001234u};
  TMbright lb[2];
  unsigned char cs[6];
  ASSERT_EQ(tmCvLuv32(lb, cs, w, 2), tmErrNone);
  EXPECT_EQ(lb[0], TM_NEGBRT);
  EXPECT_EQ(0, memcmp(cs, cs + 3, 3));  // the chroma of its u, v indices
  // A new scale factor shifts every brightness by 128 ln of the ratio.
  const uint32_t w24 = (500u << 14) | 5000u;
  const uint16_t l16 = 0x4000;
  TMbright b32, b24, b16, a32, a24, a16;
  ASSERT_EQ(tmCvLuv32(&b32, nullptr, &w[1], 1), tmErrNone);
  ASSERT_EQ(tmCvLuv24(&b24, nullptr, &w24, 1), tmErrNone);
  ASSERT_EQ(tmCvL16(&b16, &l16, 1), tmErrNone);
  // ln of this factor is 2, so the shift is 128 * 2 = 256 units, a whole number, and the three
  // differences can be compared exactly.
  ASSERT_EQ(tmSetSpace(nullptr, std::exp(2.0)), tmErrNone);
  ASSERT_EQ(tmCvLuv32(&a32, nullptr, &w[1], 1), tmErrNone);
  ASSERT_EQ(tmCvLuv24(&a24, nullptr, &w24, 1), tmErrNone);
  ASSERT_EQ(tmCvL16(&a16, &l16, 1), tmErrNone);
  EXPECT_EQ(a32 - b32, 256);
  EXPECT_EQ(a24 - b24, 256);
  EXPECT_EQ(a16 - b16, 256);
  // LogL agrees with the gray encoder (which takes values as cd/m2).
  const uint16_t l = 0x3f00;
  // The state still has the factor e^2, which tmCvL16 applies and tmCvGrays does not, so the gray
  // value carries it: code 0x3f00 is about 0.50 and y about 3.70.
  const float y = static_cast<float>(std::exp2((0x3f00 + 0.5) / 256 - 64) * std::exp(2.0));
  TMbright bl, bg;
  ASSERT_EQ(tmCvL16(&bl, &l, 1), tmErrNone);
  ASSERT_EQ(tmCvGrays(&bg, &y, 1), tmErrNone);
  EXPECT_NEAR(bl, bg, 1);
  tmDone(nullptr);

  // With the gray flag every pixel takes the neutral entry.
  tmInit(tmfQuiet | tmfGray, nullptr, 2.2);
  ASSERT_EQ(tmSetSpace(nullptr, 1.0), tmErrNone);
  std::vector<uint32_t> words;
  std::vector<COLOR> xyz;
  for (bool is24 : {false, true}) {
    randomWords(is24, 50, 3, &words, &xyz);
    std::vector<TMbright> l50(50);
    std::vector<unsigned char> c50(150);
    ASSERT_EQ((is24 ? tmCvLuv24 : tmCvLuv32)(l50.data(), c50.data(), words.data(), 50), tmErrNone);
    for (int i = 1; i < 50; i++) ASSERT_EQ(0, memcmp(&c50[0], &c50[3 * i], 3));
  }
}

TEST_F(LuvConvert, MesopicPixelsLoseSaturation) {
  tmInit(tmfQuiet | tmfMesopic, nullptr, 2.2);
  ASSERT_EQ(tmSetSpace(nullptr, 1.0), tmErrNone);
  // A saturated red at a photopic and at a scotopic luminance.
  const int ui = 110, vi = 200;
  auto word = [&](double Y) {
    const int L = static_cast<int>(256 * (std::log2(Y) + 64));
    return (static_cast<uint32_t>(L) << 16) | (ui << 8) | vi;
  };
  const uint32_t w[3] = {word(100.0), word(0.001), (word(100.0) & 0xffff0000u) | TM_UVNEU32};
  TMbright lb[3];
  unsigned char cs[9];
  ASSERT_EQ(tmCvLuv32(lb, cs, w, 3), tmErrNone);
  EXPECT_GT(cs[0], cs[6] + 30);             // photopic: redder than neutral
  EXPECT_EQ(0, memcmp(cs + 3, cs + 6, 3));  // scotopic: the neutral chroma
  EXPECT_NE(lb[1], TM_NEGBRT);
}

TEST_F(LuvConvert, ArgumentsStateAndInputSpace) {
  TMbright lb[1];
  const uint32_t w = 0;
  const uint16_t l = 0;
  // These two calls have to come before tmInit: they expect tmErrNoMap because the stack is empty.
  EXPECT_EQ(tmCvLuv32(lb, nullptr, &w, 1), tmErrNoMap);
  EXPECT_EQ(tmCvL16(lb, &l, 1), tmErrNoMap);
  tmInit(tmfQuiet, nullptr, 2.2);
  EXPECT_EQ(tmCvLuv24(nullptr, nullptr, &w, 1), tmErrBadArg);
  EXPECT_EQ(tmCvLuv32(lb, nullptr, &w, -1), tmErrBadArg);
  EXPECT_EQ(tmCvL16(lb, nullptr, 1), tmErrBadArg);
  // RGB input is refused, not converted as if it were XYZ.
  ASSERT_EQ(tmSetSpace(stdprims, 1.0), tmErrNone);
  EXPECT_EQ(tmCvLuv32(lb, nullptr, &w, 1), tmErrBadArg);
  EXPECT_EQ(tmCvLuv24(lb, nullptr, &w, 1), tmErrBadArg);
  EXPECT_STREQ(tmLastFunction, "tmCvLuv24");
}

TEST(Uv14, CellsRoundTripAndNeutralPoint) {
  int cells = 0;
  for (int k = 0; k < UV14_N; k++) {
    double u, v;
    if (uv14decode(&u, &v, k) < 0) break;
    ASSERT_EQ(uv14encode(u, v), k) << k;
    cells++;
  }
  EXPECT_GT(cells, 16000);  // libtiff's layout has 16289
  double u, v;
  ASSERT_EQ(uv14decode(&u, &v, uv14encode(0.210526316, 0.473684211)), 0);
  EXPECT_NEAR(u, 0.2105, 0.0018);
  EXPECT_NEAR(v, 0.4737, 0.0018);
  EXPECT_EQ(uv14encode(0.9, 0.1), -1);
  EXPECT_EQ(uv14decode(&u, &v, UV14_N), -1);
}

}  // namespace
