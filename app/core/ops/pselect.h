// What a choice in the selector lists does: the six lists of the catalog
// window's left-hand tabs (1 folders, 2 timeline, 3 subjects, 4 albums, 5
// keywords, 6 owners) are made here, and their action routines turn the
// chosen items into a catalog search. A single click selects, among the
// records the browser shows, those that match; a double click loads every
// catalog record that matches (or, in the folders tab, the folder's
// images). While records are selected in the browser, the set lists
// highlight the values those records carry.
#ifndef OSTRAVUE_PSELECT_H
#define OSTRAVUE_PSELECT_H

#include <string>

class PWindow;
class PTabControlDrawer;
class PSelectListDrawer;
class PFileListDrawer;
class PTimelineListDrawer;
class PSetListDrawer;
class DBSearch;

enum {
  kTabFolders = 1,
  kTabTimeline,
  kTabSubjects,
  kTabAlbums,
  kTabKeywords,
  kTabOwners,
  kSelectorTabs = kTabOwners
};
// Values highlighted in one list at most.
enum { kMaxHighlights = 128 };

// Makes the six lists into the tabs of tabs, on the list controls of
// window w; false when a list control is missing.
bool PmakeSelectors(PWindow *w, PTabControlDrawer *tabs);

// The lists, from gSelect (null when missing).
PFileListDrawer *PfolderList();
PTimelineListDrawer *PtimelineList();
// Tabs 3 to 6.
PSetListDrawer *PsetList(int tab);

// The action routines; load is the double-click flag.
void RecordSetSel(PSelectListDrawer *drawer, bool load);
void RecordTimelineSel(PSelectListDrawer *drawer, bool load);
void RecordFileSel(PSelectListDrawer *drawer, bool load);

// Rebuilds tabs 3 to 6 and the timeline, then highlights.
void setSelectors();
// Highlights in tabs 3 to 6 the values of the browser's selected records.
void hiliteSelectors();
// Rebuilds the list of one tab (1 to 6).
void rebuildSelectorTab(int tab);
// For a folder view: unless the folders tab shows exactly this folder as
// its one selection, selects it there; then the folders tab is shown.
void showFolderSelector(const char *path);

// How a timeline choice searches the catalog: a selector per event (in
// events), the span of all their dates, and whether one search of that
// span filtered by the events' selectors does it (more than two events in
// contiguous rows).
struct PTimelinePlan {
  char earliest[20] = "9999:99:99 99:99:99";
  char latest[20] = "0000:00:00 00:00:00";
  int nevents = 0;
  int lowRow = -1, highRow = -1, nrows = 0;
  bool UseRange() const { return nevents > 2 && nrows == highRow - lowRow + 1; }
};
// Fills events and plan from the timeline list's selected rows; false
// without an open catalog or a selected row.
bool PplanTimeline(PSelectListDrawer *drawer, DBSearch *events, PTimelinePlan *plan);

// What the selectors hand on to the parts that load folders (null:
// loading a folder is refused with a message).
struct PSelectHooks {
  bool (*loadFolder)(const char *path) = nullptr;
};
extern PSelectHooks gSelectHooks;

#endif
