// Radiance pixels: 4-byte shared-exponent colors and their scanlines.
//
// A COLR holds three 8-bit mantissas (red, green, blue; or X, Y, Z) and one
// exponent byte e. A component with mantissa m is (m + 0.5) * 2^(e - 136);
// e = 0 is black.
//
// A scanline is stored in one of three forms:
//
//   flat       len * 4 bytes, one COLR after another
//   old RLE    flat, except that a pixel 1,1,1,n repeats the previous pixel
//              n << s times, s growing by 8 for each marker directly before
//   new RLE    2, 2, len >> 8, len & 255, then each of the four components
//              in turn as a byte stream of
//                code > 128: run of (code - 128) copies of the next byte
//                code <= 128: that many literal bytes follow
//
// The writer uses the new form for 8 <= len <= 32767 and the flat form
// otherwise; the reader accepts all three.
#ifndef OSTRAVUE_RADCOLR_H
#define OSTRAVUE_RADCOLR_H

#include <cstdio>

#include "color.h"

typedef unsigned char COLR[4];
enum { RED = 0, GRN = 1, BLU = 2, EXP = 3 };

// Scanline lengths that may use the new run-length form.
constexpr int MINELEN = 8;
constexpr int MAXELEN = 0x7fff;

// Encodes a floating-point triple. Negative and NaN components count as 0;
// values beyond the largest pixel saturate at it.
void setcolr(COLR clr, double r, double g, double b);

// Decodes a pixel into a floating-point triple.
void colr_color(COLOR col, const COLR clr);

// Writes len pixels as one scanline: 0, or -1 on a write error.
int fwritecolrs(const COLR *scanline, int len, FILE *fp);

// Reads one scanline of len pixels in any of the three forms: 0, or -1 at
// end of file or on bad data (a run or repeat reaching past the scanline, a
// repeat before the first pixel, a length mismatch). Never writes more than
// len pixels.
int freadcolrs(COLR *scanline, int len, FILE *fp);

// Reads the flat and old run-length forms only.
int oldreadcolrs(COLR *scanline, int len, FILE *fp);

// Encodes len floating-point colors (into the scratch buffer) and writes
// them with fwritecolrs.
int fwritescan(const COLOR *scanline, int len, FILE *fp);

// A module-wide scratch buffer of at least len bytes, grown when needed;
// null when memory runs out. Its contents do not survive the next call.
unsigned char *tempbuffer(size_t len);

#endif
