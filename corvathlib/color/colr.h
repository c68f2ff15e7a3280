// Shared-exponent pixels: 4-byte COLRs as Radiance pictures store them and as
// the tone mapper reads them without going through floating point.
//
// A COLR holds three 8-bit mantissas (red, green, blue; or X, Y, Z) and one
// exponent byte e. A component with mantissa m is (m + 0.5) * 2^(e - 136);
// e = 0 is black.
#ifndef OSTRAVUE_COLR_H
#define OSTRAVUE_COLR_H

#include "color/color.h"

typedef unsigned char COLR[4];
enum { RED = 0, GRN = 1, BLU = 2, EXP = 3 };

// Encodes a floating-point triple. Negative and NaN components count as 0;
// values beyond the largest pixel saturate at it.
void setcolr(COLR clr, double r, double g, double b);

// Decodes a pixel into a floating-point triple.
void colr_color(COLOR col, const COLR clr);

#endif
