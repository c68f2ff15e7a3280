#include "db/dbstrings.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/dmessage.h"

namespace {

// One pool entry: the reference count and the text, allocated as one block
// so that the text's address identifies the entry.
struct PoolEntry {
  long nref;
  char text[1];
};

// The table: open addressing with linear probing, each slot holding an
// entry and its text's hash, so that a probe compares hashes without
// touching the entries and a lookup costs one cache line in the usual case.
// A power of two of slots, at most half of them used: it doubles as the
// entries grow and halves when they fall well below (down to the first
// size), so a bulk load's table is given back when its strings go.
struct Slot {
  uint64_t hash;  // 0: free
  PoolEntry *e;
};
constexpr size_t kFirstSlots = 16384;
Slot *table = nullptr;
size_t nslots = 0;
int pool_count;
// Open StrPoolBatch scopes, and the entries whose last reference went
// while one was open (count 0, still in the table).
int batch_depth;
std::vector<PoolEntry *> *batch_gone;

const char kNoMemory[] = "NoMemory";

// The pool's own hash of len bytes at s, never 0. It is not stored
// anywhere, so it is free to be fast: 8 bytes at a time.
uint64_t HashOf(const char *s, size_t len) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = len * kMul;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (i < len) {
    uint64_t w = 0;
    memcpy(&w, s + i, len - i);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  h ^= h >> 32;
  return h ? h : 1;
}

// Moves every entry to a table of n slots; keeps the present table when the
// new one cannot be allocated.
bool Resize(size_t n) {
  auto *bigger = static_cast<Slot *>(calloc(n, sizeof(Slot)));
  if (!bigger) return false;
  for (size_t i = 0; i < nslots; i++) {
    if (!table[i].hash) continue;
    size_t j = table[i].hash & (n - 1);
    while (bigger[j].hash) j = (j + 1) & (n - 1);
    bigger[j] = table[i];
  }
  free(table);
  table = bigger;
  nslots = n;
  return true;
}

// The slot holding the entry whose text is exactly s (found by its hash),
// or nslots when s is not an entry.
size_t FindPointer(const char *s) {
  if (!nslots) return 0;
  const uint64_t h = HashOf(s, strlen(s));
  for (size_t i = h & (nslots - 1); table[i].hash; i = (i + 1) & (nslots - 1))
    if (table[i].hash == h && table[i].e->text == s) return i;
  return nslots;
}

// Empties slot i, moving later entries of its probe run back so that every
// entry stays reachable from its home slot.
void Vacate(size_t i) {
  const size_t mask = nslots - 1;
  for (size_t j = (i + 1) & mask; table[j].hash; j = (j + 1) & mask) {
    const size_t home = table[j].hash & mask;
    // Entry j may fill the hole at i when its home lies outside (i, j].
    if (((j - home) & mask) >= ((j - i) & mask)) {
      table[i] = table[j];
      i = j;
    }
  }
  table[i] = Slot{0, nullptr};
}

// Step between successive byte positions for each width (index = nbits).
const int shiftinc[33] = {1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  3,  3,  5,  5,  5,  7, 7,
                          7, 7, 7, 7, 11, 13, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11};

}  // namespace

char *strlink(const char *s) {
  if (!s) return nullptr;
  const size_t n = strlen(s);
  const uint64_t h = HashOf(s, n);
  if (nslots) {
    for (size_t i = h & (nslots - 1); table[i].hash; i = (i + 1) & (nslots - 1)) {
      if (table[i].hash == h && !strcmp(table[i].e->text, s)) {
        ++table[i].e->nref;
        return table[i].e->text;
      }
    }
  }
  if ((static_cast<size_t>(pool_count) + 1) * 2 > nslots &&
      !Resize(nslots ? nslots * 2 : kFirstSlots)) {
    DMESSAGE(DMCmemory, "Out of memory in strlink");
    return const_cast<char *>(kNoMemory);
  }
  auto *e = static_cast<PoolEntry *>(malloc(offsetof(PoolEntry, text) + n + 1));
  if (!e) {
    DMESSAGE(DMCmemory, "Out of memory in strlink");
    return const_cast<char *>(kNoMemory);
  }
  memcpy(e->text, s, n + 1);
  e->nref = 1;
  size_t i = h & (nslots - 1);
  while (table[i].hash) i = (i + 1) & (nslots - 1);
  table[i] = Slot{h, e};
  ++pool_count;
  return e->text;
}

namespace {

// Takes entry e (count 0, in the table) out; the table is not resized here.
void RemoveEntry(PoolEntry *e, uint64_t h) {
  for (size_t i = h & (nslots - 1); table[i].hash; i = (i + 1) & (nslots - 1)) {
    if (table[i].e != e) continue;
    Vacate(i);
    free(e);
    --pool_count;
    return;
  }
}

// A table far larger than its entries (after a bulk load's strings went)
// is given back, halving at most to the first size.
void ShrinkTable() {
  if (nslots > kFirstSlots && static_cast<size_t>(pool_count) * 8 < nslots) Resize(nslots / 2);
}

}  // namespace

void strunlink(const char *s) {
  if (!s || s == kNoMemory) return;
  const size_t i = FindPointer(s);
  if (i >= nslots) {
    DMESSAGE(DMCwarning, "Bogus call to strunlink()");
    return;
  }
  PoolEntry *e = table[i].e;
  if (--e->nref > 0) return;
  if (batch_depth > 0 && batch_gone) {
    batch_gone->push_back(e);
    return;
  }
  Vacate(i);
  free(e);
  --pool_count;
  ShrinkTable();
}

namespace {

PoolEntry *EntryOf(const char *s) {
  return reinterpret_cast<PoolEntry *>(const_cast<char *>(s) - offsetof(PoolEntry, text));
}

}  // namespace

char *strlink_entry(const char *s) {
  if (!s || s == kNoMemory) return const_cast<char *>(s);
  ++EntryOf(s)->nref;
  return const_cast<char *>(s);
}

void strunlink_entry(const char *s) {
  if (!s || s == kNoMemory) return;
  // Only the last reference needs the table, to take the entry out; in a
  // batch that waits for the batch's end.
  PoolEntry *e = EntryOf(s);
  if (e->nref > 1 || (batch_depth > 0 && batch_gone && e->nref == 1)) {
    if (--e->nref == 0) batch_gone->push_back(e);
    return;
  }
  strunlink(s);
}

StrPoolBatch::StrPoolBatch() {
  if (batch_depth++ == 0 && !batch_gone) batch_gone = new (std::nothrow) std::vector<PoolEntry *>;
}

StrPoolBatch::~StrPoolBatch() {
  if (--batch_depth > 0 || !batch_gone) return;
  std::vector<PoolEntry *> gone;
  gone.swap(*batch_gone);
  // Entries revived by strlink since are kept (an entry revived and let go
  // again is listed twice: it is marked -1 the first time); each of the
  // others is removed while the slot of one some places further on is
  // fetched.
  size_t n = 0;
  for (PoolEntry *e : gone)
    if (e->nref == 0) {
      e->nref = -1;
      gone[n++] = e;
    }
  auto home = [](const PoolEntry *e) { return HashOf(e->text, strlen(e->text)); };
  constexpr size_t kAhead = 16;
  for (size_t k = 0; k < n; k++) {
    if (k + kAhead < n) __builtin_prefetch(&table[home(gone[k + kAhead]) & (nslots - 1)]);
    RemoveEntry(gone[k], home(gone[k]));
  }
  while (nslots > kFirstSlots && static_cast<size_t>(pool_count) * 8 < nslots) {
    const size_t was = nslots;
    ShrinkTable();
    if (nslots == was) break;
  }
}

int strpool_entries() {
  return pool_count;
}

int strpool_refcount(const char *s) {
  if (!s || s == kNoMemory) return 0;
  const size_t i = FindPointer(s);
  return i < nslots ? static_cast<int>(table[i].e->nref) : 0;
}

unsigned long memhash(const void *p, int len, int nbits) {
  if (nbits <= 0 || nbits > 32) nbits = 32;
  const auto *cp = static_cast<const unsigned char *>(p);
  uint32_t hval = 0;
  int shift = 0;
  if (nbits > 8) {
    for (int i = 0; i < len; i++) {
      uint32_t b = (157u * cp[i]) & 0xff;  // a permutation of the byte values
      // Bits pushed past the top of the nbits window wrap to the bottom.
      if (shift + 8 > nbits) hval ^= b >> (nbits - shift);
      hval ^= b << shift;
      shift += shiftinc[nbits];
      if (shift >= nbits) shift -= nbits;
    }
  } else {
    for (int i = 0; i < len; i++) {
      uint32_t b = (157u * cp[i]) & 0xff;
      hval ^= b >> shift;
      if (8 - ++shift < nbits) shift = 0;
    }
  }
  if (nbits < 32) hval &= (uint32_t{1} << nbits) - 1;
  return hval;
}

int istrcmp(const char *a, const char *b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  while (*a && *a == *b) ++a, ++b;
  return static_cast<signed char>(*a) - static_cast<signed char>(*b);
}

int strcmp_nc(const char *a, const char *b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  for (;; ++a, ++b) {
    // Equal bytes are equal in lower case too: only differing ones are
    // folded (sorting by dates and names compares long equal prefixes).
    if (*a == *b) {
      if (!*a) return 0;
      continue;
    }
    int ca = static_cast<signed char>(tolower(static_cast<unsigned char>(*a)));
    int cb = static_cast<signed char>(tolower(static_cast<unsigned char>(*b)));
    if (ca != cb || !ca) return ca - cb;
  }
}

bool RealClose(float a, float b, float eps) {
  if (b != 0) a = a / b - 1.f;
  return -eps <= a && a <= eps;
}
