// Tone-mapping input straight from Radiance pixels (COLR), without floating
// point per pixel: the brightness comes from a table of logarithms of the
// luma byte plus the exponent, the chroma from a gamma table.
#ifndef OSTRAVUE_TMCOLR_H
#define OSTRAVUE_TMCOLR_H

#include "color/colr.h"
#include "tone/tonemap.h"

// Encodes len Radiance pixels of the current state's input space into
// brightnesses ls and, unless cs is null, 3 chroma bytes per pixel. RGB
// mantissas are taken as display primaries (no color transform); CIE XYZ
// input is decoded and passed to tmCvColors. Result codes as tmCvColors, plus
// tmErrConsist1 when the converter cannot register.
int tmCvColrs(TMbright *ls, unsigned char *cs, const COLR *scan, int len);

// The converter's tmPackage operations.
void *colrInit(tmStruct *tms);
void colrNewSpace(tmStruct *tms);

// Brightness of the luma byte i (0..255): int(128 ln((i + 0.5) / 256) - 0.5),
// truncated toward zero; entries 256..259 are 0. Filled on first use.
extern TMbright logi[260];

#endif
