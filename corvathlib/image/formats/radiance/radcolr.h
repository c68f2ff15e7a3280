// Radiance pixels: 4-byte shared-exponent colors and their scanlines.
//
// The pixels themselves (COLR) are defined in color/colr.h.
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

#include "color/colr.h"

// Scanline lengths that may use the new run-length form.
constexpr int MINELEN = 8;
constexpr int MAXELEN = 0x7fff;

// Writes len pixels as one scanline: 0, or -1 on a write error.
int fwritecolrs(const COLR *scanline, int len, FILE *fp);

// Reads one scanline of len pixels in any of the three forms: 0, or -1 at
// end of file or on bad data (a run or repeat reaching past the scanline, a
// repeat before the first pixel, a length mismatch). Never writes more than
// len pixels.
int freadcolrs(COLR *scanline, int len, FILE *fp);

// Reads the flat and old run-length forms only.
int oldreadcolrs(COLR *scanline, int len, FILE *fp);

// Encodes len floating-point colors and writes them with fwritecolrs.
int fwritescan(const COLOR *scanline, int len, FILE *fp);

#endif
