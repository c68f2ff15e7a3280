// PInfoWindow: the information window. It shows every interesting field of
// one catalog record in a header and five tabs (descriptive fields, file
// fields, camera fields, an empty tab and the picture), steps through the
// browser's selected records with the header's arrows, and shows the
// record's picture with its rotation and flip.
//
// This part is the window and what it shows. Editing a shown value goes
// through the browser's change protocol and so lives with the shell
// (core/shell/pinfoedit.h), which derives from this class and overrides
// SetField, Reorient and the command handlers.
//
// The shown record irec is *linked* when browser is set and the browser's
// display list holds a record sharing storage with irec; only a linked
// record can be edited. A record shown on its own (an image's record that
// is not in the browser) is a private copy.
//
// Little arrows hold an index as their value: index = value - 50, so a
// freshly reset arrow (value 50) means index 0; every use wraps the index
// into the number of values concerned.
//
// Invariant: the default button (defSig, defCid) is the button of the
// field being edited, or none (defSig 0).
#ifndef OSTRAVUE_PINFOWINDOW_H
#define OSTRAVUE_PINFOWINDOW_H

#include <functional>
#include <string>

#include "catalog/ostravue.h"
#include "core/commands/pcommands.h"
#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pdrawer.h"
#include "db/dbrecord.h"
#include "image/pimage.h"

class PBrowser;
class PContextState;
class PThumbnailer;

// How the picture of a record is drawn: an 8-bit RGB image with its
// top-left corner at (x, y), under the orientation flags (horizontal flip
// 1, vertical flip 2, axes exchanged 4), clipped to clip.
typedef void (*PInfoDrawImage)(PWindow *w, const _ImgStruct &img, int x, int y, int orientFlags,
                               const PRect &clip);

// The picture tab: the record trecp's thumbnail, oriented, centred in the
// tab's content above its row of buttons.
class PThumbDrawer : public PDrawer {
 public:
  enum { kButtonStrip = 44 };
  PThumbDrawer(PWindow *window, PControl *tabs) : windo(window), tabs(tabs) {}
  PWindow *GetWindow() const override { return windo; }
  void Redraw() override;
  // The area the picture is drawn in, as the tab control lays it out now.
  PRect PictureArea() const;

  const DBRecord *trecp = nullptr;
  PThumbnailer *tn = nullptr;
  PInfoDrawImage draw = nullptr;

 private:
  PWindow *windo;
  PControl *tabs;
};

// Little arrows that report each step: the window reads them again through
// the command stepped (a code of the window's own handler).
class PInfoArrowsDrawer : public PLittleArrowsDrawer {
 public:
  PInfoArrowsDrawer(PWindow *window, PCode signature, int id, PCode stepped,
                    std::function<void(PCode)> issue);
  ~PInfoArrowsDrawer() override;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  // A step was made: the window follows.
  virtual void Stepped();

 protected:
  PCode stepped;
  std::function<void(PCode)> issue;
};

// The arrows beside the editable fields: a click first takes the keyboard
// focus away from the field being edited, so that the value stepped to is
// shown rather than kept for editing.
class MyLittleArrowsDrawer : public PInfoArrowsDrawer {
 public:
  using PInfoArrowsDrawer::PInfoArrowsDrawer;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  void Stepped() override;
};

// The codes of the window's own controls that no menu carries: beginning to
// edit a field, and the arrows of the keywords, comments, albums and
// history.
constexpr PCode kInfoSubj = FourCC("Subj");
constexpr PCode kInfoTitl = FourCC("Titl");
constexpr PCode kInfoOwnr = FourCC("Ownr");
constexpr PCode kInfoKeyw = FourCC("Keyw");
constexpr PCode kInfoComm = FourCC("Comm");
constexpr PCode kInfoCptn = FourCC("Cptn");
constexpr PCode kInfoHist = FourCC("Hist");

class PInfoWindow : public PWindowHandlerBase, public PInfoIface {
 public:
  enum { kTextSize = 8192, kMaxValues = 64 };

  PInfoWindow() = default;
  ~PInfoWindow() override;

  // Makes the window from the form "InfoWindow" (any earlier one destroyed
  // first), lays out the header above the five tabs and installs the
  // command handlers; the window starts hidden. False without a window.
  bool CreateWindow();
  bool BuildWindow() override;
  void DestroyWindow() override;

  // Shows display record i of browser b, whose display list is st; false
  // without a window, a browser or a list, or when the record has no file
  // name. A record not linked yet is linked, the arrows reset and the fields
  // refilled. raise brings the window to the front.
  bool ShowInfo(PBrowser *b, PContextState *st, int i, bool raise);
  // Shows a copy of dr, with no browser; false without a window or when dr
  // has no file name.
  bool ShowInfo(const DBRecord &dr, bool raise);

  void UpdateFields();
  void ResetControls();
  // Shows value ndx of catalog field fid in control (sig, cid), editable
  // when edit (the place after the last value is the add place, shown as
  // "(Add %s)" with the field's name).
  bool ShowField(PCode sig, int cid, int fid, int ndx, bool edit);
  // The caption paired with the album at the album arrows' index.
  bool ShowCaption(bool edit);
  // Stores the text of control (sig, cid) as one value of field fid at the
  // index of the arrows (sig, ndxid) (0: none). Here nothing is stored (a
  // record is edited only through the shell's window).
  virtual bool SetField(PCode sig, int cid, int fid, int ndxid);
  // Rotates or flips the shown record: here only the window's copy.
  virtual bool Reorient(PCode cmd);

  int ControlIndex(PCode sig, int cid) const;
  void SetControlIndex(PCode sig, int cid, int pos);
  // The index of arrows (sig, cid) wrapped into n values (0 when n < 1).
  int WrappedIndex(PCode sig, int cid, int n) const;
  bool IsDefaultButton(PCode sig, int cid) const { return defSig == sig && defCid == cid; }
  void SetDefaultButton(PCode sig, int cid);
  void ClearDefaultButton() { SetDefaultButton(0, 0); }
  PControl *Control(PCode sig, int cid) const;

  // The shown record is in the browser's display list (its index, or -1).
  bool Linked() const { return LinkedIndex() >= 0; }
  int LinkedIndex() const;
  // The record's id of catalog field id, or -1.
  int RecordField(int id) const;
  // The number of values of catalog field id in irec.
  int ValueCount(int id) const;
  void RedrawPicture();
  int CurrentTab() const;

  // The window's command handlers (process and update status).
  virtual int HandleCommand(PEvent &ev);
  virtual int HandleCommandUpdate(PEvent &ev);
  // The enabling of cmd in this window over the state s (its front this
  // window): the record commands by the table's rules, the commands of the
  // whole selection never; false for a command the window leaves to the
  // application.
  static bool InfoRule(PCode cmd, const PCommandState &s, bool *enabled);
  // Begins editing value ndx of catalog field id in control (kISetSig,
  // cid): shown editable when the record is linked, and then the field's
  // button becomes the default button, so that pressing it (or Return)
  // stores the text.
  void BeginEditing(int cid, int id, int ndx, int button);
  // Return presses the default button, or the button of the field that has
  // the keyboard focus.
  int HandleKey(PEvent &ev);
  // Offers a command of the window's own controls to its handler.
  void Issue(PCode cmd);

  // PInfoIface: the main browser's display record, an image's own record,
  // refreshing, presenting and the rules' questions.
  void ShowInfo(int index) override;
  void ShowInfo(DBRecord *rec) override;
  void Refresh() override;
  void Present() override;
  bool LoneLinked() const override;
  bool PictureShown() const override;
  bool CaptionShown() const override;
  // The buttons follow the enabling rules (while the window is shown).
  void CommandsUpdated() override;

  PTabControlDrawer *tabDrawer = nullptr;
  PBrowser *browser = nullptr;
  PContextState *bstate = nullptr;  // the browser's display list
  DBRecord irec;
  PThumbDrawer *picture = nullptr;

 private:
  PCode defSig = 0;
  int defCid = 0;
};

// The (sig, cid) button whose field has the keyboard focus, for Return.
struct PInfoFieldButton {
  PCode sig;
  int field, button;
  PCode command;
};
extern const PInfoFieldButton kInfoFieldButtons[6];

#endif
