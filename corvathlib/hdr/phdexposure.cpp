// One exposure of an HDR build: pinning its cached picture, the per-channel
// statistics and usability map, and the patch sampling the response fit
// works on.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "catalog/ostravue.h"
#include "hdr/phdrimg.h"

// --- PHDExposure -------------------------------------------------------------

PHDExposure::PHDExposure() {
  // Equal limits mean "not measured yet": ComputeUsability returns early only once minv[0] is
  // below maxv[0].
  for (int c = 0; c < 3; c++) {
    minv[c] = maxv[c] = -1;
    pct17[c] = median[c] = pct83[c] = 0;
  }
}

PHDExposure::~PHDExposure() {
  if (refCount > 0) pci.FreeImage(&imr);
}

// Pins are counted: the first call fetches the view, later ones only raise the count, and each
// true answer needs one Release. A false answer adds no pin.
bool PHDExposure::Ready() {
  if (refCount > 0) {
    refCount++;
    return true;
  }
  if (!pci.Ready()) return false;
  imr = {};
  imr.xres = Width();
  imr.yres = Height();
  imr.csp = ColorSpace();
  if (!pci.GetImage(&imr)) {
    imr = {};
    return false;
  }
  refCount = 1;
  return true;
}

// The view goes back to the cache only with the last pin; a call without a pin does nothing.
void PHDExposure::Release() {
  if (refCount <= 0) return;
  if (--refCount == 0) {
    pci.FreeImage(&imr);
    imr.img = nullptr;
  }
}

bool PHDExposure::UnderRange(const uint8_t *rgb) const {
  return rgb[0] < minv[0] || rgb[1] < minv[1] || rgb[2] < minv[2];
}

bool PHDExposure::OverRange(const uint8_t *rgb) const {
  return rgb[0] > maxv[0] || rgb[1] > maxv[1] || rgb[2] > maxv[2];
}

namespace {

// Tail limits of the usable range: fraction of pixels cut at each end, how
// far from the end the search may go, and the margin added to what it finds
// (minimum side, maximum side).
const float kTailFrac[2] = {0.002f, 0.002f};
// With the margins below, minv lands in 2..14 and maxv in 236..251, so a measured exposure always
// has minv < maxv.
const int kTailReach[2] = {12, 240};
const int kTailMargin[2] = {+2, -4};

}  // namespace

bool PHDExposure::ComputeUsability() {
  if (minv[0] < maxv[0]) return true;
  // The loops below step three bytes per pixel, so the encoding is checked before any pixel is
  // read.
  if (!PmatchColorSpace(ColorSpace(), &ICS_sRGB, PICMptype)) {
    DMESSAGE(DMCparameter, "HDR image exposures must be 24-bit RGB");
    return false;
  }
  if (!Ready()) return false;
  const int w = imr.xres, h = imr.yres;
  static_assert(sizeof(long) >= 8, "pixel counts need 64 bits");
  long hist[3][256] = {};
  for (int y = 0; y < h; y++) {
    const uint8_t *p = imr.img + static_cast<long>(y) * imr.rowsize;
    for (int x = 0; x < w; x++, p += 3) {
      hist[0][p[0]]++;
      hist[1][p[1]]++;
      hist[2][p[2]]++;
    }
  }
  const long npix = static_cast<long>(w) * h;
  for (int c = 3; c--;) {
    const long *hc = hist[c];
    // Pixels to cut, rounded: 1000 x 1000 gives 2000. If code 0 alone holds 2000, the scan stops
    // at v = 1 and minv becomes 3.
    long t = static_cast<long>(static_cast<float>(w) * kTailFrac[0] * static_cast<float>(h) + 0.5f);
    int v = 0;
    while (v < kTailReach[0] && t > 0) t -= hc[v++];
    minv[c] = static_cast<int16_t>(v + kTailMargin[0]);
    t = static_cast<long>(static_cast<float>(w) * kTailFrac[1] * static_cast<float>(h) + 0.5f);
    v = 255;
    while (v > kTailReach[1] && t > 0) t -= hc[v--];
    maxv[c] = static_cast<int16_t>(v + kTailMargin[1]);
    // Median: the code at which half the pixels lie at or above.
    long n = npix / 2;
    // Starts one past the top code because the loop decrements before it reads; a one-pixel
    // picture has n = 0, leaves v at 256 and needs the clamp to 255.
    v = 256;
    while (n > 0 && v > 0) n -= hc[--v];
    median[c] = static_cast<int16_t>(v > 255 ? 255 : v);
    // A sixth of the pixels is counted off from the dark end for pct17, then from the bright end
    // for pct83.
    n = npix / 6;
    v = 0;
    while (n > 0 && v < 256) n -= hc[v++];
    pct17[c] = static_cast<int16_t>(v);
    n = npix / 6;
    v = 256;
    while (n > 0 && v > 0) n -= hc[--v];
    pct83[c] = static_cast<int16_t>(v > 255 ? 255 : v);
  }
  // The map starts with every pixel usable; a pixel is struck out when even one channel falls
  // outside its minv..maxv.
  bool ok = usepix.NewBitMap(w, h, true);
  if (ok) {
    for (int y = 0; y < h; y++) {
      const uint8_t *p = imr.img + static_cast<long>(y) * imr.rowsize;
      for (int x = 0; x < w; x++, p += 3)
        if (OverRange(p) || UnderRange(p)) usepix.Reset(x, y);
    }
  } else {
    // Restoring the "not measured" mark makes a later call try again instead of returning true
    // without a map.
    for (int c = 0; c < 3; c++) minv[c] = maxv[c] = -1;  // not computed after all
  }
  Release();
  return ok;
}

bool PHDExposure::AvgPatch(uint8_t rgb[3], const _ImgRect &rect) const {
  int x0 = rect.xleft + xoff, x1 = rect.xright + xoff;
  int y0 = rect.ytop + yoff, y1 = rect.ybottom + yoff;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > imr.xres) x1 = imr.xres;
  if (y1 > imr.yres) y1 = imr.yres;
  if (x1 <= x0 || y1 <= y0) return false;
  const long area = static_cast<long>(x1 - x0) * (y1 - y0);
  // A 12 x 12 patch with six columns outside the picture leaves 6 x 12 = 72 pixels and is refused;
  // with five outside, 84 pass.
  if (area <= 72) return false;
  long sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; y++) {
    const uint8_t *p = imr.img + static_cast<long>(y) * imr.rowsize + 3L * x0;
    for (int x = x0; x < x1; x++, p += 3) {
      if (!Usable(x, y)) return false;
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  // Adding half the area rounds to nearest: a sum of 14472 over 144 pixels (100.5) gives 101.
  for (int c = 0; c < 3; c++) rgb[c] = static_cast<uint8_t>((sum[c] + area / 2) / area);
  return true;
}

bool PHDExposure::NewLightPatch(uint8_t rgb[3], _ImgRect *rect, PPatchSet *ps, int lvl) const {
  constexpr int P = HDR_PATCHSIZE, NP = P * P;
  // Also keeps the modulus maxv[1] - lvl of the brightness draw below positive.
  if (lvl >= maxv[1]) return false;
  const int w = imr.xres, h = imr.yres;
  if (w <= P || h <= P) return false;  // no room for a patch
  const long attempts = static_cast<long>(w / P - 1) * (h / P - 1);
  for (long a = 0; a < attempts; a++) {
    const int x = static_cast<int>(ps->draws() % static_cast<unsigned>(w - P));
    const int y = static_cast<int>(ps->draws() % static_cast<unsigned>(h - P));
    // Back to the common frame by subtracting the offset that AvgPatch adds, so that patches found
    // in different exposures can be compared.
    const _ImgRect r = {x - xoff, x - xoff + P, y - yoff, y - yoff + P};
    bool overlap = false;
    for (int p = ps->pcount; p-- > 0;)
      if (patchOverlap(r, ps->ppos[p])) {
        overlap = true;
        break;
      }
    if (overlap) continue;
    long sum[3] = {0, 0, 0}, sumsq[3] = {0, 0, 0};
    bool usable = true;
    for (int yy = y + P - 1; usable && yy >= y; yy--) {
      const uint8_t *p = imr.img + static_cast<long>(yy) * imr.rowsize + 3L * x;
      for (int xx = x; xx < x + P; xx++, p += 3) {
        if (!Usable(xx, yy)) {
          usable = false;
          break;
        }
        for (int c = 0; c < 3; c++) {
          sum[c] += p[c];
          sumsq[c] += p[c] * p[c];
        }
      }
    }
    // The uniformity test divides by each sum, so a channel that is zero throughout must be
    // dropped here.
    if (!usable || sum[0] <= 0 || sum[1] <= 0 || sum[2] <= 0) continue;
    uint8_t avg[3];
    for (int c = 0; c < 3; c++) avg[c] = static_cast<uint8_t>((sum[c] + NP / 2) / NP);
    // Brighter candidates pass more often. With maxv[1] = 250 and lvl = 50 the draw is 0..199, so
    // brightness 149 passes on 0..99, half the time; anything darker than lvl never passes.
    if (static_cast<int>(ps->draws() % static_cast<unsigned>(maxv[1] - lvl)) >
        rgb_bright(avg) - lvl)
      continue;
    bool uniform = true;
    for (int c = 0; c < 3; c++) {
      const double s = static_cast<double>(sum[c]);
      // This is variance over mean: at mean 100 a channel may have a variance of up to 50, a
      // deviation of about 7 codes.
      if (static_cast<double>(sumsq[c]) / s - s / NP > 0.5) uniform = false;
    }
    if (!uniform) continue;
    memcpy(rgb, avg, 3);
    *rect = r;
    return true;
  }
  return false;
}

// Run ComputeUsability first, since the patch tests read its map and limits. The set also needs a
// free column, nexp below HDR_MAXEXP.
int PHDExposure::Add2Patches(PPatchSet *ps) {
  if (!Ready()) return -1;
  const int e = ps->nexp;
  int nvalid = 0, lightlvl = 0;
  for (int p = 0; p < ps->pcount; p++) {
    PPatch &pp = ps->pval[p][e];
    pp.valid = AvgPatch(pp.avg, ps->ppos[p]) ? 1 : 0;
    if (!pp.valid) continue;
    nvalid++;
    if (rgb_bright(pp.avg) > lightlvl) lightlvl = rgb_bright(pp.avg);
  }
  // Fewer old patches count the darker they are, so a dark overlap still
  // lets this exposure add bright patches of its own.
  if (nvalid > lightlvl * 50 / 256) nvalid = lightlvl * 50 / 256;
  // Brightest old patch 128 caps the count at 25, so 40 valid ones still leave 25 to find.
  // Brightness never exceeds 254, which caps the count at 49 and keeps the target at 1 or more.
  const int target = 50 - nvalid;
  int added = 0;
  while (ps->pcount < HDR_MAXPATCH && added < target) {
    const int p = ps->pcount;
    if (!NewLightPatch(ps->pval[p][e].avg, &ps->ppos[p], ps, lightlvl)) {
      DMESSAGE(DMCwarning, "Trouble finding HDR patches");
      break;
    }
    ps->pval[p][e].valid = 1;
    // Earlier exposures are not measured at the new patch, so their entries are marked empty
    // before pcount makes it visible.
    for (int k = 0; k < e; k++) ps->pval[p][k].valid = 0;
    ps->pcount++;
    added++;
  }
  Release();
  // The column is used up even when too few patches were found, keeping columns in step with the
  // order of calls.
  ps->nexp++;
  return added;
}

// --- Small shared routines ---------------------------------------------------

int rgb_bright(const uint8_t rgb[3]) {
  // The weights add up to 255, so white (255, 255, 255) comes out as 254.
  return (54 * rgb[0] + 183 * rgb[1] + 18 * rgb[2]) >> 8;
}

bool patchOverlap(const _ImgRect &r1, const _ImgRect &r2) {
  // With strict comparisons, spans 0..12 and 12..24 count as overlapping, while 0..12 and 13..25
  // are apart.
  return !(r1.xright < r2.xleft || r1.ybottom < r2.ytop || r2.xright < r1.xleft ||
           r2.ybottom < r1.ytop);
}
