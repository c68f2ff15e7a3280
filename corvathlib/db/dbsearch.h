// Searches of an open database by example.
//
// A DBSearch collects selectors (AddSelector) into a chain of DBQuery
// objects for the database's schema, prepares the chain's hash set so that
// blocks without a candidate record are skipped unread, and returns the
// matching records in batches (FindRecords, with a cursor kept across calls)
// or all at once (FindAll).
//
// Typical use:
//   DBSearch s(&db);
//   s.AddSelector(lo, hi, false);       // first selector
//   s.AddSelector(other, false);        // or-ed with the first
//   DBRecordList found(header, 0);
//   int n = s.FindAll(&found);
#ifndef OSTRAVUE_DBSEARCH_H
#define OSTRAVUE_DBSEARCH_H

#include <cstdint>
#include <vector>

#include "base/bitmap.h"
#include "db/dbaccess.h"
#include "db/dbase.h"
#include "db/dbquery.h"

class DBSearch {
 public:
  explicit DBSearch(DBAccess *db = nullptr);
  ~DBSearch();
  DBSearch(const DBSearch &) = delete;
  DBSearch &operator=(const DBSearch &) = delete;

  // Clears the selectors and takes db (not owned). True when db has a header.
  bool SetDB(DBAccess *db);
  // Deletes all selectors; the cursor returns to the first record.
  void Clear();

  // Adds the selector "every field of lo lies between lo and hi" in front of
  // the chain; pairs given in the wrong order are swapped, strings compared
  // by istrcmp. Fields that cannot be set are dropped with a warning.
  // Nothing happens (false) when lo has no fields, there is no database or
  // header, or lo and hi do not have corresponding schemas. True when at
  // least one field was set in the new selector.
  bool AddSelector(const DBRecord &lo, const DBRecord &hi, bool matchEmpty);
  bool AddSelector(const DBRecord &rec, bool matchEmpty) {
    return AddSelector(rec, rec, matchEmpty);
  }

  // The head of the chain: the selector added last; null before the first.
  const DBQuery *GetQuery() const { return qlist; }

  // Restarts from the first record; rebuilds the hash set when the
  // selectors changed since the last search.
  void Reset();
  // The next at most max matches into out (record assignment), continuing
  // where the previous call stopped; 0 when there are no more.
  int FindRecords(DBRecord *out, int max);
  // Replaces list's contents by all matches and returns their number; the
  // list ends with exactly that many records.
  int FindAll(DBRecordList *list);

 private:
  DBAccess *dbacc = nullptr;
  DBQuery *qlist = nullptr;
  // The first selector of a cleared search, emptied and kept for reuse with
  // the same schema, so that a search repeated with new values (a lookup
  // per file) allocates nothing.
  DBQuery *spare = nullptr;
  // Value buffers of AddSelector, kept across calls.
  std::vector<long> ilo, ihi;
  std::vector<float> flo, fhi;
  std::vector<const char *> slo, shi;
  ABitMap ihSet;
  int32_t crpos = 0;  // -1: selectors changed, rebuild the hash set first
};

#endif
