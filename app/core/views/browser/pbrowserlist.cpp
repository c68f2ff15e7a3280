// The browser's list view: one row per record, one column per field.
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

// ---------------------------------------------------------------- list view

PRect PBrowser::ListArea() const {
  // The header takes one row height off the top, and the two scroll bars take their strips off the
  // right and the bottom.
  return PRect{extent.top + csiz.v, extent.left, extent.bottom - kScrollWidth,
               extent.right - kScrollWidth};
}

int PBrowser::ListRows() const {
  // Only whole rows count: an area 205 high with rows of 20 holds 10. The inner max avoids a
  // division by zero, and a pane smaller than the header gives 0 rows.
  return std::max(0, ListArea().Height() / std::max(1, csiz.v));
}

// Keeps the last page full and returns the row really used: with 100 records and 30 rows, a
// request for row 90 ends at 70.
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
  // Starts at listLeft and steps by csiz.h as the rows in DrawList do, so that each name stands
  // above its column.
  for (int c = listLeft, x = head.left; c < nf && x < head.right; ++c, x += csiz.h) {
    PRect cell{head.top, x + 4, head.bottom, std::min(x + csiz.h, head.right)};
    w->DrawTextLine(cell, fi ? fi->GetName(ids[c]) : "", kPBlack, false);
  }
}

void PBrowser::DrawList() {
  PWindow *w = GetWindow();
  if (!w || !visible) return;
  // The list has two scroll bars of its own. Clearing the pointer keeps the disposed control from
  // being used again.
  if (thumbScroll) {
    w->DisposeControl(thumbScroll);
    thumbScroll = nullptr;
  }
  w->FillRect(extent, kPWhite);
  if (!pcont) return;
  // The columns are looked up once and reused for as long as listBuilt stays set.
  if (!listBuilt) nListFields = DisplayedFields(listFields);
  listBuilt = true;
  const int *ids = listFields;
  const int nf = nListFields;
  const int n = ListSize(), rows = ListRows();
  // The record count, the columns or the pane may have changed since the last drawing, so both
  // positions are brought into range before they index anything below.
  listTop = std::clamp(listTop, 0, std::max(0, n - rows));
  listLeft = std::clamp(listLeft, 0, std::max(0, nf - 1));
  PRect area = ListArea();
  if (!listVScroll) {
    listVScroll = w->NewScrollBar(PRect{}, true);
    listVScroll->SetHandler([this](PEvent &ev) {
      // An event that only repeats the current row is ignored, so setting the bar's value while
      // drawing cannot start another drawing.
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
  // This bar counts columns, not pixels, and its range lets even the last column be scrolled to
  // the left edge.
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
      // The text may lie in buf, which the next cell overwrites, so it is drawn before the loop
      // goes on.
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
  // Below the last record hit is -1, which the branches below treat as a click on nothing.
  const int hit = row < n ? row : -1;
  if (mods & PMoption) {
    if (hit >= 0) FocusThumb(hit);
    return;
  }
  // A double click on a row that is not selected falls through and selects like a single one.
  if (ev.clickCount > 1 && hit >= 0 && pcont->IsSelected(hit)) {
    OpenSelection();
    return;
  }
  // Rows are selected whole: plain click selects one row, shift a range
  // from the last clicked row, command toggles one.
  if (hit >= 0 && (mods & PMshift) && lastHit >= 0 && lastHit < n) {
    // Adds the range in either direction and deselects nothing: from row 8 to row 5 it selects 5
    // to 8. The clicked row then becomes the start of the next range.
    for (int i = std::min(lastHit, hit); i <= std::max(lastHit, hit); ++i) pcont->Select(i, true);
    lastHit = hit;
  } else if (hit >= 0 && (mods & PMcommand)) {
    pcont->Select(hit, !pcont->IsSelected(hit));
    lastHit = hit;
  } else {
    // Also reached by a shift click without a usable lastHit. A click below the rows clears the
    // selection and sets lastHit to -1, so a shift click after it selects just one row.
    pcont->SelectNone();
    if (hit >= 0) pcont->Select(hit, true);
    lastHit = hit;
  }
  ShowSelection(false);
}
