/*
 * Takes an image file through tone mapping to display bytes, with the file format supplied as a
 * callback. tmMapLoaded begins a state, which the loader, histogram, mapping and pixel steps then
 * share through tmTop, so tmDone must come last on each path.
 */
#include "tone/tmfile.h"

#include <climits>
#include <cstdlib>

#include "cache/cache.h"

int64_t tmPixelCount(int w, int h) {
  if (w <= 0 || h <= 0) return -1;
  const int64_t n = static_cast<int64_t>(w) * h;
  // Dividing by 3 keeps chroma indices within int: 26754 x 26754 passes, 26755 x 26755 gives -1.
  return n <= INT_MAX / 3 ? n : -1;
}

int tmFailLoad(const char *name, int err, TMbright **lpp, unsigned char **cpp, int *xp, int *yp) {
  free(*lpp);
  *lpp = nullptr;
  if (cpp) {
    free(*cpp);
    *cpp = nullptr;
  }
  *xp = *yp = 0;
  return tmErrorReturn(name, err);
}

int tmMapLoaded(const char *name, unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri,
                double gamval, double Lddyn, double Ldmax, const TMLoadFn &load) {
  if (flags & tmfGray) monpri = stdprims;
  tmStruct *ts = tmInit(flags, monpri, gamval);
  if (!ts) return tmErrorReturn(name, tmErrNoMem);
  TMbright *lp = nullptr;
  unsigned char *cp = nullptr;
  int err = load(&lp, (flags & tmfGray) ? nullptr : &cp, xp, yp);
  if (err) {
    tmDone(ts);
    return err;
  }
  const int n = *xp * *yp;  // the loaders keep it below INT_MAX / 3
  // Chroma is mapped in place and its buffer becomes the result; only gray output needs a new one.
  if (cp) {
    *psp = cp;
  } else if (!(*psp = static_cast<unsigned char *>(CACHE_MALLOC(static_cast<size_t>(n))))) {
    free(lp);
    tmDone(ts);
    *xp = *yp = 0;
    return tmErrorReturn(name, tmErrNoMem);
  }
  err = tmAddHisto(lp, n, 1);
  if (!err) err = tmComputeMapping(gamval, Lddyn, Ldmax);
  if (!err) err = tmMapPixels(*psp, lp, cp, n);
  free(lp);
  tmDone(ts);
  if (err) {
    free(*psp);
    *psp = nullptr;
    *xp = *yp = 0;
  }
  return err;
}
