/*
 * Bridges the gap between the samples a reader delivers and those a writer stores. CliChooseRoute
 * tries candidate conversions against the writer before a pixel is read; once pixels have arrived
 * as route.ask describes, CliApplyRoute carries out the chosen ones. Each conversion replaces the
 * buffer in CliPixels and updates its color space to match, so the two stay in step.
 */
#include "image_samples.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/dmessage.h"
#include "image/pimage.h"

namespace {

size_t Count(const CliPixels &px) {
  return static_cast<size_t>(px.w) * static_cast<size_t>(px.h);
}

// A buffer of n pixels of `bytes` bytes each; reports when there is none.
unsigned char *Allocate(size_t n, size_t bytes) {
  // An overflowing product is treated like a failed malloc. The buffer must come from malloc
  // because CliPixels releases its data with free.
  size_t total = 0;
  void *p = __builtin_mul_overflow(n, bytes, &total) ? nullptr : malloc(total);
  if (!p) DMESSAGEF(DMCmemory, "no memory for %zu converted pixels", n);
  return static_cast<unsigned char *>(p);
}

// The layout a route leaves, for asking the writer: only type and format
// count there, and the standard spaces give a sound rest.
_ImgColorSpace Result(const CliRoute &r) {
  _ImgColorSpace cs = r.ask;
  if (r.widen) cs.dtype = IDTfloat, cs.gamma = 1.0f;
  if (r.expand) cs.format = IPFrgb;
  return cs;
}

}  // namespace

bool CliChooseRoute(const _ImgColorSpace &native, const _ImgWriterInterface &iw, int qual,
                    CliRoute *route) {
  const bool gray = native.format == IPFy;
  const bool integer = native.dtype == IDTubyte || native.dtype == IDTushort;
  // Six slots are just enough: 16-bit gray adds all four native routes and both 8-bit ones.
  CliRoute tries[6];
  int n = 0;
  tries[n++] = {native, false, false, nullptr};
  if (gray) tries[n++] = {native, false, true, nullptr};
  if (integer) tries[n++] = {native, true, false, nullptr};
  if (integer && gray) tries[n++] = {native, true, true, nullptr};
  // Readers deliver 8 bits of color and gray pictures only.
  const bool picture = native.format == IPFrgb || native.format == IPFxyz || gray;
  if (native.dtype != IDTubyte && picture) {
    tries[n++] = {gray ? ICS_Y8 : ICS_sRGB, false, false, nullptr};
    if (gray) tries[n++] = {ICS_Y8, false, true, nullptr};
  }
  for (int i = 0; i < n; i++) {
    const _ImgColorSpace out = Result(tries[i]);
    if (const char *enc = iw.SupportedCS(&out, qual)) {
      *route = tries[i];
      route->encoding = enc;
      return true;
    }
  }
  return false;
}

bool CliApplyRoute(const CliRoute &route, CliPixels *px) {
  // Widening goes first so that gray is raised to its gamma once per pixel, not three times after
  // expansion.
  if (route.widen && px->cs.dtype != IDTfloat && !CliWidenToFloat(px)) return false;
  if (route.expand && px->cs.format == IPFy && !CliGrayToRGB(px)) return false;
  return true;
}

bool CliGrayToRGB(CliPixels *px) {
  const size_t n = Count(*px), size = ImgDataSize[px->cs.dtype];
  unsigned char *rgb = Allocate(n, 3 * size);
  if (!rgb) return false;
  for (size_t i = 0; i < n; i++)
    for (int c = 0; c < 3; c++) memcpy(rgb + (3 * i + c) * size, px->data + i * size, size);
  free(px->data);
  px->data = rgb;
  // Equal components are neutral in any RGB space: the standard one serves.
  const _ImgColorSpace was = px->cs;
  px->cs = ICS_sRGB;
  // ICS_sRGB brings its own sample type and gamma, but the copied samples still have the old ones.
  px->cs.dtype = was.dtype;
  px->cs.gamma = was.gamma;
  return true;
}

bool CliWidenToFloat(CliPixels *px) {
  const size_t n = Count(*px) * static_cast<size_t>(ImgPixelLen[px->cs.format]);
  auto *out = reinterpret_cast<float *>(Allocate(n, sizeof(float)));
  if (!out) return false;
  const double gamma = px->cs.gamma > 0 ? px->cs.gamma : 1.0;
  if (px->cs.dtype == IDTubyte) {
    // Only 256 inputs exist, so pow runs once per value. At gamma 2.2, for example, 128 becomes
    // (128/255)^2.2, about 0.22.
    float table[256];
    for (int v = 0; v < 256; v++) table[v] = static_cast<float>(std::pow(v / 255.0, gamma));
    for (size_t i = 0; i < n; i++) out[i] = table[px->data[i]];
  } else {
    const auto *in = reinterpret_cast<const uint16_t *>(px->data);
    const bool linear = std::fabs(gamma - 1.0) < 1e-5;
    for (size_t i = 0; i < n; i++) {
      const double v = in[i] / 65535.0;
      out[i] = static_cast<float>(linear ? v : std::pow(v, gamma));
    }
  }
  // The old buffer is freed only now, so a failed allocation leaves px unchanged.
  free(px->data);
  px->data = reinterpret_cast<unsigned char *>(out);
  // The gamma is now worked into the values; leaving it in cs would have it applied twice.
  px->cs.dtype = IDTfloat;
  px->cs.gamma = 1.0f;
  return true;
}
