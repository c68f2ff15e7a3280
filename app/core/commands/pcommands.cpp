#include "core/commands/pcommands.h"

#include "core/commands/pidle.h"

PCommandHooks gCommandHooks;

// ---- the status rules, each a function of the gathered state

namespace {

using S = PCommandState;

bool Always(const S &) {
  return true;
}
bool Never(const S &) {
  return false;
}
template <int item>
bool RecentOpenable(const S &s) {
  return s.recent[item];
}
bool ErrorLogKept(const S &s) {
  return s.errorLog;
}
bool ContextExists(const S &s) {
  return s.context;
}
bool CatalogWritable(const S &s) {
  return s.catalogWritable;
}
bool ImageWindowInFront(const S &s) {
  return s.front == S::kImageWindow;
}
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
bool BrowserOrImageWindow(const S &s) {
  return s.front == S::kImageWindow || (s.front == S::kCatalogWindow && s.browser);
}
bool SeveralRecordsOrImages(const S &s) {
  if (s.front == S::kImageWindow) return s.imager && s.images > 1;
  return s.front == S::kCatalogWindow && s.listed > 1;
}
bool CatalogWindowSelection(const S &s) {
  return s.front == S::kCatalogWindow && s.selected >= 1;
}
bool SelectionOrImageSelection(const S &s) {
  if (s.front == S::kImageWindow) return s.imager && s.imageSelection;
  return s.front == S::kCatalogWindow && s.selected >= 1;
}
// In the image window these act on the image in front.
bool SelectionOrImage(const S &s) {
  return s.front == S::kImageWindow || (s.front == S::kCatalogWindow && s.selected >= 1);
}
bool SelectionOrImageRecord(const S &s) {
  if (s.front == S::kImageWindow) return s.imageRecord;
  return s.front == S::kCatalogWindow && s.selected >= 1;
}
bool OneSelectedOrImageRecord(const S &s) {
  if (s.front == S::kImageWindow) return s.imageRecord;
  return s.front == S::kCatalogWindow && s.selected == 1;
}
// Positions are set for some of the records listed, or among the images.
bool MovableSelectionOrImages(const S &s) {
  if (s.front == S::kImageWindow) return s.imager && s.images > 1;
  return s.front == S::kCatalogWindow && s.selected >= 1 && s.selected < s.listed;
}
bool Captionable(const S &s) {
  return s.front != S::kOther && s.captionable;
}

}  // namespace

// Menu order of the table: the platform makes one action per code and puts
// it in its menu in this order; a zero code is a separator.
const PCommandInfo gCommandTable[] = {
    {kCmdCatn, PMNfile, "New Catalog…", "Ctrl+N", false, PCWnone, Always},
    {kCmdDir, PMNfile, "Open Folder…", "Ctrl+Shift+O", false, PCWnone, Always},
    {kCmdOpen, PMNfile, "Open Image…", "Ctrl+O", false, PCWnone, Never},
    {kCmdClos, PMNfile, "Close Image", "Ctrl+W", false, PCWnone, ImageWindowInFront},
    {kCmdSave, PMNfile, "Save Image…", "Ctrl+S", false, PCWnone, ImageWindowInFront},
    {0, PMNfile, "-", nullptr, false, PCWnone, nullptr},
    {kCmdIrec, PMNfile, "Import Records…", nullptr, false, PCWnone, Never},
    {kCmdErec, PMNfile, "Export Records…", nullptr, false, PCWnone, CatalogWindowListsRecords},
    {kCmdEcat, PMNfile, "Export Catalog…", nullptr, false, PCWnone, CatalogWindowWithCatalog},
    {kCmdEweb, PMNfile, "Export Web Album…", nullptr, false, PCWnone, CatalogWindowListsRecords},
    {0, PMNfile, "-", nullptr, false, PCWnone, nullptr},
    {kCmdRelo, PMNfile, "Reload", "Ctrl+R", false, PCWcatalogWindow, ContextExists},
    {kCmdMhdr, PMNfile, "Make HDR Image…", nullptr, false, PCWnone, CatalogWindowSelection},
    {0, PMNfile, "-", nullptr, false, PCWnone, nullptr},
    {kCmdQuit, PMNfile, "Quit", "Ctrl+Q", false, PCWapp, Always},
    {kCmdCat1, PMNcatalogs, "Recent Catalog 1", "Ctrl+Alt+1", false, PCWapp, RecentOpenable<0>},
    {kCmdCat2, PMNcatalogs, "Recent Catalog 2", "Ctrl+Alt+2", false, PCWapp, RecentOpenable<1>},
    {kCmdCat3, PMNcatalogs, "Recent Catalog 3", "Ctrl+Alt+3", false, PCWapp, RecentOpenable<2>},
    {kCmdCat4, PMNcatalogs, "Recent Catalog 4", "Ctrl+Alt+4", false, PCWapp, RecentOpenable<3>},
    {kCmdCat5, PMNcatalogs, "Recent Catalog 5", "Ctrl+Alt+5", false, PCWapp, RecentOpenable<4>},
    {0, PMNcatalogs, "-", nullptr, false, PCWnone, nullptr},
    {kCmdCata, PMNcatalogs, "Open Catalog…", "Ctrl+Shift+K", false, PCWapp, Always},
    {kCmdUndo, PMNedit, "Can't Undo", "Ctrl+Z", false, PCWnone, Never},
    {kCmdRedo, PMNedit, "Redo", "Ctrl+Shift+Z", false, PCWnone, Never},
    {0, PMNedit, "-", nullptr, false, PCWnone, nullptr},
    {kCmdCut, PMNedit, "Cut", "Ctrl+X", false, PCWnone, CatalogWindowSelection},
    {kCmdCopy, PMNedit, "Copy", "Ctrl+C", false, PCWnone, SelectionOrImageSelection},
    {kCmdPast, PMNedit, "Paste", "Ctrl+V", false, PCWnone, Never},
    {kCmdClea, PMNedit, "Clear", nullptr, false, PCWnone, CatalogWindowSelection},
    {kCmdDele, PMNedit, "Delete", "Del", false, PCWnone, SelectionOrImageRecord},
    {0, PMNedit, "-", nullptr, false, PCWnone, nullptr},
    {kCmdSall, PMNedit, "Select All", "Ctrl+A", false, PCWcatalogWindow, BrowserOrImageWindow},
    {kCmdSnon, PMNedit, "Select None", "Ctrl+Shift+A", false, PCWcatalogWindow, Always},
    {kCmdInvs, PMNedit, "Invert Selection", "Ctrl+I", false, PCWcatalogWindow,
     CatalogWindowBrowser},
    {0, PMNedit, "-", nullptr, false, PCWnone, nullptr},
    {kCmdCpfn, PMNedit, "Copy File Names", "Ctrl+Shift+C", false, PCWnone, SelectionOrImageRecord},
    {kCmdAdd, PMNedit, "Add to Catalog", "Ctrl+D", false, PCWnone, CatalogWritable},
    {kCmdInfo, PMNrecords, "Information…", "Ctrl+Shift+I", false, PCWnone, SelectionOrImage},
    {kCmdTitl, PMNrecords, "Set Title…", "Ctrl+T", false, PCWnone, SelectionOrImageRecord},
    {kCmdComm, PMNrecords, "Set Comment…", nullptr, false, PCWnone, SelectionOrImageRecord},
    {kCmdCptn, PMNrecords, "Set Caption…", nullptr, false, PCWnone, Captionable},
    {kCmdDate, PMNrecords, "Adjust Capture Time…", nullptr, false, PCWnone, SelectionOrImageRecord},
    {kCmdRenm, PMNrecords, "Rename File…", nullptr, false, PCWnone, OneSelectedOrImageRecord},
    {kCmdPosn, PMNrecords, "Set Position…", nullptr, false, PCWnone, MovableSelectionOrImages},
    {0, PMNrecords, "-", nullptr, false, PCWnone, nullptr},
    {kCmdCw90, PMNrecords, "Rotate Clockwise", "Ctrl+]", false, PCWnone, SelectionOrImage},
    {kCmdCc90, PMNrecords, "Rotate Counter-clockwise", "Ctrl+[", false, PCWnone, SelectionOrImage},
    {kCmdC180, PMNrecords, "Rotate 180°", nullptr, false, PCWnone, SelectionOrImage},
    {kCmdFlhz, PMNrecords, "Flip Horizontally", nullptr, false, PCWnone, SelectionOrImage},
    {kCmdFlvt, PMNrecords, "Flip Vertically", nullptr, false, PCWnone, SelectionOrImage},
    {kCmdSub1, PMNsubject, "Subject 1", nullptr, false, PCWnone, Never},
    {kCmdSub2, PMNsubject, "Subject 2", nullptr, false, PCWnone, Never},
    {kCmdSub3, PMNsubject, "Subject 3", nullptr, false, PCWnone, Never},
    {kCmdSub4, PMNsubject, "Subject 4", nullptr, false, PCWnone, Never},
    {kCmdSub5, PMNsubject, "Subject 5", nullptr, false, PCWnone, Never},
    {kCmdSub6, PMNsubject, "Subject 6", nullptr, false, PCWnone, Never},
    {kCmdSub7, PMNsubject, "Subject 7", nullptr, false, PCWnone, Never},
    {0, PMNsubject, "-", nullptr, false, PCWnone, nullptr},
    {kCmdSubj, PMNsubject, "Other Subject…", nullptr, false, PCWnone, Never},
    {kCmdAlb1, PMNalbum, "Album 1", nullptr, false, PCWnone, Never},
    {kCmdAlb2, PMNalbum, "Album 2", nullptr, false, PCWnone, Never},
    {kCmdAlb3, PMNalbum, "Album 3", nullptr, false, PCWnone, Never},
    {kCmdAlb4, PMNalbum, "Album 4", nullptr, false, PCWnone, Never},
    {kCmdAlb5, PMNalbum, "Album 5", nullptr, false, PCWnone, Never},
    {kCmdAlb6, PMNalbum, "Album 6", nullptr, false, PCWnone, Never},
    {kCmdAlb7, PMNalbum, "Album 7", nullptr, false, PCWnone, Never},
    {0, PMNalbum, "-", nullptr, false, PCWnone, nullptr},
    {kCmdAlbm, PMNalbum, "Other Album…", nullptr, false, PCWnone, Never},
    {kCmdKey1, PMNkeyword, "Keyword 1", nullptr, false, PCWnone, Never},
    {kCmdKey2, PMNkeyword, "Keyword 2", nullptr, false, PCWnone, Never},
    {kCmdKey3, PMNkeyword, "Keyword 3", nullptr, false, PCWnone, Never},
    {kCmdKey4, PMNkeyword, "Keyword 4", nullptr, false, PCWnone, Never},
    {kCmdKey5, PMNkeyword, "Keyword 5", nullptr, false, PCWnone, Never},
    {kCmdKey6, PMNkeyword, "Keyword 6", nullptr, false, PCWnone, Never},
    {kCmdKey7, PMNkeyword, "Keyword 7", nullptr, false, PCWnone, Never},
    {kCmdKey8, PMNkeyword, "Keyword 8", nullptr, false, PCWnone, Never},
    {kCmdKey9, PMNkeyword, "Keyword 9", nullptr, false, PCWnone, Never},
    {0, PMNkeyword, "-", nullptr, false, PCWnone, nullptr},
    {kCmdKeyw, PMNkeyword, "Other Keyword…", nullptr, false, PCWnone, Never},
    {kCmdOwn1, PMNowner, "Owner 1", nullptr, false, PCWnone, Never},
    {kCmdOwn2, PMNowner, "Owner 2", nullptr, false, PCWnone, Never},
    {kCmdOwn3, PMNowner, "Owner 3", nullptr, false, PCWnone, Never},
    {kCmdOwn4, PMNowner, "Owner 4", nullptr, false, PCWnone, Never},
    {kCmdOwn5, PMNowner, "Owner 5", nullptr, false, PCWnone, Never},
    {0, PMNowner, "-", nullptr, false, PCWnone, nullptr},
    {kCmdOwnr, PMNowner, "Other Owner…", nullptr, false, PCWnone, Never},
    {kCmdVall, PMNview, "All Fields", nullptr, true, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdVset, PMNview, "Set Fields", nullptr, true, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdVfil, PMNview, "File Fields", nullptr, true, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdVcap, PMNview, "Camera Fields", nullptr, true, PCWcatalogWindow, CatalogWindowBrowser},
    {0, PMNview, "-", nullptr, false, PCWnone, nullptr},
    {kCmdTpvw, PMNview, "Preview Thumbnails", "Ctrl+4", true, PCWcatalogWindow,
     CatalogWindowBrowser},
    {kCmdTlrg, PMNview, "Large Thumbnails", "Ctrl+3", true, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdTmed, PMNview, "Medium Thumbnails", "Ctrl+2", true, PCWcatalogWindow,
     CatalogWindowBrowser},
    {kCmdTsml, PMNview, "Small Thumbnails", "Ctrl+1", true, PCWcatalogWindow, CatalogWindowBrowser},
    {0, PMNview, "-", nullptr, false, PCWnone, nullptr},
    {kCmdZin, PMNview, "Zoom In", "Ctrl++", false, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdZout, PMNview, "Zoom Out", "Ctrl+-", false, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdZfit, PMNview, "Zoom to Fit", "Ctrl+0", false, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdZ100, PMNview, "Actual Size", "Ctrl+=", false, PCWcatalogWindow, CatalogWindowBrowser},
    {kCmdZ013, PMNzoom, "Zoom 1:8", nullptr, false, PCWnone, Never},
    {kCmdZ017, PMNzoom, "Zoom 1:6", nullptr, false, PCWnone, Never},
    {kCmdZ025, PMNzoom, "Zoom 1:4", nullptr, false, PCWnone, Never},
    {kCmdZ033, PMNzoom, "Zoom 1:3", nullptr, false, PCWnone, Never},
    {kCmdZ050, PMNzoom, "Zoom 1:2", nullptr, false, PCWnone, Never},
    {kCmdZ067, PMNzoom, "Zoom 2:3", nullptr, false, PCWnone, Never},
    {kCmdZ150, PMNzoom, "Zoom 3:2", nullptr, false, PCWnone, Never},
    {kCmdZ200, PMNzoom, "Zoom 2:1", nullptr, false, PCWnone, Never},
    {kCmdZ300, PMNzoom, "Zoom 3:1", nullptr, false, PCWnone, Never},
    {kCmdZ400, PMNzoom, "Zoom 4:1", nullptr, false, PCWnone, Never},
    {kCmdSman, PMNsort, "Manual Order", nullptr, false, PCWcatalogWindow, ContextExists},
    {kCmdSdat, PMNsort, "By Capture Date", nullptr, false, PCWcatalogWindow, ContextExists},
    {kCmdSfil, PMNsort, "By File Name", nullptr, false, PCWcatalogWindow, ContextExists},
    {kCmdStit, PMNsort, "By Title", nullptr, false, PCWcatalogWindow, ContextExists},
    {kCmdSsub, PMNsort, "By Subject", nullptr, false, PCWcatalogWindow, ContextExists},
    {kCmdSown, PMNsort, "By Owner", nullptr, false, PCWcatalogWindow, ContextExists},
    {kCmdSort, PMNsort, "By Chosen Field", nullptr, false, PCWcatalogWindow, ContextExists},
    {kCmdShow, PMNimage, "Slide Show…", "Ctrl+Shift+S", false, PCWnone, SeveralRecordsOrImages},
    {kCmdCrop, PMNimage, "Crop", "Ctrl+K", false, PCWnone, Never},
    {kCmdReye, PMNimage, "Remove Red Eye", nullptr, false, PCWnone, Never},
    {0, PMNimage, "-", nullptr, false, PCWnone, nullptr},
    {kCmdExpa, PMNimage, "Automatic Exposure", nullptr, false, PCWnone, Never},
    {kCmdExph, PMNimage, "Human Exposure", nullptr, false, PCWnone, Never},
    {kCmdExpw, PMNimage, "Local Exposure", nullptr, false, PCWnone, Never},
    {kCmdExpm, PMNimage, "Set Exposure…", "Ctrl+E", false, PCWnone, Never},
    {kCmdFadv, PMNimage, "Follow Image Arrows", nullptr, false, PCWnone, Never},
    {kCmdPhlp, PMNhelp, "Ostravue Help", "F1", false, PCWapp, Always},
    {kCmdElog, PMNhelp, "Show Error Log", nullptr, false, PCWapp, ErrorLogKept},
    {kCmdAbtb, PMNhelp, "About Ostravue", nullptr, false, PCWapp, Always},
    {0, PMNfile, nullptr, nullptr, false, PCWnone, nullptr},
};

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

const PCommandInfo *PfindCommand(PCode code) {
  if (!code) return nullptr;
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci)
    if (ci->code == code) return ci;
  return nullptr;
}

bool PCommandBuilt(PCode code) {
  const PCommandInfo *ci = PfindCommand(code);
  return ci && ci->work != PCWnone;
}

int PProcessCommand(PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKprocess;
  ev.command = cmd;
  int r = PESnotHandled;
  if (gPlatform)
    if (PWindow *front = gPlatform->FrontWindow()) r = front->SendEvent(ev);
  if (r == PESnotHandled && gCommandHooks.appHandler) r = gCommandHooks.appHandler(ev);
  // Enabling may have changed with what the command did.
  PUpdateAllCommands();
  idleResume();
  return r;
}

static PCommandState Gather() {
  PCommandState s;
  if (gCommandHooks.gather) gCommandHooks.gather(&s);
  return s;
}

// The rule's answer; the item is enabled only when the command is also
// carried out by something.
static bool Apply(const PCommandInfo &ci, const PCommandState &s) {
  const bool on = ci.status && ci.status(s);
  if (gPlatform) gPlatform->EnableCommand(ci.code, on && ci.work != PCWnone);
  return on;
}

PEvent PUpdateCommandStatus(PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKupdateStatus;
  ev.command = cmd;
  if (const PCommandInfo *ci = PfindCommand(cmd)) ev.enabled = Apply(*ci, Gather());
  if (gCommandHooks.afterUpdate) gCommandHooks.afterUpdate();
  return ev;
}

void PUpdateAllCommands() {
  const PCommandState s = Gather();
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci)
    if (ci->code) Apply(*ci, s);
  if (gCommandHooks.afterUpdate) gCommandHooks.afterUpdate();
}

void enableMenuCommand(PCode cmd, bool on) {
  if (gPlatform && gPlatform->HasCommand(cmd)) gPlatform->EnableCommand(cmd, on);
}

void checkMenuCommand(PCode cmd, bool on) {
  if (gPlatform && gPlatform->HasCommand(cmd)) gPlatform->CheckCommand(cmd, on);
}
