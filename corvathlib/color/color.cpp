// Color constants and matrix routines. Matrices are worked out in double
// precision and stored as floats.
#include "color/color.h"

#include <cmath>
#include <cstring>

// Rows are red, green, blue and white, each as x, y. The matrix routines recognise this set by its
// address, not its values. Its white is within 1e-4 of xyneu, so the WB routines skip adaptation
// for it.
const RGBPRIMS stdprims = {
    {0.640f, 0.330f}, {0.290f, 0.600f}, {0.150f, 0.060f}, {0.3333f, 0.3333f}};
const COLOR cblack = {0.f, 0.f, 0.f};
const COLOR cwhite = {1.f, 1.f, 1.f};
const float xyneu[2] = {1.f / 3.f, 1.f / 3.f};

// Precomputed for stdprims. The middle row sums to 1, so RGB (1,1,1) has Y = 1. A change to
// stdprims requires new values here and in xyz2rgbmat.
const COLORMAT rgb2xyzmat = {{0.514083f, 0.323889f, 0.162028f},
                             {0.265074f, 0.670115f, 0.064811f},
                             {0.024098f, 0.122854f, 0.853348f}};
const COLORMAT xyz2rgbmat = {{2.565619f, -1.166989f, -0.398511f},
                             {-1.022095f, 1.978261f, 0.043821f},
                             {0.074698f, -0.251851f, 1.176800f}};
// Takes XYZ to the space in which compxyzWBmat scales the channels. ivkmat is its inverse to
// rounding, so the two must change together.
const COLORMAT vkmat = {
    {1.2694f, -0.0988f, -0.1706f}, {-0.8364f, 1.8006f, 0.0357f}, {0.0297f, -0.0315f, 1.0018f}};
const COLORMAT ivkmat = {
    {0.8156f, 0.0472f, 0.1372f}, {0.3791f, 0.5769f, 0.0440f}, {-0.0123f, 0.0167f, 0.9955f}};

namespace {

typedef double DMAT[3][3];

// Two chromaticity coordinates agree when they differ by less than 1e-4.
bool CEq(double a, double b) {
  // The tolerance is absolute, and a NaN on either side compares as unequal.
  return a < b + 1e-4 && b < a + 1e-4;
}

bool WhiteEq(const float *w1, const float *w2) {
  return CEq(w1[0], w2[0]) && CEq(w1[1], w2[1]);
}

void SetIdentity(COLORMAT mat) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) mat[i][j] = i == j ? 1.f : 0.f;
}

void CopyMat(COLORMAT dst, const COLORMAT src) {
  std::memcpy(dst, src, sizeof(COLORMAT));
}

// Stores m into mat when every element is a finite float; otherwise mat
// becomes the identity and the result is false.
bool StoreMat(COLORMAT mat, const DMAT m) {
  // All elements are tested before any is written. The 3.0e38 limit lies below the largest float,
  // so the casts further down cannot overflow.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      if (!std::isfinite(m[i][j]) || std::fabs(m[i][j]) > 3.0e38) {
        SetIdentity(mat);
        return false;
      }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) mat[i][j] = static_cast<float>(m[i][j]);
  return true;
}

// RGB-to-XYZ of pr by Cramer's rule; false for degenerate primaries.
bool RGB2XYZ(DMAT m, RGBPRIMP pr) {
  const double xr = pr[0][0], yr = pr[0][1];
  const double xg = pr[1][0], yg = pr[1][1];
  const double xb = pr[2][0], yb = pr[2][1];
  const double xw = pr[3][0], yw = pr[3][1];
  // Twice the signed area of the primaries' triangle in the x, y plane; it is zero when the three
  // lie on one line.
  const double d = (yg - yb) * xr + (yb - yr) * xg + (yr - yg) * xb;
  if (d == 0.0 || yw == 0.0) return false;
  // The three factors scale the primaries so that R = G = B = 1 gives the white point with Y = 1.
  // For stdprims, d is 0.2268 and sr about 0.8033, so m[0][0] is 0.8033 * 0.64 = 0.5141, as in
  // rgb2xyzmat.
  const double sr = ((yg - yb) * xw - (xg - xb) * yw + xg * yb - xb * yg) / (yw * d);
  const double sg = ((yb - yr) * xw - (xb - xr) * yw - xr * yb + xb * yr) / (yw * d);
  const double sb = ((yr - yg) * xw - (xr - xg) * yw + xr * yg - xg * yr) / (yw * d);
  m[0][0] = sr * xr;
  m[0][1] = sg * xg;
  m[0][2] = sb * xb;
  m[1][0] = sr * yr;
  m[1][1] = sg * yg;
  m[1][2] = sb * yb;
  m[2][0] = sr * (1.0 - xr - yr);
  m[2][1] = sg * (1.0 - xg - yg);
  m[2][2] = sb * (1.0 - xb - yb);
  return true;
}

// Inverse by cofactors over the determinant; false when singular.
bool Invert(DMAT inv, const DMAT m) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det == 0.0 || !std::isfinite(det)) return false;
  // Cofactors go in transposed: c01, from row 0 and column 1, lands in inv[1][0].
  inv[0][0] = c00 / det;
  inv[1][0] = c01 / det;
  inv[2][0] = c02 / det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return true;
}

}  // namespace

void colortrans(COLOR c2, const COLORMAT mat, const COLOR c1) {
  if (!c2 || !mat || !c1) return;
  // The result is built aside so that c2 may be the same array as c1.
  float res[3];
  for (int i = 0; i < 3; i++) res[i] = mat[i][0] * c1[0] + mat[i][1] * c1[1] + mat[i][2] * c1[2];
  c2[0] = res[0];
  c2[1] = res[1];
  c2[2] = res[2];
}

// The product is m1 times m2, so colortrans with m3 acts like applying m2 first and then m1.
// Arguments after the destination thus read in order of application. The local result allows m3 to
// be either input.
void multcolormat(COLORMAT m3, const COLORMAT m2, const COLORMAT m1) {
  if (!m3 || !m2 || !m1) return;
  COLORMAT res;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      res[i][j] = m1[i][0] * m2[0][j] + m1[i][1] * m2[1][j] + m1[i][2] * m2[2][j];
  CopyMat(m3, res);
}

int comprgb2xyzmat(COLORMAT mat, RGBPRIMP pr) {
  if (!mat) return 0;
  if (pr == stdprims) {
    CopyMat(mat, rgb2xyzmat);
    return 1;
  }
  DMAT m;
  if (!pr || !RGB2XYZ(m, pr)) {
    SetIdentity(mat);
    return 0;
  }
  return StoreMat(mat, m);
}

int compxyz2rgbmat(COLORMAT mat, RGBPRIMP pr) {
  if (!mat) return 0;
  if (pr == stdprims) {
    CopyMat(mat, xyz2rgbmat);
    return 1;
  }
  DMAT m, inv;
  if (!pr || !RGB2XYZ(m, pr) || !Invert(inv, m)) {
    SetIdentity(mat);
    return 0;
  }
  return StoreMat(mat, inv);
}

int comprgb2rgbmat(COLORMAT mat, RGBPRIMP pr1, RGBPRIMP pr2) {
  if (!mat) return 0;
  if (pr1 == pr2) {
    SetIdentity(mat);
    return pr1 != nullptr;
  }
  COLORMAT toxyz, fromxyz;
  // A plain & runs both calls whatever the first returns; it works as a logical test because each
  // returns 0 or 1.
  const int ok = comprgb2xyzmat(toxyz, pr1) & compxyz2rgbmat(fromxyz, pr2);
  if (!ok) {
    SetIdentity(mat);
    return 0;
  }
  multcolormat(mat, toxyz, fromxyz);
  return 1;
}

// Builds the matrix that carries white wht1 to white wht2: into the vkmat space, a separate scale
// for each channel, and back through ivkmat. Missing, equal or zero-y whites give the identity.
void compxyzWBmat(COLORMAT mat, const float wht1[2], const float wht2[2]) {
  if (!mat) return;
  if (!wht1 || !wht2 || WhiteEq(wht1, wht2) || wht1[1] == 0.f || wht2[1] == 0.f) {
    SetIdentity(mat);
    return;
  }
  // Chromaticity to XYZ at Y = 1; x = y = 1/3 becomes (1, 1, 1).
  const double w1[3] = {wht1[0] / static_cast<double>(wht1[1]), 1.0,
                        (1.0 - wht1[0] - wht1[1]) / wht1[1]};
  const double w2[3] = {wht2[0] / static_cast<double>(wht2[1]), 1.0,
                        (1.0 - wht2[0] - wht2[1]) / wht2[1]};
  double scale[3];
  for (int i = 0; i < 3; i++) {
    const double c1 = vkmat[i][0] * w1[0] + vkmat[i][1] * w1[1] + vkmat[i][2] * w1[2];
    const double c2 = vkmat[i][0] * w2[0] + vkmat[i][1] * w2[1] + vkmat[i][2] * w2[2];
    if (c1 == 0.0) {
      SetIdentity(mat);
      return;
    }
    scale[i] = c2 / c1;
  }
  DMAT m;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double s = 0.0;
      for (int k = 0; k < 3; k++) s += ivkmat[i][k] * scale[k] * vkmat[k][j];
      m[i][j] = s;
    }
  // If the result cannot be stored, mat is the identity, and callers are not told.
  StoreMat(mat, m);
}

int compxyz2rgbWBmat(COLORMAT mat, RGBPRIMP pr) {
  if (!mat) return 0;
  if (!compxyz2rgbmat(mat, pr)) return 0;
  if (WhiteEq(pr[3], xyneu)) return 1;
  COLORMAT wbmat;
  // Adaptation happens in XYZ, so it must come before the conversion to RGB: neutral XYZ (1,1,1)
  // first becomes the white of pr, which then maps to RGB (1,1,1).
  compxyzWBmat(wbmat, xyneu, pr[3]);
  multcolormat(mat, wbmat, mat);
  return 1;
}

int comprgb2xyzWBmat(COLORMAT mat, RGBPRIMP pr) {
  if (!mat) return 0;
  if (!comprgb2xyzmat(mat, pr)) return 0;
  if (WhiteEq(pr[3], xyneu)) return 1;
  COLORMAT wbmat;
  compxyzWBmat(wbmat, pr[3], xyneu);
  // The reverse order of compxyz2rgbWBmat: convert to XYZ first, then move the white of pr to
  // neutral.
  multcolormat(mat, mat, wbmat);
  return 1;
}

int comprgb2rgbWBmat(COLORMAT mat, RGBPRIMP pr1, RGBPRIMP pr2) {
  if (!mat) return 0;
  if (pr1 == pr2) {
    SetIdentity(mat);
    return pr1 != nullptr;
  }
  COLORMAT toxyz, wbmat, fromxyz;
  if (!comprgb2xyzmat(toxyz, pr1) || !compxyz2rgbmat(fromxyz, pr2)) {
    SetIdentity(mat);
    return 0;
  }
  compxyzWBmat(wbmat, pr1[3], pr2[3]);
  multcolormat(mat, toxyz, wbmat);
  multcolormat(mat, mat, fromxyz);
  return 1;
}

// Brings col within lower and upper by moving it towards a gray of brightness brt. Bit 1 of gamut
// enables the lower limit and bit 2 the upper; the result uses the same bits for the limits that
// were exceeded. The average of upper must differ from that of lower, since v divides by the
// difference.
int clipgamut(COLOR col, float brt, int gamut, const COLOR lower, const COLOR upper) {
  if (!col || !lower || !upper || !(gamut & 3)) return 0;
  const double brtmin = (lower[0] + lower[1] + lower[2]) / 3.0;
  if ((gamut & 1) && brt < brtmin) {
    std::memcpy(col, lower, sizeof(COLOR));
    return 1;
  }
  const double brtmax = (upper[0] + upper[1] + upper[2]) / 3.0;
  if ((gamut & 2) && brt > brtmax) {
    std::memcpy(col, upper, sizeof(COLOR));
    return 2;
  }
  // Places gray on the line from lower to upper where its channel average equals brt. If brt is
  // also the average of col, the blend keeps the brightness.
  const double v = (brt - brtmin) / (brtmax - brtmin);
  double gray[3];
  for (int i = 0; i < 3; i++) gray[i] = v * upper[i] + (1.0 - v) * lower[i];
  // t is the share of col that is kept, and the smallest one wins so that every channel fits. With
  // limits 0 and 1, brt 0.5 and col (1.25, 0.125, 0.125), t is 0.4999 / 0.75 = 0.6665 and the
  // result is about (0.9999, 0.25, 0.25).
  double t = 1.0;
  int rflags = 0;
  for (int i = 0; i < 3; i++) {
    if ((gamut & 1) && col[i] < lower[i]) {
      // Aims 1e-4 inside the limit so that rounding to float does not put the channel back
      // outside.
      const double ti = (lower[i] + 1e-4 - gray[i]) / (col[i] - gray[i]);
      if (ti < t) t = ti;
      rflags |= 1;
    } else if ((gamut & 2) && col[i] > upper[i]) {
      const double ti = (upper[i] - 1e-4 - gray[i]) / (col[i] - gray[i]);
      if (ti < t) t = ti;
      rflags |= 2;
    }
  }
  if (rflags)
    for (int i = 0; i < 3; i++) col[i] = static_cast<float>(t * col[i] + (1.0 - t) * gray[i]);
  return rflags;
}
