// The information window's drawers: the picture tab and the little arrows
// that report their steps.
#include "core/views/info/pinfowindow.h"
#include "display/porient.h"
#include "thumb/pthumb.h"

// ---- the picture

PRect PThumbDrawer::PictureArea() const {
  PRect r = tabs ? tabs->ContentBounds() : extent;
  r.bottom -= kButtonStrip;
  // A tab lower than the button strip gives an empty area instead of one turned upside down.
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

void PThumbDrawer::Redraw() {
  if (!windo || !visible) {
    Drawn();
    return;
  }
  // The tab's content is known only once the window is laid out.
  Place(PictureArea());
  // Erasing comes before the checks, so a picture drawn earlier does not stay when there is no
  // record to show.
  windo->EraseRect(extent);
  if (!trecp || trecp->GetNFields() == 0 || !tn || !draw || GetWidth() <= 0 || GetHeight() <= 0)
    return;
  POrient orient(trecp);
  const int flags = (orient.hflip ? 1 : 0) | (orient.vflip ? 2 : 0) | (orient.xyswap ? 4 : 0);
  _ImgStruct thumb{};
  // The thumbnail is requested unturned. A drawer of 200 x 100 with exchanged axes therefore asks
  // for 100 x 200, which fits once turned.
  thumb.xres = orient.xyswap ? GetHeight() : GetWidth();
  thumb.yres = orient.xyswap ? GetWidth() : GetHeight();
  thumb.csp = &ICS_sRGB;
  if (tn->GetThumbnail(&thumb, *trecp) && thumb.img) {
    // The centring uses the size GetThumbnail left in thumb, after the turn, not the size
    // requested.
    orient.SetOrigSize(thumb.xres, thumb.yres);
    const int x = extent.left + (GetWidth() - orient.GetWidth()) / 2;
    const int y = extent.top + (GetHeight() - orient.GetHeight()) / 2;
    draw(windo, thumb, x, y, flags, extent);
  }
  PfreeImage(&thumb);
}

// ---- arrows

PInfoArrowsDrawer::PInfoArrowsDrawer(PWindow *window, PCode signature, int id, PCode cmd,
                                     std::function<void(PCode)> fn)
    : PLittleArrowsDrawer(window, signature, id, 1), stepped(cmd), issue(std::move(fn)) {
  if (cntl)
    cntl->SetHandler([this](PEvent &ev) {
      if (ev.kind != PEKhit) return int(PESnotHandled);
      Stepped();
      return int(PEShandled);
    });
}

PInfoArrowsDrawer::~PInfoArrowsDrawer() {
  // The handler holds this drawer's address, so it must go before the drawer does.
  if (cntl) cntl->SetHandler(nullptr);
}

void PInfoArrowsDrawer::Stepped() {
  if (issue && stepped) issue(stepped);
}

bool PInfoArrowsDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  const int before = cntl ? cntl->GetValue() : 0;
  PLittleArrowsDrawer::Click(pt, mods, ev);
  // The qualified call bypasses an override of Stepped, so the command is issued without clearing
  // the focus again.
  if (cntl && cntl->GetValue() != before) PInfoArrowsDrawer::Stepped();
  return false;
}

bool MyLittleArrowsDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  if (!cntl || !Inside(pt)) return false;
  // ShowField leaves a focused field as it is when editing. Without clearing the focus first, a
  // step would not bring up the next value.
  if (windo) windo->ClearFocus();
  return PInfoArrowsDrawer::Click(pt, mods, ev);
}

void MyLittleArrowsDrawer::Stepped() {
  if (windo) windo->ClearFocus();
  PInfoArrowsDrawer::Stepped();
}
