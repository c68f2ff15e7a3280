// Start-up, the event handlers of the application and its two main windows,
// and shut-down.
#include "core/shell/papp.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/commands/pidle.h"
#include "core/forms/pimagewin.h"
#include "core/forms/pmainwin.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pdrop.h"
#include "core/ops/pfilecmds.h"
#include "core/ops/pfolder.h"
#include "core/ops/phdrcmd.h"
#include "core/ops/pimagecmds.h"
#include "core/ops/precords.h"
#include "core/ops/pselect.h"
#include "core/ops/pthumbfill.h"
#include "core/ops/pwebpage.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/pedit.h"
#include "core/shell/pinfoedit.h"
#include "core/views/imager/pimager.h"
#include "core/views/select/pfilelist.h"
#include "image/pimage.h"
#include "thumb/pthumb.h"

// Before a command runs, the alert routine and the status line see only what
// this command reports.
static void BeginCommand() {
  dmessage_last_class = DMCnerr;
  gAlertLastClass = DMCnerr;
}

// The help page of the window in front, a file beside the help index; the
// index itself when no page belongs to that window or the page is missing.
static std::string HelpPage() {
  static const struct {
    const char *window, *page;
  } kPages[] = {
      {"MainWindow", "browser.html"},     {"ImageWindow", "image-window.html"},
      {"InfoWindow", "info-window.html"}, {"SaveWindow", "save-window.html"},
      {"ShowWindow", "slide-show.html"},  {"WebWindow", "web-album.html"},
      {"HDRWindow", "hdr-window.html"},   {"DateWindow", "editing.html"},
      {"AlertWindow", "files.html"},
  };
  const size_t slash = gHelpIndex.rfind('/');
  PWindow *front = gPlatform ? gPlatform->FrontWindow() : nullptr;
  if (!front || slash == std::string::npos) return gHelpIndex;
  for (const auto &p : kPages)
    if (front->Name() == p.window) {
      std::string page = gHelpIndex.substr(0, slash + 1) + p.page;
      struct stat st;
      return stat(page.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? page : gHelpIndex;
    }
  return gHelpIndex;
}

static void OpenErrorLogViewer() {
  if (!gErrLogFile[0]) {
    DMESSAGE(DMCinput, "No error log is kept (the ErrorLog preference is empty)");
    return;
  }
  if (dmessage_logfp) fflush(dmessage_logfp);
  if (!gPlatform || !gPlatform->OpenWithViewer(gErrLogFile))
    DMESSAGEF(DMCresource, "Cannot open error log '%s'", gErrLogFile);
}

static void ShowAbout() {
  PWindow *w = gAboutWindow;
  if (!w) return;
  w->Show(true);
  w->Select();
  PRect r = w->GetContentBounds();
  r.top += 109;
  const char *text = gAboutText && *gAboutText && strcmp(gAboutText, " ") != 0
                         ? gAboutText
                         : "Nameless Application.";
  w->EraseRect(r);
  w->DrawTextBox(r, text, true);
}

int AppEventHandler(PEvent &ev) {
  idleImprovements(0);
  PCode c = ev.command;
  if (ev.cls == PECvolume) {
    // The folders tab rebuilds its list; images on a new volume may now be
    // found.
    if (PFileListDrawer *folders = PfolderList()) folders->Update();
    if (ev.kind == PEKmounted) {
      gVolumeInserted = true;
      if (gBrowser) gBrowser->Redisplay();
    }
    return PEShandled;
  }
  if (ev.cls != PECcommand || ev.kind != PEKprocess) return PESnotHandled;
  BeginCommand();
  switch (c) {
    case kCmdAbtb:
      ShowAbout();
      break;
    case kCmdElog:
      OpenErrorLogViewer();
      break;
    case kCmdPhlp:
      if (gHelpIndex.empty() || !gPlatform || !gPlatform->OpenWithViewer(HelpPage()))
        DMESSAGEF(DMCresource, "Cannot open help pages '%s'", gHelpIndex.c_str());
      break;
    case kCmdCat1:
    case kCmdCat2:
    case kCmdCat3:
    case kCmdCat4:
    case kCmdCat5:
    case kCmdCata:
      PCatalogCommand(c);
      break;
    case kCmdIrec:
    case kCmdCpfn:  // from the information window: its record is the browser's lone selection
      PRecordsCommand(c);
      break;
    case kCmdCatn:
    case kCmdDir:
    case kCmdOpen:
      PFileCommand(c);
      break;
    case kCmdQuit:
      if (gImager && !gImager->CloseImages(true)) {
        DMESSAGE(DMCtrace, "User cancelled application quit");
        return PESuserCanceled;
      }
      PcancelFolderLoad();
      if (gPlatform) gPlatform->QuitEventLoop();
      break;
    default:
      // The editing commands act on the browser's selection, which the
      // image window keeps on the image in front.
      if (!PEditCommand(c)) return PESnotHandled;
  }
  return PEShandled;
}

int MainEventHandler(PEvent &ev) {
  if (ev.kind != PEKprocess) return PESnotHandled;
  PCode c = ev.command;
  const int selected = gBrowser ? gBrowser->SelectedCount() : 0;
  BeginCommand();
  switch (c) {
    case kCmdVall:
    case kCmdVset:
    case kCmdVfil:
    case kCmdVcap:
      setDisplayFields(c, true);
      return PESnotHandled;
    case kCmdTpvw:
    case kCmdTlrg:
    case kCmdTmed:
    case kCmdTsml:
      setThumbSize(c, true);
      break;
    case kCmdZin:
    case kCmdZout:
      thumbIncr(c == kCmdZin ? 1 : -1);
      break;
    case kCmdZfit:
    case kCmdZ100:
      setThumbSize(kCmdTpvw, false);
      break;
    case kCmdShow:
      // A slide show of the selection, or of everything shown when at most
      // one record is selected.
      if (gImager && !gImager->CloseImages(true)) {
        DMESSAGE(DMCtrace, "User cancelled slide show");
        return PESuserCanceled;
      }
      if (gBrowser && selected <= 1) gBrowser->SelectAll();
      PopenImages();
      if (gImagerView) gImagerView->SlideShow();
      break;
    case kCmdInfo:
      if (selected == 0) {
        DMESSAGE(DMCinput, "No records selected");
      } else if (gInfo) {
        int first = 0;
        gMainContext->NextSelected(&first);
        gInfo->ShowInfo(first);
        gInfo->Present();
      }
      break;
    case kCmdRelo:
    case kCmdOpen:
    case kCmdSort:
    case kCmdSman:
    case kCmdSdat:
    case kCmdSfil:
    case kCmdStit:
    case kCmdSsub:
    case kCmdSown:
      PCatalogCommand(c);
      break;
    case kCmdErec:
    case kCmdEcat:
    case kCmdPast:
    case kCmdCpfn:
      PRecordsCommand(c);
      break;
    case kCmdEweb:
      exportWebPage(optionsDialog);
      break;
    case kCmdMhdr:
      makeHDR();
      break;
    case kCmdSall:
    case kCmdSnon:
    case kCmdInvs:
      if (!gBrowser) return PESnotHandled;
      if (c == kCmdSall)
        gBrowser->SelectAll();
      else if (c == kCmdSnon)
        gBrowser->SelectNone();
      else
        gBrowser->SelectInverse();
      break;
    default:
      return PESnotHandled;
  }
  return PEShandled;
}

int ImageEventHandler(PEvent &ev) {
  // Whatever image the user is looking at, its record becomes the
  // browser's selection.
  if (gImager) gImager->SelectImage(false);
  if (ev.kind != PEKprocess) return PESnotHandled;
  BeginCommand();
  if (ev.command == kCmdCopy) {
    DMESSAGE(DMCparameter, "Image region copy unimplemented");
    return PEShandled;
  }
  if (ev.command == kCmdCpfn) {
    copyFilenames();
    return PEShandled;
  }
  return PImageCommand(ev.command);
}

// The state the command table's rules look at.
static void GatherCommandState(PCommandState *s) {
  PWindow *front = gPlatform ? gPlatform->FrontWindow() : nullptr;
  s->front = front && front == gMainWindow    ? PCommandState::kCatalogWindow
             : front && front == gImageWindow ? PCommandState::kImageWindow
             : front && front == gInfoWindow  ? PCommandState::kInfoWindow
                                              : PCommandState::kOther;
  s->infoLoneLinked = gInfo && gInfo->LoneLinked();
  s->infoPicture = gInfo && gInfo->PictureShown();
  s->infoCaption = gInfo && gInfo->CaptionShown();
  s->browser = gBrowser != nullptr;
  s->listed = gBrowser ? gBrowser->ListSize() : 0;
  s->selected = gBrowser ? gBrowser->SelectedCount() : 0;
  s->captionable = s->selected == 1 && gAlbum[0] && gBrowser->SelectedInAlbum(gAlbum);
  s->context = gMainContext != nullptr;
  s->catalogReady = gMainContext && gMainContext->Ready();
  s->catalogWritable = catalogWritable();
  for (int item = 1; item <= 5; ++item) s->recent[item - 1] = recentCatalogOpenable(item);
  // The recent items' texts follow the list.
  checkCatalogs();
  s->imager = gImager != nullptr;
  s->images = gImager ? gImager->ImageCount() : 0;
  s->imageSelection = gImager && gImager->HasSelection();
  // Selecting the image's record shows the selection, which may ask for the
  // commands' state again (the information window follows it): that inner
  // gathering only asks whether the image has a browser record.
  static bool selecting = false;
  if (s->front != PCommandState::kImageWindow || !gImager) {
    s->imageRecord = false;
  } else if (selecting) {
    s->imageRecord = gImager->BrowserRecI() >= 0;
  } else {
    selecting = true;
    s->imageRecord = gImager->SelectImage(false);
    selecting = false;
  }
  s->errorLog = gErrLogFile[0] != '\0';
  s->pasteable = s->front == PCommandState::kCatalogWindow && checkPasteBuffer();
  PDBAccess *db = s->catalogReady ? gMainContext->DB() : nullptr;
  s->canUndo = db && db->UndoName();
  s->canRedo = db && db->RedoName();
  const PMenuID valueMenus[4] = {PMNsubject, PMNalbum, PMNkeyword, PMNowner};
  for (int m = 0; m < 4; ++m) s->valueItems[m] = valueItemsEnabled(valueMenus[m]);
}

// The value menus are filled from the selection as they open.
static void FillValueMenu(PMenuID menu) {
  switch (menu) {
    case PMNsubject:
      checkSettings(kCmdSubj);
      break;
    case PMNalbum:
      checkSettings(kCmdAlbm);
      break;
    case PMNkeyword:
      checkSettings(kCmdKeyw);
      break;
    case PMNowner:
      checkSettings(kCmdOwnr);
      break;
    default:
      break;
  }
}

// The catalog window's Add button follows its command.
static void MirrorCommandControls() {
  if (!gPlatform || !gMainWindow) return;
  if (PControl *add = gMainWindow->GetControl(kMainSig, kMainAdd))
    add->SetEnabled(gPlatform->CommandEnabled(kCmdAdd));
  // The Undo and Redo items name the steps of the catalog open now.
  undoable(true);
  if (gInfo) gInfo->CommandsUpdated();
}

int ConfirmEventHandler(PWindow *w, PEvent &ev) {
  if (ev.cls == PECcommand && ev.kind == PEKprocess) {
    gConfirmResponse = ev.command;
    w->Show(false);
    return PEShandled;
  }
  if (ev.cls == PECwindow && ev.kind == PEKclose) {
    // Closing a dialog's window answers as its Cancel button.
    gConfirmResponse = kAnswerCancel;
    w->Show(false);
    return PEShandled;
  }
  return PESnotHandled;
}

int AlertEventHandler(PEvent &ev) {
  if ((ev.cls == PECcommand && ev.kind == PEKprocess && ev.command == kAnswerOK) ||
      (ev.cls == PECwindow && ev.kind == PEKclose)) {
    gAlertWindow->Show(false);
    return PEShandled;
  }
  if (ev.cls == PECcommand && ev.kind == PEKprocess && ev.command == kCmdElog) {
    OpenErrorLogViewer();
    return PEShandled;
  }
  return PESnotHandled;
}

int AboutEventHandler(PEvent &ev) {
  if (ev.cls == PECwindow && (ev.kind == PEKclickContent || ev.kind == PEKclose)) {
    gAboutWindow->Show(false);
    return PEShandled;
  }
  return PESnotHandled;
}

// ---- the two main windows

namespace {

class MainHandler : public PWindowHandlerBase {
 public:
  bool BuildWindow() override;
};

class ImageHandler : public PWindowHandlerBase {
 public:
  bool BuildWindow() override;
};

MainHandler *mainHandler;
ImageHandler *imageHandler;

// A strip of controls (sig, first .. last) in a chest of fixed height. The
// control stretch takes the strip's growth in width; those before it stay
// with the left edge, those after it with the right edge.
PChestDrawer *MakeStrip(PWindow *w, PCode sig, int first, int last, int stretch) {
  PChestDrawer *chest = nullptr;
  for (int id = first; id <= last; ++id) {
    PControlDrawer *d = new PControlDrawer(w, sig, id);
    if (id < stretch) {
      d->grav = PGleft | PGtop;
    } else if (id == stretch) {
      d->grav = PGleft | PGright | PGtop;
      d->maxsize.h = 0;
    } else {
      d->grav = PGright | PGtop;
    }
    if (!chest)
      chest = new PChestDrawer(d);
    else
      chest->AddDrawer(d);
  }
  chest->maxsize.v = chest->minsize.v;
  return chest;
}

// The catalog window: the selector tabs on the left (fixed width), and on
// the right the control strip above the browser.
bool MainHandler::BuildWindow() {
  gMainWindow = window;
  PTabControlDrawer *tabs = new PTabControlDrawer(window, kMainSig, kMainSelectors);
  if (!tabs->cntl) {
    delete tabs;
    return false;
  }
  tabs->minsize.v = 425;
  tabs->maxsize.v = 0;
  tabs->maxsize.h = tabs->minsize.h;
  PmakeSelectors(window, tabs);
  gSelect = tabs;
  PChestDrawer *strip = MakeStrip(window, kMainSig, kMainCatalogName, kMainThumbFill, kMainStatus);
  // The browser: the rest of the window below the strip.
  PBrowser *pane = new PBrowser(gMainContext);
  pane->openSelection = openImages;
  pane->sorted = storeSortOrder;
  pane->undoChanged = [] { undoable(true); };
  pane->selectionShown = hiliteSelectors;
  gBrowser = pane;
  PRect sr = strip->extent, wr = window->GetContentBounds();
  pane->Place(PRect{sr.bottom + 4, sr.left, wr.bottom - 8, sr.right});
  pane->minsize = PPoint{425, 200};
  PDualDrawer *right = new PDualDrawer(strip, pane, true);
  PDualDrawer *whole = new PDualDrawer(tabs, right, false);
  whole->grav = PGleft | PGtop | PGright | PGbottom;
  wdrawer = gMainDrawer = new PWindowDrawer(window, whole);
  // Records are dragged within the grid and out of it, files into it.
  pane->dragRecords = [](PBrowser *bp, PEvent *ev) { PDragRecords(ev, bp); };
  PInstallDragger(pane);
  AddHandler(PECcommand, PEKprocess, MainEventHandler);
  AddHandler(PECwindow, PEKkey, [](PEvent &ev) {
    return int(gBrowser && gBrowser->Key(ev.key, ev.modifiers) ? PEShandled : PESnotHandled);
  });
  AddHandler(PECwindow, PEKclose, [](PEvent &) {
    if (gInfoWindow) gInfoWindow->Show(false);
    if (gMainDrawer) gMainDrawer->Show(false);
    if (gMainContext) gMainContext->ClearUndo();
    invalidCatalog();
    // Without a menu bar of its own the application would be left running
    // with no window to quit from: quit when no other window is open.
    if (!gImageWindow || !gImageWindow->IsVisible()) {
      PEvent q;
      q.command = kCmdQuit;
      AppEventHandler(q);
    }
    return int(PEShandled);
  });
  return FinishInstall();
}

// The image window: a strip of sixteen controls above the image view.
bool ImageHandler::BuildWindow() {
  gImageWindow = window;
  PChestDrawer *strip = MakeStrip(window, kImageSig, kImageFileArrows, kImageSave, kImageDataText);
  PImager *view = new PImager(window, PnewBrowserImagerLink());
  gImager = gImagerView = view;
  PRect sr = strip->extent, wr = window->GetContentBounds();
  view->Place(PRect{sr.bottom + 4, sr.left, wr.bottom - 8, sr.right});
  view->minsize = PPoint{320, 320};
  PDualDrawer *whole = new PDualDrawer(strip, view, true);
  whole->grav = PGleft | PGtop | PGright | PGbottom;
  wdrawer = gImageDrawer = new PWindowDrawer(window, whole);
  AddHandler(PECcommand, PEKprocess, ImageEventHandler);
  AddHandler(PECwindow, PEKkey, [](PEvent &ev) {
    return int(PImageKey(ev.key, ev.modifiers) ? PEShandled : PESnotHandled);
  });
  AddHandler(PECwindow, PEKclose, [this](PEvent &) {
    if (gImager && !gImager->CloseImages(true)) {
      DMESSAGE(DMCtrace, "User cancelled image window close");
      return int(PESuserCanceled);
    }
    Show(false);
    return int(PEShandled);
  });
  AddHandler(PECwindow, PEKactivated, [](PEvent &) {
    if (gImager) gImager->SelectImage(false);
    return int(PEShandled);
  });
  return FinishInstall();
}

}  // namespace

// Folders load (or, with folder given, are handed back to load later) and
// end the request; a catalog opens and ends it (one that fails shows the
// no-catalog state and the request goes on); anything else goes to the
// image window, which then shows the first one added.
int openDocuments(const std::vector<std::string> &paths, std::string *folder) {
  int count = 0;
  std::string first;
  for (const std::string &p : paths) {
    struct stat st;
    // stat resolves links; a path that leads nowhere is refused aloud.
    const bool found = stat(p.c_str(), &st) == 0;
    const int why = errno;
    if (found && S_ISDIR(st.st_mode)) {
      if (folder)
        *folder = p;
      else
        loadFolder(p.c_str(), nullptr);
      break;
    }
    const char *suffix = PgetSuffix(p.c_str());
    if (suffix && !strcasecmp(suffix, "ctg")) {
      // A catalog: opened and counted, and the scan ends; a failure shows
      // the no-catalog state and the scan goes on.
      if (!openCatalogPath(p.c_str())) continue;
      ++count;
      break;
    }
    if (!found) {
      DMESSAGEF(DMCinput, "Cannot open '%s': %s", p.c_str(), strerror(why));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      DMESSAGEF(DMCinput, "Cannot open '%s': not a regular file", p.c_str());
      continue;
    }
    if (!gImager) {
      DMESSAGEF(DMCinput, "Cannot open image '%s': there is no image window", p.c_str());
      continue;
    }
    if (gImager->AddImage(p.c_str())) {
      if (first.empty()) first = p;
      ++count;
    }
  }
  // The image window shows the first image added.
  if (!first.empty() && gImager->AddImage(first.c_str())) gImager->Present();
  return count;
}

void PAppCancelDialogs() {
  PWindow *dialogs[] = {gInputWindow, gConfirmWindow, gPositionWindow, gProgressWindow,
                        gSaveWindow,  gHDRWindow,     gDateWindow,     gWebWindow,
                        gShowWindow,  gAlertWindow,   gAboutWindow};
  gConfirmResponse = kAnswerCancel;
  PcancelFolderLoad();
  for (PWindow *w : dialogs)
    if (w && w->IsVisible()) w->Show(false);
}

static PWindow *MakeDialog(const char *name) {
  PWindow *w = gPlatform->CreateWindowFromForm(name);
  if (w) w->InstallHandler([w](PEvent &ev) { return ConfirmEventHandler(w, ev); });
  return w;
}

// The background filling of the thumbnail cache, and its quiet progress in
// the strip of the catalog window.
static PThumbFiller &Filler() {
  static PThumbFiller filler;
  return filler;
}

static bool FillWanted() {
  return gThumbsInBackground > 0 && gThumbCacheReady && gBrowser;
}

static bool FillStep() {
  const bool more = FillWanted() && Filler().Step(gBrowser, &PBrowser::tnMgr());
  if (gMainWindow)
    if (PControl *c = gMainWindow->GetControl(kMainSig, kMainThumbFill))
      c->SetText(more ? Filler().ProgressText().c_str() : "");
  return more;
}

// What the layers below the shell hand back to it: issuing commands and the
// idle timer around events (the toolkit), the work done while idle, and the
// report of status lines, alerts, progress and questions.
static void InstallHooks() {
  gToolkitHooks.issue = PProcessCommand;
  gToolkitHooks.beforeEvent = [] { idleImprovements(0); };
  gToolkitHooks.afterEvent = idleResume;
  gIdleWork.pendingThumbs = [] { return gBrowser && gBrowser->PendingImprovements(); };
  gIdleWork.improveThumbs = [] { return gBrowser && gBrowser->ImproveDisplay(false) != 0; };
  gIdleWork.preload = [](int dir) {
    if (gImager && gImager->ImageCount() > 0) gImager->CheckLoadNeighbour(dir);
  };
  gIdleWork.pendingFill = [] { return FillWanted() && Filler().Pending(gBrowser); };
  gIdleWork.fillCache = FillStep;
  gReport = PShellReport();
  gCommandHooks.appHandler = AppEventHandler;
  gCommandHooks.gather = GatherCommandState;
  gCommandHooks.afterUpdate = MirrorCommandControls;
  gCommandHooks.menuOpening = FillValueMenu;
  gEditHooks.rebuildTab = rebuildSelectorTab;
  gEditHooks.setSelectors = setSelectors;
  gEditHooks.checkRecords = checkRecords;
  // A double-clicked folder of the folders tab loads.
  gSelectHooks.loadFolder = [](const char *path) { return loadFolder(path, nullptr) >= 0; };
  gHDRHooks.optionsDialog = optionsDialog;
  gDropHooks.setPosition = setPosition;
  gDropHooks.loadFolder = [](const char *path) { loadFolder(path, nullptr); };
  gDropHooks.importRecords = [](const char *path) { importRecords(path); };
  gHDRHooks.checkRecords = [](bool all) {
    if (gEditHooks.checkRecords) gEditHooks.checkRecords(all);
    return gConfirmResponse != kAnswerCancel;
  };
  gImageShellHooks.confirm = [](const char *msg, const char *third) {
    return confirmDialog(msg, third);
  };
  gImageShellHooks.options = optionsDialog;
  gImageShellHooks.position = positionDialog;
  gImageShellHooks.echo = echoAction;
  gImageShellHooks.checkRecords = [](bool all) {
    gConfirmResponse = kAnswerOK;
    if (gEditHooks.checkRecords) gEditHooks.checkRecords(all);
    return gConfirmResponse != kAnswerCancel;
  };
}

static void RemoveHooks() {
  gToolkitHooks = PToolkitHooks();
  gIdleWork = PIdleWork();
  gReport = nullptr;
  gCommandHooks = PCommandHooks();
  gEditHooks.rebuildTab = nullptr;
  gEditHooks.setSelectors = nullptr;
  gEditHooks.checkRecords = nullptr;
  gSelectHooks.loadFolder = nullptr;
  gHDRHooks = PHDRHooks();
  gDropHooks = PDropHooks();
  PRemoveDragger();
  gImageShellHooks = PImageShellHooks();
}

int PAppStart(const std::vector<std::string> &args) {
  if (!gPlatform) return 1;
  InstallHooks();
  if (!gMainContext) gMainContext = new PContext;
  mainHandler = new MainHandler;
  imageHandler = new ImageHandler;
  if (!mainHandler->CreateWindow("MainWindow") || !imageHandler->CreateWindow("ImageWindow"))
    return 1;
  if (!PInfoStart()) {
    DMESSAGE(DMCresource, "Cannot create info window");
    return 1;
  }
  struct {
    PWindow **w;
    const char *name;
  } dialogs[] = {{&gInputWindow, "InputWindow"},       {&gConfirmWindow, "ConfirmWindow"},
                 {&gPositionWindow, "PositionWindow"}, {&gProgressWindow, "ProgressWindow"},
                 {&gSaveWindow, "SaveWindow"},         {&gHDRWindow, "HDRWindow"},
                 {&gDateWindow, "DateWindow"},         {&gWebWindow, "WebWindow"},
                 {&gShowWindow, "ShowWindow"}};
  gAboutWindow = gPlatform->CreateWindowFromForm("AboutWindow");
  if (!gAboutWindow) return 1;
  gAboutWindow->InstallHandler(AboutEventHandler);
  for (auto &d : dialogs)
    if (!(*d.w = MakeDialog(d.name))) return 1;
  gAlertWindow = gPlatform->CreateWindowFromForm("AlertWindow");
  if (!gAlertWindow) return 1;
  gAlertWindow->InstallHandler(AlertEventHandler);

  dmessage_alert = postAlert;
  dmessage_exit = nullptr;

  setDisplayFields(0, false);
  setThumbSize(kCmdTmed, false);
  InitPreferences();
  // The thumbnail manager keeps crops and leaves orientation to drawing.
  PThumbnailer &tn = PBrowser::tnMgr();
  tn.doCrop = true;
  tn.doOrient = false;
  tn.SetCacheSize(gThumbCacheMegs > 0 ? gThumbCacheMegs * 1024 : 0);
  if (gThumbCacheReady) tn.SetCacheDirectory(gThumbCacheDir);
  Filler().SetWorkerCommand({gThumbWorkerPath, "--thumbnail-worker"});

  gMainDrawer->Show(true);
  gMainWindow->Select();
  // The folders tab lists its roots once the window is up (a large home
  // folder is read in steps between events).
  rebuildSelectorTab(kTabFolders);
  invalidCatalog();
  // An argument beginning with "-" makes the arguments ignored; when nothing
  // was opened, the most recent catalog opens.
  // A folder does not count as a document: it loads after the most recent
  // catalog opened, as the folder view of that catalog.
  int opened = 0;
  std::string folder;
  if (!args.empty() && !args[0].empty() && args[0][0] != '-') opened = openDocuments(args, &folder);
  if (opened < 1) openCatalog(kCmdCat1);
  PUpdateAllCommands();
  if (!folder.empty()) {
    loadFolder(folder.c_str(), nullptr);
    PUpdateAllCommands();
  }
  return 0;
}

void PAppShutdown() {
  idleImprovements(0);
  Filler().Stop();
  if (gImager) gImager->CloseImages(false);
  // No temporary HDR picture outlives the application.
  PHDRremoveTempFiles();
  SavePreferences();
  if ((dmessage_class_flags[DMCinfo] & DMFlog) && gMainContext && gMainContext->Ready()) {
    DMESSAGEF(DMCinfo, "Closing database '%s'...", gMainContext->DBName());
    gMainContext->SyncDB();
    if (dmessage_logfp) fflush(dmessage_logfp);
    int fd = gErrLogFile[0] ? open(gErrLogFile, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd >= 0) {
      std::ostringstream stats;
      gMainContext->DB()->PrintStats(&stats);
      const std::string text = stats.str();
      for (size_t at = 0; at < text.size();) {
        ssize_t w = write(fd, text.data() + at, text.size() - at);
        if (w <= 0) break;
        at += size_t(w);
      }
      close(fd);
    }
    if (dmessage_logfp) fseek(dmessage_logfp, 0, SEEK_END);
  }
  if (gMainContext) gMainContext->CloseDB();
  PBrowser::tnMgr().SetCacheDirectory(nullptr);
  dmessage_alert = nullptr;
  idleTimerDispose();
  RemoveHooks();
  PInfoStop();
  delete imageHandler;
  gImager = nullptr;
  gImagerView = nullptr;
  delete mainHandler;
  imageHandler = nullptr;
  mainHandler = nullptr;
  gMainDrawer = gImageDrawer = nullptr;
  gSelect = nullptr;
  gMainWindow = gImageWindow = nullptr;
  PWindow **all[] = {&gInfoWindow,     &gInputWindow,    &gAboutWindow, &gConfirmWindow,
                     &gPositionWindow, &gProgressWindow, &gSaveWindow,  &gHDRWindow,
                     &gDateWindow,     &gWebWindow,      &gShowWindow,  &gAlertWindow};
  for (PWindow **w : all) {
    if (*w && gPlatform) gPlatform->DisposeWindow(*w);
    *w = nullptr;
  }
}
