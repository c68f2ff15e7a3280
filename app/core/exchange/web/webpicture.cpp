/*
 * Turns one catalog record into sRGB buffers of the sizes a caller asks for. Open settles the
 * route and the displayed size, Plan makes the direct route's single decode, and Render fills a
 * buffer from that decode or from the ring. Sizes given by callers are in displayed orientation
 * while decoded_ stays in the file's, so width and height trade places between them when xyswap_
 * is set.
 */
#include "webpicture.h"

#include <cmath>
#include <cstring>

#include "catalog/ostravue.h"
#include "display/pimagering.h"
#include "display/porient.h"
#include "files/pfiles.h"
#include "image/imgreader.h"

namespace {

// The record asks for no crop of a w x h picture: none stored, or the
// whole picture.
bool NoCrop(const DBRecord &rec, int w, int h) {
  const DBField &f = PDBgetField(rec, PDBFcrop);
  if (f.GetNV() == 0) return true;
  // A value count other than 0 or 4 is treated as a crop, which sends the picture through the
  // display pipeline.
  if (f.GetNV() != 4) return false;
  return f.GetInt(0) <= 0 && f.GetInt(1) <= 0 && f.GetInt(2) >= w && f.GetInt(3) >= h;
}

// The picture of a W x H display fitted into a w x h buffer.
void FitInto(int W, int H, int w, int h, int *pw, int *ph) {
  // Cross-multiplying compares the two shapes without rounding. For 6000 x 4000 in 300 x 300,
  // 1800000 is not below 1200000, so the width limits and the result is 300 x 200.
  if (static_cast<long>(h) * W < static_cast<long>(w) * H) {
    *ph = h;
    *pw = static_cast<int>(static_cast<long>(W) * h / H);
  } else {
    *pw = w;
    *ph = static_cast<int>(static_cast<long>(H) * w / W);
  }
  // The division truncates: 10000 x 10 fitted into 300 x 300 would get 0 rows.
  if (*pw < 1) *pw = 1;
  if (*ph < 1) *ph = 1;
}

}  // namespace

WebPicture::WebPicture() = default;

WebPicture::~WebPicture() {
  PfreeImage(&decoded_);
}

bool WebPicture::Open(const DBRecord &rec, int pem) {
  rec_ = rec;
  _ImgReader *ir = PopenImageD(rec, false);
  if (!ir) return false;
  const bool eightBit =
      ir->cs.dtype == IDTubyte && (ir->cs.format == IPFrgb || ir->cs.format == IPFy);
  // Written as a negation so that a zero, negative or NaN aspect also counts as square.
  const bool square = !(ir->pixAspect > 0) || std::fabs(ir->pixAspect - 1) < 1e-3;
  direct_ = eightBit && square && NoCrop(rec, ir->xres, ir->yres) &&
            PDBgetField(rec, PDBFredeye).GetNV() == 0;
  fileW_ = ir->xres;
  fileH_ = ir->yres;
  ir->ri->Close(ir);
  if (direct_) {
    POrient o(&rec);
    o.SetOrigSize(fileW_, fileH_);
    hflip_ = o.hflip, vflip_ = o.vflip, xyswap_ = o.xyswap;
    width_ = o.GetWidth();
    height_ = o.GetHeight();
    // Crop, red-eye and pixel aspect are already ruled out here, so orientation alone decides; pem
    // plays no part on this route.
    noop_ = o.IsNoop();
    return width_ > 0 && height_ > 0;
  }
  ring_ = std::make_unique<PImageRing>(rec);
  ring_->SetDisplaySpace(&ICS_sRGB, 32, 100);
  ring_->SetExposureMode(pem);
  if (!ring_->CheckLoad()) return false;
  width_ = ring_->Orientation().GetWidth();
  height_ = ring_->Orientation().GetHeight();
  // The no-op question concerns full-size pixels, so it is asked at 1:1 before the zoom is set to
  // fit for the renders.
  ring_->SetZoomRatio(1, 1);
  noop_ = ring_->MapIsNoop();
  ring_->SetZoomToFit();
  return width_ > 0 && height_ > 0;
}

bool WebPicture::Plan(int w, int h) {
  // The ring needs no plan, and an existing decode is kept whatever size is asked for.
  if (!direct_ || decoded_.img) return true;
  int bw = xyswap_ ? h : w, bh = xyswap_ ? w : h;
  // Never larger than the file: a larger render is enlarged from it.
  if (bw > fileW_) bw = fileW_;
  if (bh > fileH_) bh = fileH_;
  _ImgReader *ir = PopenImageD(rec_, false);
  if (!ir) return false;
  decoded_ = _ImgStruct{};
  decoded_.xres = bw;
  decoded_.yres = bh;
  decoded_.csp = &ICS_sRGB;
  const bool ok = PrenderImageR(&decoded_, ir, 0) != 0;
  ir->ri->Close(ir);
  return ok;
}

bool WebPicture::Render(_ImgStruct *dst, const uint8_t bg[3]) {
  if (!dst || dst->xres <= 0 || dst->yres <= 0) return false;
  dst->csp = &ICS_sRGB;
  // The caller's old pointer is dropped without being freed, so dst must not own pixels on entry.
  dst->img = nullptr;
  if (direct_) return RenderDecoded(dst, bg);
  if (!ring_ || !PnewImage(dst, 0)) return false;
  if (ring_->MapImage(dst, bg)) return true;
  PfreeImage(dst);
  return false;
}

bool WebPicture::RenderDecoded(_ImgStruct *dst, const uint8_t bg[3]) {
  // Without an earlier Plan, the first render's size becomes the plan.
  if (!decoded_.img && !Plan(dst->xres, dst->yres)) return false;
  int pw, ph;
  FitInto(width_, height_, dst->xres, dst->yres, &pw, &ph);
  // Back to the file's orientation: a displayed 200 x 300 with xyswap_ is scaled as 300 x 200.
  const int uw = xyswap_ ? ph : pw, uh = xyswap_ ? pw : ph;
  _ImgStruct pic = decoded_;
  pic.frei = nullptr;  // borrowed
  _ImgStruct scaled{};
  if (uw != decoded_.xres || uh != decoded_.yres) {
    scaled.xres = uw;
    scaled.yres = uh;
    scaled.csp = &ICS_sRGB;
    if (!PrenderImageI(&scaled, &decoded_)) return false;
    // Shares scaled's pixels, which are released once, through scaled.
    pic = scaled;
  }
  if (!PnewImage(dst, 0)) {
    PfreeImage(&scaled);
    return false;
  }
  PclearImage(dst, bg);
  POrient o;
  o.hflip = hflip_, o.vflip = vflip_, o.xyswap = xyswap_;
  // The scaled size, not the file's, so that MapToCorrect yields positions within the fitted
  // picture.
  o.SetOrigSize(pic.xres, pic.yres);
  const int ox = (dst->xres - o.GetWidth()) / 2, oy = (dst->yres - o.GetHeight()) / 2;
  for (int y = 0; y < pic.yres; y++) {
    const uint8_t *src = pic.img + static_cast<int64_t>(y) * pic.rowsize;
    // Without a swap or horizontal flip a row stays contiguous and in order, so it is copied
    // whole; a vertical flip only changes its destination row.
    if (!xyswap_ && !hflip_) {
      int dx, dy;
      o.MapToCorrect(&dx, &dy, 0, y);
      memcpy(dst->img + static_cast<int64_t>(oy + dy) * dst->rowsize + 3 * ox, src,
             3 * static_cast<size_t>(pic.xres));
      continue;
    }
    for (int x = 0; x < pic.xres; x++) {
      int dx, dy;
      o.MapToCorrect(&dx, &dy, x, y);
      memcpy(dst->img + static_cast<int64_t>(oy + dy) * dst->rowsize + 3 * (ox + dx), src + 3 * x,
             3);
    }
  }
  PfreeImage(&scaled);
  return true;
}
