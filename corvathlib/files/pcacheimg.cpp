#include "files/pcacheimg.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "base/dmessage.h"
#include "files/pfiles.h"

namespace {

// Release routine of views: unpins the object owning the pixels.
void ReleaseView(void *pixels) {
  FreeCache(pixels);
}

}  // namespace

PCacheImage::PCacheImage() {
  isrc.csp = &ICS_sRGB;
}

PCacheImage::~PCacheImage() {
  CloseImage();
}

bool PCacheImage::SetImage(const char *path, bool q) {
  CloseImage();
  // Readers open with the runtime library, which blocks on a FIFO: only a
  // regular file is handed to them.
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  _ImgReader *ir = PopenImageF(path, q ? 1 : 0, nullptr);
  if (!ir) return false;
  irdr = ir;
  rdrMine = true;
  quiet = q;
  ircd.Init(&PDBFInfo);
  PgrokImage(&ircd, irdr);
  return true;
}

bool PCacheImage::SetImage(const DBRecord &rec, bool q) {
  CloseImage();
  _ImgReader *ir = PopenImageD(rec, q);
  if (!ir) return false;
  irdr = ir;
  rdrMine = true;
  quiet = q;
  ircd = rec;
  if (PDBgetField(ircd, PDBFxsize).GetNV() == 0) PgrokImage(&ircd, irdr);
  return true;
}

bool PCacheImage::SetImage(_ImgReader *ir) {
  CloseImage();
  if (!ir) return false;
  irdr = ir;
  rdrMine = false;
  quiet = false;
  ircd.Init(&PDBFInfo);
  PgrokImage(&ircd, irdr);
  return true;
}

void PCacheImage::CloseImage() {
  if (!irdr) return;
  DASSERT(!InUse());
  FreeMemory();
  if (rdrMine) irdr->ri->Close(irdr);
  irdr = nullptr;
  rdrMine = false;
  objSize = 0;  // the next picture is decoded in its own first caller's form
  ircd.Init();
}

bool PCacheImage::RestoreMemory() {
  if (objCache) return true;
  if (!irdr) return false;
  isrc.xres = irdr->xres;
  isrc.yres = irdr->yres;
  isrc.img = nullptr;
  isrc.frei = nullptr;
  DMESSAGEF(DMCtrace, "Loading image '%s'", irdr->file);
  if (!PrenderImageR(&isrc, irdr, quiet ? 1 : 0) || !isrc.img) return false;
  objCache = isrc.img;
  objSize = uint32_t(isrc.yres) * uint32_t(isrc.rowsize < 0 ? -isrc.rowsize : isrc.rowsize);
  return true;
}

void PCacheImage::FreeMemory() {
  if (!IsPurgeable()) return;
  DASSERT(objCache == (void *)isrc.img);
  DMESSAGEF(DMCtrace, "Unloading image '%s'", irdr ? irdr->file : "");
  if (isrc.frei) isrc.frei(isrc.img);
  isrc.img = nullptr;
  objCache = nullptr;
}

bool PCacheImage::GetSubimage(_ImgStruct *image, const _ImgRect *rect) {
  if (!image || !irdr) return false;
  // The picture is decoded once, in the form its first caller wants.
  if (objSize == 0 && image->csp) isrc.csp = image->csp;
  uint8_t *const pixels = static_cast<uint8_t *>(GetObject());
  if (!pixels) return false;
  // A view from an earlier call: give its pin back before handing out anew.
  const auto at = reinterpret_cast<uintptr_t>(image->img),
             base = reinterpret_cast<uintptr_t>(pixels);
  if (image->img && at >= base && at < base + objSize) {
    ReleaseObject(pixels);
    image->img = nullptr;
    image->frei = nullptr;
  }
  const _ImgRect whole = {0, isrc.xres, 0, isrc.yres};
  const _ImgRect r = rect ? *rect : whole;
  if (!image->img && image->xres == r.xright - r.xleft && image->yres == r.ybottom - r.ytop &&
      PmatchColorSpace(image->csp, isrc.csp, PICMptype)) {
    if (!PsetSubimage(image, &isrc, &r)) {
      ReleaseObject(pixels);
      return false;
    }
    image->frei = ReleaseView;  // the pin stays until the view is freed
    return true;
  }
  _ImgStruct part{};
  bool ok = PsetSubimage(&part, &isrc, &r) && PrenderImageI(image, &part);
  ReleaseObject(pixels);
  return ok;
}

void PCacheImage::FreeImage(_ImgStruct *image) {
  if (!image || !image->img) return;
  if (objCache && image->img == isrc.img && image->frei == ReleaseView)
    ReleaseObject(objCache);
  else
    PfreeImage(image);
  image->img = nullptr;
  image->frei = nullptr;
}
