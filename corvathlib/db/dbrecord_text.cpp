// The text form of a record: one line of fields separated by tabch.
//
//   12<tab>"Paris","Rome"<tab><tab>1.500000e+00<newline>
//
// A line ends with a newline or carriage return; a "}" also ends it (record
// lists embedded in header blocks end at their closing brace).
#include <istream>
#include <limits>
#include <ostream>

#include "base/dmessage.h"
#include "db/dbrecord.h"

bool DBRecord::Write(std::ostream *os, char tabch) const {
  if (!os) return false;
  int n = GetNFields();
  for (int i = 0; i < n; i++) {
    *os << field[i];
    os->put(i < n - 1 ? tabch : '\n');
  }
  return !os->fail();
}

int DBRecord::Read(std::istream *ins, char tabch) {
  if (ReadOnly()) {
    DMESSAGE(DMCparameter, "Attempt to read into read-only record");
    return 0;
  }
  Clear();
  if (!ins || !finfo) return 0;
  ins->clear();
  int nset = 0;
  int c = static_cast<unsigned char>(tabch);
  for (int i = 0; i < GetNFields() && c == static_cast<unsigned char>(tabch); i++) {
    c = ins->get();
    if (c == EOF || c == '\n' || c == '\r' || c == '}') break;
    if (c == static_cast<unsigned char>(tabch)) continue;  // an empty field
    ins->unget();
    DBField value;
    *ins >> value;
    if (ins->fail()) {
      Clear();
      return -1;
    }
    c = ins->get();
    if (value.GetNV() <= 0) continue;
    const DBFDetails *d = GetFieldDetails(i);
    bool ok = d && value.GetDT() != DBDTunknown &&
              (d->dtype == DBDTunknown || d->dtype == value.GetDT()) &&
              (value.GetNV() == 1 || (d->flags & DBFDmulti));
    if (!ok || !SetField(i, value)) {
      Clear();
      return -1;
    }
    ++nset;
  }
  if (c == static_cast<unsigned char>(tabch)) {
    // More fields than the schema: the rest of the line is dropped.
    while ((c = ins->get()) != EOF && c != '\n' && c != '\r') {
    }
  } else if (c != EOF && c != '\n' && c != '\r') {
    ins->unget();
  }
  if (nset) return nset;
  return c == '\n' || c == '\r' ? 0 : -1;
}
