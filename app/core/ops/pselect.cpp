/*
 * Turns the rows chosen in the selector lists into catalog searches, and the browser's selection
 * back into highlighted rows. Set and timeline choices build a DBSearch, then either replace
 * gMainContext->rdisp with what it finds or select the matches among the records already there; a
 * folder choice goes to a hook instead. In the other direction, hiliteSelectors collects the
 * selected records' values and marks their rows. The choosing flag keeps a choice from changing
 * the lists through its own selection.
 */
#include "core/ops/pselect.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/forms/pmainwin.h"
#include "core/ops/pcatalog.h"
#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "core/views/select/pfilelist.h"
#include "core/views/select/phierlist.h"
#include "core/views/select/pselectlist.h"
#include "db/dbquery.h"
#include "db/dbsearch.h"

PSelectHooks gSelectHooks;

namespace {

// Set while a selector choice shows the records it selected: the choice
// leaves the other lists as they are.
bool choosing = false;

bool CatalogOpen() {
  return gMainContext && gMainContext->Ready();
}

// Before a choice runs, the alert routine and the status line see only
// what it reports.
void ResetLevels() {
  dmessage_last_class = DMCnerr;
  gAlertLastClass = DMCnerr;
}

// A record of the open catalog's schema with field id of the catalog
// schema set to text (and date, when given, as the capture date).
DBRecord SelectorRecord(PDBFieldID id, const char *text, const char *date = nullptr) {
  // The record is built on the open catalog's header, so callers check CatalogOpen first. Field
  // ids are looked up by name because that catalog may number its fields differently.
  PDBHeader &h = gMainContext->Header();
  DBRecord r(&h);
  if (text) r.SetField(h.GetID(PDBFInfo.GetName(id)), text);
  if (date) r.SetField(h.GetID(PDBFInfo.GetName(PDBFcapdate)), date);
  return r;
}

// Selects the displayed records that the search's selectors match and shows
// them; the other lists keep what they show.
void SelectMatching(const DBSearch &s) {
  gMainContext->SelectNone();
  // A search without selectors has no query: the old selection is still cleared, and nothing is
  // selected in its place.
  if (const DBQuery *q = s.GetQuery()) {
    DBQueryMatcher m(q);
    DBRecordList &rl = gMainContext->rdisp;
    for (int i = 0; i < rl.GetSize(); ++i)
      if (m.Match(rl[i])) gMainContext->Select(i, true);
  }
  // hiliteSelectors returns at once while this is set, so the rows the user just picked are not
  // replaced by the values of the records they selected.
  choosing = true;
  if (gBrowser) gBrowser->ShowSelection(false);
  choosing = false;
}

struct ListSpec {
  int number;
  PDBFieldID field;
};
// The order is that of tabs 3 to 6 and of sets in PmakeSelectors, which pairs each set with its
// field by index; change them together.
const ListSpec kSetLists[4] = {{kMainSubjectList, PDBFsubject},
                               {kMainAlbumList, PDBFalbum},
                               {kMainKeywordList, PDBFkeyword},
                               {kMainOwnerList, PDBFowner}};

}  // namespace

// ---------------------------------------------------------------- making the lists

bool PmakeSelectors(PWindow *w, PTabControlDrawer *tabs) {
  if (!w || !tabs || !gMainContext) return false;
  std::vector<PSelectListDrawer *> lists;
  PFileListDrawer *folders = new PFileListDrawer;
  folders->act = RecordFileSel;
  lists.push_back(folders);
  PTimelineListDrawer *timeline = new PTimelineListDrawer(&gMainContext->timeline);
  timeline->act = RecordTimelineSel;
  lists.push_back(timeline);
  PStringSet *sets[4] = {&gMainContext->subjSet, &gMainContext->albmSet, &gMainContext->keywSet,
                         &gMainContext->ownrSet};
  for (int k = 0; k < 4; ++k) {
    PSetListDrawer *d = new PSetListDrawer(sets[k], kSetLists[k].field);
    d->act = RecordSetSel;
    lists.push_back(d);
  }
  bool ok = true;
  // Position k in lists decides both the list control and the order of the tabs, so the pushes
  // above must follow the tab enum. A list that fails to attach is still added, which keeps the
  // later tabs in place.
  for (int k = 0; k < kSelectorTabs; ++k) {
    PSelectListDrawer *d = lists[size_t(k)];
    if (!d->Attach(w->GetControl(kMainSig, kMainFolderList + k))) ok = false;
    tabs->AddTab(d);
  }
  return ok;
}

PFileListDrawer *PfolderList() {
  return gSelect ? dynamic_cast<PFileListDrawer *>(gSelect->GetTabDrawer(kTabFolders)) : nullptr;
}

PTimelineListDrawer *PtimelineList() {
  return gSelect ? dynamic_cast<PTimelineListDrawer *>(gSelect->GetTabDrawer(kTabTimeline))
                 : nullptr;
}

PSetListDrawer *PsetList(int tab) {
  if (!gSelect || tab < kTabSubjects || tab > kTabOwners) return nullptr;
  return dynamic_cast<PSetListDrawer *>(gSelect->GetTabDrawer(tab));
}

// ---------------------------------------------------------------- choices

void RecordSetSel(PSelectListDrawer *drawer, bool load) {
  auto *d = dynamic_cast<PSetListDrawer *>(drawer);
  if (!d || !CatalogOpen()) return;
  ResetLevels();
  DBSearch s(gMainContext->DB());
  const bool albums = d->field == PDBFalbum;
  int changes = 0;
  const ABitMap sel = d->GetSelection();
  // The counter is signed so that it can reach -1 and end the loop, also for an empty list.
  for (long i = long(sel.Length()) - 1; i >= 0; --i) {
    if (!sel.Check(unsigned(i))) continue;
    const std::string v = d->GetItem(int(i));
    if (!s.AddSelector(SelectorRecord(d->field, v.c_str()), false)) {
      DMESSAGE(DMCassert, "AddSelector failed in RecordSetSel");
      return;
    }
    if (albums && v != gAlbum) {
      snprintf(gAlbum, sizeof gAlbum, "%s", v.c_str());
      ++changes;
    }
  }
  if (load) {
    // With no row chosen there is nothing to load. Returning before loadingRecords leaves the
    // displayed records alone and the loading and loaded calls paired.
    if (!s.GetQuery()) return;
    loadingRecords();
    s.FindAll(&gMainContext->rdisp);
    gMainContext->SetCatalogView();
    if (!albums || changes > 1) gAlbum[0] = '\0';
    loadedRecords(0);
  } else {
    SelectMatching(s);
    if (changes > 0) gAlbum[0] = '\0';
  }
}

bool PplanTimeline(PSelectListDrawer *drawer, DBSearch *events, PTimelinePlan *plan) {
  auto *d = dynamic_cast<PHierListDrawer *>(drawer);
  if (!d || !events || !plan || !CatalogOpen()) return false;
  // A stale list is rebuilt and the choice dropped, because the selected row numbers belong to the
  // old rows.
  if (auto *t = dynamic_cast<PTimelineListDrawer *>(d); t && !t->Fresh()) {
    t->Update();
    return false;
  }
  const ABitMap sel = d->GetSelection();
  if (sel.Find(0UL, true) >= sel.Length()) return false;
  ResetLevels();
  *plan = PTimelinePlan();
  events->SetDB(gMainContext->DB());
  for (long row = long(sel.Length()) - 1; row >= 0; --row) {
    if (!sel.Check(unsigned(row))) continue;
    auto *f = dynamic_cast<PTimelineFolder *>(d->GetFolder(int(row)));
    if (!f || !f->Valid()) continue;
    for (const PTimeline *ev = f->start; ev && ev != f->End(); ev = ev->NextEvent()) {
      const char *beg = ev->GetBeginDate(), *end = ev->GetEndDate();
      if (!beg || !end) continue;
      // The two records form one range selector: same subject, capture date from the event's begin
      // to its end.
      events->AddSelector(SelectorRecord(PDBFsubject, ev->GetSubject(), beg),
                          SelectorRecord(PDBFsubject, ev->GetSubject(), end), false);
      // Dates in this fixed-width form sort as text in time order, so strcmp finds the span. The
      // plan's starting values lie beyond real dates, so the first event replaces both.
      if (strcmp(beg, plan->earliest) < 0)
        snprintf(plan->earliest, sizeof plan->earliest, "%s", beg);
      if (strcmp(end, plan->latest) > 0) snprintf(plan->latest, sizeof plan->latest, "%s", end);
      ++plan->nevents;
    }
    // Rows are visited from the bottom up, so the first valid one is the highest and the last one
    // the lowest. Rows 3, 4, 5 give 3 == 5 - 3 + 1, a contiguous block; rows 2, 3, 5 give 3
    // against 4, so UseRange is false.
    if (plan->highRow < 0) plan->highRow = int(row);
    plan->lowRow = int(row);
    ++plan->nrows;
  }
  return true;
}

void RecordTimelineSel(PSelectListDrawer *drawer, bool load) {
  DBSearch events;
  PTimelinePlan plan;
  if (!PplanTimeline(drawer, &events, &plan)) return;
  if (!load) {
    SelectMatching(events);
    return;
  }
  if (!events.GetQuery()) return;
  loadingRecords();
  DBRecordList &rl = gMainContext->rdisp;
  if (plan.UseRange()) {
    // One search of the whole span, then only the events' pictures stay:
    // many events of adjacent rows cost one pass over the catalog instead
    // of one per event.
    DBSearch range(gMainContext->DB());
    // The null text leaves the subject unset, so this search is by date alone.
    range.AddSelector(SelectorRecord(PDBFcapdate, nullptr, plan.earliest),
                      SelectorRecord(PDBFcapdate, nullptr, plan.latest), false);
    range.FindAll(&rl);
    DBQueryMatcher m(events.GetQuery());
    int kept = 0;
    for (int i = 0; i < rl.GetSize(); ++i)
      if (m.Match(rl[i])) {
        // Matches are moved down in place. kept does not exceed i, so no unread record is
        // overwritten: matches at 0, 2 and 3 end up at 0, 1 and 2, and the list is cut to 3.
        if (kept != i) rl[kept] = rl[i];
        ++kept;
      }
    rl.Resize(kept);
  } else {
    events.FindAll(&rl);
  }
  gMainContext->SetCatalogView();
  gAlbum[0] = '\0';
  loadedRecords(0);
}

void RecordFileSel(PSelectListDrawer *drawer, bool load) {
  auto *d = dynamic_cast<PFileListDrawer *>(drawer);
  if (!d || !load) return;
  const ABitMap sel = d->GetSelection();
  const unsigned long first = sel.Find(0UL, true);
  auto *f = dynamic_cast<PFileFolder *>(d->GetFolder(int(first)));
  if (first >= sel.Length() || !f || !f->Valid()) return;
  ResetLevels();
  if (gSelectHooks.loadFolder)
    gSelectHooks.loadFolder(f->Path());
  else
    DMESSAGEF(DMCinput, "Cannot open '%s': opening folders is not supported yet", f->Path());
}

// ---------------------------------------------------------------- rebuilding and highlighting

void rebuildSelectorTab(int tab) {
  PDrawer *d = gSelect ? gSelect->GetTabDrawer(tab) : nullptr;
  if (auto *list = dynamic_cast<PSelectListDrawer *>(d)) list->Update();
}

void setSelectors() {
  // The lists are rebuilt before highlighting, which relies on their row numbers.
  for (int tab = kTabSubjects; tab <= kTabOwners; ++tab) rebuildSelectorTab(tab);
  rebuildSelectorTab(kTabTimeline);
  hiliteSelectors();
}

void hiliteSelectors() {
  if (choosing || !gMainContext) return;
  const DBRecordList &rl = gMainContext->rdisp;
  for (int tab = kTabSubjects; tab <= kTabOwners; ++tab) {
    PSetListDrawer *d = PsetList(tab);
    if (!d || !d->set) continue;
    // The union of the selected records' values, as positions in the set.
    const int n = d->GetNItems();
    std::vector<bool> want(size_t(n > 0 ? n : 0));
    int marked = 0;
    for (int i = 0; marked < kMaxHighlights && gMainContext->NextSelected(&i); ++i) {
      const DBField &f = PDBgetField(rl[i], d->field);
      if (f.GetDT() != DBDTstring) continue;
      for (int v = 0; v < f.GetNV() && marked < kMaxHighlights; ++v) {
        // A value's position in the set serves as its row number, so the list must have been
        // rebuilt since the set last changed. A value shared by several records is counted once
        // towards kMaxHighlights.
        const int at = d->set->Find(static_cast<const char *>(f.GetPointer(v)));
        if (at >= 0 && !want[size_t(at)]) want[size_t(at)] = true, ++marked;
      }
    }
    std::vector<int> rows;
    for (int k = 0; k < n; ++k)
      if (want[size_t(k)]) rows.push_back(k);
    // This also runs with no rows, so highlights go when the selected records carry none of the
    // list's values.
    d->SelectOnly(rows);
  }
}

void showFolderSelector(const char *path) {
  PFileListDrawer *d = PfolderList();
  // Without a path nothing happens, not even the switch to the folders tab.
  if (!d || !path || !*path) return;
  const int solo = d->Solo();
  auto *f = dynamic_cast<PFileFolder *>(d->GetFolder(solo));
  if (!f || strcmp(f->Path(), path) != 0) d->SelectFolder(path);
  if (gSelect) gSelect->Select(kTabFolders);
}
