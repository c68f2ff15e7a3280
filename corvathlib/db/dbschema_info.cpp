// The field information block of a header: the sort order and one line per
// field, each line indented by the block's level:
//
//   <tab>SortOrder = 2 -1 0
//   <tab>"File",<tab>4096,<tab>string,<tab>"File name"
//   <tab>"Size",<tab>0,<tab>int,<tab>"Size"
//
// Reading stops at the line holding the block's closing "}".
#include <cctype>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "base/dmessage.h"
#include "db/dbhdrlink.h"
#include "db/dbschema.h"

namespace {

const char *TypeWord(DBDataType dt) {
  switch (dt) {
    case DBDTint:
      return "int";
    case DBDTfloat:
      return "float";
    case DBDTstring:
      return "string";
    default:
      return "unknown";
  }
}

// Reads up to the character stop (consumed) into buf of size bytes. False
// at the end of input, at a newline, or when the text does not fit.
bool ReadUpTo(std::istream *ins, char stop, char *buf, int size) {
  int n = 0, c;
  while ((c = ins->get()) != EOF && c != stop) {
    if (c == '\n' || n >= size - 1) return false;
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  return c == stop;
}

// Skips at most n characters through the character stop; false when it is
// not among them.
bool SkipThrough(std::istream *ins, char stop, int n) {
  for (int i = 0; i < n; i++) {
    int c = ins->get();
    if (c == stop) return true;
    if (c == EOF) return false;
  }
  return false;
}

}  // namespace

int DBFieldInfo::WriteInfo(std::ostream *os, int indent) const {
  if (!os) return -1;
  for (int i = 0; i < indent; i++) os->put('\t');
  *os << "SortOrder =";
  for (int k = 0; k < DBFieldSort::kMaxEntries && sord.order[k]; k++) *os << ' ' << sord.order[k];
  *os << " 0\n";
  for (int id = 0; id < nfields; id++) {
    for (int i = 0; i < indent; i++) os->put('\t');
    *os << '"' << mname[id] << "\",\t" << details[id].flags << ",\t" << TypeWord(details[id].dtype)
        << ",\t\"" << details[id].descrip << "\"\n";
  }
  return os->fail() ? -1 : nfields;
}

int DBFieldInfo::ReadInfo(std::istream *ins) {
  Clear();
  if (!ins) return 0;
  const char *err = nullptr;
  int order[16] = {};
  {
    DBHeaderLink so("SortOrder", order, 16);
    if (so.ScanVar(ins) != &so) err = "Expected sort order";
  }
  if (!err) {
    for (int k = 0; k < DBFieldSort::kMaxEntries; k++) sord.order[k] = order[k];
    sord.order[DBFieldSort::kMaxEntries] = 0;
  }
  while (!err) {
    int c = ins->get();
    if (c == EOF) {
      err = "Unexpected EOF";
      break;
    }
    if (c == '}') {
      ins->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return nfields;
    }
    if (isspace(c)) continue;
    if (c == '/' || c == '#') {
      ins->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      continue;
    }
    if (c != '"') {
      err = "Expected quote for field name";
      break;
    }
    char name[DB_MAXNAMELEN + 1];
    if (!ReadUpTo(ins, '"', name, sizeof name) || !*name) {
      err = "Missing field name";
      break;
    }
    ins->get();  // the comma
    if (GetID(name) >= 0) {
      err = "Duplicate field";
      break;
    }
    int flags;
    if (!(*ins >> flags)) {
      err = "Missing flags";
      break;
    }
    ins->get();  // the comma
    while (ins->peek() == ' ' || ins->peek() == '\t') ins->get();
    char type[16];
    if (!ReadUpTo(ins, ',', type, sizeof type)) {
      err = "Missing data type";
      break;
    }
    DBDataType dt;
    if (!strcmp(type, "int"))
      dt = DBDTint;
    else if (!strcmp(type, "float"))
      dt = DBDTfloat;
    else if (!strcmp(type, "string"))
      dt = DBDTstring;
    else {
      err = "Unknown data type";
      break;
    }
    if (!SkipThrough(ins, '"', 7)) {
      err = "Expected quote for field description";
      break;
    }
    // Descriptions are cut to 63 characters; a longer one is read through
    // its closing quote and cut.
    char descrip[64];
    int n = 0;
    while ((c = ins->get()) != EOF && c != '"' && c != '\n')
      if (n < 63) descrip[n++] = static_cast<char>(c);
    descrip[n] = '\0';
    if (c != '"') {
      err = "Cannot read field description";
      break;
    }
    if (!SkipThrough(ins, '\n', 7)) {
      err = "Syntax error after description";
      break;
    }
    if (Field(name, dt, descrip, flags) < 0) {
      err = "Field definition failed";
      break;
    }
  }
  DMESSAGEF(DMCdata, "%s in DBFieldInfo::ReadInfo", err);
  // The negated count of fields read; a failure before the first field is
  // -1, so that no failure reads as success.
  return nfields > 0 ? -nfields : -1;
}
