/*
 * Runs the tone-mapping chain on the current state tmTop: pixels are encoded as log brightness,
 * counted in a histogram, turned into a lookup table by a fixed or computed mapping, and mapped
 * through it to display bytes. The order matters, as a call that lacks a state, a range or a table
 * returns an error code, which is kept in tmLastError with the function's name in tmLastFunction.
 * Expected values come from formulas written out here or from fields read from the state. The
 * stack is global, so the fixture empties it after a test; mapOne ends its own state.
 */
#include "tone/tonemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every test starts and ends with an empty stack.
class ToneMap : public ::testing::Test {
 protected:
  void TearDown() override {
    while (tmTop) tmDone(nullptr);
  }
  static tmStruct *quietState(int flags = 0) { return tmInit(flags | tmfQuiet, nullptr, 2.2); }
};

// Brightness as the definition gives it, computed independently here.
int expectedBrightness(double lum) {
  if (lum < TM_NOLUM) return TM_NOBRT;
  double d = 128.0 * std::log(lum);
  // The cast truncates toward zero, so half a unit is added with the sign of d: -1.6 becomes -2.1
  // and then -2.
  return static_cast<int>(d > 0 ? d + 0.5 : d - 0.5);
}

TEST_F(ToneMap, GraysEncodeRoundedHalfAwayFromZero) {
  ASSERT_NE(quietState(), nullptr);
  // The exponentials are built to land between whole units: exp(1.6 / 128) encodes to 1.6 and
  // rounds to 2, exp(1.4 / 128) to 1. exp(-16) * 1.001 gives -2047.87, which rounds to -2048.
  const std::vector<float> lums = {0.0f,
                                   1e-9f,
                                   static_cast<float>(TM_NOLUM * 1.01),
                                   1.0f,
                                   static_cast<float>(std::exp(1.6 / 128)),
                                   static_cast<float>(std::exp(-1.6 / 128)),
                                   static_cast<float>(std::exp(1.4 / 128)),
                                   static_cast<float>(std::exp(-2048.0 / 128) * 1.001),
                                   179.0f,
                                   1e6f};
  std::vector<TMbright> ls(lums.size());
  ASSERT_EQ(tmCvGrays(ls.data(), lums.data(), static_cast<int>(lums.size())), tmErrNone);
  for (size_t i = 0; i < lums.size(); i++) {
    SCOPED_TRACE(lums[i]);
    EXPECT_EQ(ls[i], expectedBrightness(lums[i]));
    if (lums[i] >= TM_NOLUM) {
      EXPECT_GE(ls[i], TM_MINBRT);
    }
  }
  EXPECT_EQ(ls[4], 2);  // rounding is symmetric about zero
  EXPECT_EQ(ls[5], -2);
  EXPECT_EQ(ls[6], 1);
}

TEST_F(ToneMap, ArgumentAndStateChecks) {
  TMbright ls[1];
  COLOR c[1] = {{1, 1, 1}};
  float g[1] = {1};
  // The lambdas capture nothing, because call is a plain function pointer; the buffers they need
  // are therefore passed in as arguments.
  struct Case {
    const char *what;
    int (*call)(TMbright *, COLOR *, float *);
    int code;
    const char *func;
  };
  const Case noState[] = {
      {"cvcolors", [](TMbright *l, COLOR *s, float *) { return tmCvColors(l, nullptr, s, 1); },
       tmErrNoMap, "tmCvColors"},
      {"cvgrays", [](TMbright *l, COLOR *, float *f) { return tmCvGrays(l, f, 1); }, tmErrNoMap,
       "tmCvGrays"},
      {"addhisto", [](TMbright *l, COLOR *, float *) { return tmAddHisto(l, 1, 1); }, tmErrNoMap,
       "tmAddHisto"},
      {"compute", [](TMbright *, COLOR *, float *) { return tmComputeMapping(2.2, 32, 100); },
       tmErrNoMap, "tmComputeMapping"},
      {"setspace", [](TMbright *, COLOR *, float *) { return tmSetSpace(stdprims, 1.0); },
       tmErrNoMap, "tmSetSpace"},
  };
  ::testing::internal::CaptureStderr();
  for (const Case &k : noState) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.call(ls, c, g), k.code);
    EXPECT_EQ(tmLastError, k.code);
    EXPECT_STREQ(tmLastFunction, k.func);
  }
  ::testing::internal::GetCapturedStderr();

  ASSERT_NE(quietState(), nullptr);
  // None of these calls succeeds, so the state still has no histogram and no table when the three
  // entries that expect that are reached. Without a range tmComputeMapping answers tmErrNoMap but
  // tmFixedMapping answers tmErrNoMem.
  const Case badArgs[] = {
      {"null ls", [](TMbright *, COLOR *s, float *) { return tmCvColors(nullptr, nullptr, s, 1); },
       tmErrBadArg, "tmCvColors"},
      {"null scan",
       [](TMbright *l, COLOR *, float *) { return tmCvColors(l, nullptr, nullptr, 1); },
       tmErrBadArg, "tmCvColors"},
      {"negative len", [](TMbright *l, COLOR *, float *f) { return tmCvGrays(l, f, -1); },
       tmErrBadArg, "tmCvGrays"},
      {"histo len", [](TMbright *l, COLOR *, float *) { return tmAddHisto(l, -1, 1); }, tmErrBadArg,
       "tmAddHisto"},
      {"tiny sf", [](TMbright *, COLOR *, float *) { return tmSetSpace(stdprims, 1e-13); },
       tmErrBadArg, "tmSetSpace"},
      {"infinite sf", [](TMbright *, COLOR *, float *) { return tmSetSpace(stdprims, INFINITY); },
       tmErrBadArg, "tmSetSpace"},
      {"no table",
       [](TMbright *l, COLOR *, float *) {
         unsigned char p[3];
         return tmMapPixels(p, l, nullptr, 1);
       },
       tmErrNoMap, "tmMapPixels"},
      {"no histogram", [](TMbright *, COLOR *, float *) { return tmComputeMapping(2.2, 32, 100); },
       tmErrNoMap, "tmComputeMapping"},
      {"no range", [](TMbright *, COLOR *, float *) { return tmFixedMapping(1.0, 2.2); },
       tmErrNoMem, "tmFixedMapping"},
      {"push null", [](TMbright *, COLOR *, float *) { return tmPush(nullptr); }, tmErrBadArg,
       "tmPush"},
  };
  for (const Case &k : badArgs) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.call(ls, c, g), k.code);
    EXPECT_EQ(tmLastError, k.code);
    EXPECT_STREQ(tmLastFunction, k.func);
  }
}

TEST_F(ToneMap, ErrorsGoToStderrUnlessQuiet) {
  ASSERT_NE(tmInit(0, nullptr, 2.2), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tmAddHisto(nullptr, -1, 1), tmErrBadArg);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tmAddHisto: illegal argument value!\n");

  // The flag is looked up when an error is reported, so setting it on a live state takes effect at
  // once; the error code and function name are recorded either way.
  tmTop->flags |= tmfQuiet;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tmComputeMapping(2.2, 32, 100), tmErrNoMap);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(tmLastError, tmErrNoMap);
  EXPECT_STREQ(tmLastFunction, "tmComputeMapping");
  EXPECT_STREQ(tmErrorMessage[tmErrNoMap], "invalid tone mapping");
}

TEST_F(ToneMap, InitDefaults) {
  tmStruct *t = tmInit(0x7f | tmfGray, nullptr, 0.5);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t, tmTop);
  EXPECT_EQ(t->flags, 0x07 | tmfGray);  // 0x08..0x40 cleared
  EXPECT_EQ(t->monpri, stdprims);
  EXPECT_DOUBLE_EQ(t->mongam, 2.2);  // gamma below 0.75 replaced
  for (int c = 0; c < 3; c++) {
    EXPECT_FLOAT_EQ(t->clf[c], rgb2xyzmat[1][c]);
    // The divisor uses the replaced gamma 2.2, not the 0.5 passed in; a coefficient of 0.25 would
    // give int(136.3) = 136.
    EXPECT_EQ(t->cdiv[c], static_cast<int>(256 * std::pow(t->clf[c], 1 / 2.2)));
  }
  EXPECT_DOUBLE_EQ(t->inpsf, 179.0);
  EXPECT_GT(t->hbrmin, t->hbrmax);
  EXPECT_EQ(t->histo, nullptr);
  EXPECT_EQ(t->lumap, nullptr);

  // Other display primaries: luminance coefficients of those primaries, which
  // sum to 1 (white has Y = 1).
  static const RGBPRIMS p709 = {{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {0.3127f, 0.329f}};
  tmStruct *u = tmInit(0, p709, 1.8);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->tmprev, t);
  // The state keeps the caller's pointer and no copy, so the primaries must outlive it; p709 is
  // static and still exists when TearDown ends the state.
  EXPECT_EQ(u->monpri, p709);
  EXPECT_NEAR(u->clf[0] + u->clf[1] + u->clf[2], 1.0, 0.02);
  EXPECT_GT(u->clf[1], u->clf[0]);
}

TEST_F(ToneMap, SetSpaceSkipsAnUnchangedSpace) {
  tmStruct *t = quietState();
  ASSERT_EQ(tmSetSpace(stdprims, 2.0), tmErrNone);
  EXPECT_FLOAT_EQ(t->cmat[0][0], 2.0f);
  EXPECT_FLOAT_EQ(t->cmat[0][1], 0.0f);
  t->cmat[0][1] = 42.0f;  // sentinel: survives a call that changes nothing
  // A change of 5e-6 in the factor counts as none and the matrix is left alone, while 2e-5
  // rebuilds it and wipes the sentinel.
  EXPECT_EQ(tmSetSpace(stdprims, 2.0 + 5e-6), tmErrNone);
  EXPECT_FLOAT_EQ(t->cmat[0][1], 42.0f);
  EXPECT_EQ(tmSetSpace(stdprims, 2.0 + 2e-5), tmErrNone);
  EXPECT_NEAR(t->cmat[0][1], 0.0f, 1e-6);

  // A copy of the display primaries is recognised and needs no transform.
  RGBPRIMS copy;
  memcpy(copy, stdprims, sizeof copy);
  EXPECT_EQ(tmSetSpace(copy, 1.0), tmErrNone);
  EXPECT_EQ(t->inppri, t->monpri);

  // XYZ input: the matrix turns equal-energy white into display white.
  EXPECT_EQ(tmSetSpace(nullptr, 1.0), tmErrNone);
  EXPECT_EQ(t->inppri, nullptr);
  COLOR w = {1, 1, 1}, rgb;
  colortrans(rgb, t->cmat, w);
  EXPECT_NEAR(rgb[0], 1.0f, 2e-3);
  EXPECT_NEAR(rgb[1], 1.0f, 2e-3);
  EXPECT_NEAR(rgb[2], 1.0f, 2e-3);
}

// Maps one pixel (display primaries, cd/m2) through a fixed mapping and
// returns the display bytes. expmult 0 picks the exposure that shows the
// pixel's luminance at mid-gray.
std::vector<int> mapOne(const COLOR px, int flags, double expmult) {
  tmStruct *t = tmInit(flags | tmfQuiet, nullptr, 2.2);
  tmSetSpace(stdprims, 1.0);
  TMbright l;
  unsigned char cs[3], out[3];
  // As a parameter px has decayed to a pointer to float; the cast turns it back into an array of
  // one COLOR.
  tmCvColors(&l, cs, reinterpret_cast<const COLOR *>(px), 1);
  // exp(l / 128) recovers the luminance from the brightness, so the pixel is shown at 0.2 of the
  // maximum, about 256 * 0.2^(1/2.2) = 123.
  if (expmult <= 0) expmult = 0.2 / std::exp(l / 128.0);
  // Added with weight 0, these bring no counts but still set the range, which tmFixedMapping needs
  // for its table; ten units to either side keep l inside it.
  TMbright range[2] = {static_cast<TMbright>(l - 10), static_cast<TMbright>(l + 10)};
  tmAddHisto(range, 2, 0);
  tmFixedMapping(expmult, 2.2);
  tmMapPixels(out, &l, cs, 1);
  tmDone(t);
  return {out[0], out[1], out[2]};
}

TEST_F(ToneMap, ColorsThroughFixedMapping) {
  struct Case {
    const char *what;
    COLOR px;
    int flags;
    bool neutral;  // all three outputs equal (within rounding)
  };
  const Case cases[] = {
      {"white", {0.5f, 0.5f, 0.5f}, 0, true},
      {"red", {50.0f, 5.0f, 5.0f}, 0, false},
      {"red in gray", {50.0f, 5.0f, 5.0f}, tmfGray, true},
      {"bright red, mesopic", {50.0f, 5.0f, 5.0f}, tmfMesopic, false},
      {"dim red, mesopic", {2e-3f, 2e-4f, 2e-4f}, tmfMesopic, true},
      {"dim red, photopic", {2e-3f, 2e-4f, 2e-4f}, 0, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<int> out = mapOne(k.px, k.flags, 0);
    EXPECT_GT(out[1], 20);  // visible
    int spread = std::max({out[0], out[1], out[2]}) - std::min({out[0], out[1], out[2]});
    if (k.neutral)
      EXPECT_LE(spread, 2);
    else
      EXPECT_GT(out[0], out[1] + 20);
  }
  // A mesopic pixel between the two limits keeps part of its color.
  const COLOR mid = {2.0f, 0.2f, 0.2f};
  std::vector<int> m = mapOne(mid, tmfMesopic, 0), p = mapOne(mid, 0, 0);
  EXPECT_LT(m[0] - m[1], p[0] - p[1]);
  EXPECT_GT(m[0] - m[1], 2);
  // A white of display luminance L maps to 256 L^(1/2.2) with exposure 1.
  std::vector<int> w = mapOne(cases[0].px, 0, 1.0);
  EXPECT_NEAR(w[1], 256 * std::pow(0.5, 1 / 2.2), 2);
}

TEST_F(ToneMap, BlackAndOutOfRangeBrightnessesClampToTableEnds) {
  quietState();
  tmSetSpace(stdprims, 1.0);
  // In brightness units the last two are about -884 and 1179, on either side of the range of -500
  // to 500 added below.
  COLOR px[3] = {{0, 0, 0}, {1e-3f, 1e-3f, 1e-3f}, {1e4f, 1e4f, 1e4f}};
  TMbright ls[3];
  ASSERT_EQ(tmCvColors(ls, nullptr, px, 3), tmErrNone);
  EXPECT_EQ(ls[0], TM_NOBRT);
  TMbright range[2] = {-500, 500};
  ASSERT_EQ(tmAddHisto(range, 2, 0), tmErrNone);
  ASSERT_EQ(tmFixedMapping(1.0, 2.2), tmErrNone);
  unsigned char out[3];
  ASSERT_EQ(tmMapPixels(out, ls, nullptr, 3), tmErrNone);
  // Table entries have 16 bits and are capped at 255 on output. The lowest one is about 256 *
  // exp(-500 / 128)^(1/2.2) = 43, so black comes out near 43 and not as 0.
  const int lowest = std::min<int>(tmTop->lumap[0], 255);
  EXPECT_EQ(out[0], lowest);
  EXPECT_EQ(out[1], lowest);  // below the range
  EXPECT_EQ(out[2], 255);     // above the range, saturated
}

TEST_F(ToneMap, HistogramWidensAndKeepsCounts) {
  tmStruct *t = quietState();
  TMbright none[2] = {TM_NOBRT, -32768};
  ASSERT_EQ(tmAddHisto(none, 2, 1), tmErrNone);
  EXPECT_EQ(t->histo, nullptr);  // nothing measurable: no histogram

  TMbright a[3] = {100, 100, 140};
  ASSERT_EQ(tmAddHisto(a, 3, 2), tmErrNone);
  EXPECT_EQ(t->hbrmin, 100);
  EXPECT_EQ(t->hbrmax, 140);
  TMbright b[3] = {-2048, 900, TM_NOBRT};
  ASSERT_EQ(tmAddHisto(b, 3, 1), tmErrNone);
  EXPECT_EQ(t->hbrmin, -2048);
  EXPECT_EQ(t->hbrmax, 900);
  // Bins are 8 units wide and counted from -2048, and histo[0] is the bin of hbrmin. Here origin
  // is 0 and len is 369; 100 falls in bin 268 and 140 in bin 273.
  const int origin = (t->hbrmin + 2048) / 8;
  const int len = (t->hbrmax + 2048) / 8 - origin + 1;
  long total = 0;
  for (int i = 0; i < len; i++) total += t->histo[i];
  EXPECT_EQ(total, 3 * 2 + 2);
  EXPECT_EQ(t->histo[(100 + 2048) / 8 - origin], 4);
  EXPECT_EQ(t->histo[(140 + 2048) / 8 - origin], 2);
  EXPECT_EQ(t->histo[0], 1);
  EXPECT_EQ(t->histo[len - 1], 1);

  TMbright c[1] = {1500};
  ASSERT_EQ(tmAddHisto(c, 1, 0), tmErrNone);  // weight 0 widens only
  EXPECT_EQ(t->hbrmax, 1500);
  total = 0;
  for (int i = 0; i <= (1500 + 2048) / 8 - origin; i++) total += t->histo[i];
  EXPECT_EQ(total, 8);

  // Clearing has to drop the range too, or the next sample would leave it at -2048 to 1500.
  tmClearHisto();
  EXPECT_EQ(t->histo, nullptr);
  TMbright d[1] = {0};
  ASSERT_EQ(tmAddHisto(d, 1, 1), tmErrNone);
  EXPECT_EQ(t->hbrmin, 0);  // a new range
  EXPECT_EQ(t->hbrmax, 0);
}

// A histogram of n pixels spread evenly (in log) over [lo, hi] brightness.
void addSpread(int lo, int hi, int n) {
  std::vector<TMbright> ls(n);
  // n must be at least 2, as n - 1 divides; i = n - 1 gives exactly hi, so both ends of the range
  // are hit.
  for (int i = 0; i < n; i++) ls[i] = static_cast<TMbright>(lo + (hi - lo) * i / (n - 1));
  ASSERT_EQ(tmAddHisto(ls.data(), n, 1), tmErrNone);
}

TEST_F(ToneMap, ComputeMappingFailsOnTooFewPixels) {
  quietState();
  addSpread(-100, 100, 139);  // threshold int(139 * 0.025 + 0.5) = 3
  EXPECT_EQ(tmComputeMapping(2.2, 32, 100), tmErrMapFail);
  EXPECT_STREQ(tmErrorMessage[tmLastError], "cannot compute tone mapping");
  // The failed call leaves the histogram in place, so these two make 141 pixels; the threshold
  // becomes int(141 * 0.025 + 0.5) = 4, which is enough.
  addSpread(-100, 100, 2);
  EXPECT_EQ(tmComputeMapping(2.2, 32, 100), tmErrNone);
}

TEST_F(ToneMap, SingleBrightnessFallsBackToTheLinearMapping) {
  for (int flags : {0, int(tmfHumanContrast)}) {
    SCOPED_TRACE(flags);
    tmStruct *t = quietState(flags);
    tmSetSpace(stdprims, 1.0);
    std::vector<TMbright> ls(1000, 300);
    ASSERT_EQ(tmAddHisto(ls.data(), 1000, 1), tmErrNone);
    ASSERT_EQ(tmComputeMapping(2.2, 32, 100), tmErrNone);
    ASSERT_NE(t->lumap, nullptr);
    const int got = t->lumap[0];
    // The world average is the single luminance; it goes to the display's
    // log-average luminance sqrt(100 * 100 / 32).
    const double Lw = std::exp(tmBinCenter(tmBin(300)) / 128.0);
    const double Ldavg = std::sqrt(100.0 * 100.0 / 32.0);
    const double scale = flags ? htcontrs(Ldavg) / htcontrs(Lw) : Ldavg / Lw;
    // Ldavg is about 17.7 of a 100 cd/m2 maximum, so with flags 0 the value is near 256 *
    // 0.177^(1/2.2), about 116.
    const double want = 256 * std::pow(std::exp(300 / 128.0) * scale / 100.0, 1 / 2.2);
    EXPECT_NEAR(got, want, 1.0);
    tmDone(t);
  }
}

TEST_F(ToneMap, HistogramAdjustmentIsMonotonicAndSpansTheDisplay) {
  for (int flags : {0, int(tmfHumanContrast), int(tmfLinear)}) {
    SCOPED_TRACE(flags);
    tmStruct *t = quietState(flags);
    tmSetSpace(stdprims, 1.0);
    // Six decades of world luminance, most pixels dark.
    addSpread(-800, 1000, 20000);
    addSpread(-800, -300, 20000);
    ASSERT_EQ(tmComputeMapping(2.2, 32, 100), tmErrNone);
    const int n = t->mbrmax - t->mbrmin + 1;
    EXPECT_EQ(t->mbrmin, -800);
    EXPECT_EQ(t->mbrmax, 1000);
    for (int i = 1; i < n; i++) ASSERT_GE(t->lumap[i], t->lumap[i - 1]) << i;
    if (!(flags & tmfLinear)) {
      EXPECT_LE(t->lumap[n - 1], 256);
      EXPECT_GE(t->lumap[n - 1], 250);  // the brightest pixel reaches white
      // Display minimum luminance 100/32 gives 256 * 0 at the bottom.
      EXPECT_LE(t->lumap[0], 2);
    } else {
      // The linear mapping is a power of luminance: 128 brightness steps
      // (a factor e) multiply the display value by e^(1/gamma).
      const int i0 = -t->mbrmin;  // brightness 0
      // An entry at the 16-bit limit would be cut off and spoil the ratio below, expected to be
      // e^(1/2.2) = 1.575.
      ASSERT_LT(t->lumap[i0 + 128], 65535);
      double ratio = static_cast<double>(t->lumap[i0 + 128]) / t->lumap[i0];
      EXPECT_NEAR(ratio, std::exp(1 / 2.2), 0.02);
    }
    tmDone(t);
  }
}

TEST_F(ToneMap, HumanContrastThresholdIsContinuousAndIncreasing) {
  EXPECT_DOUBLE_EQ(htcontrs(1e-6), 1.38e-3);
  // The adaptation luminances where the threshold formula passes from one piece to the next; a
  // jump of more than 3 percent across one of them would mean that the pieces do not meet.
  const double breaks[] = {1.148e-4, std::pow(10, -1.44), std::pow(10, -0.0184), std::pow(10, 1.9)};
  for (double La : breaks) {
    SCOPED_TRACE(La);
    EXPECT_NEAR(htcontrs(La * 1.0001) / htcontrs(La * 0.9999), 1.0, 0.03);
  }
  double prev = 0;
  for (double La = 1e-4; La < 1e6; La *= 1.1) {
    double h = htcontrs(La);
    EXPECT_GE(h, prev) << La;
    prev = h;
  }
}

TEST_F(ToneMap, MesopicTable) {
  // The table is global and is read directly below, so the test builds it first instead of relying
  // on another test having done so.
  tmMkMesofact();
  EXPECT_NE(tmMesofact[883], 0);
  EXPECT_LE(tmMesofact[0], 1);
  for (int i = 1; i < 884; i++) EXPECT_GE(tmMesofact[i], tmMesofact[i - 1]) << i;
  // Near full photopic weight at 5.62 cd/m2.
  EXPECT_GE(tmMesofact[883], 250);
}

TEST_F(ToneMap, StackOperations) {
  tmStruct *a = quietState();
  tmStruct *b = quietState();
  tmStruct *c = quietState();
  EXPECT_EQ(tmTop, c);
  // Pushing a state already on the stack moves it: from the top, the order goes from c, b, a to a,
  // c, b.
  EXPECT_EQ(tmPush(a), tmErrNone);  // from the bottom to the top
  EXPECT_EQ(tmTop, a);
  EXPECT_EQ(a->tmprev, c);
  EXPECT_EQ(c->tmprev, b);
  EXPECT_EQ(b->tmprev, nullptr);
  EXPECT_EQ(tmPush(a), tmErrNone);  // already on top
  EXPECT_EQ(a->tmprev, c);

  // Pulling unlinks c without freeing it; it stays valid and is ended by tmDone further down.
  EXPECT_EQ(tmPull(c), 1);  // from the middle
  EXPECT_EQ(a->tmprev, b);
  EXPECT_EQ(c->tmprev, nullptr);
  EXPECT_EQ(tmPull(c), 0);  // not on the stack
  EXPECT_EQ(tmPull(nullptr), 0);

  EXPECT_EQ(tmPop(), a);
  EXPECT_EQ(tmTop, b);
  EXPECT_EQ(a->tmprev, b);  // left as it was
  // tmPop left a linked to b, which is still on the stack; the link is cut so that a stands alone.
  a->tmprev = nullptr;

  // A duplicate owns copies of the histogram and table.
  tmPush(b);
  addSpread(-300, 300, 1000);
  ASSERT_EQ(tmComputeMapping(2.2, 32, 100), tmErrNone);
  tmStruct *d = tmDup();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(tmTop, d);
  EXPECT_EQ(d->tmprev, b);
  ASSERT_NE(d->histo, nullptr);
  EXPECT_NE(d->histo, b->histo);
  EXPECT_NE(d->lumap, b->lumap);
  const int n = d->mbrmax - d->mbrmin + 1;
  EXPECT_EQ(memcmp(d->lumap, b->lumap, n * sizeof(uint16_t)), 0);

  tmDone(nullptr);  // d
  EXPECT_EQ(tmTop, b);
  tmDone(a);  // not on the stack: freed all the same
  tmDone(c);
  tmDone(b);
  EXPECT_EQ(tmTop, nullptr);
  tmDone(nullptr);  // empty stack: nothing
  EXPECT_EQ(tmPop(), nullptr);
  EXPECT_EQ(tmDup(), nullptr);
}

TEST_F(ToneMap, FixedMappingSaturates) {
  tmStruct *t = quietState();
  tmSetSpace(stdprims, 1.0);
  TMbright range[2] = {0, 2000};
  tmAddHisto(range, 2, 1);
  ASSERT_EQ(tmFixedMapping(1.0, 1.0), tmErrNone);
  EXPECT_EQ(t->lumap[0], 256);  // luminance 1 at exposure 1
  // exp(2000 / 128) * 256 is about 1.6e9, far beyond 16 bits, so the entry is held at 65535.
  EXPECT_EQ(t->lumap[2000], 65535);
  // A mapping of another width replaces the table; the same width reuses it.
  uint16_t *old = t->lumap;
  // The range has not changed, so the width is still 2001 entries and the buffer is reused; the
  // new multiplier doubles the unsaturated values.
  ASSERT_EQ(tmFixedMapping(2.0, 1.0), tmErrNone);
  EXPECT_EQ(t->lumap, old);
  EXPECT_EQ(t->lumap[0], 512);
}

}  // namespace
