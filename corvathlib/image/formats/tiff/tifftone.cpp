// The TIFF reader's conversions: choosing how a request is filled, the
// tone-mapping preparation (a histogram over the whole picture, kept while
// the display primaries stay the same), and the fills that deliver 24-bit
// RGB or 8-bit gray from float, SGILog and 16-bit data.
//
// SGILog files are decoded by libtiff either to floats (native delivery) or
// to raw log words (tone-mapped delivery, through the converters of
// tone/tmluv.h); the data format switches with the conversion in force, and
// samp_pixel and bits_samp follow it.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/formats/tiff/tiff.h"
#include "tone/tmluv.h"
#include "tone/tmsample.h"

namespace {

// Tone-mapping flags: human vision (with the bits 0x08, 0x10 and 0x40 that
// tmInit clears) or plain.
constexpr int TM_HUMANFLAGS = 347;
constexpr int TM_PLAINFLAGS = tmfQuiet;

// Pictures of more pixels than this build their histogram from one record
// in k, k chosen to sample about this many pixels, the records spread over
// the picture without a fixed period (tmSampleRecord): the mapping depends
// on the distribution of brightness, which such a sample gives as well, and
// decoding the whole picture twice would double the cost of a view.
constexpr int64_t HISTO_SAMPLE = 2097152;

enum ToneKind { TK_RGB96, TK_Y32, TK_LUV24, TK_LUV32, TK_L16 };

bool primsClose(const float a[4][2], const float b[4][2]) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 2; j++)
      if (!(a[i][j] < b[i][j] + 1e-5f && b[i][j] < a[i][j] + 1e-5f)) return false;
  return true;
}

// Brightnesses (no chroma) of n native pixels of a kind.
int brightness(ToneKind kind, TMbright *lb, const uint8_t *p, int n) {
  switch (kind) {
    case TK_RGB96:
      return tmCvColors(lb, nullptr, reinterpret_cast<const COLOR *>(p), n);
    case TK_Y32:
      return tmCvGrays(lb, reinterpret_cast<const float *>(p), n);
    case TK_LUV24:
      return tmCvLuv24(lb, nullptr, reinterpret_cast<const uint32_t *>(p), n);
    case TK_LUV32:
      return tmCvLuv32(lb, nullptr, reinterpret_cast<const uint32_t *>(p), n);
    case TK_L16:
      return tmCvL16(lb, reinterpret_cast<const uint16_t *>(p), n);
  }
  return tmErrBadArg;
}

// Scratch layout: n brightnesses, then the raw pixels from an 8-byte
// boundary.
size_t rawOffset(size_t n) {
  return (n * sizeof(TMbright) + 7) & ~size_t{7};
}

}  // namespace

bool TIFFReader::SetLogRaw() {
  // One 32-bit word per LogLuv pixel (also from SGILog24), one 16-bit value
  // per LogL pixel.
  return SetLogFormat(photometric == PHOTOMETRIC_LOGLUV ? SGILOGDATAFMT_RAW : SGILOGDATAFMT_16BIT);
}

bool TIFFReader::SetLogFormat(int fmt) {
  if (!IsLog() || logfmt == fmt) return true;
  if (!tif) return false;
  if (coded) {
    const tdir_t dir = TIFFCurrentDirectory(tif);
    TIFFClose(tif);
    coded = false;
    tif = TIFFOpen(file, "rm");  // unmapped: see TIFFReader::Open
    // The file must still be the one whose record sizes ibuf was made for.
    uint32_t w = 0, h = 0, tw = 0, th = 0, r = 0;
    uint16_t c = 0;
    bool same = tif && TIFFSetDirectory(tif, dir) && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
                TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
                TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &c) &&
                w == static_cast<uint32_t>(xres) && h == static_cast<uint32_t>(yres) && c == comp &&
                (TIFFIsTiled(tif) != 0) == tiled;
    if (same && tiled)
      same = TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) &&
             TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) && tw == sxr && th == syr;
    else if (same)
      same = TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r) && r == rps;
    if (!same) {
      if (tif) TIFFClose(tif);
      tif = nullptr;
      return Fail(IREread, "TIFF file changed while open");
    }
  }
  const uint16_t ncomp = static_cast<uint16_t>(ImgPixelLen[cs.format]);
  if (fmt == SGILOGDATAFMT_FLOAT) {
    if (photometric == PHOTOMETRIC_LOGLUV) TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, ncomp);
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, fmt);
    samp_pixel = ncomp;
    bits_samp = 32;
  } else {
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, fmt);
    samp_pixel = 1;
    bits_samp = fmt == SGILOGDATAFMT_RAW ? 32 : 16;
  }
  logfmt = fmt;
  return true;
}

bool TIFFReader::GrowScratch(size_t bytes) {
  if (tb && tbsize >= bytes) return true;
  free(tb);
  tbsize = 0;
  tb = static_cast<uint8_t *>(malloc(bytes));
  if (!tb) return false;
  tbsize = bytes;
  return true;
}

bool TIFFReader::SetConversion(_ImgColorSpace *req) {
  bool ok = false;
  if (PmatchColorSpace(req, &cs, PICMall)) {
    SetLogFloat();
    fillF = &TIFFReader::FillCopy;
    return true;
  }
  const bool rgb = req->format == IPFrgb && cs.format == IPFrgb;
  const bool gray = req->format == IPFy && cs.format == IPFy;
  if (req->dtype == IDTubyte) {
    if (IsLog()) {
      ok = SetLogConversion(req);
    } else if (cs.dtype == IDTfloat && (rgb || gray)) {
      ok = PrepareToneMapping(req, false);
    } else if (cs.dtype == IDTushort && (rgb || gray)) {
      // 16-bit samples scaled to 8 bits, delivered in the file's primaries
      // with the gamma of 8-bit data.
      *req = cs;
      req->dtype = IDTubyte;
      req->gamma = ICS_sRGB.gamma;
      fillF = &TIFFReader::Fill8from16;
      ok = true;
    }
  }
  if (!ok) {
    // Native delivery from now on, whatever conversion was in force.
    SetLogFloat();
    fillF = &TIFFReader::FillCopy;
  }
  return ok;
}

bool TIFFReader::SetLogConversion(_ImgColorSpace *req) {
  if (photometric == PHOTOMETRIC_LOGLUV && req->format == IPFrgb)
    return PrepareToneMapping(req, true);
  if (photometric == PHOTOMETRIC_LOGL && req->format == IPFy) return PrepareToneMapping(req, true);
  return false;
}

bool TIFFReader::PrepareToneMapping(_ImgColorSpace *req, bool log) {
  ToneKind kind;
  bool (TIFFReader::*fill)(_ImgReadBuf *);
  if (log && photometric == PHOTOMETRIC_LOGL) {
    kind = TK_L16, fill = &TIFFReader::FillY8fromL16;
  } else if (log) {
    kind = comp == COMPRESSION_SGILOG24 ? TK_LUV24 : TK_LUV32;
    fill = kind == TK_LUV24 ? &TIFFReader::FillRGB24fromLuv24 : &TIFFReader::FillRGB24fromLuv32;
  } else if (cs.format == IPFy) {
    kind = TK_Y32, fill = &TIFFReader::FillY8fromY32;
  } else {
    kind = TK_RGB96, fill = &TIFFReader::FillRGB24fromRGB96;
  }
  if (ts && primsClose(req->chroma, monprims)) {
    // The earlier preparation stands; a failed one freed the scratch.
    if (!tb || (log && !SetLogRaw())) return false;
    fillF = fill;
    return true;
  }
  memcpy(monprims, req->chroma, sizeof monprims);
  int flags = humanVis ? TM_HUMANFLAGS : TM_PLAINFLAGS;
  if (cs.format == IPFy) flags |= tmfGray;
  if (ts) tmDone(ts);
  ts = tmInit(flags, monprims, req->gamma);
  if (!ts) return false;
  double stonits = 100.0;
  if (!TIFFGetField(tif, TIFFTAG_STONITS, &stonits) || !(stonits > 0) || !std::isfinite(stonits))
    stonits = 100.0;
  // Gray input has no primaries of its own; the standard ones stand in.
  RGBPRIMP inp = log ? nullptr : cs.format == IPFy ? stdprims : cs.chroma;
  bool ok = tmSetSpace(inp, stonits) == tmErrNone;
  if (ok && log) ok = SetLogRaw();
  if (ok) {
    ok = BuildHistogram(kind) && tmComputeMapping(req->gamma, LdDyn, LdMax) == tmErrNone;
  }
  tmPull(ts);
  if (!ok) {
    FreeScratch();
    SetLogFloat();
    fillF = &TIFFReader::FillCopy;
    return false;
  }
  fillF = fill;
  return true;
}

bool TIFFReader::BuildHistogram(int kind) {
  const uint64_t recpix = static_cast<uint64_t>(sxr) * syr;
  if (recpix > INT_MAX / 2 || !GrowScratch(recpix * sizeof(TMbright))) return false;
  TMbright *lb = reinterpret_cast<TMbright *>(tb);
  const size_t pix = static_cast<size_t>(samp_pixel) * bits_samp / 8;
  const int64_t npix = static_cast<int64_t>(xres) * yres;
  const int64_t every = npix > HISTO_SAMPLE ? (npix + HISTO_SAMPLE - 1) / HISTO_SAMPLE : 1;
  SetPosition(0, 0);
  for (int64_t idx = 0; nr.ytop < yres; idx++) {
    const _ImgRect rec = nr;
    if (!tmSampleRecord(idx, every)) {
      AdvanceRecord();
      continue;
    }
    if (!(this->*readF)()) return false;
    const int64_t left = static_cast<int64_t>(xres) - rec.xleft,
                  below = static_cast<int64_t>(yres) - rec.ytop;
    const int64_t rows = below < syr ? below : syr;
    const int64_t cols = left < sxr ? left : sxr;
    for (int64_t y = 0; y < rows; y++) {
      const uint8_t *p = ibuf + static_cast<size_t>(y) * sxr * pix;
      if (brightness(static_cast<ToneKind>(kind), lb, p, static_cast<int>(cols)) ||
          tmAddHisto(lb, static_cast<int>(cols), 1))
        return false;
    }
  }
  return true;
}

// Converts and maps run by run as the records are decoded, so that the
// scratch holds one row, not the rectangle.
bool TIFFReader::ToneFill(_ImgReadBuf *rb, int kind) {
  const int s = rb->subsample;
  const _ImgRect &r = rb->r;
  const int64_t W = r.xright / s - r.xleft / s;
  const size_t pix = static_cast<size_t>(samp_pixel) * bits_samp / 8;
  if (!ts || W <= 0 || W > INT_MAX / 16 || !GrowScratch(rawOffset(W) + W * pix))
    return Fail(IREmemory, "cannot allocate tone-mapping buffers");
  TMbright *lb = reinterpret_cast<TMbright *>(tb);
  uint8_t *gathered = tb + rawOffset(W);
  const bool gray = kind == TK_Y32 || kind == TK_L16;
  const int outpix = gray ? 1 : 3;
  int err = tmErrNone;
  tmPush(ts);
  const bool ok = WalkRect(r, s, [&](int64_t orow, int64_t ocol, const uint8_t *src, int64_t n64) {
    const int n = static_cast<int>(n64);
    if (s > 1) {  // the taken pixels side by side
      for (int k = 0; k < n; k++) memcpy(gathered + k * pix, src + k * s * pix, pix);
      src = gathered;
    }
    unsigned char *out = rb->buf + (orow * W + ocol) * outpix;
    switch (kind) {
      case TK_RGB96:
        err = tmCvColors(lb, out, reinterpret_cast<const COLOR *>(src), n);
        break;
      case TK_Y32:
        err = tmCvGrays(lb, reinterpret_cast<const float *>(src), n);
        break;
      case TK_LUV24:
        err = tmCvLuv24(lb, out, reinterpret_cast<const uint32_t *>(src), n);
        break;
      case TK_LUV32:
        err = tmCvLuv32(lb, out, reinterpret_cast<const uint32_t *>(src), n);
        break;
      default:
        err = tmCvL16(lb, reinterpret_cast<const uint16_t *>(src), n);
        break;
    }
    if (!err) err = tmMapPixels(out, lb, gray ? nullptr : out, n);
    return err == tmErrNone;
  });
  tmPull(ts);
  if (err) return Fail(IREunknown, "%s", tmErrorMessage[err]);
  return ok;
}

bool TIFFReader::FillRGB24fromRGB96(_ImgReadBuf *rb) {
  return ToneFill(rb, TK_RGB96);
}
bool TIFFReader::FillY8fromY32(_ImgReadBuf *rb) {
  return ToneFill(rb, TK_Y32);
}
bool TIFFReader::FillRGB24fromLuv24(_ImgReadBuf *rb) {
  return ToneFill(rb, TK_LUV24);
}
bool TIFFReader::FillRGB24fromLuv32(_ImgReadBuf *rb) {
  return ToneFill(rb, TK_LUV32);
}
bool TIFFReader::FillY8fromL16(_ImgReadBuf *rb) {
  return ToneFill(rb, TK_L16);
}

bool TIFFReader::Fill8from16(_ImgReadBuf *rb) {
  const int s = rb->subsample;
  const int64_t W = rb->r.xright / s - rb->r.xleft / s;
  const int spp = samp_pixel;
  return WalkRect(rb->r, s, [&](int64_t orow, int64_t ocol, const uint8_t *src, int64_t n) {
    uint8_t *out = rb->buf + (orow * W + ocol) * spp;
    const uint16_t *in = reinterpret_cast<const uint16_t *>(src);
    for (int64_t k = 0; k < n; k++, in += static_cast<int64_t>(s) * spp)
      for (int c = 0; c < spp; c++) *out++ = static_cast<uint8_t>((in[c] + 128u) / 257u);
    return true;
  });
}
