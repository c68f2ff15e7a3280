// Drag and drop on the browser: tracking, receiving, starting a drag of
// records and giving their files.
#include "core/ops/pdrop.h"

#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "base/dmessage.h"
#include "catalog/pcontext.h"
#include "core/commands/pidle.h"
#include "core/ops/pcatalog.h"
#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "core/views/browser/pbrowserdrag.h"
#include "files/pfiles.h"
#include "image/imgreader.h"

// Connects the browser with the platform's drag service in both directions. The tracker accepts a
// drag by keeping its id in activeDrag when it enters the window, and the receiver acts only on
// that id, so the entry must come before the drop. A drop of the application's own records becomes
// a new position in the display order, while outside items are read into the display list or
// handed to a hook. For an outgoing drag, PDragRecords prepares myHFSlist before it calls
// TrackDrag, whose callback gets each path through myFileSender.
PDropHooks gDropHooks;
HFSlist myHFSlist;

namespace {

bool dragInstalled = false;
bool myDrag = false;
uintptr_t activeDrag = 0;

// What a dropped file is, by its suffix (the desktop keeps no file types:
// every file is of the design's type "????").
enum DropKind { DKfolder, DKcatalog, DKrecords, DKimage };

// The folder test comes first, so a folder named "old.ctg" is still a folder. DKimage is only what
// remains: whether the file really is an image shows when DropFiles opens it.
DropKind KindOf(const std::string &path, const struct stat &st) {
  if (S_ISDIR(st.st_mode)) return DKfolder;
  const char *suffix = PgetSuffix(path.c_str());
  if (suffix && !strcasecmp(suffix, "ctg")) return DKcatalog;
  if (suffix && !strcasecmp(suffix, "txt")) return DKrecords;
  return DKimage;
}

// Waits while the button is down for the mouse to leave the 1-pixel square
// around start; false when the button comes up first or 5 seconds pass.
bool WaitMouseMoved(PWindow *w, PPoint start, PPoint *now) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (gPlatform->StillDown()) {
    if (gPlatform->MouseWhere(w, now) && PdragMoved(start, *now)) return true;
    if (Clock::now() >= deadline) return false;
    gPlatform->ProcessEvents(0.01);
  }
  return false;
}

// Items of a drop from outside, in order (the rules of myDragReceiver).
int DropFiles(const std::vector<std::string> &items) {
  const size_t n = items.size();
  int tried = 0;
  int result = PEShandled;
  for (const std::string &path : items) {
    // An item without a file ends the drop at once.
    if (path.empty()) {
      result = PESuserCanceled;
      break;
    }
    // A file gone since it was dragged is passed over.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    const DropKind kind = KindOf(path, st);
    if (kind == DKfolder || kind == DKcatalog || kind == DKrecords) {
      // These kinds count only as the sole item. A folder dropped with two images is passed over
      // and the images load; n also counts items whose file is gone.
      if (n != 1) continue;
      void (*open)(const char *) =
          kind == DKfolder ? gDropHooks.loadFolder : gDropHooks.importRecords;
      if (open)
        open(path.c_str());
      else
        DMESSAGEF(DMCinput, "Cannot open '%s': opening %s is not supported yet", path.c_str(),
                  kind == DKfolder ? "folders" : "record files");
      // Nothing needs finishing here: with a single item, tried is still 0 and loadingRecords has
      // not run.
      return PEShandled;
    }
    if (!S_ISREG(st.st_mode) || !gMainContext) continue;
    // loadingRecords empties the display list, so it waits for the first regular file; a drop
    // without one leaves the view as it was. tried also counts files that fail to open.
    if (tried++ == 0) loadingRecords();
    checkEvents(0);
    _ImgReader *ir = PopenImageF(path.c_str(), 1, nullptr);
    if (!ir) continue;
    if (ir->errCode == IREnone) {
      DBRecord &rec = gMainContext->rdisp.NewRecord();
      // The record is appended before it is filled, so a failed read must cut it off the end
      // again.
      if (!PgrokImage(&rec, ir)) gMainContext->rdisp.Resize(gMainContext->rdisp.GetSize() - 1);
    }
    // A reader that reports an error is closed here too; only a null one skips this.
    ir->ri->Close(ir);
  }
  // Files already loaded when an item without a file ended the drop stay
  // loaded: the display list is finished as after a whole drop.
  if (tried > 0) {
    gMainContext->SetExternal();
    // Cleared before loadedRecords, which would otherwise run sortAlbum, and that ends by storing
    // the screen order as the album's positions.
    gAlbum[0] = '\0';
    loadedRecords(tried);
  }
  return result;
}

}  // namespace

void HFSlist::Init(PContext *context) {
  pc = context;
  const int sel = pc ? pc->TotalSelected() : 0;
  const int max = sel > 0 ? sel : (pc ? pc->rdisp.GetSize() : 0);
  // With 3 records selected out of 100 there are 3 slots, with none selected 100. Slots handed out
  // earlier are invalid after this.
  hfs_list.assign(size_t(max), std::string());
  refs.assign(size_t(max), -1);
  hfs_used = 0;
}

std::string *HFSlist::AllocHFS(long ref) {
  // The search stops at hfs_used, so the -1 of unused slots is never compared. The vector does not
  // grow here, which keeps the returned pointers valid until the next Init.
  for (int k = 0; k < hfs_used; ++k)
    if (refs[size_t(k)] == ref) return &hfs_list[size_t(k)];
  if (hfs_used >= int(hfs_list.size())) return nullptr;
  refs[size_t(hfs_used)] = ref;
  return &hfs_list[size_t(hfs_used++)];
}

const DBRecord *HFSlist::GetRecord(long i) const {
  if (!pc || i < 0 || i >= pc->rdisp.GetSize()) return nullptr;
  return &pc->rdisp[int(i)];
}

bool PownDragRunning() {
  return myDrag;
}

uintptr_t PactiveDrag() {
  return activeDrag;
}

bool dragUsable(const PDragRef &dref) {
  if (dref.own) return true;
  if (dref.items.empty()) return false;
  for (const std::string &p : dref.items)
    if (p.empty()) return false;
  return true;
}

int myDragTracker(PDragMessage message, PWindow *, PBrowser *bp, const PDragRef &theDrag) {
  switch (message) {
    case PDMenterHandler:
    case PDMleaveHandler:
      return PEShandled;
    case PDMenterWindow:
      // A refused drag leaves activeDrag at 0, so its later messages and its drop are answered
      // with PESnotHandled.
      if (!dragUsable(theDrag)) {
        activeDrag = 0;
        return PESnotHandled;
      }
      activeDrag = theDrag.id;
      // Only a foreign drag highlights the browser; an own drag shows an insertion point instead,
      // and PDMleaveWindow undoes whichever applies.
      if (!theDrag.own && bp) bp->Highlight(true);
      return PEShandled;
    case PDMinWindow:
      if (!activeDrag || theDrag.id != activeDrag) return PESnotHandled;
      if (theDrag.own) dragPosition(bp, theDrag);
      return PEShandled;
    case PDMleaveWindow:
      if (!activeDrag || theDrag.id != activeDrag) return PESnotHandled;
      if (bp) {
        if (theDrag.own)
          bp->ClearInsertion();
        else
          bp->Highlight(false);
      }
      activeDrag = 0;
      return PEShandled;
  }
  return PESnotHandled;
}

int myDragReceiver(PWindow *, PBrowser *bp, const PDragRef &dref) {
  if (!activeDrag || dref.id != activeDrag) return PESnotHandled;
  // Reset before anything else, so that every return below leaves no drag accepted.
  activeDrag = 0;
  if (bp) bp->Highlight(false);
  if (!bp || bp != gBrowser) return PESuserCanceled;
  if (dref.own) {
    const int p = bp->InsertionPoint();
    if (p < 0) return PEShandled;
    PContext *pc = bp->GetContext();
    int before = 0;
    // Counts the selected records ahead of the insertion point, because the new position is
    // reckoned without them. With records 1 and 3 selected and the insertion point at 5, before is
    // 2 and setPosition gets 3.
    for (int i = 0; pc && i < p && i < pc->rdisp.GetSize(); ++i) before += pc->IsSelected(i);
    bp->ClearInsertion();
    if (gDropHooks.setPosition) gDropHooks.setPosition(p - before);
    return PEShandled;
  }
  return DropFiles(dref.items);
}

int myFileSender(PCode theType, HFSlist *list, long theItemRef, std::string *path) {
  if (theType != kFileFlavor || !list || !path) return PDSbadDragFlavor;
  const DBRecord *rec = list->GetRecord(theItemRef);
  // The slot is taken before the file is looked for, so an item whose file is not found keeps it
  // and a repeated request uses no second one. A null slot also covers a null rec.
  std::string *slot = rec ? list->AllocHFS(theItemRef) : nullptr;
  if (!slot) return PDScantGetFlavor;
  char found[1024];
  if (PlocateFile(found, sizeof found, *rec) == PLFRfail) return PDScantGetFlavor;
  struct stat st;
  if (stat(found, &st) != 0 || !S_ISREG(st.st_mode)) return PDScantGetFlavor;
  *slot = found;
  *path = found;
  return 0;
}

bool PInstallDragger(PBrowser *bp) {
  if (!bp) bp = gBrowser;
  PWindow *w = bp ? bp->GetWindow() : nullptr;
  if (!w || !gPlatform) return false;
  // Both handlers hold the bare pointer bp, so the browser must live as long as the platform can
  // call them.
  const bool ok = gPlatform->InstallDragHandlers(
      w,
      [bp](PDragMessage msg, PWindow *win, const PDragRef &d) {
        return myDragTracker(msg, win, bp, d);
      },
      [bp](PWindow *win, const PDragRef &d) { return myDragReceiver(win, bp, d); });
  if (ok) dragInstalled = true;
  return ok;
}

void PRemoveDragger() {
  dragInstalled = false;
  activeDrag = 0;
}

void PDragRecords(PEvent *event, PBrowser *bp) {
  if (!bp) bp = gBrowser;
  PContext *pc = bp ? bp->GetContext() : nullptr;
  if (!dragInstalled || !pc || pc->TotalSelected() < 1 || !gPlatform) return;
  PWindow *w = bp->GetWindow();
  PPoint start, now;
  if (event)
    start = event->where;
  else if (!gPlatform->MouseWhere(w, &start))
    return;
  if (!WaitMouseMoved(w, start, &now)) return;
  // Must precede TrackDrag, whose callback reads this list; the selection is not empty here, so
  // there is one slot for each dragged record.
  myHFSlist.Init(pc);
  std::vector<long> items;
  for (int i = 0; pc->NextSelected(&i); ++i) items.push_back(i);
  const int t = bp->ThumbSize() > 0 ? bp->ThumbSize() : 40;
  const std::vector<PRect> frames = PdragOutline(start, t, int(items.size()));
  myDrag = true;
  gPlatform->TrackDrag(
      w, items,
      [](PCode flavor, long item, std::string *path) {
        return myFileSender(flavor, &myHFSlist, item, path);
      },
      frames, start);
  myDrag = false;
}
