// The information window's editing and its command handler.
#include "core/shell/pinfoedit.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "core/forms/pinfowin.h"
#include "core/shell/papp.h"
#include "core/shell/pedit.h"
#include "core/views/browser/pbrowser.h"
#include "thumb/pthumb.h"

namespace {

// A whole number or a number, the whole text (blanks around it allowed).
bool ReadLong(const std::string &t, long *v) {
  // strtol reports overflow through errno but does not reset it, so it is cleared first. "12 " is
  // accepted; "12a", an empty text and a number too large for long are refused. *v may be written
  // even when the result is false.
  errno = 0;
  char *end = nullptr;
  *v = strtol(t.c_str(), &end, 10);
  if (end == t.c_str() || errno) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}
bool ReadReal(const std::string &t, float *v) {
  // Follows the same steps as ReadLong, with strtod, so "2.5" and "1e3" are accepted too.
  errno = 0;
  char *end = nullptr;
  const double d = strtod(t.c_str(), &end);
  if (end == t.c_str() || errno) return false;
  while (*end == ' ' || *end == '\t') ++end;
  *v = float(d);
  return *end == '\0';
}

// The values of one field read as its type, edited at an index and stored
// back.
template <typename T>
struct Values {
  std::vector<T> v;
  void Read(const DBField &f, int max) {
    // Get writes into the vector's storage, so max elements must exist beforehand; the resize then
    // keeps only as many as it reported.
    v.assign(size_t(max), T());
    v.resize(size_t(f.Get(v.data(), max)));
  }
};

}  // namespace

// Stores the text of one control in the linked record. Returns true only if a changed value was
// written; otherwise the open change is dropped and the control shows the stored value again,
// except for the early returns, which leave the control alone.
bool PInfoEditWindow::SetField(PCode sig, int cid, int id, int ndxid) {
  PBrowser *br = browser;
  const int p = LinkedIndex();
  PControl *c = Control(sig, cid);
  const int fid = RecordField(id);
  if (!br || p < 0 || !c || fid < 0) return false;
  if (id == PDBFcaption) return SetCaptionField(c, fid);
  const DBFDetails *det = irec.GetFieldDetails(fid);
  const int nv = irec[fid].GetNV();
  // One place more than there are values, for adding. A multi-value field with 3 values has n = 4,
  // and index 3 is the add place; a single-value field has just index 0.
  int n = nv + 1;
  if (!(det && (det->flags & DBFDmulti)) && n > 1) n = 1;
  if (n > kMaxValues) n = kMaxValues;
  // Without arrows the last place is used: the add place of a multi-value field, or the only value
  // of a single-value one.
  int ndx = ndxid ? WrappedIndex(sig, ndxid, n) : (n - 1);
  const std::string raw = c->GetText();
  // A text starting with "(Add " is the prompt shown in the control, not something typed, so it is
  // not stored.
  if (raw.rfind("(Add ", 0) == 0) return false;
  const char *name = irec.GetFieldName(fid);
  std::string text;
  bool ok = PcleanValue(&text, raw.c_str(), name);
  if (ok) {
    br->NewChange(PEditSetName);
    // New values go to the browser's record rp, while the old ones are read from irec, the
    // window's own record.
    DBRecord *rp = br->ChangeRecord(p);
    const DBField &f = irec[fid];
    const DBDataType dt = det ? det->dtype : f.GetDT();
    const bool required = PisRequiredField(irec, fid);
    // Every value is kept, also those beyond the indexes the arrows reach.
    const int have = nv;
    // An empty text removes the value at the index (never the only value
    // of a required field); the add place then follows the last value.
    const bool remove = text.empty();
    // The test on ndx keeps the erase calls below within the vector: removing at the add place,
    // where no value exists, is refused.
    ok = rp && (!remove || (ndx < have && !(required && have == 1)));
    // Shared by the two number types. With values 4, 5, 6, removing index 1 leaves 4, 6 and sets
    // ndx to 2, the new add place; a value given at index 3 of the original list would be
    // appended.
    auto place = [&](auto &vals, auto value) {
      if (remove) {
        vals.v.erase(vals.v.begin() + ndx);
        ndx = int(vals.v.size());
      } else if (ndx < int(vals.v.size())) {
        vals.v[size_t(ndx)] = value;
      } else {
        vals.v.push_back(value);
      }
    };
    if (ok && dt == DBDTint) {
      Values<long> vals;
      vals.Read(f, have);
      const std::vector<long> before = vals.v;
      long x = 0;
      if (!remove && !ReadLong(text, &x)) {
        DMESSAGEF(DMCinput, "%s takes a whole number, not '%s'", name, text.c_str());
        ok = false;
      } else {
        place(vals, x);
        // An unchanged list counts as not ok, so that no undo step arises from storing the same
        // value. An emptied list clears the field instead of storing zero values.
        ok = vals.v != before &&
             (vals.v.empty() ? (rp->ClearField(fid), true)
                             : rp->SetField(fid, vals.v.data(), int(vals.v.size())));
      }
    } else if (ok && dt == DBDTfloat) {
      Values<float> vals;
      vals.Read(f, have);
      const std::vector<float> before = vals.v;
      float x = 0;
      if (!remove && !ReadReal(text, &x)) {
        DMESSAGEF(DMCinput, "%s takes a number, not '%s'", name, text.c_str());
        ok = false;
      } else {
        place(vals, x);
        ok = vals.v != before &&
             (vals.v.empty() ? (rp->ClearField(fid), true)
                             : rp->SetField(fid, vals.v.data(), int(vals.v.size())));
      }
    } else if (ok && dt == DBDTstring) {
      // Copies: storing replaces the strings the field holds.
      std::vector<std::string> vals;
      for (int k = 0; k < have; ++k) vals.push_back(f.GetString(k) ? f.GetString(k) : "");
      const std::vector<std::string> before = vals;
      if (remove) {
        vals.erase(vals.begin() + ndx);
        ndx = int(vals.size());
      } else if (ndx < int(vals.size())) {
        vals[size_t(ndx)] = text;
      } else {
        vals.push_back(text);
      }
      // These pointers refer into vals, which must stay as it is until SetField has taken them.
      std::vector<const char *> ptrs;
      for (const std::string &s : vals) ptrs.push_back(s.c_str());
      ok = vals != before && (ptrs.empty() ? (rp->ClearField(fid), true)
                                           : rp->SetField(fid, ptrs.data(), int(ptrs.size())));
    } else if (ok) {
      DMESSAGE(DMCparameter, "Unknown data type in PInfoWindow::SetField");
      ok = false;
    }
    // Every failure after NewChange comes together here, whether bad input, a refused removal or
    // an equal value.
    if (!ok) br->NoChange();
  }
  ClearDefaultButton();
  if (!ok) {
    ShowField(sig, cid, id, ndx, false);
    return false;
  }
  // The arrows are set before Stored, because that ends in UpdateFields, which refreshes the
  // controls.
  if (ndxid) SetControlIndex(sig, ndxid, ndx);
  Stored(id, br->CompleteChange());
  return true;
}

// Reached only from SetField, which has already checked the browser and the link. The album arrows
// choose the album whose caption is stored, so a record in no album is turned away.
bool PInfoEditWindow::SetCaptionField(PControl *c, int fid) {
  const int na = ValueCount(PDBFalbum), af = RecordField(PDBFalbum);
  if (na == 0 || af < 0) return false;
  const std::string raw = c->GetText();
  if (raw.rfind("(Add ", 0) == 0) return false;
  ClearDefaultButton();
  std::string text;
  // Wraps over the existing albums only; unlike in SetField there is no add place.
  const int a = WrappedIndex(kISetSig, kISetAlbumArrows, na);
  const char *album = irec[af].GetString(a);
  bool ok = album && PcleanValue(&text, raw.c_str(), irec.GetFieldName(fid));
  if (ok) {
    browser->NewChange(PEditSetName);
    // The caption of that album, the list padded with empty captions up to
    // it; an empty text leaves an empty caption in its place.
    ok = PsetCaption(browser->ChangeRecord(LinkedIndex()), album, text.c_str());
    if (!ok) browser->NoChange();
  }
  if (!ok) {
    ShowCaption(false);
    return false;
  }
  Stored(PDBFcaption, browser->CompleteChange());
  return true;
}

// Runs after CompleteChange, whose count it receives. The echo needs a count above 0; the sorting,
// tab and field updates do not.
void PInfoEditWindow::Stored(int id, int changed) {
  if (changed > 0) echoAction("Set", 1);
  PBrowser *br = browser;
  if (br && br->GetSort() == id) {
    br->SortDisplay(-1, false);
    // Sorting may have moved the record, so its index is looked up again before it is selected.
    const int q = LinkedIndex();
    if (q >= 0) br->Select(q, true);
    br->ShowSelection(true);
  }
  if (gImager) gImager->Redraw();
  if (gEditHooks.rebuildTab) {
    const struct {
      int id, tab;
    } lists[] = {{PDBFsubject, 3}, {PDBFsubject, 2}, {PDBFcapdate, 2},
                 {PDBFowner, 6},   {PDBFalbum, 4},   {PDBFkeyword, 5}};
    // The loop does not stop at the first match, because a subject has two tabs to rebuild, 3 and
    // 2.
    for (const auto &l : lists)
      if (l.id == id) gEditHooks.rebuildTab(l.tab);
  }
  UpdateFields();
}

bool PInfoEditWindow::Reorient(PCode cmd) {
  const int p = LinkedIndex();
  // Only a record linked to the main browser is turned in the catalog; otherwise the base class
  // handles the command.
  if (!browser || browser != gBrowser || p < 0) return PInfoWindow::Reorient(cmd);
  browser->NewChange(PEditOrientName);
  if (!PreorientRecord(browser->ChangeRecord(p), cmd)) {
    browser->NoChange();
    return false;
  }
  RedrawPicture();
  if (browser->CompleteChange() > 0) echoAction("Reoriented", 1);
  if (gImager) gImager->Redraw();
  return true;
}

int PInfoEditWindow::HandleCommand(PEvent &ev) {
  if (ev.kind != PEKprocess) return PESnotHandled;
  const bool linked = Linked();
  // Without a linked record there is nothing to store into, so no field button may stay ready to
  // store.
  if (!linked) ClearDefaultButton();
  // A field's button stores the text when it is the default button, and
  // begins editing otherwise.
  auto storeOrBegin = [&](int cid, int id, int button, int arrows) {
    if (IsDefaultButton(kISetSig, button))
      SetField(kISetSig, cid, id, arrows);
    else
      BeginEditing(cid, id, arrows ? ControlIndex(kISetSig, arrows) : 0, button);
  };
  const PCode cmd = ev.command;
  switch (cmd) {
    case kCmdSubj:
    case kCmdOwnr:
    case kCmdKeyw:
      // Without a link these commands act on the catalog selection, as they do from the menus.
      if (!linked) {
        setField(cmd);
        UpdateFields();
      } else if (cmd == kCmdKeyw) {
        // On the first press the arrows go to the add place, index 3 for 3 keywords, so that
        // editing begins on a new value. On the storing press they must stay where the user left
        // them.
        if (!IsDefaultButton(kISetSig, kISetKeywordButton))
          SetControlIndex(kISetSig, kISetKeywordArrows, ValueCount(PDBFkeyword));
        storeOrBegin(kISetKeyword, PDBFkeyword, kISetKeywordButton, kISetKeywordArrows);
      } else if (cmd == kCmdSubj) {
        storeOrBegin(kISetSubject, PDBFsubject, kISetSubjectButton, 0);
      } else {
        storeOrBegin(kISetOwner, PDBFowner, kISetOwnerButton, 0);
      }
      break;
    case kCmdTitl:
      if (linked) storeOrBegin(kISetTitle, PDBFtitle, kISetTitleButton, 0);
      break;
    case kCmdComm:
      if (!linked) break;
      if (!IsDefaultButton(kISetSig, kISetCommentButton))
        SetControlIndex(kISetSig, kISetCommentArrows, ValueCount(PDBFcomment));
      storeOrBegin(kISetComment, PDBFcomment, kISetCommentButton, kISetCommentArrows);
      break;
    case kCmdCptn:
      if (!linked) break;
      if (IsDefaultButton(kISetSig, kISetCaptionButton)) {
        SetField(kISetSig, kISetCaption, PDBFcaption, kISetAlbumArrows);
      } else {
        // When the caption is not being edited, a copy of the event with kInfoCptn goes to the
        // base class; the copy leaves the caller's event unchanged.
        PEvent show = ev;
        show.command = kInfoCptn;
        PInfoWindow::HandleCommand(show);
      }
      break;
    case kCmdAlbm:
    case kCmdAlb1:
    case kCmdAlb2:
    case kCmdAlb3:
    case kCmdAlb4:
    case kCmdAlb5:
    case kCmdAlb6:
    case kCmdAlb7:
    case kCmdSub1:
    case kCmdSub2:
    case kCmdSub3:
    case kCmdSub4:
    case kCmdSub5:
    case kCmdSub6:
    case kCmdSub7:
    case kCmdKey1:
    case kCmdKey2:
    case kCmdKey3:
    case kCmdKey4:
    case kCmdKey5:
    case kCmdKey6:
    case kCmdKey7:
    case kCmdKey8:
    case kCmdKey9:
    case kCmdOwn1:
    case kCmdOwn2:
    case kCmdOwn3:
    case kCmdOwn4:
    case kCmdOwn5:
      // The value items act on the catalog selection, linked or not, and UpdateFields then shows
      // the result here.
      setField(cmd);
      UpdateFields();
      break;
    case kCmdDate:
      adjustDate();
      break;
    case kCmdRenm:
      renameFile();
      break;
    case kCmdOpen:
      // The image window finds the file (asking when it moved) and opens
      // the record's picture.
      if (!gImager || irec.GetNFields() == 0) return PESnotHandled;
      if (gImager->AddImage(&irec, Linked())) gImager->Present();
      UpdateFields();
      break;
    default:
      return PInfoWindow::HandleCommand(ev);
  }
  return PEShandled;
}

int PInfoEditWindow::HandleCommandUpdate(PEvent &ev) {
  // The value commands fill their menus' value items as they are asked.
  if (ev.kind == PEKupdateStatus && (ev.command == kCmdSubj || ev.command == kCmdKeyw ||
                                     ev.command == kCmdOwnr || ev.command == kCmdAlbm))
    checkSettings(ev.command);
  // The base class still gets every update event, after the menu has been filled.
  return PInfoWindow::HandleCommandUpdate(ev);
}

bool PInfoStart() {
  // Any earlier window goes first, so there is one at most and gInfo is null if creation fails
  // below.
  PInfoStop();
  auto *info = new PInfoEditWindow;
  if (!info->CreateWindow()) {
    delete info;
    return false;
  }
  info->picture->tn = &PBrowser::tnMgr();
  info->picture->draw = PBrowser::QDrawImage;
  gInfo = info;
  // The callbacks capture nothing and read gInfo when called, so they do not hold on to a deleted
  // window.
  gEditHooks.refreshInfo = [] {
    if (gInfo) gInfo->Refresh();
  };
  // The browser has to exist by now, or its showInfo stays unset.
  if (gBrowser)
    gBrowser->showInfo = [](int i) {
      if (gInfo) gInfo->ShowInfo(i);
    };
  return true;
}

void PInfoStop() {
  // The callbacks are detached before the window is deleted. Calling this with no window is
  // harmless, since deleting null does nothing.
  if (gBrowser) gBrowser->showInfo = nullptr;
  gEditHooks.refreshInfo = nullptr;
  delete gInfo;
  gInfo = nullptr;
}
