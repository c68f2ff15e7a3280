// The TIFF writer: tags from the information record, one row of the table
// below per color space, and scanline writers that pass rows to libtiff as
// they are or convert RGB to XYZ first (for LogLuv, which stores XYZ).
//
//   color space   quality   stored as
//   8-bit RGB               RGB, 8 bits, with primaries and white point
//   8-bit gray              min-is-black, 8 bits
//   16-bit RGB              RGB, 16 bits, with primaries and white point
//   16-bit gray             min-is-black, 16 bits
//   float XYZ     <= 50     LogLuv, SGILog24
//   float XYZ               LogLuv, SGILog
//   float gray    >= 100    min-is-black, 32-bit float
//   float RGB     >= 100    RGB, 32-bit float, with primaries and white point
//   float gray              LogL, SGILog
//   float RGB     <= 50     LogLuv, SGILog24 (converted to XYZ)
//   float RGB               LogLuv, SGILog (converted to XYZ)
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "color/color.h"
#include "image/formats/tiff/tiff.h"
#include "image/formats/tiff/tiffbufio.h"
#include "image/formats/tiff/tiffmsg.h"

const _ImgWriterInterface IWInterfaceTIFF = {"tif", TiffSupportedCS, TiffWriteImage};

namespace {

enum WriteKind { WK_RGB8, WK_Y8, WK_RGB16, WK_Y16, WK_XYZ, WK_YF, WK_RGBF, WK_NONE };

WriteKind kindOf(const _ImgColorSpace *csp) {
  if (!csp) return WK_NONE;
  switch (csp->dtype) {
    case IDTubyte:
      return csp->format == IPFrgb ? WK_RGB8 : csp->format == IPFy ? WK_Y8 : WK_NONE;
    case IDTushort:
      return csp->format == IPFrgb ? WK_RGB16 : csp->format == IPFy ? WK_Y16 : WK_NONE;
    case IDTfloat:
      return csp->format == IPFrgb   ? WK_RGBF
             : csp->format == IPFy   ? WK_YF
             : csp->format == IPFxyz ? WK_XYZ
                                     : WK_NONE;
  }
  return WK_NONE;
}

// A scanline writer: 1 when row y was written.
typedef int ScanWriter(TIFF *tif, const uint8_t *row, uint32_t y);

// Per-file state of the converting writer, keyed by the file descriptor.
struct ConvRecord {
  int fd;
  int xres;
  float *row;  // xres XYZ triples
  COLORMAT mat;
  ConvRecord *next;
};
ConvRecord *convList = nullptr;

ConvRecord *findConversion(TIFF *tif) {
  const int fd = TIFFFileno(tif);
  for (ConvRecord *c = convList; c; c = c->next)
    if (c->fd == fd) return c;
  return nullptr;
}

int TiffWriteScanBuf(TIFF *tif, const uint8_t *row, uint32_t y) {
  return TIFFWriteScanline(tif, const_cast<uint8_t *>(row), y, 0) > 0;
}

int TiffConvertScan(TIFF *tif, const uint8_t *row, uint32_t y) {
  ConvRecord *c = findConversion(tif);
  if (!c) return 0;
  const float *in = reinterpret_cast<const float *>(row);
  for (int x = 0; x < c->xres; x++) {
    COLOR rgb = {in[3 * x], in[3 * x + 1], in[3 * x + 2]};
    colortrans(c->row + 3 * x, c->mat, rgb);
  }
  return TIFFWriteScanline(tif, c->row, y, 0) > 0;
}

// Creates or refreshes the conversion record of tif for rows of xres RGB
// pixels in the primaries of csp.
bool TiffSetConversion(TIFF *tif, const _ImgColorSpace *csp, int xres) {
  ConvRecord *c = findConversion(tif);
  if (!c) {
    c = static_cast<ConvRecord *>(calloc(1, sizeof(ConvRecord)));
    if (!c) return false;
    c->fd = TIFFFileno(tif);
    c->next = convList;
    convList = c;
  }
  free(c->row);
  c->xres = xres;
  c->row = static_cast<float *>(malloc(static_cast<size_t>(xres) * 3 * sizeof(float)));
  if (!c->row) return false;
  return comprgb2xyzWBmat(c->mat, csp->chroma) != 0;
}

// Drops the conversion record of tif and closes it.
void TiffDone(TIFF *tif) {
  const int fd = TIFFFileno(tif);
  for (ConvRecord **pp = &convList; *pp; pp = &(*pp)->next) {
    if ((*pp)->fd == fd) {
      ConvRecord *c = *pp;
      *pp = c->next;
      free(c->row);
      free(c);
      break;
    }
  }
  TIFFClose(tif);
}

uint32_t rowsPerStrip(int64_t bytesPerRow) {
  const int64_t r = bytesPerRow > 0 ? 8192 / bytesPerRow : 1;
  return static_cast<uint32_t>(r < 1 ? 1 : r);
}

void setPrimaries(TIFF *tif, const _ImgColorSpace *csp) {
  float prims[6];
  for (int i = 0; i < 6; i++) prims[i] = csp->chroma[i / 2][i % 2];
  float white[2] = {csp->chroma[3][0], csp->chroma[3][1]};
  TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, prims);
  TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
}

void setSamples(TIFF *tif, uint16_t phot, uint16_t spp, uint16_t sf, uint16_t bits) {
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, phot);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sf);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
}

// SGILog storage of float data: compression first (the data format is the
// codec's own tag), then the sample layout libtiff converts from.
void setLog(TIFF *tif, uint16_t phot, uint16_t comp, uint16_t spp, uint32_t rps) {
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, phot);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, comp);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
}

// Sets the tags of wb's picture and returns the scanline writer, or null.
ScanWriter *TiffInitWrite(TIFF *tif, const _ImgWriteBuf *wb) {
  const WriteKind kind = kindOf(wb->csp);
  const int pix = ImgPixelSize(wb->csp);
  if (wb->xres < 1 || wb->yres < 1 || !wb->img || kind == WK_NONE || pix <= 0) return nullptr;
  // Rows are read pix x xres bytes apart at least; a shorter row stride
  // would make the last row reach past the caller's pixels.
  if ((wb->rowsize < 0 ? -static_cast<int64_t>(wb->rowsize) : wb->rowsize) <
      static_cast<int64_t>(pix) * wb->xres)
    return nullptr;
  const _ImgInfo &info = wb->info;
  const int q = (info.flags & IIFquality) ? info.quality : 90;
  const int64_t xres = wb->xres;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(wb->xres));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(wb->yres));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip(pix * xres));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  float xdens = (info.flags & IIFhdensity) ? info.hdensity : 72.0f;
  if (!(xdens > 0) || !std::isfinite(xdens)) xdens = 72.0f;
  float ydens = xdens * wb->pixAspect;
  if (!(ydens > 0) || !std::isfinite(ydens)) ydens = xdens;
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, xdens);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, ydens);
  if (info.flags & IIFcapdate) {
    char date[sizeof info.capdate];
    snprintf(date, sizeof date, "%s", info.capdate);
    TIFFSetField(tif, TIFFTAG_DATETIME, date);
  }
  if (info.flags & IIFsource) {
    char s[sizeof info.source.make];
    snprintf(s, sizeof s, "%s", info.source.make);
    TIFFSetField(tif, TIFFTAG_MAKE, s);
    snprintf(s, sizeof s, "%s", info.source.model);
    TIFFSetField(tif, TIFFTAG_MODEL, s);
    snprintf(s, sizeof s, "%s", info.source.vers);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, s);
  }
  if (info.flags & IIFstonits)
    TIFFSetField(tif, TIFFTAG_STONITS, static_cast<double>(info.stonits));
  if (info.flags & IIFowner) {
    char s[sizeof info.owner];
    snprintf(s, sizeof s, "%s", info.owner);
    TIFFSetField(tif, TIFFTAG_ARTIST, s);
  }
  if (info.flags & IIFcomments) {
    // Lines joined by semicolons; a final line break ends the text.
    char s[sizeof info.comments];
    snprintf(s, sizeof s, "%s", info.comments);
    size_t n = strlen(s);
    if (n && s[n - 1] == '\n') s[--n] = '\0';
    for (size_t i = 0; i < n; i++)
      if (s[i] == '\n') s[i] = ';';
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, s);
  }
  switch (kind) {
    case WK_RGB8:
      setSamples(tif, PHOTOMETRIC_RGB, 3, SAMPLEFORMAT_UINT, 8);
      setPrimaries(tif, wb->csp);
      return TiffWriteScanBuf;
    case WK_Y8:
      setSamples(tif, PHOTOMETRIC_MINISBLACK, 1, SAMPLEFORMAT_UINT, 8);
      return TiffWriteScanBuf;
    case WK_RGB16:
      setSamples(tif, PHOTOMETRIC_RGB, 3, SAMPLEFORMAT_UINT, 16);
      setPrimaries(tif, wb->csp);
      return TiffWriteScanBuf;
    case WK_Y16:
      setSamples(tif, PHOTOMETRIC_MINISBLACK, 1, SAMPLEFORMAT_UINT, 16);
      return TiffWriteScanBuf;
    case WK_XYZ:
      if (q <= 50)
        setLog(tif, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 3, rowsPerStrip(3 * xres));
      else
        setLog(tif, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 3, rowsPerStrip(4 * xres));
      return TiffWriteScanBuf;
    case WK_YF:
      if (q >= 100)
        setSamples(tif, PHOTOMETRIC_MINISBLACK, 1, SAMPLEFORMAT_IEEEFP, 32);
      else
        setLog(tif, PHOTOMETRIC_LOGL, COMPRESSION_SGILOG, 1, rowsPerStrip(2 * xres));
      return TiffWriteScanBuf;
    case WK_RGBF:
      if (q >= 100) {
        setSamples(tif, PHOTOMETRIC_RGB, 3, SAMPLEFORMAT_IEEEFP, 32);
        setPrimaries(tif, wb->csp);
        return TiffWriteScanBuf;
      }
      if (q <= 50 && TiffSetConversion(tif, wb->csp, wb->xres)) {
        setLog(tif, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24, 3, rowsPerStrip(3 * xres));
        return TiffConvertScan;
      }
      if (!TiffSetConversion(tif, wb->csp, wb->xres)) return nullptr;
      setLog(tif, PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG, 3, rowsPerStrip(4 * xres));
      return TiffConvertScan;
    case WK_NONE:
      break;
  }
  return nullptr;
}

// Uncompressed pictures whose rows lie one after another, top down, are
// written a strip at a time straight from the caller's pixels: the file is
// the one the scanline writer makes, without a copy of every row into
// libtiff's buffer (its uncompressed strips go to the file as they are).
// -1 when the picture is not of that kind (nothing is written), 0 when a
// strip failed, 1 when all are written.
int TiffWriteStrips(TIFF *tif, const _ImgWriteBuf *wb) {
  uint16_t comp = COMPRESSION_NONE;
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
  const int64_t rowBytes = TIFFScanlineSize64(tif);
  if (comp != COMPRESSION_NONE || !TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) || rps < 1 ||
      rowBytes <= 0 || rowBytes != int64_t(ImgPixelSize(wb->csp)) * wb->xres ||
      wb->rowsize != rowBytes)
    return -1;
  for (uint32_t y = 0, strip = 0; y < uint32_t(wb->yres); y += rps, strip++) {
    const uint32_t n = rps < uint32_t(wb->yres) - y ? rps : uint32_t(wb->yres) - y;
    uint8_t *p = const_cast<uint8_t *>(wb->img) + int64_t(y) * rowBytes;
    if (TIFFWriteEncodedStrip(tif, strip, p, tmsize_t(n) * rowBytes) < 0) return 0;
  }
  return 1;
}

}  // namespace

const char *TiffSupportedCS(const _ImgColorSpace *csp, int qual) {
  if (qual < 0) qual = 90;
  switch (kindOf(csp)) {
    case WK_RGB8:
      return "TIFF 24-bit RGB";
    case WK_Y8:
      return "TIFF 8-bit Gray";
    case WK_RGB16:
      return "TIFF 48-bit RGB";
    case WK_Y16:
      return "TIFF 16-bit Gray";
    case WK_RGBF:
      if (qual >= 100) return "TIFF 96-bit RGB";
      return qual <= 50 ? "TIFF 24-bit-Log Luv" : "TIFF RLE-Log Luv";
    case WK_YF:
      return qual >= 100 ? "TIFF 32-bit grayscale" : "TIFF RLE-Log luminance";
    case WK_XYZ:
      return qual <= 50 ? "TIFF 24-bit-Log Luv" : "TIFF RLE-Log Luv";
    case WK_NONE:
      break;
  }
  return nullptr;
}

int TiffWriteImage(const char *fname, const _ImgWriteBuf *wb) {
  if (!fname || !*fname || !wb) return 0;
  TiffSetHandlers();
  TIFF *tif = TiffOpenBuffered(fname);
  if (!tif) return 0;
  ScanWriter *sw = TiffInitWrite(tif, wb);
  if (!sw) {
    TiffDone(tif);
    return 0;
  }
  const int whole = sw == TiffWriteScanBuf ? TiffWriteStrips(tif, wb) : -1;
  if (whole == 0) {
    TiffDone(tif);
    return 0;
  }
  for (int y = 0; whole < 0 && y < wb->yres; y++) {
    if (!sw(tif, wb->img + static_cast<ptrdiff_t>(y) * wb->rowsize, static_cast<uint32_t>(y))) {
      TiffDone(tif);
      return 0;
    }
  }
  if (!TIFFFlush(tif) || !TiffFlushBuffered(tif)) {
    TiffDone(tif);
    return 0;
  }
  const off_t len = lseek(TIFFFileno(tif), 0, SEEK_END);
  TiffDone(tif);
  if (len <= 0) return 0;
  return len > INT_MAX ? INT_MAX : static_cast<int>(len);
}
