// Record block images: layout checks, heap allocation, string sharing,
// compaction and byte-order conversion. See dbblock.h for the layout.
//
// Everything here works on untrusted images: a block read from a file is
// checked (BlockOK, Consistent) before any slot's data is followed, and all
// address arithmetic is done in 64 bits and bounded by the block.
#include "db/dbblock.h"

#include <cstring>
#include <vector>

#include "base/dmessage.h"

namespace {

constexpr int64_t kEnd = DB_BLOCKSIZE;

int RoundUp4(int n) {
  return (n + 3) & ~3;
}

uint16_t Swap16(uint16_t x) {
  return __builtin_bswap16(x);
}
uint32_t Swap32(uint32_t x) {
  return __builtin_bswap32(x);
}
int16_t Swap16s(int16_t x) {
  return static_cast<int16_t>(Swap16(static_cast<uint16_t>(x)));
}
int32_t Swap32s(int32_t x) {
  return static_cast<int32_t>(Swap32(static_cast<uint32_t>(x)));
}

// Whether a slot keeps data in the heap: several values, or one string.
bool HasHeapData(const DBBlockField &f) {
  return f.nv > 1 || (f.nv == 1 && f.dt == DBBTstring);
}

// Position within the block of slot f's data.
int64_t DataPos(const DBRecordBlock *rb, const DBBlockField *f) {
  return (reinterpret_cast<const char *>(f) - rb->Base()) + static_cast<int64_t>(f->v.offset);
}

// Bytes of heap data of a slot whose data starts at pos, or -1 when it does
// not end within the block. Strings are measured through their terminators.
int64_t DataLength(const DBRecordBlock *rb, const DBBlockField &f, int64_t pos) {
  if (pos < 0 || pos >= kEnd) return -1;
  if (f.dt == DBBTint || f.dt == DBBTfloat) {
    int64_t n = static_cast<int64_t>(f.nv) * 4;
    return pos + n <= kEnd ? n : -1;
  }
  const char *p = rb->Base() + pos;
  const char *end = rb->Base() + kEnd;
  for (int i = 0; i < f.nv; ++i) {
    const void *z = memchr(p, '\0', end - p);
    if (!z) return -1;
    p = static_cast<const char *>(z) + 1;
  }
  return p - (rb->Base() + pos);
}

}  // namespace

void DBRecordBlock::Init() {
  memset(this, 0, sizeof *this);
  magic = DB_BLOCKMAGIC;
}

bool DBRecordBlock::BlockOK() const {
  if (magic != DB_BLOCKMAGIC) return false;
  if (nfields < 0 || nfields > DB_MAXBLOCKFIELDS) return false;
  if (nrecords < 0 || nrawbytes < 0 || nrawbytes > DB_BLOCKDATA) return false;
  if (nrecords > 0 && nfields == 0) return false;
  return int64_t{8} * nfields * nrecords + nrawbytes <= DB_BLOCKDATA;
}

int DBRecordBlock::NBytesFree() const {
  return DB_BLOCKDATA - nrawbytes - 8 * nfields * nrecords;
}

int DBRecordBlock::NRecordsFree() const {
  if (nfields <= 0) return 64;
  if (nrecords <= 0) return DB_SLOTSPERBLOCK / nfields;
  return NBytesFree() / (8 * nfields + nrawbytes / nrecords);
}

char *DBRecordBlock::Balloc(int n) {
  if (n < 0) return nullptr;
  int size = RoundUp4(n);
  if (size > NBytesFree()) return nullptr;
  nrawbytes += size;
  return Base() + HeapStart();
}

DBBlockField *DBRecordBlock::GetRecordB(int r) {
  if (r < 0 || r >= nrecords || nfields <= 0) return nullptr;
  return &fieldarr[r * nfields];
}

const DBBlockField *DBRecordBlock::GetRecordB(int r) const {
  return const_cast<DBRecordBlock *>(this)->GetRecordB(r);
}

DBBlockField *DBRecordBlock::NewRecordB() {
  if (nfields <= 0 || NBytesFree() < 8 * nfields) return nullptr;
  DBBlockField *f = &fieldarr[nrecords * nfields];
  memset(f, 0, sizeof(DBBlockField) * nfields);
  ++nrecords;
  return f;
}

bool DBRecordBlock::DeleteRecordB(int r) {
  if (r < 0 || r >= nrecords) return false;
  if (nrecords == 1) {
    Init();
    return true;
  }
  const int first = (r + 1) * nfields, last = nrecords * nfields;
  const int32_t shift = 8 * nfields;  // each moved slot's data is that much further away
  for (int s = first; s < last; ++s) {
    DBBlockField f = fieldarr[s];
    if (f.fl & DBBFoffset) f.v.offset += shift;
    fieldarr[s - nfields] = f;
  }
  memset(&fieldarr[last - nfields], 0, sizeof(DBBlockField) * nfields);
  --nrecords;
  return true;
}

char *DBRecordBlock::MergeStrings(const char *const *strings, int n, DBHeapIndex *index) {
  if (n <= 0) return nullptr;
  // The run as it would be stored.
  std::vector<char> run;
  for (int i = 0; i < n; ++i) {
    const char *s = strings[i];
    if (!s) {
      DMESSAGE(DMCwarning, "NULL string in MergeStrings");
      s = "";
    }
    run.insert(run.end(), s, s + strlen(s) + 1);
  }
  if (run.size() > static_cast<size_t>(DB_BLOCKDATA)) return nullptr;
  const int size = static_cast<int>(run.size());
  const int limit = DB_BLOCKSIZE - RoundUp4(size);
  const int start = HeapStart();
  if (index) {
    int p = index->Find(this, run.data(), size, limit);
    if (p >= 0) return Base() + p;
  } else {
    for (int p = limit; p >= start; p -= 4) {
      const char *c = Base() + p;
      if (*c == run[0] && memcmp(c, run.data(), size) == 0) return Base() + p;
    }
  }
  char *m = Balloc(size);
  if (m) memcpy(m, run.data(), size);
  return m;
}

int DBRecordBlock::UnreferencedBytes() const {
  if (!BlockOK() || nrecords == 0) return nrawbytes > 0 ? nrawbytes : 0;
  const int firstWord = HeapStart() / 4, endWord = DB_BLOCKSIZE / 4;
  std::vector<bool> marked(endWord - firstWord, false);
  const int nslots = nfields * nrecords;
  int used = 0;
  for (int s = 0; s < nslots; ++s) {
    const DBBlockField &f = fieldarr[s];
    if (f.nv <= 0 || !(f.fl & DBBFoffset) || !HasHeapData(f)) continue;
    if (f.dt != DBBTint && f.dt != DBBTfloat && f.dt != DBBTstring) continue;
    const int64_t pos = DataPos(this, &f);
    const int64_t len = pos >= HeapStart() ? DataLength(this, f, pos) : -1;
    if (len < 0) continue;
    for (int64_t w = pos / 4; w < (pos + len + 3) / 4 && w < endWord; ++w)
      if (!marked[w - firstWord]) {
        marked[w - firstWord] = true;
        used += 4;
      }
  }
  return nrawbytes > used ? nrawbytes - used : 0;
}

int DBRecordBlock::HeapBytesOf(int r) const {
  const DBBlockField *rec = GetRecordB(r);
  if (!rec) return 0;
  int64_t n = 0;
  for (int j = 0; j < nfields; ++j) {
    const DBBlockField &f = rec[j];
    if (f.nv <= 0 || !(f.fl & DBBFoffset) || !HasHeapData(f)) continue;
    if (f.dt != DBBTint && f.dt != DBBTfloat && f.dt != DBBTstring) continue;
    const int64_t len = DataLength(this, f, DataPos(this, &f));
    if (len > 0) n += (len + 3) & ~int64_t{3};
  }
  return static_cast<int>(n);
}

bool DBRecordBlock::Compact() {
  if (!BlockOK() || nrawbytes <= 4) return true;
  if (nrecords == 0) {
    Init();
    return true;
  }
  // Words of the heap, counted from the front of the block: word w covers
  // bytes [4w, 4w + 4).
  const int firstWord = HeapStart() / 4, endWord = DB_BLOCKSIZE / 4;
  std::vector<bool> marked(endWord, false);
  const int nslots = nfields * nrecords;
  for (int s = 0; s < nslots; ++s) {
    const DBBlockField &f = fieldarr[s];
    if (f.nv <= 0) {
      if (f.fl & DBBFoffset) DMESSAGE(DMCwarning, "Illegal size in Compact");
      continue;
    }
    if (!HasHeapData(f)) continue;
    if (f.dt != DBBTint && f.dt != DBBTfloat && f.dt != DBBTstring) {
      DMESSAGE(DMCparameter, "Missing type in Compact");
      return false;
    }
    int64_t pos = DataPos(this, &f);
    int64_t len = (f.fl & DBBFoffset) && pos >= HeapStart() ? DataLength(this, f, pos) : -1;
    if (len < 0) {
      DMESSAGE(DMCwarning, "Bad offset pointer in Compact");
      continue;
    }
    for (int64_t w = pos / 4; w < (pos + len + 3) / 4; ++w) marked[w] = true;
  }
  // shift[w]: how far word w moves towards the end, in words.
  std::vector<int32_t> shift(endWord, 0);
  int32_t gap = 0;
  for (int w = endWord - 1; w >= firstWord; --w) {
    if (marked[w])
      shift[w] = gap;
    else
      ++gap;
  }
  if (gap == 0) return true;
  for (int w = endWord - 1; w >= firstWord; --w)
    if (marked[w] && shift[w]) memmove(Base() + 4 * (w + shift[w]), Base() + 4 * w, 4);
  memset(Base() + HeapStart(), 0, 4 * gap);
  nrawbytes -= 4 * gap;
  for (int s = 0; s < nslots; ++s) {
    DBBlockField &f = fieldarr[s];
    if (f.nv <= 0 || !(f.fl & DBBFoffset) || !HasHeapData(f)) continue;
    int64_t pos = DataPos(this, &f);
    if (pos < 0 || pos >= kEnd) continue;  // reported above
    int64_t moved = pos + 4 * int64_t{shift[pos / 4]};
    if (moved < HeapStart() || moved >= kEnd) {
      DMESSAGE(DMCassert, "SetOffsetArray failed in Compact");
      return false;
    }
    f.v.offset += 4 * shift[pos / 4];
  }
  return true;
}

// Checks the records [first, last) of a sane block whose width fits the
// schema; the slot rules of Consistent.
bool DBRecordBlock::RecordsConsistent(int first, int last, const DBBlockSchema *schema) const {
  const int heapStart = HeapStart();
  // When the block ends in a terminator, every single string found in the
  // heap is terminated within the block.
  const bool endsTerminated = Base()[kEnd - 1] == '\0';
  // The first 4 bytes of a slot holding one value of a field's declared type
  // (type, flags, count 1), for a quick path through the usual case.
  uint32_t single[DB_MAXBLOCKFIELDS];
  for (int j = 0; j < nfields; ++j) {
    DBBlockField f{};
    f.dt = schema ? schema->dtype[j] : 0;
    f.fl = f.dt == DBBTstring ? DBBFoffset : 0;
    f.nv = 1;
    memcpy(&single[j], &f, 4);
    if (!f.dt) single[j] = 0;  // any type: no quick path
  }
  for (int r = first; r < last; ++r) {
    const DBBlockField *rec = &fieldarr[r * nfields];
    for (int j = 0; j < nfields; ++j) {
      const DBBlockField &f = rec[j];
      uint32_t head;
      memcpy(&head, &f, 4);
      if (head == single[j]) {
        if (f.dt != DBBTstring) continue;
        int64_t pos = DataPos(this, &f);
        if (pos >= heapStart && pos < kEnd && endsTerminated) continue;
      }
      if (f.nv <= 0) {
        if (f.nv < 0) return false;
        continue;
      }
      if (f.dt != DBBTint && f.dt != DBBTfloat && f.dt != DBBTstring) return false;
      if (schema) {
        uint8_t want = schema->dtype[j];
        if (want && want != f.dt) return false;
        if (f.nv > 1 && !schema->multi[j]) return false;
      }
      // Only the forms a block stores are accepted, so that the record layer
      // never meets a combination it does not expect.
      uint8_t form;
      if (f.nv > 1)
        form =
            f.dt == DBBTstring ? (DBBFarray | DBBFpacked | DBBFoffset) : (DBBFarray | DBBFoffset);
      else
        form = f.dt == DBBTstring ? DBBFoffset : 0;
      if (f.fl != form) return false;
      if (!form) continue;
      int64_t pos = DataPos(this, &f);
      if (pos < heapStart || pos >= kEnd) return false;
      // Numbers are read in place as 4-byte values; the heap keeps them aligned.
      if (f.dt != DBBTstring && pos % 4) return false;
      if (f.nv == 1 && f.dt == DBBTstring && endsTerminated) continue;
      if (DataLength(this, f, pos) < 0) return false;
    }
  }
  return true;
}

bool DBRecordBlock::Consistent(const DBBlockSchema *schema) const {
  if (!BlockOK()) return false;
  if (nrecords == 0) return true;
  if (schema && nfields > schema->nfields) return false;
  return RecordsConsistent(0, nrecords, schema);
}

bool DBRecordBlock::ConsistentFrom(int first, const DBBlockSchema *schema) const {
  if (!BlockOK()) return false;
  if (nrecords == 0) return true;
  if (schema && nfields > schema->nfields) return false;
  return RecordsConsistent(first < 0 ? 0 : first, nrecords, schema);
}

bool DBRecordBlock::RecordConsistent(int r, const DBBlockSchema *schema) const {
  if (!BlockOK() || r < 0 || r >= nrecords) return false;
  if (schema && nfields > schema->nfields) return false;
  return RecordsConsistent(r, r + 1, schema);
}

bool DBRecordBlock::SwapBlock() {
  const bool foreign = IsSwapped();
  if (foreign) {
    magic = Swap16(magic);
    nfields = Swap16s(nfields);
    nrecords = Swap32s(nrecords);
    nrawbytes = Swap32s(nrawbytes);
  }
  if (!BlockOK()) return false;
  const int nslots = nfields * nrecords;
  if (foreign)
    for (int s = 0; s < nslots; ++s) fieldarr[s].nv = Swap16s(fieldarr[s].nv);
  for (int s = 0; s < nslots; ++s) {
    DBBlockField &f = fieldarr[s];
    if (f.nv <= 0) continue;
    if (f.nv == 1 && !(f.fl & DBBFarray)) {
      if (f.dt == DBBTint || f.dt == DBBTfloat || f.dt == DBBTstring) {
        f.v.bits = Swap32(f.v.bits);
        continue;
      }
      DMESSAGE(DMCdata, "Unknown data type in SwapBlock");
      return false;
    }
    if (f.dt != DBBTint && f.dt != DBBTfloat && f.dt != DBBTstring) {
      DMESSAGE(DMCdata, "Unknown array type in SwapBlock");
      return false;
    }
    if (foreign) f.v.bits = Swap32(f.v.bits);
    if (f.dt != DBBTstring) {
      int64_t pos = DataPos(this, &f);
      if (pos < HeapStart() || pos + int64_t{4} * f.nv > kEnd) return false;
      char *p = Base() + pos;
      for (int i = 0; i < f.nv; ++i, p += 4) {
        uint32_t x;
        memcpy(&x, p, 4);
        x = Swap32(x);
        memcpy(p, &x, 4);
      }
    }
    if (!foreign) f.v.bits = Swap32(f.v.bits);
  }
  if (!foreign) {
    for (int s = 0; s < nslots; ++s) fieldarr[s].nv = Swap16s(fieldarr[s].nv);
    magic = Swap16(magic);
    nfields = Swap16s(nfields);
    nrecords = Swap32s(nrecords);
    nrawbytes = Swap32s(nrawbytes);
  }
  return true;
}

// ---------------------------------------------------------------------------
// DBHeapIndex

DBHeapIndex::DBHeapIndex() : block(nullptr), indexedFrom(-1) {}

void DBHeapIndex::Add(const DBRecordBlock *rb, int pos) {
  uint32_t word;
  memcpy(&word, rb->Base() + pos, 4);
  uint32_t b = Bucket(word);
  int32_t q = pos / 4;
  next[q] = -1;
  if (head[b] < 0)
    head[b] = q;
  else
    next[tail[b]] = q;
  tail[b] = q;
  ++count[b];
}

void DBHeapIndex::Update(const DBRecordBlock *rb) {
  const int start = rb->HeapStart();
  if (rb != block || indexedFrom < 0 || start > indexedFrom) {
    for (int32_t &h : head) h = -1;
    for (int32_t &c : count) c = 0;
    block = rb;
    indexedFrom = DB_BLOCKSIZE;
  }
  // Positions are added from high to low, so every chain runs downwards.
  int p = indexedFrom - 4;
  for (; p >= start; p -= 4) Add(rb, p);
  indexedFrom = p + 4;
}

int DBHeapIndex::Find(const DBRecordBlock *rb, const char *run, int size, int limit) {
  const int start = rb->HeapStart();
  if (size < 4) {
    // Too short for a word key: compare the leading bytes of each word.
    for (int p = limit; p >= start; p -= 4)
      if (memcmp(rb->Base() + p, run, size) == 0) return p;
    return -1;
  }
  Update(rb);
  // A match at p holds every whole word of the run at its offset, so the
  // chain of any one of them lists every match; take the shortest.
  int best = 0;
  uint32_t bestBucket = 0;
  for (int k = 0; 4 * k + 4 <= size; ++k) {
    uint32_t word;
    memcpy(&word, run + 4 * k, 4);
    uint32_t b = Bucket(word);
    if (k == 0 || count[b] < count[bestBucket]) {
      best = k;
      bestBucket = b;
    }
  }
  for (int32_t q = head[bestBucket]; q >= 0; q = next[q]) {
    int p = 4 * (q - best);
    if (p > limit) continue;
    if (p < start) break;
    if (memcmp(rb->Base() + p, run, size) == 0) return p;
  }
  return -1;
}
