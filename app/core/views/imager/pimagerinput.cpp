// PImager: reading the controls (zoom, exposure, the image arrows), clicks
// in the view, the wheel and the viewer's keys.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/commands/pidle.h"
#include "core/views/imager/pimagemath.h"
#include "core/views/imager/pimager.h"

// ---- zoom and exposure

void PImager::Update() {
  // A slide already prepared was rendered under the old settings, and its timer could fire in the
  // middle of this change. PreemptSlide drops both and steps the show back, so that slide is
  // prepared again.
  PreemptSlide();
  if (!iring) return;
  if (fileControl) {
    // The control counts from 1 and the members from 0, so a value of 3 means member 2. An
    // unchanged index is skipped because Update also runs for zoom and exposure changes, which
    // must not move to another image or stop a show.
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
  // The old zoom, selection and offset have to be read before the zoom is set below, because the
  // new offset is computed from them.
  const double before = iring->GetZoom();
  // Where the selection's centre lies, in offsets of the current zoom.
  _ImgRect sel;
  const bool haveSel = iring->SomeSelected() == 1 && iring->GetSelection(&sel) && curImg.img;
  int ox = 0, oy = 0;
  iring->GetOffset(&ox, &oy);
  if (haveSel) {
    // With a view 800 wide and a selection from 100 to 300, the centre is 200, which lies 200 left
    // of the view's centre at 400. An offset of 0 becomes -200, and doubling the zoom then sets it
    // to -400.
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
  // A null irDrawn tells that curImg no longer stands for the image with its present settings.
  irDrawn = nullptr;
  RedrawTimer(0.35);
}

void PImager::SetZoom(int v) {
  // A value outside the range leaves the zoom alone. A valid one goes through the control, since
  // Update reads the zoom from there and from nowhere else.
  if (!sizeControl || v < kZoomFirst || v > kZoomLast) return;
  sizeControl->SetValue(v);
  Update();
}

void PImager::ZoomIncr(int n) {
  if (!iring || !sizeControl) return;
  // While the image is fitted, the step starts from kZoomFit and the zoom actually in force,
  // whatever the control holds.
  const int v = iring->IsZoomToFit() ? kZoomFit : sizeControl->GetValue();
  SetZoom(PzoomIncr(v, iring->GetZoom(), n));
}

// An x above 1e-7 is the exposure multiplier itself. Zero, a negative value or NaN means "read the
// controls": the arrows win if they differ from the current exposure, otherwise the typed text
// counts.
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
      // The text is in stops, so 1 gives a multiplier of 2 and -1 gives 0.5. Text without a
      // leading number, or with 64 stops or more either way, keeps the current exposure.
      if (!t.empty() && end != t.c_str() && std::isfinite(stops) && std::fabs(stops) < 64)
        mult = std::pow(2.0, stops);
    }
  }
  iring->SetExposure(mult);
  // If a mode stayed on, the next Update would set it again and override the exposure given here.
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
  // Tracking runs its own event loop, in which the show timer could replace iring under the mouse.
  // It is disarmed first.
  PreemptSlide();
  if (iring) {
    if (mods & (PMcommand | PMshift | PMcontrol))
      TrackPan(pt);
    else
      TrackSelection(pt);
  }
  // A plain click on an image has ended the show in TrackSelection. After a click with a modifier
  // it is still going, and the slide dropped above is prepared again.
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
    // The right and bottom edges lie outside the view, hence the - 1. std::clamp needs its bounds
    // in order, so the view must be at least one pixel wide and high.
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
    // The impossible starting value of last makes the first pass select and draw even if the mouse
    // has not moved.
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
  // The mouse may have moved between the last pass and the release, so it is read once more.
  // Ending on the starting point, also after a drag there and back, clears the selection.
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
  // Each step is computed from the offset at the start, so rounding does not add up. With a ratio
  // of 2 and an offset of 100, moving 30 to the right gives 100 - 60 = 40.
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
      // Only the sign of ydel counts here: a large turn still moves one image.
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
      // The images form a ring, so the one before the first is the last.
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
      // Escape undoes one thing at a time: the first press ends a show, and the next one leaves
      // full screen.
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
  // The extent must be kept before the window changes size; Place restores it on the way back.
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
