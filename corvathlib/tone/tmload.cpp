/*
 * Turns whole Radiance pictures and LogLuv or LogL TIFF files into brightness and chroma arrays,
 * and on request carries those through to display pixels. Each loader checks the file's header,
 * declares the input space on the current state tmTop, allocates full-size arrays, then converts
 * scanline by scanline until the first error. The space has to be set before any conversion,
 * because the converters take their scale factor from the state. The one-call routines share a
 * template that makes a fresh state, runs a loader on it, builds histogram and mapping, maps the
 * pixels and ends the state.
 */
#include "tone/tmload.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cache/cache.h"
#include "image/formats/radiance/radcolr.h"
#include "image/formats/radiance/radheader.h"
#include "image/formats/radiance/resolu.h"
#include "image/formats/tiff/tiffmsg.h"
#include "tone/tmcolr.h"
#include "tone/tmluv.h"

namespace {

// What tmLoadPicture learns from a picture header.
struct PicHeader {
  // NONE, a header without a format line, is read as RGBE; only BAD makes the load fail.
  enum { NONE, RGBE, XYZE, BAD } format = NONE;
  double expos = 1.0;
  RGBPRIMP primp = stdprims;
  RGBPRIMS mypri;
};

// Called by getheader for each header line, with p the PicHeader to fill. It returns 0 even for
// lines it does not know, so an unfamiliar header line never stops the load.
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
    // Exposures accumulate: lines of 2 and 3 give 6. Text that is not a number makes atof return
    // 0, which the expos > 0 test in tmLoadPicture then refuses.
    h->expos *= atof(line + 9);
    return 0;
  }
  if (!strncmp(line, "PRIMARIES=", 10)) {
    float *m = &h->mypri[0][0];
    // The default primaries stay in force unless all eight numbers parse.
    if (sscanf(line + 10, "%f %f %f %f %f %f %f %f", m, m + 1, m + 2, m + 3, m + 4, m + 5, m + 6,
               m + 7) == 8)
      h->primp = h->mypri;
  }
  return 0;
}

// Pixel count of a w x h picture when the arrays of it can be indexed with
// int (the converters and tmAddHisto take int lengths); -1 otherwise.
int64_t pixelCount(int w, int h) {
  if (w <= 0 || h <= 0) return -1;
  // Widened before multiplying, so the product cannot overflow. 20000 x 20000 = 400,000,000
  // passes, and its 1,200,000,000 chroma bytes still fit an int; 30000 x 30000 = 900,000,000
  // exceeds INT_MAX / 3 = 715,827,882 and gives -1.
  const int64_t n = static_cast<int64_t>(w) * h;
  return n <= INT_MAX / 3 ? n : -1;
}

// Frees the outputs of a failed load and reports err.
int failLoad(const char *name, int err, TMbright **lpp, unsigned char **cpp, int *xp, int *yp) {
  // Either array may still be null here, when its allocation failed or was never reached; free
  // accepts that.
  free(*lpp);
  *lpp = nullptr;
  if (cpp) {
    free(*cpp);
    *cpp = nullptr;
  }
  *xp = *yp = 0;
  return tmErrorReturn(name, err);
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
  // An open fp wins over fname, which then serves only to label errors.
  if (!inpf && !(inpf = fopen(fname, "rb"))) return tmErrorReturn(name, tmErrBadFile);
  int err = tmErrNone;
  COLR *scan = nullptr;
  PicHeader hdr;
  int w = 0, h = 0;
  // The resolution line follows the header, so the order of these calls matters. Writing !(expos >
  // 0) also catches NaN, and isfinite catches infinity, before the reciprocal is taken below.
  if (getheader(inpf, headline, &hdr) < 0 || hdr.format == PicHeader::BAD || !(hdr.expos > 0) ||
      !std::isfinite(hdr.expos) || fgetresolu(&w, &h, inpf) < 0) {
    err = tmErrBadFile;
  } else {
    // Null primaries stand for XYZ input. With an accumulated exposure of 2, the scale passed to
    // tmSetSpace is 1 / 2 = 0.5 for XYZE and 179 / 2 = 89.5 otherwise.
    if (hdr.format == PicHeader::XYZE)
      hdr.primp = nullptr;
    else
      hdr.expos /= 179.0;
    if (tmSetSpace(hdr.primp, 1.0 / hdr.expos) != tmErrNone) {
      err = tmLastError;
      if (!fp) fclose(inpf);
      return err;  // already reported by tmSetSpace
    }
    const int64_t n = pixelCount(w, h);
    // Each allocation is tried only if the one before succeeded, so on failure the later pointers
    // are still null and the cleanup below can free them all. A picture too large to index is also
    // reported as tmErrNoMem.
    if (n < 0 ||
        !(*lpp = static_cast<TMbright *>(CACHE_MALLOC(static_cast<size_t>(n) * sizeof(TMbright)))) ||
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
        const size_t off = static_cast<size_t>(y) * w;
        err = tmCvColrs(*lpp + off, cpp ? *cpp + 3 * off : nullptr, scan, w);
      }
    }
  }
  if (!fp) fclose(inpf);
  free(scan);
  if (err) return failLoad(name, err, lpp, cpp, xp, yp);
  return tmErrNone;
}

int tmLoadTIFF(TMbright **lpp, unsigned char **cpp, int *xp, int *yp, const char *fname, TIFF *tp) {
  const char *name = fname ? fname : "tmLoadTIFF";
  if (!tmTop) return tmErrorReturn(name, tmErrNoMap);
  if (!lpp || !xp || !yp || (!fname && !tp)) return tmErrorReturn(name, tmErrBadArg);
  *xp = *yp = 0;
  *lpp = nullptr;
  if (cpp) *cpp = nullptr;
  TIFF *tif = tp;
  if (!tif) {
    TiffSetHandlers();
    // Unmapped, as TIFFReader::Open explains.
    if (!(tif = TIFFOpen(fname, "rm"))) return tmErrorReturn(name, tmErrBadFile);
  }
  int err = tmErrNone;
  void *sl = nullptr;
  uint16_t phot = 0, comp = 0, planar = 0;
  uint32_t w = 0, h = 0;
  double stonits = 1.0;
  enum { LUV32, LUV24, L16 } kind = L16;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &phot);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  // Samples must be interleaved, since the converters take one packed word per pixel.
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) ||
      planar != PLANARCONFIG_CONTIG) {
    err = tmErrBadFile;
  } else if (phot == PHOTOMETRIC_LOGLUV && (comp == COMPRESSION_SGILOG || comp == COMPRESSION_SGILOG24)) {
    kind = comp == COMPRESSION_SGILOG ? LUV32 : LUV24;
    // Must come before the scanline size check below, because the codec derives its scanline size
    // from this data format.
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_RAW);
  } else if (phot == PHOTOMETRIC_LOGL && comp == COMPRESSION_SGILOG) {
    kind = L16;
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_16BIT);
  } else {
    err = tmErrBadFile;
  }
  const size_t wordsize = kind == L16 ? 2 : 4;
  int64_t n = -1;
  if (!err) {
    // Stays 1.0 when the tag is absent. It becomes the scale factor of an XYZ space, the only kind
    // tmCvLuv24 and tmCvLuv32 accept.
    TIFFGetField(tif, TIFFTAG_STONITS, &stonits);
    // A declared size whose scanline does not hold one raw word per pixel
    // would make the codec write past the scanline buffer.
    n = w <= INT_MAX && h <= INT_MAX ? pixelCount(static_cast<int>(w), static_cast<int>(h)) : -1;
    // A width of 1000 must give 4000 bytes for LogLuv words or 2000 for 16-bit LogL.
    if (n < 0 || TIFFScanlineSize64(tif) != static_cast<uint64_t>(w) * wordsize) err = tmErrBadFile;
  }
  if (!err) {
    if (!(*lpp = static_cast<TMbright *>(CACHE_MALLOC(static_cast<size_t>(n) * sizeof(TMbright)))) ||
        (kind != L16 && cpp &&
         !(*cpp = static_cast<unsigned char *>(CACHE_MALLOC(static_cast<size_t>(n) * 3)))) ||
        !(sl = malloc(static_cast<size_t>(w) * wordsize))) {
      err = tmErrNoMem;
    } else if (tmSetSpace(nullptr, stonits) != tmErrNone) {
      err = tmLastError;
    } else {
      *xp = static_cast<int>(w);
      *yp = static_cast<int>(h);
      for (uint32_t y = 0; y < h && !err; y++) {
        if (TIFFReadScanline(tif, sl, y, 0) < 0) {
          err = tmErrBadFile;
          break;
        }
        const size_t off = static_cast<size_t>(y) * w;
        // LogL files carry no chroma, so *cpp is left null for them even when the caller asked for
        // it.
        unsigned char *cs = (cpp && *cpp) ? *cpp + 3 * off : nullptr;
        if (kind == L16)
          err = tmCvL16(*lpp + off, static_cast<const uint16_t *>(sl), static_cast<int>(w));
        else if (kind == LUV24)
          err = tmCvLuv24(*lpp + off, cs, static_cast<const uint32_t *>(sl), static_cast<int>(w));
        else
          err = tmCvLuv32(*lpp + off, cs, static_cast<const uint32_t *>(sl), static_cast<int>(w));
      }
    }
  }
  if (!tp) TIFFClose(tif);
  free(sl);
  if (err) return failLoad(name, err, lpp, cpp, xp, yp);
  return tmErrNone;
}

namespace {

// One call from file to display pixels; load(lpp, cpp, xp, yp) is the
// loader bound to its file.
template <class Load>
int mapFile(const char *name, unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri,
            double gamval, double Lddyn, double Ldmax, Load load) {
  if (flags & tmfGray) monpri = stdprims;
  // The new state becomes the current one that the loader, histogram and mapping calls work on, so
  // every exit after this must pass through tmDone.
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
  // The chroma array doubles as the output: tmMapPixels overwrites it in place. From here *psp and
  // cp may be the same memory, so only *psp is freed on failure.
  if (cp) {
    *psp = cp;
  } else if (!(*psp = static_cast<unsigned char *>(CACHE_MALLOC(static_cast<size_t>(n))))) {
    free(lp);
    tmDone(ts);
    *xp = *yp = 0;
    return tmErrorReturn(name, tmErrNoMem);
  }
  // The mapping is computed from the histogram and the pixels are mapped through it, so the order
  // is fixed; the first error skips the remaining steps.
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

}  // namespace

int tmMapPicture(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
                 double Lddyn, double Ldmax, const char *fname, FILE *fp) {
  const char *name = fname ? fname : "tmMapPicture";
  if (!psp || !xp || !yp || !monpri || (!fname && !fp)) return tmErrorReturn(name, tmErrBadArg);
  *psp = nullptr;
  return mapFile(name, psp, xp, yp, flags, monpri, gamval, Lddyn, Ldmax,
                 [&](TMbright **l, unsigned char **c, int *x, int *y) {
                   return tmLoadPicture(l, c, x, y, fname, fp);
                 });
}

int tmMapTIFF(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
              double Lddyn, double Ldmax, const char *fname, TIFF *tp) {
  const char *name = fname ? fname : "tmMapTIFF";
  if (!psp || !xp || !yp || !monpri || (!fname && !tp)) return tmErrorReturn(name, tmErrBadArg);
  *psp = nullptr;
  return mapFile(name, psp, xp, yp, flags, monpri, gamval, Lddyn, Ldmax,
                 [&](TMbright **l, unsigned char **c, int *x, int *y) {
                   return tmLoadTIFF(l, c, x, y, fname, tp);
                 });
}
