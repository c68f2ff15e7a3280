// Rendering a reader's picture into an image of a requested size.
//
// Two paths. The direct path reads the whole picture straight into the
// output buffer when the output has the picture's size, square pixels,
// packed rows and the reader's memory layout. Otherwise the output must be
// 24-bit RGB: the picture is read subsampled by s (point-sampled by the
// reader, or reduced by a power of two by the JPEG decoder itself) and
// box-filtered down to the output size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cache/cache.h"
#include "image/imgreader.h"

namespace {

// The JPEG reader (format name "JPEG") scales in its decoder, so it is asked
// for a power-of-two reduction rather than twice the output size.
bool DecoderScales(const _ImgReaderInterface *ri) {
  const char *list = ri->suffixList;
  return list && std::strncmp(list, "JPEG", 4) == 0 && (list[4] == '.' || list[4] == '\0');
}

bool WholePicture(const _ImgRect &r, const _ImgReader *ir) {
  return r.xleft == 0 && r.ytop == 0 && r.xright == ir->xres && r.ybottom == ir->yres;
}

void SetReaderError(_ImgReader *ir, ImgReadErr code, const char *msg) {
  ir->errCode = code;
  std::snprintf(ir->errMsg, sizeof ir->errMsg, "%s", msg);
}

// Frees a buffer the reader allocated, never the output's own pixels.
void FreeReaderBuf(uint8_t *buf, const _ImgStruct *ib) {
  if (buf && buf != ib->img) free(buf);
}

// Whole picture into ib->img. Returns 1, or 0 with data missing (reported
// here) or -1 for a reader error.
int RenderDirect(_ImgStruct *ib, _ImgReader *ir, int quiet) {
  _ImgReadBuf rb;
  rb.cs = *ib->csp;
  uint8_t *data = nullptr;
  for (int attempt = 0; attempt < 2; attempt++) {
    // The output buffer only ever receives its own memory layout.
    if (!PmatchColorSpace(&rb.cs, ib->csp, PICMptype)) break;
    rb.r = {0, ir->xres, 0, ir->yres};
    rb.subsample = 1;
    rb.buf = ib->img;
    if (ir->ri->ReadRec(ir, &rb) != IREnone) {
      FreeReaderBuf(rb.buf, ib);
      return -1;
    }
    data = rb.buf;
    if (!WholePicture(rb.r, ir) || !PmatchColorSpace(&rb.cs, ib->csp, PICMptype)) {
      FreeReaderBuf(data, ib);
      data = nullptr;
    }
    if (attempt == 0 && !PmatchColorSpace(&rb.cs, ib->csp, PICMall)) {
      if (!quiet) DMESSAGE(DMCwarning, "Unconverted color space");
      FreeReaderBuf(data, ib);
      data = nullptr;
      continue;  // again, in the space the reader put into the request
    }
    break;
  }
  if (!data) {
    if (!quiet) DMESSAGE(DMCparameter, "Unsupported image conversion");
    return 0;
  }
  if (data != ib->img) {
    std::memcpy(ib->img, data, static_cast<size_t>(ib->yres) * ib->rowsize);
    free(data);
  }
  return 1;
}

// The subsample factor for reading ir into an output of w x h pixels.
int32_t SubsampleFactor(const _ImgReader *ir, int32_t w, int32_t h) {
  int32_t s;
  if (DecoderScales(ir->ri)) {
    const int32_t q = ir->yres / h;
    s = q >= 8 ? 8 : q >= 4 ? 4 : q >= 2 ? 2 : 1;
    // A sliver narrower than the reduction would read nothing at all.
    while (s > 1 && (ir->xres < s || ir->yres < s)) s /= 2;
  } else {
    const int64_t d = ir->pixAspect >= 1 ? ir->xres / (2 * static_cast<int64_t>(w))
                                         : ir->yres / (2 * static_cast<int64_t>(h));
    s = d > 0 ? static_cast<int32_t>(d) : 1;
    while (s > 1 && (ir->xres < s || ir->yres < s)) s--;
  }
  return s;
}

// Subsampled read and box filter into 24-bit RGB ib. Returns 1, or 0 with
// the failure reported here or -1 for a reader error.
int RenderReduced(_ImgStruct *ib, _ImgReader *ir, int quiet) {
  _ImgReadBuf rb;
  rb.cs = ir->cs.format == IPFy ? ICS_Y8 : *ib->csp;
  const int32_t s = SubsampleFactor(ir, ib->xres, ib->yres);
  const int32_t wid = ir->xres - ir->xres % s, hgt = ir->yres - ir->yres % s;
  const int32_t w = wid / s, h = hgt / s;
  rb.r = {0, wid, 0, hgt};
  rb.subsample = s;

  uint8_t *own = nullptr;
  if (ib->xres == w && ib->yres == h && ib->rowsize == 3 * static_cast<int64_t>(w)) {
    rb.buf = ib->img;
  } else {
    if (3 * static_cast<int64_t>(w) > INT32_MAX ||
        3 * static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > PTRDIFF_MAX) {
      DMESSAGEF(DMCmemory, "Out of memory: %d x %d reduced picture", w, h);
      return 0;
    }
    own = static_cast<uint8_t *>(
        CacheMalloc(3 * static_cast<size_t>(w) * h, __FILE_NAME__, __LINE__));
    if (!own) return 0;
    rb.buf = own;
  }
  uint8_t *const passed = rb.buf;
  if (ir->ri->ReadRec(ir, &rb) != IREnone) {
    if (rb.buf != passed) FreeReaderBuf(rb.buf, ib);
    free(own);
    return -1;
  }
  const bool gray = PmatchColorSpace(&rb.cs, &ICS_Y8, PICMptype);
  if (rb.buf != passed || rb.r.xright / s - rb.r.xleft / s != w ||
      rb.r.ybottom / s - rb.r.ytop / s != h ||
      (!gray && !PmatchColorSpace(&rb.cs, ib->csp, PICMptype))) {
    if (!quiet) DMESSAGE(DMCparameter, "Unsupported image conversion");
    if (rb.buf != passed) FreeReaderBuf(rb.buf, ib);
    free(own);
    return 0;
  }
  if (gray) {
    // Row by row from the last, so that no row's gray bytes are overwritten
    // before they are expanded (and counts stay within an int).
    for (int32_t j = h - 1; j >= 0; j--)
      PgetRGB24fromY8(passed + 3 * static_cast<size_t>(w) * j, passed + static_cast<size_t>(w) * j,
                      w);
  } else if (!quiet && !PmatchColorSpace(&rb.cs, ib->csp, PICMall))
    DMESSAGE(DMCwarning, "Unconverted color space");
  if (own) {
    const _ImgStruct src = {w, h, ib->csp, 3 * w, nullptr, own};
    const int ok = PboxfiltImage(ib, &src);
    free(own);
    return ok;
  }
  return 1;
}

}  // namespace

int PrenderImageR(_ImgStruct *ib, _ImgReader *ir, int quiet) {
  if (!ib || !ir) return 0;
  ir->errCode = IREnone;
  if (ib->xres <= 0 || ib->yres <= 0) {
    DMESSAGE(DMCparameter, "Illegal output resolution");
    return 0;
  }
  int res;
  if (!ir->ri || !ir->ri->ReadRec || ir->xres <= 0 || ir->yres <= 0 ||
      !(ir->pixAspect > 0 && std::isfinite(ir->pixAspect))) {
    SetReaderError(ir, IREunknown, "reader has no picture to render");
    res = -1;
  } else {
    if (!PnewImage(ib, ir->yres / (static_cast<double>(ir->xres) * ir->pixAspect))) return 0;
    const bool direct = ib->xres == ir->xres && ib->yres == ir->yres && ir->pixAspect > 0.99999f &&
                        ir->pixAspect < 1.00001f &&
                        ib->rowsize == static_cast<int64_t>(ib->xres) * ImgPixelSize(ib->csp) &&
                        PmatchColorSpace(ib->csp, &ir->cs, PICMptype);
    if (direct) {
      res = RenderDirect(ib, ir, quiet);
    } else if (!PmatchColorSpace(ib->csp, &ICS_sRGB, PICMptype)) {
      DMESSAGE(DMCparameter, "Unsupported output color space");
      PfreeImage(ib);
      return 0;
    } else {
      res = RenderReduced(ib, ir, quiet);
    }
  }
  if (res > 0) return 1;
  if (res < 0 && !quiet) PreportReaderErr(ir);
  PfreeImage(ib);
  return 0;
}
