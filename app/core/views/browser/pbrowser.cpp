// The browser: its context, what the shell asks of it, geometry,
// scrolling and keys, selection and sorting, and the displayed fields.
#include "core/views/browser/pbrowser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "core/views/browser/pbrowserparts.h"
#include "display/porient.h"
#include "thumb/pthumb.h"

using namespace browserparts;

bool PBrowser::quiet = false;

// The manager is built on the first call and shared by every browser, so no thumbnail machinery
// exists until a grid asks for an image.
PThumbnailer &PBrowser::tnMgr() {
  static PThumbnailer mgr;
  return mgr;
}

// Both bitmaps get one bit per thumbnail slot at once, so cell numbers below kMaxThumbs can be
// tested before any layout. tnDenom starts at 0, which means a new browser is in list view.
PBrowser::PBrowser(PContext *pc) : pcont(pc), thumbFinal(kMaxThumbs), thumbFailed(kMaxThumbs) {
  grav = PGleft | PGtop | PGright | PGbottom;
  minsize = PPoint{200, 200};
}

PBrowser::~PBrowser() {
  NoChange();
  DropKept();
  FreeThumbs(0);
  DisposeScrollBars();
}

// The images belong to records of the old context, so they go before anything is drawn from the
// new one. Raising generation ends a grid loop that is waiting in the event loop. Nothing is drawn
// here; the caller redraws.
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
  // Only a lone selection can answer yes. The album field may hold several values, and one exact,
  // case-sensitive match is enough.
  if (!pcont || !album || !*album || pcont->TotalSelected() != 1) return false;
  int i = 0;
  if (!pcont->NextSelected(&i)) return false;
  const DBField &f = PDBgetField(pcont->rdisp[i], PDBFalbum);
  for (int v = 0; v < f.GetNV(); ++v)
    if (const char *s = f.GetString(v); s && !strcmp(s, album)) return true;
  return false;
}

void PBrowser::SetThumbDenominator(int d) {
  // A value outside the five accepted ones becomes 0, the list view. Asking for the current value
  // returns before Clear and so keeps the thumbnails made so far.
  if (d != 0 && d != 1 && d != 2 && d != 4 && d != 8) d = 0;
  if (d == tnDenom) return;
  Clear();
  tnDenom = d;
}

// ---------------------------------------------------------------- geometry

void PBrowser::ComputeGeometry() {
  int t = ThumbSize();
  // In list view the grid has no cells. Zero columns is also the signal other methods test before
  // they divide by ntcols.
  if (t <= 0) {
    ntrows = ntcols = 0;
    return;
  }
  // With T = 160, a pane 1000 wide and 800 high gives 961 / 184 = 5 columns and 776 / 200 = 3
  // rows. The lower bound of 0 covers a pane smaller than its margins.
  ntcols = std::max(0, (extent.Width() - 39) / (t + 24));
  ntrows = std::max(0, (extent.Height() - 24) / (t + kL + 24));
}

int PBrowser::VisibleCells() const {
  if (!pcont || tnDenom == 0) return 0;
  // The page ends at whichever comes first: the grid's capacity, the image slots or the end of the
  // list. With 5 by 3 cells, 37 records and topleftIndex 30, 7 cells are visible. A list that
  // shrank below topleftIndex gives a negative count, returned as 0.
  int n = std::min({ntrows * ntcols, int(kMaxThumbs), ListSize() - topleftIndex});
  return std::max(0, n);
}

PRect PBrowser::CellImageBox(int k) const {
  int t = ThumbSize();
  if (ntcols <= 0) return PRect{};
  // Cells run row by row. With 5 columns and T = 160, cell 7 is row 1, column 2, so its image
  // starts 392 pixels from the left edge and 224 from the top.
  int r = k / ntcols, c = k % ntcols;
  int x = extent.left + 24 + c * (t + 24);
  int y = extent.top + 24 + r * (t + kL + 24);
  return PRect{y, x, y + t, x + t};
}

PRect PBrowser::ScrollBarBounds() const {
  return PRect{extent.top, extent.right - kScrollWidth, extent.bottom, extent.right};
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
  // With 37 records in 5 columns, 3 rows on screen and topleftIndex 10, 2 rows lie above and 6 - 3
  // = 3 below, so a request is held to -2..3. Neither count is negative, which keeps the clamp's
  // bounds in order.
  const int below = std::max(0, CeilDiv(n - topleftIndex, ntcols) - ntrows);
  nrdown = std::clamp(nrdown, -above, below);
  if (nrdown == 0) return 0;
  // Thumbnails that stay visible move to their new cells.
  const int shift = nrdown * ntcols;
  // The images must move here: UpdateThumbs takes the new topleftIndex as its starting point and
  // shifts only by its own correction, so without this call they would stay in cells that now
  // belong to other records.
  ShiftThumbs(shift);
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
  // A positive wheel delta moves towards the start of the list, hence the sign change. The event
  // counts as taken even when the grid is already at its end.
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
  // The grid moves by the fewest rows that bring the record in. With 3 rows on screen, top row 2
  // and target row 6, it scrolls 2 rows and the target becomes the bottom row. A record already in
  // view only needs a repaint for its selection colour.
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
      // The record count is at least the row count, so ScrollDown's limits turn this into a jump
      // to the first or last page. Paging keys leave the selection alone.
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
  // Left and right have no step in list view, so they are reported as not taken and the caller may
  // use them.
  if (step == 0 || n == 0) return false;
  // Arrows move the focus record (the last one clicked or moved to);
  // shift extends the selection to it.
  int from = lastHit;
  // lastHit can be out of date after the list shrank or the record was deselected; the first
  // selected record then takes its place.
  if (from < 0 || from >= n || !pcont->IsSelected(from)) {
    from = -1;
    int s = 0;
    if (pcont->NextSelected(&s)) from = s;
  }
  int to = from < 0 ? (step > 0 ? topleftIndex : std::min(n - 1, topleftIndex)) : from + step;
  // Stepping past an end stops at the last or first record: down from record 33 of 37 in 5 columns
  // asks for 38 and gets 36.
  to = std::clamp(to, 0, n - 1);
  if (!(mods & PMshift)) pcont->SelectNone();
  pcont->Select(to, true);
  lastHit = to;
  FocusScroll(to);
  ShowSelection(false);
  return true;
}

// ---------------------------------------------------------------- selection and sorting

void PBrowser::Select(int i, bool on) {
  // This changes the context only. Nothing is repainted and no hook runs until ShowSelection is
  // called, so several records can be selected before one repaint.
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
  // This hook runs even when quiet is set; only the status line and the information window are
  // held back.
  if (selectionShown) selectionShown();
  const int n = ListSize(), nsel = SelectedCount();
  if (!quiet) {
    char buf[96] = "";
    if (n > 0) snprintf(buf, sizeof buf, "%d of %d records selected", nsel, n);
    PReportStatus(buf);
  }
  int first = 0;
  bool any = pcont->NextSelected(&first);
  if (!quiet && showInfo) showInfo(nsel == 1 ? first : -1);
  if (tnDenom == 0) {
    if (scroll && any)
      FocusScroll(first);
    else
      DrawList();
    return;
  }
  // When the first selected record is off the page, its row is brought to the top as far as the
  // list allows. ScrollDown repaints the grid, so the drawing below is skipped.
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
    // Sort keys use the display list's own field ids, so the catalog id is translated first. A
    // field the list lacks gives a negative id and adds no key, while the existing keys still
    // apply.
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
  RedisplaySorted();
}

int PBrowser::GetSort(bool *rev) const {
  if (!pcont) return -1;
  const DBRecordList &rl = pcont->rdisp;
  int id = rl.SortOrder().GetSort(0, rev);
  if (id < 0) return -1;
  const DBFieldInfo *fi = rl.GetFieldInfo();
  // The reverse of the translation in SortDisplay; without field information the id passes through
  // unchanged in both directions.
  return fi ? PDBFInfo.XlateID(fi, id) : id;
}

// ---------------------------------------------------------------- displayed fields

void PBrowser::SetDisplayFields(int sel) {
  dfSel = sel;
  // An empty bitmap restricts nothing: DisplayedFields consults it only when it has a length.
  dfBMap.NewBitMap(0);
  listBuilt = false;
  FreeThumbs(0);
}

void PBrowser::ClearDisplayFields() {
  dfCount = 0;
  // Selection 0 makes DisplayedFields use the explicit list in dfOrder instead of filtering by
  // flags.
  dfSel = 0;
  listBuilt = false;
}

bool PBrowser::AddDisplayField(int id) {
  // A full list or an id outside the catalog's fields is refused. Duplicates are accepted, and the
  // order of the calls becomes the column order.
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

// The array ids needs room for kMaxFields entries, the most either branch can write.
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
  // Bit 8 keeps summary fields only, bit 4 admits hidden fields and bit 2 admits fields without
  // values. A summary field is shown even if it is also hidden.
  for (int id = 0; id < fi->GetNFields() && n < kMaxFields; ++id) {
    if (dfBMap.Length() > 0 && !dfBMap.Check(id)) continue;
    const DBFDetails *d = fi->GetDetails(id);
    int flags = d ? d->flags : 0;
    if ((dfSel & 8) && !(flags & DBFDsummary)) continue;
    if (!(dfSel & 4) && (flags & DBFDhidden) && !(flags & DBFDsummary)) continue;
    if (!(dfSel & 2)) {
      bool any = false;
      // The scan stops at the first record with a value, so only a field that is empty throughout
      // costs a pass over the full list.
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
