// Verifying the image files of records before they are shown or used: each
// record's file is looked for with the updating locator (files/pfiles.h),
// so that a file found at an earlier location, through a folder move or by
// the user moves its folder to the front of the record's locations, and a
// file whose content changed refreshes the record; with force, every file
// found is opened and its record refreshed from the image.
//
// Records are visited ordered by their first location and then by file
// name, so that the files of one folder, and of one volume, are looked at
// together (a volume the user is asked to mount is asked for once).
//
// The caller decides what a changed file means beyond its record (its
// thumbnail, an open image) and whether the changed records go back to a
// catalog; the verifier only keeps, for each record it updated, the copy of
// the record as it was.
#ifndef OSTRAVUE_PRECVERIFY_H
#define OSTRAVUE_PRECVERIFY_H

#include <functional>
#include <vector>

#include "db/dbreclist.h"
#include "files/pfiles.h"

struct PVerifyCallbacks {
  // Asked when no location of a record holds its file; null: not asked.
  PAskFileFn *ask = nullptr;
  // After a file was not found: whether the user cancelled, which ends the
  // verification.
  std::function<bool()> cancelled;
  // After each record, with the per cent done; false ends the verification.
  std::function<bool(int pct)> progress;
  // The record's file changed (or was refreshed by force): the record as it
  // was and as it is now.
  std::function<void(const DBRecord &before, const DBRecord &now)> fileChanged;
};

struct PVerifyResult {
  // Something was found elsewhere, changed or refreshed.
  bool changed = false;
  // The verification was ended by a cancel.
  bool stopped = false;
  // Positions of the records that now differ from what they were, and the
  // copies as they were, in the same order.
  std::vector<int> updated;
  DBRecordList before;
};

// The positions of list in which (every position when which is empty)
// ordered by first location, then file name.
std::vector<int> PverifyOrder(const DBRecordList &list, const std::vector<int> &which);

// Verifies the files of the records of list at the positions in which
// (every record when empty), updating them in place. The number of
// records visited.
int PverifyRecords(DBRecordList *list, const std::vector<int> &which, bool force,
                   const PVerifyCallbacks &cb, PVerifyResult *res);

#endif
