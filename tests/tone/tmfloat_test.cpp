// The table-driven float encoder against the general one.
#include "tone/tmfloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tone/tmfloatavx2.h"

namespace {

class FloatConvert : public ::testing::Test {
 protected:
  void TearDown() override {
    while (tmTop) tmDone(nullptr);
  }
};

// Random colors over many decades and hues, then saturated ones: primaries,
// secondaries, a primary with a trace of another, and black.
std::vector<COLOR> testColors(unsigned seed) {
  static const float sat[][3] = {{1, 0, 0},  {0, 1, 0},     {0, 0, 1},         {1, 1, 0},
                                 {0, 1, 1},  {1, 0, 1},     {1, 0.001f, 0},    {0, 0.002f, 1},
                                 {50, 0, 0}, {0, 0, 0.02f}, {1, 0.5f, 0},      {0, 0, 0},
                                 {1, 1, 1},  {3e-7f, 0, 0}, {0.25f, 0, 0.75f}, {1e-4f, 1, 1e-4f}};
  const size_t nrand = 3000, nsat = sizeof sat / sizeof sat[0];
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> hue(0.0f, 1.0f), mag(-14.0f, 14.0f);
  std::vector<COLOR> v(nrand + nsat);
  for (size_t i = 0; i < nrand; i++) {
    const float m = std::exp2(mag(rng));
    for (int k = 0; k < 3; k++) v[i][k] = hue(rng) * m;
  }
  for (size_t i = 0; i < nsat; i++)
    for (int k = 0; k < 3; k++) v[nrand + i][k] = sat[i][k];
  return v;
}

struct Case {
  int flags;
  double gamma;
  bool otherPrimaries;  // input primaries other than the display's
};

TEST_F(FloatConvert, AgreesWithTheGeneralEncoder) {
  static const RGBPRIMS rec709 = {
      {0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3127f, 0.3290f}};
  const Case cases[] = {{0, 2.2, false},        {0, 1.0, false},
                        {0, 2.8, true},         {tmfMesopic, 2.2, false},
                        {tmfGray, 2.2, false},  {tmfMesopic | tmfGray, 1.8, false},
                        {tmfMesopic, 2.2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + ", gamma " + std::to_string(c.gamma) +
                 (c.otherPrimaries ? ", other primaries" : ""));
    tmStruct *t = tmInit(c.flags | tmfQuiet, rec709, c.gamma);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(tmSetSpace(c.otherPrimaries ? stdprims : rec709, 0.05), tmErrNone);
    std::vector<COLOR> px = testColors(11 + c.flags);
    const int n = static_cast<int>(px.size());
    std::vector<TMbright> lf(n), lg(n);
    std::vector<unsigned char> cf(3 * n), cg(3 * n);
    ASSERT_EQ(tmCvColorsFast(lf.data(), cf.data(), px.data(), n), tmErrNone);
    ASSERT_EQ(tmCvColors(lg.data(), cg.data(), px.data(), n), tmErrNone);
    int differ = 0;
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(px[i][0]) + " " +
                   std::to_string(px[i][1]) + " " + std::to_string(px[i][2]));
      ASSERT_NEAR(lf[i], lg[i], 1);
      for (int k = 0; k < 3; k++) ASSERT_NEAR(cf[3 * i + k], cg[3 * i + k], 1);
      differ += lf[i] != lg[i];
    }
    EXPECT_LT(differ, n / 100);  // differences are rounding edges only
    // Brightness alone: the same values.
    std::vector<TMbright> lb(n);
    ASSERT_EQ(tmCvColorsFast(lb.data(), nullptr, px.data(), n), tmErrNone);
    EXPECT_EQ(lb, lf);
    tmDone(t);
  }
}

TEST_F(FloatConvert, ArgumentChecks) {
  TMbright l[1];
  COLOR c[1] = {{1, 1, 1}};
  EXPECT_EQ(tmCvColorsFast(l, nullptr, c, 1), tmErrNoMap);
  tmInit(tmfQuiet, nullptr, 2.2);
  ASSERT_EQ(tmSetSpace(stdprims, 1.0), tmErrNone);
  EXPECT_EQ(tmCvColorsFast(nullptr, nullptr, c, 1), tmErrBadArg);
  EXPECT_EQ(tmCvColorsFast(l, nullptr, nullptr, 1), tmErrBadArg);
  EXPECT_EQ(tmCvColorsFast(l, nullptr, c, -1), tmErrBadArg);
  EXPECT_EQ(tmCvColorsFast(l, nullptr, c, 0), tmErrNone);
}

// The eight-lane encoder gives the scalar encoder's bytes, bit for bit, on
// random colors, on luminances swept finely through many octaves (so that
// brightness and chroma values fall on every side of their rounding edges),
// and on the pixels it leaves to the scalar code (black, below the gamut's
// bound, negative, not a number, infinite, subnormal). Lengths that are not
// a multiple of eight leave a scalar tail.
TEST_F(FloatConvert, EightLanesGiveTheScalarBytes) {
  if (!tmHasAvx2()) GTEST_SKIP() << "no AVX2 on this machine";
  std::vector<float> flat;  // RGB triples
  for (const COLOR &c : testColors(7)) flat.insert(flat.end(), {c[0], c[1], c[2]});
  auto add = [&](float r, float g, float b) { flat.insert(flat.end(), {r, g, b}); };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const float odd[][3] = {{0, 0, 0},      {1e-6f, 1e-6f, 1e-6f}, {9.9e-7f, 1, 1},
                          {-1, 1, 1},     {nan, 1, 1},           {1, nan, 0.5f},
                          {inf, 1, 1},    {1e30f, 1e30f, 1e30f}, {3e38f, 3e38f, 1},
                          {1e-40f, 1, 1}, {1, 1e-4f, 1e-4f},     {0.5f, 0.5f, 0.5f}};
  for (const auto &c : odd) add(c[0], c[1], c[2]);
  for (int e = -24; e < 24; e++)
    for (int j = 0; j < 512; j++) {
      const float v = std::ldexp(1.0f + j / 512.0f, e);
      add(v, v * (0.3f + j / 1024.0f), v * 0.999f);
    }
  // One primary nearly alone: its chroma ratio passes through the top of the
  // table (0.999 and above give 255).
  for (int j = 0; j < 2048; j++) {
    const float t = j * 5e-7f;
    add(1, t, t);
    add(t, 1, t);
    add(t, t, 1);
  }
  add(2, 1, 0.5f);  // an odd length
  for (double gam : {1.0, 1.8, 2.2, 2.8})
    for (double sf : {1.0, 100.0, 179.0}) {
      SCOPED_TRACE("gamma " + std::to_string(gam) + ", scale " + std::to_string(sf));
      tmStruct *ts = tmInit(tmfQuiet, nullptr, gam);
      ASSERT_TRUE(ts);
      ASSERT_EQ(tmSetSpace(stdprims, sf), tmErrNone);
      ASSERT_EQ(ts->inppri, ts->monpri);  // the path the lanes serve
      const TMfloatData *fd = tmFloatData();
      ASSERT_TRUE(fd);
      const int n = static_cast<int>(flat.size() / 3);
      const COLOR *colors = reinterpret_cast<const COLOR *>(flat.data());
      for (bool chroma : {true, false}) {
        std::vector<TMbright> lv(n), ls(n);
        std::vector<unsigned char> cv(3 * n, 7), cs(3 * n, 7);
        tmFloatVector = true;
        ASSERT_EQ(tmCvColorsFastOn(ts, fd, lv.data(), chroma ? cv.data() : nullptr, colors, n),
                  tmErrNone);
        tmFloatVector = false;
        ASSERT_EQ(tmCvColorsFastOn(ts, fd, ls.data(), chroma ? cs.data() : nullptr, colors, n),
                  tmErrNone);
        tmFloatVector = true;
        for (int i = 0; i < n; i++) {
          ASSERT_EQ(lv[i], ls[i]) << "pixel " << i << " (" << colors[i][0] << ", " << colors[i][1]
                                  << ", " << colors[i][2] << ")";
          for (int k = 0; k < 3; k++) ASSERT_EQ(cv[3 * i + k], cs[3 * i + k]) << "pixel " << i;
        }
      }
      tmDone(ts);
    }
}

}  // namespace
