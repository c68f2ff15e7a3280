// The selector lists of the catalog window's left-hand tabs: a list of text
// rows in a pane whose rows can be selected, with an action routine run
// after every click (PSelectListDrawer), and the list of a string set's
// values (PSetListDrawer). The tree lists (timeline, folders) are in
// phierlist.h and pfilelist.h.
//
// The list control keeps the selection the user sees; lsel is the drawer's
// copy, read back from the control by GetSelection and written through by
// Select and SelectAll.
//
// A click reaches the drawer from its control after the control has
// updated its selection (ListHit); the drawer then runs its action routine
// with the double-click flag. A double click first arrives as a single
// click, so the action runs once without and once with the flag.
#ifndef OSTRAVUE_PSELECTLIST_H
#define OSTRAVUE_PSELECTLIST_H

#include <string>
#include <vector>

#include "base/bitmap.h"
#include "catalog/ostravue.h"
#include "core/toolkit/pdrawer.h"

class PStringSet;

class PSelectListDrawer : public PListDrawer {
 public:
  // The routine run after each click, with the drawer and whether the
  // click was a double click.
  typedef void (*Action)(PSelectListDrawer *drawer, bool load);

  PSelectListDrawer() = default;
  ~PSelectListDrawer() override;
  // Binds the drawer to its list control and takes the control's clicks;
  // false without a control.
  bool Attach(PControl *lh);

  virtual int GetNItems() const = 0;
  // The text of item i ("" out of range).
  virtual std::string GetItem(int i) const = 0;
  // Rebuilds the rows from the items, keeping the scroll position.
  virtual void Update();

  // Selects or deselects item i; false for an index out of range.
  bool Select(int i, bool on);
  void SelectAll(bool on);
  // Selects exactly the items rows (ascending).
  void SelectOnly(const std::vector<int> &rows);
  // The selection read back from the list (of length 0 when it is empty).
  const ABitMap &GetSelection();
  // The index of the only selected item, or -1 when none or several are.
  int Solo();

  // A click that the list has taken (the control's hit event).
  int ListHit(PEvent &ev);
  bool Click(PPoint pt, int mods, PEvent &ev) override;

  ABitMap lsel;
  Action act = nullptr;
  void *userData = nullptr;
  bool singleServe = false;

 protected:
  // What a click on row (-1: none) does before the action runs; false
  // when the click was used up (a tree node opened) and the action is not
  // to run.
  virtual bool Clicked(int row, PPoint pt, bool dbl) {
    (void)row, (void)pt, (void)dbl;
    return true;
  }
  // Writes rows into the control, keeping the scroll position.
  void SetRows(const std::vector<std::string> &rows);
};

// A list of the strings of a string set, in the set's order. field is the
// catalog field the strings are values of (what a choice searches).
class PSetListDrawer : public PSelectListDrawer {
 public:
  PSetListDrawer(const PStringSet *set, PDBFieldID field) : set(set), field(field) {}
  int GetNItems() const override;
  std::string GetItem(int i) const override;
  // Selects the item whose text is s; false when the set lacks it.
  bool SelectValue(const char *s, bool on);

  const PStringSet *set;
  PDBFieldID field;
};

#endif
