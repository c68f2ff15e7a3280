// Records in and out of the catalog window: record files ("erec"), catalog
// dumps ("ecat"), importing a record file or another catalog ("irec"), the
// clipboard ("past", "cpfn"), and the verification of the records' image
// files that every command runs before it uses records from outside or from
// an older state.
//
// Imported and pasted records are shown with the source "*EX": they are
// neither the catalog nor a folder, and reach the catalog only through
// "add ". The catalog they came from, or the one open, is never written by
// an import.
#ifndef OSTRAVUE_PRECORDS_H
#define OSTRAVUE_PRECORDS_H

#include <string>

#include "core/toolkit/pfourcc.h"

class DBRecord;
class PContext;
class PContextState;

// Writes the selected records of pcont (the browser's context when null),
// or every displayed record when none is selected, to fname. The number
// written, 0 when nothing is displayed, -1 on failure.
int saveRecords(const char *fname, PContextState *pcont = nullptr);
// Writes the text dump of pcont's open catalog (the browser's when null) to
// fname. The number of records, 0 without an open catalog or records, -1 on
// failure.
int saveCatalog(const char *fname, PContext *pcont = nullptr);
// Shows the records of the record file or catalog file at path (chosen by
// the user when null).
void importRecords(const char *path = nullptr);

// The asking routine of the file locator: for a record whose folder is on a
// volume that is not mounted, asks for the volume ("Remount volume '%s' with
// directory '%s'", or "Search"); otherwise, or after "Search", lets the user
// choose the file. The chosen or found path goes into path (len bytes).
bool locateImage(char *path, int len, const DBRecord &rec);

// Verifies the image files of the selected records (all displayed records
// when none is selected, force then ignored): 1 when something changed,
// else 0. Cancel in one of its dialogs leaves gConfirmResponse "not!".
int checkRecords(bool force);

// The clipboard text examined last (or put there by "copy", "cut " or
// "cpfn"), and whether it holds records: they spare parsing the same
// clipboard again each time the Paste item is updated.
extern std::string prevScrap;
extern bool scrapOK;

// Whether the clipboard (scrap, or the current clipboard when null) holds
// records; the last clipboard examined is remembered (prevScrap, scrapOK).
bool checkPasteBuffer(const std::string *scrap = nullptr);
void pasteRecords();
void copyFilenames();

// "irec", "erec", "ecat", "past", "cpfn"; true when cmd is one of them.
bool PRecordsCommand(PCode cmd);

#endif
