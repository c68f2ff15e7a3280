// The HDR merge: every exposure's codes taken back to linear values through
// the response curves, scaled by its calibration and averaged with weights
// that trust the middle of each exposure's range most.
//
// The weight of code v is f(x) / f'(x) (large where the curve is flat in
// log terms, i.e. where a code step is a small relative step of radiance),
// shaped by the hat 1 - (2t - 1)^12 over the usable range minv..maxv. The
// brightest exposure keeps full weight in its dark half and the darkest in
// its bright half, so that shadows and highlights beyond every other
// exposure still get a value.
#include <cmath>
#include <cstring>

#include "hdr/phdrimg.h"

namespace {

// Frees the picture's pixels and says no.
bool Drop(_ImgStruct *a, _ImgStruct *b = nullptr) {
  PfreeImage(a);
  if (b) PfreeImage(b);
  return false;
}

}  // namespace

bool PHDImageMaker::GetHDImage(_ImgStruct *ims) {
  cancelled = false;
  if (!ims) return false;
  if (!PmatchColorSpace(ims->csp, &ICS_RGB709, ICMdtype | ICMformat | ICMgamma)) {
    DMESSAGE(DMCparameter, "Only support HDR in linear RGB float");
    return false;
  }
  float resp[3][256], der[3][256];
  for (int c = 0; c < 3; c++) {
    if (!GetResponse(resp[c], c, der[c])) return false;
    for (float &d : der[c])
      if (d < 0.2f) d = 0.2f;
  }
  float mult[HDR_MAXEXP];
  const float mid = GetStoNits(-1);
  for (int k = 0; k < nipi; k++) mult[k] = GetStoNits(ord[k]) / mid;

  // The darkest exposure sets the size.
  PHDExposure &last = At(nipi - 1);
  if (!last.pci.Ready()) {
    DMESSAGE(DMCresource, "Cannot load image");
    return false;
  }
  const int W = last.Width(), H = last.Height();
  if (!PnewImage(ims, static_cast<double>(H) / W)) return false;
  if (ims->xres != W || ims->yres != H) {
    DMESSAGE(DMCparameter, "Cannot resample HDR image");
    return Drop(ims);
  }
  if (!PmatchColorSpace(ims->csp, last.ColorSpace(), ICMprims | ICMwhite))
    DMESSAGE(DMCwarning, "Unconverted color space for HDR image");

  _ImgStruct wsum{};
  wsum.xres = W;
  wsum.yres = H;
  wsum.csp = &ICS_RGB709;
  if (!PnewImage(&wsum, 0)) return Drop(ims);
  if (Cancelled("Combining Images", 0, "User cancelled HDR builder")) return Drop(ims, &wsum);
  PclearImage(ims, nullptr);
  PclearImage(&wsum, nullptr);

  for (int i = nipi - 1; i >= 0; i--) {
    PHDExposure &E = At(i);
    DMESSAGEF(DMCtrace, "Adding in exposure %d...", i);
    // The pixel loop reads three bytes per pixel: nothing else may pass.
    if (!PmatchColorSpace(E.ColorSpace(), &ICS_sRGB, PICMptype)) {
      DMESSAGE(DMCparameter, "HDR image exposures must be 24-bit RGB");
      return Drop(ims, &wsum);
    }
    if (nipi > 1) E.ComputeUsability();
    if (!E.Ready()) {
      DMESSAGE(DMCresource, "Cannot load image");
      return Drop(ims, &wsum);
    }
    if (E.imr.xres != W || E.imr.yres != H) {
      E.Release();
      DMESSAGE(DMCdata, "Exposure resolution mismatch");
      return Drop(ims, &wsum);
    }
    // Per-code weight and weighted value, so the pixel loop only looks up.
    float wt[3][256], wv[3][256];
    for (int c = 0; c < 3; c++) {
      const int lo = E.minv[c], hi = E.maxv[c], midv = (hi + lo) / 2;
      for (int v = 0; v < 256; v++) {
        float w = der[c][v] > 0 ? resp[c][v] / der[c][v] : 0.0f;
        if (w < 0) w = 0;
        const bool full = (i == 0 && v <= midv) || (i == nipi - 1 && v >= midv);
        if (nipi > 1 && !full && hi > lo) {
          const float t = static_cast<float>(v - lo) / static_cast<float>(hi - lo);
          const float h = 1.0f - std::pow(2.0f * t - 1.0f, 12.0f);
          w *= h;
          if (w < 0) w = 0;
        }
        wt[c][v] = w;
        wv[c][v] = w * mult[i] * resp[c][v];
      }
    }
    const int xo = E.xoff, yo = E.yoff;
    const int x0 = xo < 0 ? -xo : 0;
    const int x1 = W - xo < W ? W - xo : W;  // x < W and x + xo < W
    for (int y = H - 1; x0 < x1 && y >= 0; y--) {
      const int sy = y + yo;
      if (sy < 0) break;
      if (sy >= H) continue;
      const uint8_t *p = E.imr.img + static_cast<long>(sy) * E.imr.rowsize + 3L * (x0 + xo);
      float *o = reinterpret_cast<float *>(ims->img + static_cast<long>(y) * ims->rowsize);
      float *s = reinterpret_cast<float *>(wsum.img + static_cast<long>(y) * wsum.rowsize);
      for (int x = x0; x < x1; x++, p += 3) {
        for (int c = 0; c < 3; c++) {
          s[3 * x + c] += wt[c][p[c]];
          o[3 * x + c] += wv[c][p[c]];
        }
      }
    }
    E.Release();
    if (Cancelled("Combining Images", (nipi - i) * 90 / nipi, "User cancelled HDR builder"))
      return Drop(ims, &wsum);
  }

  // Normalize. A value no exposure covers (outside every shifted picture,
  // or zero weight everywhere) is filled from its finished neighbours to the
  // left and below; the first column and the last row keep what they have.
  const float floor = mult[0] * 1e-6f;
  for (int y = H - 1; y >= 0; y--) {
    float *o = reinterpret_cast<float *>(ims->img + static_cast<long>(y) * ims->rowsize);
    const float *s =
        reinterpret_cast<const float *>(wsum.img + static_cast<long>(y) * wsum.rowsize);
    const float *below =
        y < H - 1
            ? reinterpret_cast<const float *>(ims->img + static_cast<long>(y + 1) * ims->rowsize)
            : nullptr;
    for (int k = 0; k < 3 * W; k++) {
      if (s[k] > 1e-4f)
        o[k] /= s[k];
      else if (k >= 3 && below)
        o[k] = 0.4f * (o[k - 3] + below[k]);
      if (o[k] < floor) o[k] = floor;
    }
  }
  PfreeImage(&wsum);
  if (Cancelled("Combining Images", 100, "User cancelled HDR builder")) return Drop(ims);
  DMESSAGE(DMCtrace, "Done building HDR image");
  return true;
}
