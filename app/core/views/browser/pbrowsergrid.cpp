// The browser's grid of thumbnails: filling and improving the cells,
// drawing them, clicks on them and the insertion mark.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "core/views/browser/pbrowser.h"
#include "core/views/browser/pbrowserparts.h"
#include "display/porient.h"
#include "thumb/pthumb.h"

using namespace browserparts;

// ---------------------------------------------------------------- thumbnails

void PBrowser::FreeThumb(int k) {
  // All five per-cell records are reset together, so an empty slot never keeps a token or bit from
  // its last image. Clearing the failed bit lets the cell be asked for a real thumbnail again.
  PfreeImage(&thumb[k]);
  thumb[k] = _ImgStruct{};
  if (thumbRec[k].GetNFields() > 0) thumbRec[k].Init();
  thumbToken[k] = nullptr;
  thumbFinal.Reset(k);
  thumbFailed.Reset(k);
}

void PBrowser::FreeThumbs(int from) {
  for (int k = std::max(0, from); k < kMaxThumbs; ++k) FreeThumb(k);
}

void PBrowser::DisposeScrollBars() {
  // The bars of both views are handled, so a change of view leaves none behind. The pointers
  // become null even without a window, and UpdateScrollBar creates the grid's bar again when it
  // finds null.
  PWindow *w = GetWindow();
  for (PControl **c : {&thumbScroll, &listVScroll, &listHScroll}) {
    if (*c && w) w->DisposeControl(*c);
    *c = nullptr;
  }
}

void PBrowser::Clear() {
  if (PWindow *w = GetWindow(); w && visible && extent.Width() > 0) w->FillRect(extent, kPWhite);
  // The scroll positions topleftIndex and listTop are left as they are. The new generation tells a
  // grid loop waiting in checkEvents that its cells are gone.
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

bool PBrowser::QuickThumbFor(int k, _ImgReader *ir) {
  const DBRecord &rec = pcont->rdisp[topleftIndex + k];
  _ImgStruct &im = thumb[k];
  // The slot is overwritten without freeing, so callers must pass a cell that holds no image; both
  // callers test this first. The resolution fields carry the size wanted.
  im = _ImgStruct{};
  im.xres = im.yres = ThumbSize();
  im.csp = &ICS_sRGB;
  ++quickMade;
  bool final = tnMgr().QuickThumb(&im, rec, ir);
  if (!im.img) {
    FreeThumb(k);
    return false;
  }
  thumbRec[k] = rec;
  thumbToken[k] = rec.LinkToken();
  // The manager may report that the quick image is already the real one. The cell is then marked
  // final and the idle improvement passes it by.
  thumbFinal.Set(k, final);
  return true;
}

void PBrowser::QuickThumbFrom(int i, _ImgReader *ir) {
  if (!pcont || tnDenom == 0 || !ir) return;
  const int k = i - topleftIndex;
  // The index is tested against the page as last laid out. Nothing is drawn: the next UpdateThumbs
  // finds the image in its cell and does not make it a second time.
  if (k < 0 || k >= VisibleCells() || thumb[k].img) return;
  QuickThumbFor(k, ir);
}

int PBrowser::ImproveCell(int k) {
  const DBRecord &rec = pcont->rdisp[topleftIndex + k];
  // The real thumbnail is made in a local image, so the quick one stays on screen when none comes.
  // The old pixels are freed only once a replacement exists. Marking the failure is left to
  // ImproveDisplay.
  _ImgStruct im{};
  im.xres = im.yres = ThumbSize();
  im.csp = &ICS_sRGB;
  tnMgr().GetThumbnail(&im, rec);
  if (!im.img) return 0;
  PfreeImage(&thumb[k]);
  thumb[k] = im;
  thumbRec[k] = rec;
  thumbToken[k] = rec.LinkToken();
  thumbFinal.Set(k);
  DrawThumb(k);
  return 1;
}

void PBrowser::UpdateScrollBar() {
  PWindow *w = GetWindow();
  if (!w) return;
  int n = ListSize();
  int scrollRows = ntcols > 0 ? CeilDiv(n, ntcols) - ntrows : 0;
  // The bar is created only once there is a cell to show, and reused afterwards.
  if (!thumbScroll && VisibleCells() > 0) {
    thumbScroll = w->NewScrollBar(ScrollBarBounds(), true);
    thumbScroll->SetIncrement(1);
    thumbScroll->SetHandler([this](PEvent &ev) {
      // The bar's value is a row number, while ScrollDown wants a difference. A value equal to the
      // current row gives 0, and ScrollDown then returns without laying out the grid.
      if (ntcols > 0) ScrollDown(ev.value - topleftIndex / ntcols);
      return int(PEShandled);
    });
  }
  if (!thumbScroll) return;
  thumbScroll->SetBounds(ScrollBarBounds());
  // The range counts the rows that can be scrolled away: 37 records in 5 columns with 3 rows
  // visible give 0 to 5.
  thumbScroll->SetRange(0, std::max(0, scrollRows));
  thumbScroll->SetPageSize(std::max(1, ntrows));
  thumbScroll->SetValue(ntcols > 0 ? topleftIndex / ntcols : 0);
  thumbScroll->SetVisible(visible);
}

int PBrowser::UpdateThumbs() {
  if (!pcont || tnDenom == 0) return 0;
  // Taking a new generation also stops an older call of this method that is waiting in checkEvents
  // further up the stack, so only the newest layout goes on filling cells.
  const int gen = ++generation, denom = tnDenom;
  ComputeGeometry();
  int n = ListSize();
  // When all rows fit, the grid starts at record 0. Otherwise topleftIndex is rounded down to a
  // row start: going from 5 to 4 columns with topleftIndex 10 gives 8, and the image in cell 0
  // moves to cell 2. A positive scrollRows implies ntcols is above 0, so the remainder is defined.
  int scrollRows = ntcols > 0 ? CeilDiv(n, ntcols) - ntrows : 0;
  const int wasTop = topleftIndex;
  if (scrollRows > 0)
    topleftIndex -= topleftIndex % ntcols;
  else
    topleftIndex = 0;
  // A grid laid out anew with another number of columns may start at
  // another record: the images stay with their records.
  ShiftThumbs(topleftIndex - wasTop);
  UpdateScrollBar();
  const int nvis = VisibleCells();
  FreeThumbs(nvis);
  // Records of a sorted list find the images they had.
  if (!kept.empty()) {
    for (int k = 0; k < nvis; ++k)
      if (!thumb[k].img) AdoptKept(k);
    // Images not adopted by now belong to records outside the page and are released.
    DropKept();
  }
  PWindow *w = GetWindow();
  if (w && visible) {
    PRect pane = extent;
    pane.right -= kScrollWidth;
    w->FillRect(pane, kPWhite);
  }
  highlighted = false;
  insertIndex = -1;
  // Frames, labels and the images at hand are drawn first, so the page is readable before the
  // slower work below begins.
  for (int k = 0; k < nvis; ++k) DrawThumb(k);
  // Quick thumbnails for the cells without an image, handing control to
  // the event loop every few cells (more often for larger thumbnails).
  const int every = tnDenom * (tnDenom + 1) / 2;
  for (int k = 0, done = 0; k < nvis; ++k) {
    if (thumb[k].img) continue;
    if (done > 0 && done % every == 0 && gPlatform) {
      checkEvents(0);
      // An event may have scrolled, cleared or replaced the grid, which makes nvis and the
      // remaining cell numbers stale, so the loop must not touch another cell.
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
  // A cell without any image counts as pending too, since neither of its bits is set.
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
      // Without doall one success ends the call, but failures do not: if cell 1 yields nothing and
      // cell 2 succeeds, both are handled in one call and 1 is returned. The failed bit keeps cell
      // 1 from using up later calls.
      ++improved;
      if (!doall) break;
    } else {
      thumbFailed.Set(k);
    }
    // Only the full run hands over control, as the single step returns to its caller soon anyway.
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
  // For a horizontal flip of an image 100 wide, the result is -1 0 0 1 100 0, so the left edge
  // lands at 100 and the right edge at 0.
  for (int i = 4; i < 6; ++i) m[i] = t[i] == 1 ? w : t[i] == 2 ? h : 0;
}

void PBrowser::QDrawImage(PWindow *w, const _ImgStruct &img, int x, int y, int f,
                          const PRect &clip) {
  if (!w || !img.img) return;
  const int iw = img.xres, ih = img.yres;
  // Exchanging the axes makes the picture's width the height of the result, which the flip back to
  // downward rows needs.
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
  // Without orientation flags the image height cancels out and only the move to (x, y) remains.
  // With a vertical flip of 100 rows, row 0 lands at y + 100 and the scale is -1.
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
  // The order is back to front: the shadow, then the face 4 pixels up and left of it, then the
  // label and the image. Painting the face again also covers the old image and selection colour.
  w->FillRoundRect(PRect{y - 4, x - 4, y + t + kL + 12, x + t + 12}, 8, kShadow);
  w->FillRoundRect(PRect{y - 8, x - 8, y + t + kL + 8, x + t + 8}, 8,
                   pcont->IsSelected(i) ? kFaceSelected : kFace);
  const char *label = FirstString(rec, PDBFtitle);
  // A record without a title is labelled with its file name.
  if (!label || !*label) label = FirstString(rec, PDBFfile);
  w->DrawTextLine(PRect{y + t, x, y + t + kL, x + t}, Cut(label, std::min(t / 5, 80)), kPBlack,
                  true);
  const _ImgStruct &im = thumb[k];
  if (!im.img) return;
  int f = OrientFlags(rec);
  // The size after orientation is what gets centred. An image of 160 by 120 in a 160 cell sits 20
  // pixels down; with the axes exchanged it sits 20 pixels to the right instead.
  int ow = (f & 4) ? im.yres : im.xres, oh = (f & 4) ? im.xres : im.yres;
  QDrawImage(w, im, x + (t - ow) / 2, y + (t - oh) / 2, f, box);
}

void PBrowser::DrawThumbs() {
  for (int k = 0, n = VisibleCells(); k < n; ++k) DrawThumb(k);
}

void PBrowser::Show(bool on) {
  // The flag is set first because Redraw and DrawThumb do nothing while it is false.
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
  // The text comes after the view has been painted, since painting fills the pane and would cover
  // it.
  if (PWindow *w = GetWindow(); w && !emptyText.empty() && ListSize() == 0) {
    const int third = extent.Height() / 3;
    w->DrawTextBox(PRect{extent.top + third, extent.left + 24, extent.bottom, extent.right - 24},
                   emptyText, true);
  }
  Drawn();
}

void PBrowser::Redisplay() {
  int keep = topleftIndex;
  int keepList = listTop;
  Clear();
  // A position beyond the end of a shortened list falls back to the start instead of showing an
  // empty page.
  topleftIndex = keep < ListSize() ? keep : 0;
  listTop = keepList < ListSize() ? keepList : 0;
  Redraw();
}

// ---------------------------------------------------------------- clicks

int PBrowser::HitCell(PPoint pt) const {
  const int t = ThumbSize();
  if (t <= 0 || ntcols <= 0) return -1;
  const int px = pt.h - extent.left, py = pt.v - extent.top;
  // Integer division rounds towards zero, so a point just left of or above the first cell would
  // otherwise count as column or row 0.
  if (px <= 15 || py <= 15) return -1;
  const int c = (px - 16) / (t + 24), r = (py - 16) / (t + kL + 24);
  if (c >= ntcols || r >= ntrows) return -1;
  // The cell's face is T + 16 wide and the next begins 8 pixels after it. With T = 160 the first
  // column takes offsets 16 to 191, and 192 to 199 hit nothing.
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
  // The preview leaves the selection, lastHit and the double-click time unchanged.
  if (mods & PMoption) {
    if (hit >= 0) FocusThumb(hit);
    return;
  }
  const double now = ev.when >= 0 ? ev.when : Now();
  const double dct = gPlatform ? gPlatform->DoubleClickTime() : 0.5;
  // A second click opens only on the same, still selected record. A command click that deselects
  // stores -1 in lastHit, so a quick repeat on that record selects it again instead of opening.
  if (hit >= 0 && (ev.clickCount > 1 || now - lastUpTime <= dct) && hit == lastHit &&
      pcont->IsSelected(hit)) {
    // The time is reset so that a third quick click is not paired with the second by time.
    lastUpTime = -1e9;
    OpenSelection();
    return;
  }
  lastUpTime = now;
  if (hit >= 0 && (mods & PMshift)) {
    pcont->Select(hit, true);
    // The range runs to the nearest selected record before the click, or failing that the nearest
    // after it. With 3 and 12 selected, a click on 8 adds 4 to 8 and leaves 12 selected. With no
    // other selection only the clicked record is selected.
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
    // A plain click on a selected record keeps the others selected, so that a whole selection can
    // be dragged. A click on empty space clears it.
    if (hit < 0 || !pcont->IsSelected(hit)) pcont->SelectNone();
    if (hit >= 0) pcont->Select(hit, true);
  }
  lastHit = hit;
  ShowSelection(false);
  // A drag of the selection starts when the mouse moves with the button
  // still down.
  if (hit >= 0 && pcont->IsSelected(hit) && dragRecords) dragRecords(this, &ev);
}

// ---------------------------------------------------------------- insertion mark

int PBrowser::InsertionPoint(PPoint pt) {
  ClearInsertion();
  if (tnDenom == 0 || ntrows <= 0 || ntcols <= 0) return -1;
  const int t = ThumbSize();
  int row = std::clamp((pt.v - extent.top - 24) / (t + kL + 24), 0, ntrows - 1);
  const int lastRow = std::max(0, (VisibleCells() - 1) / ntcols);
  // Half a cell is added so that the nearest gap is chosen. With T = 160 the mark passes from
  // before the first cell to after it at offset 116 from the pane's left edge.
  int col = (pt.h + (t + 24) / 2 - extent.left - 24) / (t + 24);
  // Only the last row allows a position after its final column; in other rows that index is the
  // start of the next row. The limit to ListSize below covers a last row that is not full.
  col = std::clamp(col, 0, row >= lastRow ? ntcols : ntcols - 1);
  insertIndex = std::min(row * ntcols + topleftIndex + col, ListSize());
  DrawInsertion(true);
  return insertIndex;
}

void PBrowser::ClearInsertion() {
  // Erasing needs the old index, so it must come before the reset.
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
  // The mark is 2 pixels wide and stands between the shadow of the cell before, which ends at
  // offset 12, and the face of the next, which begins at 16. It therefore covers only white
  // background, and painting it white removes it.
  int x = extent.left + 13 + col * (t + 24), y = extent.top + 24 + row * (t + kL + 24);
  w->FillRect(PRect{y, x, y + t + kL, x + 2}, doit ? kInsertMark : kPWhite);
}

void PBrowser::Highlight(bool doit) {
  // Repeated calls while a drag stays over the pane draw nothing. UpdateThumbs and Clear paint
  // over the frame and reset the flag, so the next call draws it again.
  if (doit == highlighted) return;
  highlighted = doit;
  PWindow *w = GetWindow();
  if (!w) return;
  PRect r = extent;
  r.right -= kScrollWidth;
  w->FrameRect(r, 2, doit ? w->HighlightColor() : kPWhite);
}
