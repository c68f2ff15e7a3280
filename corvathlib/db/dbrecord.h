// DBRecord: an array of fields bound to a schema.
//
// The fields and a small shared block of bookkeeping (DBLinkInfo) may be
// shared by several records (Link): all of them then see the same values.
// A record may also be a read-only view onto fields stored elsewhere, such as
// the slots of a loaded record block (Pseudo); releasing a view never touches
// those fields.
//
// Invariants:
//  - a record without link info is empty and read-only;
//  - the link info's ihash caches the index hash, -1 while unknown; every
//    change of an index field resets it;
//  - the tracker marks a record as an unchanged copy of a stored record (the
//    database layer sets it); every change of a field clears it.
//
// Text form of a record (one line): each field in schema order followed by
// the separator, the last by a newline; empty fields write nothing.
#ifndef OSTRAVUE_DBRECORD_H
#define OSTRAVUE_DBRECORD_H

#include <cstdint>
#include <iosfwd>

#include "db/dbfield.h"
#include "db/dbschema.h"

class DBQuery;
class DBRecordList;

struct DBLinkInfo {
  int16_t nlinks;    // records sharing this info and field array
  int16_t readonly;  // 0 writable, > 0 read-only, -1 a view
  int32_t ihash;     // cached index hash, -1 unknown or undefined
  void *tracker;     // origin token of the database layer
};

class DBRecord {
 public:
  DBRecord() = default;
  explicit DBRecord(const DBFieldInfo *fi) { Init(fi, false); }
  DBRecord(const DBRecord &src) { *this = src; }
  ~DBRecord() { Release(); }

  // Releases the contents and makes fresh private, writable fields. Unless
  // the record is locked (or lock is set) it adopts fi; a locked record
  // keeps its schema. With no schema the record ends up empty.
  void Init(const DBFieldInfo *fi, bool lock = false);
  // Releases the contents, the schema and the lock.
  void Init();
  // Shares other's fields and link info. False when other is this record or
  // the sharing count is exhausted.
  bool Link(DBRecord *other);
  // The number of other records sharing this one's fields when other is one
  // of them, else 0.
  int IsLinked(const DBRecord *other) const;
  // What linked records share: two records are linked exactly when their
  // tokens are equal and not null.
  const void *LinkToken() const { return l; }
  // Moves other's contents here and leaves other empty.
  void Subsume(DBRecord *other);
  // A read-only view onto n fields stored elsewhere.
  bool Pseudo(const DBFieldInfo *fi, const DBField *fields, int n);

  bool ReadOnly() const { return !l || l->readonly != 0; }
  bool SetReadOnly(bool ro);
  // The origin token of the database layer; null for a record without
  // contents, whose tracker cannot be set.
  void *Tracker() const { return l ? l->tracker : nullptr; }
  void SetTracker(void *t) {
    if (l) l->tracker = t;
  }
  bool IsLocked() const { return fieldlock != 0; }

  const DBFieldInfo *GetFieldInfo() const { return finfo; }
  int GetNFields() const { return field ? nfields : 0; }
  int GetNAssigned() const;
  const char *GetFieldName(int i) const {
    return finfo && i < nfields ? finfo->GetName(i) : nullptr;
  }
  const DBFDetails *GetFieldDetails(int i) const;
  // The field, or null when out of range or empty.
  const DBField *GetField(int i) const;
  // The field, or a shared empty field when out of range.
  const DBField &operator[](int i) const;

  bool SetField(int i, long x);
  bool SetField(int i, float x);
  bool SetField(int i, const char *s);
  bool SetField(int i, const long *a, int n);
  bool SetField(int i, const float *a, int n);
  bool SetField(int i, const char *const *a, int n);
  bool SetField(int i, const DBField &f);
  // Copies the field of the same name from src, whatever its schema.
  bool SetField(int i, const DBRecord &src);
  void ClearField(int i);
  void Clear();
  // Fills each empty field from the field of the same name in src; the
  // number filled, -1 for a read-only record.
  int FillFrom(const DBRecord &src);

  // Re-initialises with src's schema (a locked record keeps its own) and
  // copies src's fields by name; see the .cpp for the conversion rules.
  DBRecord &operator=(const DBRecord &src);

  // Ordering by the sort order (the record's own, or ord).
  int Compare(const DBRecord &b) const { return Compare(b, sortord); }
  int Compare(const DBRecord &b, const DBFieldSort *ord) const;
  bool operator==(const DBRecord &b) const;
  bool operator!=(const DBRecord &b) const { return !(*this == b); }
  // Same identity: equal index hashes and equal index fields.
  bool MatchIndex(const DBRecord &b) const;
  // The index hash (31 bits), -1 when an index field is empty or the record
  // has no link info.
  long HashIndex() const;
  // Matches the record against a chain of selectors (defined with the
  // queries).
  bool MatchQuery(const DBQuery *q) const;

  // Formats field i with its display routine; null when empty.
  char *FormatField(int i, char *buf, int len) const;

  // One record line. Read returns the number of non-empty fields read, 0 for
  // an empty line, -1 for an invalid line or the end of input.
  int Read(std::istream *ins, char tabch = '\t');
  // Returns false when the stream failed.
  bool Write(std::ostream *os, char tabch = '\t') const;

  const DBFieldSort *GetSortOrder() const { return sortord; }
  void SetSortOrder(const DBFieldSort *ord) { sortord = ord; }

 private:
  friend class DBRecordList;
  void Release();
  // Clears field i for a new value; false when refused.
  bool Prepare(int i);
  // Keeps the prepared value in field i when the schema accepts it.
  bool Accept(int i, DBDataType type, int count);
  bool Store(int i, const DBField &f);
  bool IsIndex(int i) const;

  DBLinkInfo *l = nullptr;
  const DBFieldInfo *finfo = nullptr;
  DBField *field = nullptr;
  int16_t nfields = 0;
  int16_t fieldlock = 0;
  const DBFieldSort *sortord = nullptr;
};

// Compare of two records, for sorting arrays of records.
int DBrecordCmp(const void *a, const void *b);

// Record comparisons made so far by the calling thread: equality tests
// (operator==) and query matches (MatchQuery). Tests and benchmarks read it
// to see how the work of an operation grows with the records it handles.
uint64_t DBrecordComparisons();
// Counts one comparison; for the record layer's own use.
void DBnoteComparison();

#endif
