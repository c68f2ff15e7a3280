// DBHeaderLink: named variables of a text header (the database header, the
// preferences file), kept as a singly linked chain over storage that belongs
// to the caller. New links go to the front of the chain and the chain is
// written from its end, so variables come out in the order of their creation.
//
// Text grammar, one variable per line (blocks span lines):
//
//   # comment, or // comment
//   Name = 12 -3 4                  integers (floats the same, %g)
//   Name = word                     strings: one line per value; a value with
//   Name = "two words"              blanks, tabs, line breaks or quotes is
//   Name = 'say "hi"'               quoted ('...' when its last quote is ")
//   Name = {                        opaque block, read and written by the
//     ...                           owner's routines
//   } // Name
//   }                               ends the chain's block
//
// Limits when reading: names of at most DB_MAXVARNAME characters, value
// lines of at most DB_MAXHDRLINE characters, string values of at most
// DB_MAXVALLEN characters; longer ones are refused (names, lines) or cut
// (string values), never overrun.
#ifndef OSTRAVUE_DBHDRLINK_H
#define OSTRAVUE_DBHDRLINK_H

#include <iosfwd>

#include "db/dbfield.h"

constexpr int DB_MAXVARNAME = 127, DB_MAXHDRLINE = 1023, DB_MAXVALLEN = 4095;

// Writer of an opaque block: object, stream, indent level -> count or -1.
typedef int DBHeaderWriter(void *obj, std::ostream *os, int indent);
// Reader of an opaque block: reads through its closing line -> count or -1.
typedef int DBHeaderReader(void *obj, std::istream *ins);

class DBHeaderLink {
 public:
  DBHeaderLink(const char *name, int *storage, int maxlen, DBHeaderLink *next = nullptr);
  DBHeaderLink(const char *name, float *storage, int maxlen, DBHeaderLink *next = nullptr);
  // A string variable: buf holds nset consecutive NUL-terminated strings.
  DBHeaderLink(const char *name, char *buf, int maxlen, DBHeaderLink *next = nullptr);
  DBHeaderLink(const char *name, void *obj, DBHeaderWriter *wrt, DBHeaderReader *rdr, int maxlen,
               DBHeaderLink *next = nullptr);
  // Destroys the rest of the chain too.
  ~DBHeaderLink();
  DBHeaderLink(const DBHeaderLink &) = delete;
  DBHeaderLink &operator=(const DBHeaderLink &) = delete;

  DBHeaderLink *FindVar(const char *name);
  // Adds a value to the link along the chain whose storage this is.
  bool SetVal(int *storage, int v);
  bool SetVal(char *storage, const char *s);

  // String lists of this link.
  bool InsertSVal(const char *s, int pos);
  bool DeleteSVal(int pos);
  const char *GetSVal(int i) const;
  int FindSVal(const char *s) const;

  // Sum of nset along the chain, -1 if any link failed to read.
  int GetNSet() const;
  void Clear();  // nset = 0 along the chain

  // Reads one variable; returns its link, or null at the end of the block
  // and on errors (both reported where they happen).
  DBHeaderLink *ScanVar(std::istream *ins);
  // Clears the counts, scans until ScanVar gives null; returns GetNSet().
  int ScanVars(std::istream *ins);
  // Reads this link's value from the rest of the current line (and, for
  // quoted strings and blocks, the following ones). Count read or -1.
  int ReadVal(std::istream *ins);
  // Skips a value of an unknown variable.
  static void SkipVal(std::istream *ins);
  // Writes this link; the count of values written, -1 when the stream failed.
  int WriteVar(std::ostream *os, int indent) const;
  // Writes the chain from its last link to its first.
  int WriteVars(std::ostream *os, int indent) const;
  // Estimated bytes written by the chain.
  int GetMaxLength() const;

  const char *vname;
  DBDataType vtype;
  int maxlen;
  int nset = 0;
  union {
    int *ival;
    float *fval;
    char *sval;
    struct {
      void *o;
      DBHeaderWriter *wrt;
      DBHeaderReader *rdr;
    } op;
  } link;
  DBHeaderLink *next;

 private:
  int UsedBytes() const;  // bytes of the nset strings with terminators
  void AddString(const char *s);
  int ReadStrings(std::istream *ins, char *line);
};

#endif
