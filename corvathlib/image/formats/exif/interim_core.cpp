// INTERIM: weak definitions of the image-core data and routines that the
// JPEG and EXIF modules use, so that this branch links before the image
// core's implementation is merged. The real (strong) definitions win as soon
// as they are linked in; this file is deleted at that merge.
#include <cstdlib>

#include "pimage.h"

#define OSTRAVUE_WEAK __attribute__((weak))

extern const int ImgDataSize[3] OSTRAVUE_WEAK = {1, 2, 4};
extern const int ImgPixelLen[7] OSTRAVUE_WEAK = {3, 3, 4, 3, 1, 1, 1};
extern const _ImgColorSpace ICS_sRGB OSTRAVUE_WEAK = {
    IDTubyte,
    IPFrgb,
    2.2f,
    {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}}};
extern const _ImgColorSpace ICS_RGB709 OSTRAVUE_WEAK = {
    IDTfloat,
    IPFrgb,
    1.0f,
    {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}}};
extern const _ImgColorSpace ICS_Y8 OSTRAVUE_WEAK = {
    IDTubyte, IPFy, 2.2f, {{1.f / 3, 1.f / 3}, {0, 0}, {0, 0}, {0, 0}}};

OSTRAVUE_WEAK int ImgPixelSize(const _ImgColorSpace *csp) {
  if (!csp || csp->dtype < 0 || csp->dtype > 2 || csp->format < 0 || csp->format > 6) return 0;
  return ImgDataSize[csp->dtype] * ImgPixelLen[csp->format];
}

OSTRAVUE_WEAK void PfreeImage(_ImgStruct *ib) {
  if (ib && ib->frei && ib->img) {
    ib->frei(ib->img);
    ib->img = nullptr;
  }
}

OSTRAVUE_WEAK int PnewImage(_ImgStruct *ib, double) {
  if (!ib || ib->xres <= 0 || ib->yres <= 0) return 0;
  const long long ps = ImgPixelSize(ib->csp);
  if (ps == 0) return 0;
  if (ib->img) return std::llabs(ib->rowsize) >= ib->xres * ps;
  ib->rowsize = static_cast<int32_t>(ib->xres * ps);
  ib->frei = std::free;
  ib->img = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(ib->yres) * ib->rowsize));
  return ib->img != nullptr;
}
