#include "core/toolkit/pdrawer.h"

#include <algorithm>

#include "base/dmessage.h"

// The platform the application runs on (set by its start-up; tests set
// their own).
PPlatform *gPlatform = nullptr;

PToolkitHooks gToolkitHooks;

void PDrawer::Show(bool on) {
  visible = on;
  if (on)
    Redraw();
  else
    Wipe();
}

void PDrawer::Redraw() {
  Drawn();
}

void PDrawer::Wipe() {
  if (PWindow *w = GetWindow()) w->EraseRect(extent);
}

// Vertically the mean of the top and bottom movement, or one of them alone
// for a drawer sticking to that edge only; horizontally the same.
PPoint PDrawer::GetShift(int g) const {
  int dtop = extent.top - drawn_xt.top, dbot = extent.bottom - drawn_xt.bottom;
  int dleft = extent.left - drawn_xt.left, dright = extent.right - drawn_xt.right;
  PPoint s;
  switch (g & (PGtop | PGbottom)) {
    case PGtop:
      s.v = dtop;
      break;
    case PGbottom:
      s.v = dbot;
      break;
    default:
      s.v = (dtop + dbot) / 2;
  }
  switch (g & (PGleft | PGright)) {
    case PGleft:
      s.h = dleft;
      break;
    case PGright:
      s.h = dright;
      break;
    default:
      s.h = (dleft + dright) / 2;
  }
  return s;
}

PPoint PDrawer::GetGrowth() const {
  PPoint g;
  g.h = GetWidth() - OldWidth();
  g.v = GetHeight() - OldHeight();
  return g;
}

void PDrawer::Shift(int dx, int dy) {
  extent.left += dx, extent.right += dx;
  extent.top += dy, extent.bottom += dy;
}

// Applies d to the edges [lo, hi] of one axis by the drawer's gravity on it:
// the far edge moves for a drawer sticking to the near edge, and the other
// way round; otherwise both move by half (toward zero, losing a pixel of an
// odd d).
static void GrowAxis(int &lo, int &hi, int d, int g, int lobit, int hibit) {
  int side = g & (lobit | hibit);
  if (side == lobit)
    hi += d;
  else if (side == hibit)
    lo -= d;
  else
    hi += d / 2, lo -= d / 2;
}

void PDrawer::Grow(int dx, int dy) {
  int w = GetWidth() + dx;
  if (w < minsize.h) w = minsize.h;
  if (maxsize.h > 0 && w > maxsize.h) w = maxsize.h;
  if (int d = w - GetWidth()) GrowAxis(extent.left, extent.right, d, grav, PGleft, PGright);
  int h = GetHeight() + dy;
  if (h < minsize.v) h = minsize.v;
  if (maxsize.v > 0 && h > maxsize.v) h = maxsize.v;
  if (int d = h - GetHeight()) GrowAxis(extent.top, extent.bottom, d, grav, PGtop, PGbottom);
}

void PDrawer::AdjustChild(PDrawer *child) const {
  if (!child) return;
  PPoint s = GetShift(child->grav);
  child->Shift(s.h, s.v);
  PPoint g = GetGrowth();
  if (!g.h && !g.v) return;
  if ((child->grav & (PGleft | PGright)) != (PGleft | PGright))
    g.h = OldWidth() > 0 ? int((long long)g.h * child->GetWidth() / OldWidth()) : 0;
  if ((child->grav & (PGtop | PGbottom)) != (PGtop | PGbottom))
    g.v = OldHeight() > 0 ? int((long long)g.v * child->GetHeight() / OldHeight()) : 0;
  child->Grow(g.h, g.v);
}

bool PDrawer::HandleClick(PEvent &ev) {
  return Click(Point2Local(ev.where), ev.modifiers, ev);
}

bool PDrawer::HandleWheel(PEvent &ev) {
  PPoint pt = Point2Local(ev.where);
  if (ev.wheelAxis == 0) return Wheel(pt, ev.wheelDelta, 0, ev);
  return Wheel(pt, 0, ev.wheelDelta, ev);
}

// ---- window root

PWindowDrawer::PWindowDrawer(PWindow *window, PDrawer *c) : windo(window), contents(c) {
  grav = PGleft | PGtop;
  if (contents) {
    contents->parent = this;
    minsize = contents->minsize;
    maxsize = contents->maxsize;
  }
  SyncExtent();
  drawn_xt = extent;
  if (windo) windo->SetMinimumSize(minsize.h, minsize.v);
}

PWindowDrawer::~PWindowDrawer() {
  delete contents;
}

void PWindowDrawer::SyncExtent() {
  if (!windo) return;
  PRect b = windo->GetContentBounds();
  extent = PRect{0, 0, b.Height(), b.Width()};
}

void PWindowDrawer::Redraw() {
  SyncExtent();
  if (SizeChanged()) {
    int w = GetWidth(), h = GetHeight();
    if (w < minsize.h) w = minsize.h;
    if (h < minsize.v) h = minsize.v;
    if (maxsize.h >= 1 && w > maxsize.h) w = maxsize.h;
    if (maxsize.v >= 1 && h > maxsize.v) h = maxsize.v;
    if (w != GetWidth() || h != GetHeight()) {
      windo->SetContentSize(w, h);
      extent.right = extent.left + w;
      extent.bottom = extent.top + h;
    }
  }
  if (Changed() && contents) {
    AdjustChild(contents);
    windo->EraseRect(extent);
  }
  if (contents) contents->Redraw();
  Drawn();
}

void PWindowDrawer::Show(bool on) {
  visible = on;
  if (on) {
    if (contents) contents->Show(true);
    if (windo) windo->Show(true);
    Redraw();
  } else {
    if (windo) windo->Show(false);
    if (contents) contents->Show(false);
  }
}

bool PWindowDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  return contents && contents->Click(pt, mods, ev);
}

bool PWindowDrawer::Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) {
  return contents && contents->Wheel(pt, xdel, ydel, ev);
}

// ---- controls

PControlDrawer::PControlDrawer(PWindow *window, PCode signature, int id)
    : windo(window), cntl(window ? window->GetControl(signature, id) : nullptr) {
  if (!cntl) {
    DMESSAGEF(DMCresource, "Missing control '%s' %d", FourCCText(signature).c_str(), id);
    return;
  }
  Place(cntl->GetBounds());
  minsize = maxsize = PPoint{GetHeight(), GetWidth()};
}

void PControlDrawer::Show(bool on) {
  visible = on;
  if (cntl) cntl->SetVisible(on);
}

void PControlDrawer::Redraw() {
  if (cntl) {
    if (Changed()) cntl->SetBounds(extent);
    if (visible) cntl->Redraw();
  }
  Drawn();
}

PLittleArrowsDrawer::PLittleArrowsDrawer(PWindow *window, PCode signature, int id, int inc)
    : PControlDrawer(window, signature, id), increment(inc) {
  if (cntl) cntl->SetIncrement(inc);
}

bool PLittleArrowsDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  if (!cntl || !Inside(pt)) return false;
  int v = cntl->GetValue();
  if (pt.v < (extent.top + extent.bottom) / 2)
    v = v + increment > cntl->GetMaximum() ? cntl->GetMaximum() : v + increment;
  else
    v = v - increment < cntl->GetMinimum() ? cntl->GetMinimum() : v - increment;
  cntl->SetValue(v);
  return false;  // the toolkit tracks the arrows itself
}

bool PRadioButtonDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  if (!cntl || !Inside(pt)) return false;
  cntl->SetValue(toggle ? !cntl->GetValue() : 1);
  if (PCode cmd = cntl->Command(); cmd && gToolkitHooks.issue) gToolkitHooks.issue(cmd);
  return true;
}

// ---- tabs

PTabControlDrawer::PTabControlDrawer(PWindow *window, PCode signature, int id)
    : PControlDrawer(window, signature, id) {
  if (!cntl) return;
  selected = cntl->GetValue();
  cntl->SetHandler([this](PEvent &ev) {
    if (ev.kind == PEKhit) {
      Select(cntl->GetValue());
      return int(PEShandled);
    }
    if (ev.kind == PEKdraw) {
      cntl->Redraw();
      if (PDrawer *d = GetTabDrawer(0)) d->Redraw();
      return int(PEShandled);
    }
    return int(PESnotHandled);
  });
}

PTabControlDrawer::~PTabControlDrawer() {
  if (cntl) cntl->SetHandler(nullptr);
  while (dlist) {
    PDrawer *n = dlist->next;
    delete dlist;
    dlist = n;
  }
}

int PTabControlDrawer::AddTab(PDrawer *td) {
  if (!cntl || nTabs >= cntl->GetMaximum()) {
    delete td;
    return 0;
  }
  if (!td) td = new PEmptyDrawer;
  DASSERT(td->next == NULL);
  td->Place(cntl->ContentBounds());
  td->grav = PGleft | PGtop | PGright | PGbottom;
  td->parent = this;
  PDrawer **pp = &dlist;
  while (*pp) pp = &(*pp)->next;
  *pp = td;
  ++nTabs;
  if (nTabs != selected) td->Show(false);
  if (nTabs == cntl->GetMaximum()) {
    if (PDrawer *cur = GetTabDrawer(0)) cur->Show(true);
    cntl->Redraw();
  }
  return nTabs;
}

int PTabControlDrawer::Select(int n) {
  if (n == 0 || n == selected) return selected;
  if (n < 0 || n > nTabs) return 0;
  if (PDrawer *old = GetTabDrawer(selected)) old->Show(false);
  selected = n;
  if (cntl && cntl->GetValue() != n) cntl->SetValue(n);
  if (PDrawer *cur = GetTabDrawer(n)) cur->Show(true);
  return n;
}

PDrawer *PTabControlDrawer::GetTabDrawer(int n) const {
  if (n == 0) n = selected;
  if (n < 1 || n > nTabs) return nullptr;
  PDrawer *d = dlist;
  for (int i = 1; i < n && d; ++i) d = d->next;
  if (!d) dmessage(DMCassert, "Short list in GetTabDrawer", __FILE_NAME__, __LINE__);
  return d;
}

void PTabControlDrawer::Show(bool on) {
  visible = on;
  if (cntl) cntl->SetVisible(on);
  if (PDrawer *cur = GetTabDrawer(0)) cur->Show(on);
}

void PTabControlDrawer::Redraw() {
  if (cntl && Changed()) {
    cntl->SetBounds(extent);
    for (PDrawer *d = dlist; d; d = d->next) AdjustChild(d);
  }
  if (cntl && visible) cntl->Redraw();
  for (PDrawer *d = dlist; d; d = d->next)
    if (d->visible)
      d->Redraw();
    else
      d->Drawn();
  Drawn();
}

bool PTabControlDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  PDrawer *cur = GetTabDrawer(0);
  return cur && cur->Inside(pt) && cur->Click(pt, mods, ev);
}

bool PTabControlDrawer::Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) {
  PDrawer *cur = GetTabDrawer(0);
  return cur && cur->Inside(pt) && cur->Wheel(pt, xdel, ydel, ev);
}

// ---- lists

bool PListDrawer::SetList(PControl *lh) {
  listh = lh;
  if (!lh) return false;
  // The toolkit's list includes its scroll bars in its bounds.
  Place(lh->GetBounds());
  grav = PGleft | PGtop | PGright | PGbottom;
  return true;
}

void PListDrawer::Show(bool on) {
  visible = on;
  if (listh) listh->SetVisible(on);
  if (on) Redraw();
}

void PListDrawer::Redraw() {
  if (visible && listh) {
    if (Changed()) listh->SetBounds(extent);
    listh->Redraw();
  }
  Drawn();
}

bool PListDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  if (!listh || !Inside(pt)) return false;
  dblClick = ev.clickCount >= 2;
  return true;
}

bool PListDrawer::Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) {
  if (!listh) return false;
  listh->Scroll(-xdel, -ydel);
  return true;
}

// ---- two drawers

PDualDrawer::PDualDrawer(PDrawer *t, PDrawer *b, bool stack) : stacked(stack), tl(t), br(b) {
  DASSERT(tl->next == NULL);
  DASSERT(br->next == NULL);
  tl->parent = br->parent = this;
  if (!stacked) {
    extent.left = tl->extent.left;
    extent.right = br->extent.right;
    extent.top = std::min(tl->extent.top, br->extent.top);
    extent.bottom = std::max(tl->extent.bottom, br->extent.bottom);
    for (PDrawer *d : {tl, br}) {
      d->extent.top = extent.top, d->extent.bottom = extent.bottom;
      if (d->maxsize.v > 0 && d->maxsize.v < d->GetHeight()) d->maxsize.v = d->GetHeight();
    }
    tl->grav = PGleft | PGtop | PGbottom;
    br->grav = PGtop | PGright | PGbottom;
    minsize.h = tl->minsize.h + br->minsize.h;
    minsize.v = std::max(tl->minsize.v, br->minsize.v);
    maxsize.h = tl->maxsize.h > 0 && br->maxsize.h > 0 ? tl->maxsize.h + br->maxsize.h : 0;
    maxsize.v = std::min(tl->maxsize.v, br->maxsize.v);
  } else {
    extent.top = tl->extent.top;
    extent.bottom = br->extent.bottom;
    extent.left = std::min(tl->extent.left, br->extent.left);
    extent.right = std::max(tl->extent.right, br->extent.right);
    for (PDrawer *d : {tl, br}) {
      d->extent.left = extent.left, d->extent.right = extent.right;
      if (d->maxsize.h > 0 && d->maxsize.h < d->GetWidth()) d->maxsize.h = d->GetWidth();
    }
    tl->grav = PGleft | PGtop | PGright;
    br->grav = PGleft | PGright | PGbottom;
    minsize.v = tl->minsize.v + br->minsize.v;
    minsize.h = std::max(tl->minsize.h, br->minsize.h);
    maxsize.v = tl->maxsize.v > 0 && br->maxsize.v > 0 ? tl->maxsize.v + br->maxsize.v : 0;
    maxsize.h = std::min(tl->maxsize.h, br->maxsize.h);
  }
  // The children keep their drawn extent: their next Redraw moves what they
  // hold to the common edges. The space between them stays as laid out.
  drawn_xt = extent;
  gap = std::max(0,
                 stacked ? br->extent.top - tl->extent.bottom : br->extent.left - tl->extent.right);
  auto fixed = [this](const PDrawer *d) {
    return stacked ? d->maxsize.v > 0 && d->maxsize.v == d->minsize.v
                   : d->maxsize.h > 0 && d->maxsize.h == d->minsize.h;
  };
  resize_pref = (fixed(tl) ? 1 : 0) - (fixed(br) ? 1 : 0);
}

PDualDrawer::~PDualDrawer() {
  delete tl;
  delete br;
}

void PDualDrawer::Repartition(int size) {
  if (stacked) {
    tl->Grow(0, size - tl->GetHeight());
    br->Grow(0, GetHeight() - tl->GetHeight() - gap - br->GetHeight());
  } else {
    tl->Grow(size - tl->GetWidth(), 0);
    br->Grow(GetWidth() - tl->GetWidth() - gap - br->GetWidth(), 0);
  }
}

void PDualDrawer::Redraw() {
  if (Changed()) {
    AdjustChild(tl);
    AdjustChild(br);
    if (resize_pref && SizeChanged()) {
      int along = stacked ? GetHeight() : GetWidth();
      int tlsize = stacked ? tl->GetHeight() : tl->GetWidth();
      int brsize = stacked ? br->GetHeight() : br->GetWidth();
      Repartition(resize_pref > 0 ? tlsize : along - gap - brsize);
    }
  }
  tl->Redraw();
  br->Redraw();
  Drawn();
}

void PDualDrawer::Show(bool on) {
  visible = on;
  tl->Show(on);
  br->Show(on);
}

bool PDualDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  bool first = stacked ? pt.v < tl->extent.bottom : pt.h < tl->extent.right;
  return (first ? tl : br)->Click(pt, mods, ev);
}

bool PDualDrawer::Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) {
  bool first = stacked ? pt.v < tl->extent.bottom : pt.h < tl->extent.right;
  return (first ? tl : br)->Wheel(pt, xdel, ydel, ev);
}

// ---- any number of drawers

PChestDrawer::PChestDrawer(PDrawer *first) {
  AddDrawer(first);
}

PChestDrawer::~PChestDrawer() {
  while (dlist) {
    PDrawer *n = dlist->next;
    delete dlist;
    dlist = n;
  }
}

void PChestDrawer::AddDrawer(PDrawer *d) {
  if (!d) return;
  DASSERT(d->next == NULL);
  d->parent = this;
  if (!dlist) {
    dlist = d;
    extent = d->extent;
  } else {
    PDrawer *last = dlist;
    while (last->next) last = last->next;
    last->next = d;
    extent.top = std::min(extent.top, d->extent.top);
    extent.left = std::min(extent.left, d->extent.left);
    extent.bottom = std::max(extent.bottom, d->extent.bottom);
    extent.right = std::max(extent.right, d->extent.right);
  }
  drawn_xt = extent;
  minsize = PPoint{GetHeight(), GetWidth()};
}

PDrawer *PChestDrawer::GetChild(int i) const {
  PDrawer *d = dlist;
  while (d && i-- > 0) d = d->next;
  return i < 0 ? d : nullptr;
}

void PChestDrawer::Redraw() {
  if (Changed())
    for (PDrawer *d = dlist; d; d = d->next) AdjustChild(d);
  for (PDrawer *d = dlist; d; d = d->next) d->Redraw();
  Drawn();
}

void PChestDrawer::Show(bool on) {
  visible = on;
  for (PDrawer *d = dlist; d; d = d->next) d->Show(on);
}

bool PChestDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  for (PDrawer *d = dlist; d; d = d->next)
    if (d->Inside(pt)) return d->Click(pt, mods, ev);
  return false;
}

bool PChestDrawer::Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) {
  for (PDrawer *d = dlist; d; d = d->next)
    if (d->Inside(pt)) return d->Wheel(pt, xdel, ydel, ev);
  return false;
}

// ---- window handler

PWindowHandlerBase::~PWindowHandlerBase() {
  PWindowHandlerBase::DestroyWindow();
}

bool PWindowHandlerBase::CreateWindow(const char *name) {
  if (!gPlatform) return false;
  DestroyWindow();
  window = gPlatform->CreateWindowFromForm(name);
  return window && BuildWindow();
}

void PWindowHandlerBase::DestroyWindow() {
  if (window && installed) window->InstallHandler(nullptr);
  installed = false;
  delete wdrawer;
  wdrawer = nullptr;
  if (window && gPlatform) gPlatform->DisposeWindow(window);
  window = nullptr;
}

bool PWindowHandlerBase::AddHandler(PEventClass cls, PEventKind kind, Handler h) {
  for (int i = 0; i < handlerCount; ++i)
    if (handlerList[i].cls == cls && handlerList[i].kind == kind) {
      handList[i] = std::move(h);
      return true;
    }
  if (handlerCount >= kMaxHandlers) return false;
  handlerList[handlerCount] = Recipe{cls, kind};
  handList[handlerCount++] = std::move(h);
  return true;
}

void PWindowHandlerBase::DelHandler(PEventClass cls, PEventKind kind) {
  for (int i = 0; i < handlerCount; ++i)
    if (handlerList[i].cls == cls && handlerList[i].kind == kind) handList[i] = nullptr;
}

bool PWindowHandlerBase::FinishInstall() {
  if (!wdrawer || installed || !window) return false;
  auto addDefault = [this](PEventClass cls, PEventKind kind, Handler h) {
    for (int i = 0; i < handlerCount; ++i)
      if (handlerList[i].cls == cls && handlerList[i].kind == kind && handList[i]) return;
    AddHandler(cls, kind, std::move(h));
  };
  Handler redraw = [this](PEvent &) {
    Redraw();
    return int(PEShandled);
  };
  addDefault(PECwindow, PEKresizeDone, redraw);
  addDefault(PECwindow, PEKzoomed, redraw);
  addDefault(PECwindow, PEKshown, redraw);
  addDefault(PECwindow, PEKgetMinSize, [this](PEvent &ev) {
    ev.minSize = wdrawer->minsize;
    return int(PEShandled);
  });
  addDefault(PECwindow, PEKclose, [this](PEvent &) {
    Show(false);
    return int(PEShandled);
  });
  addDefault(PECwindow, PEKclickContent, [this](PEvent &ev) {
    return wdrawer->HandleClick(ev) ? int(PEShandled) : int(PESnotHandled);
  });
  addDefault(PECmouse, PEKwheel, [this](PEvent &ev) {
    return wdrawer->HandleWheel(ev) ? int(PEShandled) : int(PESnotHandled);
  });
  installed = window->InstallHandler([this](PEvent &ev) { return HandleEvent(ev); });
  return installed;
}

int PWindowHandlerBase::HandleEvent(PEvent &ev) {
  if (gToolkitHooks.beforeEvent) gToolkitHooks.beforeEvent();
  int r = PESnotHandled;
  for (int i = 0; i < handlerCount; ++i)
    if (handlerList[i].cls == ev.cls && handlerList[i].kind == ev.kind) {
      r = handList[i] ? handList[i](ev) : int(PESnotHandled);
      break;
    }
  if (gToolkitHooks.afterEvent) gToolkitHooks.afterEvent();
  return r;
}
