// The browser's change protocol: an editing command begins a change, edits
// the display records it marks, and completes the change, which the context
// turns into one undo step for the marked records that are in the catalog.
#include "base/dmessage.h"
#include "catalog/pcontext.h"
#include "core/views/browser/pbrowser.h"

void PBrowser::NewChange(const char *name) {
  if (ChangeInProgress()) {
    dmessage(DMCassert, dmessage_fmt("assertion failed ! (%s)", "changeName == NULL"),
             __FILE_NAME__, __LINE__);
    return;
  }
  changeName = name && *name ? name : "Change";
  delete changeSS;
  // The snapshot replays the change for undo and redo instead of copying
  // the whole working set, so that a change costs what it touches.
  changeSS = pcont ? new PCSnapshot(pcont, false) : nullptr;
  changeMap.NewBitMap(ListSize(), false);
}

DBRecord *PBrowser::ChangeRecord(int i) {
  if (!ChangeInProgress()) {
    dmessage(DMCassert, dmessage_fmt("assertion failed ! (%s)", "changeName != NULL"),
             __FILE_NAME__, __LINE__);
    return nullptr;
  }
  if (!pcont || i < 0 || i >= ListSize()) return nullptr;
  changeMap.Set(static_cast<unsigned long>(i));
  return &pcont->rdisp[i];
}

int PBrowser::CompleteChange() {
  if (!ChangeInProgress()) return 0;
  if (!pcont || changeMap.SumTotal() == 0) {
    NoChange();
    return 0;
  }
  PCSnapshot *snap = changeSS;
  changeSS = nullptr;  // the context takes it over, whatever the result
  const std::string name = changeName;
  const int n = pcont->RecordChange(name.c_str(), &changeMap, snap);
  changeName.clear();
  changeMap.NewBitMap(0);
  Redisplay();
  if (n > 0 && undoChanged) undoChanged();
  return n;
}

void PBrowser::NoChange() {
  changeName.clear();
  delete changeSS;
  changeSS = nullptr;
  changeMap.NewBitMap(0);
}
