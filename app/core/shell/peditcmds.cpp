// The editing commands of the catalog window (setting fields, the value
// menus, undo and redo), over the browser's change protocol and the
// library's editing rules.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "core/ops/pcatalog.h"
#include "core/shell/papp.h"
#include "core/shell/pedit.h"

// Carries one edit from a command code to the refreshed windows. PEditCommand dispatches the code;
// setField takes the new value from a menu item or a dialog and applies it to the selected records
// inside one browser change; FieldChanged then updates what depends on the field. checkSettings
// has to fill a value menu before one of its items is used, because setField reads the value back
// from the item's text. The hooks in gEditHooks link these commands to other windows, and each may
// be null, so it is tested before the call.
PEditHooks gEditHooks;

namespace {

// The four value menus: the command item and, above it, the value items
// (value item n carries the n-th code).
struct ValueMenu {
  PMenuID menu;
  PCode command;
  PDBFieldID field;
  int nitems;
  // Only the first nitems entries count; the rest are zero and are not searched.
  PCode items[9];
};

// A menu's place in this table is also its index in gValueOn, so another row needs another mask
// there and a higher bound in valueItemsEnabled.
const ValueMenu kValueMenus[] = {
    {PMNsubject,
     kCmdSubj,
     PDBFsubject,
     7,
     {kCmdSub1, kCmdSub2, kCmdSub3, kCmdSub4, kCmdSub5, kCmdSub6, kCmdSub7}},
    {PMNalbum,
     kCmdAlbm,
     PDBFalbum,
     7,
     {kCmdAlb1, kCmdAlb2, kCmdAlb3, kCmdAlb4, kCmdAlb5, kCmdAlb6, kCmdAlb7}},
    {PMNkeyword,
     kCmdKeyw,
     PDBFkeyword,
     9,
     {kCmdKey1, kCmdKey2, kCmdKey3, kCmdKey4, kCmdKey5, kCmdKey6, kCmdKey7, kCmdKey8, kCmdKey9}},
    {PMNowner, kCmdOwnr, PDBFowner, 5, {kCmdOwn1, kCmdOwn2, kCmdOwn3, kCmdOwn4, kCmdOwn5}},
};

// Which value items the last filling enabled, per menu of kValueMenus.
unsigned gValueOn[4] = {};

// The menu of cmd (a command or value item) and, in *item, the value item's
// number (0 for the command item); null for another code.
const ValueMenu *FindValueMenu(PCode cmd, int *item) {
  // The result points into kValueMenus, which lets checkSettings get the mask index by pointer
  // subtraction. kCmdSub3, for example, gives the subject menu and item 3. When nothing matches,
  // *item keeps its old content.
  for (const ValueMenu &vm : kValueMenus) {
    if (vm.command == cmd) return *item = 0, &vm;
    for (int n = 0; n < vm.nitems; ++n)
      if (vm.items[n] == cmd) return *item = n + 1, &vm;
  }
  return nullptr;
}

// The selected display records, in display order.
std::vector<int> Selected() {
  std::vector<int> v;
  PContext *pc = gMainContext;
  if (!pc) return v;
  // NextSelected leaves the index it found in i, and ++i moves the next search past that record.
  for (int i = 0; pc->NextSelected(&i); ++i) v.push_back(i);
  return v;
}

// The pointers refer to the display list's own records, so they are good only until that list
// changes. setField uses them up before it opens the change.
std::vector<const DBRecord *> Records(const std::vector<int> &sel) {
  std::vector<const DBRecord *> v;
  v.reserve(sel.size());
  for (int i : sel) v.push_back(&gMainContext->rdisp[i]);
  return v;
}

// The display list's id of catalog field id, or -1.
int DisplayField(PDBFieldID id) {
  const DBFieldInfo *fi = gMainContext ? gMainContext->rdisp.GetFieldInfo() : nullptr;
  return fi ? fi->XlateID(&PDBFInfo, id) : -1;
}

// A command the platform does not have is skipped, so callers need not check first.
void SetText(PCode cmd, const std::string &text) {
  if (gPlatform && gPlatform->HasCommand(cmd)) gPlatform->SetCommandText(cmd, text);
}

void Announce(const std::string &msg) {
  showMessage(msg.c_str(), false);
  DMESSAGE(DMCinfo, msg.c_str());
}

// After a change of field id: whatever shows its values follows.
void FieldChanged(PDBFieldID id, int n) {
  // Needs the change to be completed already, since n is the count CompleteChange returned. The
  // tabs are rebuilt only when n is above 0, while the title redraw and the information refresh
  // run regardless.
  const PEditField *ef = PeditField(id);
  if (n > 0 && ef && ef->tab && gEditHooks.rebuildTab) gEditHooks.rebuildTab(ef->tab);
  if (id == PDBFtitle && gEditHooks.redrawImage) gEditHooks.redrawImage();
  // Subjects also appear in tab 2, besides the tab named in the field's own entry.
  if (id == PDBFsubject && n > 0 && gEditHooks.rebuildTab) gEditHooks.rebuildTab(2);
  if (gEditHooks.refreshInfo) gEditHooks.refreshInfo();
  // New values can put records out of order when the display is sorted by this very field.
  if (gBrowser && gBrowser->GetSort() == int(id)) sortRecords(0, -1);
}

}  // namespace

void noChangeStatus() {
  const bool folder = gMainContext && gMainContext->IsFolderView();
  showMessage(folder ? "Click 'Add' to affect Catalog" : "No records changed", false);
}

// Bit n stands for value item n, as checkSettings left it; bit 0 is not used. A menu outside the
// table gives 0.
unsigned valueItemsEnabled(PMenuID menu) {
  for (int m = 0; m < 4; ++m)
    if (kValueMenus[m].menu == menu) return gValueOn[m];
  return 0;
}

void checkSettings(PCode cmd) {
  int item = 0;
  const ValueMenu *vm = FindValueMenu(cmd, &item);
  // Only the command item fills a menu; a value item's code is ignored here.
  if (!vm || item != 0 || !gPlatform || !gPlatform->HasCommand(cmd)) return;
  unsigned &on = gValueOn[vm - kValueMenus];
  // Cleared before the early return below, so that an empty selection leaves no item enabled from
  // the last filling.
  on = 0;
  const std::vector<int> sel = Selected();
  const int fid = DisplayField(vm->field);
  if (sel.empty() || fid < 0) {
    for (int n = 0; n < vm->nitems; ++n) checkMenuCommand(vm->items[n], false);
    return;
  }
  const std::vector<const DBRecord *> recs = Records(sel);
  PContext *pc = gMainContext;
  const PEditField *ef = PeditField(vm->field);
  const PDBHeader *hdr = pc->Ready() ? &pc->Header() : nullptr;
  const std::vector<PMenuValue> values =
      PmenuValues(recs.data(), int(recs.size()), fid, hdr, ef ? ef->recent : nullptr, vm->nitems);
  for (int n = 0; n < vm->nitems && n < int(values.size()); ++n) {
    SetText(vm->items[n], values[size_t(n)].text);
    checkMenuCommand(vm->items[n], values[size_t(n)].checked);
    // With the first and third values enabled the mask becomes 2 + 8 = 10, that is, items 1 and 3.
    if (values[size_t(n)].enabled) on |= 1u << (n + 1);
  }
}

// Every early return comes before NewChange, so a cancelled dialog or an unusable value leaves no
// change open. From NewChange on, the path runs straight to CompleteChange.
void setField(PCode cmd) {
  PContext *pc = gMainContext;
  PBrowser *br = gBrowser;
  if (!pc || !br) return;
  const std::vector<int> sel = Selected();
  if (sel.empty()) {
    showMessage("No selection", false);
    return;
  }
  int item = 0;
  PDBFieldID id;
  if (const ValueMenu *vm = FindValueMenu(cmd, &item))
    id = vm->field;
  else if (cmd == kCmdTitl)
    id = PDBFtitle;
  else if (cmd == kCmdComm)
    id = PDBFcomment;
  else {
    DMESSAGE(DMCparameter, "Unrecognized command in setField");
    return;
  }
  const PEditField *ef = PeditField(id);
  const DBFieldInfo *fi = pc->rdisp.GetFieldInfo();
  const int fid = DisplayField(id);
  if (!ef || fid < 0) {
    DMESSAGE(DMCwarning, "Missing DB field in setField");
    return;
  }
  // Values are handled as text from here on, so a field of another type is refused.
  const DBFDetails *det = fi->GetDetails(fid);
  if (!det || det->dtype != DBDTstring) {
    DMESSAGE(DMCparameter, "Non-ASCII field in setField");
    return;
  }
  // The first selected record decides for the whole selection whether the field holds several
  // values and whether it is required.
  const DBRecord &first = pc->rdisp[sel[0]];
  const bool multi = PisMultiField(first, fid);
  const std::string what = det->descrip[0] ? det->descrip : fi->GetName(fid);
  const std::vector<const DBRecord *> recs = Records(sel);
  std::string value;
  // A typed value is added to a multi-value field but replaces the content of a single-value one.
  // A menu item on a multi-value field can also turn this into a removal, which PtoggleOp decides
  // from all selected records.
  PValueOp op = multi ? PVOadd : PVOreplace;
  if (item > 0) {
    if (!gPlatform || !gPlatform->HasCommand(cmd)) {
      DMESSAGE(DMCparameter, "Menu item botch in setField");
      return;
    }
    if (!PcleanValue(&value, gPlatform->CommandText(cmd).c_str(), what.c_str())) return;
    if (value.empty()) {
      DMESSAGE(DMCparameter, "Missing menu item text in setField");
      return;
    }
    if (multi) op = PtoggleOp(recs.data(), int(recs.size()), fid, value.c_str());
  } else {
    std::vector<char> buf(8192, '\0');
    // A multi-value prompt starts empty because the text is an addition; a single-value prompt
    // starts from the value PsharedValue finds for the selection.
    if (!multi) {
      const std::string shared = PsharedValue(recs.data(), int(recs.size()), fid);
      snprintf(buf.data(), buf.size(), "%s", shared.c_str());
    }
    const std::string prompt = (multi ? "Add " : "Set ") + what;
    if (getInput(buf.data(), int(buf.size()), prompt.c_str()) != kAnswerOK) return;
    if (!PcleanValue(&value, buf.data(), what.c_str())) return;
    // An empty text goes on only for a single-value field that is not required, where it replaces
    // the old value.
    if (value.empty() && (multi || PisRequiredField(first, fid))) return;
  }
  br->NewChange(PEditSetName);
  // Albums go through their own functions because a new member also needs a position in the album.
  // Both work on the current selection and rely on the change opened just above.
  if (id == PDBFalbum) {
    if (op == PVOremove)
      delAlbum(value.c_str());
    else
      addAlbum(value.c_str());
  } else {
    for (int i : sel) PsetValue(br->ChangeRecord(i), fid, value.c_str(), op);
  }
  // The recent values live in the catalog header, so they are updated only while a catalog is
  // ready.
  if (!value.empty() && ef->recent && pc->Ready())
    PupdateRecent(&pc->Header(), ef->recent, value.c_str(), ef->nrecent);
  const int n = br->CompleteChange();
  FieldChanged(id, n);
  if (n > 0)
    echoAction("Changed", n);
  else
    noChangeStatus();
}

void addAlbum(const char *albm) {
  PBrowser *br = gBrowser;
  // Does nothing outside an open change, so a caller must have called NewChange first and must
  // complete the change afterwards.
  if (!br || !albm || !*albm || !br->ChangeInProgress()) return;
  // One position variable serves the whole loop, passed by address so that it carries over from
  // record to record in display order.
  long next = PnextAlbumPosition(gMainContext->Ready() ? gMainContext->DB() : nullptr, albm);
  for (int i : Selected()) PaddAlbum(br->ChangeRecord(i), albm, &next);
}

void delAlbum(const char *albm) {
  PBrowser *br = gBrowser;
  if (!br || !albm || !*albm || !br->ChangeInProgress()) return;
  // Records outside the album are passed over before ChangeRecord, so they do not enter the
  // change.
  for (int i : Selected())
    if (PalbumIndex(gMainContext->rdisp[i], albm) >= 0) PdelAlbum(br->ChangeRecord(i), albm);
}

// Pass false after an action that cannot be reversed: it drops the history as well as disabling
// both commands. With true, the labels follow the catalog's next steps, and the result tells
// whether an undo step exists.
bool undoable(bool canUndo) {
  PContext *pc = gMainContext;
  PDBAccess *db = pc && pc->Ready() ? pc->DB() : nullptr;
  if (!canUndo || !db) {
    if (pc && !canUndo) pc->ClearUndo();
    SetText(kCmdRedo, "Redo");
    SetText(kCmdUndo, "Can't Undo");
    enableMenuCommand(kCmdRedo, false);
    enableMenuCommand(kCmdUndo, false);
    return false;
  }
  const DBChangeList *r = db->RedoName();
  SetText(kCmdRedo, r ? std::string("Redo ") + r->GetName() : std::string("Redo"));
  const DBChangeList *u = db->UndoName();
  SetText(kCmdUndo, u ? std::string("Undo ") + u->GetName() : std::string("Undo"));
  // The table's rules say the same at the next update pass.
  enableMenuCommand(kCmdRedo, r != nullptr);
  enableMenuCommand(kCmdUndo, u != nullptr);
  return u != nullptr;
}

bool undo() {
  PContext *pc = gMainContext;
  if (!pc || !pc->Ready()) return false;
  // The name is copied before Undo runs, because afterwards UndoName no longer refers to the step
  // being reported.
  const DBChangeList *step = pc->DB()->UndoName();
  const std::string name = step ? step->GetName() : "";
  if (!pc->Undo()) return false;
  Announce("Undid " + name);
  // The step has moved from one side of the history to the other, so both menu labels need
  // renewing.
  undoable(true);
  if (gEditHooks.setSelectors) gEditHooks.setSelectors();
  if (gBrowser) gBrowser->Redisplay();
  if (gEditHooks.reconcileImages) gEditHooks.reconcileImages();
  if (gInfoWindow) gInfoWindow->Show(false);
  return true;
}

bool redo() {
  PContext *pc = gMainContext;
  if (!pc || !pc->Ready()) return false;
  const DBChangeList *step = pc->DB()->RedoName();
  const std::string name = step ? step->GetName() : "";
  if (!pc->Redo()) return false;
  Announce("Redid " + name);
  undoable(true);
  if (gEditHooks.setSelectors) gEditHooks.setSelectors();
  // Redo sorts the display again, where undo only redisplays it.
  sortRecords(0, -1);
  if (gEditHooks.reconcileImages) gEditHooks.reconcileImages();
  if (gInfoWindow) gInfoWindow->Show(false);
  return true;
}

// True means the code belongs to this set, even if the command then found nothing to do or was
// cancelled; false leaves it for another handler.
bool PEditCommand(PCode cmd) {
  int item = 0;
  if (cmd == kCmdUndo) {
    undo();
  } else if (cmd == kCmdRedo) {
    redo();
  } else if (cmd == kCmdTitl || cmd == kCmdComm || FindValueMenu(cmd, &item)) {
    setField(cmd);
  } else if (cmd == kCmdCptn) {
    setCaption();
  } else if (cmd == kCmdRenm) {
    renameFile();
  } else if (cmd == kCmdDate) {
    adjustDate();
  } else if (cmd == kCmdPosn) {
    // A negative position makes setPosition ask for one.
    setPosition(-1);
  } else if (cmd == kCmdCw90 || cmd == kCmdCc90 || cmd == kCmdC180 || cmd == kCmdFlhz ||
             cmd == kCmdFlvt) {
    reorient(cmd);
  } else if (cmd == kCmdCopy || cmd == kCmdCut || cmd == kCmdClea || cmd == kCmdDele) {
    clipRecords(cmd);
  } else if (cmd == kCmdAdd) {
    addRecords();
  } else {
    return false;
  }
  return true;
}
