// The application shell: the global objects, the window and application
// event handlers, the modal helpers, the alert routine, the status line and
// the start-up and shut-down sequences.
//
// The shell is single-threaded and event-driven. Modal dialogs do not block
// the thread: they spin a nested event loop (checkEvents) until their window
// is hidden, and the dialog windows' handler hides the window on any command
// after storing its code in gConfirmResponse.
//
// The image window controller is reached through the small interface below,
// which holds what the shell asks of it; until it exists the pointer is null
// and the commands that need it stay disabled. The catalog context is
// mainContext (core/pcatalog.h), shown by the browser gBrowser.
#ifndef OSTRAVUE_PAPP_H
#define OSTRAVUE_PAPP_H

#include <cstdio>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "core/pbrowser.h"
#include "core/pdrawer.h"
#include "core/pfourcc.h"
#include "core/pplatform.h"

// What the shell asks of the image window controller.
class PImagerIface {
 public:
  virtual ~PImagerIface() = default;
  virtual int ImageCount() const = 0;
  // Closes every image, asking about unsaved ones when ask is set; false
  // when the user cancelled.
  virtual bool CloseImages(bool ask) = 0;
  virtual bool SelectImage(bool force) = 0;
  virtual bool HasSelection() const = 0;
  // Makes sure the image after (+1) or before (-1) the current one is loaded.
  virtual void CheckLoadNeighbour(int dir) = 0;
};

// Windows, by their form names.
extern PWindow *gMainWindow, *gImageWindow, *gInfoWindow, *gInputWindow, *gAboutWindow,
    *gConfirmWindow, *gPositionWindow, *gProgressWindow, *gSaveWindow, *gHDRWindow, *gDateWindow,
    *gWebWindow, *gShowWindow, *gAlertWindow;

extern PWindowDrawer *gMainDrawer, *gImageDrawer;
extern PTabControlDrawer *gSelect;
extern PBrowser *gBrowser;
extern PImagerIface *gImager;

extern PCode gConfirmResponse;
extern bool gVolumeInserted;
extern DMsgClass alertLastClass;
extern char gAlbum[256];

// Event handlers.
int AppEventHandler(PEvent &ev);
int MainEventHandler(PEvent &ev);
int ImageEventHandler(PEvent &ev);
int ConfirmEventHandler(PWindow *w, PEvent &ev);
int AlertEventHandler(PEvent &ev);
int AboutEventHandler(PEvent &ev);

// Nested event loop: the number of dispatch rounds.
int checkEvents(double maxwait);
// Waits while wind is visible; false when nothing came or a volume was
// mounted meanwhile.
bool finishDialog(PWindow *wind);

// Modal helpers (see the .cpp for their exact rules).
PCode getInput(char *resp, int rlen, const char *msg = nullptr);
PCode confirmDialog(const char *msg = nullptr, const char *cbut = nullptr);
int positionDialog(int npos, int oldp);
int optionsDialog(PWindow *wind, unsigned setM, unsigned clrM, bool showAlways);
bool reportProgress(const char *msg, int pct);

// The dmessage alert hook.
int postAlert(const char *msg);
void showMessage(const char *msg, bool spinning = false);
void echoAction(const char *act, int nrecs);

// View commands of the main window.
enum { PDFall = 1, PDFset = 2, PDFfile = 4, PDFcamera = 8 };
extern int gDisplayFields;  // PDF* bits in effect
extern int gThumbDenom;     // 0 list view, 1 preview, 2, 4, 8
void setDisplayFields(PCode cmd, bool toggle);
void setThumbSize(PCode cmd, bool toggle);
void thumbIncr(int amt);

// Documents given on the command line: the number opened.
int openDocuments(const std::vector<std::string> &paths);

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

// The text of the about box.
extern const char *gAboutText;
// Help pages (index) and the path of the current error log for "elog".
extern std::string gHelpIndex;

#endif
