#include "core/views/browser/pbrowser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "display/porient.h"
#include "thumb/pthumb.h"

namespace {

constexpr int kL = PBrowser::kLabelHeight;
constexpr int kPreviewSize = 320;
constexpr PColor kShadow{0, 0, 0x4000};
constexpr PColor kFaceSelected{0xB000, 0xD800, 0xFFFF};
constexpr PColor kFace{0xF000, 0xF000, 0xF000};
constexpr PColor kInsertMark{0x4000, 0x4000, 0xFFFF};
constexpr PColor kHeaderFace{0xE000, 0xE000, 0xE000};

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int CeilDiv(int a, int b) {
  return b > 0 ? (a + b - 1) / b : 0;
}

int OrientFlags(const DBRecord &rec) {
  POrient o(&rec);
  return (o.hflip ? 1 : 0) | (o.vflip ? 2 : 0) | (o.xyswap ? 4 : 0);
}

const char *FirstString(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  return f.GetNV() > 0 ? f.GetString(0) : nullptr;
}

// Text cut to at most n characters (bytes of UTF-8, never inside a
// character).
std::string Cut(const char *s, int n) {
  std::string t = s ? s : "";
  if (int(t.size()) <= n) return t;
  int k = n;
  while (k > 0 && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) --k;
  return t.substr(0, k);
}

}  // namespace

bool PBrowser::quiet = false;

PThumbnailer &PBrowser::tnMgr() {
  static PThumbnailer mgr;
  return mgr;
}

PBrowser::PBrowser(PContext *pc) : pcont(pc), thumbFinal(kMaxThumbs), thumbFailed(kMaxThumbs) {
  grav = PGleft | PGtop | PGright | PGbottom;
  minsize = PPoint{200, 200};
}

PBrowser::~PBrowser() {
  FreeThumbs(0);
  DisposeScrollBars();
}

void PBrowser::SetContext(PContext *pc) {
  pcont = pc;
  FreeThumbs(0);
  topleftIndex = 0;
  listTop = listLeft = 0;
  ++generation;
}

// ---------------------------------------------------------------- the shell's view

int PBrowser::ListSize() const {
  return pcont ? pcont->rdisp.GetSize() : 0;
}

int PBrowser::SelectedCount() const {
  return pcont ? pcont->TotalSelected() : 0;
}

bool PBrowser::SelectedInAlbum(const char *album) const {
  if (!pcont || !album || !*album || pcont->TotalSelected() != 1) return false;
  int i = 0;
  if (!pcont->NextSelected(&i)) return false;
  const DBField &f = PDBgetField(pcont->rdisp[i], PDBFalbum);
  for (int v = 0; v < f.GetNV(); ++v)
    if (const char *s = f.GetString(v); s && !strcmp(s, album)) return true;
  return false;
}

void PBrowser::SetThumbDenominator(int d) {
  if (d != 0 && d != 1 && d != 2 && d != 4 && d != 8) d = 0;
  if (d == tnDenom) return;
  Clear();
  tnDenom = d;
}

// ---------------------------------------------------------------- geometry

void PBrowser::ComputeGeometry() {
  int t = ThumbSize();
  if (t <= 0) {
    ntrows = ntcols = 0;
    return;
  }
  ntcols = std::max(0, (extent.Width() - 39) / (t + 24));
  ntrows = std::max(0, (extent.Height() - 24) / (t + kL + 24));
}

int PBrowser::VisibleCells() const {
  if (!pcont || tnDenom == 0) return 0;
  int n = std::min({ntrows * ntcols, int(kMaxThumbs), ListSize() - topleftIndex});
  return std::max(0, n);
}

PRect PBrowser::CellImageBox(int k) const {
  int t = ThumbSize();
  if (ntcols <= 0) return PRect{};
  int r = k / ntcols, c = k % ntcols;
  int x = extent.left + 24 + c * (t + 24);
  int y = extent.top + 24 + r * (t + kL + 24);
  return PRect{y, x, y + t, x + t};
}

PRect PBrowser::ScrollBarBounds() const {
  return PRect{extent.top, extent.right - kScrollWidth, extent.bottom, extent.right};
}

// ---------------------------------------------------------------- thumbnails

void PBrowser::FreeThumb(int k) {
  PfreeImage(&thumb[k]);
  thumb[k] = _ImgStruct{};
  thumbFinal.Reset(k);
  thumbFailed.Reset(k);
}

void PBrowser::FreeThumbs(int from) {
  for (int k = std::max(0, from); k < kMaxThumbs; ++k) FreeThumb(k);
}

void PBrowser::DisposeScrollBars() {
  PWindow *w = GetWindow();
  for (PControl **c : {&thumbScroll, &listVScroll, &listHScroll}) {
    if (*c && w) w->DisposeControl(*c);
    *c = nullptr;
  }
}

void PBrowser::Clear() {
  if (PWindow *w = GetWindow(); w && visible && extent.Width() > 0) w->FillRect(extent, kPWhite);
  FreeThumbs(0);
  DisposeScrollBars();
  listBuilt = false;
  highlighted = false;
  insertIndex = -1;
  ++generation;
}

// Whether the grid changed under a loop that started at generation gen.
bool PBrowser::ChangedUnder(int gen, int denom) const {
  return generation != gen || tnDenom != denom;
}

bool PBrowser::QuickThumbFor(int k) {
  const DBRecord &rec = pcont->rdisp[topleftIndex + k];
  _ImgStruct &im = thumb[k];
  im = _ImgStruct{};
  im.xres = im.yres = ThumbSize();
  im.csp = &ICS_sRGB;
  bool final = tnMgr().QuickThumb(&im, rec);
  if (!im.img) {
    FreeThumb(k);
    return false;
  }
  thumbFinal.Set(k, final);
  return true;
}

int PBrowser::ImproveCell(int k) {
  const DBRecord &rec = pcont->rdisp[topleftIndex + k];
  _ImgStruct im{};
  im.xres = im.yres = ThumbSize();
  im.csp = &ICS_sRGB;
  tnMgr().GetThumbnail(&im, rec);
  if (!im.img) return 0;
  PfreeImage(&thumb[k]);
  thumb[k] = im;
  thumbFinal.Set(k);
  DrawThumb(k);
  return 1;
}

void PBrowser::UpdateScrollBar() {
  PWindow *w = GetWindow();
  if (!w) return;
  int n = ListSize();
  int scrollRows = ntcols > 0 ? CeilDiv(n, ntcols) - ntrows : 0;
  if (!thumbScroll && VisibleCells() > 0) {
    thumbScroll = w->NewScrollBar(ScrollBarBounds(), true);
    thumbScroll->SetIncrement(1);
    thumbScroll->SetHandler([this](PEvent &ev) {
      if (ntcols > 0) ScrollDown(ev.value - topleftIndex / ntcols);
      return int(PEShandled);
    });
  }
  if (!thumbScroll) return;
  thumbScroll->SetBounds(ScrollBarBounds());
  thumbScroll->SetRange(0, std::max(0, scrollRows));
  thumbScroll->SetPageSize(std::max(1, ntrows));
  thumbScroll->SetValue(ntcols > 0 ? topleftIndex / ntcols : 0);
  thumbScroll->SetVisible(visible);
}

int PBrowser::UpdateThumbs() {
  if (!pcont || tnDenom == 0) return 0;
  const int gen = ++generation, denom = tnDenom;
  ComputeGeometry();
  int n = ListSize();
  int scrollRows = ntcols > 0 ? CeilDiv(n, ntcols) - ntrows : 0;
  if (scrollRows > 0)
    topleftIndex -= topleftIndex % ntcols;
  else
    topleftIndex = 0;
  UpdateScrollBar();
  const int nvis = VisibleCells();
  FreeThumbs(nvis);
  PWindow *w = GetWindow();
  if (w && visible) {
    PRect pane = extent;
    pane.right -= kScrollWidth;
    w->FillRect(pane, kPWhite);
  }
  highlighted = false;
  insertIndex = -1;
  for (int k = 0; k < nvis; ++k) DrawThumb(k);
  // Quick thumbnails for the cells without an image, handing control to
  // the event loop every few cells (more often for larger thumbnails).
  const int every = tnDenom * (tnDenom + 1) / 2;
  for (int k = 0, done = 0; k < nvis; ++k) {
    if (thumb[k].img) continue;
    if (done > 0 && done % every == 0 && gPlatform) {
      checkEvents(0);
      if (ChangedUnder(gen, denom)) return nvis;
    }
    ++done;
    QuickThumbFor(k);
    DrawThumb(k);
  }
  idleImprovements(1.0);
  Drawn();
  return nvis;
}

bool PBrowser::PendingImprovements() const {
  if (!pcont || tnDenom == 0 || !visible) return false;
  for (int k = 0, n = VisibleCells(); k < n; ++k)
    if (!thumbFinal.Check(k) && !thumbFailed.Check(k)) return true;
  return false;
}

int PBrowser::ImproveDisplay(bool doall) {
  if (!pcont || tnDenom == 0) return 0;
  const int gen = generation, denom = tnDenom;
  int improved = 0;
  const int nvis = VisibleCells();
  for (int k = 0; k < nvis; ++k) {
    if (thumbFinal.Check(k) || thumbFailed.Check(k)) continue;
    if (ImproveCell(k)) {
      ++improved;
      if (!doall) break;
    } else {
      thumbFailed.Set(k);
    }
    if (doall && gPlatform) {
      checkEvents(0);
      if (ChangedUnder(gen, denom)) break;
    }
  }
  return improved;
}

// ---------------------------------------------------------------- drawing

void PBrowser::PBgetAffine(double m[6], int w, int h, int f) {
  static const double table[8][6] = {
      {1, 0, 0, 1, 0, 0},   {-1, 0, 0, 1, 1, 0}, {1, 0, 0, -1, 0, 2}, {-1, 0, 0, -1, 1, 2},
      {0, -1, -1, 0, 2, 1}, {0, 1, -1, 0, 2, 0}, {0, -1, 1, 0, 0, 1}, {0, 1, 1, 0, 0, 0}};
  // Translation entries: 1 stands for w, 2 for h.
  const double *t = table[f & 7];
  for (int i = 0; i < 4; ++i) m[i] = t[i];
  for (int i = 4; i < 6; ++i) m[i] = t[i] == 1 ? w : t[i] == 2 ? h : 0;
}

void PBrowser::QDrawImage(PWindow *w, const _ImgStruct &img, int x, int y, int f,
                          const PRect &clip) {
  if (!w || !img.img) return;
  const int iw = img.xres, ih = img.yres;
  const int oh = (f & 4) ? iw : ih;
  double a[6];
  PBgetAffine(a, iw, ih, f);
  // The table works with y upwards in both the picture and the result:
  // compose flip-in (row r to y = ih - r), the table, and flip-out
  // (Y to row oh - Y), then move to (x, y).
  //   X   = a0 u + a2 (ih - r) + a4
  //   row = oh - (a1 u + a3 (ih - r) + a5)
  double m[6];
  m[0] = a[0];
  m[1] = -a[1];
  m[2] = -a[2];
  m[3] = a[3];
  m[4] = a[2] * ih + a[4] + x;
  m[5] = oh - a[3] * ih - a[5] + y;
  w->DrawRGB(img.img, iw, ih, img.rowsize, m, clip);
}

void PBrowser::DrawThumb(int k) {
  PWindow *w = GetWindow();
  if (!w || !visible || !pcont || k < 0 || k >= VisibleCells()) return;
  const int t = ThumbSize();
  const int i = topleftIndex + k;
  const DBRecord &rec = pcont->rdisp[i];
  PRect box = CellImageBox(k);
  const int x = box.left, y = box.top;
  w->FillRoundRect(PRect{y - 4, x - 4, y + t + kL + 12, x + t + 12}, 8, kShadow);
  w->FillRoundRect(PRect{y - 8, x - 8, y + t + kL + 8, x + t + 8}, 8,
                   pcont->IsSelected(i) ? kFaceSelected : kFace);
  const char *label = FirstString(rec, PDBFtitle);
  if (!label || !*label) label = FirstString(rec, PDBFfile);
  w->DrawTextLine(PRect{y + t, x, y + t + kL, x + t}, Cut(label, std::min(t / 5, 80)), kPBlack,
                  true);
  const _ImgStruct &im = thumb[k];
  if (!im.img) return;
  int f = OrientFlags(rec);
  int ow = (f & 4) ? im.yres : im.xres, oh = (f & 4) ? im.xres : im.yres;
  QDrawImage(w, im, x + (t - ow) / 2, y + (t - oh) / 2, f, box);
}

void PBrowser::DrawThumbs() {
  for (int k = 0, n = VisibleCells(); k < n; ++k) DrawThumb(k);
}

void PBrowser::Show(bool on) {
  visible = on;
  if (thumbScroll) thumbScroll->SetVisible(on);
  if (listVScroll) listVScroll->SetVisible(on);
  if (listHScroll) listHScroll->SetVisible(on);
  if (on)
    Redraw();
  else
    Wipe();
}

void PBrowser::Redraw() {
  if (!visible) return;
  if (tnDenom == 0)
    DrawList();
  else if (pcont)
    UpdateThumbs();
  else if (PWindow *w = GetWindow())
    w->FillRect(extent, kPWhite);
  Drawn();
}

void PBrowser::Redisplay() {
  int keep = topleftIndex;
  int keepList = listTop;
  Clear();
  topleftIndex = keep < ListSize() ? keep : 0;
  listTop = keepList < ListSize() ? keepList : 0;
  Redraw();
}

// ---------------------------------------------------------------- scrolling

int PBrowser::ScrollDown(int nrdown) {
  if (tnDenom == 0) {
    int before = listTop;
    ListScrollTo(listTop + nrdown);
    return listTop - before;
  }
  if (ntcols <= 0 || !pcont) return 0;
  const int n = ListSize();
  const int above = CeilDiv(topleftIndex, ntcols);
  const int below = std::max(0, CeilDiv(n - topleftIndex, ntcols) - ntrows);
  nrdown = std::clamp(nrdown, -above, below);
  if (nrdown == 0) return 0;
  // Thumbnails that stay visible move to their new cells.
  const int shift = nrdown * ntcols;
  const int cells = std::min(ntrows * ntcols, int(kMaxThumbs));
  _ImgStruct moved[kMaxThumbs] = {};
  ABitMap movedFinal(kMaxThumbs);
  for (int k = 0; k < cells; ++k) {
    int nk = k - shift;
    if (thumb[k].img && nk >= 0 && nk < cells) {
      moved[nk] = thumb[k];
      movedFinal.Set(nk, thumbFinal.Check(k));
      thumb[k] = _ImgStruct{};
    }
  }
  FreeThumbs(0);
  for (int k = 0; k < cells; ++k) {
    thumb[k] = moved[k];
    thumbFinal.Set(k, movedFinal.Check(k));
  }
  topleftIndex = std::max(0, topleftIndex + shift);
  UpdateThumbs();
  return nrdown;
}

bool PBrowser::Wheel(PPoint pt, int xdel, int ydel, PEvent &) {
  if (!Inside(pt)) return false;
  idleImprovements(0);
  if (tnDenom == 0) {
    if (ydel) ListScrollTo(listTop - ydel);
    if (xdel) {
      listLeft = std::max(0, listLeft - xdel);
      DrawList();
    }
    return true;
  }
  ScrollDown(-ydel);
  return true;
}

// Scrolls the grid or the list so that display index i is visible.
void PBrowser::FocusScroll(int i) {
  if (i < 0 || i >= ListSize()) return;
  if (tnDenom == 0) {
    int rows = ListRows();
    if (i < listTop)
      ListScrollTo(i);
    else if (rows > 0 && i >= listTop + rows)
      ListScrollTo(i - rows + 1);
    else
      DrawList();
    return;
  }
  if (ntcols <= 0) return;
  int row = i / ntcols, top = topleftIndex / ntcols;
  if (row < top)
    ScrollDown(row - top);
  else if (row >= top + ntrows)
    ScrollDown(row - top - ntrows + 1);
  else
    DrawThumbs();
}

bool PBrowser::Key(int key, int mods) {
  if (!pcont) return false;
  idleImprovements(0);
  const int n = ListSize();
  const bool grid = tnDenom != 0;
  const int page = grid ? std::max(1, ntrows) : std::max(1, ListRows());
  switch (key) {
    case PKpageUp:
    case PKpageDown:
      ScrollDown(key == PKpageUp ? -page : page);
      return true;
    case PKhome:
    case PKend:
      ScrollDown(key == PKhome ? -n : n);
      return true;
    case PKreturn:
      if (SelectedCount() > 0) OpenSelection();
      return true;
    default:
      break;
  }
  int step = 0;
  if (key == PKleft) step = grid ? -1 : 0;
  if (key == PKright) step = grid ? 1 : 0;
  if (key == PKup) step = grid ? -std::max(1, ntcols) : -1;
  if (key == PKdown) step = grid ? std::max(1, ntcols) : 1;
  if (step == 0 || n == 0) return false;
  // Arrows move the focus record (the last one clicked or moved to);
  // shift extends the selection to it.
  int from = lastHit;
  if (from < 0 || from >= n || !pcont->IsSelected(from)) {
    from = -1;
    int s = 0;
    if (pcont->NextSelected(&s)) from = s;
  }
  int to = from < 0 ? (step > 0 ? topleftIndex : std::min(n - 1, topleftIndex)) : from + step;
  to = std::clamp(to, 0, n - 1);
  if (!(mods & PMshift)) pcont->SelectNone();
  pcont->Select(to, true);
  lastHit = to;
  FocusScroll(to);
  ShowSelection(false);
  return true;
}

// ---------------------------------------------------------------- clicks

int PBrowser::HitCell(PPoint pt) const {
  const int t = ThumbSize();
  if (t <= 0 || ntcols <= 0) return -1;
  const int px = pt.h - extent.left, py = pt.v - extent.top;
  if (px <= 15 || py <= 15) return -1;
  const int c = (px - 16) / (t + 24), r = (py - 16) / (t + kL + 24);
  if (c >= ntcols || r >= ntrows) return -1;
  if (px >= (c + 1) * (t + 24) + 8 || py >= (r + 1) * (t + kL + 24) + 8) return -1;
  const int k = r * ntcols + c;
  return k < VisibleCells() ? topleftIndex + k : -1;
}

bool PBrowser::Click(PPoint pt, int mods, PEvent &ev) {
  if (!Inside(pt)) return false;
  idleImprovements(0);
  lastClick = pt;
  if (tnDenom == 0)
    ListClick(pt, mods, ev);
  else
    ThumbClick(pt, mods, ev);
  return true;
}

void PBrowser::ThumbClick(PPoint pt, int mods, PEvent &ev) {
  if (!pcont) return;
  int hit = HitCell(pt);
  if (mods & PMoption) {
    if (hit >= 0) FocusThumb(hit);
    return;
  }
  const double now = ev.when >= 0 ? ev.when : Now();
  const double dct = gPlatform ? gPlatform->DoubleClickTime() : 0.5;
  if (hit >= 0 && (ev.clickCount > 1 || now - lastUpTime <= dct) && hit == lastHit &&
      pcont->IsSelected(hit)) {
    lastUpTime = -1e9;
    OpenSelection();
    return;
  }
  lastUpTime = now;
  if (hit >= 0 && (mods & PMshift)) {
    pcont->Select(hit, true);
    int from = -1;
    for (int i = hit - 1; i >= 0 && from < 0; --i)
      if (pcont->IsSelected(i)) from = i;
    if (from < 0)
      for (int i = hit + 1, n = ListSize(); i < n && from < 0; ++i)
        if (pcont->IsSelected(i)) from = i;
    if (from >= 0)
      for (int i = std::min(from, hit); i <= std::max(from, hit); ++i) pcont->Select(i, true);
  } else if (hit >= 0 && (mods & PMcommand)) {
    bool was = pcont->IsSelected(hit);
    pcont->Select(hit, !was);
    if (was) hit = -1;
  } else {
    if (hit < 0 || !pcont->IsSelected(hit)) pcont->SelectNone();
    if (hit >= 0) pcont->Select(hit, true);
  }
  lastHit = hit;
  ShowSelection(false);
}

// ---------------------------------------------------------------- preview

const char *PBrowser::FieldText(const DBRecord &rec, int fid, char *buf, int len) {
  const char *s = buf && len > 0 ? rec.FormatField(fid, buf, len) : nullptr;
  return s ? s : "";
}

std::string PBrowser::FocusText(const DBRecord &rec) {
  std::string s;
  char buf[1024];
  auto line = [&](const char *fmt, const char *v) {
    if (!v || !*v) return;
    snprintf(buf, sizeof buf, fmt, v);
    s += buf;
  };
  // A catalog field as displayed; empty when it has no value or none the
  // formatter can show, which leaves its line out like a missing value.
  auto formatted = [&](PDBFieldID id) -> std::string {
    if (PDBgetField(rec, id).GetNV() <= 0) return {};
    int fid = rec.GetFieldInfo() ? rec.GetFieldInfo()->XlateID(&PDBFInfo, id) : id;
    return FieldText(rec, fid, buf, sizeof buf);
  };
  line("File '%s'\n", FirstString(rec, PDBFfile));
  line("Folder '%s'\n", FirstString(rec, PDBFlocation));
  line("Subject: %s\n", FirstString(rec, PDBFsubject));
  line("Title: %s\n", FirstString(rec, PDBFtitle));
  if (std::string d = formatted(PDBFcapdate); !d.empty()) s += "Captured " + d + "\n";
  line("Owner: %s\n", FirstString(rec, PDBFowner));
  const DBField &kw = PDBgetField(rec, PDBFkeyword);
  if (kw.GetNV() > 0) {
    s += std::string("Keywords: ") + (kw.GetString(0) ? kw.GetString(0) : "");
    for (int v = 1; v < std::min(kw.GetNV(), 16); ++v)
      s += std::string(", ") + (kw.GetString(v) ? kw.GetString(v) : "");
    s += "\n";
  }
  const DBField &cm = PDBgetField(rec, PDBFcomment);
  for (int v = 0; v < std::min(cm.GetNV(), 16); ++v) line("Comment: %s\n", cm.GetString(v));
  const DBField &xs = PDBgetField(rec, PDBFxsize), &ys = PDBgetField(rec, PDBFysize);
  if (xs.GetNV() > 0 && ys.GetNV() > 0) {
    snprintf(buf, sizeof buf, "%ldx%ld ", xs.GetInt(), ys.GetInt());
    s += buf;
    const char *fmt = FirstString(rec, PDBFformat);
    s += fmt && *fmt ? fmt : "image";
    const DBField &nb = PDBgetField(rec, PDBFnbytes);
    snprintf(buf, sizeof buf, " (%ld Kbytes)\n", nb.GetNV() > 0 ? (nb.GetInt() + 1023) / 1024 : 0L);
    s += buf;
  }
  const std::string et = formatted(PDBFexptime), ap = formatted(PDBFaperture);
  if (!et.empty() && !ap.empty()) {
    std::string e = "Exposure: " + et + " @ " + ap;
    const DBField &asa = PDBgetField(rec, PDBFasa);
    if (asa.GetNV() > 0) {
      snprintf(buf, sizeof buf, ", ASA %.0f", double(asa.GetFloat()));
      e += buf;
    }
    s += e + "\n";
  }
  const DBField &fl = PDBgetField(rec, PDBFflash);
  if (fl.GetNV() > 0 && fl.GetInt() != 0) {
    if (std::string f = formatted(PDBFflash); !f.empty()) s += "Flash " + f + "\n";
  } else if (std::string w = formatted(PDBFwhitebal); !w.empty()) {
    s += "White balance " + w + "\n";
  }
  return s;
}

void PBrowser::FocusThumb(int i) {
  PWindow *w = GetWindow();
  if (!w || !pcont || i < 0 || i >= ListSize()) return;
  const DBRecord &rec = pcont->rdisp[i];
  std::string text = FocusText(rec);
  int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
  _ImgStruct big{};
  if (tnDenom != 1) {
    big.xres = big.yres = kPreviewSize;
    big.csp = &ICS_sRGB;
    tnMgr().GetThumbnail(&big, rec);
  }
  const int f = OrientFlags(rec);
  const int iw = big.img ? ((f & 4) ? big.yres : big.xres) : 0;
  const int ih = big.img ? ((f & 4) ? big.xres : big.yres) : 0;
  const int bw = std::max(iw, 300) + 16, bh = ih + lines * kL + 24;
  // Centred on the mouse (else on the record's cell), moved inside the pane.
  PRect hitBox = CellImageBox(std::max(0, i - topleftIndex));
  int cx = tnDenom ? (hitBox.left + hitBox.right) / 2 : (extent.left + extent.right) / 2;
  int cy = tnDenom ? (hitBox.top + hitBox.bottom) / 2 : (extent.top + extent.bottom) / 2;
  if (Inside(lastClick)) cx = lastClick.h, cy = lastClick.v;
  PRect box{cy - bh / 2, cx - bw / 2, cy - bh / 2 + bh, cx - bw / 2 + bw};
  auto fit = [](int &lo, int &hi, int min, int max) {
    if (hi > max) lo -= hi - max, hi = max;
    if (lo < min) hi += min - lo, lo = min;
  };
  fit(box.left, box.right, extent.left, extent.right - kScrollWidth);
  fit(box.top, box.bottom, extent.top, extent.bottom);
  w->FillRect(box, kPWhite);
  w->FrameRect(box, 1, kPBlack);
  if (big.img) QDrawImage(w, big, box.left + (bw - iw) / 2, box.top + 8, f, box);
  PRect tr{box.top + 8 + ih + 8, box.left + 8, box.bottom - 4, box.right - 8};
  size_t at = 0;
  for (int ln = 0; at < text.size() && tr.top < tr.bottom; ++ln) {
    size_t nl = text.find('\n', at);
    w->DrawTextLine(PRect{tr.top, tr.left, tr.top + kL, tr.right}, text.substr(at, nl - at),
                    kPBlack, false);
    tr.top += kL;
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  PfreeImage(&big);
  // Shown while the button is held, at most 30 seconds.
  const double until = Now() + 30;
  while (gPlatform && gPlatform->StillDown() && Now() < until) gPlatform->ProcessEvents(0.05);
  Redisplay();
}

// ---------------------------------------------------------------- insertion mark

int PBrowser::InsertionPoint(PPoint pt) {
  ClearInsertion();
  if (tnDenom == 0 || ntrows <= 0 || ntcols <= 0) return -1;
  const int t = ThumbSize();
  int row = std::clamp((pt.v - extent.top - 24) / (t + kL + 24), 0, ntrows - 1);
  const int lastRow = std::max(0, (VisibleCells() - 1) / ntcols);
  int col = (pt.h + (t + 24) / 2 - extent.left - 24) / (t + 24);
  col = std::clamp(col, 0, row >= lastRow ? ntcols : ntcols - 1);
  insertIndex = std::min(row * ntcols + topleftIndex + col, ListSize());
  DrawInsertion(true);
  return insertIndex;
}

void PBrowser::ClearInsertion() {
  if (insertIndex >= 0) DrawInsertion(false);
  insertIndex = -1;
}

void PBrowser::DrawInsertion(bool doit) {
  PWindow *w = GetWindow();
  if (!w || insertIndex < 0 || tnDenom == 0 || ntcols <= 0) return;
  const int t = ThumbSize();
  int k = insertIndex - topleftIndex;
  int row = k / ntcols, col = k % ntcols;
  // The start of the row after the last visible one: after the last cell.
  if (col == 0 && row == ntrows && k > 0) row -= 1, col = ntcols;
  if (k < 0 || row >= ntrows) return;
  int x = extent.left + 13 + col * (t + 24), y = extent.top + 24 + row * (t + kL + 24);
  w->FillRect(PRect{y, x, y + t + kL, x + 2}, doit ? kInsertMark : kPWhite);
}

void PBrowser::Highlight(bool doit) {
  if (doit == highlighted) return;
  highlighted = doit;
  PWindow *w = GetWindow();
  if (!w) return;
  PRect r = extent;
  r.right -= kScrollWidth;
  w->FrameRect(r, 2, doit ? w->HighlightColor() : kPWhite);
}

// ---------------------------------------------------------------- selection and sorting

void PBrowser::Select(int i, bool on) {
  if (pcont) pcont->Select(i, on);
}

void PBrowser::SelectAll() {
  if (!pcont) return;
  pcont->SelectAll();
  ShowSelection(false);
}

void PBrowser::SelectNone() {
  if (!pcont) return;
  pcont->SelectNone();
  ShowSelection(false);
}

void PBrowser::SelectInverse() {
  if (!pcont) return;
  pcont->SelectInverse();
  ShowSelection(false);
}

void PBrowser::ShowSelection(bool scroll) {
  if (!pcont) return;
  const int n = ListSize(), nsel = SelectedCount();
  if (!quiet) {
    char buf[96] = "";
    if (n > 0) snprintf(buf, sizeof buf, "%d of %d records selected", nsel, n);
    PReportStatus(buf);
  }
  int first = 0;
  bool any = pcont->NextSelected(&first);
  if (tnDenom == 0) {
    if (scroll && any)
      FocusScroll(first);
    else
      DrawList();
    return;
  }
  if (scroll && any && ntcols > 0) {
    int row = first / ntcols, top = topleftIndex / ntcols;
    if (row < top || row >= top + ntrows) {
      ScrollDown(row - top);
      return;
    }
  }
  DrawThumbs();
}

void PBrowser::SortDisplay(int fid, bool rev) {
  if (!pcont) return;
  DBRecordList &rl = pcont->rdisp;
  const DBFieldInfo *fi = rl.GetFieldInfo();
  if (fid >= 0) {
    int did = fi ? fi->XlateID(&PDBFInfo, fid) : fid;
    if (did >= 0) rl.SortOrder().PushSort(did, rev);
  }
  if (rl.SortOrder().GetNSort() > 0) pcont->SortDisplay();
  if (sorted) sorted(*pcont);
  if (!quiet) {
    char buf[64];
    snprintf(buf, sizeof buf, "%d records", ListSize());
    PReportStatus(buf);
  }
  Redisplay();
}

int PBrowser::GetSort(bool *rev) const {
  if (!pcont) return -1;
  const DBRecordList &rl = pcont->rdisp;
  int id = rl.SortOrder().GetSort(0, rev);
  if (id < 0) return -1;
  const DBFieldInfo *fi = rl.GetFieldInfo();
  return fi ? PDBFInfo.XlateID(fi, id) : id;
}

// ---------------------------------------------------------------- displayed fields

void PBrowser::SetDisplayFields(int sel) {
  dfSel = sel;
  dfBMap.NewBitMap(0);
  listBuilt = false;
  FreeThumbs(0);
}

void PBrowser::ClearDisplayFields() {
  dfCount = 0;
  dfSel = 0;
  listBuilt = false;
}

bool PBrowser::AddDisplayField(int id) {
  if (dfCount >= kMaxFields || id < 0 || id >= PDBFend) return false;
  dfOrder[dfCount++] = id;
  listBuilt = false;
  return true;
}

void PBrowser::SetDisplayFieldList(const int *ids, int n) {
  ClearDisplayFields();
  for (int i = 0; i < n; ++i) AddDisplayField(ids[i]);
}

void PBrowser::SetCellSize(int h, int w) {
  if (h > 0) csiz.v = h;
  if (w > 0) csiz.h = w;
  cwidth = std::clamp(w / 7, 1, 127);
  listBuilt = false;
}

int PBrowser::DisplayedFields(int *ids) const {
  if (!pcont) return 0;
  const DBRecordList &rl = pcont->rdisp;
  const DBFieldInfo *fi = rl.GetFieldInfo();
  if (!fi) return 0;
  int n = 0;
  if (dfSel == 0) {
    for (int k = 0; k < dfCount; ++k) {
      int id = fi->XlateID(&PDBFInfo, dfOrder[k]);
      if (id >= 0) ids[n++] = id;
    }
    return n;
  }
  for (int id = 0; id < fi->GetNFields() && n < kMaxFields; ++id) {
    if (dfBMap.Length() > 0 && !dfBMap.Check(id)) continue;
    const DBFDetails *d = fi->GetDetails(id);
    int flags = d ? d->flags : 0;
    if ((dfSel & 8) && !(flags & DBFDsummary)) continue;
    if (!(dfSel & 4) && (flags & DBFDhidden) && !(flags & DBFDsummary)) continue;
    if (!(dfSel & 2)) {
      bool any = false;
      for (int r = 0, nr = rl.GetSize(); r < nr && !any; ++r) {
        const DBField *f = rl[r].GetField(id);
        any = f && f->GetNV() > 0;
      }
      if (!any) continue;
    }
    ids[n++] = id;
  }
  return n;
}

// ---------------------------------------------------------------- list view

PRect PBrowser::ListArea() const {
  return PRect{extent.top + csiz.v, extent.left, extent.bottom - kScrollWidth,
               extent.right - kScrollWidth};
}

int PBrowser::ListRows() const {
  return std::max(0, ListArea().Height() / std::max(1, csiz.v));
}

int PBrowser::ListScrollTo(int row) {
  const int n = ListSize(), rows = ListRows();
  listTop = std::clamp(row, 0, std::max(0, n - rows));
  DrawList();
  return listTop;
}

void PBrowser::DrawListHeader() {
  PWindow *w = GetWindow();
  if (!w || !pcont) return;
  const int *ids = listFields;
  const int nf = nListFields;
  const DBFieldInfo *fi = pcont->rdisp.GetFieldInfo();
  PRect head{extent.top, extent.left, extent.top + csiz.v, extent.right - kScrollWidth};
  w->FillRect(head, kHeaderFace);
  for (int c = listLeft, x = head.left; c < nf && x < head.right; ++c, x += csiz.h) {
    PRect cell{head.top, x + 4, head.bottom, std::min(x + csiz.h, head.right)};
    w->DrawTextLine(cell, fi ? fi->GetName(ids[c]) : "", kPBlack, false);
  }
}

void PBrowser::DrawList() {
  PWindow *w = GetWindow();
  if (!w || !visible) return;
  if (thumbScroll) {
    w->DisposeControl(thumbScroll);
    thumbScroll = nullptr;
  }
  w->FillRect(extent, kPWhite);
  if (!pcont) return;
  if (!listBuilt) nListFields = DisplayedFields(listFields);
  listBuilt = true;
  const int *ids = listFields;
  const int nf = nListFields;
  const int n = ListSize(), rows = ListRows();
  listTop = std::clamp(listTop, 0, std::max(0, n - rows));
  listLeft = std::clamp(listLeft, 0, std::max(0, nf - 1));
  PRect area = ListArea();
  if (!listVScroll) {
    listVScroll = w->NewScrollBar(PRect{}, true);
    listVScroll->SetHandler([this](PEvent &ev) {
      if (ev.value != listTop) ListScrollTo(ev.value);
      return int(PEShandled);
    });
  }
  if (!listHScroll) {
    listHScroll = w->NewScrollBar(PRect{}, false);
    listHScroll->SetHandler([this](PEvent &ev) {
      if (ev.value != listLeft) {
        listLeft = ev.value;
        DrawList();
      }
      return int(PEShandled);
    });
  }
  listVScroll->SetBounds(PRect{extent.top, extent.right - kScrollWidth, area.bottom, extent.right});
  listVScroll->SetRange(0, std::max(0, n - rows));
  listVScroll->SetPageSize(std::max(1, rows));
  listVScroll->SetValue(listTop);
  listHScroll->SetBounds(PRect{area.bottom, extent.left, extent.bottom, area.right});
  listHScroll->SetRange(0, std::max(0, nf - 1));
  listHScroll->SetPageSize(std::max(1, area.Width() / std::max(1, csiz.h)));
  listHScroll->SetValue(listLeft);
  DrawListHeader();
  char buf[128];
  const int len = std::min(cwidth + 1, int(sizeof buf));
  const PColor sel = w->HighlightColor();
  for (int r = 0; r < rows && listTop + r < n; ++r) {
    const int i = listTop + r;
    const DBRecord &rec = pcont->rdisp[i];
    const int y = area.top + r * csiz.v;
    if (pcont->IsSelected(i)) w->FillRect(PRect{y, area.left, y + csiz.v, area.right}, sel);
    for (int c = listLeft, x = area.left; c < nf && x < area.right; ++c, x += csiz.h) {
      const char *s = FieldText(rec, ids[c], buf, len);
      if (!*s) continue;
      PRect cell{y, x + 4, y + csiz.v, std::min(x + csiz.h, area.right)};
      w->DrawTextLine(cell, s, pcont->IsSelected(i) ? kPWhite : kPBlack, false);
    }
  }
}

void PBrowser::ListClick(PPoint pt, int mods, PEvent &ev) {
  if (!pcont) return;
  PRect area = ListArea();
  if (pt.v < area.top || pt.v >= area.bottom || pt.h >= area.right) return;
  const int row = listTop + (pt.v - area.top) / std::max(1, csiz.v);
  const int n = ListSize();
  const int hit = row < n ? row : -1;
  if (mods & PMoption) {
    if (hit >= 0) FocusThumb(hit);
    return;
  }
  if (ev.clickCount > 1 && hit >= 0 && pcont->IsSelected(hit)) {
    OpenSelection();
    return;
  }
  // Rows are selected whole: plain click selects one row, shift a range
  // from the last clicked row, command toggles one.
  if (hit >= 0 && (mods & PMshift) && lastHit >= 0 && lastHit < n) {
    for (int i = std::min(lastHit, hit); i <= std::max(lastHit, hit); ++i) pcont->Select(i, true);
    lastHit = hit;
  } else if (hit >= 0 && (mods & PMcommand)) {
    pcont->Select(hit, !pcont->IsSelected(hit));
    lastHit = hit;
  } else {
    pcont->SelectNone();
    if (hit >= 0) pcont->Select(hit, true);
    lastHit = hit;
  }
  ShowSelection(false);
}
