// The information window's editing: one value of one field of the record
// shown, stored through the browser's change protocol so that it is one
// undoable "Set" step, re-sorts the browser when the browser is sorted by
// that field and rebuilds the selector lists that show it; rotation and
// flip of the record shown; and the window's command handler, which hands
// the selection-wide commands to the editing commands of the shell.
//
// The rules that clean a typed value and tell a required field are the
// library's (catalog/pedits.h), the same as the menus' and the command
// line's.
#ifndef OSTRAVUE_PINFOEDIT_H
#define OSTRAVUE_PINFOEDIT_H

#include "core/views/info/pinfowindow.h"

class PInfoEditWindow : public PInfoWindow {
 public:
  // Only for a linked record, an existing control and an existing field:
  //  - the index is that of the arrows ndxid (-1 without), wrapped into the
  //    number of values plus one (one for a field of one value; at most
  //    64); the place after the last value is the add place;
  //  - a text beginning with "(Add " stores nothing;
  //  - a text replaces the value at the index or, at the add place, is
  //    appended; integers must read as whole numbers and reals as numbers,
  //    texts must be valid UTF-8 of at most PEDIT_MAXTEXT bytes: anything
  //    else is refused with a message;
  //  - an empty text removes the value at the index, unless it is the only
  //    value of a required field; the index becomes the add place;
  //  - the caption is paired with the album at the album arrows' index: an
  //    empty text stores an empty caption there.
  // A refusal, or a text that leaves the values as they were, drops the
  // change (no undo step) and shows the old value again.
  bool SetField(PCode sig, int cid, int fid, int ndxid) override;
  // The record shown, when it is the main browser's: one "Reorient" step.
  bool Reorient(PCode cmd) override;
  int HandleCommand(PEvent &ev) override;
  int HandleCommandUpdate(PEvent &ev) override;

 private:
  bool SetCaptionField(PControl *c, int fid);
  // After a stored value of catalog field id: the browser re-sorted when
  // sorted by it, the image window redrawn, the selector lists rebuilt.
  void Stored(int id, int changed);
};

// Makes the information window (gInfo, gInfoWindow) and wires it to the
// browser and the editing commands; false without a window.
bool PInfoStart();
// Destroys it.
void PInfoStop();

#endif
