// Schemas of the record database: field names (DBFieldID), per-field details
// (DBFDetails), sort orders (DBFieldSort) and the complete schema
// (DBFieldInfo) that records, headers and record lists are bound to.
//
// Field ids are positions in the name table; names are unique within a
// schema and interned in the shared-string pool, so two schemas that share a
// name share the same pointer.
#ifndef OSTRAVUE_DBSCHEMA_H
#define OSTRAVUE_DBSCHEMA_H

#include <iosfwd>

#include "db/dbfield.h"

constexpr int DB_MAXFIELDS = 128;
// Longest field name read from a header or a name line.
constexpr int DB_MAXNAMELEN = 63;
// Longest name line (without its terminator).
constexpr int DB_MAXNAMELINE = 4095;

// Field detail flags. Bits 256, 512, 1024, 2048 and 8192 belong to the
// schema's owner; all others are always 0.
enum {
  DBFDmulti = 1,     // the field may hold several values
  DBFDindex = 4096,  // part of the record's identity (index hash)
  DBFDmask = 16129   // all bits a field may carry
};

// Formats field f for display into buf (len bytes). Returns buf, or null when
// nothing was formatted.
typedef char *DBDisplayFormat(char *buf, int len, const DBField &f);

// The default display routines, by type; each prints the first value.
char *DBformatInteger(char *buf, int len, const DBField &f);
char *DBformatFloat(char *buf, int len, const DBField &f);
char *DBformatString(char *buf, int len, const DBField &f);
char *DBformatUnknown(char *buf, int len, const DBField &f);

// Names of a schema.
class DBFieldID {
 public:
  DBFieldID() = default;
  DBFieldID(const DBFieldID &src) { *this = src; }
  DBFieldID &operator=(const DBFieldID &src);
  virtual ~DBFieldID() { Clear(); }

  // Adds a name; -1 when it exists, the table is full, or it is null/empty.
  int NewField(const char *name);
  // The existing id of name, or a new one.
  int Field(const char *name);
  int GetID(const char *name) const;
  const char *GetName(int id) const { return id >= 0 && id < nfields ? mname[id] : nullptr; }
  int GetNFields() const { return nfields; }
  void Clear();
  // map[k] = this schema's id of src's field k, or -1. True when the two do
  // not correspond one to one.
  bool MapIDs(int *map, const DBFieldID *src) const;
  // This schema's id for field id of src, or -1.
  int XlateID(const DBFieldID *src, int id) const;
  // The name line: names in id order, each followed by tabch, the last by a
  // newline. Returns the field count, or -1 when the stream failed.
  int Write(std::ostream *os, char tabch = '\t') const;
  // Clears and reads a name line (see the .cpp for the separator rules).
  // Returns the number of names, or -1 for an invalid line.
  int Read(std::istream *ins, char *tabcp = nullptr);

 protected:
  int nfields = 0;
  char *mname[DB_MAXFIELDS] = {};  // interned names by id
  int mlexo[DB_MAXFIELDS] = {};    // ids in ascending istrcmp order of names
};

struct DBFDetails {
  DBDataType dtype;  // DBDTunknown accepts any type
  int flags;         // DBFD* bits
  char descrip[64];  // at most 63 characters
  DBDisplayFormat *DisplayFormat;
};

// A sort order: entry id + 1 sorts field id ascending, ~id descending; 0 ends
// the list. At most 15 entries are used, so the list always ends with a 0.
struct DBFieldSort {
  enum { kMaxEntries = 15 };
  int order[16] = {};

  void Clear();
  // Appends unless the field is listed already or the list is full.
  bool AddSort(int id, bool descending = false);
  // Puts the field first, removing its old entry (the 16th falls off).
  bool PushSort(int id, bool descending = false);
  // The field id of entry k and its direction; -1 past the end.
  int GetSort(int k, bool *descending = nullptr) const;
  int GetNSort() const;
};

class DBFieldInfo : public DBFieldID {
 public:
  DBFieldInfo() { DBFieldInfo::Clear(); }
  DBFieldInfo(const DBFieldInfo &src) : DBFieldID() { *this = src; }
  DBFieldInfo &operator=(const DBFieldInfo &src);
  ~DBFieldInfo() override = default;

  using DBFieldID::Field;
  // Defines or redefines a field; returns its id or -1. A null descrip uses
  // the name; a null routine the default one for the type.
  int Field(const char *name, DBDataType dt, const char *descrip = nullptr, int flags = 0,
            DBDisplayFormat *routine = nullptr);
  int Field(const char *name, const DBFDetails *det);
  const DBFDetails *GetDetails(int id) const {
    return id >= 0 && id < nfields ? &details[id] : nullptr;
  }
  // Takes src's display routine for every field of the same name and type.
  void CopyFormat(const DBFieldInfo *src);
  void Clear();
  // Clears and reads a name line; the fields accept any type and count.
  int Read(std::istream *ins, char *tabcp = nullptr);

  // The field information block (sort order and one line per field).
  virtual int WriteInfo(std::ostream *os, int indent) const;
  virtual int InfoSize() const { return 20580; }
  virtual int ReadInfo(std::istream *ins);

  const DBFieldSort &SortOrder() const { return sord; }
  DBFieldSort &SortOrder() { return sord; }

 protected:
  DBFDetails details[DB_MAXFIELDS];
  DBFieldSort sord;
};

#endif
