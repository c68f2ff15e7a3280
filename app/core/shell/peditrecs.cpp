// The record commands of the catalog window: captions, moving records in
// the manual order, rotating and flipping, the clipboard and deletion, and
// adding a folder's images to the catalog.
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "catalog/precfile.h"
#include "core/ops/pcatalog.h"
#include "core/shell/papp.h"
#include "core/shell/pedit.h"
#include "thumb/pthumb.h"

namespace {

// The index of the one selected record, or -1.
int LoneRecord() {
  PContext *pc = gMainContext;
  // No context, no selection and several selected records all give -1. An index of 0 or more
  // therefore also proves that gMainContext is set, and the callers use it without a further test.
  if (!pc || pc->TotalSelected() != 1) return -1;
  int i = 0;
  return pc->NextSelected(&i) ? i : -1;
}

std::vector<int> SelectedIndices() {
  std::vector<int> v;
  if (!gMainContext) return v;
  for (int i = 0; gMainContext->NextSelected(&i); ++i) v.push_back(i);
  return v;
}

void RefreshInfo() {
  if (gEditHooks.refreshInfo) gEditHooks.refreshInfo();
}
void RedrawImage() {
  if (gEditHooks.redrawImage) gEditHooks.redrawImage();
}

// A catalog failure while adding or deleting: the catalog is closed.
void CloseOnError() {
  DMESSAGE(DMCdata, "Closing database due to error");
  if (gMainContext) gMainContext->CloseDB();
  invalidCatalog();
}

}  // namespace

// A null record stands for the lone selected one, and the answer applies to the current album,
// gAlbum.
bool canCaption(const DBRecord *pr) {
  if (!pr) {
    const int i = LoneRecord();
    if (i < 0) return false;
    pr = &gMainContext->rdisp[i];
  }
  return PcanCaption(*pr, gAlbum);
}

// Returns cap on success. On null the buffer has not been written, so the caller must not read it;
// a caption longer than len - 1 characters is cut.
const char *getCaption(char *cap, int len, const DBRecord *pr) {
  if (!cap || len <= 0) return nullptr;
  if (!pr) {
    const int i = LoneRecord();
    if (i < 0) return nullptr;
    pr = &gMainContext->rdisp[i];
  }
  std::string s;
  if (!PgetCaption(*pr, gAlbum, &s)) return nullptr;
  snprintf(cap, size_t(len), "%s", s.c_str());
  return cap;
}

void setCaption(const char *cap) {
  PBrowser *br = gBrowser;
  const int i = LoneRecord();
  // A caption belongs to a record's place in an album, so the record has to be in gAlbum.
  if (!br || i < 0 || PalbumIndex(gMainContext->rdisp[i], gAlbum) < 0) return;
  // The change is open while the dialog runs, so leaving the dialog without a new text has to
  // close it through NoChange.
  br->NewChange(PEditCaptionName);
  std::string now;
  // When there is no caption yet, now stays empty and the dialog starts blank.
  PgetCaption(gMainContext->rdisp[i], gAlbum, &now);
  std::string next;
  if (cap) {
    next = cap;
  } else {
    std::vector<char> buf(8192, '\0');
    snprintf(buf.data(), buf.size(), "%s", now.c_str());
    char prompt[400];
    snprintf(prompt, sizeof prompt, "Enter caption in album '%s'", gAlbum);
    if (getInput(buf.data(), int(buf.size()), prompt) != kAnswerOK || now == buf.data()) {
      br->NoChange();
      return;
    }
    next = buf.data();
  }
  PsetCaption(br->ChangeRecord(i), gAlbum, next.c_str());
  const int n = br->CompleteChange();
  if (n > 0)
    echoAction(next.empty() ? "Uncaptioned" : "Captioned", 1);
  else
    noChangeStatus();
  RefreshInfo();
}

void setPosition(int npos) {
  PContext *pc = gMainContext;
  PBrowser *br = gBrowser;
  if (!pc || !br) return;
  const int n = pc->rdisp.GetSize(), s = pc->TotalSelected();
  // With every record selected there is nothing left to move past.
  if (s <= 0 || s >= n) return;
  int f = 0;
  pc->NextSelected(&f);
  // The block of s records can start at n - s at the latest: with 10 records and 3 selected that
  // is 7, filling places 7 to 9.
  if (npos < 0) npos = positionDialog(n - s, f);
  if (npos < 0) return;
  std::vector<int> order;
  if (!PsetPosition(pc->rsel, n, npos, &order)) return;
  // The records move, their fields with them, so that the links to the
  // catalog's stored versions stay.
  std::vector<DBRecord> moved(static_cast<size_t>(n));
  // order[k] is the old index of the record that goes to place k. All records pass through a
  // second list, since moving them directly would overwrite some that are still to be moved.
  for (int k = 0; k < n; ++k) moved[size_t(k)].Subsume(&pc->rdisp[order[size_t(k)]]);
  for (int k = 0; k < n; ++k) pc->rdisp[k].Subsume(&moved[size_t(k)]);
  // The selection goes by index, so it has to be set again on the moved block: 3 records put at
  // position 2 are selected as 2, 3 and 4.
  pc->SelectNone();
  for (int k = npos; k < npos + s; ++k) pc->Select(k, true);
  sortRecords(kCmdSman, -1);
  br->ShowSelection(true);
}

void adjustDate() {
  PContext *pc = gMainContext;
  PBrowser *br = gBrowser;
  const std::vector<int> sel = SelectedIndices();
  if (!pc || !br || sel.empty()) return;
  char text[128];
  if (sel.size() == 1) {
    PBrowser::FieldText(pc->rdisp[sel[0]], PDBFcapdate, text, sizeof text);
    // A lone record without a capture date has nothing to adjust.
    if (!text[0]) return;
  } else {
    snprintf(text, sizeof text, "%d records selected", int(sel.size()));
  }
  int v[6];
  if (!dateDialog(text, v)) return;
  PDateOffset off;
  off.year = v[0], off.month = v[1], off.day = v[2];
  off.hour = v[3], off.minute = v[4], off.second = v[5];
  // A zero offset ends here, before a change is opened.
  if (off.IsZero()) return;
  br->NewChange(PEditDateName);
  for (int i : sel) PadjustDateRecord(br->ChangeRecord(i), off);
  const int n = br->CompleteChange();
  RedrawImage();
  RefreshInfo();
  // Shifted dates can alter the order only when the display is sorted by capture date.
  if (br->GetSort() == int(PDBFcapdate)) sortRecords(0, -1);
  if (n > 0) {
    if (gEditHooks.rebuildTab) gEditHooks.rebuildTab(2);
    echoAction("Adjusted", n);
  } else {
    noChangeStatus();
  }
}

void reorient(PCode cmd) {
  PBrowser *br = gBrowser;
  const std::vector<int> sel = SelectedIndices();
  if (!br || sel.empty()) return;
  br->NewChange(PEditOrientName);
  bool any = false;
  // The |= operator calls PreorientRecord for each record; a short-circuit || would stop after the
  // first success and leave the others unturned.
  for (int i : sel) any |= PreorientRecord(br->ChangeRecord(i), uint32_t(cmd));
  if (!any) {
    br->NoChange();
    return;
  }
  const int n = br->CompleteChange();
  if (n > 0)
    echoAction("Reoriented", n);
  else
    noChangeStatus();
  RefreshInfo();
  RedrawImage();
}

// Copy fills only the clipboard; cut fills it and removes the records; kCmdClea removes them
// without touching the clipboard; kCmdDele also deletes the image files.
void clipRecords(PCode cmd) {
  PContext *pc = gMainContext;
  PBrowser *br = gBrowser;
  if (!pc || !br || !pc->rdisp.GetFieldInfo()) return;
  const std::vector<int> sel = SelectedIndices();
  const int s = int(sel.size());
  if (s == 0) return;
  if (cmd == kCmdDele) {
    char msg[128];
    if (s == 1)
      snprintf(msg, sizeof msg, "Permanently delete the associated image file?");
    else
      snprintf(msg, sizeof msg, "Permanently delete these %d image files?", s);
    PCode r;
    // The dialog is shown again when it ended with 0 while gVolumeInserted is set.
    do {
      r = confirmDialog(msg, "Just Cut");
    } while (r == 0 && gVolumeInserted);
    if (r != kAnswerOK && r != kAnswerOther) return;
    // The "Just Cut" answer turns the command into a cut here, so everything below treats it as
    // one and the files stay.
    if (r == kAnswerOther) cmd = kCmdCut;
  }
  if (cmd == kCmdCopy || cmd == kCmdCut) {
    DBRecordList clip(pc->rdisp.GetFieldInfo(), s);
    for (int i : sel) clip.NewRecord() = pc->rdisp[i];
    std::ostringstream os;
    clip.Write(&os, '\t');
    // The tab-separated text is also kept in prevScrap, whether or not there is a platform
    // clipboard to take it.
    prevScrap = os.str();
    if (gPlatform) {
      gPlatform->ClipboardClear();
      scrapOK = gPlatform->ClipboardPut(prevScrap);
    }
    if (cmd == kCmdCopy) {
      echoAction("Copied", s);
      return;
    }
  }
  if (cmd == kCmdDele) {
    // Files and thumbnails go first, because both are found through records that DeleteRecords
    // then removes. A file that cannot be deleted is only logged, and its record is removed with
    // the rest.
    for (int i : sel) {
      const DBRecord &rec = pc->rdisp[i];
      char path[256];
      if (PcurrentFile(path, sizeof path, rec) && unlink(path) == 0)
        DMESSAGEF(DMCinfo, "Deleted file '%s'", path);
      else
        DMESSAGEF(DMCwarning, "Cannot delete '%s'", path);
      PBrowser::tnMgr().DeleteThumbnail(rec);
    }
    RedrawImage();
  }
  // kCmdClea takes records off the display only; the other commands also remove them from the
  // catalog when the catalog view is on.
  const bool fromDB = cmd != kCmdClea && pc->IsCatalogView();
  const int n = pc->DeleteRecords(fromDB);
  if (n < 0) {
    CloseOnError();
  } else if (n == 0) {
    showMessage("No records changed", false);
  } else {
    echoAction("Deleted", n);
    // Deleted image files cannot be brought back, so kCmdDele clears the undo history, while cut
    // and kCmdClea keep it.
    undoable(cmd != kCmdDele);
  }
  br->Redisplay();
}

void addRecords() {
  PContext *pc = gMainContext;
  PBrowser *br = gBrowser;
  if (!pc || !br) return;
  const int n = pc->rdisp.GetSize();
  if (n == 0) return;
  // The selected records, or all of them when none is selected.
  std::vector<int> sel = SelectedIndices();
  if (sel.empty())
    for (int i = 0; i < n; ++i) sel.push_back(i);
  const int c = int(sel.size());
  const int fid = pc->rdisp.GetFieldInfo()->XlateID(&PDBFInfo, PDBFsubject);
  // Collects the records without a subject, so that the one typed below does not replace existing
  // subjects.
  std::vector<int> bare;
  for (int i : sel)
    if (fid < 0 || pc->rdisp[i][fid].GetNV() == 0) bare.push_back(i);
  const int m = int(bare.size());
  if (m > 0) {
    char msg[128];
    if (m < c)
      snprintf(msg, sizeof msg, "Enter subject for %d of %d images", m, c);
    else if (c == 1)
      snprintf(msg, sizeof msg, "Enter subject for image");
    else
      snprintf(msg, sizeof msg, "Enter subject for %d images", c);
    char subj[64] = "";
    if (pc->IsFolderView()) {
      const std::string src = pc->SourceText();
      // The search starts before a possible trailing slash. For "/photos/trip/" it starts at index
      // 11 and finds the slash at 7; the rest, "trip/", then loses its last slash and "trip" is
      // offered as subject.
      const size_t slash = src.find_last_of('/', src.size() > 1 ? src.size() - 2 : 0);
      std::string base = slash == std::string::npos ? src : src.substr(slash + 1);
      if (!base.empty() && base.back() == '/') base.pop_back();
      snprintf(subj, sizeof subj, "%s", base.c_str());
    }
    // Cancelling or leaving the subject empty stops the whole command before anything is added.
    if (getInput(subj, sizeof subj, msg) != kAnswerOK || !subj[0]) return;
    for (int i : bare) pc->rdisp[i].SetField(fid, subj);
    br->Redisplay();
  }
  const int added = pc->AddRecords();
  if (added < 0) {
    CloseOnError();
    br->Redisplay();
    return;
  }
  if (added == 0) {
    showMessage("No records changed", false);
    return;
  }
  // Once TotalCommon equals the size of the display, the window changes to the catalog view.
  if (pc->TotalCommon() == pc->rdisp.GetSize()) pc->SetCatalogView();
  if (gEditHooks.setSelectors) gEditHooks.setSelectors();
  echoAction("Added", added);
  undoable(true);
  br->Redisplay();
}
