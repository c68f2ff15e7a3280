// Helpers of the whole-file loaders of the image formats (the Radiance and
// TIFF folders' tmLoad* and tmMap* routines): the pixel count a loader may
// allocate, the clean-up of a failed load, and the one call from a loaded
// file to display pixels.
//
// Loaders work on the current tone-mapping state (tmTop), declare the
// file's input space on it with tmSetSpace, and fill arrays of width x
// height brightnesses and, when cpp is given, 3 chroma bytes per pixel, in
// file order. The arrays come from CacheMalloc; the caller frees them with
// free. On failure nothing is left allocated, the outputs are null and the
// size zero. Result codes are those of tonemap.h.
#ifndef OSTRAVUE_TMFILE_H
#define OSTRAVUE_TMFILE_H

#include <cstdint>
#include <functional>

#include "tone/tonemap.h"

// Pixel count of a w x h picture when the arrays of it can be indexed with
// int (the converters and tmAddHisto take int lengths); -1 otherwise.
int64_t tmPixelCount(int w, int h);

// Frees the outputs of a failed load (cpp may be null) and reports err
// through tmErrorReturn under name.
int tmFailLoad(const char *name, int err, TMbright **lpp, unsigned char **cpp, int *xp, int *yp);

// A loader bound to its file: fills brightnesses, chroma (when the second
// argument is not null) and the size, as described above.
using TMLoadFn = std::function<int(TMbright **lpp, unsigned char **cpp, int *xp, int *yp)>;

// From file to display pixels: a new state with flags, monpri (stdprims with
// tmfGray) and gamval; load; histogram; tmComputeMapping(gamval, Lddyn,
// Ldmax); map. *psp receives 3 bytes per pixel, or 1 with tmfGray, from
// CacheMalloc. The state is ended before returning. Failures are reported
// under name.
int tmMapLoaded(const char *name, unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri,
                double gamval, double Lddyn, double Ldmax, const TMLoadFn &load);

#endif
