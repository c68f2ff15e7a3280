// PImager: drawing the view, the controls that follow it, zoom, exposure,
// scroll bars, clicks, the wheel and the viewer's keys.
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

int FieldOf(const DBRecord &rec, PDBFieldID id) {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  if (!fi) return -1;
  if (fi == &PDBFInfo) return id;
  return fi->XlateID(&PDBFInfo, id);
}

// A view rectangle of the render buffer (device pixels) in window
// coordinates.
PRect ToWindow(const _ImgRect &r, const PRect &view, double dpr) {
  return PRect{view.top + int(std::floor(r.ytop / dpr)), view.left + int(std::floor(r.xleft / dpr)),
               view.top + int(std::ceil(r.ybottom / dpr)),
               view.left + int(std::ceil(r.xright / dpr))};
}

}  // namespace

// ---- geometry

double PImager::DeviceRatio() const {
  const double d = windo ? windo->DevicePixelRatio() : 1;
  return d > 0 ? d : 1;
}

PRect PImager::ViewRect() const {
  PRect r = extent;
  if (fullScreen) return r;
  r.right -= kScrollWidth;
  r.bottom -= kScrollWidth;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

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
  const bool show = visible && !fullScreen && iring && !iring->IsZoomToFit();
  for (PControl *sb : {horizScroll, vertScroll})
    if (sb) sb->SetVisible(show);
  if (!show) return;
  POrient o;
  iring->GetOrient(&o);
  const double dpr = DeviceRatio();
  const PRect v = ViewRect();
  const double iw = o.GetWidth(), ih = o.GetHeight();
  const double vw = v.Width() * dpr, vh = v.Height() * dpr;
  int dx, dy;
  iring->GetOffset(&dx, &dy);
  auto set = [](PControl *sb, double img, double view, int off) {
    if (!sb) return;
    if (img <= view) {
      sb->SetEnabled(false);
      sb->SetValue(50);
      return;
    }
    sb->SetEnabled(true);
    sb->SetValue(int(std::lround(50 + 100.0 * off / (img - view))));
  };
  set(horizScroll, iw, vw, dx);
  set(vertScroll, ih, vh, dy);
}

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
  const PRect v = ViewRect();
  const double dpr = DeviceRatio();
  Scroll(int(dx * 0.15 * v.Width() * dpr), int(dy * 0.15 * v.Height() * dpr));
}

// ---- drawing

bool PImager::RenderView(PImageRing *ir, _ImgStruct *dst) {
  const PRect v = ViewRect();
  const double dpr = DeviceRatio();
  const int w = std::max(1, int(std::lround(v.Width() * dpr)));
  const int h = std::max(1, int(std::lround(v.Height() * dpr)));
  if (!dst->img || dst->xres != w || dst->yres != h) {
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
  const double m[6] = {s, 0, 0, s, double(v.left), double(v.top)};
  windo->DrawRGB(curImg.img, curImg.xres, curImg.yres, curImg.rowsize, m, v);
  DrawSelection();
}

void PImager::DrawSelection() {
  _ImgRect r;
  if (!iring || !rectShown || !windo || !iring->GetSelection(&r)) return;
  const PRect v = ViewRect();
  PRect w = ToWindow(r, v, DeviceRatio());
  w.left = std::max(w.left, v.left), w.top = std::max(w.top, v.top);
  w.right = std::min(w.right, v.right), w.bottom = std::min(w.bottom, v.bottom);
  if (w.right <= w.left || w.bottom <= w.top) return;
  windo->FrameRect(w, 1, kPBlack);
  if (w.Width() > 2 && w.Height() > 2)
    windo->FrameRect(PRect{w.top + 1, w.left + 1, w.bottom - 1, w.right - 1}, 1, kPWhite);
}

void PImager::Show(bool on) {
  visible = on;
  if (on) {
    Redraw();
  } else {
    for (PControl *sb : {horizScroll, vertScroll})
      if (sb) sb->SetVisible(false);
  }
}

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
  const bool sized = curImg.xres == std::max(1, int(std::lround(v.Width() * dpr))) &&
                     curImg.yres == std::max(1, int(std::lround(v.Height() * dpr)));
  if (irDrawn != iring || !sized || !curImg.img) {
    const DMsgClass before = dmessage_last_class;
    dmessage_last_class = DMCnerr;
    failedDraw = !RenderView(iring, &curImg);
    const DMsgClass during = dmessage_last_class;
    if (failedDraw) {
      windo->FillRect(v, kPWhite);
      UpdateDataText(true);
      irDrawn = nullptr;
    } else {
      irDrawn = iring;
    }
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
  // Once the user pauses, the neighbours are loaded.
  idleImprovements(1);
}

void PImager::UpdateFileControl() {
  const int n = ImageCount();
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
  const bool hdr = iring->UsesTM();
  for (PControl *c : {exposAuto, exposHuman, exposLocal, exposEditField, exposControl})
    if (c) c->SetEnabled(hdr);
  char buf[32];
  PexposureText(mult, buf, sizeof buf);
  if (exposEditField) exposEditField->SetText(buf);
  if (exposControl) exposControl->SetValue(PexposureArrows(mult));
}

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
    iring->GetRec().FormatField(f, buf, sizeof buf);
  }
  dataTextField->SetText(buf);
}

void PImager::UpdateImageButtons() {
  if (!iring) return;
  const bool browserRec = BrowserRecI() >= 0;
  if (titleButton) titleButton->SetEnabled(browserRec);
  if (captionButton) captionButton->SetEnabled(browserRec && link->CanCaption(iring->GetRec()));
  if (defaultButton == 2 && captionButton && !captionButton->IsEnabled()) defaultButton = 0;
}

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
      const double area = double(iring->GetOWidth()) * iring->GetOHeight();
      const double sel = double(r.xright - r.xleft) * (r.ybottom - r.ytop);
      redeyeButton->SetTitle("RedEye");
      redeyeButton->SetEnabled(sel * 25 <= area);
    } else {
      redeyeButton->SetTitle("UndoRE");
      redeyeButton->SetEnabled(PDBgetField(iring->GetRec(), PDBFredeye).GetNV() >= 4);
    }
  }
}

// ---- zoom and exposure

void PImager::Update() {
  PreemptSlide();
  if (!iring) return;
  if (fileControl) {
    const int want = fileControl->GetValue() - 1;
    if (want != ImageIndex(iring) && want >= 0 && want < ImageCount()) {
      if (ShowRunning()) StopShow();
      Advance(Members()[size_t(want)]);
    }
  }
  int mode = 0;
  if (exposAuto && exposAuto->GetValue()) mode |= ExpModeAuto;
  if (exposHuman && exposHuman->GetValue()) mode |= ExpModeHuman;
  if (exposLocal && exposLocal->GetValue()) mode |= ExpModeLocal;
  iring->SetExposureMode(mode);
  // Without a mode the exposure is the arrows' fixed one.
  if (mode == 0 && exposControl) iring->SetExposure(PexposureOfArrows(exposControl->GetValue()));
  const double before = iring->GetZoom();
  // Where the selection's centre lies, in offsets of the current zoom.
  _ImgRect sel;
  const bool haveSel = iring->SomeSelected() == 1 && iring->GetSelection(&sel) && curImg.img;
  int ox = 0, oy = 0;
  iring->GetOffset(&ox, &oy);
  if (haveSel) {
    ox += (sel.xleft + sel.xright) / 2 - curImg.xres / 2;
    oy += (sel.ytop + sel.ybottom) / 2 - curImg.yres / 2;
  }
  const int v = sizeControl ? sizeControl->GetValue() : kZoomFit;
  int num, den;
  if (PzoomRatio(v, &num, &den)) {
    iring->SetZoomRatio(num, den);
    const double after = iring->GetZoom();
    // Zooming in on a region brings its centre to the view's centre.
    if (haveSel && after > before)
      iring->SetOffset(int(std::lround(ox * after / before)),
                       int(std::lround(oy * after / before)));
  } else {
    iring->SetZoomToFit();
  }
  irDrawn = nullptr;
  RedrawTimer(0.35);
}

void PImager::SetZoom(int v) {
  if (!sizeControl || v < kZoomFirst || v > kZoomLast) return;
  sizeControl->SetValue(v);
  Update();
}

void PImager::ZoomIncr(int n) {
  if (!iring || !sizeControl) return;
  const int v = iring->IsZoomToFit() ? kZoomFit : sizeControl->GetValue();
  SetZoom(PzoomIncr(v, iring->GetZoom(), n));
}

void PImager::ManualExposure(double x) {
  if (!iring) return;
  double mult = x;
  if (!(x > 1e-7)) {
    iring->GetExposure(&mult);
    const int v = exposControl ? exposControl->GetValue() : 50;
    if (v != PexposureArrows(mult)) {
      mult = PexposureOfArrows(v);
      char buf[32];
      PexposureText(mult, buf, sizeof buf);
      if (exposEditField) exposEditField->SetText(buf);
    } else if (exposEditField) {
      std::string t = exposEditField->GetText();
      if (t.size() > 16) t.resize(16);
      char *end = nullptr;
      const double stops = std::strtod(t.c_str(), &end);
      if (!t.empty() && end != t.c_str() && std::isfinite(stops) && std::fabs(stops) < 64)
        mult = std::pow(2.0, stops);
    }
  }
  iring->SetExposure(mult);
  for (PControl *c : {exposAuto, exposHuman, exposLocal})
    if (c) c->SetValue(0);
  irDrawn = nullptr;
  RedrawTimer(0.35);
}

// ---- clicks, the wheel and keys

bool PImager::Click(PPoint pt, int mods, PEvent &ev) {
  (void)ev;
  if (!Inside(pt) && !fullScreen) return false;
  const PRect v = ViewRect();
  if (pt.h >= v.right || pt.v >= v.bottom) return false;
  PreemptSlide();
  if (iring) {
    if (mods & (PMcommand | PMshift | PMcontrol))
      TrackPan(pt);
    else
      TrackSelection(pt);
  }
  if (ShowRunning())
    NextSlide();
  else
    idleImprovements(1);
  return true;
}

void PImager::TrackSelection(PPoint start) {
  const PRect v = ViewRect();
  const double dpr = DeviceRatio();
  auto clip = [&](PPoint p) {
    p.h = std::clamp(p.h, v.left, v.right - 1);
    p.v = std::clamp(p.v, v.top, v.bottom - 1);
    return p;
  };
  auto toDev = [&](int c, int o) { return int(std::floor((c - o) * dpr)); };
  start = clip(start);
  PPoint at = start;
  if (ShowRunning()) StopShow();
  iring->ClearSelection();
  rectShown = false;
  DrawView();
  PPoint last{-1, -1};
  while (gPlatform && gPlatform->StillDown()) {
    PPoint now;
    if (windo->MouseLocation(&now)) at = clip(now);
    if (!(at == last)) {
      last = at;
      iring->SelectRect(toDev(start.h, v.left), toDev(start.v, v.top), toDev(at.h, v.left),
                        toDev(at.v, v.top));
      rectShown = iring->SomeSelected() != 0;
      DrawView();
      _ImgRect r;
      if (dataTextField && iring->GetOrigSelection(&r)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "(%d,%d)/(%d,%d)", r.xleft, r.ytop, r.xright, r.ybottom);
        dataTextField->SetText(buf);
      }
    }
    gPlatform->ProcessEvents(0.02);
  }
  PPoint now;
  if (windo->MouseLocation(&now)) at = clip(now);
  if (at == start) {
    iring->ClearSelection();
  } else {
    iring->SelectRect(toDev(start.h, v.left), toDev(start.v, v.top), toDev(at.h, v.left),
                      toDev(at.v, v.top));
  }
  rectShown = iring->SomeSelected() != 0;
  DrawView();
  UpdateSelectionButtons();
  UpdateDataText(false);
}

void PImager::TrackPan(PPoint start) {
  if (iring->IsZoomToFit()) return;
  const double dpr = DeviceRatio();
  int ox, oy;
  iring->GetOffset(&ox, &oy);
  PPoint at = start, last = start;
  while (gPlatform && gPlatform->StillDown()) {
    if (windo->MouseLocation(&at) && !(at == last)) {
      last = at;
      iring->SetOffset(ox - int((at.h - start.h) * dpr), oy - int((at.v - start.v) * dpr));
      irDrawn = nullptr;
      Redraw();
    }
    gPlatform->ProcessEvents(0.02);
  }
  irDrawn = nullptr;
  Redraw();
}

bool PImager::Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) {
  (void)ev;
  if (!Inside(pt) || !iring) return false;
  if (iring->IsZoomToFit()) {
    // Without scrolling, the wheel steps through the images.
    if (ydel != 0) {
      Advance(ydel > 0 ? -1 : 1);
      Redraw();
    }
    return true;
  }
  MoveScroll(-xdel, -ydel);
  return true;
}

bool PImager::Key(int key, int mods) {
  switch (key) {
    case PKleft:
    case PKpageUp:
    case PKright:
    case PKpageDown:
      if (!iring) return false;
      if (ShowRunning()) StopShow();
      Advance(key == PKleft || key == PKpageUp ? -1 : 1);
      Redraw();
      return true;
    case PKhome:
    case PKend:
      if (!iring) return false;
      if (ShowRunning()) StopShow();
      Advance(key == PKhome ? irFirst : irFirst->GetPrev());
      Redraw();
      return true;
    case PKplus:
    case PKminus:
      ZoomIncr(key == PKplus ? 1 : -1);
      return true;
    case PKzero:
      if (!(mods & PMcommand)) return false;
      SetZoom(kZoomFit);
      return true;
    case PKfullScreen:
      SetFullScreen(!fullScreen);
      return true;
    case PKspace:
      if (ShowRunning())
        StopShow();
      else
        SlideShow();
      return true;
    case PKescape:
      if (ShowRunning()) {
        StopShow();
        return true;
      }
      if (fullScreen) {
        SetFullScreen(false);
        return true;
      }
      return false;
    case PKup:
    case PKdown:
      if (!iring || iring->IsZoomToFit()) return false;
      MoveScroll(0, key == PKup ? -1 : 1);
      return true;
    default:
      return false;
  }
}

void PImager::SetFullScreen(bool on) {
  if (on == fullScreen || !windo) return;
  if (on) normalExtent = extent;
  fullScreen = on;
  // The strip of controls goes while the picture fills the screen.
  for (int id = 128; id <= 143; ++id)
    if (PControl *c = Control(id)) c->SetVisible(!on);
  windo->SetFullScreen(on);
  if (!on) Place(normalExtent);
  irDrawn = nullptr;
  Redraw();
}
