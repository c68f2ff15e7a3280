#include "db/dbstrings.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/dmessage.h"

namespace {

// One pool entry: a chain link, the reference count and the text, allocated
// as one block so that the text's address identifies the entry.
struct PoolEntry {
  PoolEntry *next;
  long nref;
  char text[1];
};

PoolEntry *pool[DB_STRPOOL_CHAINS];
int pool_count;

const char kNoMemory[] = "NoMemory";

// Strings longer than memhash's int length are hashed over their first
// INT_MAX bytes; such strings cannot come from the bounded readers.
unsigned ChainOf(const char *s) {
  size_t len = strlen(s);
  if (len > INT_MAX) len = INT_MAX;
  return static_cast<unsigned>(memhash(s, static_cast<int>(len), 31) % DB_STRPOOL_CHAINS);
}

// Step between successive byte positions for each width (index = nbits).
const int shiftinc[33] = {1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  3,  3,  5,  5,  5,  7, 7,
                          7, 7, 7, 7, 11, 13, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11};

}  // namespace

char *strlink(const char *s) {
  if (!s) return nullptr;
  unsigned chain = ChainOf(s);
  for (PoolEntry *e = pool[chain]; e; e = e->next) {
    if (!strcmp(e->text, s)) {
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
  e->next = pool[chain];
  pool[chain] = e;
  ++pool_count;
  return e->text;
}

void strunlink(const char *s) {
  if (!s || s == kNoMemory) return;
  unsigned chain = ChainOf(s);
  for (PoolEntry **pp = &pool[chain]; *pp; pp = &(*pp)->next) {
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
  unsigned chain = ChainOf(s);
  for (PoolEntry *e = pool[chain]; e; e = e->next)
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
    int ca = static_cast<signed char>(tolower(static_cast<unsigned char>(*a)));
    int cb = static_cast<signed char>(tolower(static_cast<unsigned char>(*b)));
    if (ca != cb || !ca) return ca - cb;
  }
}

bool RealClose(float a, float b, float eps) {
  if (b != 0) a = a / b - 1.f;
  return -eps <= a && a <= eps;
}
