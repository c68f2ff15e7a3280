// Whole-file loaders for the display pipeline's fast path: a Radiance
// picture or a LogLuv/LogL TIFF file straight into encoded brightnesses and
// chroma bytes (tmLoadPicture, tmLoadTIFF), or in one call from file to
// display pixels (tmMapPicture, tmMapTIFF).
//
// The loaders work on the current tone-mapping state (tmTop), declare the
// file's input space on it with tmSetSpace, and fill arrays of width x
// height brightnesses and, when cpp is given, 3 chroma bytes per pixel, in
// file order (a Radiance picture's scanlines as stored). The arrays come
// from CacheMalloc; the caller frees them with free. On failure nothing is
// left allocated, the outputs are null and the size zero.
//
// Result codes are those of tonemap.h; failures are reported through
// tmErrorReturn under the file name when given, else the routine's name.
#ifndef OSTRAVUE_TMLOAD_H
#define OSTRAVUE_TMLOAD_H

#include <tiffio.h>

#include <cstdio>

#include "tone/tonemap.h"

// Reads a whole Radiance picture (fname, or the open file fp positioned at
// its start). fp is left open; a file opened here is closed.
int tmLoadPicture(TMbright **lpp, unsigned char **cpp, int *xp, int *yp, const char *fname,
                  FILE *fp);

// Reads a whole LogLuv (SGILog or SGILog24) or LogL TIFF file with
// contiguous samples (fname, or the open handle tp, which is left open and
// whose SGILog data format is left at raw words).
int tmLoadTIFF(TMbright **lpp, unsigned char **cpp, int *xp, int *yp, const char *fname, TIFF *tp);

// From file to display pixels: a new state with flags, monpri (stdprims with
// tmfGray) and gamval; load; histogram; tmComputeMapping(gamval, Lddyn,
// Ldmax); map. *psp receives 3 bytes per pixel, or 1 with tmfGray, from
// CacheMalloc. The state is ended before returning.
int tmMapPicture(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
                 double Lddyn, double Ldmax, const char *fname, FILE *fp);
int tmMapTIFF(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
              double Lddyn, double Ldmax, const char *fname, TIFF *tp);

#endif
