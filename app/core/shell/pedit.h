// The editing commands of the catalog window: setting the selection's
// subject, title, owner, keywords, comments and albums, the value menus that
// offer the values in use and the recent ones, and undo and redo.
//
// Every command works on the browser's selection and edits through the
// browser's change protocol (NewChange, ChangeRecord, CompleteChange), so
// that each command is one undo step of the catalog context; the rules that
// change a record are the library's (catalog/pedits.h), shared with the
// command line. Each command ends with one status line: "Changed %d
// records" and the like, or "No records changed" in the catalog view and
// "Click 'Add' to affect Catalog" in a folder view when no catalog record
// changed.
#ifndef OSTRAVUE_PEDIT_H
#define OSTRAVUE_PEDIT_H

#include <string>

#include "core/commands/pcommands.h"
#include "core/toolkit/pfourcc.h"

// What the editing commands hand on to the parts of the application that
// show the records elsewhere (null: nothing yet): the selector tab that
// lists a field's values (its number), all selector lists, the image
// window's reconciling of its open images with the catalog, and the
// information window's refresh; the check of the selected records' files
// (1 when something changed; a cancel leaves gConfirmResponse "not!"),
// whether a record's image is open in the image window, and opening it again
// after its file was renamed.
class DBRecord;
struct PEditHooks {
  void (*rebuildTab)(int tab) = nullptr;
  void (*setSelectors)() = nullptr;
  void (*reconcileImages)() = nullptr;
  void (*redrawImage)() = nullptr;
  void (*refreshInfo)() = nullptr;
  int (*checkRecords)(bool force) = nullptr;
  bool (*matchImage)(const DBRecord &rec) = nullptr;
  void (*reopenImage)(const DBRecord &rec) = nullptr;
};
extern PEditHooks gEditHooks;

// The status line of a command that changed no catalog record.
void noChangeStatus();

// Fills the value items of the menu whose command item is cmd ("subj",
// "albm", "keyw", "ownr") from the selection; called as the menu opens.
void checkSettings(PCode cmd);
// The value menus' state for the command table's rules: bit n of
// valueItemsEnabled(menu) says value item n is enabled.
unsigned valueItemsEnabled(PMenuID menu);
// A value item ("sub1".."own5"), a command item of the four value menus,
// "titl" or "comm".
void setField(PCode cmd);
// Puts the selected records into album albm, or takes them out; inside a
// change begun by the caller.
void addAlbum(const char *albm);
void delAlbum(const char *albm);

// The lone record's caption in the current album (gAlbum): whether pr (the
// lone record when null) is in it; its caption copied into cap (len bytes),
// or null; setting it, asking for it when cap is null ("Caption").
bool canCaption(const DBRecord *pr = nullptr);
const char *getCaption(char *cap, int len, const DBRecord *pr = nullptr);
void setCaption(const char *cap = nullptr);
// Moves the selected records as one block to place npos of the display
// order (asking when npos is negative), then sorts in manual order.
void setPosition(int npos);
// Shifts the selected records' capture times by the offsets asked for in
// the date window ("Adjust Time"); dates that do not read as a date and
// time are left alone.
void adjustDate();
// "cw90", "cc90", "c180", "flhz", "flvt" on the selected records.
void reorient(PCode cmd);
// "copy", "cut ", "clea" and "dele" (which asks, its third button "Just
// Cut" making it a cut). Cut and delete take the records out of the catalog
// too in the catalog view; clear only takes them off the display.
void clipRecords(PCode cmd);
// The clipboard text the last copy or cut put there, and whether it got
// there.
extern std::string prevScrap;
extern bool scrapOK;
// Adds the selected displayed records (all when none is selected) to the
// catalog, asking for a subject for those without one.
void addRecords();

// The Undo and Redo items of the Edit menu: "Undo %s" and "Redo %s" with
// the steps' names. canUndo false clears the undo history. Whether an undo
// step exists.
bool undoable(bool canUndo);
// True when a step was undone or redone.
bool undo();
bool redo();

// Renames the lone record's image file (and its copies at the record's
// earlier locations); the record follows, and the undo history is cleared.
void renameFile();

// Carries out the editing commands; true when cmd is one of them.
bool PEditCommand(PCode cmd);

#endif
