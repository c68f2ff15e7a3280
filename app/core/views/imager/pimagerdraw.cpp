// PImager: drawing the view, the controls that follow it and the scroll
// bars.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalog/ostravue.h"
#include "core/commands/pcodes.h"
#include "core/commands/pidle.h"
#include "core/views/imager/pimagemath.h"
#include "core/views/imager/pimager.h"

namespace {

// Translates a field ID of the PDBFInfo layout into the record's own layout, since a record may
// number its fields differently. Returns -1 when the record has no layout; an ID is returned
// unchanged when the record already uses PDBFInfo.
int FieldOf(const DBRecord &rec, PDBFieldID id) {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  if (!fi) return -1;
  if (fi == &PDBFInfo) return id;
  return fi->XlateID(&PDBFInfo, id);
}

// A view rectangle of the render buffer (device pixels) in window
// coordinates.
PRect ToWindow(const _ImgRect &r, const PRect &view, double dpr) {
  // The top left corner rounds down and the bottom right rounds up, so the result covers every
  // window pixel the rectangle touches. At ratio 2, device columns 5 to 9 become window columns 2
  // to 5, counted from the view's left edge.
  return PRect{view.top + int(std::floor(r.ytop / dpr)), view.left + int(std::floor(r.xleft / dpr)),
               view.top + int(std::ceil(r.ybottom / dpr)),
               view.left + int(std::ceil(r.xright / dpr))};
}

}  // namespace

// ---- geometry

double PImager::DeviceRatio() const {
  const double d = windo ? windo->DevicePixelRatio() : 1;
  // Callers divide by this ratio, so a window reporting zero or less counts as 1.
  return d > 0 ? d : 1;
}

// In full screen there are no scroll strips and the view is the whole extent. Otherwise a pane
// narrower or lower than a strip gives an empty rectangle, not a negative one.
PRect PImager::ViewRect() const {
  PRect r = extent;
  if (fullScreen) return r;
  r.right -= kScrollWidth;
  r.bottom -= kScrollWidth;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// The bounds given here are placeholders: PlaceScrollBars sets the real ones on each Redraw. The
// bars start hidden, and UpdateScrollBars shows them once a zoomed image is displayed.
void PImager::MakeScrollBars() {
  if (!windo) return;
  horizScroll = windo->NewScrollBar(PRect{0, 0, kScrollWidth, 100}, false);
  vertScroll = windo->NewScrollBar(PRect{0, 0, 100, kScrollWidth}, true);
  for (PControl *sb : {horizScroll, vertScroll}) {
    if (!sb) continue;
    sb->SetRange(0, 101);
    sb->SetPageSize(100);
    sb->SetValue(50);
    sb->SetVisible(false);
  }
  if (horizScroll)
    horizScroll->SetHandler([this](PEvent &ev) {
      ScrollHit(false, ev.value);
      return int(PEShandled);
    });
  if (vertScroll)
    vertScroll->SetHandler([this](PEvent &ev) {
      ScrollHit(true, ev.value);
      return int(PEShandled);
    });
}

// The bars lie just outside ViewRect, in the strips it leaves free, so both must use the same
// kScrollWidth.
void PImager::PlaceScrollBars() {
  const PRect v = ViewRect();
  if (horizScroll)
    horizScroll->SetBounds(PRect{v.bottom, v.left, v.bottom + kScrollWidth, v.right});
  if (vertScroll) vertScroll->SetBounds(PRect{v.top, v.right, v.bottom, v.right + kScrollWidth});
}

// The scroll bars show where the view lies in the zoomed image: value 50
// is the centre, the range 0 .. 101 with a view of 100 in ratio to the
// image's extent.
void PImager::UpdateScrollBars() {
  // With zoom to fit there is nothing to scroll, so the bars disappear and their values are left
  // as they were.
  const bool show = visible && !fullScreen && iring && !iring->IsZoomToFit();
  for (PControl *sb : {horizScroll, vertScroll})
    if (sb) sb->SetVisible(show);
  if (!show) return;
  POrient o;
  iring->GetOrient(&o);
  const double dpr = DeviceRatio();
  const PRect v = ViewRect();
  const double iw = o.GetWidth(), ih = o.GetHeight();
  // The view is converted to device pixels because the image size and the offsets are counted in
  // them.
  const double vw = v.Width() * dpr, vh = v.Height() * dpr;
  int dx, dy;
  iring->GetOffset(&dx, &dy);
  auto set = [](PControl *sb, double img, double view, int off) {
    if (!sb) return;
    // An image that fits along this axis cannot scroll. Returning here also keeps the divisor img
    // - view below above zero.
    if (img <= view) {
      sb->SetEnabled(false);
      sb->SetValue(50);
      return;
    }
    sb->SetEnabled(true);
    // Offset 0 is the centre. With an image of 3000, a view of 1000 and an offset of 500, the
    // value is 50 + 100 * 500 / 2000 = 75.
    sb->SetValue(int(std::lround(50 + 100.0 * off / (img - view))));
    // An arrow moves 0.15 of the view: in value units, of which 100 span
    // the image's extent beyond the view.
    sb->SetIncrement(std::max(1, int(std::lround(15 * view / (img - view)))));
  };
  set(horizScroll, iw, vw, dx);
  set(vertScroll, ih, vh, dy);
}

// Inverse of the mapping in UpdateScrollBars; the two must change together. Value 75 for an image
// of 3000 in a view of 1000 gives (3000 - 1000) * 25 / 100 = 500. The offset of the other axis is
// read first and written back unchanged.
void PImager::ScrollHit(bool vertical, int value) {
  if (!iring || iring->IsZoomToFit()) return;
  POrient o;
  iring->GetOrient(&o);
  const double dpr = DeviceRatio();
  const PRect v = ViewRect();
  int dx, dy;
  iring->GetOffset(&dx, &dy);
  const double img = vertical ? o.GetHeight() : o.GetWidth();
  const double view = (vertical ? v.Height() : v.Width()) * dpr;
  const int off = img > view ? int(std::lround((img - view) * (value - 50) / 100.0)) : 0;
  if (vertical)
    dy = off;
  else
    dx = off;
  iring->SetOffset(dx, dy);
  // Redraw does not compare offsets, so the drawn image must be forgotten here or the old pixels
  // would be shown again.
  irDrawn = nullptr;
  Redraw();
}

void PImager::Scroll(int dx, int dy) {
  if (!iring || iring->IsZoomToFit()) return;
  int ox, oy;
  iring->GetOffset(&ox, &oy);
  iring->SetOffset(ox + dx, oy + dy);
  irDrawn = nullptr;
  Redraw();
}

// Moves by fractions of the view (0.15 for an arrow, 0.85 for a page).
void PImager::MoveScroll(int dx, int dy) {
  // The arguments count arrow steps: 2 in a view 1000 device pixels wide scrolls by 300. Fractions
  // are cut off towards zero.
  const PRect v = ViewRect();
  const double dpr = DeviceRatio();
  Scroll(int(dx * 0.15 * v.Width() * dpr), int(dy * 0.15 * v.Height() * dpr));
}

// ---- drawing

bool PImager::RenderView(PImageRing *ir, _ImgStruct *dst) {
  // Renders into dst, reusing its buffer while the size in device pixels is unchanged. An empty
  // view still gets a buffer of one pixel by one. False means the buffer could not be allocated or
  // MapImage failed.
  const PRect v = ViewRect();
  const double dpr = DeviceRatio();
  const int w = std::max(1, int(std::lround(v.Width() * dpr)));
  const int h = std::max(1, int(std::lround(v.Height() * dpr)));
  if (!dst->img || dst->xres != w || dst->yres != h) {
    // The old buffer must be released before the struct is cleared, which would lose its pointer.
    PfreeImage(dst);
    *dst = _ImgStruct{};
    dst->csp = &ICS_sRGB;
    dst->xres = w;
    dst->yres = h;
    if (!PnewImage(dst, 0)) return false;
  }
  return ir->MapImage(dst, bgRGB);
}

void PImager::DrawView() {
  const PRect v = ViewRect();
  if (!curImg.img || !windo) return;
  const double s = 1 / DeviceRatio();
  // Scales the buffer back to window units and moves it to the view's corner. At ratio 2, a buffer
  // 1600 wide covers 800 window units.
  const double m[6] = {s, 0, 0, s, double(v.left), double(v.top)};
  windo->DrawRGB(curImg.img, curImg.xres, curImg.yres, curImg.rowsize, m, v);
  DrawSelection();
}

void PImager::DrawSelection() {
  _ImgRect r;
  if (!iring || !rectShown || !windo || !iring->GetSelection(&r)) return;
  const PRect v = ViewRect();
  PRect w = ToWindow(r, v, DeviceRatio());
  // The selection may reach beyond the scrolled view, so its frame is clipped to the pane; if
  // nothing is left, nothing is drawn.
  w.left = std::max(w.left, v.left), w.top = std::max(w.top, v.top);
  w.right = std::min(w.right, v.right), w.bottom = std::min(w.bottom, v.bottom);
  if (w.right <= w.left || w.bottom <= w.top) return;
  // A black line with a white one just inside it stays visible on dark and bright pixels alike.
  // The inner frame needs more than two pixels each way to have any area.
  windo->FrameRect(w, 1, kPBlack);
  if (w.Width() > 2 && w.Height() > 2)
    windo->FrameRect(PRect{w.top + 1, w.left + 1, w.bottom - 1, w.right - 1}, 1, kPWhite);
}

void PImager::Show(bool on) {
  // Set before Redraw, because UpdateScrollBars reads it.
  visible = on;
  if (on) {
    Redraw();
  } else {
    for (PControl *sb : {horizScroll, vertScroll})
      if (sb) sb->SetVisible(false);
  }
}

// For changes to the pixels that Redraw cannot notice itself, as it compares just the image and
// the buffer size.
void PImager::RedrawImage() {
  irDrawn = nullptr;
  Redraw();
}

void PImager::RedrawTimer(double delay) {
  if (!redrawTimer) return;
  if (delay <= 0) {
    redrawTimer->Disarm();
    return;
  }
  idleImprovements(0);
  redrawTimer->Arm(delay);
}

void PImager::Redraw() {
  // This call does the work of a pending delayed redraw, so the timer is cancelled.
  if (redrawTimer) redrawTimer->Disarm();
  if (!windo) return;
  if (fullScreen) extent = windo->GetContentBounds();
  PlaceScrollBars();
  if (!iring) {
    windo->FillRect(extent, kPWhite);
    UpdateFileControl();
    UpdateScrollBars();
    if (dataTextField) dataTextField->SetText("");
    Drawn();
    return;
  }
  // The browser's version of the record is the one to show.
  if (const int i = BrowserRecI(); i >= 0)
    if (const DBRecord *r = link->Record(i); r && iring->UpdateRec(*r)) irDrawn = nullptr;
  const PRect v = ViewRect();
  const double dpr = DeviceRatio();
  // Must use the same rounding and minimum as RenderView, or the buffer would never count as
  // fitting and each Redraw would render again.
  const bool sized = curImg.xres == std::max(1, int(std::lround(v.Width() * dpr))) &&
                     curImg.yres == std::max(1, int(std::lround(v.Height() * dpr)));
  if (irDrawn != iring || !sized || !curImg.img) {
    // The message class is reset so that a message raised by this rendering can be told from an
    // earlier one.
    const DMsgClass before = dmessage_last_class;
    dmessage_last_class = DMCnerr;
    failedDraw = !RenderView(iring, &curImg);
    const DMsgClass during = dmessage_last_class;
    if (failedDraw) {
      windo->FillRect(v, kPWhite);
      // Must run before dmessage_last_class is restored below, since the text shown is chosen by
      // the class this rendering left.
      UpdateDataText(true);
      // Leaves no image marked as drawn, so the next Redraw tries to render again.
      irDrawn = nullptr;
    } else {
      irDrawn = iring;
    }
    // Of the classes before and during rendering, the lower value is kept.
    dmessage_last_class = during < before ? during : before;
  }
  irShown = iring;
  if (!failedDraw) DrawView();
  if (windo == (gPlatform ? gPlatform->FrontWindow() : nullptr)) {
    if (ShowRunning())
      link->ShowInfo(BrowserRecI(), &iring->GetRec());
    else
      SelectImage(false);
  }
  UpdateFileControl();
  UpdateImageButtons();
  UpdateSelectionButtons();
  UpdateScrollBars();
  UpdateExposureFields();
  if (!failedDraw) UpdateDataText(false);
  Drawn();
  // A show whose next slide was preempted (by a click, a key or a control)
  // goes on with the view as it is now.
  if (ShowRunning() && !slideRing && showTimer && !showTimer->Armed()) NextSlide();
  // Once the user pauses, the neighbours are loaded.
  idleImprovements(1);
}

void PImager::UpdateFileControl() {
  const int n = ImageCount();
  // The index counts from 0 and is -1 without an image, so the controls show it plus one: "1 of 3"
  // for the first of three, "0 of 0" when none is open.
  curFileIndex = iring ? ImageIndex(iring) : -1;
  if (fileControl) {
    fileControl->SetRange(n > 0 ? 1 : 0, n > 0 ? n : 0);
    fileControl->SetValue(curFileIndex + 1);
    fileControl->SetEnabled(n > 1);
  }
  if (fileTextField) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d of %d", curFileIndex + 1, n);
    fileTextField->SetText(buf);
  }
  if (sizeControl && iring) {
    // Zooms are compared in whole thousandths, so 1/3 matches as 333 despite rounding. The control
    // shows kZoomFit unless a ratio matches.
    int num, den, v = kZoomFit;
    if (!iring->IsZoomToFit())
      for (int k = kZoomFirst; k <= kZoomLast; ++k)
        if (PzoomRatio(k, &num, &den) && num * 1000 / den == int(iring->GetZoom() * 1000)) v = k;
    sizeControl->SetValue(v);
  }
}

void PImager::UpdateExposureFields() {
  if (!iring) return;
  double mult = 1;
  const int mode = iring->GetExposure(&mult);
  if (exposAuto) exposAuto->SetValue(mode & ExpModeAuto ? 1 : 0);
  if (exposHuman) exposHuman->SetValue(mode & ExpModeHuman ? 1 : 0);
  if (exposLocal) exposLocal->SetValue(mode & ExpModeLocal ? 1 : 0);
  // The controls show the current values even for an image that is not tone-mapped, but are then
  // disabled.
  const bool hdr = iring->UsesTM();
  for (PControl *c : {exposAuto, exposHuman, exposLocal, exposEditField, exposControl})
    if (c) c->SetEnabled(hdr);
  char buf[32];
  PexposureText(mult, buf, sizeof buf);
  if (exposEditField) exposEditField->SetText(buf);
  if (exposControl) exposControl->SetValue(PexposureArrows(mult));
}

// The first that applies wins: the failure message, the selection's luminance and corners, then
// the capture date. Otherwise the field is cleared.
void PImager::UpdateDataText(bool failed) {
  if (!dataTextField || !iring) return;
  char buf[256] = "";
  if (failed) {
    const DMsgClass c = dmessage_last_class;
    const char *rec = c < DMCinput ? dmessage_record[c] : nullptr;
    std::snprintf(buf, sizeof buf, "%s", rec && *rec ? rec : "Image loading failure.");
  } else if (_ImgRect r; rectShown && iring->SomeSelected() && iring->GetOrigSelection(&r)) {
    std::snprintf(buf, sizeof buf, "%4g cd/m2 (%d,%d)/(%d,%d)", iring->AvgLuminance(), r.xleft,
                  r.ytop, r.xright, r.ybottom);
  } else if (const int f = FieldOf(iring->GetRec(), PDBFcapdate);
             f >= 0 && PDBgetField(iring->GetRec(), PDBFcapdate).GetNV() > 0) {
    // FormatField takes the index in the record's own layout, hence the translated f, while
    // PDBgetField is given the standard ID.
    iring->GetRec().FormatField(f, buf, sizeof buf);
  }
  dataTextField->SetText(buf);
}

void PImager::UpdateImageButtons() {
  if (!iring) return;
  const bool browserRec = BrowserRecI() >= 0;
  if (titleButton) titleButton->SetEnabled(browserRec);
  if (captionButton) captionButton->SetEnabled(browserRec && link->CanCaption(iring->GetRec()));
  // Return in the edit field must not apply a caption the record cannot take, so the default is
  // dropped with the button.
  if (defaultButton == 2 && captionButton && !captionButton->IsEnabled()) defaultButton = 0;
}

// Both buttons change meaning with the selection: with one they apply a correction to it, without
// one they undo the correction already there.
void PImager::UpdateSelectionButtons() {
  if (!iring) return;
  const bool region = iring->SomeSelected() != 0;
  if (cropButton) {
    _ImgRect had;
    cropButton->SetTitle(region ? "Crop" : "Uncrop");
    cropButton->SetEnabled(region || iring->CropRect(&had));
  }
  if (redeyeButton) {
    if (region) {
      _ImgRect r{0, 0, 0, 0};
      iring->GetOrigSelection(&r);
      // Converting to double before multiplying keeps large images from overflowing an int.
      const double area = double(iring->GetOWidth()) * iring->GetOHeight();
      const double sel = double(r.xright - r.xleft) * (r.ybottom - r.ytop);
      redeyeButton->SetTitle("RedEye");
      // The selection may cover at most 1/25 of the image: 800 by 600 is just allowed in 4000 by
      // 3000.
      redeyeButton->SetEnabled(sel * 25 <= area);
    } else {
      redeyeButton->SetTitle("UndoRE");
      redeyeButton->SetEnabled(PDBgetField(iring->GetRec(), PDBFredeye).GetNV() >= 4);
    }
  }
}
