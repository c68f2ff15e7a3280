// Whole-file loading of a Radiance picture for the display pipeline's fast
// path: straight into encoded brightnesses and chroma bytes
// (tmLoadPicture), or in one call from file to display pixels
// (tmMapPicture). Arrays, failures and results as in tone/tmfile.h; a
// picture's scanlines are delivered as stored. Failures are reported through
// tmErrorReturn under the file name when given, else the routine's name.
#ifndef OSTRAVUE_RADTMLOAD_H
#define OSTRAVUE_RADTMLOAD_H

#include <cstdio>

#include "tone/tonemap.h"

// Reads a whole Radiance picture (fname, or the open file fp positioned at
// its start). fp is left open; a file opened here is closed.
int tmLoadPicture(TMbright **lpp, unsigned char **cpp, int *xp, int *yp, const char *fname,
                  FILE *fp);

// tmMapLoaded (tone/tmfile.h) over tmLoadPicture.
int tmMapPicture(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
                 double Lddyn, double Ldmax, const char *fname, FILE *fp);

#endif
