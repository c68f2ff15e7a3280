// Opens fuzzed bytes as an OpenEXR file, reads its information, and reads it
// as floats, whole and reduced, with and without a buffer of the caller's,
// and as tone-mapped 24-bit RGB and 8-bit gray before and after new
// tone-mapping parameters. Any exception escaping the reader ends the run
// (libFuzzer reports it as a crash).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/formats/exr/exr.h"
#include "scratchfile.h"

namespace {

// Larger pictures are read subsampled so that one input stays quick.
constexpr int64_t kMaxPixels = 1 << 18;
constexpr int64_t kMaxWhole = 1 << 22;

void readAs(_ImgReader *ir, const _ImgColorSpace &cs, bool ownBuffer, int extra = 1) {
  const int64_t n = static_cast<int64_t>(ir->xres) * ir->yres;
  int s = extra;
  while (n / (static_cast<int64_t>(s) * s) > kMaxPixels && s < (1 << 15)) s *= 2;
  _ImgReadBuf rb{};
  rb.cs = cs;
  rb.r = {0, ir->xres / s * s, 0, ir->yres / s * s};
  if (rb.r.xright == 0 || rb.r.ybottom == 0) rb.r = {0, ir->xres, 0, ir->yres};
  rb.subsample = s;
  uint8_t *mine = nullptr;
  if (ownBuffer) {
    const int64_t w = rb.r.xright / s - rb.r.xleft / s, h = rb.r.ybottom / s - rb.r.ytop / s;
    if (w <= 0 || h <= 0 || w * h > kMaxPixels) return;
    mine = static_cast<uint8_t *>(malloc(w * h * ImgPixelSize(&cs)));
    rb.buf = mine;
  }
  ERreadRec(ir, &rb);
  if (rb.buf != mine) free(rb.buf);
  free(mine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Decoding on the calling thread: a pool adds nothing to what is found and
  // makes every input wait for the scheduler on a busy machine.
  static const bool noPool = ExrSetThreads(0);
  (void)noPool;
  const char *path = fuzzscratch::Write(data, size);
  if (!path) return 0;

  _ImgReader *ir = ERopen(path);
  if (!ir) return 0;
  const bool usable = ir->errCode == IREnone;
  if (usable) {
    _ImgInfo info;
    ERgetInfo(ir, &info);
  }
  // Whole-picture reads decode every strip however much they subsample, so
  // they are kept to pictures of moderate size; larger ones get the two
  // single-row reads below.
  if (usable && static_cast<int64_t>(ir->xres) * ir->yres <= kMaxWhole) {
    readAs(ir, ir->cs, true);
    readAs(ir, ir->cs, false, 3);
    readAs(ir, ICS_sRGB, true);
    readAs(ir, ICS_Y8, false, 2);
    ERtoneMapping(ir, 100, 300, 1);
    readAs(ir, ICS_sRGB, false);
  }
  if (usable) {
    // One row near the bottom, then the top: strips against file order.
    for (int y : {ir->yres - 1, 0}) {
      _ImgReadBuf rb{};
      rb.cs = ir->cs;
      rb.r = {0, ir->xres < 64 ? ir->xres : 64, y, y + 1};
      rb.subsample = 1;
      ERreadRec(ir, &rb);
      free(rb.buf);
    }
  }
  ERclose(ir);
  return 0;
}
