#include "tone/tmcolr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

class ColrConvert : public ::testing::Test {
 protected:
  void TearDown() override {
    while (tmTop) tmDone(nullptr);
  }
};

// Pixels as setcolr makes them: normalized mantissas, a wide spread of
// exponents and hues.
std::vector<COLOR> randomColors(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> hue(0.05f, 1.0f), mag(-12.0f, 12.0f);
  std::vector<COLOR> v(n);
  for (auto &c : v) {
    float m = std::exp2(mag(rng));
    c[0] = hue(rng) * m;
    c[1] = hue(rng) * m;
    c[2] = hue(rng) * m;
  }
  return v;
}

std::vector<COLOR> decode(const std::vector<COLR> &clrs) {
  std::vector<COLOR> v(clrs.size());
  for (size_t i = 0; i < clrs.size(); i++) colr_color(v[i], clrs[i]);
  return v;
}

TEST_F(ColrConvert, AgreesWithTheFloatingPointEncoder) {
  for (int flags : {0, int(tmfGray), int(tmfMesopic), tmfMesopic | tmfGray}) {
    SCOPED_TRACE(flags);
    tmStruct *t = tmInit(flags | tmfQuiet, nullptr, 2.2);
    ASSERT_EQ(tmSetSpace(stdprims, 0.01), tmErrNone);  // many pixels in the mesopic range
    const int n = 2000;
    std::vector<COLOR> src = randomColors(n, 7 + flags);
    std::vector<COLR> clrs(n);
    for (int i = 0; i < n; i++) setcolr(clrs[i], src[i][0], src[i][1], src[i][2]);
    std::vector<COLOR> dec = decode(clrs);
    std::vector<TMbright> lb(n), lf(n);
    std::vector<unsigned char> cb(3 * n), cf(3 * n);
    ASSERT_EQ(tmCvColrs(lb.data(), cb.data(), clrs.data(), n), tmErrNone);
    ASSERT_EQ(tmCvColors(lf.data(), cf.data(), dec.data(), n), tmErrNone);
    int compared = 0;
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(i);
      // The byte path quantizes the luma to 8 bits; with a luma byte of 64
      // or more that costs at most one brightness unit, plus rounding.
      // Pixels near the float path's gamut floor (1e-6 cd/m2) are left out:
      // there the clip, not the encoding, decides their chroma.
      int luma = (68 * clrs[i][RED] + 172 * clrs[i][GRN] + 17 * clrs[i][BLU]) >> 8;
      if (luma < 64 || lf[i] < -1000) continue;
      compared++;
      ASSERT_NEAR(lb[i], lf[i], 2);
      // The mesopic blend uses a byte table there; allow a little more.
      int tol = (flags & tmfMesopic) && lf[i] <= 220 ? 12 : 6;
      for (int c = 0; c < 3; c++) ASSERT_NEAR(cb[3 * i + c], cf[3 * i + c], tol) << c;
    }
    EXPECT_GT(compared, n / 3);
    tmDone(t);
  }
}

TEST_F(ColrConvert, BlackHasNoBrightness) {
  tmInit(tmfQuiet, nullptr, 2.2);
  tmSetSpace(stdprims, 179.0);
  COLR px[3] = {{0, 0, 0, 0}, {200, 10, 10, 0}, {0, 0, 0, 140}};
  TMbright ls[3];
  unsigned char cs[9];
  ASSERT_EQ(tmCvColrs(ls, cs, px, 3), tmErrNone);
  for (TMbright l : ls) EXPECT_EQ(l, TM_NOBRT);
}

TEST_F(ColrConvert, XyzInputGoesThroughFloatingPoint) {
  tmInit(tmfQuiet, nullptr, 2.2);
  ASSERT_EQ(tmSetSpace(nullptr, 1.0), tmErrNone);
  const int n = 500;
  std::vector<COLOR> src = randomColors(n, 11);
  std::vector<COLR> clrs(n);
  for (int i = 0; i < n; i++) setcolr(clrs[i], src[i][0], src[i][1], src[i][2]);
  std::vector<COLOR> dec = decode(clrs);
  std::vector<TMbright> lb(n), lf(n);
  std::vector<unsigned char> cb(3 * n), cf(3 * n);
  ASSERT_EQ(tmCvColrs(lb.data(), cb.data(), clrs.data(), n), tmErrNone);
  ASSERT_EQ(tmCvColors(lf.data(), cf.data(), dec.data(), n), tmErrNone);
  EXPECT_EQ(lb, lf);
  EXPECT_EQ(cb, cf);
}

TEST_F(ColrConvert, ScaleFactorShiftsBrightness) {
  tmInit(tmfQuiet, nullptr, 2.2);
  const int n = 300;
  std::vector<COLOR> src = randomColors(n, 3);
  std::vector<COLR> clrs(n);
  for (int i = 0; i < n; i++) setcolr(clrs[i], src[i][0], src[i][1], src[i][2]);
  std::vector<TMbright> a(n), b(n);
  ASSERT_EQ(tmSetSpace(stdprims, 1.0), tmErrNone);
  ASSERT_EQ(tmCvColrs(a.data(), nullptr, clrs.data(), n), tmErrNone);
  ASSERT_EQ(tmSetSpace(stdprims, 50.0), tmErrNone);  // refreshes the converter's data
  ASSERT_EQ(tmCvColrs(b.data(), nullptr, clrs.data(), n), tmErrNone);
  const double shift = 128 * std::log(50.0);
  for (int i = 0; i < n; i++) {
    if (a[i] < TM_MINBRT || b[i] < TM_MINBRT) continue;
    EXPECT_NEAR(b[i] - a[i], shift, 1.0) << i;
  }
}

TEST_F(ColrConvert, ArgumentChecks) {
  TMbright ls[1];
  COLR px[1] = {{1, 2, 3, 128}};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tmCvColrs(ls, nullptr, px, 1), tmErrNoMap);
  ::testing::internal::GetCapturedStderr();
  tmInit(tmfQuiet, nullptr, 2.2);
  EXPECT_EQ(tmCvColrs(nullptr, nullptr, px, 1), tmErrBadArg);
  EXPECT_EQ(tmCvColrs(ls, nullptr, nullptr, 1), tmErrBadArg);
  EXPECT_EQ(tmCvColrs(ls, nullptr, px, -1), tmErrBadArg);
  EXPECT_STREQ(tmLastFunction, "tmCvColrs");
  EXPECT_EQ(tmCvColrs(ls, nullptr, px, 0), tmErrNone);
}

// Uses up the process-wide package slots, then asks the converter to
// register; 0 when it fails as it should.
int ninthRegistration() {
  static const tmPackage dummy = {[](tmStruct *) -> void * { return nullptr; }, nullptr, free};
  while (tmRegisterPkg(&dummy) >= 0) {
  }
  tmInit(tmfQuiet, nullptr, 2.2);
  TMbright ls[1];
  COLR px[1] = {{1, 2, 3, 128}};
  int rc = tmCvColrs(ls, nullptr, px, 1);
  bool ok = rc == tmErrConsist1 && tmLastError == tmErrConsist1 &&
            std::string(tmErrorMessage[tmLastError]) == "code consistency error 1";
  return ok ? 0 : 1;
}

TEST(ColrConvertDeathTest, NinthPackageCannotRegister) {
  // A fresh child process: the registry is global.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(ninthRegistration()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
