/*
 * Builds one global table of the thumbnail record's fields, which SetDefaults copies into a header
 * and CheckValues uses to look up a header's fields by name.
 */
#include "thumb/ptdb.h"

#include <cstring>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "db/dbhdrlink.h"

const char PTDBSoftwareName[] = "Corvath Thumbnailer";

PTDBFieldInfo::PTDBFieldInfo() {
  struct Def {
    const char *name;
    int n;
    const char *descrip;
    int flags;
  };
  constexpr int kKey = int(DBFDindex) | int(DBFDrequired), kReq = DBFDrequired,
                kMulti = int(DBFDrequired) | int(DBFDmulti);
  static const Def defs[PTDBFend] = {
      {"NBytes", PTDBFnbytes, "Original image size (bytes)", kKey},
      {"HashVal", PTDBFhashval, "Original hash value", kKey},
      {"ImageID", PTDBFimageid, "Contact image ID", kReq},
      {"ImageBytes", PTDBFimagebytes, "Contact image subsize (bytes)", kReq},
      {"Rectangle", PTDBFrect, "Contact image subregion", kMulti},
      {"LastUse", PTDBFlastuse, "Time at last usage", kReq},
  };
  // Each name has to get the number of its enum constant, because records are read and written by
  // those constants; a mismatch is reported and leaves the remaining fields undeclared.
  for (const Def &d : defs)
    if (Field(d.name, DBDTint, d.descrip, d.flags) != d.n) {
      DMESSAGE(DMCassert, "enumeration error in PTDBFieldInfo");
      return;
    }
}

const PTDBFieldInfo PTDBFInfo;

void PTDBHeader::SetDefaults() {
  DBHeader::SetDefaults();
  DBHeaderLink *sw = hvars ? hvars->FindVar("Software") : nullptr;
  if (sw && sw->vtype == DBDTstring) {
    sw->nset = 0;
    sw->SetVal(soft, PTDBSoftwareName);
  }
  DBFieldInfo::operator=(PTDBFInfo);
}

bool PTDBHeader::CheckValues() const {
  if (strcmp(soft, PTDBSoftwareName)) return false;
  // The lookup is by name, so a header passes this loop with its fields in another order, but not
  // with one missing.
  for (int i = 0; i < PTDBFend; i++)
    if (GetID(PTDBFInfo.GetName(i)) < 0) return false;
  return DBHeader::CheckValues();
}
