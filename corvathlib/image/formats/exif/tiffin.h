// TIFFin: a small reader of TIFF directory structures, over a file or over a
// block of memory (an EXIF APP1 block is such a structure).
//
// Layout read here (offsets are from the start of the stream):
//
//   0  "II" (least significant byte first) or "MM" (most significant first)
//   2  42 (16 bits)
//   4  offset of the first directory (32 bits)
//
//   directory:  count (16 bits), count entries of 12 bytes, next offset (32)
//   entry:      tag (16) | type (16) | count (32) | value or value offset (32)
//
// The value itself sits in the last field, left-aligned, when count times the
// type's size is at most 4; otherwise that field holds the value's offset.
//
// Everything read here is untrusted: no seek goes past the stream's length,
// sizes are computed in 64 bits, and a directory chain that comes back to a
// directory it already passed is refused. All failures are quiet: calls
// return 0 or false and report nothing.
#ifndef OSTRAVUE_TIFFIN_H
#define OSTRAVUE_TIFFIN_H

#include <cstdint>
#include <istream>
#include <memory>

enum TIFFdatatype {
  TIFFany = 0,  // matches any type in requests
  TIFFunsigned_byte = 1,
  TIFFascii_string = 2,
  TIFFunsigned_short = 3,
  TIFFunsigned_long = 4,
  TIFFunsigned_rational = 5,
  TIFFsigned_byte = 6,
  TIFFundefined = 7,
  TIFFsigned_short = 8,
  TIFFsigned_long = 9,
  TIFFsigned_rational = 10,
  TIFFsingle_float = 11,
  TIFFdouble_float = 12
};

// Size in bytes of one value of each type, indexed by TIFFdatatype.
extern const int TIFFbytes_comp[13];

enum TIFFstate {
  TIFFgrabbed = 0,      // the stream is lent out; nothing else works
  TIFFunknown = 1,      // position undetermined
  TIFFbeforeMagic = 2,  // just attached, at the start
  TIFFbeforeTag = 3,    // at the start of the next directory entry
  TIFFafterTag = 4      // just after an entry's tag number
};

class TIFFin {
 public:
  // The stream over the file or memory block. While it is lent out
  // (TIFFgrabbed) it stays owned here; a Close meanwhile hands it over to
  // the borrower, whose ReleaseStream then deletes it.
  std::unique_ptr<std::istream> instr;
  TIFFstate state;
  uint32_t tifflen;   // length of the stream; no seek goes past it
  int32_t bigendian;  // 1 for "II" files, 0 for "MM" files (see GetWord)
  uint32_t firstpos;  // position of the current directory's first entry
  uint16_t ntags;     // entries in the current directory
  uint16_t tagnum;    // entries read so far

  TIFFin();
  TIFFin(const void *data, uint32_t length);
  ~TIFFin();
  TIFFin(const TIFFin &) = delete;
  TIFFin &operator=(const TIFFin &) = delete;

  // Opens a file (untranslated bytes) and checks its header.
  bool OpenFile(const char *name);
  // Copies length bytes into an in-memory stream and checks its header.
  // REQUIRES: data non-null and length > 8.
  bool UseBuffer(const void *data, uint32_t length);
  // Reads the byte-order mark and the magic 42; failure closes.
  bool check();
  // A stream exists and is not lent out.
  bool Ready() const;
  // Deletes the stream unless it is lent out.
  void Close();
  // Seeks to pos, never beyond tifflen; true when the stream is healthy.
  bool seek(uint32_t pos);
  // Reads n bytes (1 to 4) and assembles them in the file's byte order.
  // A short read gives 0 and leaves the stream failed.
  uint32_t getWord(int n);

  // Goes to directory n of the chain (0 = first). False for a zero or bad
  // offset, a chain shorter than n, or a chain that loops.
  bool SetIFD(int n);
  // Goes to the directory at a given non-zero offset (sub-directories).
  bool SeekIFD(uint32_t offset);

  // Tag number of the first or next entry of the current directory; 0 when
  // the directory is exhausted or on error. Afterwards the reader stands
  // after that tag number (TIFFafterTag).
  int FirstTag();
  int NextTag();
  // Scans the current directory from its start for a tag.
  bool FindTag(int tag);

  // The type of the current entry (TIFFafterTag required), TIFFany if none.
  TIFFdatatype EntryType();

  // First value of an entry (tag 0: the current one) as an integer: bytes and
  // shorts (signed types sign-extended), longs as they are; else 0.
  int32_t GetInteger(int tag);
  // First value as a real: bytes, shorts, longs, rationals (0 for a zero
  // denominator) and single floats; any other type gives 0.
  double GetReal(int tag);
  // Reads up to count values of the current entry into buffer; returns how
  // many. type, unless TIFFany, must equal the entry's type. size 0 is the
  // natural size (4 for rationals, delivered as float); otherwise it must be
  // the natural size, except that rationals may be delivered as float (4) or
  // double (8). ASCII gives at most count - 1 characters and a NUL.
  int GetData(void *buffer, TIFFdatatype type, int count, int size);
  // FindTag, then GetData of one value (512 characters for ASCII).
  bool GetTagValue(int tag, void *buffer, TIFFdatatype type);

  // Seeks to pos and lends the stream out for reading a value directly.
  std::istream *GrabStream(uint32_t pos);
  // Takes the lent stream back, or deletes a stream that is not its own.
  void ReleaseStream(std::istream *s);

 private:
  bool readBytes(void *dst, uint32_t n);
  bool enterIFD(uint32_t offset);
  bool entryHeader(TIFFdatatype *type, uint32_t *count);
  bool valueStart(uint32_t count, int vsize, bool *inl);
};

#endif
