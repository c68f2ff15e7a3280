// The catalog: a record database whose records each describe one image file.
//
// This header fixes the catalog's schema (PDBFieldID, PDBFieldInfo), the small
// schema of search requests (PDBSearchFieldInfo), the catalog header with its
// recent-value lists and unique-files setting (PDBHeader), the accessor
// through which all code reads catalog fields by id (PDBgetField), and the
// display routines that turn stored values into text.
//
// Single-threaded: the two schema objects are built once at start-up and
// never change afterwards.
#ifndef OSTRAVUE_OSTRAVUE_H
#define OSTRAVUE_OSTRAVUE_H

#include "db/dbase.h"

// Flag bits that the catalog gives meaning to (the others are the
// database's own: DBFDmulti, DBFDindex).
enum {
  DBFDsummary = 256,       // shown in the list view of summary fields
  DBFDhidden = 512,        // internal; shown only when all fields are shown
  DBFDdescriptive = 1024,  // user-entered description of the picture
  DBFDrequired = 2048      // a record without a value here is incomplete
};

// Catalog field ids, in schema order. PDBFend is the number of fields.
enum PDBFieldID {
  PDBFfile = 0,  // "File": file name without folder
  PDBFlocation,  // "Location": folders where the file was found, newest first
  PDBFnbytes,    // "NBytes": file length
  PDBFhashval,   // "HashVal": content hash
  PDBFformat,    // "Format"
  PDBFmodtime,   // "ModTime": modification time, seconds since 1970
  PDBFcapdate,   // "CapDate": "YYYY:MM:DD hh:mm:ss", local time
  PDBFsubject,   // "Subject"
  PDBFtitle,     // "Title"
  PDBFowner,     // "Owner"
  PDBFhistory,   // "History"
  PDBFalbum,     // "Album": albums the picture belongs to
  PDBFposition,  // "Position": position in each album, same order
  PDBFcaption,   // "Caption": caption in each album, same order
  PDBFkeyword,   // "Keyword"
  PDBFcomment,   // "Comment"
  PDBFsource,    // "Source": source class, see PDBformatSource
  PDBFmake,      // "Make"
  PDBFmodel,     // "Model"
  PDBFversion,   // "Version"
  PDBFquality,   // "Quality"
  PDBFcrop,      // "Crop": left, top, right, bottom in image pixels
  PDBForient,    // "Orient": clockwise rotation in degrees
  PDBFflip,      // "Flip": 1 horizontal, 2 vertical
  PDBFredeye,    // "RedEye": red-eye regions
  PDBFxsize,     // "XSize"
  PDBFysize,     // "YSize"
  PDBFxdensity,  // "XDensity"
  PDBFydensity,  // "YDensity"
  PDBFxangle,    // "XAngle"
  PDBFyangle,    // "YAngle"
  PDBFview,      // "View"
  PDBFstonits,   // "StoNits"
  PDBFexptime,   // "ExpTime": seconds
  PDBFaperture,  // "Aperture": f-stop
  PDBFasa,       // "ASA"
  PDBFflash,     // "Flash"
  PDBFwhitebal,  // "WhiteBal"
  PDBFfocus,     // "Focus": meters
  PDBFend        // number of catalog fields
};

// The catalog schema: the 39 fields above with their types, flags,
// descriptions and display routines, sorted by default on File, CapDate,
// Subject and Owner, all ascending.
class PDBFieldInfo : public DBFieldInfo {
 public:
  PDBFieldInfo();
};

// The schema of search requests: Subject, CapDate, Album and Keyword, in this
// order, with the catalog's details.
// REQUIRES: PDBFInfo is constructed.
class PDBSearchFieldInfo : public DBFieldInfo {
 public:
  PDBSearchFieldInfo();
};

extern const PDBFieldInfo PDBFInfo;         // the catalog schema
extern const PDBSearchFieldInfo PDBSFInfo;  // the search schema

// The field of rec that carries the catalog name of id, whatever rec's
// schema; the shared empty field when rec has no such field.
const DBField &PDBgetField(const DBRecord &rec, PDBFieldID id);

// Text of the "Software" variable of every catalog.
extern const char CorvathSoftwareName[];

// Names of the catalog's own header variables.
extern const char PDBUniqBoolName[];  // "UniqueFiles"
extern const char PDBLastSubjName[];  // "RecentSubject"
extern const char PDBLastAlbmName[];  // "RecentAlbum"
extern const char PDBLastOwnrName[];  // "RecentOwner"
extern const char PDBLastKeywName[];  // "RecentKeyword"

// The catalog's database header: the standard variables, then UniqueFiles
// and the four recent-value lists (most recent first). Only a header whose
// Software text is CorvathSoftwareName passes CheckValues, so a database of
// another kind is never opened as a catalog.
class PDBHeader : public DBHeader {
 public:
  PDBHeader();
  ~PDBHeader() override;
  PDBHeader(const PDBHeader &) = delete;
  PDBHeader &operator=(const PDBHeader &) = delete;

  // The UniqueFiles setting; a catalog whose header lacks it counts as
  // unique until it is set.
  bool Unique() const { return uniq[0] != 0; }
  void SetUnique(bool on);

  // String-list operations on the recent list named list (one of the
  // PDBLast*Name constants). GetNRecent gives -1 for a name that is not a
  // string variable of this header.
  const char *GetRecent(const char *list, int i) const;
  int GetNRecent(const char *list) const;
  int FindRecent(const char *list, const char *s) const;
  bool InsertRecent(const char *list, const char *s, int pos = 0);
  bool DeleteRecent(const char *list, int pos);

  long Hash() const override;
  bool CheckValues() const override;
  void SetDefaults() override;
  // Reads the header as the base does; the fields read take the catalog's
  // display routines (a file stores no routines, only names and types).
  int ReadInfo(std::istream *ins) override;

 private:
  DBHeaderLink *StringVar(const char *list) const;

  int uniq[1] = {1};
  char lastSubj[448] = {};
  char lastAlbm[448] = {};
  char lastOwnr[320] = {};
  char lastKeyw[576] = {};
};

// Seconds from 1980-01-01 00:00:00 to the capture date text date
// ("YYYY:MM:DD hh:mm:ss", no time zone applied); 0 for anything that is not
// such a date of 1980 or later.
long PsecsFromDate(const char *date);

// Display routines for the catalog's fields (see DBFDetails). Each writes
// into buf of len bytes (always terminated) and returns buf, or returns
// null and leaves buf empty when the field holds no value of its type or the
// buffer is too short for the routine.
char *PDBformatFolder(char *buf, int len, const DBField &f);
char *PDBformatDate(char *buf, int len, const DBField &f);
char *PDBformatExposure(char *buf, int len, const DBField &f);
char *PDBformatAperture(char *buf, int len, const DBField &f);
char *PDBformatFlash(char *buf, int len, const DBField &f);
char *PDBformatWhiteBal(char *buf, int len, const DBField &f);
char *PDBformatSource(char *buf, int len, const DBField &f);

#endif
