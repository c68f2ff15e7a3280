// The information window: its layout, the fields it shows, its arrows and
// the commands that only show things.
#include "core/views/info/pinfowindow.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "core/forms/pinfowin.h"

// Ties each field that can be edited to its button and the command that stores it. HandleKey walks
// this table to find what Return should do.
const PInfoFieldButton kInfoFieldButtons[6] = {
    {kISetSig, kISetSubject, kISetSubjectButton, kCmdSubj},
    {kISetSig, kISetTitle, kISetTitleButton, kCmdTitl},
    {kISetSig, kISetOwner, kISetOwnerButton, kCmdOwnr},
    {kISetSig, kISetKeyword, kISetKeywordButton, kCmdKeyw},
    {kISetSig, kISetComment, kISetCommentButton, kCmdComm},
    {kISetSig, kISetCaption, kISetCaptionButton, kCmdCptn},
};

namespace {

// The thirteen origin fields, in the order of their controls.
const PDBFieldID kOriginFields[kIOrgCount] = {
    PDBFmake,   PDBFsource, PDBFmodel, PDBFversion,  PDBFexptime, PDBFaperture, PDBFasa,
    PDBFxangle, PDBFyangle, PDBFfocus, PDBFwhitebal, PDBFflash,   PDBFcapdate};
// The file fields of tab 2, from control 130 on.
const PDBFieldID kFileFields[6] = {PDBFlocation, PDBFnbytes, PDBFformat,
                                   PDBFquality,  PDBFxsize,  PDBFysize};

// Wraps index into n values: n added while negative, subtracted while not
// smaller.
int Wrap(int index, int n) {
  // Without values there is nothing to wrap into, and the loops below would never end. With n = 5,
  // -1 becomes 4 and 5 becomes 0.
  if (n < 1) return 0;
  while (index < 0) index += n;
  while (index >= n) index -= n;
  return index;
}

}  // namespace

// ---- the window

PInfoWindow::~PInfoWindow() {
  // The global pointer is cleared only if it means this window, so that another one that has taken
  // its place stays known.
  if (gInfoWindow == window) gInfoWindow = nullptr;
}

bool PInfoWindow::CreateWindow() {
  DestroyWindow();
  return PWindowHandlerBase::CreateWindow("InfoWindow");
}

void PInfoWindow::DestroyWindow() {
  if (window && gInfoWindow == window) gInfoWindow = nullptr;
  // The drawers go with the window, so the pointers to them are cleared before the base class
  // tears it down. Later calls then see null, and CurrentTab answers 0.
  tabDrawer = nullptr;
  picture = nullptr;
  defSig = 0, defCid = 0;
  PWindowHandlerBase::DestroyWindow();
}

bool PInfoWindow::BuildWindow() {
  PWindow *w = window;
  // The arrows are given this function and send their commands through Issue, the same way Return
  // does.
  auto issue = [this](PCode c) { Issue(c); };
  // The header: file name, record arrows and the position text.
  PChestDrawer *header = new PChestDrawer(new PControlDrawer(w, kInfoSig, kInfoFileName));
  header->AddDrawer(new PInfoArrowsDrawer(w, kInfoSig, kInfoRecordArrows, kCmdFadv, issue));
  header->AddDrawer(new PControlDrawer(w, kInfoSig, kInfoPosition));
  header->maxsize = header->minsize;
  tabDrawer = new PTabControlDrawer(w, kInfoSig, kInfoTabs);
  // The header is not yet part of a window drawer, so nobody else would delete it on this early
  // exit.
  if (!tabDrawer->cntl) {
    delete header;
    delete tabDrawer;
    tabDrawer = nullptr;
    return false;
  }
  // Tab 1: the descriptive fields, their buttons and arrows.
  PChestDrawer *set = new PChestDrawer(new PControlDrawer(w, kISetSig, kISetSubject));
  for (int id : {kISetTitle, kISetOwner, kISetKeyword, kISetComment, kISetAlbum, kISetCaption,
                 kISetSubjectButton, kISetTitleButton, kISetOwnerButton, kISetKeywordButton,
                 kISetCommentButton, kISetCaptionButton, kISetAlbumLabel})
    set->AddDrawer(new PControlDrawer(w, kISetSig, id));
  set->AddDrawer(new MyLittleArrowsDrawer(w, kISetSig, kISetKeywordArrows, kInfoKeyw, issue));
  set->AddDrawer(new MyLittleArrowsDrawer(w, kISetSig, kISetCommentArrows, kInfoComm, issue));
  set->AddDrawer(new MyLittleArrowsDrawer(w, kISetSig, kISetAlbumArrows, kInfoCptn, issue));
  // Tab 2: the file fields and the history with its arrows.
  PChestDrawer *file = new PChestDrawer(new PControlDrawer(w, kIFilSig, kIFilLocation));
  for (int id = kIFilLength; id <= kIFilHistory; ++id)
    file->AddDrawer(new PControlDrawer(w, kIFilSig, id));
  file->AddDrawer(new PInfoArrowsDrawer(w, kIFilSig, kIFilHistoryArrows, kInfoHist, issue));
  for (int id : {kIFilDate, kIFilRename}) file->AddDrawer(new PControlDrawer(w, kIFilSig, id));
  // Tab 3: the origin fields.
  PChestDrawer *origin = new PChestDrawer(new PControlDrawer(w, kIOrgSig, kIOrgFirst));
  for (int k = 1; k < kIOrgCount; ++k)
    origin->AddDrawer(new PControlDrawer(w, kIOrgSig, kIOrgFirst + k));
  picture = new PThumbDrawer(w, tabDrawer->cntl);
  // The picture drawer reads irec through this pointer, so a new record needs a redraw but no new
  // assignment.
  picture->trecp = &irec;
  tabDrawer->AddTab(set);
  tabDrawer->AddTab(file);
  tabDrawer->AddTab(origin);
  // The empty tab holds the fourth place, so that the picture is the fifth.
  tabDrawer->AddTab(nullptr);
  tabDrawer->AddTab(picture);
  PDualDrawer *whole = new PDualDrawer(header, tabDrawer, true);
  whole->grav = PGleft | PGtop | PGright | PGbottom;
  wdrawer = new PWindowDrawer(w, whole);
  // The window keeps the size its form gives it.
  wdrawer->maxsize = wdrawer->minsize;
  AddHandler(PECcommand, PEKprocess, [this](PEvent &ev) { return HandleCommand(ev); });
  AddHandler(PECcommand, PEKupdateStatus, [this](PEvent &ev) { return HandleCommandUpdate(ev); });
  AddHandler(PECwindow, PEKkey, [this](PEvent &ev) { return HandleKey(ev); });
  if (!FinishInstall()) {
    DMESSAGE(DMCparameter, "Info window event handler not installed");
    return false;
  }
  // The window becomes known to others only after its handlers are installed. It stays hidden
  // until Present shows it.
  gInfoWindow = w;
  w->Show(false);
  // The arrows are set first because UpdateFields reads from them which value of a field to show.
  ResetControls();
  UpdateFields();
  return true;
}

PControl *PInfoWindow::Control(PCode sig, int cid) const {
  return window ? window->GetControl(sig, cid) : nullptr;
}

int PInfoWindow::ControlIndex(PCode sig, int cid) const {
  PControl *c = Control(sig, cid);
  // The arrows' value 50 stands for index 0, which leaves room to step below it: 53 is index 3 and
  // 48 is index -2. The result is not wrapped, so callers wrap it themselves or through
  // WrappedIndex.
  return c ? c->GetValue() - 50 : 0;
}

void PInfoWindow::SetControlIndex(PCode sig, int cid, int pos) {
  if (PControl *c = Control(sig, cid)) c->SetValue(pos + 50);
}

int PInfoWindow::WrappedIndex(PCode sig, int cid, int n) const {
  return Wrap(ControlIndex(sig, cid), n);
}

void PInfoWindow::SetDefaultButton(PCode sig, int cid) {
  defSig = sig;
  // A signature of 0 means no default button, and the id is then cleared along with it.
  defCid = sig ? cid : 0;
}

int PInfoWindow::RecordField(int id) const {
  const DBFieldInfo *fi = irec.GetFieldInfo();
  // Translates a standard field id into irec's own layout. The result is -1 for an empty record or
  // a field it lacks, which ValueCount turns into 0 values.
  return fi ? fi->XlateID(&PDBFInfo, id) : -1;
}

int PInfoWindow::ValueCount(int id) const {
  const int fid = RecordField(id);
  return fid < 0 ? 0 : irec[fid].GetNV();
}

int PInfoWindow::LinkedIndex() const {
  // -1 means a record of the window's own, one not found in the display list, or none at all.
  if (!browser || !bstate || irec.GetNFields() == 0) return -1;
  // Searched from the end: a record just added or moved is found first.
  for (int i = bstate->rdisp.GetSize(); i-- > 0;)
    if (bstate->rdisp[i].IsLinked(&irec)) return i;
  return -1;
}

int PInfoWindow::CurrentTab() const {
  return tabDrawer ? tabDrawer->Selected() : 0;
}

bool PInfoWindow::ShowInfo(PBrowser *b, PContextState *st, int i, bool raise) {
  if (!window || !b || !st) return false;
  if (i < 0 || i >= st->rdisp.GetSize()) return false;
  DBRecord &dr = st->rdisp[i];
  const DBFieldInfo *fi = dr.GetFieldInfo();
  const int ff = fi ? fi->XlateID(&PDBFInfo, PDBFfile) : -1;
  // A record without a file name is refused, and what is shown stays.
  if (ff < 0 || dr[ff].GetNV() == 0) return false;
  // The same record again changes neither arrows nor fields, so repeated calls do not disturb
  // someone stepping through values or typing. Refresh is the way to force an update.
  if (browser != b || bstate != st || !dr.IsLinked(&irec)) {
    // irec is linked to the browser's record instead of copied, and LinkedIndex later finds the
    // record by that link. The browser and state are noted only once linking has worked, and
    // before UpdateFields, which needs them for the position text.
    if (!irec.Link(&dr)) return false;
    browser = b;
    bstate = st;
    ClearDefaultButton();
    ResetControls();
    UpdateFields();
  }
  if (raise) Present();
  return true;
}

bool PInfoWindow::ShowInfo(const DBRecord &dr, bool raise) {
  if (!window) return false;
  const DBFieldInfo *fi = dr.GetFieldInfo();
  const int ff = fi ? fi->XlateID(&PDBFInfo, PDBFfile) : -1;
  if (ff < 0 || dr[ff].GetNV() == 0) return false;
  // This has to be asked before browser and bstate are cleared below.
  const bool wasLinked = Linked();
  browser = nullptr;
  bstate = nullptr;
  // A caller may pass irec itself, which Init would empty before it could be copied. A linked irec
  // is replaced even by an equal record, because the window must now hold its own.
  if (&dr != &irec && (wasLinked || irec != dr)) {
    irec.Init();
    irec = dr;
    ClearDefaultButton();
    ResetControls();
    UpdateFields();
  }
  if (raise) Present();
  return true;
}

void PInfoWindow::ResetControls() {
  SetControlIndex(kInfoSig, kInfoRecordArrows, 0);
  SetControlIndex(kISetSig, kISetKeywordArrows, 0);
  SetControlIndex(kISetSig, kISetCommentArrows, 0);
  SetControlIndex(kIFilSig, kIFilHistoryArrows, 0);
  // The album arrows start at the current album if the record is in it, so its caption is the one
  // seen first; otherwise they start at the first album.
  const int a = irec.GetNFields() ? PalbumIndex(irec, gAlbum) : -1;
  SetControlIndex(kISetSig, kISetAlbumArrows, a >= 0 ? a : 0);
}

// Shows value ndx of a field in its control, wrapped into the number of values. With edit set
// there is one more place after the last value, for adding one, and the control takes the focus.
// The result tells whether something was shown.
bool PInfoWindow::ShowField(PCode sig, int cid, int id, int ndx, bool edit) {
  PControl *c = Control(sig, cid);
  // Someone is typing here, so the text is left alone. Only the "(Add ...)" prompt is removed, to
  // make room for the new value.
  if (edit && c && c->HasFocus()) {
    if (c->GetText().rfind("(Add ", 0) == 0) c->SetText("");
    return false;
  }
  if (!c) return false;
  const int fid = RecordField(id);
  const int nv = fid < 0 ? 0 : irec[fid].GetNV();
  int n = nv + (edit ? 1 : 0);
  if (fid < 0 || n == 0) {
    c->SetText("");
    return false;
  }
  const DBFDetails *det = irec.GetFieldDetails(fid);
  // A field that holds a single value has no place for a second. If it is empty, n is still 1 when
  // editing, and index 0 then leads to the prompt.
  if (!(det && (det->flags & DBFDmulti)) && n > 1) n = 1;
  ndx = Wrap(ndx, n);
  // This is reached only when editing. With 3 keywords n is 4, so index 3 gives the prompt, and so
  // does -1, one step back from the first value.
  if (ndx == nv) {
    c->SetText(std::string("(Add ") + irec.GetFieldName(fid) + ")");
    c->Focus(true);
    return true;
  }
  const DBField &f = irec[fid];
  DBField one;
  // One value out of several is taken out into a field of its own, because the formatting below
  // works on a whole field.
  if (nv > 1) f.Get(&one, ndx);
  const DBField &v = nv > 1 ? one : f;
  std::vector<char> buf(kTextSize, '\0');
  char *text = nullptr;
  // The field's own display format serves only for reading; a value to be edited is shown in the
  // general form.
  if (!edit && det && det->DisplayFormat)
    text = det->DisplayFormat(buf.data(), int(buf.size()), v);
  else
    text = DBformatUnknown(buf.data(), int(buf.size()), v);
  c->SetText(text ? text : "");
  if (edit) c->Focus(true);
  return true;
}

bool PInfoWindow::ShowCaption(bool edit) {
  PControl *c = Control(kISetSig, kISetCaption);
  if (!c) return false;
  // Captions run parallel to albums: caption 2 belongs to album 2. A record in no album therefore
  // has no caption to show.
  const int na = ValueCount(PDBFalbum), cf = RecordField(PDBFcaption);
  if (na == 0 || cf < 0) {
    c->SetText("");
    return false;
  }
  if (edit && c->HasFocus()) {
    if (c->GetText().rfind("(Add ", 0) == 0) c->SetText("");
    return false;
  }
  const int a = WrappedIndex(kISetSig, kISetAlbumArrows, na);
  const DBField &caps = irec[cf];
  // The index is wrapped by the number of albums, and there may be fewer captions. With 3 albums
  // and 1 caption, index 2 shows the prompt when editing and nothing otherwise.
  if (a >= caps.GetNV()) {
    c->SetText(edit ? std::string("(Add ") + irec.GetFieldName(cf) + ")" : std::string());
  } else {
    const char *s = caps.GetString(a);
    c->SetText(s ? s : "");
  }
  if (edit) c->Focus(true);
  return true;
}

void PInfoWindow::UpdateFields() {
  if (!window) return;
  // All fields here are shown with edit off, which skips the focus check in ShowField. An update
  // thus replaces text still being typed.
  ShowField(kInfoSig, kInfoFileName, PDBFfile, 0, false);
  if (PControl *pos = Control(kInfoSig, kInfoPosition)) {
    char buf[96] = "";
    const int i = LinkedIndex();
    if (i >= 0)
      snprintf(buf, sizeof buf, "Record %d of %d", i + 1, bstate->rdisp.GetSize());
    else if (irec.GetNFields())
      snprintf(buf, sizeof buf, "Not in the browser");
    pos->SetText(buf);
  }
  ShowField(kISetSig, kISetSubject, PDBFsubject, 0, false);
  ShowField(kISetSig, kISetTitle, PDBFtitle, 0, false);
  ShowField(kISetSig, kISetOwner, PDBFowner, 0, false);
  ShowField(kISetSig, kISetKeyword, PDBFkeyword, ControlIndex(kISetSig, kISetKeywordArrows), false);
  ShowField(kISetSig, kISetComment, PDBFcomment, ControlIndex(kISetSig, kISetCommentArrows), false);
  ShowField(kISetSig, kISetAlbum, PDBFalbum, ControlIndex(kISetSig, kISetAlbumArrows), false);
  ShowCaption(false);
  // The loop relies on the controls' ids being consecutive and in the order of kFileFields; the
  // same holds for the origin fields below.
  for (int k = 0; k < 6; ++k) ShowField(kIFilSig, kIFilLocation + k, kFileFields[k], 0, false);
  ShowField(kIFilSig, kIFilHistory, PDBFhistory, ControlIndex(kIFilSig, kIFilHistoryArrows), false);
  for (int k = 0; k < kIOrgCount; ++k)
    ShowField(kIOrgSig, kIOrgFirst + k, kOriginFields[k], 0, false);
  RedrawPicture();
  CommandsUpdated();
}

void PInfoWindow::RedrawPicture() {
  // The thumbnail is fetched only while its tab can be seen. Present calls this again once the
  // window is shown.
  if (picture && CurrentTab() == kInfoTabPicture && window && window->IsVisible())
    picture->Redraw();
}

bool PInfoWindow::SetField(PCode, int, int, int) {
  return false;
}

bool PInfoWindow::Reorient(PCode cmd) {
  // Only a record of the window's own is turned here, directly in irec. A linked one is refused,
  // since irec then shares the browser's record.
  if (Linked() || irec.GetNFields() == 0) return false;
  if (!PreorientRecord(&irec, cmd)) return false;
  RedrawPicture();
  return true;
}

void PInfoWindow::Issue(PCode cmd) {
  PEvent ev;
  ev.cls = PECcommand;
  ev.kind = PEKprocess;
  ev.command = cmd;
  // The command takes the same route as one from elsewhere, through the installed handlers. The
  // buttons and menus are brought up to date afterwards, when its effect is visible.
  HandleEvent(ev);
  PUpdateAllCommands();
}

int PInfoWindow::HandleKey(PEvent &ev) {
  if (ev.key != PKreturn || !window) return PESnotHandled;
  PCode cmd = 0;
  for (const PInfoFieldButton &fb : kInfoFieldButtons) {
    PControl *c = Control(fb.sig, fb.field);
    // The first default button found supplies the command, but a field with the focus overrides it
    // below. If the title's button is the default and the cursor is in the keywords, Return stores
    // the keywords.
    if (IsDefaultButton(fb.sig, fb.button)) cmd = cmd ? cmd : fb.command;
    if (c && c->HasFocus() && !IsDefaultButton(fb.sig, fb.button) && Linked()) {
      // Typed into a field without its button: Return stores it all the
      // same.
      SetDefaultButton(fb.sig, fb.button);
      cmd = fb.command;
      break;
    }
  }
  if (!cmd) return PESnotHandled;
  Issue(cmd);
  return PEShandled;
}

int PInfoWindow::HandleCommand(PEvent &ev) {
  if (ev.kind != PEKprocess) return PESnotHandled;
  const bool linked = Linked();
  // Values typed for a record of the window's own cannot be stored through these buttons, so
  // Return must not trigger one.
  if (!linked) ClearDefaultButton();
  auto begin = [this](int cid, int id, int ndx, int button) { BeginEditing(cid, id, ndx, button); };
  switch (ev.command) {
    case kInfoSubj:
      begin(kISetSubject, PDBFsubject, 0, kISetSubjectButton);
      break;
    case kInfoTitl:
      begin(kISetTitle, PDBFtitle, 0, kISetTitleButton);
      break;
    case kInfoOwnr:
      begin(kISetOwner, PDBFowner, 0, kISetOwnerButton);
      break;
    case kInfoKeyw:
      // The index goes over unwrapped, since ShowField wraps it over the values plus the place for
      // adding one.
      begin(kISetKeyword, PDBFkeyword, ControlIndex(kISetSig, kISetKeywordArrows),
            kISetKeywordButton);
      break;
    case kInfoComm:
      begin(kISetComment, PDBFcomment, ControlIndex(kISetSig, kISetCommentArrows),
            kISetCommentButton);
      break;
    case kInfoCptn: {
      const int na = ValueCount(PDBFalbum);
      if (na == 0) break;
      // The wrapped index is written back, so the album and caption below agree on it. With 3
      // albums a step past the last, index 3, returns to 0; there is no extra place, because
      // albums are not added here.
      SetControlIndex(kISetSig, kISetAlbumArrows, WrappedIndex(kISetSig, kISetAlbumArrows, na));
      ShowField(kISetSig, kISetAlbum, PDBFalbum, ControlIndex(kISetSig, kISetAlbumArrows), false);
      ShowCaption(linked);
      if (linked) SetDefaultButton(kISetSig, kISetCaptionButton);
      break;
    }
    case kInfoHist: {
      // The arrows keep to the values, so that they never run into their
      // limits.
      const int n = ValueCount(PDBFhistory);
      SetControlIndex(kIFilSig, kIFilHistoryArrows, WrappedIndex(kIFilSig, kIFilHistoryArrows, n));
      ShowField(kIFilSig, kIFilHistory, PDBFhistory, ControlIndex(kIFilSig, kIFilHistoryArrows),
                false);
      break;
    }
    case kCmdCw90:
    case kCmdCc90:
    case kCmdC180:
    case kCmdFlhz:
    case kCmdFlvt:
      Reorient(ev.command);
      break;
    case kCmdFadv: {
      const int p = LinkedIndex();
      if (p < 0) break;
      // Only the direction matters, as the arrows are put back to the middle after each step. An
      // index of exactly 0 counts as forward.
      const int step = ControlIndex(kInfoSig, kInfoRecordArrows) < 0 ? -1 : 1;
      const int n = bstate->rdisp.GetSize();
      int q = p;
      // Steps through the selected records only, around the ends of the list. With 5 records, 0
      // and 3 selected and 3 shown, a step forward passes 4 and stops at 0. If no other is
      // selected, the search ends where it began.
      do q = Wrap(q + step, n);
      while (q != p && !bstate->IsSelected(q));
      ShowInfo(browser, bstate, q, true);
      // The arrows start again from the middle, whatever was shown.
      SetControlIndex(kInfoSig, kInfoRecordArrows, 0);
      break;
    }
    case kCmdClos:
      // The window is only hidden, so its record and controls are still there when Present shows
      // it again.
      Show(false);
      break;
    default:
      return PESnotHandled;
  }
  return PEShandled;
}

int PInfoWindow::HandleCommandUpdate(PEvent &ev) {
  if (ev.kind != PEKupdateStatus) return PESnotHandled;
  PCommandState s = PGatherCommandState();
  // The state is gathered for the whole application, then judged as if this window were in front,
  // so the answer does not depend on which window is.
  s.front = PCommandState::kInfoWindow;
  return InfoRule(ev.command, s, &ev.enabled) ? int(PEShandled) : int(PESnotHandled);
}

// The result says whether this window decides about cmd at all; the decision itself goes into
// enabled. For a command in neither list, enabled is not touched and the question is left to
// others.
bool PInfoWindow::InfoRule(PCode cmd, const PCommandState &s, bool *enabled) {
  // Commands of the record shown follow the table's rules for this window;
  // those of the browser's selection as a whole are never enabled here.
  static const PCode ruled[] = {kCmdClos, kCmdDate, kCmdComm, kCmdCpfn, kCmdTitl, kCmdRenm,
                                kCmdCptn, kCmdCw90, kCmdCc90, kCmdC180, kCmdFlhz, kCmdFlvt,
                                kCmdSubj, kCmdKeyw, kCmdOwnr, kCmdAlbm};
  static const PCode never[] = {kCmdMhdr, kCmdDele, kCmdCut,  kCmdClea, kCmdCopy,
                                kCmdPast, kCmdSave, kCmdShow, kCmdSall, kCmdInvs,
                                kCmdPosn, kCmdTsml, kCmdTmed, kCmdTlrg, kCmdTpvw,
                                kCmdVall, kCmdVfil, kCmdVset, kCmdVcap};
  for (PCode c : never)
    if (c == cmd) return (*enabled = false), true;
  for (PCode c : ruled)
    if (c == cmd) return PCommandRule(c, s, enabled);
  return false;
}

void PInfoWindow::CommandsUpdated() {
  if (!window || !window->IsVisible()) return;
  static const struct {
    PCode sig;
    int first, last;
  } buttons[] = {{kISetSig, kISetSubjectButton, kISetCaptionButton},
                 {kIFilSig, kIFilDate, kIFilRename}};
  // (The picture tab's buttons show only with their tab, where they are
  // always enabled.) One gathering serves every button.
  PCommandState s = PGatherCommandState();
  s.front = PCommandState::kInfoWindow;
  for (const auto &b : buttons)
    for (int id = b.first; id <= b.last; ++id) {
      PControl *c = Control(b.sig, id);
      bool on = false;
      // A button without a command, or with one that InfoRule does not decide, keeps its present
      // state.
      if (c && c->Command() && InfoRule(c->Command(), s, &on)) c->SetEnabled(on);
    }
}

void PInfoWindow::BeginEditing(int cid, int id, int ndx, int button) {
  const bool linked = Linked();
  // For an unlinked record the value is merely shown. For a linked one the button becomes the
  // default even if ShowField returned early because the field had the focus, so Return still
  // stores the text.
  ShowField(kISetSig, cid, id, ndx, linked);
  if (linked) SetDefaultButton(kISetSig, button);
}

// ---- what the other windows ask

void PInfoWindow::ShowInfo(int index) {
  // An index means the main browser's list and never raises the window. A negative one leaves the
  // record alone and only renews the buttons, for instance after the selection has changed.
  if (index >= 0)
    ShowInfo(gBrowser, gMainContext, index, false);
  else
    CommandsUpdated();
}

void PInfoWindow::ShowInfo(DBRecord *rec) {
  if (rec) ShowInfo(*rec, false);
}

void PInfoWindow::Refresh() {
  if (!window) return;
  UpdateFields();
}

void PInfoWindow::Present() {
  if (!window) return;
  // Showing comes first, because RedrawPicture and CommandsUpdated do nothing while the window is
  // hidden.
  Show(true);
  window->Select();
  Redraw();
  RedrawPicture();
  CommandsUpdated();
}

bool PInfoWindow::LoneLinked() const {
  // The record shown must come from the main browser and be the only one selected there; a link to
  // another browser does not count.
  if (!browser || browser != gBrowser || !bstate || bstate->TotalSelected() != 1) return false;
  int i = 0;
  // NextSelected starts from 0 and leaves the selected record's index in i.
  return bstate->NextSelected(&i) && bstate->rdisp[i].IsLinked(&irec);
}

bool PInfoWindow::PictureShown() const {
  return CurrentTab() == kInfoTabPicture;
}

bool PInfoWindow::CaptionShown() const {
  const int na = ValueCount(PDBFalbum);
  // The extra place in na + 1 keeps a position past the last album from wrapping back to the
  // first. With 2 albums, index 2 stays 2 and gives false, while index 1 gives true. Without
  // albums the wrapped index is 0, which is not below 0.
  return LoneLinked() && WrappedIndex(kISetSig, kISetAlbumArrows, na + 1) < na;
}
