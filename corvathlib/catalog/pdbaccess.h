// PDBAccess: the catalog's database access with checkpoints, undo and redo.
//
// Additions and deletions do not reach the file at once: they collect in a
// pending change (DBChangeList). A checkpoint applies the pending change to
// the file and pushes it onto the undo list; Undo takes the newest change
// back out of the file and moves it to the redo list; Redo makes it pending
// again, to be applied at the next checkpoint. Updating a record is always
// the deletion of its old version plus the addition of its new one.
//
// A user-level change is a named change followed (in time) by the unnamed
// changes that continue it, made when the pending change is applied by a
// read or a sync before the user's step is over. Undo and Redo move whole
// user-level changes.
//
// Invariants (what keeps undo and redo from losing or duplicating records):
//   - the file holds exactly the changes on the undo list applied in order;
//     the pending change and the redo list are not in the file;
//   - a change's rdel lists only records its application really deleted and
//     its radd only records it really added, so taking it back restores the
//     file exactly; a deletion that finds nothing is dropped from the change;
//   - applying or taking back a change either completes or leaves the file
//     as it was (a failed addition is rolled back).
#ifndef OSTRAVUE_PDBACCESS_H
#define OSTRAVUE_PDBACCESS_H

#include <iosfwd>
#include <unordered_map>
#include <vector>

#include "db/dbaccess.h"
#include "db/dbase.h"

class DBChangeList;

// Interface of snapshots: the owner's in-memory view of the catalog to go
// with a change.
class PSnapshot {
 public:
  virtual ~PSnapshot() = default;
  // Brings the owner's in-memory state to what it was before change (undo
  // true) or after it (undo false).
  virtual bool Restore(const DBChangeList *change, bool undo) = 0;
};

// One change: copies of the records it deletes and adds, an optional name
// and an optional snapshot. Both lists use the database's schema.
class DBChangeList {
 public:
  static constexpr int kNameSize = 32;

  // Empty lists for fi, the name (null means empty, cut to 31 characters)
  // and the snapshot, which the change takes over.
  DBChangeList(const DBFieldInfo *fi, const char *name = nullptr, PSnapshot *snap = nullptr);
  // Deletes the snapshot and every older change behind this one.
  ~DBChangeList();
  DBChangeList(const DBChangeList &) = delete;
  DBChangeList &operator=(const DBChangeList &) = delete;

  void SetName(const char *name);
  // Takes over snap; the previous snapshot is deleted.
  void SetSnapshot(PSnapshot *snap);
  const char *GetName() const { return name; }
  bool Named() const { return name[0] != '\0'; }

  // The next older change on this change's list when it is an unnamed
  // continuation, else null.
  DBChangeList *More() const { return prev && !prev->Named() ? prev : nullptr; }
  // Records in both lists of this change and of its continuations.
  int GetSize() const;
  // The snapshot's Restore(this, undo); true when there is no snapshot.
  bool Restore(bool undo);
  // Applies this change and its continuations to an in-memory record list
  // instead of the file: undoing removes the additions and puts back the
  // deletions, redoing the reverse. Removal takes, for each record, the
  // last equal record of the list. False without a list, for a change
  // without records, or when the list cannot grow ("Resize failed in
  // ReflectChange"). A companion list of the same size keeps in step:
  // its records at the places of those removed go too, and it grows by
  // empty records where the list grows.
  bool ReflectChange(DBRecordList *list, bool undo, DBRecordList *companion = nullptr) const;

  // The last position in radd holding a record equal to rec (with values),
  // found through an index of radd by index hash that grows with radd, so
  // that a long run of deletions does not scan the additions for each one;
  // -1 when none. Equal records have equal index hashes.
  int FindAddition(const DBRecord &rec);
  // Empties radd's slot pos (a cancelled addition); the index forgets it.
  void CancelAddition(int pos);
  // Must follow any change of radd other than appending: positions moved.
  void ForgetAdditionIndex() {
    addIndex.clear();
    addIndexed = 0;
  }

  char name[kNameSize];
  DBRecordList rdel;  // copies of the records the change deletes
  DBRecordList radd;  // copies of the records the change adds
  PSnapshot *snap = nullptr;
  DBChangeList *prev = nullptr;  // next older change on the same list, owned
  // Records were given to this change while it was pending, even if they
  // cancelled out; only a change never edited counts as empty.
  bool edited = false;

 private:
  // Positions in radd, ascending, of the records among its first addIndexed
  // that have values, by index hash.
  std::unordered_map<long, std::vector<int>> addIndex;
  int addIndexed = 0;
};

class PDBAccess : public DBAccess {
 public:
  PDBAccess(DBHeader *header, std::iostream *strm, bool readonly);
  // Applies the pending change and forgets all history, then closes.
  ~PDBAccess() override;
  PDBAccess(const PDBAccess &) = delete;
  PDBAccess &operator=(const PDBAccess &) = delete;

  const char *ClassName() const override { return "PDBAccess"; }

  // Reads apply the pending change first (as an unnamed checkpoint) and
  // give 0 when that fails.
  int GetRecords(DBRecord *out, int n, int start) override;
  int FindRecords(const DBRecordFilter &filter, DBRecord *out, int max,
                  int *pos = nullptr) override;
  int FindRecords(const DBQuery *query, DBRecord *out, int max, int *pos = nullptr) override;
  bool Write(std::ostream *os, char tabch = '\t') override;

  // Append copies of the records with values to the pending change, making
  // an unnamed pending change when there is none; the file is not touched.
  // Return n, or 0 when the change cannot grow ("Resize failed in
  // AddRecords" / "Resize failed in DeleteRecords") or the catalog is
  // read-only.
  int AddRecords(const DBRecord *recs, int n) override;
  int AddRecords(const DBRecordList &list) override;
  int DeleteRecords(const DBRecord *recs, int n) override;
  int DeleteRecords(const DBRecordList &list) override;

  // Records in the file plus the pending additions minus the pending
  // deletions (the file's count alone when it is -1).
  long TotalRecords() override;

  // Applies the pending change, then writes changed blocks and the header;
  // the unsynced count returns to 0. True only when both succeed.
  bool Sync() override;
  // ClearChanges, then closes the database; true only when both succeed.
  bool Close() override;

  // Drops a pending change that was never given records ("Empty change
  // '%s' ignored" when it was named); a given name (even empty) deletes the redo list; applies the
  // pending change to the file and pushes it on the undo list; then opens a
  // new pending change with name and snap when either is given. Takes over
  // snap in every case. False, with the pending change left pending and the
  // file unchanged, when the change's additions cannot be made.
  bool Checkpoint(const char *name = nullptr, PSnapshot *snap = nullptr);
  // Takes back the newest user-level change (a pending one without touching
  // the file) and returns its named change, or null when none was undone or
  // taking back failed (the file then keeps the change).
  const DBChangeList *Undo();
  // Makes the newest undone user-level change pending again and returns its
  // named change; null when there is nothing to redo, when the pending
  // change cannot be applied first, or when the redone change is unnamed.
  const DBChangeList *Redo();

  // What Undo would take back: the pending change if named, else the newest
  // named change on the undo list; null when none.
  const DBChangeList *UndoName() const;
  // The newest named change on the redo list, or null.
  const DBChangeList *RedoName() const;
  const DBChangeList *UndoList() const { return undoList; }
  const DBChangeList *Pending() const { return pending; }

  // Forgets the pending change, which could not be given all its records
  // (out of memory), so that it is not applied in part; its snapshot first
  // brings the owner's state back to what it was before the change.
  void DropPending();
  // Checkpoints, then deletes the undo and redo lists; the checkpoint's
  // result.
  bool ClearChanges();
  // Records added or deleted in the file since the last sync, plus those of
  // the pending change.
  int GetNUnsynced() const;

 private:
  const DBFieldInfo *Schema() const;
  DBChangeList *OpenPending();
  bool Append(DBRecordList *list, const DBRecord *recs, int n, const char *resizeMsg);
  // Syncs a writable catalog after a change was applied to its file.
  bool SyncApplied();
  // Deletes `out` from the file, then adds `in`. See the .cpp file.
  bool Exchange(DBRecordList *out, DBRecordList *in, const char *unfoundFmt,
                const char *unaddedFmt);
  static void Push(DBChangeList **list, DBChangeList *c);
  static DBChangeList *Pop(DBChangeList **list);

  DBChangeList *undoList = nullptr;
  DBChangeList *pending = nullptr;
  DBChangeList *redoList = nullptr;
  int nunsynced = 0;
};

#endif
