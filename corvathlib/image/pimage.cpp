// Image tables, named color spaces, color-space comparison and the small
// image operations: allocation, subimages, clearing, shifting, rendering one
// image into another and gray expansion.
#include "image/pimage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cache/cache.h"

// Both tables are indexed by enumerator value, so their order must follow ImgDataType and
// ImgPixelFormat; ImgPixelSize multiplies one entry of each.
const int ImgDataSize[3] = {1, 2, 4};
const int ImgPixelLen[7] = {3, 3, 4, 3, 1, 1, 1};

// Indexed by ImgReadErr, as is IREClass below; a new code needs an entry at the same position in
// both.
const char *const IREMsg[IRE_NCODES] = {"No error",     "Unsupported feature", "Truncated file",
                                        "Format error", "Read error",          "Out of memory",
                                        "Unknown error"};
const DMsgClass IREClass[IRE_NCODES] = {DMCnerr,   DMCparameter, DMCdata,     DMCdata,
                                        DMCsystem, DMCmemory,    DMCparameter};

const _ImgColorSpace ICS_sRGB = {
    IDTubyte,
    IPFrgb,
    2.2f,
    {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}}};
const _ImgColorSpace ICS_RGB709 = {
    IDTfloat,
    IPFrgb,
    1.0f,
    {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}}};
const _ImgColorSpace ICS_XYZ = {
    IDTfloat, IPFxyz, 1.0f, {{1.f, 0.f}, {0.f, 1.f}, {0.f, 0.f}, {1.f / 3.f, 1.f / 3.f}}};
const _ImgColorSpace ICS_Y8 = {
    IDTubyte, IPFy, 2.2f, {{1.f / 3.f, 1.f / 3.f}, {0, 0}, {0, 0}, {0, 0}}};
const _ImgColorSpace ICS_Y16 = {
    IDTushort, IPFy, 1.0f, {{1.f / 3.f, 1.f / 3.f}, {0, 0}, {0, 0}, {0, 0}}};
const _ImgColorSpace ICS_Y = {
    IDTfloat, IPFy, 1.0f, {{1.f / 3.f, 1.f / 3.f}, {0, 0}, {0, 0}, {0, 0}}};

int ImgPixelSize(const _ImgColorSpace *csp) {
  if (!csp) return 0;
  // The casts turn a negative enumerator value into a large unsigned one, so a single upper-bound
  // test per field rejects both ends of the range before the tables are indexed.
  const unsigned dt = static_cast<unsigned>(csp->dtype), pf = static_cast<unsigned>(csp->format);
  if (dt >= 3 || pf >= 7) return 0;
  return ImgDataSize[dt] * ImgPixelLen[pf];
}

namespace {

// With a NaN on either side both comparisons are false, so a NaN never matches anything, itself
// included.
bool Near(float a, float b) {
  return a < b + 1e-5f && b < a + 1e-5f;
}

bool PairsEqual(const _ImgColorSpace *a, const _ImgColorSpace *b, int first, int last) {
  for (int i = first; i <= last; i++)
    if (!Near(a->chroma[i][0], b->chroma[i][0]) || !Near(a->chroma[i][1], b->chroma[i][1]))
      return false;
  return true;
}

}  // namespace

int PmatchColorSpace(const _ImgColorSpace *cs1, const _ImgColorSpace *cs2, int cm) {
  if (!cs1 || !cs2) return 0;
  if (cs1 == cs2) return 1;
  // The meaning of the chromaticity pairs depends on the format, and the switches below look only
  // at that of cs1. Forcing the format test first ensures the same pairs apply to cs2.
  if (cm & (ICMprims | ICMwhite)) cm |= ICMformat;
  if ((cm & ICMdtype) && cs1->dtype != cs2->dtype) return 0;
  if ((cm & ICMformat) && cs1->format != cs2->format) return 0;
  if ((cm & ICMgamma) && !Near(cs1->gamma, cs2->gamma)) return 0;
  if (cm & ICMprims) {
    switch (cs1->format) {
      case IPFrgb:
      case IPFcmy:
      case IPFxyz:
        if (!PairsEqual(cs1, cs2, 0, 2)) return 0;
        break;
      case IPFcmyk:
        if (!PairsEqual(cs1, cs2, 0, 3)) return 0;
        break;
      case IPFy:
        if (!PairsEqual(cs1, cs2, 0, 0)) return 0;
        break;
      default:
        break;
    }
  }
  if (cm & ICMwhite) {
    switch (cs1->format) {
      case IPFrgb:
      case IPFcmy:
      case IPFcmyk:
      case IPFxyz:
        if (!PairsEqual(cs1, cs2, 3, 3)) return 0;
        break;
      case IPFy:
        if (!PairsEqual(cs1, cs2, 0, 0)) return 0;
        break;
      default:
        break;
    }
  }
  return 1;
}

int PnewImage(_ImgStruct *ib, double imgAspect) {
  if (!ib || !ib->csp || ib->xres <= 0 || ib->yres <= 0) return 0;
  const int ps = ImgPixelSize(ib->csp);
  if (!ps) return 0;
  if (imgAspect > 1e-7) {
    // The side that is too long for the aspect is cut. A request of 800 x 600 with aspect 0.5
    // takes this branch (600 >= 400) and becomes 800 x 400; with aspect 1.5 it takes the other
    // (600 < 1200) and becomes 400 x 600.
    if (ib->yres >= ib->xres * imgAspect)
      ib->yres = static_cast<int32_t>(ib->xres * imgAspect + 0.5);
    else
      ib->xres = static_cast<int32_t>(ib->yres / imgAspect + 0.5);
    // An extreme aspect would round one side to nothing; keep one pixel.
    if (ib->xres < 1) ib->xres = 1;
    if (ib->yres < 1) ib->yres = 1;
  }
  const int64_t rowbytes = static_cast<int64_t>(ib->xres) * ps;
  // A supplied buffer is judged by its row stride alone, taken as a magnitude because bottom-up
  // rasters have a negative one. Its number of rows cannot be checked here and is the caller's
  // duty. The aspect adjustment above has already changed xres or yres by now.
  if (ib->img) return std::llabs(static_cast<long long>(ib->rowsize)) >= rowbytes;
  // rowsize is 32 bits; the whole buffer must be addressable.
  if (rowbytes > INT32_MAX || static_cast<uint64_t>(rowbytes) * ib->yres > PTRDIFF_MAX) {
    DMESSAGEF(DMCmemory, "Out of memory: %d x %d image of %d-byte pixels", ib->xres, ib->yres, ps);
    return 0;
  }
  ib->rowsize = static_cast<int32_t>(rowbytes);
  ib->frei = free;
  // If the allocation fails, img is null while frei and rowsize are already set; PfreeImage tests
  // img, so calling it afterwards does nothing.
  ib->img = static_cast<uint8_t *>(
      CacheMalloc(static_cast<size_t>(rowbytes) * ib->yres, __FILE_NAME__, __LINE__));
  return ib->img != nullptr;
}

void PfreeImage(_ImgStruct *ib) {
  if (!ib || !ib->frei || !ib->img) return;
  ib->frei(ib->img);
  // Clearing img makes a second call harmless and lets PnewImage allocate again instead of taking
  // the old pointer for a caller's buffer.
  ib->img = nullptr;
}

int PsetSubimage(_ImgStruct *ib, const _ImgStruct *ia, const _ImgRect *r) {
  if (!ib || !ia || !r || !ia->img) return 0;
  const int ps = ImgPixelSize(ia->csp);
  if (!ps) return 0;
  if (r->xleft >= r->xright || r->ytop >= r->ybottom) return 0;
  if (r->xleft < 0 || r->ytop < 0 || r->xright > ia->xres || r->ybottom > ia->yres) return 0;
  // The view is assembled in a local and stored last, so ib may be the same object as ia, and a
  // rejected rectangle leaves ib as it was.
  _ImgStruct sub;
  sub.xres = r->xright - r->xleft;
  sub.yres = r->ybottom - r->ytop;
  sub.csp = ia->csp;
  sub.rowsize = ia->rowsize;
  sub.frei = nullptr;
  // Offsets are widened to ptrdiff_t before multiplying, so large images do not overflow 32 bits
  // and a negative rowsize steps backward correctly. With rowsize 300 and 3-byte pixels, column 10
  // of row 2 starts at 2 * 300 + 10 * 3 = 630.
  sub.img = ia->img + static_cast<ptrdiff_t>(r->ytop) * ia->rowsize +
            static_cast<ptrdiff_t>(r->xleft) * ps;
  *ib = sub;
  return 1;
}

void PclearImage(_ImgStruct *ib, const void *pf) {
  if (!ib || !ib->img || !ib->csp) return;
  const int ps = ImgPixelSize(ib->csp);
  if (!ps || ib->xres <= 0 || ib->yres <= 0) return;
  const size_t rowbytes = static_cast<size_t>(ib->xres) * ps;
  // One memset over the whole raster is allowed only when rows are packed and run top-down. In a
  // subimage the bytes between rows belong to the surrounding picture, so those rows are cleared
  // one at a time.
  if (!pf && ib->rowsize == static_cast<int64_t>(rowbytes)) {
    std::memset(ib->img, 0, rowbytes * ib->yres);
    return;
  }
  for (int32_t y = 0; y < ib->yres; y++) {
    uint8_t *row = ib->img + static_cast<ptrdiff_t>(y) * ib->rowsize;
    if (!pf) {
      std::memset(row, 0, rowbytes);
      continue;
    }
    // Fill the row by doubling the part already filled.
    std::memcpy(row, pf, ps);
    size_t done = ps;
    while (done < rowbytes) {
      // Copying at most the bytes already filled keeps source and destination apart, as memcpy
      // requires. A row of ten 3-byte pixels grows 3, 6, 12, 24, then 30, the last step being cut
      // to 6 bytes.
      const size_t n = done < rowbytes - done ? done : rowbytes - done;
      std::memcpy(row + done, row, n);
      done += n;
    }
  }
}

int PclearRect(_ImgStruct *ib, const _ImgRect *r, const void *pf) {
  _ImgStruct sub;
  if (!PsetSubimage(&sub, ib, r)) return 0;
  PclearImage(&sub, pf);
  return 1;
}

int PshiftImageCB(_ImgStruct *ib, int dx, int dy, PImgRedrawCB *fcb, void *udp) {
  if (!ib || !ib->img || !ImgPixelSize(ib->csp) || ib->xres <= 0 || ib->yres <= 0) return 0;
  if (!dx && !dy) return 1;
  // Widening before negating matters for the most negative int, whose magnitude does not fit in 32
  // bits. Past the size test below, the shifts are smaller than the image, so the int arithmetic
  // on dx and dy cannot overflow.
  const int64_t adx = dx < 0 ? -static_cast<int64_t>(dx) : dx;
  const int64_t ady = dy < 0 ? -static_cast<int64_t>(dy) : dy;
  if (adx >= ib->xres || ady >= ib->yres) {
    const _ImgRect all = {0, ib->xres, 0, ib->yres};
    // No pixels are moved or cleared in this case; repainting is left entirely to the callback.
    if (fcb) fcb(ib, &all, udp);
    return 1;
  }
  // rs is the part of the picture that survives and rd is where it lands; both keep the same size.
  // For a width of 100, dx = 30 moves columns 0-70 to 30-100, and dx = -30 moves 30-100 to 0-70.
  _ImgRect rs = {0, ib->xres, 0, ib->yres}, rd = rs;
  if (dx > 0) {
    rs.xright = ib->xres - dx;
    rd.xleft = dx;
  } else if (dx < 0) {
    rs.xleft = -dx;
    rd.xright = ib->xres + dx;
  }
  if (dy > 0) {
    rs.ybottom = ib->yres - dy;
    rd.ytop = dy;
  } else if (dy < 0) {
    rs.ytop = -dy;
    rd.ybottom = ib->yres + dy;
  }
  _ImgStruct src, dst;
  if (!PsetSubimage(&src, ib, &rs) || !PsetSubimage(&dst, ib, &rd)) return 0;
  // Both views share one buffer and may overlap. Their equal sizes select the overlap-safe row
  // copy of PboxfiltImage rather than resampling.
  if (!PboxfiltImage(&dst, &src)) return 0;
  if (dy && fcb) {
    const _ImgRect band =
        dy > 0 ? _ImgRect{0, ib->xres, 0, dy} : _ImgRect{0, ib->xres, ib->yres + dy, ib->yres};
    fcb(ib, &band, udp);
  }
  if (dx && fcb) {
    _ImgRect band = dx > 0 ? _ImgRect{0, dx, 0, 0} : _ImgRect{ib->xres + dx, ib->xres, 0, 0};
    // The column band leaves out the rows already reported, so the corner is not redrawn twice. In
    // a 100 x 80 image shifted by dx = 10, dy = 5, the first call covers rows 0-5 at full width
    // and the second columns 0-10 of rows 5-80. With dy = 0 the else branch yields the full
    // height.
    if (dy > 0) {
      band.ytop = dy;
      band.ybottom = ib->yres;
    } else {
      band.ytop = 0;
      band.ybottom = ib->yres + dy;
    }
    fcb(ib, &band, udp);
  }
  return 1;
}

int PrenderImageI(_ImgStruct *ib, const _ImgStruct *ia) {
  if (!ib || !ia || !ia->img || ia->xres <= 0 || ia->yres <= 0) return 0;
  if (ib->xres <= 0 || ib->yres <= 0) {
    DMESSAGE(DMCparameter, "Illegal output resolution");
    return 0;
  }
  // Passing height over width makes PnewImage shrink the request to fit: a 400 x 300 source asked
  // for at 200 x 200 gives 200 x 150. If ib brought its own buffer, its rowsize stays, so the rows
  // may end up with unused bytes.
  if (!PnewImage(ib, static_cast<double>(ia->yres) / ia->xres)) return 0;
  return PboxfiltImage(ib, ia);
}

uint8_t *PgetRGB24fromY8(uint8_t *rgb, const uint8_t *y8, int n) {
  if (!rgb || !y8 || n <= 0) return rgb;
  // Backward, so that each gray byte is read before its place is written.
  for (size_t i = static_cast<size_t>(n); i-- > 0;) {
    // The value is held in a local because at i = 0, with a shared buffer, the first write lands
    // on the gray byte itself.
    const uint8_t g = y8[i];
    rgb[3 * i] = g;
    rgb[3 * i + 1] = g;
    rgb[3 * i + 2] = g;
  }
  return rgb;
}
