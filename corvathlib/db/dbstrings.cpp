#include "db/dbstrings.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/dmessage.h"

namespace {

// One pool entry: a chain link, the reference count, the text's hash and the
// text, allocated as one block so that the text's address identifies the
// entry.
struct PoolEntry {
  PoolEntry *next;
  long nref;
  unsigned long hash;
  char text[1];
};

// The chains: DB_STRPOOL_CHAINS of them at first, four times as many
// whenever the entries outnumber them twice, so that a lookup stays a walk
// of a couple of entries however many distinct strings a catalog holds.
PoolEntry *initialPool[DB_STRPOOL_CHAINS];
PoolEntry **pool = initialPool;
size_t nchains = DB_STRPOOL_CHAINS;
int pool_count;

const char kNoMemory[] = "NoMemory";

// Strings longer than memhash's int length are hashed over their first
// INT_MAX bytes; such strings cannot come from the bounded readers.
unsigned long HashOf(const char *s) {
  size_t len = strlen(s);
  if (len > INT_MAX) len = INT_MAX;
  return memhash(s, static_cast<int>(len), 31);
}

// Moves every entry to a table of four times the chains; keeps the present
// table when the new one cannot be allocated.
void Grow() {
  const size_t n = nchains * 4 + 1;
  auto **bigger = static_cast<PoolEntry **>(calloc(n, sizeof(PoolEntry *)));
  if (!bigger) return;
  for (size_t c = 0; c < nchains; c++) {
    for (PoolEntry *e = pool[c], *next; e; e = next) {
      next = e->next;
      PoolEntry *&head = bigger[e->hash % n];
      e->next = head;
      head = e;
    }
  }
  if (pool != initialPool) free(pool);
  pool = bigger;
  nchains = n;
}

// Step between successive byte positions for each width (index = nbits).
const int shiftinc[33] = {1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  3,  3,  5,  5,  5,  7, 7,
                          7, 7, 7, 7, 11, 13, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11};

}  // namespace

char *strlink(const char *s) {
  if (!s) return nullptr;
  const unsigned long h = HashOf(s);
  for (PoolEntry *e = pool[h % nchains]; e; e = e->next) {
    if (e->hash == h && !strcmp(e->text, s)) {
      ++e->nref;
      return e->text;
    }
  }
  size_t n = strlen(s);
  auto *e = static_cast<PoolEntry *>(malloc(offsetof(PoolEntry, text) + n + 1));
  if (!e) {
    DMESSAGE(DMCmemory, "Out of memory in strlink");
    return const_cast<char *>(kNoMemory);
  }
  memcpy(e->text, s, n + 1);
  e->nref = 1;
  e->hash = h;
  if (size_t(pool_count) >= 2 * nchains) Grow();
  PoolEntry *&head = pool[h % nchains];
  e->next = head;
  head = e;
  ++pool_count;
  return e->text;
}

void strunlink(const char *s) {
  if (!s || s == kNoMemory) return;
  for (PoolEntry **pp = &pool[HashOf(s) % nchains]; *pp; pp = &(*pp)->next) {
    if ((*pp)->text != s) continue;
    PoolEntry *e = *pp;
    if (--e->nref <= 0) {
      *pp = e->next;
      free(e);
      --pool_count;
    }
    return;
  }
  DMESSAGE(DMCwarning, "Bogus call to strunlink()");
}

int strpool_entries() {
  return pool_count;
}

int strpool_refcount(const char *s) {
  if (!s || s == kNoMemory) return 0;
  for (PoolEntry *e = pool[HashOf(s) % nchains]; e; e = e->next)
    if (e->text == s) return static_cast<int>(e->nref);
  return 0;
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
