// The command table and command dispatch.
//
// Every menu item and button issues a four-character command code. Commands
// arrive in two kinds: process (carry it out) and update status (say whether
// the item is enabled, and set its check mark or text). The frontmost
// window's handler is asked first; when it answers PESnotHandled the
// application-level handler is asked. A command that neither takes is left
// to the toolkit.
//
// The table below lists every code with its menu, title and key equivalent;
// the platform builds the menus from it, one action per code. A code whose
// handler has not been built yet is marked not ready: it stays in the menus,
// disabled whatever the update-status rules say.
#ifndef OSTRAVUE_PCOMMANDS_H
#define OSTRAVUE_PCOMMANDS_H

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

struct PCommandInfo {
  PCode code;  // 0: a separator
  PMenuID menu;
  const char *title;  // the item's initial text
  const char *keys;   // key equivalent in portable text form, or null
  bool checkable;
  bool ready;  // its handler exists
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

// Offers a process event for cmd to the frontmost window's handler, then to
// the application's. The handler's result (PESnotHandled when neither took
// it).
int PProcessCommand(PCode cmd);
// Asks for cmd's status the same way and applies the answer to its menu
// item; a code that is not ready is disabled whatever the answer. Returns
// the event with the handlers' answer (enabled is false when none took it).
PEvent PUpdateCommandStatus(PCode cmd);
// Runs PUpdateCommandStatus for every command of the table.
void PUpdateAllCommands();

// The first menu item carrying the command: enable, check.
void enableMenuCommand(PCode cmd, bool on);
void checkMenuCommand(PCode cmd, bool on);

#endif
