/*
 * Decodes an SGILog-compressed LogLuv or LogL picture row by row into freshly allocated arrays of
 * encoded brightness and, for LogLuv, optional chroma bytes. Tags are examined first and libtiff
 * is switched to raw log words, so no float pixels are produced on the way. Each scanline then
 * passes through the converter for its encoding, after the input space has been set from the
 * file's STONITS tag. The mapping entry point wraps this loader in a callback and leaves the rest
 * to tmMapLoaded.
 */
#include "image/formats/tiff/tifftmload.h"

#include <tiffio.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "cache/cache.h"
#include "image/formats/tiff/tiffmsg.h"
#include "tone/tmfile.h"
#include "tone/tmluv.h"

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
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) ||
      planar != PLANARCONFIG_CONTIG) {
    err = tmErrBadFile;
  } else if (phot == PHOTOMETRIC_LOGLUV &&
             (comp == COMPRESSION_SGILOG || comp == COMPRESSION_SGILOG24)) {
    kind = comp == COMPRESSION_SGILOG ? LUV32 : LUV24;
    // Changes the scanline size libtiff reports, so it has to come before the size check below.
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
    // Without the tag, stonits keeps its initial 1.0.
    TIFFGetField(tif, TIFFTAG_STONITS, &stonits);
    // A declared size whose scanline does not hold one raw word per pixel
    // would make the codec write past the scanline buffer.
    n = w <= INT_MAX && h <= INT_MAX ? tmPixelCount(static_cast<int>(w), static_cast<int>(h)) : -1;
    // For a width of 100, LogLuv must report 400 bytes per scanline and LogL 200.
    if (n < 0 || TIFFScanlineSize64(tif) != static_cast<uint64_t>(w) * wordsize) err = tmErrBadFile;
  }
  if (!err) {
    // Chroma takes three bytes per pixel and is allocated just for LogLuv when the caller asked;
    // for LogL *cpp stays null.
    if (!(*lpp =
              static_cast<TMbright *>(CACHE_MALLOC(static_cast<size_t>(n) * sizeof(TMbright)))) ||
        (kind != L16 && cpp &&
         !(*cpp = static_cast<unsigned char *>(CACHE_MALLOC(static_cast<size_t>(n) * 3)))) ||
        !(sl = BufferMalloc(static_cast<size_t>(w) * wordsize))) {
      err = tmErrNoMem;
    } else if (tmSetSpace(nullptr, stonits) != tmErrNone) {
      err = tmLastError;
    } else {
      *xp = static_cast<int>(w);
      *yp = static_cast<int>(h);
      // Rows go in ascending order because libtiff decodes compressed strips sequentially.
      for (uint32_t y = 0; y < h && !err; y++) {
        if (TIFFReadScanline(tif, sl, y, 0) < 0) {
          err = tmErrBadFile;
          break;
        }
        // Computed in size_t, since y * w could wrap in 32 bits. With w = 100, row 2 starts at
        // brightness 200 and chroma byte 600.
        const size_t off = static_cast<size_t>(y) * w;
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
  // A handle passed in by the caller stays open.
  if (!tp) TIFFClose(tif);
  free(sl);
  if (err) return tmFailLoad(name, err, lpp, cpp, xp, yp);
  return tmErrNone;
}

int tmMapTIFF(unsigned char **psp, int *xp, int *yp, int flags, RGBPRIMP monpri, double gamval,
              double Lddyn, double Ldmax, const char *fname, TIFF *tp) {
  const char *name = fname ? fname : "tmMapTIFF";
  if (!psp || !xp || !yp || !monpri || (!fname && !tp)) return tmErrorReturn(name, tmErrBadArg);
  *psp = nullptr;
  // The lambda supplies fname and tp, leaving tmMapLoaded just the four output pointers to pass.
  return tmMapLoaded(name, psp, xp, yp, flags, monpri, gamval, Lddyn, Ldmax,
                     [&](TMbright **l, unsigned char **c, int *x, int *y) {
                       return tmLoadTIFF(l, c, x, y, fname, tp);
                     });
}
