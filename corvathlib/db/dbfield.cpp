// DBField storage, access, comparison, matching, hashing and set operators.
#include "db/dbfield.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/dmessage.h"
#include "db/dbstrings.h"

namespace {

// The address table: 32-bit handles for the addresses that fields refer to.
// Slot 0 is never used, so a zero handle means "no data". Free slots form a
// list threaded through the table (a free slot holds the next free index).
void **htab;
uint32_t hsize;  // allocated slots
uint32_t hused;  // slots ever handed out, including slot 0
uint32_t hfree;  // head of the free list, 0 when empty

// Returns a handle for p, or 0 with a message when the table cannot grow. Freed slots are reused
// before new ones are handed out, and the one freed last goes first.
uint32_t HNew(const void *p) {
  if (hfree) {
    uint32_t h = hfree;
    hfree = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(htab[h]));
    htab[h] = const_cast<void *>(p);
    return h;
  }
  if (hused == hsize) {
    // The table starts at 1024 slots and doubles. Above 0x7fffffff doubling would wrap around in
    // 32 bits, so the size goes to the largest value instead, and a table already that large is
    // reported as full.
    uint32_t n = hsize ? (hsize > 0x7fffffffu ? 0xffffffffu : hsize * 2) : 1024;
    if (n == hsize) {
      DMESSAGE(DMCmemory, "Out of field handles");
      return 0;
    }
    // The result goes to a temporary because realloc leaves the old table in place on failure, and
    // htab must go on pointing to it.
    void **t = static_cast<void **>(realloc(htab, sizeof(void *) * n));
    if (!t) {
      DMESSAGE(DMCmemory, "Out of memory for field handles");
      return 0;
    }
    htab = t;
    hsize = n;
    // The first allocation uses up slot 0 as the reserved entry, so the first handle given out is
    // 1.
    if (!hused) htab[hused++] = nullptr;
  }
  htab[hused] = const_cast<void *>(p);
  return hused++;
}

// Gives null for handle 0 and for handles not yet handed out. A freed handle is not recognised:
// its slot holds a free list index, so callers must drop a handle once it is freed.
inline void *HGet(uint32_t h) {
  return h && h < hused ? htab[h] : nullptr;
}

// Puts the slot at the head of the free list. After freeing 5 and then 9 on an empty list, hfree
// is 9, slot 9 holds 5 and slot 5 holds 0, which ends the list.
void HFree(uint32_t h) {
  if (!h || h >= hused) return;
  htab[h] = reinterpret_cast<void *>(static_cast<uintptr_t>(hfree));
  hfree = h;
}

// Stores the most significant byte first whatever the platform's order: 1 becomes 0, 0, 0, 1. The
// return value is x unchanged.
int32_t BigEndian32(int32_t x, unsigned char out[4]) {
  uint32_t u = static_cast<uint32_t>(x);
  out[0] = u >> 24, out[1] = u >> 16, out[2] = u >> 8, out[3] = u;
  return x;
}

// Where long has 64 bits the upper half is dropped without a message: 4294967297 becomes 1.
int32_t ToInt32(long x) {
  return static_cast<int32_t>(x);
}

// Truncation toward zero that stays defined for NaN and out-of-range values.
long FloatToLong(float f) {
  // NaN is the one value that does not equal itself; it converts to 0.
  if (!(f == f)) return 0;
  // As a float this constant rounds to 2147483648, so the test catches the first value that no
  // longer fits in 32 bits and all larger ones.
  if (f >= 2147483647.f) return 2147483647L;
  if (f <= -2147483648.f) return -2147483647L - 1;
  return static_cast<long>(f);
}

// Every 32-bit integer is exact as a double, so integers lose nothing here. A NaN on either side
// compares as equal, since both tests fail.
int CmpNum(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The value count of a field is an int16_t, so longer input is cut to its first 32767 values, with
// a message.
bool ClampCount(int &n) {
  if (n <= 32767) return true;
  DMESSAGE(DMCwarning, "Too many values in DBField::Set");
  n = 32767;
  return false;
}

}  // namespace

// The fields must be zeroed first, because the assignment begins with Clear, which reads the
// count, flags and handle.
DBField::DBField(const char *s) {
  Zero();
  *this = s;
}

// Refers to the caller's text without copying it: no owned flag is set, so the text must outlive
// this field's use of it. Set(const char *) is the form that keeps its own reference.
DBField &DBField::operator=(const char *s) {
  Clear();
  if (!s) return *this;
  uint32_t h = HNew(s);
  if (!h) return *this;
  dt = DBDTstring, nv = 1, v.str = h;
  return *this;
}

// Data sits in one of three places: inside the field, at a byte offset from the field's own
// address, or behind a handle. An offset field therefore breaks if its 8 bytes are moved without
// adjusting the offset.
const void *DBField::Data() const {
  if (nv <= 0) return nullptr;
  if (IsInline()) return &v;
  if (fl & DBFLoffset) return v.offset ? reinterpret_cast<const char *>(this) + v.offset : nullptr;
  return HGet(v.ptr);
}

bool DBField::HasPointer() const {
  return nv > 0 && !IsInline() && v.ptr != 0;
}

const void *DBField::GetPointer() const {
  return HasPointer() ? Data() : nullptr;
}

// Index i is found in three ways: a plain string has index 0 only, an unpacked array is a table of
// pointers, and a packed run is walked past i terminators. The walk makes a loop over Str
// quadratic for packed runs; Collect avoids that.
const char *DBField::Str(int i) const {
  if (dt != DBDTstring || i < 0 || i >= nv) return nullptr;
  const void *d = Data();
  if (!d) return nullptr;
  if (!(fl & DBFLarray)) return i == 0 ? static_cast<const char *>(d) : nullptr;
  if (!(fl & DBFLpacked)) return static_cast<char *const *>(d)[i];
  const char *s = static_cast<const char *>(d);
  while (i-- > 0) s += strlen(s) + 1;
  return s;
}

// Gathers the first n string pointers in one pass (packed runs are walked
// once rather than once per value).
void DBField::Collect(const char **out, int n) const {
  // The count is cut to the values present, so entries of out beyond that are left as they were.
  if (n > GetNV()) n = GetNV();
  if (n <= 0) return;
  const void *d = Data();
  if (!(fl & DBFLarray)) {
    out[0] = static_cast<const char *>(d);
  } else if (!(fl & DBFLpacked)) {
    for (int i = 0; i < n; i++) out[i] = d ? static_cast<char *const *>(d)[i] : nullptr;
  } else {
    const char *s = static_cast<const char *>(d);
    for (int i = 0; i < n; i++, s += strlen(s) + 1) out[i] = s;
  }
}

const void *DBField::GetPointer(int i) const {
  if (i < 0 || i >= nv) return nullptr;
  // An inline field has one value, so after the range check i can only be 0.
  if (IsInline()) return &v;
  if (dt == DBDTstring) return Str(i);
  const void *d = Data();
  // Integers and floats are both 4 bytes wide, so one pointer type serves to step through either.
  return d ? static_cast<const int32_t *>(d) + i : nullptr;
}

void DBField::Clear() {
  // Inline values have nothing to release, and the data of an offset field belongs to the memory
  // around it, so just the handle forms need work.
  if (nv > 0 && !IsInline() && !(fl & DBFLoffset) && v.ptr) {
    void *d = HGet(v.ptr);
    if (fl & DBFLowned) {
      switch (dt) {
        case DBDTstring:
          if (fl & DBFLarray) {
            char **a = static_cast<char **>(d);
            // Each string holds its own reference in the string pool, so the references go back
            // one by one before the pointer table itself is freed.
            for (int i = 0; a && i < nv; i++) strunlink_entry(a[i]);
            free(a);
          } else {
            strunlink_entry(static_cast<char *>(d));
          }
          break;
        case DBDTint:
        case DBDTfloat:
          free(d);
          break;
        default:
          DMESSAGE(DMCdata, "Botched type in DBField::Clear");
          break;
      }
    }
    // The handle belongs to this field even when the data does not, so it is freed for borrowed
    // data too.
    HFree(v.ptr);
  }
  Zero();
}

// Moves the value over without copying data. Zeroing tmp is what prevents two fields from
// releasing the same handle.
void DBField::Take(DBField &tmp) {
  Clear();
  dt = tmp.dt, fl = tmp.fl, nv = tmp.nv, v.ptr = tmp.v.ptr;
  tmp.Zero();
}

void DBField::Set(long x) {
  Clear();
  dt = DBDTint, nv = 1, v.mint = ToInt32(x);
}

void DBField::Set(float x) {
  Clear();
  dt = DBDTfloat, nv = 1, v.mfloat = x;
}

void DBField::Set(const char *s) {
  if (!s) {
    Clear();
    return;
  }
  // Intern before clearing: s may be this field's own string.
  char *p = strlink(s);
  // The handle is taken while the old value still exists. If that fails, the field ends up empty
  // and the new pool reference is given back.
  uint32_t h = HNew(p);
  Clear();
  if (!h) {
    strunlink(p);
    return;
  }
  dt = DBDTstring, fl = DBFLowned, nv = 1, v.str = h;
}

// Values are narrowed to 32 bits. One value is stored inline, and a null or empty array, or a
// failed allocation, leaves the field empty.
void DBField::Set(const long *a, int n) {
  if (!a || n <= 0) return Clear();
  if (n == 1) return Set(a[0]);
  ClampCount(n);
  auto *arr = static_cast<int32_t *>(malloc(sizeof(int32_t) * n));
  if (!arr) {
    DMESSAGE(DMCmemory, "Out of memory in DBField::Set");
    return Clear();
  }
  for (int i = 0; i < n; i++) arr[i] = ToInt32(a[i]);
  uint32_t h = HNew(arr);
  Clear();
  if (!h) return free(arr);
  dt = DBDTint, fl = DBFLarray | DBFLowned, nv = static_cast<int16_t>(n), v.aint = h;
}

void DBField::Set(const float *a, int n) {
  if (!a || n <= 0) return Clear();
  if (n == 1) return Set(a[0]);
  SetWords(DBDTfloat, a, n);
}

// Copies 4-byte values bit for bit, which lets one routine serve integers and floats.
void DBField::SetWords(DBDataType type, const void *words, int n) {
  if (n == 1) {  // a single number is always inline
    int32_t w;
    // The word is saved before Clear because words may point at this field's own value; a float
    // passes through v.mint with its bits unchanged.
    memcpy(&w, words, 4);
    Clear();
    dt = static_cast<uint8_t>(type), nv = 1, v.mint = w;
    return;
  }
  ClampCount(n);
  void *arr = malloc(4 * static_cast<size_t>(n));
  if (!arr) {
    DMESSAGE(DMCmemory, "Out of memory in DBField::Set");
    return Clear();
  }
  // The copy is complete before Clear releases the old array, so words may point into that array.
  memcpy(arr, words, 4 * static_cast<size_t>(n));
  uint32_t h = HNew(arr);
  Clear();
  if (!h) return free(arr);
  dt = static_cast<uint8_t>(type), fl = DBFLarray | DBFLowned, nv = static_cast<int16_t>(n);
  v.ptr = h;
}

void DBField::Set(const char *const *a, int n) {
  if (!a || n <= 0) return Clear();
  if (n == 1) return Set(a[0]);
  ClampCount(n);
  auto *arr = static_cast<char **>(malloc(sizeof(char *) * n));
  if (!arr) {
    DMESSAGE(DMCmemory, "Out of memory in DBField::Set");
    return Clear();
  }
  // A null entry is stored as the empty string, so every value is text.
  for (int i = 0; i < n; i++) arr[i] = strlink(a[i] ? a[i] : "");
  uint32_t h = HNew(arr);
  // Without a handle the new array cannot be reached from the field, so every reference just taken
  // is returned before the table is freed.
  if (!h) {
    for (int i = 0; i < n; i++) strunlink(arr[i]);
    free(arr);
    return Clear();
  }
  Clear();
  dt = DBDTstring, fl = DBFLarray | DBFLowned, nv = static_cast<int16_t>(n), v.astr = h;
}

// Splits text at sep and returns the number of pieces; sep 0 keeps it whole. With ';' the text
// "a;b;;c" gives a, b, an empty string and c, while "a;b;" gives two values. Null text leaves the
// field alone, empty text clears it.
int DBField::SetText(const char *text, int sep) {
  if (!text) return 0;
  if (!*text) {
    Clear();
    return 0;
  }
  // Cut a private copy in place: text may be this field's own string.
  size_t len = strlen(text);
  char *copy = static_cast<char *>(malloc(len + 1));
  if (!copy) {
    DMESSAGE(DMCmemory, "Out of memory in DBField::SetText");
    return 0;
  }
  memcpy(copy, text, len + 1);
  const char *piece[DB_MAXVALUES];
  int n = 0;
  char *cp = copy;
  piece[n++] = cp;
  while (sep && n < DB_MAXVALUES && (cp = strchr(cp, sep)) != nullptr) {
    *cp++ = '\0';
    if (!*cp) break;  // a trailing separator adds nothing
    piece[n++] = cp;
  }
  // The last of DB_MAXVALUES pieces ends at the next separator.
  if (sep && n == DB_MAXVALUES && cp && (cp = strchr(cp, sep)) != nullptr) *cp = '\0';
  // Set makes its own references to the pieces, which is why the cut copy can be freed right
  // after.
  Set(piece, n);
  free(copy);
  return n;
}

// Makes the field refer to data by its distance from the field itself, copying nothing. Field and
// data must afterwards keep that distance, as they do within one block image. On a false return
// the field is unchanged.
bool DBField::SetOffsetArray(DBDataType type, int n, const void *data) {
  if (n <= 0 || !data || n > 32767) return false;
  if (type != DBDTint && type != DBDTfloat && type != DBDTstring) return false;
  // A single number is stored in the field itself, so it has no offset form.
  if (n == 1 && type != DBDTstring) return false;
  long long off = static_cast<const char *>(data) - reinterpret_cast<const char *>(this);
  // Offset 0 is refused because Data reads it as having no data, and the distance has to fit the
  // signed 32-bit member.
  if (off == 0 || off > INT32_MAX || off < INT32_MIN) return false;
  Clear();
  dt = static_cast<uint8_t>(type);
  nv = static_cast<int16_t>(n);
  if (type == DBDTstring)
    fl = n == 1 ? DBFLoffset : DBFLarray | DBFLpacked | DBFLoffset;
  else
    fl = DBFLarray | DBFLoffset;
  v.offset = static_cast<int32_t>(off);
  return true;
}

// Expects this field to be empty, since it overwrites the members without clearing them, and src
// to hold owned strings behind a handle. On failure the references taken are returned and the
// field stays empty.
void DBField::CopyOwnedStrings(const DBField &src) {
  const void *d = HGet(src.v.ptr);
  if (!d) return;
  if (!(src.fl & DBFLarray)) {
    char *p = strlink_entry(static_cast<const char *>(d));
    const uint32_t h = HNew(p);
    if (!h) return strunlink_entry(p);
    dt = DBDTstring, fl = DBFLowned, nv = 1, v.str = h;
    return;
  }
  const int n = src.nv;
  if (n <= 0) return;
  auto *arr = static_cast<char **>(calloc(static_cast<size_t>(n), sizeof(char *)));
  if (!arr) {
    DMESSAGE(DMCmemory, "Out of memory in DBField::Set");
    return;
  }
  const char *const *from = static_cast<const char *const *>(d);
  for (int i = 0; i < n; i++) arr[i] = strlink_entry(from[i]);
  const uint32_t h = HNew(arr);
  if (!h) {
    for (int i = 0; i < n; i++) strunlink_entry(arr[i]);
    free(arr);
    return;
  }
  dt = DBDTstring, fl = DBFLarray | DBFLowned, nv = static_cast<int16_t>(n), v.astr = h;
}

// A deep copy: the result never depends on the source's memory. It is built in tmp and swapped in
// last, so src may rely on data this field holds; if an allocation fails, this field ends up
// empty.
DBField &DBField::operator=(const DBField &src) {
  if (this == &src) return *this;
  DBField tmp;
  int n = src.GetNV();
  if (n > 0) {
    if (src.IsInline()) {
      // v.ptr carries the 4 bytes of the value here, whether integer or float, and not a handle.
      tmp.dt = src.dt, tmp.nv = 1, tmp.v.ptr = src.v.ptr;
    } else {
      switch (src.dt) {
        case DBDTint:
        case DBDTfloat:
          if (const void *d = src.Data()) tmp.SetWords(static_cast<DBDataType>(src.dt), d, n);
          break;
        case DBDTstring: {
          if ((src.fl & DBFLowned) && !(src.fl & (DBFLpacked | DBFLoffset))) {
            // The source's strings are pool entries: each gets one more
            // reference, without looking its text up again.
            tmp.CopyOwnedStrings(src);
            break;
          }
          // Borrowed, packed or offset strings may not be pool entries, so their pointers are
          // gathered and the text is interned by Set.
          const char **s = static_cast<const char **>(malloc(sizeof(char *) * n));
          if (s) {
            src.Collect(s, n);
            tmp.Set(s, n);
            free(s);
          }
          break;
        }
        default:
          DMESSAGE(DMCdata, "Botched type in DBField copy");
          break;
      }
    }
  }
  Take(tmp);
  return *this;
}

// A shallow copy: the field gets a handle of its own for the source's data but not ownership, so
// it is valid just as long as the source keeps that data. A null source clears the field.
DBField &DBField::operator=(const DBField *src) {
  if (src == this) return *this;
  DBField tmp;
  if (src && src->nv > 0) {
    if (src->IsInline()) {
      tmp.dt = src->dt, tmp.nv = 1, tmp.v.ptr = src->v.ptr;
    } else if (const void *d = src->Data()) {
      uint32_t h = HNew(d);
      if (h) {
        tmp.dt = src->dt;
        tmp.nv = src->nv;
        // The address now comes from the handle, so the offset flag has to go. The packed flag
        // stays because it describes how the strings lie in memory.
        tmp.fl = src->fl & ~(DBFLowned | DBFLoffset);
        tmp.v.ptr = h;
      }
    }
  }
  Take(tmp);
  return *this;
}

// Returns the number of values copied, which is 0 when the field holds another type; nothing is
// converted. GetInt is the converting form.
int DBField::Get(long *out, int n) const {
  if (dt != DBDTint || !out) return 0;
  if (n > GetNV()) n = GetNV();
  const auto *d = static_cast<const int32_t *>(Data());
  if (!d) return 0;
  for (int i = 0; i < n; i++) out[i] = d[i];
  return n > 0 ? n : 0;
}

int DBField::Get(float *out, int n) const {
  if (dt != DBDTfloat || !out) return 0;
  if (n > GetNV()) n = GetNV();
  const auto *d = static_cast<const float *>(Data());
  if (!d) return 0;
  for (int i = 0; i < n; i++) out[i] = d[i];
  return n > 0 ? n : 0;
}

// Hands out pointers to the field's own strings, not copies, so they go stale when the field is
// changed or cleared.
int DBField::Get(const char **out, int n) const {
  if (dt != DBDTstring || !out) return 0;
  if (n > GetNV()) n = GetNV();
  if (n <= 0) return 0;
  Collect(out, n);
  return n;
}

// Text that does not fit is cut and still counts as success: "hello" with len 4 gives "hel" and a
// terminator.
bool DBField::Get(char *buf, int len, int i) const {
  const char *s = Str(i);
  if (!s || !buf || len <= 0) return false;
  size_t n = strlen(s);
  if (n > static_cast<size_t>(len - 1)) n = len - 1;
  memcpy(buf, s, n);
  buf[n] = '\0';
  return true;
}

// out may be this very field: numbers are read before Set clears it, and strings are interned
// first.
bool DBField::Get(DBField *out, int i) const {
  if (!out || i < 0 || i >= nv) return false;
  switch (dt) {
    case DBDTint:
      out->Set(static_cast<long>(*static_cast<const int32_t *>(GetPointer(i))));
      return true;
    case DBDTfloat:
      out->Set(*static_cast<const float *>(GetPointer(i)));
      return true;
    case DBDTstring:
      out->Set(Str(i));
      return true;
    default:
      DMESSAGE(DMCdata, "Botched type in DBField::Get");
      return false;
  }
}

// Floats are truncated toward zero and strings parsed as decimal up to the first character that
// does not fit: "12abc" gives 12, "abc" gives 0. A missing value also gives 0, so the result alone
// does not show which it was.
long DBField::GetInt(int i) const {
  if (i < 0 || i >= nv) return 0;
  const void *p = GetPointer(i);
  if (!p) return 0;
  switch (dt) {
    case DBDTint:
      return *static_cast<const int32_t *>(p);
    case DBDTfloat:
      return FloatToLong(*static_cast<const float *>(p));
    case DBDTstring:
      return strtol(static_cast<const char *>(p), nullptr, 10);
    default:
      DMESSAGE(DMCdata, "Botched type in DBField::GetInt");
      return 0;
  }
}

float DBField::GetFloat(int i) const {
  if (i < 0 || i >= nv) return 0;
  const void *p = GetPointer(i);
  if (!p) return 0;
  switch (dt) {
    case DBDTint:
      return static_cast<float>(*static_cast<const int32_t *>(p));
    case DBDTfloat:
      return *static_cast<const float *>(p);
    case DBDTstring:
      return strtof(static_cast<const char *>(p), nullptr);
    default:
      DMESSAGE(DMCdata, "Botched type in DBField::GetFloat");
      return 0;
  }
}

const char *DBField::GetString(int i) const {
  // Per thread: the texts of one thread's conversions never overwrite
  // another's, and each stays valid for 32 further conversions of its own
  // thread (a field, a view over 8 bytes of a block, has no room for text).
  thread_local char buf[32][20];
  thread_local int next;
  if (i < 0 || i >= nv) return "";
  const void *p = GetPointer(i);
  if (!p) return "";
  char *b = buf[next];
  switch (dt) {
    case DBDTint:
      snprintf(b, sizeof buf[0], "%ld", static_cast<long>(*static_cast<const int32_t *>(p)));
      break;
    case DBDTfloat:
      // The longest result, such as -1.2345678e+38, takes 14 characters and a terminator, within
      // the 20 of a buffer.
      snprintf(b, sizeof buf[0], "%.7e", static_cast<double>(*static_cast<const float *>(p)));
      break;
    case DBDTstring:
      // Strings are returned in place and use up no buffer, so next does not advance.
      return static_cast<const char *>(p);
    default:
      DMESSAGE(DMCdata, "Botched type in DBField::GetString");
      return "";
  }
  next = (next + 1) % 32;
  return b;
}

bool DBField::SortArray() {
  int n = GetNV();
  if (n < 2) return false;
  if (dt != DBDTint && dt != DBDTfloat && dt != DBDTstring) {
    DMESSAGE(DMCdata, "Botched type in DBField::SortArray");
    return false;
  }
  // Sorting happens in place and needs an array of separate values that this field owns. Borrowed,
  // offset or packed data is first replaced by a private copy, so the original holder's order is
  // not disturbed.
  if (!(fl & DBFLowned) || (fl & DBFLpacked)) {
    DBField copy(*this);
    Take(copy);
  }
  void *d = HGet(v.ptr);
  if (!d || !(fl & DBFLowned)) return false;
  switch (dt) {
    case DBDTint:
      qsort(d, n, sizeof(int32_t), [](const void *a, const void *b) {
        int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
        // Comparing instead of subtracting avoids overflow for values far apart, such as
        // -2147483648 and 1.
        return x < y ? -1 : (x > y ? 1 : 0);
      });
      break;
    case DBDTfloat:
      qsort(d, n, sizeof(float), [](const void *a, const void *b) {
        float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
      });
      break;
    default:
      qsort(d, n, sizeof(char *), [](const void *a, const void *b) {
        return istrcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
      });
      break;
  }
  return true;
}

// An ordering on the first value alone: {1, 2} and {1, 3} compare as 0 although operator== tells
// them apart. An empty field sorts before a filled one, and fields of different types sort by type
// code.
int DBField::Compare(const DBField &b) const {
  if (this == &b) return 0;
  if (b.nv <= 0) return GetNV();
  if (nv <= 0) return -1;
  if (dt != b.dt) return static_cast<int>(dt) - static_cast<int>(b.dt);
  switch (dt) {
    case DBDTint:
      return CmpNum(GetInt(0), b.GetInt(0));
    case DBDTfloat:
      return CmpNum(GetFloat(0), b.GetFloat(0));
    case DBDTstring:
      return strcmp_nc(Str(0), b.Str(0));
    default:
      DMESSAGE(DMCparameter, "Unknown data type in field compare");
      return 0;
  }
}

// Count, type and order of values all have to agree. Floats are compared through RealClose with
// 1e-6, strings through istrcmp.
bool DBField::operator==(const DBField &b) const {
  if (this == &b) return true;
  if (GetNV() != b.GetNV()) return false;
  if (GetNV() == 0) return true;
  if (dt != b.dt) return false;
  int n = GetNV();
  switch (dt) {
    case DBDTint: {
      const auto *x = static_cast<const int32_t *>(Data());
      const auto *y = static_cast<const int32_t *>(b.Data());
      if (!x || !y) return x == y;
      for (int i = 0; i < n; i++)
        if (x[i] != y[i]) return false;
      return true;
    }
    case DBDTfloat: {
      const auto *x = static_cast<const float *>(Data());
      const auto *y = static_cast<const float *>(b.Data());
      if (!x || !y) return x == y;
      for (int i = 0; i < n; i++)
        if (!RealClose(x[i], y[i], 1e-6f)) return false;
      return true;
    }
    case DBDTstring: {
      if (n > DB_MAXVALUES) {
        DMESSAGE(DMCparameter, "Too many strings in field compare");
        n = DB_MAXVALUES;
      }
      const char *x[DB_MAXVALUES], *y[DB_MAXVALUES];
      Collect(x, n);
      b.Collect(y, n);
      for (int i = 0; i < n; i++)
        if (istrcmp(x[i], y[i])) return false;
      return true;
    }
    default:
      return false;
  }
}

// True when at least one value lies in the range, both ends included. A field of another type does
// not match.
bool DBField::MatchRange(long lo, long hi) const {
  if (dt != DBDTint || nv <= 0) return false;
  const auto *ip = static_cast<const int32_t *>(Data());
  if (ip == NULL) {
    DASSERT(ip != NULL);
    return false;
  }
  for (int i = 0; i < nv; i++)
    if (lo <= ip[i] && ip[i] <= hi) return true;
  return false;
}

bool DBField::MatchRange(float lo, float hi) const {
  if (dt != DBDTfloat || nv <= 0) return false;
  const auto *fp = static_cast<const float *>(Data());
  if (fp == NULL) {
    DASSERT(fp != NULL);
    return false;
  }
  // A range that is nearly a point is widened so rounding does not defeat it: lo = hi = 2 gives c
  // = 0.000004 and a range of about 1.999996 to 2.000004.
  if (RealClose(lo, hi, 1e-6f)) {
    float c = std::fabs(lo + hi) * 1e-6f;
    lo -= c, hi += c;
  }
  for (int i = 0; i < nv; i++)
    if (lo <= fp[i] && fp[i] <= hi) return true;
  return false;
}

bool DBField::MatchRange(const char *lo, const char *hi) const {
  if (dt != DBDTstring || nv <= 0 || !lo || !hi) return false;
  const char *cp = static_cast<const char *>(Data());
  if (cp == NULL) {
    DASSERT(cp != NULL);
    return false;
  }
  int n = nv < DB_MAXVALUES ? nv : DB_MAXVALUES;
  const char *s[DB_MAXVALUES];
  Collect(s, n);
  for (int i = 0; i < n; i++)
    if (istrcmp(lo, s[i]) <= 0 && istrcmp(s[i], hi) <= 0) return true;
  return false;
}

// Each pair lo[i], hi[i] needs some value of this field inside it. The field {5, 20} matches lo
// {1, 10} with hi {6, 30}, but not with hi {6, 15}, because no value lies in 10 to 15.
bool DBField::MatchRange(const DBField &lo, const DBField &hi) const {
  if (nv <= 0 || lo.nv <= 0 || hi.nv <= 0 || lo.nv != hi.nv) return false;
  if (dt != lo.dt || dt != hi.dt) return false;
  int n = lo.nv < DB_MAXVALUES ? lo.nv : DB_MAXVALUES;
  for (int i = 0; i < n; i++) {
    bool ok;
    switch (dt) {
      case DBDTint:
        ok = MatchRange(lo.GetInt(i), hi.GetInt(i));
        break;
      case DBDTfloat:
        ok = MatchRange(lo.GetFloat(i), hi.GetFloat(i));
        break;
      case DBDTstring:
        ok = MatchRange(lo.Str(i), hi.Str(i));
        break;
      default:
        DMESSAGE(DMCparameter, "Unknown data type in range match");
        return false;
    }
    if (!ok) return false;
  }
  return true;
}

unsigned long DBField::Hash(int nbits) const {
  if (nv <= 0) return 0;
  switch (dt) {
    case DBDTint:
    case DBDTfloat: {
      const auto *d = static_cast<const int32_t *>(Data());
      if (!d) return 0;
      // Hash the big-endian bytes so the value is the same on every platform.
      unsigned char small[4 * 16];
      // Up to 16 values are hashed from the stack buffer; longer arrays borrow memory, which is
      // freed before returning.
      unsigned char *buf = nv <= 16 ? small : static_cast<unsigned char *>(malloc(4 * nv));
      if (!buf) {
        DMESSAGE(DMCmemory, "Out of memory in DBField::Hash");
        return 0;
      }
      for (int i = 0; i < nv; i++) BigEndian32(d[i], buf + 4 * i);
      unsigned long h = memhash(buf, 4 * nv, nbits);
      if (buf != small) free(buf);
      return h;
    }
    case DBDTstring: {
      if (nv == 1) {
        const char *s = Str(0);
        return s ? memhash(s, static_cast<int>(strlen(s)), nbits) : 0;
      }
      unsigned long h = 0;
      const char *s = nullptr;
      // The hashes are joined by exclusive or, so the order of strings does not affect the result.
      // Number arrays are hashed as one run of bytes, where order counts.
      for (int i = 0; i < nv; i++) {
        // In a packed run each string is reached from the end of the one before, which keeps the
        // loop to a single pass.
        s = (fl & DBFLpacked) ? (i ? s + strlen(s) + 1 : Str(0)) : Str(i);
        if (s) h ^= memhash(s, static_cast<int>(strlen(s)), nbits);
      }
      return h;
    }
    default:
      DMESSAGE(DMCdata, "Botched type in DBField::Hash");
      return 0;
  }
}

// Set operators. Each side contributes at most DB_MAXVALUES values and the
// result holds at most DB_MAXVALUES; values are gathered into fixed arrays.
namespace {

enum SetOp { kAppend, kUnion, kIntersect, kDiffer };

// One operand of a set operation. Gather fills just the array that matches dt; entries of s point
// at the field's own strings, so that field must stay unchanged until the result is stored.
struct Values {
  int n = 0;
  DBDataType dt = DBDTunknown;
  int32_t i[DB_MAXVALUES];
  float f[DB_MAXVALUES];
  const char *s[DB_MAXVALUES];
};

void Gather(const DBField &fld, Values &out) {
  out.dt = fld.GetDT();
  out.n = fld.GetNV() < DB_MAXVALUES ? fld.GetNV() : DB_MAXVALUES;
  switch (out.dt) {
    case DBDTint: {
      long tmp[DB_MAXVALUES];
      out.n = fld.Get(tmp, out.n);
      for (int k = 0; k < out.n; k++) out.i[k] = static_cast<int32_t>(tmp[k]);
      break;
    }
    case DBDTfloat:
      out.n = fld.Get(out.f, out.n);
      break;
    case DBDTstring:
      out.n = fld.Get(out.s, out.n);
      break;
    default:
      out.n = 0;
  }
}

// Looks for value k of from anywhere in set. Both must have the same type, which Combine checks
// before calling.
bool Found(const Values &set, const Values &from, int k) {
  for (int j = 0; j < set.n; j++) {
    switch (set.dt) {
      case DBDTint:
        if (set.i[j] == from.i[k]) return true;
        break;
      case DBDTfloat:
        if (RealClose(from.f[k], set.f[j], 1e-6f)) return true;
        break;
      default:
        if (!istrcmp(from.s[k], set.s[j])) return true;
        break;
    }
  }
  return false;
}

void Put(Values &dst, const Values &src, int k) {
  // A full result drops further values silently: with a limit of 512, appending 200 values to 400
  // keeps the first 112 of them.
  if (dst.n >= DB_MAXVALUES) return;
  dst.i[dst.n] = src.i[k], dst.f[dst.n] = src.f[k], dst.s[dst.n] = src.s[k];
  ++dst.n;
}

void Store(DBField &fld, const Values &r) {
  switch (r.dt) {
    case DBDTint: {
      long tmp[DB_MAXVALUES];
      for (int k = 0; k < r.n; k++) tmp[k] = r.i[k];
      fld.Set(tmp, r.n);
      break;
    }
    case DBDTfloat:
      fld.Set(r.f, r.n);
      break;
    default:
      fld.Set(r.s, r.n);  // interns before releasing fld's old strings
      break;
  }
}

// Replaces a with the result of op on a and b. Empty operands and mismatched types are settled
// before any values are gathered; a mismatch is reported and leaves a as it was.
void Combine(DBField &a, const DBField &b, SetOp op, const char *name) {
  if (&a == &b) {
    DBField copy(b);  // a changes while b is read
    Combine(a, copy, op, name);
    return;
  }
  // With nothing in b, an intersection is empty and the other three operations leave a unchanged.
  if (b.GetNV() == 0) {
    if (op == kIntersect) a.Clear();
    return;
  }
  // With nothing in a, append and union become a plain copy of b, while intersection and
  // difference stay empty.
  if (a.GetNV() == 0) {
    if (op == kAppend || op == kUnion) a = b;
    return;
  }
  if (a.GetDT() != b.GetDT() ||
      (a.GetDT() != DBDTint && a.GetDT() != DBDTfloat && a.GetDT() != DBDTstring)) {
    DMESSAGEF(DMCparameter, "Mismatched types in DBField::operator%s()", name);
    return;
  }
  // Three value sets of 512 values each: about 24 KB, too large for the
  // stack of a deep caller, so taken from the heap for this operation.
  const std::unique_ptr<Values[]> sets(new Values[3]);
  Values &va = sets[0], &vb = sets[1], &vr = sets[2];
  Gather(a, va);
  Gather(b, vb);
  vr.n = 0;
  vr.dt = va.dt;
  switch (op) {
    case kAppend:
      for (int k = 0; k < va.n; k++) Put(vr, va, k);
      for (int k = 0; k < vb.n; k++) Put(vr, vb, k);
      break;
    case kUnion:
      // New values are checked against a alone, so repeats inside one operand survive: {1, 1} and
      // {2, 2} give {1, 1, 2, 2}.
      for (int k = 0; k < va.n; k++) Put(vr, va, k);
      for (int k = 0; k < vb.n; k++)
        if (!Found(va, vb, k)) Put(vr, vb, k);
      break;
    case kIntersect:
      // Order and repeats come from a: {3, 1, 3} intersected with {3} gives {3, 3}.
      for (int k = 0; k < va.n; k++)
        if (Found(vb, va, k)) Put(vr, va, k);
      break;
    case kDiffer:
      for (int k = 0; k < va.n; k++)
        if (!Found(vb, va, k)) Put(vr, va, k);
      break;
  }
  if (vr.n == 0)
    a.Clear();
  else
    Store(a, vr);
}

}  // namespace

// Appends without looking for duplicates: {1, 2} += {2, 3} gives {1, 2, 2, 3}.
DBField &DBField::operator+=(const DBField &b) {
  Combine(*this, b, kAppend, "+=");
  return *this;
}
// Adds the values of b that are not yet present: {1, 2} |= {2, 3} gives {1, 2, 3}.
DBField &DBField::operator|=(const DBField &b) {
  Combine(*this, b, kUnion, "|=");
  return *this;
}
DBField &DBField::operator&=(const DBField &b) {
  Combine(*this, b, kIntersect, "&=");
  return *this;
}
// Removes every value that also occurs in b: {1, 2} -= {2, 3} gives {1}.
DBField &DBField::operator-=(const DBField &b) {
  Combine(*this, b, kDiffer, "-=");
  return *this;
}
