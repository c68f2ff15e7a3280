/*
 * Holds the view of one image (zoom, pan, exposure, selection) and renders it, while linking the
 * image into a ring with others. Setters mostly store a value and raise changed; RenderImage calls
 * CheckSettings, which passes the exposure on to the tone mapping and lowers the flag. RenderImage
 * also stores the render size and, for a fitted view, the zoom in use. MapToSource, MapToDest,
 * SelectRect and GetSelection read those values, so they describe the last render and need one to
 * have taken place.
 */
#include "display/pimagering.h"

#include <cstring>

#include "catalog/ostravue.h"

// SetDefaults copies this value, so a change reaches a view when it is created or gets its next
// image; views already set up keep their mode.
int PImageRing::defaultExpMode = ExpModeAuto;

// The links must point to this image before JoinRing reads them. The result of SetImage is not
// looked at, so an image that failed to open is still a ring member.
PImageRing::PImageRing(const char *path, PImageRing *ring) : prev(this), next(this) {
  SetDefaults();
  JoinRing(ring);
  if (path) SetImage(path);
}

PImageRing::PImageRing(const DBRecord &rec, PImageRing *ring) : prev(this), next(this) {
  SetDefaults();
  JoinRing(ring);
  SetImage(rec);
}

PImageRing::~PImageRing() {
  Clean();
}

void PImageRing::SetDefaults() {
  // A requested zoom of 0/0 means fit to view. The zoom in use is 1/1 instead, which keeps the
  // divisors of the mapping functions non-zero until a render computes the fitted ratio.
  zoomNum = zoomDenom = 0;
  curZNum = curZDenom = 1;
  xCent = yCent = 0;
  expMode = defaultExpMode & 7;
  expMult = 1;
  ClearSelection();
  rWidth = rHeight = 0;
  changed = true;
}

bool PImageRing::SetImage(const char *path) {
  CloseImage(false);
  SetDefaults();
  return PDisplayImage::SetImage(path);
}

bool PImageRing::SetImage(const DBRecord &rec) {
  // When rec is this image's own record, the close is skipped so that it cannot disturb the record
  // about to be read.
  if (&rec != &ircd) CloseImage(false);
  SetDefaults();
  return PDisplayImage::SetImage(rec);
}

// --- the ring -------------------------------------------------------------------

void PImageRing::JoinRing(PImageRing *other) {
  // Joins the whole ring of this image, not just the image: with rings A-B and X-Y, X.JoinRing(A)
  // gives A-X-Y-B. The two must be in different rings beforehand, because the same writes inside
  // one ring would split it.
  if (!other || other == this) return;
  // Splice: other -> this -> (rest of this ring) -> other's old next.
  PImageRing *otherNext = other->next;
  // The tail of this ring has to be read before prev is overwritten below.
  PImageRing *myPrev = prev;
  other->next = this;
  prev = other;
  myPrev->next = otherNext;
  otherNext->prev = myPrev;
}

// Returns the old neighbour as a handle to the rest of the ring, or null if this image was alone.
PImageRing *PImageRing::Unlink() {
  if (next == this) return nullptr;
  PImageRing *n = next;
  prev->next = next;
  next->prev = prev;
  prev = next = this;
  return n;
}

void PImageRing::Clean() {
  CloseImage(true);
  // Cut the ring just before this image and destroy the chain after it. Each
  // member is made a ring of one before its deletion, so its own Clean does
  // not recurse into the others.
  PImageRing *p = next;
  // This null ends the chain for the loop below. In a ring of one it lands in this image's own
  // next, which the following line restores.
  prev->next = nullptr;
  prev = next = this;
  while (p && p != this) {
    PImageRing *n = p->next;
    p->prev = p->next = p;
    delete p;
    p = n;
  }
}

void PImageRing::Reload() {
  changed = true;
  need2reload = true;
}

bool PImageRing::UpdateRec(const DBRecord &rec) {
  // The pan is measured from the centre of the cropped frame, so another crop makes it
  // meaningless. The comparison comes first, while ircd still holds the old crop.
  if (PDBgetField(rec, PDBFcrop) != PDBgetField(ircd, PDBFcrop)) xCent = yCent = 0;
  const bool c = PDisplayImage::UpdateRec(rec);
  if (c) changed = true;
  return c;
}

bool PImageRing::GetOrient(POrient *out) const {
  if (!out) return false;
  *out = ior;
  // The product is widened before the division; a width of 6000 at zoom 1/4 gives 1500. The flags
  // come along with the copy, so GetWidth and GetHeight of the result are swapped where needed.
  out->SetOrigSize(static_cast<int>(static_cast<long>(ior.xres) * curZNum / curZDenom),
                   static_cast<int>(static_cast<long>(ior.yres) * curZNum / curZDenom));
  return true;
}

// --- zoom and pan ------------------------------------------------------------------

void PImageRing::SetZoomRatio(int num, int denom) {
  // Ratios are compared unreduced, so 2/2 counts as a change from 1/1.
  if (num <= 0 || denom <= 0 || (num == zoomNum && denom == zoomDenom)) return;
  zoomNum = curZNum = num;
  zoomDenom = curZDenom = denom;
  changed = true;
}

void PImageRing::SetZoomToFit() {
  if (IsZoomToFit()) return;
  zoomNum = zoomDenom = 0;
  curZNum = curZDenom = 1;
  xCent = yCent = 0;
  changed = true;
}

void PImageRing::SetOffset(int dx, int dy) {
  // The early return also keeps zoomNum, a divisor below, from being zero.
  if (IsZoomToFit()) return;
  // Converts display pixels to frame pixels. An orientation mirrors and then swaps, so undoing it
  // swaps first and mirrors second. With zoom 2/1 and xyswap alone, an offset of (10, 0) becomes
  // xCent 0, yCent 5.
  int cx = (ior.xyswap ? dy : dx) * zoomDenom / zoomNum;
  int cy = (ior.xyswap ? dx : dy) * zoomDenom / zoomNum;
  if (ior.hflip) cx = -cx;
  if (ior.vflip) cy = -cy;
  if (cx == xCent && cy == yCent) return;
  xCent = cx;
  yCent = cy;
  changed = true;
}

void PImageRing::GetOffset(int *dx, int *dy) const {
  // The reverse of SetOffset, with mirror before swap. Integer division loses remainders: an
  // offset of 3 at zoom 2/1 is stored as 1 and reported as 2.
  int ox = xCent * curZNum / curZDenom;
  int oy = yCent * curZNum / curZDenom;
  if (ior.hflip) ox = -ox;
  if (ior.vflip) oy = -oy;
  if (ior.xyswap) {
    *dx = oy;
    *dy = ox;
  } else {
    *dx = ox;
    *dy = oy;
  }
}

// Works from the centre of the render, doubling the distance so that an odd width loses no half
// pixel before scaling. With a frame 1000 wide, a render 500 wide, zoom 1/2 and no pan, rx 0 gives
// 0 and rx 499 gives 998. Results are not clipped and may lie outside the frame.
void PImageRing::MapToSource(int *fx, int *fy, int rx, int ry) const {
  *fx = ior.xres / 2 + xCent + ((2 * rx - rWidth) * curZDenom / curZNum) / 2;
  *fy = ior.yres / 2 + yCent + ((2 * ry - rHeight) * curZDenom / curZNum) / 2;
}

void PImageRing::MapToDest(int *rx, int *ry, int fx, int fy) const {
  *rx = rWidth / 2 + ((fx - ior.xres / 2 - xCent) * curZNum) / curZDenom;
  *ry = rHeight / 2 + ((fy - ior.yres / 2 - yCent) * curZNum) / curZDenom;
}

// --- exposure ------------------------------------------------------------------

void PImageRing::SetExposureMode(int mode) {
  mode &= 7;
  if (mode == expMode) return;
  expMode = mode;
  changed = true;
}

void PImageRing::SetExposure(double m) {
  // Setting a multiplier by hand ends the histogram modes. In fixed mode a change within one
  // percent is ignored, so 1.005 after 1.0 causes no update.
  if (expMode != 0 || m < 0.99 * expMult || m > 1.01 * expMult) {
    expMode = 0;
    expMult = m;
    changed = true;
  }
}

void PImageRing::CheckSettings() {
  if (!changed) return;
  int flags = (expMode & ExpModeAuto) ? 0 : tmfLinear;
  if (expMode & ExpModeHuman) flags |= tmfHumanContrast | tmfMesopic;
  // The gray and quiet flags are not derived from the exposure mode, so they are carried over from
  // the current flags.
  SetTMFlags(flags | (GetTMFlags() & (tmfGray | tmfQuiet)));
  // A picture without high dynamic range drops to mode 0, which GetExposure then reports.
  if (!IsHDR())
    expMode = 0;
  else if (expMode == 0)
    SetFixedLinear(expMult);
  changed = false;
}

// --- selection -----------------------------------------------------------------

void PImageRing::SelectRect(int x0, int y0, int x1, int y1) {
  POrient o = ior;
  // The orientation is given the render size, so the corners go from display to render pixels here
  // and on to frame pixels through MapToSource.
  o.SetOrigSize(rWidth, rHeight);
  int ax, ay, bx, by;
  o.MapToOrig(&ax, &ay, x0, y0);
  o.MapToOrig(&bx, &by, x1, y1);
  MapToSource(&ax, &ay, ax, ay);
  MapToSource(&bx, &by, bx, by);
  _ImgRect r;
  r.xleft = ax < bx ? ax : bx;
  // The corners are inclusive but the stored right and bottom edges are exclusive, hence the added
  // 1: a click on frame column 5 selects 5 to 6.
  r.xright = (ax < bx ? bx : ax) + 1;
  r.ytop = ay < by ? ay : by;
  r.ybottom = (ay < by ? by : ay) + 1;
  if (r.xleft < 0) r.xleft = 0;
  if (r.ytop < 0) r.ytop = 0;
  if (r.xright > ior.xres) r.xright = ior.xres;
  if (r.ybottom > ior.yres) r.ybottom = ior.yres;
  // A selection wholly outside the frame is inverted by the clipping and becomes the empty
  // rectangle.
  if (r.xright <= r.xleft || r.ybottom <= r.ytop) r = _ImgRect{0, 0, 0, 0};
  srcrect = r;
}

void PImageRing::SelectAll() {
  // The members of _ImgRect run left, right, top, bottom.
  srcrect = _ImgRect{0, ior.xres, 0, ior.yres};
}

int PImageRing::SomeSelected() const {
  if (srcrect.xright <= srcrect.xleft || srcrect.ybottom <= srcrect.ytop) return 0;
  if (srcrect.xleft > 0 || srcrect.ytop > 0 || srcrect.xright < ior.xres ||
      srcrect.ybottom < ior.yres)
    return 1;
  return -1;
}

bool PImageRing::GetSelection(_ImgRect *out) const {
  // A selection that no longer fits the frame, as after a change of crop, is refused.
  if (!SomeSelected() || srcrect.xleft < 0 || srcrect.ytop < 0 || srcrect.xright > ior.xres ||
      srcrect.ybottom > ior.yres)
    return false;
  int ax, ay, bx, by;
  MapToDest(&ax, &ay, srcrect.xleft, srcrect.ytop);
  MapToDest(&bx, &by, srcrect.xright, srcrect.ybottom);
  POrient o = ior;
  o.SetOrigSize(rWidth, rHeight);
  o.MapToCorrect(&ax, &ay, ax, ay);
  o.MapToCorrect(&bx, &by, bx, by);
  // Mirroring can exchange the corners, so they are sorted again after orienting.
  out->xleft = ax < bx ? ax : bx;
  out->xright = ax < bx ? bx : ax;
  out->ytop = ay < by ? ay : by;
  out->ybottom = ay < by ? by : ay;
  return out->xright > out->xleft && out->ybottom > out->ytop;
}

bool PImageRing::GetOrigSelection(_ImgRect *out) {
  if (!SomeSelected()) return false;
  return GetOrigRect(out, &srcrect);
}

// --- rendering -----------------------------------------------------------------

bool PImageRing::RenderImage(_ImgStruct *dst, const void *bg, const _ImgRect *redraw) {
  if (!PDisplayImage::Ready() || !dst || dst->xres <= 0 || dst->yres <= 0) return false;
  CheckSettings();
  rWidth = dst->xres;
  rHeight = dst->yres;
  const int W = ior.xres, H = ior.yres;
  if (IsZoomToFit()) {
    // Cross-multiplied comparison of the two scales; the smaller one wins so that the whole frame
    // fits. A 4000 x 3000 frame in an 800 x 500 view compares 2000000 with 2400000 and takes
    // 500/3000.
    if (static_cast<long>(dst->yres) * W < static_cast<long>(dst->xres) * H) {
      curZNum = dst->yres;
      curZDenom = H;
    } else {
      curZNum = dst->xres;
      curZDenom = W;
    }
  }
  _ImgStruct view = *dst;
  _ImgStruct *out = dst;
  int px = 0, py = 0;
  if (redraw) {
    if (!dst->img && !PnewImage(dst, 0)) return false;
    view = _ImgStruct{};
    if (!PsetSubimage(&view, dst, redraw)) return false;
    out = &view;
    // The mapping works in coordinates of the whole destination, so the corner of the redraw
    // rectangle is carried along while out has only its size.
    px = redraw->xleft;
    py = redraw->ytop;
  }
  _ImgRect fr;
  MapToSource(&fr.xleft, &fr.ytop, px, py);
  fr.xright = fr.xleft + static_cast<int>(static_cast<long>(out->xres) * curZDenom / curZNum);
  fr.ybottom = fr.ytop + static_cast<int>(static_cast<long>(out->yres) * curZDenom / curZNum);
  // Clip to the frame; the clipped amounts scaled back give the margins.
  int ml = 0, mt = 0, mr = 0, mb = 0;
  // The margin must be computed before the edge is reset: a left edge of -100 at zoom 1/2 leaves
  // 50 background pixels.
  if (fr.xleft < 0)
    ml = static_cast<int>(static_cast<long>(-fr.xleft) * curZNum / curZDenom), fr.xleft = 0;
  if (fr.ytop < 0)
    mt = static_cast<int>(static_cast<long>(-fr.ytop) * curZNum / curZDenom), fr.ytop = 0;
  if (fr.xright > W)
    mr = static_cast<int>(static_cast<long>(fr.xright - W) * curZNum / curZDenom), fr.xright = W;
  if (fr.ybottom > H)
    mb = static_cast<int>(static_cast<long>(fr.ybottom - H) * curZNum / curZDenom), fr.ybottom = H;
  if (fr.xright <= fr.xleft || fr.ybottom <= fr.ytop) {
    if (!out->img && !PnewImage(out, 0)) return false;
    PclearImage(out, bg);
    return true;
  }
  _ImgStruct part{};
  _ImgStruct *target = out;
  if (ml || mt || mr || mb) {
    if (!out->img && !PnewImage(out, 0)) return false;
    PclearImage(out, bg);
    // The picture goes into a view inside the margins, which leaves the background just cleared
    // around it untouched.
    const _ImgRect vis = {ml, out->xres - mr, mt, out->yres - mb};
    if (vis.xright <= vis.xleft || vis.ybottom <= vis.ytop || !PsetSubimage(&part, out, &vis)) {
      DMESSAGE(DMCparameter, "Subrectangle botch in RenderImage");
      return false;
    }
    target = &part;
  }
  bool ok;
  if (expMode & ExpModeLocal) {
    ok = GetSubimage(target, &fr, &expMult);
  } else {
    ok = GetSubimage(target, &fr, nullptr);
    // Reads back the multiplier of this render so that GetExposure can report it.
    if (ok && IsHDR()) expMult = GetMultiplier();
  }
  return ok;
}

bool PImageRing::MapImage(_ImgStruct *dst, const void *bg, const _ImgRect *redraw) {
  (void)redraw;
  if (ior.IsNoop()) return RenderImage(dst, bg, nullptr);
  if (!dst || !PnewImage(dst, 0)) return false;
  _ImgStruct buf{};
  // With swapped axes the buffer is turned against dst: a 600 x 800 destination needs an 800 x 600
  // buffer.
  buf.xres = ior.xyswap ? dst->yres : dst->xres;
  buf.yres = ior.xyswap ? dst->xres : dst->yres;
  buf.csp = dst->csp;
  if (!PnewImage(&buf, 0)) return false;
  if (!RenderImage(&buf, bg, nullptr)) {
    PfreeImage(&buf);
    return false;
  }
  POrient o = ior;
  o.SetOrigSize(buf.xres, buf.yres);
  const int ps = ImgPixelSize(dst->csp);
  for (int y = 0; y < buf.yres; y++) {
    const uint8_t *src = buf.img + static_cast<int64_t>(y) * buf.rowsize;
    // Without swap or horizontal mirror a row keeps its pixel order and at most moves to another
    // row, so it is copied whole.
    if (!o.xyswap && !o.hflip) {
      int dx, dy;
      o.MapToCorrect(&dx, &dy, 0, y);
      memcpy(dst->img + static_cast<int64_t>(dy) * dst->rowsize, src,
             static_cast<size_t>(ps) * buf.xres);
      continue;
    }
    for (int x = 0; x < buf.xres; x++) {
      int dx, dy;
      o.MapToCorrect(&dx, &dy, x, y);
      memcpy(dst->img + static_cast<int64_t>(dy) * dst->rowsize + static_cast<int64_t>(dx) * ps,
             src + x * ps, static_cast<size_t>(ps));
    }
  }
  PfreeImage(&buf);
  return true;
}

bool PImageRing::RenderIsNoop() {
  if (!PDisplayImage::Ready()) return true;
  _ImgRect crop;
  // A fitted view that happens to come out at 1:1 does not pass, because its requested zoom is
  // 0/0.
  return zoomNum == 1 && zoomDenom == 1 && !CropRect(&crop) &&
         PDBgetField(ircd, PDBFredeye).GetNV() == 0 && !UsesTM() && ior.GetWidth() == oxres &&
         ior.GetHeight() == oyres;
}

bool PImageRing::MapIsNoop() {
  if (!PDisplayImage::Ready()) return true;
  if (!ior.IsNoop()) return false;
  return RenderIsNoop();
}
