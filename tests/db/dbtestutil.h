// Helpers shared by the record database tests.
#ifndef OSTRAVUE_DBTESTUTIL_H
#define OSTRAVUE_DBTESTUTIL_H

#include <sstream>
#include <string>

#include "base/dmessage.h"
#include "db/dbase.h"

namespace dbtest {

// Forgets the last recorded message of every class, so that a test can tell
// whether the operation under test reported one.
inline void ResetMessages() {
  for (auto &r : dmessage_record) r = nullptr;
}

inline std::string LastMessage(DMsgClass cls) {
  return dmessage_record[cls] ? dmessage_record[cls] : "";
}

// A small schema used across the tests: an index string "File", an index
// integer "Size", a multi-valued string "Keywords", a float "Exposure" and a
// multi-valued integer "Marks", in that order.
inline void MakePhotoSchema(DBFieldInfo &fi) {
  fi.Clear();
  fi.Field("File", DBDTstring, "File name", DBFDindex);
  fi.Field("Size", DBDTint, "Bytes", DBFDindex);
  fi.Field("Keywords", DBDTstring, "Keywords", DBFDmulti);
  fi.Field("Exposure", DBDTfloat, "Exposure time");
  fi.Field("Marks", DBDTint, "Marks", DBFDmulti);
}

// The text of a field written with operator<<.
inline std::string Text(const DBField &f) {
  std::string out;
  std::ostringstream os;
  os << f;
  return os.str();
}

}  // namespace dbtest

#endif
