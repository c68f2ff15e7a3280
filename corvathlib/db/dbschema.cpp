// Field names, details, sort orders and the default display routines.
#include "db/dbschema.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

#include "base/dmessage.h"
#include "db/dbstrings.h"

// Each copied name takes its own pool reference through strlink, so clearing either table later
// gives up only that table's references. Ids and name order carry over unchanged.
DBFieldID &DBFieldID::operator=(const DBFieldID &src) {
  if (this == &src) return *this;
  Clear();
  for (int i = 0; i < src.nfields; i++) {
    mname[i] = strlink(src.mname[i]);
    mlexo[i] = src.mlexo[i];
  }
  nfields = src.nfields;
  return *this;
}

void DBFieldID::Clear() {
  for (int i = 0; i < nfields; i++) strunlink(mname[i]);
  nfields = 0;
}

// Returns the field's id, or -1 for a null or unknown name. Beyond 11 fields it does a binary
// search over mlexo, which lists ids in name order, so the search position must be turned back
// into an id through mlexo[mid].
int DBFieldID::GetID(const char *name) const {
  if (!name) return -1;
  if (nfields > 11) {
    int lo = 0, hi = nfields - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int c = istrcmp(name, mname[mlexo[mid]]);
      if (!c) return mlexo[mid];
      if (c < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    return -1;
  }
  for (int i = 0; i < nfields; i++)
    if (!istrcmp(name, mname[i])) return i;
  return -1;
}

// Refuses a null or empty name, a full table and a name already present, all with -1; Read relies
// on this to reject duplicates.
int DBFieldID::NewField(const char *name) {
  if (!name || !*name || nfields >= DB_MAXFIELDS || GetID(name) >= 0) return -1;
  char *s = strlink(name);
  if (!s || strpool_refcount(s) == 0) {  // strlink's out-of-memory placeholder
    DMESSAGE(DMCmemory, "Out of memory in NewField");
    return -1;
  }
  int id = nfields++;
  mname[id] = s;
  int k = id;  // insertion from the end keeps mlexo in name order
  // With "b" (id 0) and "d" (id 1) present, adding "c" as id 2 shifts id 1 up and turns mlexo from
  // {0, 1} into {0, 2, 1}. Existing ids never move.
  while (k > 0 && istrcmp(mname[mlexo[k - 1]], s) > 0) {
    mlexo[k] = mlexo[k - 1];
    --k;
  }
  mlexo[k] = id;
  return id;
}

int DBFieldID::Field(const char *name) {
  int id = GetID(name);
  return id >= 0 ? id : NewField(name);
}

// Fills map[k] with this table's id for src's field k, or -1, so map needs room for src's field
// count. True means that the counts differ, a name is missing or an argument is null. False does
// not promise equal ids: {a, b} against {b, a} gives map {1, 0} and false.
bool DBFieldID::MapIDs(int *map, const DBFieldID *src) const {
  if (!map || !src) return true;
  if (src == this) {
    for (int k = 0; k < nfields; k++) map[k] = k;
    return false;
  }
  bool mismatch = src->nfields != nfields;
  for (int k = 0; k < src->nfields; k++) {
    map[k] = nfields ? XlateID(src, k) : -1;
    if (map[k] < 0) mismatch = true;
  }
  return mismatch;
}

int DBFieldID::XlateID(const DBFieldID *src, int id) const {
  if (!src || id < 0 || id >= src->nfields) return -1;
  // Names come from the string pool, so equal pointers at the same position settle the match
  // without comparing text. Unequal pointers prove nothing, hence the lookup by name.
  if (src == this || (id < nfields && mname[id] == src->mname[id])) return id;
  return GetID(src->mname[id]);
}

int DBFieldID::Write(std::ostream *os, char tabch) const {
  if (!os) return -1;
  for (int i = 0; i < nfields; i++) {
    *os << mname[i];
    os->put(i < nfields - 1 ? tabch : '\n');
  }
  return os->fail() ? -1 : nfields;
}

static bool IsNameChar(int c) {
  return isalnum(c) || c == '_';
}

int DBFieldID::Read(std::istream *ins, char *tabcp) {
  Clear();
  if (!ins) return -1;
  // The line is taken whole so that a refused line never leaves its tail to
  // be read as a record.
  const std::unique_ptr<char[]> held(new char[DB_MAXNAMELINE + 1]);
  char *const line = held.get();
  int len = 0, c;
  bool toolong = false;
  while ((c = ins->get()) != EOF && c != '\n' && c != '\r') {
    // Characters past the limit are still consumed, which leaves the stream at the end of the line
    // even when it is refused.
    if (len < DB_MAXNAMELINE)
      line[len++] = static_cast<char>(c);
    else
      toolong = true;
  }
  line[len] = '\0';
  if (toolong) {
    DMESSAGE(DMCdata, "Field name line too long");
    return -1;
  }
  // A non-zero separator from the caller is used as given. Otherwise the first non-name character
  // is taken, and a line holding a single name leaves it 0, making the whole line one field.
  char sep = tabcp ? *tabcp : 0;
  if (!sep) {
    for (int i = 0; i < len; i++) {
      if (IsNameChar(static_cast<unsigned char>(line[i]))) continue;
      sep = line[i];
      // Record lines use commas between values and quotes around strings, so neither could
      // separate fields.
      if (sep == ',' || sep == '"' || sep == '\\') {
        DMESSAGEF(DMCdata, "Bad separator ('%c') in field name line", sep);
        return -1;
      }
      break;
    }
    if (tabcp) *tabcp = sep;
  }
  char *cp = line;
  while (*cp) {
    char *end = sep ? strchr(cp, sep) : nullptr;
    if (!end) end = cp + strlen(cp);
    // The overwritten character tells whether this was the last name: it is 0 only at the end of
    // the line.
    char save = *end;
    *end = '\0';
    // Empty names are skipped without using an id: "A<tab><tab>B" gives A id 0 and B id 1.
    if (*cp) {
      if (strlen(cp) > DB_MAXNAMELEN) {
        DMESSAGE(DMCdata, "Field name too long in field name line");
        Clear();
        return -1;
      }
      if (NewField(cp) < 0) {
        DMESSAGEF(DMCdata, "Duplicate or excess field '%s' in field name line", cp);
        Clear();
        return -1;
      }
    }
    if (!save) break;
    cp = end + 1;
  }
  return nfields;
}

void DBFieldSort::Clear() {
  for (int &e : order) e = 0;
}

int DBFieldSort::GetNSort() const {
  int k = 0;
  while (k < kMaxEntries && order[k]) ++k;
  return k;
}

// Entries hold id + 1 for ascending and ~id for descending, so no entry is 0 and 0 can end the
// list. Id 3 is stored as 4 or -4, and ~(-4) gives 3 again.
int DBFieldSort::GetSort(int k, bool *descending) const {
  if (k < 0 || k >= kMaxEntries || k >= GetNSort()) return -1;
  int e = order[k];
  if (descending) *descending = e < 0;
  return e > 0 ? e - 1 : ~e;
}

// Appends the least significant key. An id already in the order is refused, whatever its
// direction.
bool DBFieldSort::AddSort(int id, bool descending) {
  if (id < 0) return false;
  int n = GetNSort();
  for (int k = 0; k < n; k++)
    if (GetSort(k) == id) return false;
  if (n >= kMaxEntries) return false;
  order[n] = descending ? ~id : id + 1;
  order[n + 1] = 0;
  return true;
}

// Makes id the most significant key. An earlier entry for it is removed first, so pushing 5 onto
// 2, 5, 7 gives 5, 2, 7.
bool DBFieldSort::PushSort(int id, bool descending) {
  if (id < 0) return false;
  int n = GetNSort();
  for (int k = 0; k < n; k++) {
    if (GetSort(k) != id) continue;
    for (int j = k; j < n; j++) order[j] = order[j + 1];
    --n;
    break;
  }
  // When the order is full, the shift starts at the last usable slot and the least significant key
  // drops out.
  for (int j = (n < kMaxEntries ? n : kMaxEntries - 1); j > 0; j--) order[j] = order[j - 1];
  order[0] = descending ? ~id : id + 1;
  order[kMaxEntries] = 0;
  if (n + 1 < kMaxEntries) order[n + 1] = 0;
  return true;
}

DBFieldInfo &DBFieldInfo::operator=(const DBFieldInfo &src) {
  if (this == &src) return *this;
  DBFieldID::operator=(src);
  for (int i = 0; i < DB_MAXFIELDS; i++) details[i] = src.details[i];
  sord = src.sord;
  return *this;
}

void DBFieldInfo::Clear() {
  DBFieldID::Clear();
  memset(details, 0, sizeof details);
  sord.Clear();
}

static DBDisplayFormat *DefaultFormat(DBDataType dt) {
  switch (dt) {
    case DBDTint:
      return DBformatInteger;
    case DBDTfloat:
      return DBformatFloat;
    case DBDTstring:
      return DBformatString;
    default:
      return DBformatUnknown;
  }
}

// Naming an existing field redefines its details but keeps its id. The description falls back to
// the name and is cut to fit its array.
int DBFieldInfo::Field(const char *name, DBDataType dt, const char *descrip, int flags,
                       DBDisplayFormat *routine) {
  int id = DBFieldID::Field(name);
  if (id < 0) return -1;
  DBFDetails &d = details[id];
  d.dtype = dt;
  snprintf(d.descrip, sizeof d.descrip, "%s", descrip ? descrip : name);
  d.flags = flags & DBFDmask;
  d.DisplayFormat = routine ? routine : DefaultFormat(dt);
  return id;
}

int DBFieldInfo::Field(const char *name, const DBFDetails *det) {
  if (!det) return -1;
  return Field(name, det->dtype, det->descrip, det->flags, det->DisplayFormat);
}

// Fields are matched by name, and the types must agree because a display routine may accept just
// one type.
void DBFieldInfo::CopyFormat(const DBFieldInfo *src) {
  if (!src) return;
  for (int k = 0; k < src->nfields; k++) {
    int id = XlateID(src, k);
    if (id >= 0 && details[id].dtype == src->details[k].dtype)
      details[id].DisplayFormat = src->details[k].DisplayFormat;
  }
}

int DBFieldInfo::Read(std::istream *ins, char *tabcp) {
  // Also drops the old details and sort order, whose ids belong to the previous names.
  Clear();
  int n = DBFieldID::Read(ins, tabcp);
  // A name line says nothing of types or counts: its fields take anything.
  for (int i = 0; i < nfields; i++) {
    details[i].dtype = DBDTunknown;
    details[i].flags = DBFDmulti;
    snprintf(details[i].descrip, sizeof details[i].descrip, "%s", mname[i]);
    details[i].DisplayFormat = DBformatUnknown;
  }
  return n;
}

// Default display routines.

static bool BufOK(char *buf, int len) {
  // Two bytes hold one character and the terminator, enough for the "+" or "-" fallback.
  return buf && len >= 2;
}

char *DBformatInteger(char *buf, int len, const DBField &f) {
  if (!BufOK(buf, len)) return nullptr;
  buf[0] = '\0';
  if (f.GetDT() != DBDTint || f.GetNV() <= 0) return nullptr;
  long x = f.GetInt(0);
  // A number that does not fit is replaced by its sign, since cut digits would read as another
  // value: with len 4, 123 fits but 1234 becomes "+".
  if (snprintf(buf, len, "%ld", x) >= len) snprintf(buf, len, "%s", x > 0 ? "+" : "-");
  return buf;
}

char *DBformatFloat(char *buf, int len, const DBField &f) {
  if (!BufOK(buf, len)) return nullptr;
  buf[0] = '\0';
  if (f.GetDT() != DBDTfloat || f.GetNV() <= 0) return nullptr;
  double x = f.GetFloat(0);
  // Precision drops until the text fits: 3.14159 with len 5 ends as "3.14" at three digits.
  for (int digits = 6; digits >= 0; digits--)
    if (snprintf(buf, len, "%.*g", digits, x) < len) return buf;
  snprintf(buf, len, "%s", x > 0 ? "+" : "-");
  return buf;
}

char *DBformatString(char *buf, int len, const DBField &f) {
  if (!BufOK(buf, len)) return nullptr;
  buf[0] = '\0';
  if (f.GetDT() != DBDTstring || f.GetNV() <= 0) return nullptr;
  return f.Get(buf, len, 0) ? buf : nullptr;
}

char *DBformatUnknown(char *buf, int len, const DBField &f) {
  if (!BufOK(buf, len)) return nullptr;
  buf[0] = '\0';
  if (f.GetNV() <= 0) return nullptr;
  // Chooses by the type of the stored value, not the declared one, which is unknown for schemas
  // read from a name line.
  switch (f.GetDT()) {
    case DBDTint:
      return DBformatInteger(buf, len, f);
    case DBDTfloat:
      return DBformatFloat(buf, len, f);
    case DBDTstring:
      return DBformatString(buf, len, f);
    default:
      snprintf(buf, len, "%s", "BADTYPE");
      return nullptr;
  }
}
