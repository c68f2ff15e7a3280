// Drag and drop of records and files on the catalog window's browser:
// records dragged within the grid move in the manual order, records
// dragged out of the application arrive as the image files they describe,
// and files dragged in are loaded (images, into the browser as "*EX"),
// imported (a single catalog or record file) or opened (a single folder).
//
// On the desktop, files travel as text/uri-list (one file:// URL per item)
// where the design has its "hfs " flavour of one file per item; the
// platform's drag service (PPlatform::InstallDragHandlers, TrackDrag)
// carries them. A dragged record's file is given only when a receiver asks
// for it (myFileSender), at the path where it is found now (PlocateFile),
// and a record whose file cannot be found is left out of the drag.
//
// State: dragInstalled once the routines are installed on the browser's
// window; myDrag while the application's own drag runs; activeDrag while
// an accepted drag is over the browser. Single-threaded.
#ifndef OSTRAVUE_PDROP_H
#define OSTRAVUE_PDROP_H

#include <string>
#include <vector>

#include "core/toolkit/pfourcc.h"
#include "core/toolkit/pplatform.h"

class PBrowser;
class PContext;
class DBRecord;

// What a drop hands on to the commands that open what was dropped (null:
// not available; the drop then says so): loading a folder into the browser
// (the folder commands' loadFolder), importing a catalog or record file
// (the record exchange's importRecords with the path), and moving the
// selected records to a place of the display order (setPosition of the
// editing commands).
struct PDropHooks {
  void (*loadFolder)(const char *path) = nullptr;
  void (*importRecords)(const char *path) = nullptr;
  void (*setPosition)(int npos) = nullptr;
};
extern PDropHooks gDropHooks;

// The records an outgoing drag offers and the file flavours handed out
// for them: one slot per record that may be asked for (the selected
// records, or the whole display list when none is selected). An item asked
// for again gets its slot again.
class HFSlist {
 public:
  void Init(PContext *pc);
  // The slot of item ref: the one it had, else the next free one; null
  // when all are used.
  std::string *AllocHFS(long ref);
  // Display record i, or null out of range.
  const DBRecord *GetRecord(long i) const;
  int Max() const { return int(hfs_list.size()); }
  int Used() const { return hfs_used; }

 private:
  PContext *pc = nullptr;
  std::vector<std::string> hfs_list;
  std::vector<long> refs;  // the item of each slot handed out
  int hfs_used = 0;
};
extern HFSlist myHFSlist;

// Installs the tracking and receiving routines on the window of browser bp
// (the main browser when null); false without a browser or window, or when
// the platform refuses.
bool PInstallDragger(PBrowser *bp);
// Forgets the installation (at shut-down, with the window).
void PRemoveDragger();
// Starts dragging the selected records of bp (the main browser when null)
// once the mouse leaves the 1-pixel square around the click of event (or
// the mouse's place without one) with the button down, within 5 seconds.
void PDragRecords(PEvent *event, PBrowser *bp);

// The routines the platform calls (see the .cpp for their rules).
int myDragTracker(PDragMessage message, PWindow *window, PBrowser *bp, const PDragRef &theDrag);
int myDragReceiver(PWindow *window, PBrowser *bp, const PDragRef &dref);
int myFileSender(PCode theType, HFSlist *list, long theItemRef, std::string *path);
// The application's own drag always; another only when every item is a
// local file.
bool dragUsable(const PDragRef &dref);

// Whether the application's own drag is running, and the drag accepted
// over the browser (0: none).
bool PownDragRunning();
uintptr_t PactiveDrag();

#endif
