/*
 * Keeps an array of shared strings sorted and free of duplicates. Insert and Delete look the
 * string up with Find, then shift entries to open or close a gap, which preserves the order
 * bisection needs. strlink takes a reference for each stored pointer and strunlink gives it back.
 */
#include "catalog/pstringset.h"

#include <cstdlib>

#include "base/dmessage.h"
#include "db/dbstrings.h"

PStringSet::PStringSet(const PStringSet &other) {
  *this = other;
}

PStringSet &PStringSet::operator=(const PStringSet &other) {
  // Without this test, self-assignment would release the strings in Clear() before they could be
  // copied.
  if (this == &other) return *this;
  Clear();
  if (other.ns <= 0) return *this;
  // Exactly the other's strings plus the terminating null entry.
  sl = static_cast<char **>(malloc(sizeof(char *) * (other.ns + 1)));
  if (!sl) {
    DMESSAGE(DMCmemory, "Out of memory in PStringSet::operator=()");
    return *this;
  }
  maxs = other.ns + 1;
  for (int i = 0; i < other.ns; i++) sl[i] = strlink(other.sl[i]);
  ns = other.ns;
  sl[ns] = nullptr;
  return *this;
}

void PStringSet::Clear() {
  for (int i = 0; i < ns; i++) strunlink(sl[i]);
  free(sl);
  sl = nullptr;
  maxs = ns = 0;
}

int PStringSet::Find(const char *s) const {
  if (!s || ns <= 0) return -1;
  if (ns <= kLinearMax) {
    for (int i = ns; i--;)
      if (!istrcmp(sl[i], s)) return i;
    return -1;
  }
  int lo = 0, hi = ns;  // s, if present, lies in [lo, hi)
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    int c = istrcmp(sl[mid], s);
    if (!c) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

bool PStringSet::Insert(const char *s) {
  if (!s || Find(s) >= 0) return false;
  // With maxs 0 the test is 0 >= -1, so the first insertion allocates 64 slots; these take 63
  // strings, and the 64th grows the array to 128.
  if (ns >= maxs - 1) {  // keep room for the terminating null entry
    char **grown = static_cast<char **>(realloc(sl, sizeof(char *) * (maxs + kGrowBy)));
    if (!grown) {
      DMESSAGE(DMCmemory, "Out of memory in Insert");
      Clear();
      return false;
    }
    sl = grown;
    maxs += kGrowBy;
  }
  int i = ns;
  while (i > 0 && istrcmp(sl[i - 1], s) > 0) {
    sl[i] = sl[i - 1];
    --i;
  }
  sl[i] = strlink(s);
  sl[++ns] = nullptr;
  return true;
}

int PStringSet::Add(const char *const *strs, int n) {
  if (!strs) return 0;
  int added = 0;
  while (n-- > 0) added += Insert(strs[n]);
  return added;
}

bool PStringSet::Delete(const char *s) {
  int i = Find(s);
  if (i < 0) return false;
  strunlink(sl[i]);
  // After the shift the last slot still duplicates its neighbour, so the null must overwrite it.
  for (; i < ns - 1; i++) sl[i] = sl[i + 1];
  sl[--ns] = nullptr;
  return true;
}
