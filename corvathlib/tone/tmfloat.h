// Tone-mapping input from float colors, by tables instead of a logarithm
// and three powers per pixel.
//
// tmCvColorsFast gives what tmCvColors gives for the same pixels (the same
// gamut clip, dark marker and mesopic and gray handling): brightnesses equal
// but for a rare one-unit rounding difference, chroma bytes within one step.
// The logarithm comes from the float's exponent and a 257-entry table of
// log2 over the mantissa; the chroma power from a table of 256 entries per
// octave of the ratio, both interpolated linearly (errors below 1e-5 of a
// unit or a step, so only values within that of a rounding edge can differ).
#ifndef OSTRAVUE_TMFLOAT_H
#define OSTRAVUE_TMFLOAT_H

#include "tone/tonemap.h"

// Encodes len colors of the current state's input space into brightnesses ls
// and, unless cs is null, 3 chroma bytes per pixel. Result codes as
// tmCvColors, plus tmErrConsist1 when the converter cannot register and
// tmErrNoMem when its tables cannot be made.
int tmCvColorsFast(TMbright *ls, unsigned char *cs, const COLOR *scan, int len);

// The converter's tmPackage operations.
void *floatInit(tmStruct *tms);

#endif
