// Eight pixels at a time of the table-driven float encoder (tmfloat.h),
// with AVX2, for the plain case: input in the display primaries (no matrix),
// neither mesopic nor gray. Each lane runs the scalar encoder's own float and
// double operations in the same order (no fused multiply-add, IEEE division),
// so the bytes are the scalar encoder's bit for bit. One exception gives the
// same bits: a chroma ratio, a float divided by a float in double and rounded
// to float, is divided in float, since double's 53 bits (at least twice
// float's 24, plus 2) make that double rounding exact. Pixels off the plain
// path (a component below the gamut's lower bound or not a number, a
// luminance that is dark or not finite) are left to the caller.
#ifndef OSTRAVUE_TMFLOATAVX2_H
#define OSTRAVUE_TMFLOATAVX2_H

#include <cstdint>

#include "tone/tonemap.h"

struct TMfloatLanes {
  float sf;            // input scale factor
  float clf[3];        // luminance coefficients of the display primaries
  const float *log2m;  // log2(1 + k/256), k = 0 .. 256
  const float *pow;    // the state's chroma table; null when no chroma is wanted
  int emin, n;         // its first octave and length
  // The same tables as pairs (t[k], t[k + 1] - t[k]), k = 0 .. 255 and
  // 0 .. n - 2, so that one 64-bit load fetches what a lane interpolates
  // from; the differences are the floats the scalar encoder subtracts.
  const float *log2pairs;
  const float *powpairs;  // null when pow is
};

// Whether tmCvColorsFastOn may take this path (default true); tests turn it
// off to compare with the scalar encoder.
extern bool tmFloatVector;

// True when the processor and the system run AVX2; and also F16C.
bool tmHasAvx2();
bool tmHasF16c();

// Encodes pixels scan[0..7] into ls[0..7] and, when c.pow is set, cs[0..23].
// Returns the mask of the lanes not encoded (bit j: pixel j), which the
// caller encodes itself. REQUIRES: tmHasAvx2().
unsigned tmEncode8Avx2(const TMfloatLanes &c, TMbright *ls, unsigned char *cs, const COLOR *scan);

// tmEncode8Avx2 of eight pixels of four half floats each (red, green, blue,
// alpha) at px: the colors as they are or, when divide is set, times
// m = a != 0 ? 1 / a : 1, in float. The pixels of the lanes not encoded are
// left in scan[0..7] as floats, for the caller. REQUIRES: tmHasF16c().
unsigned tmEncode8HalfAvx2(const TMfloatLanes &c, TMbright *ls, unsigned char *cs,
                           const uint16_t *px, bool divide, COLOR *scan);

#endif
