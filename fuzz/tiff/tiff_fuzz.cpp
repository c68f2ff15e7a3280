// Opens fuzzed bytes as a TIFF file, reads its information and preview, and
// reads it natively (whole and subsampled, with and without a buffer of the
// caller's) and tone-mapped (24-bit RGB and 8-bit gray).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/formats/tiff/tiff.h"
#include "scratchfile.h"

namespace {

// Whole-picture reads (and the tone mapper's histogram, which reads the
// whole picture) only for pictures up to this size, so that one input
// stays quick; larger ones get a single record.
constexpr int64_t kMaxPixels = 1 << 20;

void readAs(_ImgReader *ir, const _ImgColorSpace &cs, int s, bool ownBuffer) {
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
  TRreadRec(ir, &rb);
  if (rb.buf != mine) free(rb.buf);
  free(mine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzscratch::Write(data, size);
  if (!path) return 0;

  _ImgReader *ir = TRopen(path);
  if (!ir) return 0;
  if (ir->errCode == IREnone) {
    _ImgInfo info;
    TRgetInfo(ir, &info);
    _ImgStruct thm{};
    thm.xres = thm.yres = 64;
    thm.csp = &ICS_sRGB;
    if (TRgetThumbnail(ir, &thm) == IREnone) PfreeImage(&thm);
    const _ImgColorSpace native = ir->cs;
    const bool small = static_cast<int64_t>(ir->xres) * ir->yres <= kMaxPixels;
    readAs(ir, native, 1, false);  // the first record only
    if (small) {
      readAs(ir, native, 1, true);
      readAs(ir, native, 3, true);
      readAs(ir, ICS_sRGB, 2, true);
      readAs(ir, ICS_Y8, 1, true);
      TRtoneMapping(ir, 100, 300, 1);
      readAs(ir, ICS_sRGB, 1, false);
      readAs(ir, native, 1, true);
    }
  }
  TRclose(ir);
  return 0;
}
