#include "color/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Primary sets used across the tests: a copy of the standard primaries (a
// different object), sRGB with its D65-like white, and a wide-gamut set.
const RGBPRIMS kStdCopy = {
    {0.640f, 0.330f}, {0.290f, 0.600f}, {0.150f, 0.060f}, {0.3333f, 0.3333f}};
const RGBPRIMS kSRGB = {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}};
const RGBPRIMS kWide = {
    {0.7347f, 0.2653f}, {0.1596f, 0.8404f}, {0.0366f, 0.0001f}, {0.3457f, 0.3585f}};

struct PrimCase {
  const char *name;
  RGBPRIMP pr;
};
const PrimCase kPrimCases[] = {
    {"stdprims", stdprims}, {"copy", kStdCopy}, {"sRGB", kSRGB}, {"wide", kWide}};

void Apply(COLOR out, const COLORMAT m, float a, float b, float c) {
  const COLOR in = {a, b, c};
  colortrans(out, m, in);
}

void ExpectNear(const COLORMAT a, const COLORMAT b, float tol, const char *what) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      EXPECT_NEAR(a[i][j], b[i][j], tol) << what << " [" << i << "][" << j << "]";
}

void Product(COLORMAT out, const COLORMAT first, const COLORMAT second) {
  multcolormat(out, first, second);
}

const COLORMAT kIdentity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(Color, StandardMatricesAreInverse) {
  COLORMAT p;
  Product(p, rgb2xyzmat, xyz2rgbmat);
  ExpectNear(p, kIdentity, 2e-5f, "xyz2rgb*rgb2xyz");
  Product(p, vkmat, ivkmat);
  ExpectNear(p, kIdentity, 2e-4f, "ivk*vk");
}

TEST(Color, StdprimsPointerCopiesConstants) {
  COLORMAT m;
  comprgb2xyzmat(m, stdprims);
  EXPECT_EQ(std::memcmp(m, rgb2xyzmat, sizeof m), 0);
  compxyz2rgbmat(m, stdprims);
  EXPECT_EQ(std::memcmp(m, xyz2rgbmat, sizeof m), 0);
}

TEST(Color, CopyOfStdprimsIsComputed) {
  COLORMAT m;
  comprgb2xyzmat(m, kStdCopy);
  ExpectNear(m, rgb2xyzmat, 2e-6f, "rgb2xyz");
  EXPECT_NEAR(m[1][0] + m[1][1] + m[1][2], 1.0f, 1e-6f);
  compxyz2rgbmat(m, kStdCopy);
  ExpectNear(m, xyz2rgbmat, 1e-5f, "xyz2rgb");
}

// Properties every RGB-to-XYZ matrix must have: RGB white is the white point
// with Y = 1, each primary lands on its own chromaticity, and the inverse
// really is one.
TEST(Color, RGBToXYZProperties) {
  for (const PrimCase &c : kPrimCases) {
    SCOPED_TRACE(c.name);
    COLORMAT fwd, inv, p;
    EXPECT_EQ(comprgb2xyzmat(fwd, c.pr), 1);
    EXPECT_EQ(compxyz2rgbmat(inv, c.pr), 1);
    COLOR w;
    Apply(w, fwd, 1, 1, 1);
    const float xw = c.pr[3][0], yw = c.pr[3][1];
    EXPECT_NEAR(w[1], 1.0f, 1e-5f);
    EXPECT_NEAR(w[0], xw / yw, 1e-4f);
    EXPECT_NEAR(w[2], (1 - xw - yw) / yw, 1e-4f);
    for (int k = 0; k < 3; k++) {
      COLOR xyz;
      Apply(xyz, fwd, k == 0, k == 1, k == 2);
      const float sum = xyz[0] + xyz[1] + xyz[2];
      EXPECT_NEAR(xyz[0] / sum, c.pr[k][0], 1e-5f) << "primary " << k;
      EXPECT_NEAR(xyz[1] / sum, c.pr[k][1], 1e-5f) << "primary " << k;
    }
    Product(p, fwd, inv);
    ExpectNear(p, kIdentity, 1e-4f, "inv*fwd");
  }
}

TEST(Color, RGBToRGB) {
  COLORMAT m, back, p;
  comprgb2rgbmat(m, kWide, kWide);
  EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);
  comprgb2rgbWBmat(m, kSRGB, kSRGB);
  EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);

  // Unadapted: the round trip is the identity, and a color keeps its XYZ.
  comprgb2rgbmat(m, kSRGB, kWide);
  comprgb2rgbmat(back, kWide, kSRGB);
  Product(p, m, back);
  ExpectNear(p, kIdentity, 1e-4f, "round trip");
  COLORMAT a, b;
  comprgb2xyzmat(a, kSRGB);
  comprgb2xyzmat(b, kWide);
  COLOR rgb, xyz1, xyz2;
  Apply(rgb, m, 0.2f, 0.5f, 0.7f);
  Apply(xyz1, a, 0.2f, 0.5f, 0.7f);
  colortrans(xyz2, b, rgb);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(xyz1[i], xyz2[i], 1e-5f);

  // Adapted: white stays white (to the precision of the stored ivkmat).
  comprgb2rgbWBmat(m, kSRGB, kWide);
  COLOR w;
  Apply(w, m, 1, 1, 1);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(w[i], 1.0f, 2e-3f);
}

TEST(Color, WhiteAdaptation) {
  COLORMAT m;
  const float near_neutral[2] = {0.3333f, 0.3333f};
  compxyzWBmat(m, near_neutral, xyneu);
  EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);

  // A different white: the source white's XYZ goes to the target white's.
  const float *w1 = kSRGB[3], *w2 = kWide[3];
  compxyzWBmat(m, w1, w2);
  COLOR out;
  Apply(out, m, w1[0] / w1[1], 1, (1 - w1[0] - w1[1]) / w1[1]);
  EXPECT_NEAR(out[0], w2[0] / w2[1], 2e-3f);
  EXPECT_NEAR(out[1], 1.0f, 2e-3f);
  EXPECT_NEAR(out[2], (1 - w2[0] - w2[1]) / w2[1], 2e-3f);
}

TEST(Color, BalancedConversions) {
  COLORMAT plain, wb, inv, p;
  // The standard white counts as equal-energy: no adaptation.
  comprgb2xyzWBmat(wb, stdprims);
  EXPECT_EQ(std::memcmp(wb, rgb2xyzmat, sizeof wb), 0);
  compxyz2rgbWBmat(wb, stdprims);
  EXPECT_EQ(std::memcmp(wb, xyz2rgbmat, sizeof wb), 0);

  // sRGB's white is not: the matrices adapt, RGB white goes to XYZ (1, 1, 1)
  // and the two balanced conversions undo each other.
  comprgb2xyzmat(plain, kSRGB);
  comprgb2xyzWBmat(wb, kSRGB);
  float diff = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) diff = std::fmax(diff, std::fabs(plain[i][j] - wb[i][j]));
  EXPECT_GT(diff, 1e-3f);
  COLOR w;
  Apply(w, wb, 1, 1, 1);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(w[i], 1.0f, 2e-3f);
  compxyz2rgbWBmat(inv, kSRGB);
  Apply(w, inv, 1, 1, 1);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(w[i], 1.0f, 2e-3f);
  Product(p, wb, inv);
  ExpectNear(p, kIdentity, 2e-3f, "balanced round trip");
}

TEST(Color, TransformsAllowAliasing) {
  const COLORMAT a = {{1, 2, 0}, {0, 1, 3}, {4, 0, 1}};
  const COLORMAT b = {{0, 1, 0}, {2, 0, 1}, {1, 1, 1}};
  COLOR c = {1, 2, 3}, d;
  colortrans(d, a, c);
  colortrans(c, a, c);
  EXPECT_EQ(std::memcmp(c, d, sizeof c), 0);

  // multcolormat(m3, m2, m1) applies m2 first: (m1 * m2) v = m1 (m2 v).
  COLORMAT ab, m;
  multcolormat(ab, b, a);
  const COLOR v = {0.5f, -1, 2};
  COLOR v1, v2;
  colortrans(v1, b, v);
  colortrans(v1, a, v1);
  colortrans(v2, ab, v);
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(v1[i], v2[i]);
  std::memcpy(m, b, sizeof m);
  multcolormat(m, m, a);
  EXPECT_EQ(std::memcmp(m, ab, sizeof m), 0);
  std::memcpy(m, a, sizeof m);
  multcolormat(m, b, m);
  EXPECT_EQ(std::memcmp(m, ab, sizeof m), 0);
}

struct ClipCase {
  const char *name;
  COLOR col;
  float brt;
  int gamut;
  int want;
};

TEST(Color, ClipGamut) {
  const ClipCase cases[] = {
      {"off", {1.2f, 0.5f, 0.5f}, 0.7f, 0, 0},
      {"inside", {0.2f, 0.5f, 0.9f}, 0.5f, 3, 0},
      {"too dark", {-0.1f, 0.0f, 0.0f}, -0.05f, 1, 1},
      {"too bright", {1.5f, 1.2f, 1.1f}, 1.2f, 2, 2},
      {"too bright, upper not applied", {1.5f, 1.2f, 1.1f}, 1.2f, 1, 0},
      {"above in red", {1.2f, 0.5f, 0.5f}, 0.7f, 2, 2},
      {"below in blue", {0.6f, 0.4f, -0.2f}, 0.3f, 1, 1},
      {"both", {1.3f, 0.5f, -0.2f}, 0.5f, 3, 3},
      {"below ignored by flag 2", {0.6f, 0.4f, -0.2f}, 0.3f, 2, 0},
  };
  for (const ClipCase &c : cases) {
    SCOPED_TRACE(c.name);
    COLOR col;
    std::memcpy(col, c.col, sizeof col);
    EXPECT_EQ(clipgamut(col, c.brt, c.gamut, cblack, cwhite), c.want);
    if (c.want == 0) {
      EXPECT_EQ(std::memcmp(col, c.col, sizeof col), 0);
      continue;
    }
    if (c.brt < 0 || c.brt > 1) {  // whole-color replacement by a bound
      const float bound = c.brt < 0 ? 0.f : 1.f;
      for (float v : col) EXPECT_EQ(v, bound);
      continue;
    }
    // Moved toward the gray of brightness brt: inside the clipped bounds, and
    // still on the line from that gray through the original color.
    for (int i = 0; i < 3; i++) {
      if (c.want & 1) {
        EXPECT_GE(col[i], 1e-4f - 1e-6f);
      }
      if (c.want & 2) {
        EXPECT_LE(col[i], 1 - 1e-4f + 1e-6f);
      }
    }
    const float t = (col[0] - c.brt) / (c.col[0] - c.brt);
    EXPECT_GT(t, 0.f);
    EXPECT_LT(t, 1.f);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(col[i] - c.brt, t * (c.col[i] - c.brt), 1e-5f);
  }
  // The worked example: t = (1 - 1e-4 - 0.7) / (1.2 - 0.7).
  COLOR col = {1.2f, 0.5f, 0.5f};
  clipgamut(col, 0.7f, 2, cblack, cwhite);
  const float t = (1 - 1e-4f - 0.7f) / 0.5f;
  EXPECT_NEAR(col[0], t * 1.2f + (1 - t) * 0.7f, 1e-6f);
  EXPECT_NEAR(col[1], t * 0.5f + (1 - t) * 0.7f, 1e-6f);
}

TEST(Color, NullAndDegenerateArguments) {
  COLORMAT m;
  COLOR c = {1, 2, 3};
  colortrans(nullptr, rgb2xyzmat, c);
  colortrans(c, nullptr, c);
  multcolormat(nullptr, rgb2xyzmat, vkmat);
  EXPECT_EQ(clipgamut(nullptr, 0.5f, 3, cblack, cwhite), 0);
  EXPECT_EQ(clipgamut(c, 0.5f, 3, nullptr, cwhite), 0);
  EXPECT_EQ(c[2], 3.f);
  EXPECT_EQ(comprgb2xyzmat(nullptr, stdprims), 0);

  // Null or collinear primaries, or a white with y = 0, give the identity
  // (never inf or NaN) and a zero result.
  const RGBPRIMS collinear = {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.3333f, 0.3333f}};
  const RGBPRIMS blackwhite = {{0.64f, 0.33f}, {0.29f, 0.60f}, {0.15f, 0.06f}, {0.3f, 0.0f}};
  const RGBPRIMP bad[] = {nullptr, collinear, blackwhite};
  for (RGBPRIMP pr : bad) {
    int (*const routines[])(COLORMAT, RGBPRIMP) = {comprgb2xyzmat, compxyz2rgbmat, comprgb2xyzWBmat,
                                                   compxyz2rgbWBmat};
    for (auto r : routines) {
      std::memcpy(m, vkmat, sizeof m);
      EXPECT_EQ(r(m, pr), 0);
      EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);
    }
    std::memcpy(m, vkmat, sizeof m);
    EXPECT_EQ(comprgb2rgbWBmat(m, pr, kSRGB), 0);
    EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);
    EXPECT_EQ(comprgb2rgbmat(m, kSRGB, pr), 0);
    EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);
  }
  const float zero_y[2] = {0.3f, 0.0f};
  compxyzWBmat(m, zero_y, xyneu);
  EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);
  compxyzWBmat(m, nullptr, xyneu);
  EXPECT_EQ(std::memcmp(m, kIdentity, sizeof m), 0);
}

}  // namespace
