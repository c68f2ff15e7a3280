// DBHeader: the text header at the start of a database file. It carries the
// schema and the standard variables, and derived headers add variables of
// their own. The header region is exactly HeaderSize bytes, padded with
// newlines; the record blocks follow it.
//
//   CTLG = {
//   Software = "(unknown)"
//   FieldSize = 8
//   FieldsPerBlock = 8192
//   BigEndian = 0
//   HeaderSize = 20919
//   FieldInfo = {
//   <tab>SortOrder = 0
//   <tab>"Name",<tab>0,<tab>string,<tab>"Name"
//   } // FieldInfo
//   ... variables of a derived header ...
//   }<tab>// CTLG
//   <newlines up to HeaderSize bytes>
//
// The header works on a std::iostream that its owner (the database file
// layer) opened; it never opens or closes files. That layer calls Attach
// when it opens the database, takes GetSize() as the offset of the first
// block, and calls Sync when it synchronises.
//
// Changes are detected by a digest of the contents (Hash): Sync writes only
// when the digest differs from the one taken at the last read or write.
// Derived headers that add variables must call Sync in their own
// destructor: the base destructor syncs only a header without such
// variables, since by then the derived storage is gone.
#ifndef OSTRAVUE_DBHEADER_H
#define OSTRAVUE_DBHEADER_H

#include <iosfwd>

#include "db/dbhdrlink.h"
#include "db/dbschema.h"

class DBHeader : public DBFieldInfo {
 public:
  DBHeader();
  ~DBHeader() override;
  DBHeader(const DBHeader &) = delete;
  DBHeader &operator=(const DBHeader &) = delete;

  // Syncs to the previous stream, then binds to strm and reads its header,
  // or gives an empty writable stream the defaults. The header size, or 0
  // when strm is null, not a database, or empty and opened read-only.
  int Attach(std::iostream *strm, bool readonly);
  // Writes the header region when it changed. See the .cpp.
  bool Sync();

  bool ReadOnly() const { return readonly; }
  std::iostream *GetStream() const { return strm; }
  int GetSize() const { return hdrsiz; }
  bool BigEndianFile() const { return bigendfile != 0; }
  bool NeedByteSwap() const { return BigEndianFile() != bigendian; }
  void SetChangedFlag(bool changed);
  bool HasChanged() const;
  bool PutMagic();
  bool CheckMagic();
  const char *GetSoftware() const { return soft; }
  // The head of the variable chain (for derived headers and the
  // preferences file).
  DBHeaderLink *GetVars() const { return hvars; }

  // The whole header text without the magic and closing lines.
  int WriteInfo(std::ostream *os, int indent) const override;
  // The size estimate of the variables (20919 for the standard ones).
  int InfoSize() const override;
  // Clears the counts, reads the variables and checks them; the number of
  // values read, or -1.
  int ReadInfo(std::istream *ins) override;
  // 31-bit digest of the schema and every variable's value.
  virtual long Hash() const;
  virtual bool CheckValues() const;
  virtual void SetDefaults();

  static const bool bigendian;
  static const char magic[];  // "CTLG = {\n"

 protected:
  int hdrsiz = 0;
  int bigendfile;
  int fieldsize = 8;
  int fieldsperblock = 8192;
  char soft[128] = {};
  long lastsync = -1;
  bool readonly = true;
  std::iostream *strm = nullptr;
  DBHeaderLink *hvars = nullptr;

 private:
  DBHeaderLink *stdvars = nullptr;  // the chain head as this class built it
  bool inforead = false;            // the last Attach read a FieldInfo block
  static int ReadFieldInfo(void *obj, std::istream *ins);
};

#endif
