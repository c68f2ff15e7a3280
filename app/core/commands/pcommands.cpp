#include "core/commands/pcommands.h"

#include "core/commands/pidle.h"
#include "core/shell/papp.h"

// Menu order of the table: the platform makes one action per code and puts
// it in its menu in this order; a zero code is a separator.
const PCommandInfo gCommandTable[] = {
    {FourCC("catn"), PMNfile, "New Catalog…", "Ctrl+N", false, false},
    {FourCC("dir "), PMNfile, "Open Folder…", "Ctrl+Shift+O", false, false},
    {FourCC("open"), PMNfile, "Open Image…", "Ctrl+O", false, false},
    {FourCC("clos"), PMNfile, "Close Image", "Ctrl+W", false, false},
    {FourCC("save"), PMNfile, "Save Image…", "Ctrl+S", false, false},
    {0, PMNfile, "-", nullptr, false, false},
    {FourCC("irec"), PMNfile, "Import Records…", nullptr, false, false},
    {FourCC("erec"), PMNfile, "Export Records…", nullptr, false, false},
    {FourCC("ecat"), PMNfile, "Export Catalog…", nullptr, false, false},
    {FourCC("eweb"), PMNfile, "Export Web Album…", nullptr, false, false},
    {0, PMNfile, "-", nullptr, false, false},
    {FourCC("relo"), PMNfile, "Reload", "Ctrl+R", false, true},
    {FourCC("mhdr"), PMNfile, "Make HDR Image…", nullptr, false, false},
    {0, PMNfile, "-", nullptr, false, false},
    {FourCC("quit"), PMNfile, "Quit", "Ctrl+Q", false, true},
    {FourCC("cat1"), PMNcatalogs, "Recent Catalog 1", "Ctrl+Alt+1", false, true},
    {FourCC("cat2"), PMNcatalogs, "Recent Catalog 2", "Ctrl+Alt+2", false, true},
    {FourCC("cat3"), PMNcatalogs, "Recent Catalog 3", "Ctrl+Alt+3", false, true},
    {FourCC("cat4"), PMNcatalogs, "Recent Catalog 4", "Ctrl+Alt+4", false, true},
    {FourCC("cat5"), PMNcatalogs, "Recent Catalog 5", "Ctrl+Alt+5", false, true},
    {0, PMNcatalogs, "-", nullptr, false, false},
    {FourCC("cata"), PMNcatalogs, "Open Catalog…", "Ctrl+Shift+K", false, true},
    {FourCC("undo"), PMNedit, "Can't Undo", "Ctrl+Z", false, false},
    {FourCC("redo"), PMNedit, "Redo", "Ctrl+Shift+Z", false, false},
    {0, PMNedit, "-", nullptr, false, false},
    {FourCC("cut "), PMNedit, "Cut", "Ctrl+X", false, false},
    {FourCC("copy"), PMNedit, "Copy", "Ctrl+C", false, false},
    {FourCC("past"), PMNedit, "Paste", "Ctrl+V", false, false},
    {FourCC("clea"), PMNedit, "Clear", nullptr, false, false},
    {FourCC("dele"), PMNedit, "Delete", "Del", false, false},
    {0, PMNedit, "-", nullptr, false, false},
    {FourCC("sall"), PMNedit, "Select All", "Ctrl+A", false, true},
    {FourCC("snon"), PMNedit, "Select None", "Ctrl+Shift+A", false, true},
    {FourCC("invs"), PMNedit, "Invert Selection", "Ctrl+I", false, true},
    {0, PMNedit, "-", nullptr, false, false},
    {FourCC("cpfn"), PMNedit, "Copy File Names", "Ctrl+Shift+C", false, false},
    {FourCC("add "), PMNedit, "Add to Catalog", "Ctrl+D", false, false},
    {FourCC("info"), PMNrecords, "Information…", "Ctrl+Shift+I", false, false},
    {FourCC("titl"), PMNrecords, "Set Title…", "Ctrl+T", false, false},
    {FourCC("comm"), PMNrecords, "Set Comment…", nullptr, false, false},
    {FourCC("cptn"), PMNrecords, "Set Caption…", nullptr, false, false},
    {FourCC("date"), PMNrecords, "Adjust Capture Time…", nullptr, false, false},
    {FourCC("renm"), PMNrecords, "Rename File…", nullptr, false, false},
    {FourCC("posn"), PMNrecords, "Set Position…", nullptr, false, false},
    {0, PMNrecords, "-", nullptr, false, false},
    {FourCC("cw90"), PMNrecords, "Rotate Clockwise", "Ctrl+]", false, false},
    {FourCC("cc90"), PMNrecords, "Rotate Counter-clockwise", "Ctrl+[", false, false},
    {FourCC("c180"), PMNrecords, "Rotate 180°", nullptr, false, false},
    {FourCC("flhz"), PMNrecords, "Flip Horizontally", nullptr, false, false},
    {FourCC("flvt"), PMNrecords, "Flip Vertically", nullptr, false, false},
    {FourCC("sub1"), PMNsubject, "Subject 1", nullptr, false, false},
    {FourCC("sub2"), PMNsubject, "Subject 2", nullptr, false, false},
    {FourCC("sub3"), PMNsubject, "Subject 3", nullptr, false, false},
    {FourCC("sub4"), PMNsubject, "Subject 4", nullptr, false, false},
    {FourCC("sub5"), PMNsubject, "Subject 5", nullptr, false, false},
    {FourCC("sub6"), PMNsubject, "Subject 6", nullptr, false, false},
    {FourCC("sub7"), PMNsubject, "Subject 7", nullptr, false, false},
    {0, PMNsubject, "-", nullptr, false, false},
    {FourCC("subj"), PMNsubject, "Other Subject…", nullptr, false, false},
    {FourCC("alb1"), PMNalbum, "Album 1", nullptr, false, false},
    {FourCC("alb2"), PMNalbum, "Album 2", nullptr, false, false},
    {FourCC("alb3"), PMNalbum, "Album 3", nullptr, false, false},
    {FourCC("alb4"), PMNalbum, "Album 4", nullptr, false, false},
    {FourCC("alb5"), PMNalbum, "Album 5", nullptr, false, false},
    {FourCC("alb6"), PMNalbum, "Album 6", nullptr, false, false},
    {FourCC("alb7"), PMNalbum, "Album 7", nullptr, false, false},
    {0, PMNalbum, "-", nullptr, false, false},
    {FourCC("albm"), PMNalbum, "Other Album…", nullptr, false, false},
    {FourCC("key1"), PMNkeyword, "Keyword 1", nullptr, false, false},
    {FourCC("key2"), PMNkeyword, "Keyword 2", nullptr, false, false},
    {FourCC("key3"), PMNkeyword, "Keyword 3", nullptr, false, false},
    {FourCC("key4"), PMNkeyword, "Keyword 4", nullptr, false, false},
    {FourCC("key5"), PMNkeyword, "Keyword 5", nullptr, false, false},
    {FourCC("key6"), PMNkeyword, "Keyword 6", nullptr, false, false},
    {FourCC("key7"), PMNkeyword, "Keyword 7", nullptr, false, false},
    {FourCC("key8"), PMNkeyword, "Keyword 8", nullptr, false, false},
    {FourCC("key9"), PMNkeyword, "Keyword 9", nullptr, false, false},
    {0, PMNkeyword, "-", nullptr, false, false},
    {FourCC("keyw"), PMNkeyword, "Other Keyword…", nullptr, false, false},
    {FourCC("own1"), PMNowner, "Owner 1", nullptr, false, false},
    {FourCC("own2"), PMNowner, "Owner 2", nullptr, false, false},
    {FourCC("own3"), PMNowner, "Owner 3", nullptr, false, false},
    {FourCC("own4"), PMNowner, "Owner 4", nullptr, false, false},
    {FourCC("own5"), PMNowner, "Owner 5", nullptr, false, false},
    {0, PMNowner, "-", nullptr, false, false},
    {FourCC("ownr"), PMNowner, "Other Owner…", nullptr, false, false},
    {FourCC("vall"), PMNview, "All Fields", nullptr, true, true},
    {FourCC("vset"), PMNview, "Set Fields", nullptr, true, true},
    {FourCC("vfil"), PMNview, "File Fields", nullptr, true, true},
    {FourCC("vcap"), PMNview, "Camera Fields", nullptr, true, true},
    {0, PMNview, "-", nullptr, false, false},
    {FourCC("tpvw"), PMNview, "Preview Thumbnails", "Ctrl+4", true, true},
    {FourCC("tlrg"), PMNview, "Large Thumbnails", "Ctrl+3", true, true},
    {FourCC("tmed"), PMNview, "Medium Thumbnails", "Ctrl+2", true, true},
    {FourCC("tsml"), PMNview, "Small Thumbnails", "Ctrl+1", true, true},
    {0, PMNview, "-", nullptr, false, false},
    {FourCC("zin "), PMNview, "Zoom In", "Ctrl++", false, true},
    {FourCC("zout"), PMNview, "Zoom Out", "Ctrl+-", false, true},
    {FourCC("zfit"), PMNview, "Zoom to Fit", "Ctrl+0", false, true},
    {FourCC("z100"), PMNview, "Actual Size", "Ctrl+=", false, true},
    {FourCC("z013"), PMNzoom, "Zoom 1:8", nullptr, false, false},
    {FourCC("z017"), PMNzoom, "Zoom 1:6", nullptr, false, false},
    {FourCC("z025"), PMNzoom, "Zoom 1:4", nullptr, false, false},
    {FourCC("z033"), PMNzoom, "Zoom 1:3", nullptr, false, false},
    {FourCC("z050"), PMNzoom, "Zoom 1:2", nullptr, false, false},
    {FourCC("z067"), PMNzoom, "Zoom 2:3", nullptr, false, false},
    {FourCC("z150"), PMNzoom, "Zoom 3:2", nullptr, false, false},
    {FourCC("z200"), PMNzoom, "Zoom 2:1", nullptr, false, false},
    {FourCC("z300"), PMNzoom, "Zoom 3:1", nullptr, false, false},
    {FourCC("z400"), PMNzoom, "Zoom 4:1", nullptr, false, false},
    {FourCC("sman"), PMNsort, "Manual Order", nullptr, false, true},
    {FourCC("sdat"), PMNsort, "By Capture Date", nullptr, false, true},
    {FourCC("sfil"), PMNsort, "By File Name", nullptr, false, true},
    {FourCC("stit"), PMNsort, "By Title", nullptr, false, true},
    {FourCC("ssub"), PMNsort, "By Subject", nullptr, false, true},
    {FourCC("sown"), PMNsort, "By Owner", nullptr, false, true},
    {FourCC("sort"), PMNsort, "By Chosen Field", nullptr, false, true},
    {FourCC("show"), PMNimage, "Slide Show…", "Ctrl+Shift+S", false, false},
    {FourCC("crop"), PMNimage, "Crop", "Ctrl+K", false, false},
    {FourCC("reye"), PMNimage, "Remove Red Eye", nullptr, false, false},
    {0, PMNimage, "-", nullptr, false, false},
    {FourCC("expa"), PMNimage, "Automatic Exposure", nullptr, false, false},
    {FourCC("exph"), PMNimage, "Human Exposure", nullptr, false, false},
    {FourCC("expw"), PMNimage, "Local Exposure", nullptr, false, false},
    {FourCC("expm"), PMNimage, "Set Exposure…", "Ctrl+E", false, false},
    {FourCC("fadv"), PMNimage, "Follow Image Arrows", nullptr, false, false},
    {FourCC("phlp"), PMNhelp, "Ostravue Help", "F1", false, true},
    {FourCC("elog"), PMNhelp, "Show Error Log", nullptr, false, true},
    {FourCC("abtb"), PMNhelp, "About Ostravue", nullptr, false, true},
    {0, PMNfile, nullptr, nullptr, false, false},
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

// The frontmost window's handler first, then the application's.
static int Dispatch(PEvent &ev) {
  int r = PESnotHandled;
  if (gPlatform)
    if (PWindow *front = gPlatform->FrontWindow()) r = front->SendEvent(ev);
  if (r == PESnotHandled) r = AppEventHandler(ev);
  return r;
}

int PProcessCommand(PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKprocess;
  ev.command = cmd;
  int r = Dispatch(ev);
  // Enabling may have changed with what the command did.
  PUpdateAllCommands();
  idleResume();
  return r;
}

PEvent PUpdateCommandStatus(PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKupdateStatus;
  ev.command = cmd;
  const PCommandInfo *ci = PfindCommand(cmd);
  int r = Dispatch(ev);
  if (!gPlatform) return ev;
  // The answer stays the rule's; the item is enabled only when the command
  // also has its handler.
  if (!ci || !ci->ready)
    gPlatform->EnableCommand(cmd, false);
  else if (r != PESnotHandled)
    gPlatform->EnableCommand(cmd, ev.enabled);
  if (r != PESnotHandled) {
    if (ev.checked >= 0) gPlatform->CheckCommand(cmd, ev.checked > 0);
    if (!ev.text.empty()) gPlatform->SetCommandText(cmd, ev.text);
  }
  return ev;
}

void PUpdateAllCommands() {
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci)
    if (ci->code) PUpdateCommandStatus(ci->code);
}

void enableMenuCommand(PCode cmd, bool on) {
  if (gPlatform && gPlatform->HasCommand(cmd)) gPlatform->EnableCommand(cmd, on);
}

void checkMenuCommand(PCode cmd, bool on) {
  if (gPlatform && gPlatform->HasCommand(cmd)) gPlatform->CheckCommand(cmd, on);
}
