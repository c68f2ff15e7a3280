/*
 * Joins the image controller gImagerView and the catalog browser in both directions. The
 * controller's requests arrive at a PImagerLink, which BrowserLink turns into lookups, selections
 * and record changes on gBrowser and its context, while questions to the user go to the shell
 * through gImageShellHooks. The other way, PImageCommand turns command codes into calls on the
 * controller, and PopenImages has it open the browser's selection or a file the user picks. The
 * objects are reached through globals that may be null, so a missing browser, controller or
 * question hook gives a plain negative answer such as -1, null or Cancel.
 */
#include "core/ops/pimagecmds.h"

#include <string>
#include <vector>

#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "core/commands/pcodes.h"
#include "core/ops/pcatalog.h"
#include "core/ops/psaveimage.h"
#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "core/views/imager/pimagemath.h"
#include "core/views/imager/pimager.h"
#include "image/imgreader.h"

PImageShellHooks gImageShellHooks;
PImager *gImagerView = nullptr;

namespace {

PContext *Ctx() {
  return gBrowser ? gBrowser->GetContext() : nullptr;
}

// Keeps no state of its own: each call looks up gBrowser and its context anew, so a link may be
// made before there is a browser.
class BrowserLink : public PImagerLink {
 public:
  int FindRecord(const DBRecord &rec) const override {
    PContext *c = Ctx();
    return c ? c->FindI(rec) : -1;
  }
  // The pointer leads into the display list itself, so it must not be kept across a change of that
  // list. An index outside the list gives null.
  const DBRecord *Record(int i) const override {
    PContext *c = Ctx();
    return c && i >= 0 && i < c->rdisp.GetSize() ? &c->rdisp[i] : nullptr;
  }
  bool IsOnlySelected(int i) const override {
    PContext *c = Ctx();
    return c && c->TotalSelected() == 1 && c->IsSelected(i);
  }
  void SelectOnly(int i) override {
    PContext *c = Ctx();
    if (!c) return;
    // The selection changes in one step and is shown once: showing the
    // empty selection on the way updates the commands, whose gathering
    // asks for the image's record to be selected again, without end.
    c->SelectNone();
    gBrowser->Select(i, true);
    gBrowser->ShowSelection(true);
  }
  void SelectNone() override {
    PContext *c = Ctx();
    if (gBrowser && c && c->TotalSelected() > 0) gBrowser->SelectNone();
  }
  bool ShowExternal(const DBRecord &rec) override {
    PContext *c = Ctx();
    if (!c) return false;
    // The caller's record may itself lie in the display list that is replaced here, so it is
    // copied before loadingRecords starts the change.
    DBRecord keep = rec;
    loadingRecords();
    c->rdisp.NewRecord() = keep;
    c->SetExternal();
    loadedRecords(1);
    // The position is looked up again instead of taken as 0; a record that is not found makes the
    // call fail without touching the selection.
    const int i = c->FindI(keep);
    if (i >= 0) SelectOnly(i);
    return i >= 0;
  }
  std::vector<DBRecord> SelectedRecords() const override {
    std::vector<DBRecord> v;
    PContext *c = Ctx();
    if (!c) return v;
    // NextSelected moves i to the selected position it finds, so the loop's own ++i is what steps
    // past that record to the next one.
    for (int i = 0; c->NextSelected(&i); ++i) v.push_back(c->rdisp[i]);
    return v;
  }
  // A change that is already open is kept, so several edits can be gathered under the first name
  // and completed together.
  void NewChange(const char *name) override {
    if (gBrowser && !gBrowser->ChangeInProgress()) gBrowser->NewChange(name);
  }
  // Gives a record only between NewChange and the CompleteChange or NoChange that ends it; outside
  // an open change, or for a bad index, the answer is null.
  DBRecord *ChangeRecord(int i) override {
    return gBrowser && gBrowser->ChangeInProgress() && i >= 0 && i < gBrowser->ListSize()
               ? gBrowser->ChangeRecord(i)
               : nullptr;
  }
  int CompleteChange() override { return gBrowser ? gBrowser->CompleteChange() : 0; }
  void NoChange() override {
    if (gBrowser) gBrowser->NoChange();
  }
  bool CanCaption(const DBRecord &rec) const override {
    // An empty album name means that no album is shown, and captions belong to an album.
    return gAlbum[0] && PcanCaption(rec, gAlbum);
  }
  bool GetCaption(const DBRecord &rec, std::string *cap) const override {
    return gAlbum[0] && PgetCaption(rec, gAlbum, cap);
  }
  void SetCaption(const char *text) override {
    PContext *c = Ctx();
    if (!gBrowser || !c || c->TotalSelected() != 1 || !gAlbum[0]) return;
    int i = 0;
    if (!c->NextSelected(&i)) return;
    // Each way out from here must end the change: CompleteChange keeps it, and NoChange drops it
    // when the caption could not be set. Otherwise the browser would be left with a change in
    // progress.
    gBrowser->NewChange(PEditCaptionName);
    if (!PsetCaption(gBrowser->ChangeRecord(i), gAlbum, text ? text : "")) {
      gBrowser->NoChange();
      return;
    }
    const int n = gBrowser->CompleteChange();
    if (n > 0) Echo("Captioned", n);
  }
  void ShowInfo(int i, const DBRecord *own) override {
    // Only an information window the user keeps open follows the image.
    if (!gInfo || !gInfoWindow || !gInfoWindow->IsVisible()) return;
    // A position in the browser's list goes first; the image's own record serves only when the
    // list does not hold it.
    if (i >= 0)
      gInfo->ShowInfo(i);
    else if (own)
      gInfo->ShowInfo(const_cast<DBRecord *>(own));
  }
  void RefreshInfo() override {
    if (gInfo) gInfo->Refresh();
  }
  PCode Confirm(const char *msg, const char *third) override {
    return gImageShellHooks.confirm ? gImageShellHooks.confirm(msg, third) : kAnswerCancel;
  }
  int Options(PWindow *w, unsigned setM, unsigned clrM, bool showAlways) override {
    return gImageShellHooks.options ? gImageShellHooks.options(w, setM, clrM, showAlways) : -1;
  }
  int Position(int npos, int oldp) override {
    return gImageShellHooks.position ? gImageShellHooks.position(npos, oldp) : -1;
  }
  void Echo(const char *act, int n) override {
    if (gImageShellHooks.echo) gImageShellHooks.echo(act, n);
  }
  bool SaveImage(DBRecord *rec, const _ImgStruct *ims) override { return saveImage(rec, ims); }
};

// The zoom commands and their pop-up values.
struct ZoomCmd {
  PCode cmd;
  // The position in the pop-up, not a percentage: kCmdZ100 hands 8 to SetZoom.
  int value;
};
const ZoomCmd kZoomCmds[] = {
    {kCmdZ013, 1}, {kCmdZ017, 2}, {kCmdZ025, 3}, {kCmdZ033, 4},  {kCmdZ050, 5},  {kCmdZ067, 6},
    {kCmdZfit, 7}, {kCmdZ100, 8}, {kCmdZ150, 9}, {kCmdZ200, 10}, {kCmdZ300, 11}, {kCmdZ400, 12},
};

// Every suffix an image reader answers to.
std::vector<std::string> ImageSuffixes() {
  std::vector<std::string> v;
  for (int k = 0; k < PIREADER_MAX && PIReaderI[k]; ++k) {
    const std::string list = PIReaderI[k]->suffixList ? PIReaderI[k]->suffixList : "";
    size_t at = 0;
    // The list is cut at its dots: "jpg.jpeg" gives "jpg" and "jpeg". Empty pieces from a leading
    // or doubled dot are dropped. The test is <= because at may equal the size after a trailing
    // dot; the search then finds no dot and the loop ends.
    while (at <= list.size()) {
      const size_t dot = list.find('.', at);
      const std::string w =
          list.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      if (!w.empty()) v.push_back(w);
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
  }
  return v;
}

}  // namespace

PImagerLink *PnewBrowserImagerLink() {
  return new BrowserLink;
}

int PImageCommand(PCode cmd) {
  PImager *im = gImagerView;
  if (!im) return PESnotHandled;
  for (const ZoomCmd &z : kZoomCmds)
    if (z.cmd == cmd) {
      im->SetZoom(z.value);
      return PEShandled;
    }
  switch (cmd) {
    case kCmdClos:
      // A refused close is reported as cancelled, so the caller can stop whatever depended on the
      // image being closed.
      if (!im->CloseImage(true)) return PESuserCanceled;
      if (im->ImageCount() > 0)
        im->Redraw();
      else if (gImageWindow) {
        gImageWindow->Show(false);
        // The keyboard goes back to the catalog window.
        if (gMainWindow && gMainWindow->IsVisible()) gMainWindow->Select();
      }
      break;
    case kCmdShow:
      im->SlideShow();
      break;
    case kCmdCrop:
      im->Crop();
      break;
    case kCmdReye:
      im->RedEye();
      break;
    case kCmdExpa:
    case kCmdExph:
    case kCmdExpw:
    case kCmdFadv:
      im->Update();
      break;
    case kCmdExpm:
      im->ManualExposure(0);
      break;
    case kCmdZin:
    case kCmdZout:
      im->ZoomIncr(cmd == kCmdZin ? 1 : -1);
      break;
    case kCmdCw90:
    case kCmdCc90:
    case kCmdC180:
    case kCmdFlhz:
    case kCmdFlvt:
      im->Reorient(cmd);
      break;
    case kCmdSave:
      im->SaveImage();
      im->Redraw();
      break;
    case kCmdPosn: {
      // Reposition takes a distance, not a target. With the image at 2 and the answer 5, it is
      // moved by 3; a negative answer or the same place changes nothing.
      const int cur = im->ImageIndex(im->GetCurrentIR());
      const int a =
          gImageShellHooks.position ? gImageShellHooks.position(im->ImageCount() - 1, cur) : -1;
      if (a >= 0 && a != cur) {
        im->Reposition(a - cur);
        im->Redraw();
      }
      break;
    }
    case kCmdTitl:
      // Return in the edit field applies the caption when that is being
      // edited.
      if (im->DefaultButton() == 2)
        im->DoCaption(nullptr);
      else
        im->DoTitle(nullptr);
      break;
    case kCmdCptn:
      im->DoCaption(nullptr);
      break;
    case kCmdInfo:
      if (gInfo && im->GetCurrentIR()) {
        const int i = im->BrowserRecI();
        if (i >= 0)
          gInfo->ShowInfo(i);
        else
          gInfo->ShowInfo(const_cast<DBRecord *>(&im->GetCurrentIR()->GetRec()));
      }
      break;
    case kCmdSall:
      im->SelectAll();
      break;
    case kCmdSnon:
      im->SelectNone();
      break;
    case kCmdAdd:
      // The application's "add " adds the browser's selection: the image's
      // record becomes it first.
      if (!im->SelectImage(true)) return PEShandled;
      // Reported as not handled on purpose, so that the application goes on with its own command.
      // If the image's record could not be selected, the answer above is "handled", which keeps
      // the application from adding some other selection.
      return PESnotHandled;
    case kCmdRelo:
      im->ReloadAll();
      im->Redraw();
      break;
    default:
      return PESnotHandled;
  }
  return PEShandled;
}

bool PImageKey(int key, int mods) {
  return gImagerView && gImagerView->Key(key, mods);
}

bool PchooseAndOpenImage() {
  if (!gImagerView || !gPlatform) return false;
  std::string path;
  const std::vector<std::string> suffixes = ImageSuffixes();
  // A cancelled dialog is also noted in gConfirmResponse, where other code looks for the user's
  // last answer.
  if (!gPlatform->ChooseFile("Choose image to open", suffixes, &path)) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGE(DMCtrace, "Choose image cancelled");
    return false;
  }
  if (path.size() >= 1024 || !gImagerView->AddImage(path.c_str())) return false;
  gImagerView->Present();
  return true;
}

void PopenImages() {
  // Both message classes are cleared first, so that whatever they hold afterwards stems from this
  // command and not from an earlier one.
  dmessage_last_class = DMCnerr;
  gAlertLastClass = DMCnerr;
  if (!gImagerView) return;
  const bool selected = gBrowser && gBrowser->SelectedCount() > 0;
  if (!selected) {
    PchooseAndOpenImage();
    return;
  }
  if (gImageShellHooks.checkRecords && !gImageShellHooks.checkRecords(false)) return;
  // The window comes to the front only when at least one image was opened.
  if (gImagerView->OpenImages() > 0) gImagerView->Present();
}
