// Float RGB rows to OpenEXR's RGBA halves, for the writer.
#ifndef OSTRAVUE_EXRHALF_H
#define OSTRAVUE_EXRHALF_H

#include <OpenEXR/ImfRgba.h>

#include <cstdint>

// Converts n pixels of three floats at src (any alignment) into dst with
// alpha 1, rounding to the nearest half as Imath's half(float) does. Uses
// the processor's F16C conversion when it has one; the results are the same
// bits either way.
void ExrRgbToRgba(const uint8_t *src, Imf::Rgba *dst, int n);

// The portable conversion alone (for tests of the fast one).
void ExrRgbToRgbaPortable(const uint8_t *src, Imf::Rgba *dst, int n);

#endif
