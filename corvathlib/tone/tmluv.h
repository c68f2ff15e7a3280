// Tone-mapping input straight from the SGILog encodings of TIFF files,
// without floating point per pixel:
//
//   LogLuv 32-bit word   bit 31 sign, bits 30-16 Le = 256 (log2 Y + 64),
//                        bits 15-8 u index, bits 7-0 v index,
//                        u' = (u index + 0.5) / 410, v' likewise
//   LogLuv 24-bit word   (low 24 bits) bits 23-14 Le = 64 (log2 Y + 12),
//                        bits 13-0 libtiff's 14-bit chroma index
//                        (tone/uv14.h)
//   LogL 16-bit value    bit 15 sign, bits 14-0 Le as in the 32-bit word
//
// The brightness is a shift and an offset of Le; the chroma bytes of each
// chroma index are computed once per state and kept in the converter's
// package data (65536 or 16384 entries with a bit set of filled ones), until
// tmSetSpace changes the color space. A negative luminance (sign bit) gets
// the brightness TM_NEGBRT, which histogram and mapping treat like
// TM_NOBRT.
//
// The LogLuv converters take CIE XYZ input only: the current state must have
// been given null primaries by tmSetSpace. Other input is refused with
// tmErrBadArg.
#ifndef OSTRAVUE_TMLUV_H
#define OSTRAVUE_TMLUV_H

#include <cstdint>

#include "tone/tonemap.h"

// Brightness of a pixel whose luminance has its sign bit set.
constexpr int TM_NEGBRT = -32768;

// Chroma index of the neutral point (u', v') = (0.210526316, 0.473684211) in
// 32-bit words.
constexpr int TM_UVNEU32 = 0x56C2;

// Encode len LogLuv words (32-bit, or 24-bit values in the low bits of
// 32-bit words) into brightnesses ls and, unless cs is null, 3 chroma bytes
// per pixel. Pixels are processed from the last to the first.
int tmCvLuv32(TMbright *ls, unsigned char *cs, const uint32_t *luvs, int len);
int tmCvLuv24(TMbright *ls, unsigned char *cs, const uint32_t *luvs, int len);

// Encodes len LogL values into brightnesses.
int tmCvL16(TMbright *ls, const uint16_t *l16s, int len);

// The LogLuv converters' tmPackage operations.
void *luv32Init(tmStruct *tms);
void luv32NewSpace(tmStruct *tms);
void *luv24Init(tmStruct *tms);
void luv24NewSpace(tmStruct *tms);

#endif
