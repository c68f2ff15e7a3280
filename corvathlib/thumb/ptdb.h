// The thumbnail database, tncache.ctg: one record per cached thumbnail,
// keyed by the image's content (file size and hash), saying which contact
// sheet holds it and where.
//
//   #  name          type           meaning
//   0  "NBytes"      int (index)    image file size
//   1  "HashVal"     int (index)    image content hash
//   2  "ImageID"     int            contact sheet number, >= 1
//   3  "ImageBytes"  int            this thumbnail's share of the sheet file
//   4  "Rectangle"   4 ints         xleft, ytop, xright, ybottom in the sheet
//   5  "LastUse"     int            seconds since 1970 (31 bits) of last use
#ifndef OSTRAVUE_PTDB_H
#define OSTRAVUE_PTDB_H

#include "db/dbheader.h"
#include "db/dbschema.h"

enum PTDBFieldID {
  PTDBFnbytes = 0,
  PTDBFhashval,
  PTDBFimageid,
  PTDBFimagebytes,
  PTDBFrect,
  PTDBFlastuse,
  PTDBFend
};

class PTDBFieldInfo : public DBFieldInfo {
 public:
  PTDBFieldInfo();
};
extern const PTDBFieldInfo PTDBFInfo;

// "Software" text of every thumbnail database.
extern const char PTDBSoftwareName[];  // "Corvath Thumbnailer"

// Its header: the standard variables; only a database whose software text is
// PTDBSoftwareName and whose fields map onto PTDBFInfo passes CheckValues.
class PTDBHeader : public DBHeader {
 public:
  void SetDefaults() override;
  bool CheckValues() const override;
};

#endif
