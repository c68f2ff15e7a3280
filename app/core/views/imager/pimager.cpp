// PImager: the ring of open images, the browser link and the commands that
// change the image's record (title, caption, crop, red eyes, orientation).
#include "core/views/imager/pimager.h"

#include <cstring>

#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "core/commands/pidle.h"
#include "core/forms/pimagewin.h"
#include "files/pfiles.h"

// The PImager constructed last. PIsaveDelete gets only an image and finds its window through this.
PImager *PImager::current = nullptr;

namespace {

// The field of rec's schema that carries catalog field id, or -1.
int FieldOf(const DBRecord &rec, PDBFieldID id) {
  // The result is for SetField and ClearField, which take the record's own numbers. The edits
  // below refuse when it is negative.
  const DBFieldInfo *fi = rec.GetFieldInfo();
  if (!fi) return -1;
  if (fi == &PDBFInfo) return id;
  return fi->XlateID(&PDBFInfo, id);
}

// The largest red-eye field: 24 regions of four values.
constexpr int kMaxRedEyeValues = 96;

// The least memory the display planes of the picture take: 3 bytes a
// pixel (an 8-bit picture's RGB; an HDR one takes 5, brightness and
// chroma, which the cache may swap).
double PlaneBytes(const DBRecord &rec) {
  // Computed in double because large pictures pass 32 bits: 40000 x 40000 pixels need 4.8 billion
  // bytes.
  const double w = double(PDBgetField(rec, PDBFxsize).GetInt());
  const double h = double(PDBgetField(rec, PDBFysize).GetInt());
  return w * h * 3;
}

}  // namespace

// A null l is replaced by a plain PImagerLink, so link can be used without a test.
PImager::PImager(PWindow *w, PImagerLink *l) : windo(w), link(l ? l : new PImagerLink) {
  current = this;
  curImg.csp = &ICS_sRGB;
  slideImg.csp = &ICS_sRGB;
  // Missing controls are reported but do not stop the construction, which is why DoTitle and
  // DoCaption test theirs.
  if (!FindControls()) DMESSAGE(DMCparameter, "Missing controls in PImager");
  if (gPlatform) {
    showTimer.reset(gPlatform->NewTimer([this] { ShowSlideNow(); }));
    redrawTimer.reset(gPlatform->NewTimer([this] {
      Redraw();
      idleImprovements(1);
    }));
  }
  MakeScrollBars();
}

// The timers go first, since their callbacks use this object. The images are closed without
// asking, and current is cleared only if no later PImager has taken it over.
PImager::~PImager() {
  if (showTimer) showTimer->Disarm();
  if (redrawTimer) redrawTimer->Disarm();
  CloseImages(false);
  PfreeImage(&curImg);
  PfreeImage(&slideImg);
  if (windo) {
    if (horizScroll) windo->DisposeControl(horizScroll);
    if (vertScroll) windo->DisposeControl(vertScroll);
  }
  if (current == this) current = nullptr;
}

PControl *PImager::Control(int id) const {
  return windo ? windo->GetControl(kImageSig, id) : nullptr;
}

bool PImager::FindControls() {
  if (!windo) return false;
  // All controls are looked up before the test at the end, so one that is missing does not leave
  // the others unset.
  fileControl = Control(kImageFileArrows);
  fileTextField = Control(kImageFileText);
  sizeControl = Control(kImageZoom);
  titleEditField = Control(kImageTitleEdit);
  exposEditField = Control(kImageExposureEdit);
  exposControl = Control(kImageExposureArrows);
  exposAuto = Control(kImageExposureAuto);
  exposHuman = Control(kImageExposureHuman);
  exposLocal = Control(kImageExposureLocal);
  dataTextField = Control(kImageDataText);
  titleButton = Control(kImageTitle);
  captionButton = Control(kImageCaption);
  cropButton = Control(kImageCrop);
  redeyeButton = Control(kImageRedEye);
  return fileControl && fileTextField && sizeControl && titleEditField && exposEditField &&
         exposControl && exposAuto && exposHuman && exposLocal && dataTextField && titleButton &&
         captionButton && cropButton && redeyeButton;
}

// ---- the ring

std::vector<PImageRing *> PImager::Members() const {
  // A snapshot of the ring in order from irFirst. Callers can therefore unlink or advance while
  // they walk the list.
  std::vector<PImageRing *> v;
  if (!irFirst) return v;
  PImageRing *ir = irFirst;
  do {
    v.push_back(ir);
    ir = ir->GetNext();
  } while (ir != irFirst);
  return v;
}

int PImager::ImageCount() const {
  return int(Members().size());
}

// Compares pointers and does not look into ir, so it also serves to test whether an image is still
// in the ring.
int PImager::ImageIndex(const PImageRing *ir) const {
  const std::vector<PImageRing *> m = Members();
  for (size_t k = 0; k < m.size(); ++k)
    if (m[k] == ir) return int(k);
  return -1;
}

// Takes over ir: it joins the ring, or is deleted when refused, so the caller must not use it
// after false.
bool PImager::AddRing(PImageRing *ir) {
  // The display planes must fit the memory budget; a picture that never
  // could is refused here rather than thrashing the cache or failing in
  // the middle of drawing.
  const uint32_t budget = CacheObject::tab.memoryBudget;
  // A budget of 0 sets no limit. With 60,000,000 bytes, pictures of more than 20 million pixels
  // are refused.
  if (budget > 0 && PlaneBytes(ir->GetRec()) > double(budget)) {
    DMESSAGEF(DMCresource, "Image '%s' is too large to show (%ld x %ld pixels)",
              PDBgetField(ir->GetRec(), PDBFfile).GetString(),
              PDBgetField(ir->GetRec(), PDBFxsize).GetInt(),
              PDBgetField(ir->GetRec(), PDBFysize).GetInt());
    delete ir;
    return false;
  }
  ir->SetDisplaySpace(&ICS_sRGB, ldDyn, ldMax);
  if (!irFirst) {
    irFirst = ir;
  } else {
    // The member before the first is the last, so the new image goes to the end of the order.
    ir->JoinRing(irFirst->GetPrev());
  }
  iring = ir;
  if (ShowRunning()) StopShow();
  UpdateFileControl();
  return true;
}

// Compares the files that the records stand for, not the records themselves, and makes a match the
// current image. A record without a current file matches nothing.
bool PImager::MatchImage(const DBRecord &rec) {
  char want[PFILE_MAXPATH], have[PFILE_MAXPATH];
  if (!PcurrentFile(want, sizeof want, rec)) return false;
  for (PImageRing *ir : Members())
    if (PcurrentFile(have, sizeof have, ir->GetRec()) && !strcmp(want, have)) {
      Advance(ir);
      return true;
    }
  return false;
}

bool PImager::AddImage(DBRecord *rec, bool reconcile) {
  if (!rec) return false;
  // Reconciling and locating work on a copy, which leaves the caller's record as it was.
  DBRecord copy = *rec;
  if (reconcile && gMainContext && gMainContext->Ready()) gMainContext->Reconcile(&copy);
  // An image that is already open is only made current, and that counts as success.
  if (MatchImage(copy)) return true;
  // A file that moved is looked for where the record was last seen and
  // through the folder migrations; the record follows it.
  char path[PFILE_MAXPATH];
  if (PlocateFile(path, sizeof path, copy) != PLFRok)
    PlocateFile(path, sizeof path, &copy, nullptr);
  auto *ir = new PImageRing;
  if (!ir->SetImage(copy)) {
    delete ir;
    return false;
  }
  return AddRing(ir);
}

bool PImager::AddImage(const char *path) {
  if (!path || !*path) return false;
  DBRecord rec(&PDBFInfo);
  if (!PgrokFile(&rec, path)) {
    DMESSAGEF(DMCinput, "Cannot open image '%s'", path);
    return false;
  }
  return AddImage(&rec, true);
}

int PImager::OpenImages() {
  // Both ways AddImage can succeed leave the image in iring, so first is the first selected record
  // that opened, and the window returns to it. The count includes images that were open before.
  std::vector<DBRecord> sel = link->SelectedRecords();
  PImageRing *first = nullptr;
  int n = 0;
  for (DBRecord &r : sel)
    if (AddImage(&r, true)) {
      if (!first) first = iring;
      ++n;
    }
  if (first) Advance(first);
  return n;
}

bool PImager::CloseImage(bool ask) {
  if (!iring) return true;
  PreemptSlide();
  PImageRing *ir = iring;
  // The image may refuse, as PIsaveDelete does when the user cancels. Nothing has been unlinked by
  // then, so the ring stays whole.
  if (!ir->CloseImage(!ask)) return false;
  PImageRing *next = ir->Unlink();
  if (irFirst == ir) irFirst = next;
  // Each pointer to the image that is kept here is dropped before the delete below.
  if (irDrawn == ir) irDrawn = nullptr;
  if (irShown == ir) irShown = nullptr;
  for (size_t k = 0; k < showOrder.size();)
    if (showOrder[k] == ir) {
      showOrder.erase(showOrder.begin() + long(k));
      // showNext is an index into showOrder, so removing an earlier entry moves it back: with
      // showNext 3, erasing entry 1 makes it 2. After an erase k stays, as the next entry has
      // moved into its place.
      if (showNext > k) --showNext;
    } else {
      ++k;
    }
  std::erase(temporary, ir);
  delete ir;
  iring = next;
  // That was the last image, so the drawn picture is freed and a running show ends.
  if (!iring) {
    irFirst = nullptr;
    PfreeImage(&curImg);
    if (ShowRunning()) StopShow();
  }
  UpdateFileControl();
  return true;
}

bool PImager::CloseImages(bool ask) {
  // Stops at the first refusal. Images closed before it stay closed.
  while (iring)
    if (!CloseImage(ask)) return false;
  return true;
}

void PImager::Advance(PImageRing *ir) {
  // A pointer that is not in the ring is ignored, as is the image already current.
  if (!ir || ImageIndex(ir) < 0 || ir == iring) return;
  PreemptSlide();
  iring = ir;
  // Ends a title or caption entry that was begun for the previous image.
  defaultButton = 0;
  // The image arrows follow, so that reading the controls stays here.
  UpdateFileControl();
}

// Counts round the ring in either direction: among 3 images, 4 steps forward equal 1.
void PImager::Advance(int n) {
  if (!iring) return;
  PImageRing *ir = iring;
  for (; n > 0; --n) ir = ir->GetNext();
  for (; n < 0; ++n) ir = ir->GetPrev();
  Advance(ir);
}

void PImager::Reposition(int n) {
  std::vector<PImageRing *> m = Members();
  const int k = ImageIndex(iring);
  if (k < 0 || m.size() < 2) return;
  // Unlike Advance, this stops at the ends: in a ring of 4, moving place 1 by 5 puts it at place
  // 3.
  int t = k + n;
  if (t < 0) t = 0;
  if (t >= int(m.size())) t = int(m.size()) - 1;
  if (t == k) return;
  m.erase(m.begin() + k);
  m.insert(m.begin() + t, iring);
  // Relink in the new order; place 0 is the first of the ring.
  for (PImageRing *ir : m) ir->Unlink();
  for (size_t j = 1; j < m.size(); ++j) m[j]->JoinRing(m[j - 1]);
  irFirst = m[0];
  UpdateFileControl();
}

void PImager::Present() {
  if (!windo || !iring) return;
  // Shown first: a hidden window cannot be brought to the front.
  if (!windo->IsVisible()) windo->Show(true);
  windo->Select();
  Redraw();
}

void PImager::ReloadAll() {
  for (PImageRing *ir : Members()) ir->Reload();
  // Forgets what was drawn, since the picture on screen came from the old pixels.
  irDrawn = nullptr;
}

void PImager::Reconcile() {
  if (!gMainContext || !gMainContext->Ready()) return;
  for (PImageRing *ir : Members()) {
    DBRecord r = ir->GetRec();
    // The drawn picture is given up only if its own record really changed.
    if (gMainContext->Reconcile(&r) && ir->UpdateRec(r) && ir == irDrawn) irDrawn = nullptr;
  }
}

void PImager::CheckLoadNeighbour(int dir) {
  if (!iring) return;
  // The image shown first came from a reduced decode: while the user looks
  // at it, it is decoded in full, and drawn again from that.
  if (dir > 0 && iring->NeedsRefine() && iring->Refine()) {
    irDrawn = nullptr;
    Redraw();
  }
  PImageRing *ir = dir > 0 ? iring->GetNext() : iring->GetPrev();
  // In a ring of one the neighbour is the image itself, which needs no loading ahead.
  if (ir != iring) ir->CheckLoad();
}

void PImager::MarkCurrentTemporary() {
  if (!iring) return;
  // A set cloz is what makes CheckSave ask about the image.
  iring->cloz = PIsaveDelete;
  temporary.push_back(iring);
}

// ---- the browser link

int PImager::BrowserRecI() const {
  return iring ? link->FindRecord(iring->GetRec()) : -1;
}

// True when the image's record is selected in the browser, or with force when ShowExternal
// succeeds. Without force, an image the browser lacks clears the selection and only its
// information is shown.
bool PImager::SelectImage(bool force) {
  if (!iring) return false;
  const int i = BrowserRecI();
  if (i >= 0) {
    if (!link->IsOnlySelected(i)) link->SelectOnly(i);
    return true;
  }
  if (force) {
    if (CheckSave() == kAnswerCancel) return false;
    // The question and the save may have closed the image, so iring is tested again.
    if (!iring) return false;
    return link->ShowExternal(iring->GetRec());
  }
  link->SelectNone();
  // Redisplaying the browser hands pending events on, and a key among them
  // may have closed the image meanwhile.
  if (!iring) return false;
  link->ShowInfo(-1, &iring->GetRec());
  return false;
}

// Applies edit to the browser's record when there is one, else to a copy that becomes the image's
// record. Returns -1 when nothing was changed and at least 1 on success. The edit must return
// false to call the change off.
int PImager::ChangeImageRecord(const char *name, bool (*edit)(DBRecord *rec, void *p), void *p) {
  if (!iring) return -1;
  const int i = BrowserRecI();
  if (i >= 0) {
    // An opened change must be ended: by NoChange on failure, by CompleteChange otherwise.
    link->NewChange(name);
    DBRecord *r = link->ChangeRecord(i);
    if (!r || !edit(r, p)) {
      link->NoChange();
      return -1;
    }
    const int n = link->CompleteChange();
    // The browser's record is the image's record from now on.
    const int j = link->FindRecord(iring->GetRec());
    if (const DBRecord *now = link->Record(j >= 0 ? j : i)) iring->UpdateRec(*now);
    // A result of 0 becomes 1, because callers take n > 0 as success.
    return n < 0 ? -1 : (n > 0 ? n : 1);
  }
  DBRecord own = iring->GetRec();
  if (!edit(&own, p)) return -1;
  iring->UpdateRec(own);
  return 1;
}

// A changed crop or orientation makes the selection and the drawn picture out of date, so both are
// dropped before the redraw.
void PImager::AfterChange() {
  if (iring) iring->ClearSelection();
  rectShown = false;
  irDrawn = nullptr;
  link->RefreshInfo();
  Redraw();
}

void PImager::DoTitle(const char *text) {
  if (!iring || !titleEditField || !titleButton) return;
  // Without a text this takes two calls: the first puts the present title in the edit field and
  // sets defaultButton to 1, the second reads the field and stores it. Given a text, it stores
  // that at once.
  if (!text && defaultButton != 1) {
    const char *t = PDBgetField(iring->GetRec(), PDBFtitle).GetString();
    titleEditField->SetText(t ? t : "");
    titleEditField->Focus(true);
    defaultButton = 1;
    return;
  }
  std::string value = text ? text : titleEditField->GetText();
  // Keeps the title to kTitleLen - 1 bytes, which leaves room for a terminator.
  if (value.size() >= kTitleLen) value.resize(kTitleLen - 1);
  defaultButton = 0;
  // An image that the browser has no record of gets no title.
  if (BrowserRecI() < 0) return;
  if (ShowRunning()) StopShow();
  const int n = ChangeImageRecord(
      "Set Title",
      [](DBRecord *r, void *p) {
        const std::string &v = *static_cast<const std::string *>(p);
        const int f = FieldOf(*r, PDBFtitle);
        if (f < 0) return false;
        // An empty title removes the field rather than storing an empty string.
        if (v.empty())
          r->ClearField(f);
        else if (!r->SetField(f, v.c_str()))
          return false;
        return true;
      },
      &value);
  if (n > 0) link->Echo(value.empty() ? "Untitled" : "Titled", 1);
  link->RefreshInfo();
  UpdateImageButtons();
}

void PImager::DoCaption(const char *text) {
  if (!iring || !titleEditField || !captionButton) return;
  // Tested on each call, since it depends on the current image. An entry already begun is given
  // up.
  if (!link->CanCaption(iring->GetRec())) {
    captionButton->SetEnabled(false);
    if (defaultButton == 2) defaultButton = 0;
    return;
  }
  // The same two calls as in DoTitle, with defaultButton 2 in the shared edit field.
  if (!text && defaultButton != 2) {
    std::string cap;
    link->GetCaption(iring->GetRec(), &cap);
    titleEditField->SetText(cap);
    titleEditField->Focus(true);
    defaultButton = 2;
    return;
  }
  std::string value = text ? text : titleEditField->GetText();
  if (value.size() >= kCaptionLen) value.resize(kCaptionLen - 1);
  defaultButton = 0;
  if (ShowRunning()) StopShow();
  // SetCaption is not told which record is meant, so the image's record is selected first.
  SelectImage(false);
  if (BrowserRecI() < 0) return;
  link->SetCaption(value.c_str());
  // The place is looked up afresh after the caption is set, and the image then takes over the
  // browser's version of the record.
  const int i = BrowserRecI();
  if (const DBRecord *now = link->Record(i)) iring->UpdateRec(*now);
  link->RefreshInfo();
}

namespace {

// What Crop and RedEye hand to their edits: with set the region r is stored, without it the field
// is cleared.
struct RectEdit {
  _ImgRect r;
  bool set;
};

bool EditCrop(DBRecord *rec, void *p) {
  const RectEdit &e = *static_cast<RectEdit *>(p);
  const int f = FieldOf(*rec, PDBFcrop);
  if (f < 0) return false;
  if (!e.set) {
    // With nothing to clear, false makes ChangeImageRecord drop the change instead of entering an
    // empty one.
    if (PDBgetField(*rec, PDBFcrop).GetNV() == 0) return false;
    rec->ClearField(f);
    return true;
  }
  const long v[4] = {e.r.xleft, e.r.ytop, e.r.xright, e.r.ybottom};
  return rec->SetField(f, v, 4);
}

bool EditRedEye(DBRecord *rec, void *p) {
  const RectEdit &e = *static_cast<RectEdit *>(p);
  const int f = FieldOf(*rec, PDBFredeye);
  if (f < 0) return false;
  const DBField &have = PDBgetField(*rec, PDBFredeye);
  if (!e.set) {
    if (have.GetNV() == 0) return false;
    rec->ClearField(f);
    return true;
  }
  long v[kMaxRedEyeValues];
  // A new region is added behind those the record already has.
  int n = have.Get(v, kMaxRedEyeValues);
  if (n < 0) n = 0;
  // Drops an incomplete region at the end: 10 values become 8, so the new one starts on a multiple
  // of four.
  n -= n % 4;
  if (n + 4 > kMaxRedEyeValues) {
    DMESSAGE(DMCinput, "Too many red-eye regions in this image");
    return false;
  }
  v[n++] = e.r.xleft, v[n++] = e.r.ytop, v[n++] = e.r.xright, v[n++] = e.r.ybottom;
  return rec->SetField(f, v, n);
}

// The selected region in the image's stored pixels; false when there is
// none, or it is empty or not inside the picture.
bool StoredRegion(PImageRing *ir, _ImgRect *r) {
  // The selection must lie wholly inside the picture; one that sticks out is refused, not cut.
  if (!ir->SomeSelected() || !ir->GetOrigSelection(r)) return false;
  const int w = ir->GetOWidth(), h = ir->GetOHeight();
  return r->xleft >= 0 && r->ytop >= 0 && r->xright <= w && r->ybottom <= h &&
         r->xright > r->xleft && r->ybottom > r->ytop;
}

}  // namespace

// With a selection this sets the crop, without one it removes it. If there is none to remove, it
// returns before a running show is stopped.
void PImager::Crop() {
  if (!iring) return;
  RectEdit e{{0, 0, 0, 0}, iring->SomeSelected() != 0};
  _ImgRect had;
  if (!e.set && !iring->CropRect(&had)) return;
  if (ShowRunning()) StopShow();
  if (e.set && !StoredRegion(iring, &e.r)) {
    DMESSAGE(DMCinput, "The selected region is not inside the image");
    return;
  }
  const int n = ChangeImageRecord(e.set ? "Crop" : "Uncrop", EditCrop, &e);
  if (n > 0) link->Echo(e.set ? "Cropped" : "Uncropped", 1);
  AfterChange();
}

void PImager::RedEye() {
  if (!iring) return;
  RectEdit e{{0, 0, 0, 0}, iring->SomeSelected() != 0};
  // Fewer than four values hold no complete region, so there is nothing to undo.
  if (!e.set && PDBgetField(iring->GetRec(), PDBFredeye).GetNV() < 4) return;
  if (ShowRunning()) StopShow();
  if (e.set) {
    if (!StoredRegion(iring, &e.r)) {
      DMESSAGE(DMCinput, "The selected region is not inside the image");
      return;
    }
    const double area = double(iring->GetOWidth()) * iring->GetOHeight();
    // The region may cover at most 1/25 of the picture: 4000 x 3000 pixels allow 480,000, such as
    // 800 x 600. The products are taken in double so that they cannot overflow an int.
    if (double(e.r.xright - e.r.xleft) * (e.r.ybottom - e.r.ytop) * 25 > area) {
      DMESSAGE(DMCinput, "Select a smaller region around one eye");
      return;
    }
  }
  const int n = ChangeImageRecord(e.set ? "Red-eye" : "No Red-eye", EditRedEye, &e);
  if (n > 0) link->Echo(e.set ? "Removed red-eye in" : "Undid red-eye removal in", 1);
  AfterChange();
}

void PImager::Reorient(PCode cmd) {
  if (!iring) return;
  if (ShowRunning()) StopShow();
  PCode c = cmd;
  const int n = ChangeImageRecord(
      PEditOrientName,
      [](DBRecord *r, void *p) { return PreorientRecord(r, *static_cast<PCode *>(p)); }, &c);
  if (n > 0) link->Echo("Reoriented", 1);
  AfterChange();
}

void PImager::SelectAll() {
  if (!iring) return;
  iring->SelectAll();
  rectShown = true;
  Redraw();
}

void PImager::SelectNone() {
  if (!iring) return;
  iring->ClearSelection();
  rectShown = false;
  Redraw();
}

bool PImager::HasSelection() const {
  return iring && iring->SomeSelected() != 0;
}

// ---- temporary images

PCode PImager::CheckSave() {
  if (!iring || !iring->cloz) return gConfirmResponse = kAnswerOK;
  Present();
  PCode a;
  do {
    a = link->Confirm("Do you wish to save this image?", "Don't Save");
  } while (a == 0);
  gConfirmResponse = a;
  if (a == kAnswerOK) {
    // Cleared beforehand so that it tells about this save alone. If it is still false afterwards,
    // the answer becomes cancel, which keeps an unsaved image from being closed.
    savedTemp = false;
    SaveImage();
    if (!savedTemp) gConfirmResponse = a = kAnswerCancel;
  }
  return a;
}

// The close handler of temporary images: false keeps the image open. When forced, or without a
// PImager, it asks nothing and goes straight to PDeleteTempImage.
bool PIsaveDelete(PDisplayImage *img, bool force) {
  PImager *im = PImager::current;
  if (!im || force) return PDeleteTempImage(img, force);
  // The cast relies on this handler being set on ring images, as MarkCurrentTemporary does.
  auto *ir = static_cast<PImageRing *>(img);
  // CheckSave asks about the current image, so this one must be made current first.
  im->Advance(ir);
  const PCode a = im->CheckSave();
  if (a == kAnswerCancel) return false;
  // Saved: the file stays (it may be the saved one); else it goes.
  if (a == kAnswerOK) return true;
  return PDeleteTempImage(img, force);
}
