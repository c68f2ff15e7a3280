// Whole-file loading of a LogLuv (SGILog or SGILog24) or LogL TIFF file
// for the display pipeline's fast path: straight into encoded brightnesses
// and chroma bytes (tmLoadTIFF), or in one call from file to display pixels
// (tmMapTIFF). Arrays, failures and results as in tone/tmfile.h. Failures
// are reported through tmErrorReturn under the file name when given, else
// the routine's name.
//
// The handle type is declared, not included: <tiffio.h> stays inside this
// folder.
#ifndef OSTRAVUE_TIFFTMLOAD_H
#define OSTRAVUE_TIFFTMLOAD_H

#include "tone/tonemap.h"

typedef struct tiff TIFF;

// Reads a whole LogLuv or LogL TIFF file with contiguous samples (fname, or
// the open handle tp, which is left open and whose SGILog data format is
// left at raw words).
int tmLoadTIFF(TMbright **lpp, unsigned char **cpp, int *xp, int *yp, const char *fname, TIFF *tp);

// tmMapLoaded (tone/tmfile.h) over tmLoadTIFF.
int tmMapTIFF(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
              double Lddyn, double Ldmax, const char *fname, TIFF *tp);

#endif
