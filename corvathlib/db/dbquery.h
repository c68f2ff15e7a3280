// Queries by example.
//
// A selector is a pair of records of one schema giving, field by field, the
// lowest and highest acceptable values; an exact match uses the same values
// for both. A DBQuery holds one selector and owns the chain of selectors
// added before it; a record matches the chain when it matches any of them
// (DBRecord::MatchQuery).
//
// Several selectors share one hash set of their index hashes (built by
// HashSet and owned by the search), so that records and whole database
// blocks whose index hashes no selector can have are rejected at once.
#ifndef OSTRAVUE_DBQUERY_H
#define OSTRAVUE_DBQUERY_H

#include <vector>

#include "base/bitmap.h"
#include "db/dbase.h"

class DBQuery {
 public:
  // An empty selector for schema fi, with no further selectors.
  DBQuery(const DBFieldInfo *fi, bool matchEmpty);
  // A new empty selector in front of prev, which it then owns; it takes
  // prev's schema and matchEmpty. REQUIRES: prev is not null.
  explicit DBQuery(DBQuery *prev);
  ~DBQuery();  // destroys the chain behind it
  DBQuery(const DBQuery &) = delete;
  DBQuery &operator=(const DBQuery &) = delete;

  // The index hash of rlo when it is defined and rhi's is undefined or the
  // same; -1 when the selector spans several index values or leaves an
  // index field open.
  long HashIndex() const;

  // Prepares the hash set of the chain headed by this query into set:
  //  - no set, or one of length 0: no query keeps a hash set; false;
  //  - one selector: set all ones, and the selector keeps no hash set (a
  //    search then uses the selector's own index hash);
  //  - several: the bit (hash mod length) of each selector's index hash, and
  //    every selector points at set; when any selector's index hash is -1,
  //    set is all ones and no query keeps it.
  // set stays owned by the caller and must outlive its use by the chain.
  bool HashSet(ABitMap *set);

  // True when a record of index hash h cannot match the chain: there is a
  // hash set of nonzero length and either h is -1 without matchEmpty, or
  // h >= 0 with bit (h mod length) clear.
  bool HashReject(long h) const;

  DBRecord rlo;                // lower bounds; a non-empty field constrains that field
  DBRecord rhi;                // upper bounds; an empty field means "same as rlo"
  bool matchEmpty;             // an empty constrained field (or undefined hash) matches
  DBQuery *next;               // the selector added before this one, owned
  ABitMap *hashSet = nullptr;  // the search's shared hash set, not owned
};

// A chain of selectors prepared for matching many records in a row, with the
// result of DBRecord::MatchQuery: each selector's index hash and constrained
// fields are taken once, and the constrained fields are looked up in a
// record's schema only when it differs from the previous record's.
// REQUIRES: the query, its schemas and the schemas of the records matched do
// not change while the matcher is in use.
class DBQueryMatcher {
 public:
  explicit DBQueryMatcher(const DBQuery *q);
  DBQueryMatcher(const DBQueryMatcher &) = delete;
  DBQueryMatcher &operator=(const DBQueryMatcher &) = delete;

  bool Match(const DBRecord &rec) const;

 private:
  struct Selector {
    const DBQuery *s;
    long hash;          // the selector's index hash, -1 when undefined
    size_t first, end;  // its constrained fields in cons_
  };
  struct Constraint {
    const DBFieldInfo *sfi;  // the selector's schema
    int id;                  // the field in sfi
    const DBField *lo, *hi;  // its bounds
  };

  const DBQuery *q_;
  bool needHash_ = false;  // the record's index hash plays a part
  std::vector<Selector> sels_;
  std::vector<Constraint> cons_;
  // The record schema rids_ were found in, and each constraint's field id
  // in it (-1 when it lacks the field).
  mutable const DBFieldInfo *mapped_ = nullptr;
  mutable std::vector<int> rids_;
};

#endif
