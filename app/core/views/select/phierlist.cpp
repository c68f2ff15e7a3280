/*
 * Keeps a tree of nodes, linked by first child and next sibling, and shows it as a flat list:
 * shown holds the visible nodes in row order, so a row number is an index into it. A change to the
 * tree or to isOpen must be followed by Relist, which fills shown anew; row numbers taken before
 * it may no longer hold. The timeline part makes its years at once and its months and events when
 * their parent opens, each node covering a run of the timeline's event list.
 */
#include "core/views/select/phierlist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/dmessage.h"
#include "catalog/ptimeline.h"

// ---------------------------------------------------------------- nodes

PHFolder::~PHFolder() {
  DropChildren();
}

void PHFolder::DropChildren() {
  // Siblings are freed in a loop: a folder may have hundreds of children
  // and a month thousands of events.
  while (child) {
    PHFolder *n = child->sibling;
    delete child;
    child = n;
  }
  built = false;
}

int PHFolder::Depth() const {
  int d = 0;
  for (const PHFolder *p = parent; p; p = p->parent) ++d;
  return d;
}

// ---------------------------------------------------------------- the tree list

PHierListDrawer::~PHierListDrawer() {
  DropRoots();
}

void PHierListDrawer::DropRoots() {
  // Cleared first, as its pointers are to the nodes freed below. It also means that Relist finds
  // no selection to restore after a rebuild.
  shown.clear();
  while (mainFolder) {
    PHFolder *n = mainFolder->sibling;
    delete mainFolder;
    mainFolder = n;
  }
}

std::string PHierListDrawer::ItemText(const PHFolder *f) const {
  if (!f) return std::string();
  const int depth = f->Depth();
  const char *mark = f->isOpen ? "v" : f->hasChild ? ">" : " ";
  const char *name = f->GetName();
  snprintf(text, sizeof text, "%*s%s %s%s", depth * 2, "", mark, f->emphasize ? "*" : "",
           name ? name : "");
  // A name cut at the buffer's end is not left with half a character.
  size_t len = strlen(text);
  // A full buffer loses its trailing UTF-8 continuation bytes here and the lead byte on the next
  // line: cut after E2 82, the first two bytes of a three-byte character, it drops both.
  if (len == sizeof text - 1)
    while (len > 0 && (static_cast<unsigned char>(text[len - 1]) & 0xC0) == 0x80) text[--len] = 0;
  if (len > 0 && static_cast<unsigned char>(text[len - 1]) >= 0xC0) text[--len] = 0;
  return text;
}

std::string PHierListDrawer::GetItem(int i) const {
  return ItemText(GetFolder(i));
}

PHFolder *PHierListDrawer::GetFolder(int i) const {
  return i >= 0 && i < int(shown.size()) ? shown[size_t(i)] : nullptr;
}

int PHierListDrawer::RowOf(const PHFolder *f) const {
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i] == f) return int(i);
  return -1;
}

void PHierListDrawer::Relist() {
  // The selected nodes stay selected where they are still shown (rows
  // move when a node above opens or closes).
  std::vector<PHFolder *> keep;
  if (listh)
    for (int r : listh->SelectedRows())
      if (PHFolder *f = GetFolder(r)) keep.push_back(f);
  shown.clear();
  // Depth first without recursion: a node, then its children when open,
  // then its sibling.
  std::vector<PHFolder *> stack;
  if (mainFolder) stack.push_back(mainFolder);
  while (!stack.empty()) {
    PHFolder *f = stack.back();
    stack.pop_back();
    shown.push_back(f);
    // The sibling goes on the stack first so that the child comes off first: an open A with child
    // B and sibling C gives A, B, C.
    if (f->sibling) stack.push_back(f->sibling);
    if (f->isOpen && f->child) stack.push_back(f->child);
  }
  // The qualified call bypasses the virtual Update, whose overrides end in Relist and would call
  // back without end.
  PSelectListDrawer::Update();
  std::vector<int> rows;
  for (PHFolder *f : keep)
    if (int r = RowOf(f); r >= 0) rows.push_back(r);
  std::sort(rows.begin(), rows.end());
  SelectOnly(rows);
}

void PHierListDrawer::Toggle(PHFolder *f) {
  if (!f) return;
  if (!f->isOpen) f->GetChildren();
  // Without children the node stays closed. Closing frees nothing, so folders open further down
  // are open again when this one is.
  f->isOpen = !f->isOpen && f->child;
  Relist();
}

void PHierListDrawer::ShowRow(int row, int keep) {
  if (!listh || row < 0) return;
  const int page = listh->VisibleRows();
  int top = listh->TopRow();
  // Puts the row mid-page: with 10 rows a page and top 0, row 25 gives top 20. A keep of 18 then
  // moves top to 18, and rows 18 to 27 show both.
  if (row < top || row >= top + page) top = row - page / 2;
  // The kept row stays in view when both fit on one page.
  if (keep >= 0 && keep <= row && row - keep < page && (keep < top || keep >= top + page))
    top = keep;
  listh->SetTopRow(top < 0 ? 0 : top);
}

bool PHierListDrawer::Clicked(int row, PPoint pt, bool dbl) {
  PHFolder *f = GetFolder(row);
  if (!f || dbl || !f->hasChild) return true;
  // The strip that toggles is 30 wide and moves right by 10 a level: at depth 2 with extent.left 0
  // it covers 10 to 39.
  const int zone = extent.left + f->Depth() * 10 - 10;
  if (pt.h < zone || pt.h >= zone + 30) return true;
  Toggle(f);
  if (PHFolder *again = GetFolder(RowOf(f))) Select(RowOf(again), true);
  return false;
}

// ---------------------------------------------------------------- the timeline

static const char *const kMonths[12] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};

const char *PTFmonthName(int month) {
  return month >= 1 && month <= 12 ? kMonths[month - 1] : "";
}

int PTFyear(const char *date) {
  if (!date || strlen(date) < 4) return 0;
  char y[5];
  memcpy(y, date, 4);
  y[4] = 0;
  return atoi(y);
}

int PTFmonth(const char *date) {
  // The month starts after the four year digits and one separator: "2024:03:15" leaves "03:15",
  // which atoi reads as 3. A date too short for a month gives 0, for which PTFmonthName returns an
  // empty name.
  return date && strlen(date) > 5 ? atoi(date + 5) : 0;
}

PTimelineFolder::PTimelineFolder(PTimelineFolder *par, PTFResolution r, const PTimeline *s,
                                 const PTimeline *e)
    : PHFolder(par), tres(r), start(s), end(e) {
  if (par) DASSERT(par->tres < PTFRevent);
  hasChild = tres < PTFRevent && start;
  const char *beg = start ? start->GetBeginDate() : nullptr;
  if (tres == PTFRyear)
    snprintf(name, sizeof name, "%04d", PTFyear(beg));
  else if (tres == PTFRmonth)
    snprintf(name, sizeof name, "%s", PTFmonthName(PTFmonth(beg)));
}

const char *PTimelineFolder::GetName() const {
  if (tres == PTFRevent) {
    const char *s = start ? start->GetSubject() : nullptr;
    return s ? s : "";
  }
  return name;
}

// The key of an event's date at a resolution: its year, or its year and
// month.
static int DateKey(const PTimeline *ev, PTFResolution r) {
  const char *d = ev->GetBeginDate();
  return r == PTFRyear ? PTFyear(d) : PTFyear(d) * 100 + PTFmonth(d);
}

PHFolder *PTimelineFolder::GetChildren() {
  if (built || tres >= PTFRevent) return child;
  built = true;
  const PTFResolution sub = tres == PTFRyear ? PTFRmonth : PTFRevent;
  PHFolder **tail = &child;
  // Each child covers the events from ev up to but not including stop. A month takes the following
  // events with the same key, 202403 for March 2024; an event node takes one.
  for (const PTimeline *ev = start; ev && ev != end;) {
    const PTimeline *stop = ev->NextEvent();
    if (sub == PTFRmonth) {
      const int key = DateKey(ev, PTFRmonth);
      while (stop && stop != end && DateKey(stop, PTFRmonth) == key) stop = stop->NextEvent();
    }
    *tail = new PTimelineFolder(this, sub, ev, stop);
    tail = &(*tail)->sibling;
    ev = stop;
  }
  return child;
}

void PTimelineListDrawer::Update() {
  // The years and months open now, by name, to open again.
  std::set<std::string> open;
  for (PHFolder *y = mainFolder; y; y = y->sibling) {
    if (!y->isOpen) continue;
    // Year and month names are in the nodes' own buffers, so this reads no event, and events may
    // be gone by now.
    open.insert(y->GetName());
    for (PHFolder *m = y->child; m; m = m->sibling)
      if (m->isOpen) open.insert(std::string(y->GetName()) + "/" + m->GetName());
  }
  DropRoots();
  const PTimeline *first =
      timeline ? const_cast<const PTimeline *>(timeline)->FirstEvent() : nullptr;
  PHFolder **tail = &mainFolder;
  for (const PTimeline *ev = first; ev;) {
    const int key = DateKey(ev, PTFRyear);
    const PTimeline *stop = ev->NextEvent();
    while (stop && DateKey(stop, PTFRyear) == key) stop = stop->NextEvent();
    *tail = new PTimelineFolder(nullptr, PTFRyear, ev, stop);
    PHFolder *y = *tail;
    if (open.count(y->GetName())) {
      y->GetChildren();
      y->isOpen = y->child != nullptr;
      for (PHFolder *m = y->child; m; m = m->sibling)
        if (open.count(std::string(y->GetName()) + "/" + m->GetName())) {
          m->GetChildren();
          m->isOpen = m->child != nullptr;
        }
    }
    tail = &y->sibling;
    ev = stop;
  }
  Relist();
}

bool PTimelineListDrawer::Fresh() const {
  std::unordered_set<const PTimeline *> live;
  const PTimeline *first =
      timeline ? const_cast<const PTimeline *>(timeline)->FirstEvent() : nullptr;
  for (const PTimeline *ev = first; ev; ev = ev->NextEvent()) live.insert(ev);
  std::vector<const PHFolder *> stack;
  if (mainFolder) stack.push_back(mainFolder);
  while (!stack.empty()) {
    const auto *f = static_cast<const PTimelineFolder *>(stack.back());
    stack.pop_back();
    // Compares addresses only and does not read through start, which may point to a freed event.
    if (!live.count(f->start)) return false;
    if (f->sibling) stack.push_back(f->sibling);
    if (f->child) stack.push_back(f->child);
  }
  return true;
}

bool PTimelineListDrawer::Clicked(int row, PPoint pt, bool dbl) {
  // Checked before the base class uses the tree, since opening a node walks the events from its
  // start. After a rebuild the row may belong to another node, so the click is dropped.
  if (!Fresh()) {
    Update();
    return false;
  }
  return PHierListDrawer::Clicked(row, pt, dbl);
}
