/*
 * Reads a Radiance picture into arrays of encoded brightness and optional chroma, one scanline at
 * a time. Header lines go to a callback that gathers format, exposure and primaries in one struct,
 * and the loader turns these into a tmSetSpace call before it converts any pixel. The second entry
 * point passes the loader as a callback to tmMapLoaded, which takes it through to display pixels.
 * Loading needs a current tone-mapping state (tmTop).
 */
#include "image/formats/radiance/radtmload.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cache/cache.h"
#include "image/formats/radiance/radcolr.h"
#include "image/formats/radiance/radheader.h"
#include "image/formats/radiance/resolu.h"
#include "tone/tmcolr.h"
#include "tone/tmfile.h"

namespace {

// What tmLoadPicture learns from a picture header.
struct PicHeader {
  enum { NONE, RGBE, XYZE, BAD } format = NONE;
  double expos = 1.0;
  RGBPRIMP primp = stdprims;
  RGBPRIMS mypri;
};

int headline(char *line, void *p) {
  PicHeader *h = static_cast<PicHeader *>(p);
  char fmt[HEADWORD_MAX];
  if (formatval(fmt, line)) {
    if (!strcmp(fmt, "32-bit_rle_rgbe"))
      h->format = PicHeader::RGBE;
    else if (!strcmp(fmt, "32-bit_rle_xyze"))
      h->format = PicHeader::XYZE;
    else
      h->format = PicHeader::BAD;
    return 0;
  }
  if (!strncmp(line, "EXPOSURE=", 9)) {
    // Several EXPOSURE lines multiply: 2 and then 0.5 give 1.0. Text without a number counts as 0,
    // which the loader's test for a positive exposure rejects.
    h->expos *= atof(line + 9);
    return 0;
  }
  if (!strncmp(line, "PRIMARIES=", 10)) {
    float *m = &h->mypri[0][0];
    if (sscanf(line + 10, "%f %f %f %f %f %f %f %f", m, m + 1, m + 2, m + 3, m + 4, m + 5, m + 6,
               m + 7) == 8)
      h->primp = h->mypri;
  }
  return 0;
}

}  // namespace

int tmLoadPicture(TMbright **lpp, unsigned char **cpp, int *xp, int *yp, const char *fname,
                  FILE *fp) {
  const char *name = fname ? fname : "tmLoadPicture";
  if (!tmTop) return tmErrorReturn(name, tmErrNoMap);
  if (!lpp || !xp || !yp || (!fname && !fp)) return tmErrorReturn(name, tmErrBadArg);
  *xp = *yp = 0;
  *lpp = nullptr;
  if (cpp) *cpp = nullptr;
  FILE *inpf = fp;
  if (!inpf && !(inpf = fopen(fname, "rb"))) return tmErrorReturn(name, tmErrBadFile);
  int err = tmErrNone;
  COLR *scan = nullptr;
  PicHeader hdr;
  int w = 0, h = 0;
  if (getheader(inpf, headline, &hdr) < 0 || hdr.format == PicHeader::BAD || !(hdr.expos > 0) ||
      !std::isfinite(hdr.expos) || fgetresolu(&w, &h, inpf) < 0) {
    err = tmErrBadFile;
  } else {
    // XYZE data have no primaries, hence the null. For RGBE the exposure is divided by 179, so a
    // file without an EXPOSURE line gets a scale of 1.0 / (1.0 / 179) = 179.
    if (hdr.format == PicHeader::XYZE)
      hdr.primp = nullptr;
    else
      hdr.expos /= 179.0;
    if (tmSetSpace(hdr.primp, 1.0 / hdr.expos) != tmErrNone) {
      err = tmLastError;
      if (!fp) fclose(inpf);
      return err;  // already reported by tmSetSpace
    }
    const int64_t n = tmPixelCount(w, h);
    // n is tested first, so a negative count never reaches the casts to size_t. An array allocated
    // before a later one fails stays in *lpp or *cpp for tmFailLoad.
    if (n < 0 ||
        !(*lpp =
              static_cast<TMbright *>(CACHE_MALLOC(static_cast<size_t>(n) * sizeof(TMbright)))) ||
        (cpp && !(*cpp = static_cast<unsigned char *>(CACHE_MALLOC(static_cast<size_t>(n) * 3)))) ||
        !(scan = static_cast<COLR *>(malloc(static_cast<size_t>(w) * sizeof(COLR))))) {
      err = tmErrNoMem;
    } else {
      *xp = w;
      *yp = h;
      for (int y = 0; y < h && !err; y++) {
        if (freadcolrs(scan, w, inpf) < 0) {
          err = tmErrBadFile;
          break;
        }
        // Widened before multiplying, since y * w could overflow an int.
        const size_t off = static_cast<size_t>(y) * w;
        err = tmCvColrs(*lpp + off, cpp ? *cpp + 3 * off : nullptr, scan, w);
      }
    }
  }
  if (!fp) fclose(inpf);
  free(scan);
  if (err) return tmFailLoad(name, err, lpp, cpp, xp, yp);
  return tmErrNone;
}

int tmMapPicture(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
                 double Lddyn, double Ldmax, const char *fname, FILE *fp) {
  const char *name = fname ? fname : "tmMapPicture";
  if (!psp || !xp || !yp || !monpri || (!fname && !fp)) return tmErrorReturn(name, tmErrBadArg);
  *psp = nullptr;
  return tmMapLoaded(name, psp, xp, yp, flags, monpri, gamval, Lddyn, Ldmax,
                     [&](TMbright **l, unsigned char **c, int *x, int *y) {
                       return tmLoadPicture(l, c, x, y, fname, fp);
                     });
}
