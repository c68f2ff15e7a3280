/*
 * Keeps the rows and selection of a list control in step with a drawer's items. Attach routes the
 * control's events through ListHit to Click, which refreshes lsel, lets Clicked use the click up,
 * and otherwise runs act. Whenever a control is attached its row count sizes lsel, so the copy
 * follows the rows shown rather than items added since.
 */
#include "core/views/select/pselectlist.h"

#include "catalog/pstringset.h"

// The handler captured this, so the control must let go of it before the drawer is gone.
PSelectListDrawer::~PSelectListDrawer() {
  if (listh) listh->SetHandler(nullptr);
}

bool PSelectListDrawer::Attach(PControl *lh) {
  if (!SetList(lh)) return false;
  lh->SetSingleSelection(singleServe);
  lh->SetHandler([this](PEvent &ev) { return ListHit(ev); });
  return true;
}

void PSelectListDrawer::SetRows(const std::vector<std::string> &rows) {
  if (!listh) return;
  listh->SetRows(rows);
  GetSelection();
}

void PSelectListDrawer::Update() {
  const int n = GetNItems();
  std::vector<std::string> rows;
  rows.reserve(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) rows.push_back(GetItem(i));
  SetRows(rows);
}

bool PSelectListDrawer::Select(int i, bool on) {
  if (i < 0 || i >= GetNItems()) return false;
  if (listh) listh->SelectRow(i, on);
  // A bitmap sized for an earlier number of items could not hold index i.
  if (lsel.Length() != unsigned(GetNItems())) lsel.NewBitMap(GetNItems());
  if (singleServe && on) lsel.ClearBitMap(false);
  lsel.Set(unsigned(i), on);
  return true;
}

void PSelectListDrawer::SelectAll(bool on) {
  const int n = listh ? listh->RowCount() : GetNItems();
  std::vector<int> rows;
  if (on)
    for (int i = 0; i < n; ++i) rows.push_back(i);
  SelectOnly(rows);
}

void PSelectListDrawer::SelectOnly(const std::vector<int> &rows) {
  const int n = listh ? listh->RowCount() : GetNItems();
  if (listh) listh->SetSelectedRows(rows);
  lsel.NewBitMap(n);
  for (int i : rows)
    if (i >= 0 && i < n) lsel.Set(unsigned(i));
}

const ABitMap &PSelectListDrawer::GetSelection() {
  // Without a control the copy is emptied too, including what Select had set.
  const int n = listh ? listh->RowCount() : 0;
  if (n <= 0) {
    lsel.NewBitMap(0);
    return lsel;
  }
  lsel.NewBitMap(n);
  for (int i : listh->SelectedRows()) lsel.Set(unsigned(i));
  return lsel;
}

int PSelectListDrawer::Solo() {
  const ABitMap &sel = GetSelection();
  int only = -1;
  // With rows 2 and 5 selected, only becomes 2 and finding 5 then returns -1.
  for (unsigned long i = sel.Find(0UL, true); i < sel.Length(); i = sel.Find(i + 1, true)) {
    if (only >= 0) return -1;
    only = int(i);
  }
  return only;
}

int PSelectListDrawer::ListHit(PEvent &ev) {
  return Click(ev.where, ev.modifiers, ev) ? PEShandled : PESnotHandled;
}

bool PSelectListDrawer::Click(PPoint pt, int mods, PEvent &ev) {
  (void)mods;
  if (!listh) return false;
  dblClick = ev.clickCount >= 2;
  GetSelection();
  // A click that was used up still counts as handled; just the action is skipped.
  if (!Clicked(ev.value, pt, dblClick)) return true;
  if (act) act(this, dblClick);
  return true;
}

int PSetListDrawer::GetNItems() const {
  return set ? set->GetSize() : 0;
}

std::string PSetListDrawer::GetItem(int i) const {
  const char *s = set ? (*set)[i] : nullptr;
  return s ? s : "";
}

bool PSetListDrawer::SelectValue(const char *s, bool on) {
  const int i = set ? set->Find(s) : -1;
  return i >= 0 && Select(i, on);
}
