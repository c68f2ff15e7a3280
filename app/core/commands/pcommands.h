// The command table, its status rules and command dispatch.
//
// Every menu item and button issues a four-character command code
// (core/commands/pcodes.h). Each row of the table names one code with its
// menu, title and key equivalent, the handlers that carry it out, and its
// status rule: a function of the application's state that says whether the
// command is enabled. The platform builds the menus from the table, one action per
// code; one update pass (PUpdateAllCommands) gathers the state once and
// sets every action from its row. A command nothing carries out yet stays
// in the menus, dimmed whatever its rule says.
//
// A command is processed by the frontmost window's handler first; when it
// answers PESnotHandled the application's handler is asked.
#ifndef OSTRAVUE_PCOMMANDS_H
#define OSTRAVUE_PCOMMANDS_H

#include "core/commands/pcodes.h"
#include "core/toolkit/pfourcc.h"
#include "core/toolkit/pplatform.h"

enum PMenuID {
  PMNfile = 1,
  PMNcatalogs,
  PMNedit = 258,  // items 1 and 2 are Undo and Redo
  PMNrecords = 3,
  PMNsubject,
  PMNalbum,
  PMNkeyword,
  PMNowner,
  PMNview,
  PMNzoom,  // submenu of View
  PMNsort,
  PMNimage,
  PMNhelp
};

// What the status rules look at, gathered once per update pass.
struct PCommandState {
  enum Front { kOther, kCatalogWindow, kImageWindow, kInfoWindow };
  Front front = kOther;  // the frontmost window
  // The catalog window's browser and its display list.
  bool browser = false;
  int listed = 0, selected = 0;
  // The one selected record belongs to the album shown.
  bool captionable = false;
  // The catalog context exists; a catalog is open in it; it may be written.
  bool context = false, catalogReady = false, catalogWritable = false;
  // The recent-catalog items 1 to 5 name a readable catalog.
  bool recent[5] = {};
  // The image window controller, its images, its selection, and whether the
  // image in front has a record (asked only with the image window in front).
  bool imager = false;
  int images = 0;
  bool imageSelection = false, imageRecord = false;
  // The information window's record is the browser's lone selected record;
  // its picture tab is the current one; the album it shows has a caption
  // place (asked only with that window in front).
  bool infoLoneLinked = false, infoPicture = false, infoCaption = false;
  // An error log is kept.
  bool errorLog = false;
  // The clipboard holds records (asked only with the catalog window in
  // front).
  bool pasteable = false;
  // The open catalog has a step to undo, to redo.
  bool canUndo = false, canRedo = false;
  // The value items of the subject, album, keyword and owner menus that
  // their last filling enabled (bit n for value item n).
  unsigned valueItems[4] = {};
};

typedef bool (*PStatusRule)(const PCommandState &s);

// The handlers that carry a command out, as bits: the application's
// (whatever window is in front, unless that window's handler takes the
// command first), the catalog window's and the image window's (when that
// window is in front). None: nothing carries it out yet, and it stays
// dimmed.
enum PCommandHandler : unsigned { PCHnone = 0, PCHapp = 1, PCHmain = 2, PCHimage = 4 };

struct PCommandInfo {
  PCode code;  // 0: a separator
  PMenuID menu;
  const char *title;  // the item's initial text
  const char *keys;   // key equivalent in portable text form, or null
  bool checkable;
  unsigned handlers;   // PCH* bits
  PStatusRule status;  // null for a separator
};

// The whole table, in menu order; ends with a null title.
extern const PCommandInfo gCommandTable[];
// The menus in menu-bar order, with their titles; ends with a null title.
struct PMenuInfo {
  PMenuID id;
  const char *title;
  PMenuID parent;  // 0 for a menu of the bar
};
extern const PMenuInfo gMenuTable[];

const PCommandInfo *PfindCommand(PCode code);
// The command has a row and something carries it out.
bool PCommandBuilt(PCode code);

// What the dispatch needs of the application, set at start-up (null:
// nothing): its command handler, the gathering of the state for the rules,
// and what follows each update pass (controls that mirror a command).
struct PCommandHooks {
  int (*appHandler)(PEvent &ev) = nullptr;
  void (*gather)(PCommandState *s) = nullptr;
  void (*afterUpdate)() = nullptr;
  // A menu is about to be shown (before the update pass that follows).
  void (*menuOpening)(PMenuID menu) = nullptr;
};
extern PCommandHooks gCommandHooks;

// Offers a process event for cmd to the frontmost window's handler, then to
// the application's; then runs the update pass. The handler's result
// (PESnotHandled when neither took it).
int PProcessCommand(PCode cmd);
// Gathers the state, evaluates cmd's rule and applies it to its menu item
// (enabled only when the command is also built). The event holds the rule's
// answer in enabled (false for a code without a row).
PEvent PUpdateCommandStatus(PCode cmd);
// The update pass: gathers the state once and sets every action.
void PUpdateAllCommands();
// The state the rules look at, gathered now.
PCommandState PGatherCommandState();
// The answer of cmd's rule over state s; false when cmd has no row. A
// window without menus asks it for its buttons, with itself in s.front.
bool PCommandRule(PCode cmd, const PCommandState &s, bool *enabled);

// The first menu item carrying the command: enable, check.
void enableMenuCommand(PCode cmd, bool on);
void checkMenuCommand(PCode cmd, bool on);

#endif
