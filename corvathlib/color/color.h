// Color types, standard constants and 3 x 3 matrix routines.
//
// A COLOR is three floats: red, green, blue, or CIE X, Y, Z. A COLORMAT is a
// row-major 3 x 3 matrix that acts on a column vector:
//   out[i] = sum_j m[i][j] * in[j].
// Primaries (RGBPRIMS) are the CIE (x, y) chromaticities of red, green, blue
// and white, in that order.
//
// The module allocates nothing and keeps no state. The int results of the
// matrix routines carry no information for normal input: they are 1, and 0
// only when an argument is null or the primaries or whites are degenerate
// (see each routine); callers may ignore them.
#ifndef OSTRAVUE_COLOR_H
#define OSTRAVUE_COLOR_H

typedef float COLOR[3];
typedef float COLORMAT[3][3];
typedef float RGBPRIMS[4][2];
// Points at four chromaticity pairs (an RGBPRIMS, or the chroma of a color
// space). Routines only read through it, so constant primaries may be passed.
typedef const float (*RGBPRIMP)[2];

extern const RGBPRIMS stdprims;    // the standard primaries, white (0.3333, 0.3333)
extern const COLOR cblack;         // (0, 0, 0)
extern const COLOR cwhite;         // (1, 1, 1)
extern const float xyneu[2];       // equal-energy white (1/3, 1/3)
extern const COLORMAT rgb2xyzmat;  // RGB of stdprims to XYZ
extern const COLORMAT xyz2rgbmat;  // its inverse
extern const COLORMAT vkmat;       // XYZ to cone responses (white adaptation)
extern const COLORMAT ivkmat;      // its inverse, to four decimals

// c2 = mat * c1. c2 may be c1. Null arguments do nothing.
void colortrans(COLOR c2, const COLORMAT mat, const COLOR c1);

// m3 = m1 * m2: the matrix that applies m2 first, then m1. m3 may be either
// input. Null arguments do nothing.
void multcolormat(COLORMAT m3, const COLORMAT m2, const COLORMAT m1);

// RGB in primaries pr to XYZ, scaled so that RGB (1, 1, 1) is the white of pr
// with Y = 1. For the stdprims object itself (the same pointer) a copy of
// rgb2xyzmat. Null or degenerate primaries (collinear, or a white with y = 0):
// mat becomes the identity and the result is 0.
int comprgb2xyzmat(COLORMAT mat, RGBPRIMP pr);

// The exact inverse of comprgb2xyzmat: XYZ to RGB in pr. For stdprims a copy
// of xyz2rgbmat. Same failure rule as comprgb2xyzmat.
int compxyz2rgbmat(COLORMAT mat, RGBPRIMP pr);

// RGB in pr1 to RGB in pr2 through XYZ, without white adaptation; the
// identity when pr1 and pr2 are the same pointer.
int comprgb2rgbmat(COLORMAT mat, RGBPRIMP pr1, RGBPRIMP pr2);

// The XYZ-to-XYZ matrix that takes colors seen under white wht1 to white
// wht2 (each an (x, y) pair), by scaling cone responses (von Kries). The
// identity when the whites agree within 1e-4, when an argument is null, or
// when a white is degenerate (y = 0, or a zero cone response).
void compxyzWBmat(COLORMAT mat, const float wht1[2], const float wht2[2]);

// XYZ balanced to equal-energy white, to RGB in pr adapted to pr's white.
int compxyz2rgbWBmat(COLORMAT mat, RGBPRIMP pr);

// RGB in pr to XYZ, adapted from pr's white to equal-energy white.
int comprgb2xyzWBmat(COLORMAT mat, RGBPRIMP pr);

// RGB in pr1 to RGB in pr2, adapting pr1's white to pr2's; the identity when
// pr1 and pr2 are the same pointer.
int comprgb2rgbWBmat(COLORMAT mat, RGBPRIMP pr1, RGBPRIMP pr2);

// Moves col, a color of brightness brt, into the box [lower, upper]:
//  - flag 1 with brt below the mean of lower: col = lower, 1;
//  - flag 2 with brt above the mean of upper: col = upper, 2;
//  - otherwise col moves toward the gray of brightness brt (keeping its hue)
//    until every component is inside the applied bounds by 1e-4.
// Returns the flags of the bounds that were applied, 0 when col was inside,
// when gamut is 0, or when an argument is null.
int clipgamut(COLOR col, float brt, int gamut, const COLOR lower, const COLOR upper);

#endif
