// Shows fuzzed bytes as a picture of the image window: the file goes through
// the record the catalog would make of it, the display image and a ring of
// two views, with a crop, an orientation, red-eye regions, an exposure mode,
// a zoom and a pan taken from the input's first bytes.
//
// Input: a header of kHeader bytes, then the file.
//   0      the file's suffix (kSuffixes), so that every reader is reached
//   1      orientation: bits 0-1 quarter turns clockwise, bits 2-3 flip
//   2      exposure: bits 0-2 the mode, bits 3-7 a linear multiplier
//   3-6    crop: left, top, right and bottom margins in 256ths of the size
//   7      flags (kCrop, ...)
//   8-11   a red-eye region in 256ths of the size
//   12-13  the view's width and height (1..64)
//   14-15  zoom: numerator and denominator in the low four bits (both
//          bytes 0: zoom to fit), the pan in the high four bits
//   16-17  a selection's corner in 256ths of the view
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/ostravue.h"
#include "display/pimagering.h"
#include "files/pfiles.h"
#include "image/pimage.h"
#include "scratchfile.h"

namespace {

constexpr size_t kHeader = 18;
const char *const kSuffixes[] = {".jpg", ".tif", ".exr", ".hdr", ".pic", ".dat"};
constexpr size_t kNumSuffixes = sizeof kSuffixes / sizeof *kSuffixes;

enum : uint8_t {
  kCrop = 1,
  kRedEye = 2,
  kNoReduced = 4,
  kRefine = 8,
  kPin = 16,
  kFixedLinear = 32,
  kAddRedEye = 64,
  kSecondView = 128
};

// Pictures larger than this are left after their header, so that one input
// stays quick.
constexpr long kMaxPixels = 1L << 20;

// The scratch file under the chosen suffix; the readers pick by suffix first.
const char *WriteWithSuffix(const uint8_t *data, size_t size, uint8_t which) {
  static std::string paths[kNumSuffixes];
  std::string &path = paths[which % kNumSuffixes];
  if (path.empty()) {
    path = std::string(fuzzscratch::Path()) + kSuffixes[which % kNumSuffixes];
    std::atexit([] {
      for (const std::string &p : paths)
        if (!p.empty()) unlink(p.c_str());
    });
  }
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return nullptr;
  const bool whole = fwrite(data, 1, size, fp) == size;
  return fclose(fp) == 0 && whole ? path.c_str() : nullptr;
}

long Part(long whole, uint8_t b) {
  return whole * b / 256;
}

// Renders the view into a w x h picture, oriented or not.
void Render(PImageRing *v, int w, int h, bool oriented) {
  _ImgStruct dst{};
  dst.xres = w;
  dst.yres = h;
  dst.csp = &ICS_sRGB;
  if (!PnewImage(&dst, 0)) return;
  static const uint8_t bg[3] = {1, 2, 3};
  if (oriented)
    v->MapImage(&dst, bg);
  else
    v->RenderImage(&dst, bg);
  PfreeImage(&dst);
}

void Exercise(PImageRing *v, const uint8_t *h, const DBRecord &rec, long xs, long ys) {
  v->quiet = true;
  v->IsHDR();
  if (!v->CheckHeader()) return;
  if (h[7] & kNoReduced) v->SetReducedFirstView(false);
  v->SetExposureMode(h[2] & 7);
  if (h[2] >> 3) v->SetExposure((h[2] >> 3) / 4.0);
  if (h[7] & kFixedLinear) v->SetFixedLinear(1 + h[2] / 32.0);
  if (h[14] && h[15])
    v->SetZoomRatio(h[14] & 15, h[15] & 15);
  else
    v->SetZoomToFit();
  v->SetOffset(h[14] >> 4, h[15] >> 4);
  const int w = 1 + h[12] % 64, ht = 1 + h[13] % 64;
  Render(v, w, ht, true);
  if (h[7] & kRefine) v->Refine();
  Render(v, w, ht, false);
  v->UsesTM();
  v->IsLossy();
  v->GetOWidth();
  v->GetOHeight();
  v->GetMultiplier();
  if (h[7] & kPin) {
    v->GetPointers();
    v->FreePointers();
  }
  v->SelectRect(Part(w, h[16]), Part(ht, h[17]), w - 1, ht - 1);
  v->SomeSelected();
  _ImgRect sel;
  v->GetSelection(&sel);
  v->GetOrigSelection(&sel);
  v->AvgLuminance();
  int fx, fy, rx, ry;
  v->MapToSource(&fx, &fy, w / 2, ht / 2);
  v->MapToDest(&rx, &ry, fx, fy);
  v->RenderIsNoop();
  v->MapIsNoop();
  if (h[7] & kAddRedEye) {
    // A second region added to the record is removed in place.
    DBRecord more = rec;
    const long eyes[] = {Part(xs, h[8]),       Part(ys, h[9]),    xs - Part(xs, h[10]),
                         ys - Part(ys, h[11]), Part(xs, h[11]),   Part(ys, h[10]),
                         Part(xs, h[9]) + 1,   Part(ys, h[8]) + 1};
    more.SetField(PDBFredeye, eyes, 8);
    v->UpdateRec(more);
    Render(v, w, ht, true);
  }
  v->SelectAll();
  v->SetExposureMode(ExpModeAuto | ExpModeLocal, true);
  Render(v, w, ht, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeader) return 0;
  const uint8_t *h = data;
  const char *path = WriteWithSuffix(data + kHeader, size - kHeader, h[0]);
  if (!path) return 0;

  DBRecord rec(&PDBFInfo);
  if (!PgrokFile(&rec, path)) return 0;
  const long xs = PDBgetField(rec, PDBFxsize).GetInt();
  const long ys = PDBgetField(rec, PDBFysize).GetInt();
  if (xs <= 0 || ys <= 0 || xs > kMaxPixels / ys) return 0;
  rec.SetField(PDBForient, static_cast<long>((h[1] & 3) * 90));
  rec.SetField(PDBFflip, static_cast<long>((h[1] >> 2) & 3));
  if (h[7] & kCrop) {
    const long crop[] = {Part(xs, h[3]), Part(ys, h[4]), xs - Part(xs, h[5]), ys - Part(ys, h[6])};
    rec.SetField(PDBFcrop, crop, 4);
  }
  if (h[7] & kRedEye) {
    const long eye[] = {Part(xs, h[8]), Part(ys, h[9]), xs - Part(xs, h[10]), ys - Part(ys, h[11])};
    rec.SetField(PDBFredeye, eye, 4);
  }

  PImageRing first(rec);
  Exercise(&first, h, rec, xs, ys);
  if (h[7] & kSecondView) {
    // A second view of the same file, made from the file alone, joins the
    // ring; destroying the first view destroys it.
    auto *second = new PImageRing(nullptr, &first);
    second->quiet = true;
    if (second->SetImage(path)) Exercise(second, h, rec, xs, ys);
    first.GetNext()->Reload();
  }
  return 0;
}
