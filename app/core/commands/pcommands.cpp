/*
 * Decides which commands are enabled and carries a chosen command to its handler. The rules in the
 * unnamed namespace are pure functions of a PCommandState, and each command row of gCommandTable
 * pairs a code with one of them. Gather fills that state through the application's hook, Apply
 * evaluates one row and sets its menu action, and the update functions run the two in that order.
 * PProcessCommand offers an event to the front window, then to the application, and then runs a
 * full update pass. Hooks and gPlatform may be null, so each use here checks them first.
 */
#include "core/commands/pcommands.h"

#include "core/commands/pidle.h"

// Starts with every hook null. Until the application fills it, Gather returns the default state
// and commands reach only the front window.
PCommandHooks gCommandHooks;

// ---- the status rules, each a function of the gathered state

namespace {

using S = PCommandState;

// For commands that need no particular window, selection or catalog. It still takes the state so
// that its type matches PStatusRule.
bool Always(const S &) {
  return true;
}
// The item number is a template argument because a table row holds a plain function pointer, which
// cannot carry data. It counts from 0 while the titles count from 1: Recent Catalog 3 is item 2
// and reads recent[2]. Valid numbers are 0 to 4, the size of the array.
template <int item>
bool RecentOpenable(const S &s) {
  return s.recent[item];
}
bool ErrorLogKept(const S &s) {
  return s.errorLog;
}
// Does not look at the front window, so Reload and the sort commands get the same answer whichever
// window is in front.
bool ContextExists(const S &s) {
  return s.context;
}
bool CatalogWritable(const S &s) {
  return s.catalogWritable;
}
// The image window is in front with an image in it.
bool ImageWindowImages(const S &s) {
  // The image count describes the image window even while another window is in front, so the test
  // of front is what disables these commands there.
  return s.front == S::kImageWindow && s.imager && s.images > 0;
}
// The information window shows the catalog window's selection, or the
// image in front.
bool SelectionOrImageShown(const S &s) {
  return (s.front == S::kCatalogWindow && s.selected >= 1) || ImageWindowImages(s);
}
bool CatalogWindowBrowserOrImages(const S &s) {
  return (s.front == S::kCatalogWindow && s.browser) || ImageWindowImages(s);
}
// Needs records in the display list, not a selection: with listed 12 and selected 0 the answer is
// still true.
bool CatalogWindowListsRecords(const S &s) {
  return s.front == S::kCatalogWindow && s.listed >= 1;
}
bool CatalogWindowWithCatalog(const S &s) {
  return s.front == S::kCatalogWindow && s.catalogReady;
}
// The browser's view commands act on the catalog window's browser.
bool CatalogWindowBrowser(const S &s) {
  return s.front == S::kCatalogWindow && s.browser;
}
// Unlike CatalogWindowBrowserOrImages, this passes for the image window even with no image open.
bool BrowserOrImageWindow(const S &s) {
  return s.front == S::kImageWindow || (s.front == S::kCatalogWindow && s.browser);
}
// Counts the images when the image window is in front, otherwise the records listed. One is not
// enough: listed 1 gives false, listed 2 gives true.
bool SeveralRecordsOrImages(const S &s) {
  if (s.front == S::kImageWindow) return s.imager && s.images > 1;
  return s.front == S::kCatalogWindow && s.listed > 1;
}
bool CatalogWindowSelection(const S &s) {
  return s.front == S::kCatalogWindow && s.selected >= 1;
}
// The early return keeps the windows apart: records selected in the browser do not enable Copy
// while the image window is in front without a selection of its own.
bool SelectionOrImageSelection(const S &s) {
  if (s.front == S::kImageWindow) return s.imager && s.imageSelection;
  return s.front == S::kCatalogWindow && s.selected >= 1;
}
// In the image window these act on the image in front.
bool SelectionOrImage(const S &s) {
  // Being in front is enough for the image window here; neither an open image nor a record is
  // asked for.
  return s.front == S::kImageWindow || (s.front == S::kCatalogWindow && s.selected >= 1);
}
// An image in front counts only when it has a record, so an image without one leaves Delete
// disabled whatever is selected in the browser.
bool SelectionOrImageRecord(const S &s) {
  if (s.front == S::kImageWindow) return s.imageRecord;
  return s.front == S::kCatalogWindow && s.selected >= 1;
}
// In the catalog window selected 1 passes and selected 2 does not. In the image window the
// browser's count is ignored, since the image in front stands for one record at most.
bool OneSelectedOrImageRecord(const S &s) {
  if (s.front == S::kImageWindow) return s.imageRecord;
  return s.front == S::kCatalogWindow && s.selected == 1;
}
// Positions are set for some of the records listed, or among the images.
bool MovableSelectionOrImages(const S &s) {
  if (s.front == S::kImageWindow) return s.imager && s.images > 1;
  // With 10 records listed, 3 selected passes and 10 selected fails, since no unselected record is
  // left to place the others against.
  return s.front == S::kCatalogWindow && s.selected >= 1 && s.selected < s.listed;
}
// A step to undo counts only while the catalog window is in front; with another window there the
// answer is false even when canUndo is set.
bool UndoStep(const S &s) {
  return s.front == S::kCatalogWindow && s.canUndo;
}
bool RedoStep(const S &s) {
  return s.front == S::kCatalogWindow && s.canRedo;
}
// Value item n of value menu m, as the menu's filling left it.
template <int m, int n>
bool ValueItem(const S &s) {
  // The shift binds tighter than the and, so this picks bit n. With valueItems[m] at 6, binary
  // 110, items 1 and 2 pass and item 3 fails. The table numbers value items from 1, so no row
  // reads bit 0. The record test is needed as well because the bits date from the last filling of
  // the menu and say nothing about the present selection.
  return SelectionOrImageRecord(s) && (s.valueItems[m] >> n & 1u);
}
bool CatalogWindowPasteable(const S &s) {
  return s.front == S::kCatalogWindow && s.pasteable;
}
// This would also pass for the information window when captionable is set, but the table reaches
// it only through CaptionableOrInfoCaption, which answers for that window itself.
bool Captionable(const S &s) {
  return s.front != S::kOther && s.captionable;
}
// In the information window the record commands act on the record shown,
// when it is the browser's lone selected record; rotation and flip on the
// picture shown; the value commands on the browser's selection.
bool RecordsOrInfoRecord(const S &s) {
  return s.front == S::kInfoWindow ? s.infoLoneLinked : SelectionOrImageRecord(s);
}
// The information window needs no count of its own here, because infoLoneLinked already stands for
// exactly one selected record.
bool OneRecordOrInfoRecord(const S &s) {
  return s.front == S::kInfoWindow ? s.infoLoneLinked : OneSelectedOrImageRecord(s);
}
bool CaptionableOrInfoCaption(const S &s) {
  return s.front == S::kInfoWindow ? s.infoCaption : Captionable(s);
}
bool OrientableOrInfoPicture(const S &s) {
  return s.front == S::kInfoWindow ? s.infoPicture : SelectionOrImage(s);
}
// Tests selected rather than infoLoneLinked for the information window, because these commands act
// on the whole browser selection: with 3 records selected this passes there while
// RecordsOrInfoRecord fails.
bool ValueCommand(const S &s) {
  return s.front == S::kInfoWindow ? s.selected >= 1 : SelectionOrImageRecord(s);
}
bool ImageOrInfoWindow(const S &s) {
  return s.front == S::kImageWindow || s.front == S::kInfoWindow;
}
// Images open in the image window, which must exist.
bool ImageWindowExists(const S &s) {
  return s.imager;
}

}  // namespace

// Menu order of the table: the platform makes one action per code and puts
// it in its menu in this order; a zero code is a separator.
const PCommandInfo gCommandTable[] = {
    {kCmdCatn, PMNfile, "New Catalog…", "Ctrl+N", false, PCHapp, Always},
    {kCmdDir, PMNfile, "Open Folder…", "Ctrl+Shift+O", false, PCHapp, Always},
    {kCmdOpen, PMNfile, "Open Image…", "Ctrl+O", false, PCHapp | PCHmain, ImageWindowExists},
    {kCmdClos, PMNfile, "Close Image", "Ctrl+W", false, PCHimage, ImageOrInfoWindow},
    {kCmdSave, PMNfile, "Save Image…", "Ctrl+S", false, PCHimage, ImageWindowImages},
    {0, PMNfile, "-", nullptr, false, PCHnone, nullptr},
    {kCmdIrec, PMNfile, "Import Records…", nullptr, false, PCHapp, Always},
    {kCmdErec, PMNfile, "Export Records…", nullptr, false, PCHmain, CatalogWindowListsRecords},
    {kCmdEcat, PMNfile, "Export Catalog…", nullptr, false, PCHmain, CatalogWindowWithCatalog},
    {kCmdEweb, PMNfile, "Export Web Album…", "Ctrl+Shift+E", false, PCHmain,
     CatalogWindowListsRecords},
    {0, PMNfile, "-", nullptr, false, PCHnone, nullptr},
    {kCmdRelo, PMNfile, "Reload", "Ctrl+R", false, PCHmain, ContextExists},
    {kCmdMhdr, PMNfile, "Make HDR Image…", "Ctrl+Shift+H", false, PCHmain, CatalogWindowSelection},
    {0, PMNfile, "-", nullptr, false, PCHnone, nullptr},
    {kCmdQuit, PMNfile, "Quit", "Ctrl+Q", false, PCHapp, Always},
    {kCmdCat1, PMNcatalogs, "Recent Catalog 1", "Ctrl+Alt+1", false, PCHapp, RecentOpenable<0>},
    {kCmdCat2, PMNcatalogs, "Recent Catalog 2", "Ctrl+Alt+2", false, PCHapp, RecentOpenable<1>},
    {kCmdCat3, PMNcatalogs, "Recent Catalog 3", "Ctrl+Alt+3", false, PCHapp, RecentOpenable<2>},
    {kCmdCat4, PMNcatalogs, "Recent Catalog 4", "Ctrl+Alt+4", false, PCHapp, RecentOpenable<3>},
    {kCmdCat5, PMNcatalogs, "Recent Catalog 5", "Ctrl+Alt+5", false, PCHapp, RecentOpenable<4>},
    {0, PMNcatalogs, "-", nullptr, false, PCHnone, nullptr},
    {kCmdCata, PMNcatalogs, "Open Catalog…", "Ctrl+Shift+K", false, PCHapp, Always},
    {kCmdUndo, PMNedit, "Can't Undo", "Ctrl+Z", false, PCHapp, UndoStep},
    {kCmdRedo, PMNedit, "Redo", "Ctrl+Shift+Z", false, PCHapp, RedoStep},
    {0, PMNedit, "-", nullptr, false, PCHnone, nullptr},
    {kCmdCut, PMNedit, "Cut", "Ctrl+X", false, PCHapp, CatalogWindowSelection},
    {kCmdCopy, PMNedit, "Copy", "Ctrl+C", false, PCHapp, SelectionOrImageSelection},
    {kCmdPast, PMNedit, "Paste", "Ctrl+V", false, PCHmain, CatalogWindowPasteable},
    {kCmdClea, PMNedit, "Clear", nullptr, false, PCHapp, CatalogWindowSelection},
    {kCmdDele, PMNedit, "Delete", "Del", false, PCHapp, SelectionOrImageRecord},
    {0, PMNedit, "-", nullptr, false, PCHnone, nullptr},
    {kCmdSall, PMNedit, "Select All", "Ctrl+A", false, PCHmain | PCHimage, BrowserOrImageWindow},
    {kCmdSnon, PMNedit, "Select None", "Ctrl+Shift+A", false, PCHmain | PCHimage, Always},
    {kCmdInvs, PMNedit, "Invert Selection", "Ctrl+I", false, PCHmain, CatalogWindowBrowser},
    {0, PMNedit, "-", nullptr, false, PCHnone, nullptr},
    {kCmdCpfn, PMNedit, "Copy File Names", "Ctrl+Shift+C", false, PCHmain | PCHimage | PCHapp,
     RecordsOrInfoRecord},
    {kCmdAdd, PMNedit, "Add to Catalog", "Ctrl+D", false, PCHapp, CatalogWritable},
    {kCmdInfo, PMNrecords, "Information…", "Ctrl+Shift+I", false, PCHmain | PCHimage,
     SelectionOrImageShown},
    {kCmdTitl, PMNrecords, "Set Title…", "Ctrl+T", false, PCHapp, RecordsOrInfoRecord},
    {kCmdComm, PMNrecords, "Set Comment…", nullptr, false, PCHapp, RecordsOrInfoRecord},
    {kCmdCptn, PMNrecords, "Set Caption…", nullptr, false, PCHapp, CaptionableOrInfoCaption},
    {kCmdDate, PMNrecords, "Adjust Capture Time…", nullptr, false, PCHapp, RecordsOrInfoRecord},
    {kCmdRenm, PMNrecords, "Rename File…", nullptr, false, PCHapp, OneRecordOrInfoRecord},
    {kCmdPosn, PMNrecords, "Set Position…", nullptr, false, PCHapp, MovableSelectionOrImages},
    {0, PMNrecords, "-", nullptr, false, PCHnone, nullptr},
    {kCmdCw90, PMNrecords, "Rotate Clockwise", "Ctrl+]", false, PCHapp, OrientableOrInfoPicture},
    {kCmdCc90, PMNrecords, "Rotate Counter-clockwise", "Ctrl+[", false, PCHapp,
     OrientableOrInfoPicture},
    {kCmdC180, PMNrecords, "Rotate 180°", nullptr, false, PCHapp, OrientableOrInfoPicture},
    {kCmdFlhz, PMNrecords, "Flip Horizontally", nullptr, false, PCHapp, OrientableOrInfoPicture},
    {kCmdFlvt, PMNrecords, "Flip Vertically", nullptr, false, PCHapp, OrientableOrInfoPicture},
    {kCmdSub1, PMNsubject, "Subject 1", nullptr, false, PCHapp, ValueItem<0, 1>},
    {kCmdSub2, PMNsubject, "Subject 2", nullptr, false, PCHapp, ValueItem<0, 2>},
    {kCmdSub3, PMNsubject, "Subject 3", nullptr, false, PCHapp, ValueItem<0, 3>},
    {kCmdSub4, PMNsubject, "Subject 4", nullptr, false, PCHapp, ValueItem<0, 4>},
    {kCmdSub5, PMNsubject, "Subject 5", nullptr, false, PCHapp, ValueItem<0, 5>},
    {kCmdSub6, PMNsubject, "Subject 6", nullptr, false, PCHapp, ValueItem<0, 6>},
    {kCmdSub7, PMNsubject, "Subject 7", nullptr, false, PCHapp, ValueItem<0, 7>},
    {0, PMNsubject, "-", nullptr, false, PCHnone, nullptr},
    {kCmdSubj, PMNsubject, "Other Subject…", nullptr, false, PCHapp, ValueCommand},
    {kCmdAlb1, PMNalbum, "Album 1", nullptr, false, PCHapp, ValueItem<1, 1>},
    {kCmdAlb2, PMNalbum, "Album 2", nullptr, false, PCHapp, ValueItem<1, 2>},
    {kCmdAlb3, PMNalbum, "Album 3", nullptr, false, PCHapp, ValueItem<1, 3>},
    {kCmdAlb4, PMNalbum, "Album 4", nullptr, false, PCHapp, ValueItem<1, 4>},
    {kCmdAlb5, PMNalbum, "Album 5", nullptr, false, PCHapp, ValueItem<1, 5>},
    {kCmdAlb6, PMNalbum, "Album 6", nullptr, false, PCHapp, ValueItem<1, 6>},
    {kCmdAlb7, PMNalbum, "Album 7", nullptr, false, PCHapp, ValueItem<1, 7>},
    {0, PMNalbum, "-", nullptr, false, PCHnone, nullptr},
    {kCmdAlbm, PMNalbum, "Other Album…", nullptr, false, PCHapp, ValueCommand},
    {kCmdKey1, PMNkeyword, "Keyword 1", nullptr, false, PCHapp, ValueItem<2, 1>},
    {kCmdKey2, PMNkeyword, "Keyword 2", nullptr, false, PCHapp, ValueItem<2, 2>},
    {kCmdKey3, PMNkeyword, "Keyword 3", nullptr, false, PCHapp, ValueItem<2, 3>},
    {kCmdKey4, PMNkeyword, "Keyword 4", nullptr, false, PCHapp, ValueItem<2, 4>},
    {kCmdKey5, PMNkeyword, "Keyword 5", nullptr, false, PCHapp, ValueItem<2, 5>},
    {kCmdKey6, PMNkeyword, "Keyword 6", nullptr, false, PCHapp, ValueItem<2, 6>},
    {kCmdKey7, PMNkeyword, "Keyword 7", nullptr, false, PCHapp, ValueItem<2, 7>},
    {kCmdKey8, PMNkeyword, "Keyword 8", nullptr, false, PCHapp, ValueItem<2, 8>},
    {kCmdKey9, PMNkeyword, "Keyword 9", nullptr, false, PCHapp, ValueItem<2, 9>},
    {0, PMNkeyword, "-", nullptr, false, PCHnone, nullptr},
    {kCmdKeyw, PMNkeyword, "Other Keyword…", nullptr, false, PCHapp, ValueCommand},
    {kCmdOwn1, PMNowner, "Owner 1", nullptr, false, PCHapp, ValueItem<3, 1>},
    {kCmdOwn2, PMNowner, "Owner 2", nullptr, false, PCHapp, ValueItem<3, 2>},
    {kCmdOwn3, PMNowner, "Owner 3", nullptr, false, PCHapp, ValueItem<3, 3>},
    {kCmdOwn4, PMNowner, "Owner 4", nullptr, false, PCHapp, ValueItem<3, 4>},
    {kCmdOwn5, PMNowner, "Owner 5", nullptr, false, PCHapp, ValueItem<3, 5>},
    {0, PMNowner, "-", nullptr, false, PCHnone, nullptr},
    {kCmdOwnr, PMNowner, "Other Owner…", nullptr, false, PCHapp, ValueCommand},
    {kCmdVall, PMNview, "All Fields", nullptr, true, PCHmain, CatalogWindowBrowser},
    {kCmdVset, PMNview, "Set Fields", nullptr, true, PCHmain, CatalogWindowBrowser},
    {kCmdVfil, PMNview, "File Fields", nullptr, true, PCHmain, CatalogWindowBrowser},
    {kCmdVcap, PMNview, "Camera Fields", nullptr, true, PCHmain, CatalogWindowBrowser},
    {0, PMNview, "-", nullptr, false, PCHnone, nullptr},
    {kCmdTpvw, PMNview, "Preview Thumbnails", "Ctrl+4", true, PCHmain, CatalogWindowBrowser},
    {kCmdTlrg, PMNview, "Large Thumbnails", "Ctrl+3", true, PCHmain, CatalogWindowBrowser},
    {kCmdTmed, PMNview, "Medium Thumbnails", "Ctrl+2", true, PCHmain, CatalogWindowBrowser},
    {kCmdTsml, PMNview, "Small Thumbnails", "Ctrl+1", true, PCHmain, CatalogWindowBrowser},
    {0, PMNview, "-", nullptr, false, PCHnone, nullptr},
    {kCmdZin, PMNview, "Zoom In", "Ctrl++", false, PCHmain | PCHimage,
     CatalogWindowBrowserOrImages},
    {kCmdZout, PMNview, "Zoom Out", "Ctrl+-", false, PCHmain | PCHimage,
     CatalogWindowBrowserOrImages},
    {kCmdZfit, PMNview, "Zoom to Fit", "Ctrl+0", false, PCHmain | PCHimage,
     CatalogWindowBrowserOrImages},
    {kCmdZ100, PMNview, "Actual Size", "Ctrl+=", false, PCHmain | PCHimage,
     CatalogWindowBrowserOrImages},
    {kCmdZ013, PMNzoom, "Zoom 1:8", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ017, PMNzoom, "Zoom 1:6", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ025, PMNzoom, "Zoom 1:4", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ033, PMNzoom, "Zoom 1:3", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ050, PMNzoom, "Zoom 1:2", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ067, PMNzoom, "Zoom 2:3", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ150, PMNzoom, "Zoom 3:2", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ200, PMNzoom, "Zoom 2:1", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ300, PMNzoom, "Zoom 3:1", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdZ400, PMNzoom, "Zoom 4:1", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdSman, PMNsort, "Manual Order", nullptr, false, PCHmain, ContextExists},
    {kCmdSdat, PMNsort, "By Capture Date", nullptr, false, PCHmain, ContextExists},
    {kCmdSfil, PMNsort, "By File Name", nullptr, false, PCHmain, ContextExists},
    {kCmdStit, PMNsort, "By Title", nullptr, false, PCHmain, ContextExists},
    {kCmdSsub, PMNsort, "By Subject", nullptr, false, PCHmain, ContextExists},
    {kCmdSown, PMNsort, "By Owner", nullptr, false, PCHmain, ContextExists},
    {kCmdSort, PMNsort, "By Chosen Field", nullptr, false, PCHmain, ContextExists},
    {kCmdShow, PMNimage, "Slide Show…", "Ctrl+Shift+S", false, PCHmain | PCHimage,
     SeveralRecordsOrImages},
    {kCmdCrop, PMNimage, "Crop", "Ctrl+K", false, PCHimage, ImageWindowImages},
    {kCmdReye, PMNimage, "Remove Red Eye", nullptr, false, PCHimage, ImageWindowImages},
    {0, PMNimage, "-", nullptr, false, PCHnone, nullptr},
    {kCmdExpa, PMNimage, "Automatic Exposure", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdExph, PMNimage, "Human Exposure", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdExpw, PMNimage, "Local Exposure", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdExpm, PMNimage, "Set Exposure…", "Ctrl+E", false, PCHimage, ImageWindowImages},
    {kCmdFadv, PMNimage, "Follow Image Arrows", nullptr, false, PCHimage, ImageWindowImages},
    {kCmdPhlp, PMNhelp, "Ostravue Help", "F1", false, PCHapp, Always},
    {kCmdElog, PMNhelp, "Show Error Log", nullptr, false, PCHapp, ErrorLogKept},
    {kCmdAbtb, PMNhelp, "About Ostravue", nullptr, false, PCHapp, Always},
    {0, PMNfile, nullptr, nullptr, false, PCHnone, nullptr},
};

// The order of the rows is the order in the bar, not that of the PMenuID values: Edit is 258 yet
// stands second. Zoom and Sort are submenus and name PMNview as parent; PMenuID(0) is no
// enumerator and marks a menu of the bar. New menus go before the last row, whose null title ends
// the table.
const PMenuInfo gMenuTable[] = {
    {PMNfile, "&File", PMenuID(0)},
    {PMNedit, "&Edit", PMenuID(0)},
    {PMNcatalogs, "&Catalogs", PMenuID(0)},
    {PMNrecords, "&Records", PMenuID(0)},
    {PMNsubject, "&Subject", PMenuID(0)},
    {PMNalbum, "&Album", PMenuID(0)},
    {PMNkeyword, "&Keyword", PMenuID(0)},
    {PMNowner, "&Owner", PMenuID(0)},
    {PMNview, "&View", PMenuID(0)},
    {PMNzoom, "&Zoom", PMNview},
    {PMNsort, "S&ort", PMNview},
    {PMNimage, "&Image", PMenuID(0)},
    {PMNhelp, "&Help", PMenuID(0)},
    {PMNfile, nullptr, PMenuID(0)},
};

// Scans from the top, so the first row with the code wins. Null means the code has no row.
const PCommandInfo *PfindCommand(PCode code) {
  // Separators carry code 0, so without this test a zero code would find the first separator.
  if (!code) return nullptr;
  // Only a null title ends the scan. Separators have the title "-" and so do not stop it early.
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci)
    if (ci->code == code) return ci;
  return nullptr;
}

// Says nothing about the present state: a built command may still be disabled by its rule. False
// for code 0 and for a code without a row.
bool PCommandBuilt(PCode code) {
  const PCommandInfo *ci = PfindCommand(code);
  return ci && ci->handlers != PCHnone;
}

// Neither the table nor the status rule is consulted on the way, so the handlers get the event
// whatever the rule would answer.
int PProcessCommand(PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKprocess;
  ev.command = cmd;
  // Starting from not handled gives the application's handler the command when there is no
  // platform or no front window.
  int r = PESnotHandled;
  if (gPlatform)
    if (PWindow *front = gPlatform->FrontWindow()) r = front->SendEvent(ev);
  // Only PESnotHandled passes the command on. Any other result, even one that reports a failure,
  // counts as the window's answer and is returned.
  if (r == PESnotHandled && gCommandHooks.appHandler) r = gCommandHooks.appHandler(ev);
  // Enabling may have changed with what the command did.
  PUpdateAllCommands();
  // Runs after the handler, so a timer the handler armed keeps its own delay. Otherwise pending
  // thumbnail or cache work arms it with 1 second.
  idleResume();
  return r;
}

// Starts from the defaults of PCommandState, so a field the hook leaves alone reads as false, zero
// or kOther. Without a hook all fields do, and only rows with the Always rule pass.
static PCommandState Gather() {
  PCommandState s;
  if (gCommandHooks.gather) gCommandHooks.gather(&s);
  return s;
}

// The rule's answer; the item is enabled only when the command is also
// carried out by something.
static bool Apply(const PCommandInfo &ci, const PCommandState &s) {
  const bool on = ci.status && ci.status(s);
  // The menu and the caller can get different answers: for a row with PCHnone whose rule is true,
  // the item is dimmed but the result is still true.
  if (gPlatform) gPlatform->EnableCommand(ci.code, on && ci.handlers != PCHnone);
  return on;
}

PEvent PUpdateCommandStatus(PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKupdateStatus;
  ev.command = cmd;
  // The state is gathered only for a code with a row. Without one, ev.enabled keeps its initial
  // value and no menu item is touched, though the afterUpdate hook still runs.
  if (const PCommandInfo *ci = PfindCommand(cmd)) ev.enabled = Apply(*ci, Gather());
  if (gCommandHooks.afterUpdate) gCommandHooks.afterUpdate();
  return ev;
}

void PUpdateAllCommands() {
  // One state serves the whole pass, so all rows are judged by the same facts and the application
  // is asked only once.
  const PCommandState s = Gather();
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci)
    if (ci->code) Apply(*ci, s);
  // Called once after the last row, so controls that mirror a command find the new states already
  // set.
  if (gCommandHooks.afterUpdate) gCommandHooks.afterUpdate();
}

PCommandState PGatherCommandState() {
  return Gather();
}

// Evaluates a rule without gathering or touching a menu, so the caller may pass a state of its own
// making. The result says only whether the row exists; the rule's answer goes to enabled, which is
// left unwritten without a row and may be null. Handlers are not considered, so a command with
// PCHnone can still answer true.
bool PCommandRule(PCode cmd, const PCommandState &s, bool *enabled) {
  const PCommandInfo *ci = PfindCommand(cmd);
  if (!ci) return false;
  if (enabled) *enabled = ci->status && ci->status(s);
  return true;
}

// What is set here lasts until the next update pass, which sets the item again from its rule.
void enableMenuCommand(PCode cmd, bool on) {
  if (gPlatform && gPlatform->HasCommand(cmd)) gPlatform->EnableCommand(cmd, on);
}

// Apply sets only the enabled state, so a check mark has to be set separately, as here.
void checkMenuCommand(PCode cmd, bool on) {
  if (gPlatform && gPlatform->HasCommand(cmd)) gPlatform->CheckCommand(cmd, on);
}
