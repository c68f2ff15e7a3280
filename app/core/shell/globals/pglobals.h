// The application's globals, all in one place: its windows and their
// drawers, the browser, the image window controller, the one catalog
// context, the state of the view commands and of the dialogs, and the
// values of the preferences. The shell creates and releases the objects;
// the layers below it read them through this header, which includes
// nothing of the application but its codes, so that it sits under all of
// them.
#ifndef OSTRAVUE_PGLOBALS_H
#define OSTRAVUE_PGLOBALS_H

#include <string>

#include "base/dmessage.h"
#include "core/toolkit/pfourcc.h"

class PWindow;
class PWindowDrawer;
class PTabControlDrawer;
class PBrowser;
class PContext;
class DBHeaderLink;
class DBRecordList;
class DBFieldInfo;
class DBRecord;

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

  // The ring of open images. These have harmless defaults so that a
  // controller that lacks them (or a test's stand-in) still links; the image
  // window's controller overrides every one.
  //
  // Opens the image of rec (its catalog record reconciled first when
  // reconcile is set) or of the file at path, or makes it current when it is
  // already open; false when it cannot be opened.
  virtual bool AddImage(DBRecord *rec, bool reconcile) {
    (void)rec, (void)reconcile;
    return false;
  }
  virtual bool AddImage(const char *path) {
    (void)path;
    return false;
  }
  // Opens the browser's selected records; the number opened.
  virtual int OpenImages() { return 0; }
  // Brings the image window to the front and shows the current image.
  virtual void Present() {}
  // Whether the image of rec is open (and, when it is, makes it current).
  virtual bool MatchImage(const DBRecord &rec) {
    (void)rec;
    return false;
  }
  // Reloads every open image from its file.
  virtual void ReloadAll() {}
  // Refreshes every open image's record from the catalog.
  virtual void Reconcile() {}
  // The display-list index of the current image's record in the browser, or
  // -1.
  virtual int BrowserRecI() const { return -1; }
  // Marks the current image as temporary: closing it asks "Do you wish to
  // save this image?" and deletes its file unless it was saved.
  virtual void MarkCurrentTemporary() {}
  // Redraws the image window.
  virtual void Redraw() {}
};

// What the other windows ask of the information window: show the browser's
// record at index (of the display list; -1: the selection changed and no
// lone record is left to show), or a record that is not in the browser (an
// image's own), or refresh what it shows.
class PInfoIface {
 public:
  virtual ~PInfoIface() = default;
  virtual void ShowInfo(int index) { (void)index; }
  virtual void ShowInfo(DBRecord *rec) { (void)rec; }
  virtual void Refresh() {}
  // Brings the window to the front and shows it.
  virtual void Present() {}
  // What the command table's rules ask while the window is in front: the
  // record shown is the browser's lone selected record; the picture tab is
  // the current one; the album shown has a caption that can be set.
  virtual bool LoneLinked() const { return false; }
  virtual bool PictureShown() const { return false; }
  virtual bool CaptionShown() const { return false; }
  // An update pass set the commands' states: the window's buttons follow.
  virtual void CommandsUpdated() {}
};

// ---- the shell's objects

// Windows, by their form names.
extern PWindow *gMainWindow, *gImageWindow, *gInfoWindow, *gInputWindow, *gAboutWindow,
    *gConfirmWindow, *gPositionWindow, *gProgressWindow, *gSaveWindow, *gHDRWindow, *gDateWindow,
    *gWebWindow, *gShowWindow, *gAlertWindow;
extern PWindowDrawer *gMainDrawer, *gImageDrawer;
extern PTabControlDrawer *gSelect;
// The browser of the catalog window, showing gMainContext.
extern PBrowser *gBrowser;
// The image window controller; null until it exists, and the commands that
// need it stay dimmed.
extern PImagerIface *gImager;
// The information window's controller; null until it exists.
extern PInfoIface *gInfo;
// The application's one catalog context, for its whole life.
extern PContext *gMainContext;

// The answer of the last dialog: the code of the button that closed it.
extern PCode gConfirmResponse;
// A volume was mounted while a dialog waited.
extern bool gVolumeInserted;
// The class of the last message alerted during the current command; DMCnerr
// when none.
extern DMsgClass gAlertLastClass;
// The program that renders thumbnails in the background when started with
// "--thumbnail-worker": the application itself.
extern std::string gThumbWorkerPath;
// The album the catalog window shows ("" for none).
extern char gAlbum[256];

// View commands of the catalog window.
enum { PDFall = 1, PDFset = 2, PDFfile = 4, PDFcamera = 8 };
extern int gDisplayFields;  // PDF* bits in effect
extern int gThumbDenom;     // 0 list view, 1 preview, 2, 4, 8

// The text of the about box, and the help pages' index for "phlp".
extern const char *gAboutText;
extern std::string gHelpIndex;

// ---- the preferences' values (read and written by prefs/ppreferences)

enum {
  PREF_RECENT_LEN = 1536,
  PREF_ERRLOG_LEN = 256,
  PREF_THUMBDIR_LEN = 512,
  PREF_PATH_LEN = 1024
};

// The chain of preference variables (built by the first InitPreferences).
extern DBHeaderLink *gPrefLink;
// Path of the preferences file; empty until InitPreferences fills it in.
// Tests and callers may set it before the first InitPreferences.
extern char gPrefFile[PREF_PATH_LEN];

extern char gRecentCatalogs[PREF_RECENT_LEN];   // "RecentCatalog", most recent first
extern char gErrLogFile[PREF_ERRLOG_LEN];       // "ErrorLog"; empty: no log
extern int gPEMDefault;                         // "DisplayExposureFlags"
extern int gMemoryCacheMegs;                    // "MemoryCacheMegs"
extern int gThumbCacheMegs;                     // "ThumbnailCacheMegs"
extern char gThumbCacheDir[PREF_THUMBDIR_LEN];  // "ThumbnailCacheDirectory"
// True when gThumbCacheDir names a folder that exists (the thumbnail cache
// is off otherwise).
extern bool gThumbCacheReady;
// "ThumbnailsInBackground": while the user is idle, thumbnails are made for
// every record of the display list, on every core (0: only for the cells
// on screen).
extern int gThumbsInBackground;

// "CameraResponses": the camera response records. Their schema is
// gCamResponseSchema when set; otherwise the list takes the field names of
// the file's name line, so that the records survive a round trip as they are.
extern DBRecordList gCamResponse;
extern const DBFieldInfo *gCamResponseSchema;

#endif
