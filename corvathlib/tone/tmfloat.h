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

#include <cstdint>

#include "tone/tonemap.h"

// Encodes len colors of the current state's input space into brightnesses ls
// and, unless cs is null, 3 chroma bytes per pixel. Result codes as
// tmCvColors, plus tmErrConsist1 when the converter cannot register and
// tmErrNoMem when its tables cannot be made.
int tmCvColorsFast(TMbright *ls, unsigned char *cs, const COLOR *scan, int len);

// The converter's per-state tables (opaque).
struct TMfloatData;

// The converter's tables for the current state, made (and the converter
// registered) when absent. Called on the thread that owns the state, before
// rows are handed to tmCvColorsFastOn. Null, with the error reported
// (tmErrNoMap, tmErrConsist1, tmErrNoMem), when they cannot be had.
const TMfloatData *tmFloatData();

// tmCvColorsFast on an explicit state: the same bytes, but it touches no
// global (no stack, no error record, no package table), so any number of
// threads may encode rows of one state at once while no one changes the
// state. fd is the state's tmFloatData(), needed unless cs is null. Returns
// tmErrBadArg for missing arguments, without reporting it.
int tmCvColorsFastOn(const tmStruct *tms, const TMfloatData *fd, TMbright *ls, unsigned char *cs,
                     const COLOR *scan, int len);

// tmCvColorsFastOn of len pixels of four half floats each (red, green,
// blue, alpha; IEEE 754 half precision) at rgba: the colors as they are or,
// when divide is set, times m = a != 0 ? 1 / a : 1 (in float), the same
// bytes as for those floats. Eight pixels at a time are converted and
// encoded in registers where the processor can (F16C and AVX2). scratch
// holds len colors.
int tmCvHalfColorsFastOn(const tmStruct *tms, const TMfloatData *fd, TMbright *ls,
                         unsigned char *cs, const uint16_t *rgba, bool divide, int len,
                         COLOR *scratch);

// The converter's tmPackage operations.
void *floatInit(tmStruct *tms);

#endif
