// DBRecord: sharing, views, field access, assignment across schemas,
// ordering, identity and equality.
#include "db/dbrecord.h"

#include <cstring>
#include <new>
#include <string>

#include "base/dmessage.h"
#include "db/dbstrings.h"

// Drops this record's share of the link block and its fields; whoever brings nlinks to 0 frees
// them. A readonly of -1 marks a view made by Pseudo, whose field array belongs to someone else,
// so only the link block is deleted. The schema, lock and sort order stay as they were.
void DBRecord::Release() {
  if (l && --l->nlinks <= 0) {
    if (l->readonly != -1) delete[] field;
    delete l;
  }
  l = nullptr;
  field = nullptr;
  nfields = 0;
}

void DBRecord::Init(const DBFieldInfo *fi, bool lock) {
  Release();
  // A locked record keeps its own schema unless lock is set. Assignment relies on this: it calls
  // Init with lock false, and a locked target then converts the source by field name instead of
  // adopting its schema.
  if (!fieldlock || lock) {
    finfo = fi;
    fieldlock = lock;
  }
  // Points into the schema rather than copying from it, so the schema must outlive the record.
  sortord = finfo ? &finfo->SortOrder() : nullptr;
  if (!finfo) return;
  int n = finfo->GetNFields();
  // A schema without fields still gets a link block, with nfields left at 0.
  l = new (std::nothrow) DBLinkInfo{1, 0, -1, nullptr};
  if (n > 0 && l) {
    field = new (std::nothrow) DBField[n];
    if (!field) {
      delete l;
      l = nullptr;
    }
  }
  if (!l) {
    DMESSAGE(DMCmemory, "Out of memory in DBRecord::Init");
    return;
  }
  // Set only once the array exists, so after a failed allocation the record has a schema but no
  // fields and loops over its fields do nothing.
  nfields = static_cast<int16_t>(n);
}

void DBRecord::Init() {
  Release();
  finfo = nullptr;
  fieldlock = 0;
  sortord = nullptr;
}

// Shares other's fields instead of copying them, so a later change through either record shows in
// both. The schema is replaced even when this record is locked, and fieldlock itself is left
// alone.
bool DBRecord::Link(DBRecord *other) {
  if (!other || other == this) return false;
  // Refusing at the 16-bit limit keeps the link count from overflowing. The test comes before
  // Release, so a refused link leaves this record untouched.
  if (other->l && other->l->nlinks >= INT16_MAX) return false;
  if (other->l && other->l == l) return true;
  Release();
  l = other->l;
  field = other->field;
  nfields = other->nfields;
  finfo = other->finfo;
  sortord = other->sortord;
  if (l) ++l->nlinks;
  return true;
}

int DBRecord::IsLinked(const DBRecord *other) const {
  if (!other || other == this || !l || other->l != l) return 0;
  // Counts the other sharers: with three records on one link block the result is 2.
  return l->nlinks - 1;
}

// Moves everything, lock included, without touching nlinks, since one owner simply replaces
// another. The source is left without schema or fields and can be destroyed or reused.
void DBRecord::Subsume(DBRecord *other) {
  if (!other || other == this) return;
  Release();
  l = other->l, finfo = other->finfo, field = other->field;
  nfields = other->nfields, fieldlock = other->fieldlock, sortord = other->sortord;
  other->l = nullptr, other->finfo = nullptr, other->field = nullptr;
  other->nfields = 0, other->fieldlock = 0, other->sortord = nullptr;
}

bool DBRecord::Pseudo(const DBFieldInfo *fi, const DBField *fields, int n) {
  if (n < 0 || n > INT16_MAX || (n > 0 && !fields)) return false;
  if (l && l->nlinks == 1 && l->readonly == -1) {
    // A view shared with no other record is moved, keeping its link info:
    // a pass over a block's records makes one view after another.
    *l = DBLinkInfo{1, -1, -1, nullptr};
  } else {
    Release();
    l = new (std::nothrow) DBLinkInfo{1, -1, -1, nullptr};
  }
  if (!l) {
    DMESSAGE(DMCmemory, "Out of memory in DBRecord::Pseudo");
    return false;
  }
  finfo = fi;
  sortord = fi ? &fi->SortOrder() : nullptr;
  field = const_cast<DBField *>(fields);
  nfields = static_cast<int16_t>(n);
  return true;
}

bool DBRecord::SetReadOnly(bool ro) {
  if (!l) return false;
  // A view's state is fixed: asking for read-only succeeds because it already holds, asking for
  // writable fails.
  if (l->readonly == -1) return ro;
  l->readonly = ro;
  return true;
}

int DBRecord::GetNAssigned() const {
  int n = 0;
  for (int i = 0; i < GetNFields(); i++)
    if (field[i].GetNV() > 0) ++n;
  return n;
}

const DBFDetails *DBRecord::GetFieldDetails(int i) const {
  return finfo && i >= 0 && i < nfields ? finfo->GetDetails(i) : nullptr;
}

// Gives null for an empty field as well as for an id out of range, so the -1 that XlateID yields
// for a missing name can be passed straight in.
const DBField *DBRecord::GetField(int i) const {
  return field && i >= 0 && i < nfields && field[i].GetNV() > 0 ? &field[i] : nullptr;
}

const DBField &DBRecord::operator[](int i) const {
  static const DBField empty;
  return field && i >= 0 && i < nfields ? field[i] : empty;
}

bool DBRecord::IsIndex(int i) const {
  const DBFDetails *d = GetFieldDetails(i);
  return d && (d->flags & DBFDindex);
}

// Clears the field ahead of any new value, so a setter whose value is then rejected leaves the
// field empty, not at its old value. The tracker goes because the record no longer matches what it
// stood for, and the cached hash goes only when an index field changes.
bool DBRecord::Prepare(int i) {
  if (ReadOnly() || !field || !GetFieldDetails(i)) return false;
  field[i].Clear();
  l->tracker = nullptr;
  if (IsIndex(i)) l->ihash = -1;
  return true;
}

// A field declared DBDTunknown takes any known type; more than one value needs DBFDmulti.
bool DBRecord::Accept(int i, DBDataType type, int count) {
  const DBFDetails *d = GetFieldDetails(i);
  if (!d || type == DBDTunknown || count <= 0) return false;
  if (d->dtype != DBDTunknown && d->dtype != type) return false;
  return count == 1 || (d->flags & DBFDmulti);
}

bool DBRecord::SetField(int i, long x) {
  if (!Prepare(i) || !Accept(i, DBDTint, 1)) return false;
  field[i].Set(x);
  return true;
}

bool DBRecord::SetField(int i, float x) {
  if (!Prepare(i) || !Accept(i, DBDTfloat, 1)) return false;
  field[i].Set(x);
  return true;
}

bool DBRecord::SetField(int i, const char *s) {
  if (!Prepare(i) || !s || !Accept(i, DBDTstring, 1)) return false;
  field[i].Set(s);
  return true;
}

bool DBRecord::SetField(int i, const long *a, int n) {
  if (!Prepare(i) || !a || !Accept(i, DBDTint, n)) return false;
  field[i].Set(a, n);
  return true;
}

bool DBRecord::SetField(int i, const float *a, int n) {
  if (!Prepare(i) || !a || !Accept(i, DBDTfloat, n)) return false;
  field[i].Set(a, n);
  return true;
}

bool DBRecord::SetField(int i, const char *const *a, int n) {
  if (!a || n <= 0) {
    Prepare(i);
    return false;
  }
  // The strings may belong to field i itself: intern them before clearing.
  DBField tmp;
  tmp.Set(a, n);
  return SetField(i, tmp);
}

bool DBRecord::SetField(int i, const DBField &f) {
  // f may be, or borrow from, the very field that preparation clears: then
  // the value is copied first. (Owned strings are safe: a copy holds its own
  // pool references.)
  if (field && i >= 0 && i < nfields && f.GetNV() > 0 &&
      (&f == &field[i] || (!(f.fl & DBFLowned) && f.HasPointer()))) {
    DBField tmp(f);
    return Store(i, tmp);
  }
  return Store(i, f);
}

// Prepare empties field i before f is read, so f must not refer to that field; SetField makes a
// copy first where it might.
bool DBRecord::Store(int i, const DBField &f) {
  if (!Prepare(i) || !Accept(i, f.GetDT(), f.GetNV())) return false;
  field[i] = f;
  return field[i].GetNV() > 0;
}

bool DBRecord::SetField(int i, const DBRecord &src) {
  int j = src.finfo && finfo ? src.finfo->XlateID(finfo, i) : -1;
  const DBField *f = src.GetField(j);
  if (!f) {
    Prepare(i);
    return false;
  }
  return SetField(i, *f);
}

void DBRecord::ClearField(int i) {
  if (ReadOnly() || !field || i < 0 || i >= nfields) return;
  field[i].Clear();
  l->tracker = nullptr;
  if (IsIndex(i)) l->ihash = -1;
}

void DBRecord::Clear() {
  if (ReadOnly()) return;
  for (int i = 0; i < GetNFields(); i++) field[i].Clear();
  l->tracker = nullptr;
  l->ihash = -1;
}

// Fills only fields that are empty here, matching by name, and returns how many took a value; one
// refused for its type is not counted.
int DBRecord::FillFrom(const DBRecord &src) {
  if (ReadOnly()) return -1;
  if (!src.finfo || !finfo || &src == this) return 0;
  int n = 0;
  for (int i = 0; i < GetNFields(); i++) {
    if (field[i].GetNV() > 0) continue;
    const DBField *f = src.GetField(src.finfo->XlateID(finfo, i));
    if (f && SetField(i, *f)) ++n;
  }
  return n;
}

// Assignment. Between records of one schema every field is copied and the
// copy keeps the source's tracker. Across schemas fields go by name: a field
// this schema lacks, or whose declared type differs, is skipped, and several
// values going to a single-valued field give the first only; any such loss
// clears the tracker, since the copy no longer equals the stored record.
DBRecord &DBRecord::operator=(const DBRecord &src) {
  if (&src == this) return *this;
  // When src shares this record's fields, src's own reference keeps them
  // alive through the release below.
  Init(src.finfo, false);
  if (!src.finfo || !finfo || !l) return *this;
  bool same = finfo == src.finfo;
  bool unchanged = true;
  for (int i = 0; i < src.GetNFields(); i++) {
    const DBField *f = src.GetField(i);
    if (!f) continue;
    int j = same ? i : finfo->XlateID(src.finfo, i);
    const DBFDetails *d = GetFieldDetails(j);
    if (!d || !field) {
      unchanged = false;
      continue;
    }
    if (!same) {
      if (d->dtype != DBDTunknown && d->dtype != f->GetDT()) {
        unchanged = false;
        continue;
      }
      if (f->GetNV() > 1 && !(d->flags & DBFDmulti)) {
        f->Get(&field[j], 0);
        unchanged = false;
        continue;
      }
    }
    // Writing directly is fine here: Init has just made fresh, unshared fields with no cached
    // hash.
    field[j] = *f;
  }
  l->tracker = unchanged && src.l ? src.l->tracker : nullptr;
  return *this;
}

int DBRecord::Compare(const DBRecord &b, const DBFieldSort *ord) const {
  if (!b.finfo) return finfo ? 1 : 0;
  if (!finfo) return -1;
  if (!ord) return 0;
  for (int k = 0; k < DBFieldSort::kMaxEntries; k++) {
    bool desc = false;
    int id = ord->GetSort(k, &desc);
    if (id < 0) break;
    const DBField *fa = GetField(id);
    const DBField *fb = b.GetField(b.finfo->XlateID(finfo, id));
    if (!fa && !fb) continue;
    // An empty field ranks below any value, so it comes first in ascending order and last in
    // descending.
    int r = !fa ? -1 : (!fb ? 1 : fa->Compare(*fb));
    if (r) return desc ? -r : r;
  }
  return 0;
}

namespace {

// The rotation of an index field's hash, from its name. Index hashes are
// taken for every record of every block read, so the few index fields'
// rotations are kept per thread, by name pointer and checked by name.
unsigned NameRotation(const char *name) {
  struct Entry {
    const char *ptr = nullptr;
    std::string name;
    unsigned rot = 0;
  };
  thread_local Entry cache[8];
  thread_local unsigned next = 0;
  for (const Entry &e : cache)
    if (e.ptr == name && e.name == name) return e.rot;
  Entry &e = cache[next++ % 8];
  e.ptr = name;
  e.name = name;
  e.rot = static_cast<unsigned>(memhash(name, static_cast<int>(strlen(name)), 32) % 31);
  return e.rot;
}

}  // namespace

long DBRecord::HashIndex() const {
  if (!l) return -1;
  if (l->ihash >= 0) return l->ihash;
  uint32_t h = 0;
  for (int i = GetNFields() - 1; i >= 0; i--) {
    if (!IsIndex(i)) continue;
    const DBField *f = GetField(i);
    if (!f) return -1;  // undefined until every index field is set
    uint32_t fh = static_cast<uint32_t>(f->Hash(31));
    const unsigned s = NameRotation(GetFieldName(i));
    if (s) fh = ((fh << s) | (fh >> (31 - s))) & 0x7fffffffu;
    h ^= fh;
  }
  l->ihash = static_cast<int32_t>(h);
  return h;
}

bool DBRecord::MatchIndex(const DBRecord &b) const {
  if (this == &b || (field && field == b.field)) return true;
  if (!GetNFields() || !b.GetNFields()) return !GetNFields() && !b.GetNFields();
  // Two undefined hashes are both -1 and pass, leaving the decision to the field comparison.
  if (HashIndex() != b.HashIndex()) return false;
  for (int i = 0; i < GetNFields(); i++) {
    if (!IsIndex(i)) continue;
    int j = b.finfo ? b.finfo->XlateID(finfo, i) : -1;
    if (!((*this)[i] == b[j])) return false;
  }
  return true;
}

namespace {
thread_local uint64_t tComparisons = 0;
}  // namespace

uint64_t DBrecordComparisons() {
  return tComparisons;
}

void DBnoteComparison() {
  ++tComparisons;
}

bool DBRecord::operator==(const DBRecord &b) const {
  DBnoteComparison();
  if (this == &b || (field && field == b.field)) return true;
  if (!GetNFields() || !b.GetNFields()) return !GetNFields() && !b.GetNFields();
  if (HashIndex() != b.HashIndex()) return false;
  int compared = 0;
  for (int i = 0; i < b.GetNFields(); i++) {
    const DBField *fb = b.GetField(i);
    if (!fb) continue;
    int j = finfo ? finfo->XlateID(b.finfo, i) : -1;
    const DBField *fa = GetField(j);
    if (!fa || !(*fa == *fb)) return false;
    ++compared;
  }
  return GetNAssigned() == compared;
}

char *DBRecord::FormatField(int i, char *buf, int len) const {
  const DBField *f = GetField(i);
  const DBFDetails *d = GetFieldDetails(i);
  if (!f || !d || !d->DisplayFormat) return nullptr;
  return d->DisplayFormat(buf, len, *f);
}

// Has the form the C library's qsort expects, with a and b pointing at the records themselves.
int DBrecordCmp(const void *a, const void *b) {
  return static_cast<const DBRecord *>(a)->Compare(*static_cast<const DBRecord *>(b));
}
