// PContext: the open catalog and the working set of records the user sees
// and edits.
//
// The working set (rdisp) may be the catalog itself ("*DB"), records brought
// in from outside ("*EX": imported, pasted, or made from files), or the
// records of a folder being browsed (its path). For every working record
// that is also in the catalog the context keeps the catalog's stored version
// in rcommon, and in rdisp_link, parallel to it, a record sharing the
// working record's fields, so that an edit becomes a catalog change (delete
// the stored version, add the working record) and can be undone. The
// context also keeps the vocabulary of the whole catalog (subjects, owners,
// albums, keywords and the timeline of events) and writes the catalog file
// periodically: every sync_nops checkpoints, or once sync_intvl records are
// unsynced.
//
// Invariants:
//   - rcommon and rdisp_link have the same length; every rdisp_link entry
//     shares its fields with exactly one rdisp record;
//   - rcommon records are read-only copies without tracker;
//   - rsel has length 0 (nothing selected) or the length of rdisp.
//
// Single-threaded, like the whole catalog.
#ifndef OSTRAVUE_PCONTEXT_H
#define OSTRAVUE_PCONTEXT_H

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/bitmap.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pdbaccess.h"
#include "catalog/pstringset.h"
#include "catalog/ptimeline.h"
#include "db/dbquery.h"
#include "db/dbreclist.h"
#include "db/dbsearch.h"

// Makes dq an exact match for dr's file: "File", "HashVal" and "NBytes",
// plus, unless fileOnly, the descriptive single-valued fields ("Subject",
// "Title", "Owner"; an empty one stays unconstrained). False when any of the
// three file fields is missing.
bool PCsetQuery(DBQuery *dq, const DBRecord &dr, bool fileOnly);

class PContextState {
 public:
  enum { kSourceSize = 1024 };

  PContextState();
  PContextState(const PContextState &other) : PContextState() { *this = other; }
  // Copies everything; the copied records lose their trackers and the copy's
  // links join its own working records at the same positions.
  PContextState &operator=(const PContextState &other);
  virtual ~PContextState() = default;

  // Selection over rdisp.
  void SelectAll();
  void SelectNone();
  void SelectInverse();
  void Select(int i, bool on);
  bool IsSelected(int i) const;
  int TotalSelected() const;
  // Moves *i to the next selected working record at or after it; false (and
  // *i = the number of working records) at the end.
  bool NextSelected(int *i) const;

  int TotalCommon() const { return rcommon.GetSize(); }
  // Position in rdisp of the first record with rec's file identity, -1.
  int FindI(const DBRecord &rec) const;
  // Position in rdisp of the record sharing rec's fields, -1.
  int FindL(const DBRecord &rec) const;
  void SortDisplay();

  // Adds the records' vocabulary to the sets and the timeline.
  void Catalog(const DBRecord *recs, int n);
  void Catalog(const DBRecord &rec) { Catalog(&rec, 1); }

  void ClearRecords();
  void ClearSets();
  void ClearState() { ClearRecords(), ClearSets(); }

  // Merges src's catalog data into dst: empty fields are filled, and the
  // multi-valued "Location", "History", "Keyword" and "Comment" are united.
  // True when dst changed.
  static bool TransferFields(DBRecord *dst, const DBRecord &src);
  // Re-links rdisp_link to rdisp after rdisp was replaced; the number of
  // entries linked. Pairs whose working record is gone are removed.
  int FixLinks(bool force);
  // Applies change to rdisp and rcommon (undo or redo) and relinks.
  void ReflectChange(const DBChangeList *change, bool undo);
  // After a change that kept rdisp_link in step with rcommon: keeps every
  // link whose working record is still there and links the other pairs,
  // trying first the working record at the same place among those the
  // change added (from ndispKept on; the pairs' from nkept on), then a
  // search by identity; pairs left without a working record are removed.
  // The number of entries linked.
  int RelinkAfterChange(int nkept, int ndispKept);

  // The stored version of working record i, or null.
  const DBRecord *StoredVersion(int i) const;
  // For every working record, whether it has a stored version: one pass,
  // where asking StoredVersion of each may search the links for each.
  std::vector<bool> StoredFlags() const;

  bool uniq = true;
  DBRecordList rcommon;
  DBRecordList rdisp_link;
  PStringSet subjSet;
  PTimeline timeline;
  PStringSet albmSet;
  PStringSet keywSet;
  PStringSet ownrSet;
  // Where the working set comes from, as stored: "*DB" the catalog itself,
  // "*EX" records from outside, a folder's path, or "" for nothing yet.
  char rsrc[kSourceSize] = "";
  bool IsCatalogView() const { return std::strcmp(rsrc, "*DB") == 0; }
  bool IsExternal() const { return std::strcmp(rsrc, "*EX") == 0; }
  // A folder being browsed: a path, not one of the starred sources.
  bool IsFolderView() const { return rsrc[0] && rsrc[0] != '*'; }
  bool HasSource() const { return rsrc[0] != '\0'; }
  const char *SourceText() const { return rsrc; }
  void SetCatalogView() { std::snprintf(rsrc, sizeof rsrc, "%s", "*DB"); }
  void SetExternal() { std::snprintf(rsrc, sizeof rsrc, "%s", "*EX"); }
  void SetFolderView(const char *path) { std::snprintf(rsrc, sizeof rsrc, "%s", path ? path : ""); }
  void ClearSource() { rsrc[0] = '\0'; }
  DBRecordList rdisp;
  ABitMap rsel;

 protected:
  // Removes pair k from rcommon and rdisp_link.
  void RemovePair(int k);
};

// The snapshot of a context change: restores the live state for undo and
// redo, from a saved copy when there is one, else by replaying the change.
class PCSnapshot : public PSnapshot {
 public:
  PCSnapshot(PContextState *live, bool save) { SetState(live, save); }
  ~PCSnapshot() override { ClearState(); }
  void SetState(PContextState *live, bool save);
  void ClearState();
  const PContextState *GetState() const { return stateSaved ? s : nullptr; }
  bool Restore(const DBChangeList *change, bool undo) override;

 private:
  PContextState *pcs = nullptr;
  PContextState *s = nullptr;  // owned copy
  bool stateSaved = false;
};

class PContext : public PContextState {
 public:
  enum { kNameSize = 64 };

  PContext();
  ~PContext() override;
  PContext(const PContext &) = delete;
  PContext &operator=(const PContext &) = delete;

  // Opens the catalog at path (closing any open one). A path that does not
  // exist is created as an empty catalog (unless readonly); an existing file
  // is never emptied. A file that cannot be written is opened read-only with
  // a warning.
  bool OpenDB(const char *path, bool readonly);
  // The file system the next OpenDB goes through (null, the default: the
  // real one); tests put a simulated disk here to fail writes.
  void SetFileSystem(DBFileSystem *fs) { fsys = fs; }
  bool CloseDB();
  bool Ready() const;
  bool ReadOnly() const;
  bool Unique() const { return uniq; }
  void SetUnique(bool u);

  // Collecting the vocabulary reads every catalog record when a catalog is
  // opened. A caller that never shows it (a command-line run adding files)
  // turns it off before OpenDB; Recatalog then leaves the sets empty, and
  // edits and additions add nothing to them either.
  void SetCollectVocabulary(bool on) { collectVocabulary = on; }

  bool Checkpoint(const char *name, PSnapshot *snap);
  bool SyncDB();
  bool Undo();
  bool Redo();
  bool ClearUndo();

  // Collects the vocabulary of every catalog record; false when the records
  // could not all be read for want of memory (reported).
  bool Recatalog();
  // Pairs the working records with their stored versions; -1 when that
  // could not be done for want of memory (reported), and the working
  // records are then let go, so that none can be stored twice.
  int Reconcile();
  bool Reconcile(DBRecord *rec);
  int RecordChange(const char *name, const ABitMap *which, PCSnapshot *snap);
  int AddRecords();
  int DeleteRecords(bool fromDB);
  // Working records the last Reconcile or AddRecords left out as unusable
  // (each reported as a warning): without a file name, unhashable, without
  // an identity, incomplete, or refused by the catalog. Duplicates merged
  // and records already in the catalog are not counted.
  int Dropped() const { return ndropped; }

  PDBAccess *DB() const { return cat.db(); }
  PDBHeader &Header() { return cat.header(); }
  const char *DBName() const { return dbname; }

  int32_t sync_intvl = 32;
  int32_t sync_nops = 8;
  int32_t sync_opcnt = 8;

 private:
  int Unpaired();
  bool CanSearch();
  // All catalog records matching any of the search's selectors, into found
  // (replacing its contents); their number, -1 when the list cannot grow or
  // a lookup could not search every block (out of memory, reported).
  int FindStored(DBRecordList *found);

  char dbname[kNameSize] = "";
  PCatalogFile cat;
  DBSearch dbs;
  bool collectVocabulary = true;
  int ndropped = 0;
  DBFileSystem *fsys = nullptr;
};

#endif
