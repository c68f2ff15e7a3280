// DBRecordList: the growable array of records that receives search results,
// holds working sets, sorts by a sort order and reads and writes the record
// list text form:
//
//   Name<tab>Size<tab>Keywords<newline>        the name line (separator: the
//   "a.jpg"<tab>1200<tab>"sea","sky"<newline>  first non-name character)
//   "b.jpg"<tab>800<tab><newline>
//
// In a list with a schema every record is initialised with that schema and
// locked to it, so records of other schemas assigned into the list are
// converted by field name.
//
// Capacity rule: growing a list without an array allocates exactly the size
// asked; growing past the capacity reallocates to size + 32, or to 1.5 times
// the capacity when that is more (never adding less than half); shrinking
// reallocates to size + 32 when the capacity exceeds 2 * size + 32, and
// shrinking to 0 frees the array.
#ifndef OSTRAVUE_DBRECLIST_H
#define OSTRAVUE_DBRECLIST_H

#include <iosfwd>

#include "db/dbrecord.h"
#include "db/dbschema.h"

class DBQuery;

class DBRecordList {
 public:
  explicit DBRecordList(const DBFieldInfo *fi = nullptr, int n = 0) { Init(fi, n); }
  DBRecordList(const DBRecordList &src) { *this = src; }
  ~DBRecordList() { Resize(0); }

  // Releases all records, takes fi and its sort order, makes n empty records.
  int Init(const DBFieldInfo *fi, int n = 0);
  // The new size; 0 after an allocation failure in growing (the list is
  // then empty). Shrinking never loses the records that stay.
  int Resize(int n);
  // Grows the list to n records as Resize does, except that a failed
  // allocation (reported as by Resize) leaves the list as it was: for lists
  // whose records must not be lost. False then, or when n is below the size.
  bool Extend(int n);
  // Appends an empty record; the dummy record when that fails.
  DBRecord &NewRecord();
  int GetSize() const { return nr; }
  int GetCapacity() const { return maxr; }
  const DBFieldInfo *GetFieldInfo() const { return finfo; }
  DBRecord *Array() { return rl; }
  const DBRecord *GetArray() const { return rl; }
  DBRecord &operator[](int i) { return i >= 0 && i < nr ? rl[i] : Dummy(); }
  const DBRecord &operator[](int i) const { return i >= 0 && i < nr ? rl[i] : Dummy(); }
  DBRecord &Get(int i) { return (*this)[i]; }
  const DBRecord &Get(int i) const { return (*this)[i]; }

  // The position of rec when it is an element of this list; otherwise the
  // last position holding an equal record; -1 when none.
  int FindRecord(const DBRecord &rec) const;
  // In-list scan for records matching q; -1 at the end (the query is then
  // forgotten).
  int FindFirst(const DBQuery *q);
  int FindNext();
  // Removes records without fields and, with all set, those without any
  // non-empty field; keeps the order. Returns the new size.
  int Compact(bool all);
  // Sorts by the list's sort order; equal records keep no particular order.
  void Sort();
  // Shares every record of src (same size and schema); null src empties the
  // list. Returns the size.
  int LinkAll(DBRecordList *src);
  DBRecordList &operator=(const DBRecordList &src);

  // The name line of the list's schema (or of its first record's), then each
  // record. The number of records written, -1 when the stream failed.
  int Write(std::ostream *os, char tabch = '\t') const;
  // Reads records (see the .cpp); the number appended, -1 without any
  // schema, 0 without a stream, or the name line's result when that is <= 0.
  int Read(std::istream *ins, char *tabcp = nullptr, DBFieldInfo *fi = nullptr);

  DBFieldSort &SortOrder() { return sord; }
  const DBFieldSort &SortOrder() const { return sord; }

 private:
  static DBRecord &Dummy();
  bool Reallocate(int cap, const char *what);

  const DBFieldInfo *finfo = nullptr;
  DBRecord *rl = nullptr;
  int nr = 0;
  int maxr = 0;
  const DBQuery *mq = nullptr;
  int spos = 0;
  DBFieldSort sord;
};

#endif
