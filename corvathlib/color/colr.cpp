#include "color/colr.h"

#include <array>
#include <cmath>

void setcolr(COLR clr, double r, double g, double b) {
  // NaN and negative components are treated as 0.
  if (!(r > 0)) r = 0;
  if (!(g > 0)) g = 0;
  if (!(b > 0)) b = 0;
  double d = r > g ? r : g;
  if (b > d) d = b;
  if (d <= 1e-32) {
    clr[RED] = clr[GRN] = clr[BLU] = clr[EXP] = 0;
    return;
  }
  int e;
  double f = frexp(d, &e);
  if (e > 127 || !std::isfinite(d)) {
    // Beyond what the exponent byte can hold: saturate rather than wrap
    // around to black.
    clr[RED] = clr[GRN] = clr[BLU] = clr[EXP] = 255;
    return;
  }
  d = f * 255.9999 / d;
  clr[RED] = static_cast<unsigned char>(r * d);
  clr[GRN] = static_cast<unsigned char>(g * d);
  clr[BLU] = static_cast<unsigned char>(b * d);
  clr[EXP] = static_cast<unsigned char>(e + 128);
}

// 2^(e - 136) for every exponent byte, so that decoding needs no ldexp.
// Built once, thread-safely, on first use.
static const float *expTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int e = 1; e < 256; e++) t[e] = static_cast<float>(ldexp(1.0, e - 136));
    return t;
  }();
  return table.data();
}

void colr_color(COLOR col, const COLR clr) {
  if (clr[EXP] == 0) {
    col[0] = col[1] = col[2] = 0.0f;
    return;
  }
  const float f = expTable()[clr[EXP]];
  col[0] = (clr[RED] + 0.5f) * f;
  col[1] = (clr[GRN] + 0.5f) * f;
  col[2] = (clr[BLU] + 0.5f) * f;
}
