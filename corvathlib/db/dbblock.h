// The record block: the exact image of one fixed-size block of a database
// file, and the operations on a loaded image.
//
//   offset  size   member
//        0     2   magic      6770 (0x1A72); read as 29210 (0x721A) the block
//                             is in the other byte order
//        2     2   nfields    fields per record (0 in a block that never held
//                             a record); at most 128
//        4     4   nrecords   records stored
//        8     4   nrawbytes  heap bytes in use, counted back from the end
//       12 65536   fieldarr   8192 field slots of 8 bytes
//
//   +--------+----------------------------+ ... zero ... +-------------------+
//   | header | record 0 | record 1 | ...  |              | heap (strings and |
//   |        | nfields slots each ->      |              |  arrays) <- grows |
//   +--------+----------------------------+--------------+-------------------+
//   0        12                                  65548 - nrawbytes       65548
//
// Record r occupies the nfields slots from slot r * nfields. A slot is laid
// out as a field of the record layer: type (1 byte), flags (1 byte), value
// count (2 bytes), then the value itself or the signed byte offset from the
// slot's first byte to its data in the heap. The forms found in a block:
//
//   empty              all 8 bytes zero
//   one int or float   flags 0,  count 1, the value
//   one string         flags 8,  count 1, offset of its bytes
//   ints or floats     flags 9,  count n, offset of n 4-byte values
//   strings            flags 13, count n, offset of n packed NUL-terminated
//
// Every heap allocation is a multiple of 4 bytes. Multi-byte numbers are in
// the file's byte order; a loaded block is always converted to the
// platform's order before use.
#ifndef OSTRAVUE_DBBLOCK_H
#define OSTRAVUE_DBBLOCK_H

#include <cstddef>
#include <cstdint>

class DBFieldInfo;

enum {
  DB_BLOCKMAGIC = 6770,
  DB_BLOCKMAGIC_SWAPPED = 29210,
  DB_SLOTSPERBLOCK = 8192,
  DB_BLOCKDATA = 65536,  // bytes of slots and heap
  DB_BLOCKSIZE = 65548,  // bytes of a whole block
  DB_MAXBLOCKFIELDS = 128,
  DB_MAXSTRINGS = 512  // strings of one field stored by a block
};

// Slot flags, as in the record layer's fields.
enum {
  DBBFarray = 1,
  DBBFowned = 2,
  DBBFpacked = 4,
  DBBFoffset = 8,
};

// Data types of slots, as in the record layer.
enum { DBBTint = 1, DBBTfloat = 2, DBBTstring = 3 };

// One field slot of a block.
struct DBBlockField {
  uint8_t dt;
  uint8_t fl;
  int16_t nv;
  union {
    int32_t mint;
    float mfloat;
    int32_t offset;
    uint32_t bits;
  } v;
};
static_assert(sizeof(DBBlockField) == 8, "a block slot is 8 bytes");

// What a block needs to know of a schema to check itself against it.
struct DBBlockSchema {
  int nfields;
  uint8_t dtype[DB_MAXBLOCKFIELDS];  // 0 accepts any type
  bool multi[DB_MAXBLOCKFIELDS];     // the field may hold several values
};

class DBHeapIndex;

struct DBRecordBlock {
  uint16_t magic;
  int16_t nfields;
  int32_t nrecords;
  int32_t nrawbytes;
  DBBlockField fieldarr[DB_SLOTSPERBLOCK];

  // A fresh block: no fields, no records, empty heap, all bytes zero.
  void Init();
  // The header members are sane: native magic, 0..128 fields, a heap within
  // the block, records only with fields, and slots and heap fitting together.
  bool BlockOK() const;
  bool IsSwapped() const { return magic == DB_BLOCKMAGIC_SWAPPED; }

  // Free bytes between the slots and the heap.
  int NBytesFree() const;
  // Estimated room for further records, from the heap use per record so far.
  int NRecordsFree() const;

  // Reserves n bytes, rounded up to a multiple of 4, at the front of the
  // heap; null when they do not fit.
  char *Balloc(int n);
  // The first slot of record r, or null out of range.
  DBBlockField *GetRecordB(int r);
  const DBBlockField *GetRecordB(int r) const;
  // Appends a record of nfields zeroed slots; null when there is no room.
  DBBlockField *NewRecordB();
  // Removes record r, moving later records forward and re-pointing their heap
  // offsets; the heap is not touched. Removing the last record
  // re-initialises the block.
  bool DeleteRecordB(int r);

  // Places n strings as one packed run (each NUL-terminated) in the heap and
  // returns its address. An identical run already present at a 4-aligned
  // place of the heap is shared: the one nearest the end of the block is
  // returned and nothing is allocated. Null when there is no room. index,
  // when given, finds the same place as the full scan without scanning.
  char *MergeStrings(const char *const *strings, int n, DBHeapIndex *index = nullptr);

  // Closes the gaps left in the heap by deleted records: referenced data is
  // moved towards the end of the block, in order, and re-pointed; the bytes
  // freed at the front are zeroed. False when a slot's type is unknown (the
  // block is then unchanged) or a slot cannot be re-pointed.
  bool Compact();

  // Heap bytes that no slot references (gaps left by deleted records), at
  // the 4-byte granularity of the heap; what Compact would free.
  int UnreferencedBytes() const;
  // Heap bytes record r's data occupies, counted as if none of it were
  // shared with other records: an upper bound of what deleting it leaves
  // unreferenced.
  int HeapBytesOf(int r) const;

  // Every slot is in one of the stored forms and all heap data lies within
  // the block (strings terminated within it). With a schema the width must
  // not exceed its field count and values must match declared types and
  // value counts.
  bool Consistent(const DBBlockSchema *schema) const;
  bool Consistent(const DBFieldInfo *fi) const;
  // The same checks for record r alone (and the block's header members), so
  // that a block known to have been consistent can be re-checked record by
  // record as its records are used. Consistent is true exactly when this is
  // true for every record.
  bool RecordConsistent(int r, const DBBlockSchema *schema) const;
  // Consistent for the header members and the records from first on.
  bool ConsistentFrom(int first, const DBBlockSchema *schema) const;
  // Fills s from the schema fi (all types accepted when fi is null).
  static void MakeSchema(const DBFieldInfo *fi, DBBlockSchema *s);

  // Reverses the byte order of every multi-byte number, in either direction;
  // false (with a message) when the block is not sane or holds an unknown
  // type. A failed conversion may leave the block partly converted.
  bool SwapBlock();

  // Byte helpers. REQUIRES: p lies within this block.
  char *Base() { return reinterpret_cast<char *>(this); }
  const char *Base() const { return reinterpret_cast<const char *>(this); }
  // Address a slot's offset points at (no range check).
  const char *DataOf(const DBBlockField *f) const {
    return reinterpret_cast<const char *>(f) + f->v.offset;
  }
  int HeapStart() const { return DB_BLOCKSIZE - nrawbytes; }

 private:
  bool RecordsConsistent(int first, int last, const DBBlockSchema *schema) const;
};
static_assert(sizeof(DBRecordBlock) == DB_BLOCKSIZE, "a block image is 65548 bytes");
static_assert(offsetof(DBRecordBlock, fieldarr) == 12, "slots start at byte 12");

// Lookup structure over the 4-aligned words of one block's heap, so that
// MergeStrings finds shared runs without scanning the heap. It follows the
// heap as it grows at the front; any other change of the heap (compaction,
// deletion, re-initialisation, byte swapping, a heap that shrank) requires
// Invalidate(). Holds about 115 KiB.
class DBHeapIndex {
 public:
  DBHeapIndex();
  void Invalidate() { indexedFrom = -1; }
  // Highest 4-aligned position p with p + size <= end of block - pad, within
  // the heap, whose bytes equal run[0 .. size); -1 when none.
  int Find(const DBRecordBlock *rb, const char *run, int size, int limit);

 private:
  void Update(const DBRecordBlock *rb);
  void Add(const DBRecordBlock *rb, int pos);
  static uint32_t Bucket(uint32_t word) { return (word * 2654435761u) >> (32 - kBits); }

  enum { kBits = 12, kWords = DB_BLOCKSIZE / 4 + 1 };
  const DBRecordBlock *block;
  int indexedFrom;  // lowest position indexed; -1 when nothing is
  int32_t head[1 << kBits], tail[1 << kBits], count[1 << kBits];
  int32_t next[kWords];
};

#endif
