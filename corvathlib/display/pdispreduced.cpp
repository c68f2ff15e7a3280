// The reduced first view of a display image: an 8-bit JPEG shown fitted to
// a window much smaller than the picture is decoded at one of libjpeg's
// reductions instead of at full size, and refined to the full decode when a
// request needs more pixels or the application has idle time.
//
// The reduced plane always holds the whole picture (crop and orientation
// are applied when it is read), at about (file size / s) with the pixel
// aspect corrected, so that one decode serves every fitted view, crop and
// pan of the picture at zooms up to 1/s.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "catalog/ostravue.h"
#include "display/pdispimg.h"
#include "files/pfiles.h"

void PDisplayImage::SetReducedFirstView(bool on) {
  reducedOn_ = on;
  if (!on) DropReduced();
}

void PDisplayImage::DropReduced() {
  if (reduced_.img) free(reduced_.img);
  reduced_ = _ImgStruct{};
}

bool PDisplayImage::Refine() {
  if (!CheckLoad()) return false;
  DropReduced();
  return true;
}

bool PDisplayImage::IsHDR() {
  if (!Ready()) return false;
  if (tms) return true;
  if (IsResident() || reduced_.img) return false;
  if (ProbeKind()) return kind_ == Kind::floats;
  // The header could not be read: the full load reports why.
  return CheckLoad() && tms != nullptr;
}

bool PDisplayImage::CheckHeader() {
  if (!Ready()) return false;
  if (tms || IsResident() || reduced_.img || ProbeKind()) return true;
  return CheckLoad();
}

// Opens the file once to learn what it holds: the size, pixel aspect and
// pixel type, as the full load would set them.
bool PDisplayImage::ProbeKind() {
  if (kind_ != Kind::unknown) return kind_ != Kind::unreadable;
  _ImgReader *ir = PopenImageD(ircd, true);
  if (!ir) {
    kind_ = Kind::unreadable;
    return false;
  }
  oxres = ir->xres;
  oyres = ir->yres;
  pixAspect = ir->pixAspect > 0 ? ir->pixAspect : 1;
  UpdateRec(ircd);
  const bool jpeg = !strcmp(ir->ri->suffixList, IRInterfaceJPEG.suffixList);
  if (ir->cs.dtype == IDTfloat)
    kind_ = Kind::floats;
  else if (ir->cs.dtype == IDTubyte && (ir->cs.format == IPFrgb || ir->cs.format == IPFy))
    kind_ = jpeg ? Kind::reducible : Kind::bytes;
  else
    kind_ = Kind::unreadable;  // the full load reports the unsupported format
  ir->ri->Close(ir);
  return kind_ != Kind::unreadable;
}

bool PDisplayImage::LoadReduced(int s) {
  _ImgReader *ir = PopenImageD(ircd, true);
  if (!ir) return false;
  _ImgStruct img{};
  img.xres = ir->xres / s;
  img.yres = ir->yres / s;
  CorrectAspect(&img.xres, &img.yres);
  img.csp = &dispcs;
  bool ok = img.xres > 0 && img.yres > 0 && PrenderImageR(&img, ir, 1) != 0;
  ir->ri->Close(ir);
  if (!ok) return false;
  lossy = true;
  reduced_ = img;
  reduced_.csp = &dispcs;
  return true;
}

bool PDisplayImage::ServeReduced(_ImgStruct *dst, const _ImgRect &rect, bool *ok) {
  if (!reducedOn_ || tms || IsResident() || InUse() || dst->xres <= 0 || dst->yres <= 0)
    return false;
  // Red-eye regions are found on the full picture's pixels.
  if (PDBgetField(ircd, PDBFredeye).GetNV() > 0) return false;
  if (need2reload) {
    Free();
    DropTM();
    DropReduced();
    kind_ = Kind::unknown;
    need2reload = false;
  }
  if (!ProbeKind() || kind_ != Kind::reducible) return false;
  const int rw = rect.xright - rect.xleft, rh = rect.ybottom - rect.ytop;
  if (rect.xleft < 0 || rect.ytop < 0 || rw <= 0 || rh <= 0 || rect.xright > ior.xres ||
      rect.ybottom > ior.yres)
    return false;
  if (!reduced_.img) {
    int s = 8;
    while (s > 1 &&
           (rw < s * static_cast<long>(dst->xres) || rh < s * static_cast<long>(dst->yres)))
      s /= 2;
    if (s < 2 || !LoadReduced(s)) return false;
  }
  // The frame rectangle in square pixels of the whole picture, then in the
  // plane's pixels.
  int sw = oxres, sh = oyres;
  CorrectAspect(&sw, &sh);
  _ImgRect crop;
  if (CropRect(&crop)) {
    CorrectAspect(&crop.xleft, &crop.ytop);
  } else {
    crop.xleft = crop.ytop = 0;
  }
  const double fx = static_cast<double>(reduced_.xres) / sw;
  const double fy = static_cast<double>(reduced_.yres) / sh;
  auto at = [](double v, int lim) {
    const long p = std::lround(v);
    return static_cast<int32_t>(p < 0 ? 0 : p > lim ? lim : p);
  };
  _ImgRect pr;
  pr.xleft = at((crop.xleft + rect.xleft) * fx, reduced_.xres - 1);
  pr.xright = at((crop.xleft + rect.xright) * fx, reduced_.xres);
  pr.ytop = at((crop.ytop + rect.ytop) * fy, reduced_.yres - 1);
  pr.ybottom = at((crop.ytop + rect.ybottom) * fy, reduced_.yres);
  if (pr.xright <= pr.xleft) pr.xright = pr.xleft + 1;
  if (pr.ybottom <= pr.ytop) pr.ybottom = pr.ytop + 1;
  // The plane serves only requests it has a decoded pixel for every display
  // pixel of (one pixel short from rounding the reduced size is allowed).
  if (pr.xright - pr.xleft + 1 < dst->xres || pr.ybottom - pr.ytop + 1 < dst->yres) return false;
  _ImgStruct view{};
  *ok = PsetSubimage(&view, &reduced_, &pr) && PboxfiltImage(dst, &view);
  return true;
}
