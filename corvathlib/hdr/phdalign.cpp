// Alignment of bracketed exposures with median-threshold bitmaps.
//
// Each picture is reduced to one bit per pixel: above or below a threshold
// chosen near its median, which makes differently exposed pictures of one
// scene look alike. Pixels within 3 codes of the threshold are excluded (the
// "bandgap" mask keeps the trusted ones). Two bitmaps are compared by
// the share of differing pixels among the trusted ones over shifts of -1, 0, +1 in each
// direction at every level of a pyramid of half-size pictures, coarsest
// first, so that a limit of 6 levels reaches +-127 pixels at full size.
// Only whole-pixel translation is found.
#include "hdr/phdrimg.h"

namespace {

// The 8-bit value examined at each pixel: green of 24-bit RGB, or gray.
// 0 for a layout alignment cannot use.
int ValueStride(const _ImgStruct *im) {
  if (!im || !im->img || !im->csp) return 0;
  if (PmatchColorSpace(im->csp, &ICS_sRGB, PICMptype)) return 3;
  if (PmatchColorSpace(im->csp, &ICS_Y8, PICMptype)) return 1;
  return 0;
}

const uint8_t *Values(const _ImgStruct *im, int y, int stride) {
  return im->img + static_cast<long>(y) * im->rowsize + (stride == 3 ? 1 : 0);
}

}  // namespace

bool shrinkImage(_ImgStruct *dest, const _ImgStruct *source) {
  if (!dest) return false;
  PfreeImage(dest);
  const int stride = ValueStride(source);
  if (!stride) return false;
  *dest = {};
  dest->xres = source->xres / 2;
  dest->yres = source->yres / 2;
  dest->csp = &ICS_Y8;
  if (!PnewImage(dest, 0)) return false;
  for (int y = 0; y < dest->yres; y++) {
    const uint8_t *s0 = Values(source, 2 * y, stride);
    const uint8_t *s1 = Values(source, 2 * y + 1, stride);
    uint8_t *d = dest->img + static_cast<long>(y) * dest->rowsize;
    for (int x = 0; x < dest->xres; x++) {
      const int a = 2 * x * stride, b = a + stride;
      d[x] = static_cast<uint8_t>((s0[a] + s0[b] + s1[a] + s1[b]) >> 2);
    }
  }
  return true;
}

bool thresholdImage(ABitMap2 *bitmap, ABitMap2 *bandgap, const _ImgStruct *image, int t) {
  const int stride = ValueStride(image);
  if (!stride || !bitmap || !bandgap) return false;
  const int w = image->xres, h = image->yres;
  if (!bitmap->NewBitMap(w, h, false) || !bandgap->NewBitMap(w, h, true)) return false;
  // The raster's bits run on from row to row: each word of both maps is
  // gathered in a register and stored once.
  unsigned long i = 0;
  uint32_t above = 0, trusted = 0;
  for (int y = 0; y < h; y++) {
    const uint8_t *v = Values(image, y, stride);
    for (int x = 0; x < w; x++, v += stride, i++) {
      const int val = *v;
      const unsigned b = i & 31;
      above |= static_cast<uint32_t>(val > t) << b;
      trusted |= static_cast<uint32_t>(val > t + 3 || val < t - 3) << b;
      if (b == 31) {
        bitmap->Word(i) = above;
        bandgap->Word(i) = trusted;
        above = trusted = 0;
      }
    }
  }
  if (i & 31) {
    bitmap->Word(i - 1) = above;
    bandgap->Word(i - 1) = trusted;
  }
  return true;
}

bool limitShift(int *limit, int vmin, int vthrsh, int vmax) {
  if (vmin >= vmax) return false;
  const int dist = vthrsh - vmin < vmax - vthrsh ? vthrsh - vmin : vmax - vthrsh;
  const float f = static_cast<float>(dist) / static_cast<float>(vmax - vmin);
  if (f <= 0.015f) return false;
  const int lim = static_cast<int>((f - 0.015f) / 0.005f);
  if (lim < *limit) *limit = lim;
  return true;
}

bool shiftImage(int shift[2], const _ImgStruct *A, const _ImgStruct *B, int tA, int tB, int limit) {
  shift[0] = shift[1] = 0;
  if (!A || !B) return false;
  if (limit > 0 && A->xres > 15 && A->yres > 15) {
    _ImgStruct a2{}, b2{};
    bool ok = shrinkImage(&a2, A) && shrinkImage(&b2, B) &&
              shiftImage(shift, &a2, &b2, tA, tB, limit - 1);
    PfreeImage(&a2);
    PfreeImage(&b2);
    if (!ok) return false;
    shift[0] *= 2;
    shift[1] *= 2;
  }
  ABitMap2 bmA, gapA, bmB, gapB;
  if (!thresholdImage(&bmA, &gapA, A, tA) || !thresholdImage(&bmB, &gapB, B, tB)) return false;
  // Shifts are compared by the share of differing pixels among the pixels
  // both pictures trust. A raw count would favour any shift that pushes
  // trusted pixels off the picture: with noisy bitmaps, whose differences
  // are many at the true offset too, that walks the offset to the end of the
  // search range along an axis with little structure. Ties keep the shift
  // nearer the coarser level's.
  const int r[2] = {shift[0], shift[1]};
  double best = 2;
  int bestDist = 3;
  for (int dx = -1; dx <= 1; dx++) {
    for (int dy = -1; dy <= 1; dy++) {
      const int sx = r[0] + dx, sy = r[1] + dy;
      ABitMap2 diff(bmA), gap(gapA);
      diff.Shift(sx, sy, -1);
      gap.Shift(sx, sy, 0);
      gap &= gapB;
      const unsigned long trusted = gap.SumTotal();
      if (trusted == 0) continue;
      diff ^= bmB;
      diff &= gap;
      const double share = static_cast<double>(diff.SumTotal()) / static_cast<double>(trusted);
      const int dist = (dx != 0) + (dy != 0);
      if (share < best || (share == best && dist < bestDist)) {
        shift[0] = sx;
        shift[1] = sy;
        best = share;
        bestDist = dist;
      }
    }
  }
  return true;
}

bool PHDExposure::ComputeOffset(PHDExposure *that) {
  xoff = that->xoff;
  yoff = that->yoff;
  int limit = 6;
  if (Width() != that->Width() || Height() != that->Height()) {
    DMESSAGE(DMCdata, "Exposure resolution mismatch");
    return false;
  }
  // Thresholds on green. When the brighter picture has little room above
  // its median, or the darker little below, both move to the percentile on
  // the other side so that the two bitmaps still show the same features.
  int t0 = median[1], t1 = that->median[1];
  const PHDExposure &bright = median[1] >= that->median[1] ? *this : *that;
  const PHDExposure &dark = &bright == this ? *that : *this;
  const int headroom = bright.maxv[1] - bright.median[1];
  const int headabove = bright.maxv[1] - bright.pct83[1];
  const int legroom = dark.median[1] - dark.minv[1];
  const int legbelow = dark.pct17[1] - dark.minv[1];
  if (headroom < legbelow) {
    t0 = pct17[1];
    t1 = that->pct17[1];
  } else if (legroom < headabove) {
    t0 = pct83[1];
    t1 = that->pct83[1];
  }
  if (!limitShift(&limit, minv[1], t0, maxv[1]) ||
      !limitShift(&limit, that->minv[1], t1, that->maxv[1])) {
    DMESSAGE(DMCwarning, "Exposure too extreme for alignment");
    return true;
  }
  if (!Ready()) return false;
  if (!that->Ready()) {
    Release();
    return false;
  }
  int shift[2];
  const bool ok = shiftImage(shift, &imr, &that->imr, t0, t1, limit);
  if (!ok) DMESSAGE(DMCdata, "Cannot compute image offset");
  that->Release();
  Release();
  if (!ok) return false;
  xoff -= shift[0];
  yoff -= shift[1];
  return true;
}
