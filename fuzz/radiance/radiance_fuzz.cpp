// Opens fuzzed bytes as a Radiance picture, reads its information, and reads
// it as floating point and as tone-mapped 24-bit RGB, whole and subsampled,
// with and without a buffer of the caller's.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/formats/radiance/radiance.h"
#include "scratchfile.h"

namespace {

// Larger pictures are read subsampled so that one input stays quick.
constexpr int64_t kMaxPixels = 1 << 20;

void readAs(_ImgReader *ir, const _ImgColorSpace &cs, bool ownBuffer) {
  const int64_t n = static_cast<int64_t>(ir->xres) * ir->yres;
  int s = 1;
  while (n / (static_cast<int64_t>(s) * s) > kMaxPixels) s *= 2;
  _ImgReadBuf rb{};
  rb.cs = cs;
  rb.r = {0, ir->xres / s * s, 0, ir->yres / s * s};
  if (rb.r.xright == 0 || rb.r.ybottom == 0) rb.r = {0, ir->xres, 0, ir->yres};
  rb.subsample = s;
  uint8_t *mine = nullptr;
  if (ownBuffer) {
    const int64_t w = rb.r.xright / s - rb.r.xleft / s, h = rb.r.ybottom / s - rb.r.ytop / s;
    mine = static_cast<uint8_t *>(malloc(w * h * ImgPixelSize(&cs)));
    rb.buf = mine;
  }
  RRreadRec(ir, &rb);
  if (rb.buf != mine) free(rb.buf);
  free(mine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzscratch::Write(data, size);
  if (!path) return 0;

  _ImgReader *ir = RRopen(path);
  if (!ir) return 0;
  if (ir->errCode == IREnone) {
    _ImgInfo info;
    RRgetInfo(ir, &info);
    _ImgColorSpace rgb24 = ICS_sRGB;
    readAs(ir, ir->cs, true);
    readAs(ir, rgb24, true);
    RRtoneMapping(ir, 100, 300, 1);
    readAs(ir, rgb24, false);
    readAs(ir, ir->cs, false);
    // Every orientation's record walk: read records from fr following nr.
    _ImgRect next = ir->fr;
    for (int k = 0; k < 4; k++) {
      _ImgReadBuf rb{};
      rb.cs = ir->cs;
      rb.r = next;
      rb.subsample = 1;
      if (RRreadRec(ir, &rb) != IREnone) {
        free(rb.buf);
        break;
      }
      free(rb.buf);
      next = ir->nr;
      if (next.xleft >= next.xright) break;
    }
  }
  RRclose(ir);
  return 0;
}
