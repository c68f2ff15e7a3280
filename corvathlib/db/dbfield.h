// DBField: one typed field of a record, holding zero, one or several values.
//
// A field is exactly 8 bytes, and that is also its layout inside a record
// block on disk:
//
//   byte 0      dt   data type of all values (DBDataType)
//   byte 1      fl   storage flags (DBFL*)
//   bytes 2-3   nv   value count, signed; 0 or less means empty
//   bytes 4-7   v    one integer or float, or a reference to the data
//
// Storage forms (nv, fl, v):
//
//   empty                         0   0       0 (all 8 bytes zero)
//   one integer or float          1   0       the value itself
//   one owned string              1   owned   pool string (strlink)
//   one borrowed string           1   0       the caller's string, not copied
//   owned int/float array         n   3       heap array of n 32-bit values
//   owned string array            n   3       heap array of n pool strings
//   in-block int/float array      n   9       offset to n 32-bit values
//   in-block string               1   8       offset to the string's bytes
//   in-block string array         n   13      offset to n packed strings
//   view                          as source, without owned and offset bits:
//                                 the address of the source's data
//
// Offsets are signed byte distances from the field's own first byte, so a
// field inside a block stays valid wherever the block is loaded. Addresses do
// not fit in 32 bits on a 64-bit platform, so the other reference forms keep
// a 32-bit handle into a process-wide address table instead; a handle belongs
// to exactly one field and is released when that field is cleared. Only the
// in-block forms ever appear inside a block.
//
// Invariant: a single integer or float is always inline. A field refers to
// data exactly when nv > 0, it is not a single integer or float, and v is
// nonzero. Copying a field always yields owned, unpacked storage.
//
// Single-threaded: the address table and the string pool are process-wide
// and unguarded (the conversion buffers of GetString are per thread).
#ifndef OSTRAVUE_DBFIELD_H
#define OSTRAVUE_DBFIELD_H

#include <cstdint>
#include <iosfwd>

enum DBDataType { DBDTunknown = 0, DBDTint = 1, DBDTfloat = 2, DBDTstring = 3 };

// Storage flags of DBField::fl.
enum {
  DBFLarray = 1,   // several values, reached through v
  DBFLowned = 2,   // the field owns its storage and frees it when cleared
  DBFLpacked = 4,  // strings stored back to back rather than as pointers
  DBFLoffset = 8   // v is a byte offset from the field to its data
};

// Limit of the values that take part in set operators, equality, range
// matching and the text form.
constexpr int DB_MAXVALUES = 512;

// Size of the buffer that collects a field's text when reading.
constexpr int DB_READBUFSIZ = 8192;

class DBField {
 public:
  DBField() { Zero(); }
  explicit DBField(float f) { Zero(), Set(f); }
  // A borrowed single string: s is not copied and must outlive the field.
  explicit DBField(const char *s);
  DBField(const DBField &src) { Zero(), *this = src; }
  ~DBField() { Clear(); }

  // Deep copy into owned storage.
  DBField &operator=(const DBField &src);
  // A view of *src: the same values, borrowed, with offsets resolved.
  DBField &operator=(const DBField *src);
  DBField &operator=(float f) { return Set(f), *this; }
  DBField &operator=(const char *s);  // borrowed, as the constructor

  void Set(long x);
  void Set(float x);
  void Set(const char *s);  // one owned pool string; null only clears
  // n == 1 is the single form, n <= 0 clears; otherwise an owned array.
  void Set(const long *a, int n);
  void Set(const float *a, int n);
  void Set(const char *const *a, int n);
  // Splits text at each sep into at most DB_MAXVALUES strings. Returns the
  // number stored; null text returns 0 unchanged, empty text clears.
  int SetText(const char *text, int sep);
  // Makes this an in-block field whose data lies at data (which must be
  // within 2 GiB of the field). False for n <= 0, for one integer or float,
  // for an unknown type or without data.
  bool SetOffsetArray(DBDataType type, int n, const void *data);
  void Clear();
  // Sorts two or more values ascending (strings by istrcmp), copying a
  // borrowed or in-block field into owned storage first.
  bool SortArray();

  int GetNV() const { return nv > 0 ? nv : 0; }
  DBDataType GetDT() const { return static_cast<DBDataType>(dt); }
  bool HasPointer() const;
  // Address of the data; null for an empty field or a single inline value.
  const void *GetPointer() const;
  // Address of value i (the string itself for strings; v for a single inline
  // value); null out of range.
  const void *GetPointer(int i) const;

  // Copy at most n values of the field's own type; 0 for another type.
  int Get(long *out, int n) const;
  int Get(float *out, int n) const;
  int Get(const char **out, int n) const;
  // String i cut to len - 1 characters and terminated.
  bool Get(char *buf, int len, int i) const;
  // Value i alone (an owned copy for strings).
  bool Get(DBField *out, int i) const;
  long GetInt(int i = 0) const;
  float GetFloat(int i = 0) const;
  // Numbers are formatted into one of 32 rotating buffers of the calling
  // thread: the text stays valid until 32 further conversions.
  const char *GetString(int i = 0) const;

  // Ordering by first values; see the .cpp for the exact rules.
  int Compare(const DBField &b) const;
  bool operator==(const DBField &b) const;
  bool operator!=(const DBField &b) const { return !(*this == b); }

  bool MatchRange(long lo, long hi) const;
  bool MatchRange(float lo, float hi) const;
  bool MatchRange(const char *lo, const char *hi) const;
  bool MatchRange(const DBField &lo, const DBField &hi) const;
  bool Match(long x) const { return MatchRange(x, x); }
  bool Match(float x) const { return MatchRange(x, x); }
  bool Match(const char *x) const { return MatchRange(x, x); }
  bool Match(const DBField &x) const { return MatchRange(x, x); }

  // memhash of the values; several strings combine by XOR, so their order
  // does not matter.
  unsigned long Hash(int nbits) const;

  // Set operators (both fields of one type; see the .cpp).
  DBField &operator+=(const DBField &b);
  DBField &operator|=(const DBField &b);
  DBField &operator&=(const DBField &b);
  DBField &operator-=(const DBField &b);

  uint8_t dt;
  uint8_t fl;
  int16_t nv;
  union {
    int32_t mint;
    float mfloat;
    uint32_t str;     // handle of one string
    uint32_t aint;    // handle of an integer array
    uint32_t afloat;  // handle of a float array
    uint32_t astr;    // handle of a string-pointer array or packed run
    int32_t offset;   // in-block forms
    uint32_t ptr;     // any handle
  } v;

 private:
  void Zero() { dt = 0, fl = 0, nv = 0, v.ptr = 0; }
  bool IsInline() const { return nv == 1 && !(fl & DBFLarray) && dt != DBDTstring; }
  const void *Data() const;
  const char *Str(int i) const;
  // Replaces the contents by those of tmp, which is left empty.
  void Take(DBField &tmp);
  // An owned array of n 32-bit values copied from words (n >= 2).
  void SetWords(DBDataType type, const void *words, int n);
  // Makes this empty field a copy of src's owned, unpacked strings.
  void CopyOwnedStrings(const DBField &src);
  void Collect(const char **out, int n) const;
};

static_assert(sizeof(DBField) == 8, "a field must stay 8 bytes: it is the block slot layout");

// Text form: values separated by commas, numbers in decimal or %e form,
// strings quoted with \t \n \r \" \\ escapes. See dbfield_text.cpp.
std::ostream &operator<<(std::ostream &os, const DBField &f);
std::istream &operator>>(std::istream &is, DBField &f);

#endif
