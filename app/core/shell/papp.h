// The application shell: the window and application event handlers, the
// modal helpers, the alert routine, the status line and the start-up and
// shut-down sequences. The objects it makes are the application's globals
// (core/shell/globals/pglobals.h).
//
// The shell is single-threaded and event-driven. Modal dialogs do not block
// the thread: they spin a nested event loop (checkEvents) until their window
// is hidden, and the dialog windows' handler hides the window on any command
// after storing its code in gConfirmResponse.
#ifndef OSTRAVUE_PAPP_H
#define OSTRAVUE_PAPP_H

#include <cstdio>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pdrawer.h"
#include "core/toolkit/pfourcc.h"
#include "core/toolkit/pplatform.h"
#include "core/views/browser/pbrowser.h"

// Event handlers.
int AppEventHandler(PEvent &ev);
int MainEventHandler(PEvent &ev);
int ImageEventHandler(PEvent &ev);
int ConfirmEventHandler(PWindow *w, PEvent &ev);
int AlertEventHandler(PEvent &ev);
int AboutEventHandler(PEvent &ev);

// Waits while wind is visible; false when nothing came or a volume was
// mounted meanwhile.
bool finishDialog(PWindow *wind);

// Modal helpers (see the .cpp for their exact rules).
PCode getInput(char *resp, int rlen, const char *msg = nullptr);
PCode confirmDialog(const char *msg = nullptr, const char *cbut = nullptr);
int positionDialog(int npos, int oldp);
// The date window with text above its six offset fields (years, months,
// days, hours, minutes, seconds); false when cancelled, else the offsets.
bool dateDialog(const char *text, int off[6]);
int optionsDialog(PWindow *wind, unsigned setM, unsigned clrM, bool showAlways);
bool reportProgress(const char *msg, int pct);

// The dmessage alert hook.
int postAlert(const char *msg);
void showMessage(const char *msg, bool spinning = false);
void echoAction(const char *act, int nrecs);
// The report of the running application: the status line, the alert window,
// the progress window and the confirmation dialog.
PReport *PShellReport();

// View commands of the main window.
void setDisplayFields(PCode cmd, bool toggle);
void setThumbSize(PCode cmd, bool toggle);
void thumbIncr(int amt);

// Documents given on the command line or handed over by another start of
// the application: the number opened (folders do not count). With folder
// given, a folder named is not loaded but returned there, for the caller
// to load once it has opened a catalog.
int openDocuments(const std::vector<std::string> &paths, std::string *folder = nullptr);

// A termination request (the system ending the session): every dialog
// window that is up is hidden and answered as Cancel (gConfirmResponse),
// which ends the nested loop waiting for it, and progress reports answer
// "stop". The platform calls it on the request and again in every nested
// loop after it, then leaves the event loop; the shut-down then runs as
// after "quit", without asking about unsaved images.
void PAppCancelDialogs();

// Start-up (everything up to running the event loop) and shut-down. The
// start-up result is 0 on success, else the exit status.
int PAppStart(const std::vector<std::string> &args);
void PAppShutdown();

#endif
