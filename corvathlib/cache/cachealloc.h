// Large allocations outside CacheMalloc's plain buffers, under the same
// budget and the same failure hook: objects made with new (a database
// block's scratch image, its string lookup) and vectors sized once to
// hold an index table.
//
// Unlike CacheMalloc they make no room under the budget: their holders
// charge what they keep (CacheTab::Charge) and make room where they see
// fit. A failure is reported once, as CacheMalloc reports it ("malloc
// failed (%u Mbytes over cache budget)", a memory message against the
// caller's file and line); the caller then returns its own failure result.
// Nothing throws out of them: a standard allocator's bad_alloc is caught
// here.
#ifndef OSTRAVUE_CACHEALLOC_H
#define OSTRAVUE_CACHEALLOC_H

#include <cstddef>
#include <new>
#include <vector>

#include "cache/cache.h"

// Whether the failure hook fails this allocation of size bytes; a failure
// is reported.
bool CacheAllocationRefused(size_t size, const char *file, int line);
// Reports a failed allocation of size bytes.
void CacheReportFailure(size_t size, const char *file, int line);

// A default-initialised T from new, released with delete; null (reported)
// when memory runs out.
template <class T>
T *CacheNew(const char *file, int line) {
  if (CacheAllocationRefused(sizeof(T), file, line)) return nullptr;
  T *p = new (std::nothrow) T;
  if (!p) CacheReportFailure(sizeof(T), file, line);
  return p;
}
#define CACHE_NEW(T) CacheNew<T>(__FILE_NAME__, __LINE__)

// Makes v n copies of x. False (reported) when memory runs out; v is then
// left empty.
template <class T>
bool CacheAssign(std::vector<T> *v, size_t n, const T &x, const char *file, int line) {
  if (n > v->capacity() && CacheAllocationRefused(n * sizeof(T), file, line)) {
    v->clear();
    return false;
  }
  try {
    v->assign(n, x);
  } catch (const std::bad_alloc &) {
    v->clear();
    CacheReportFailure(n * sizeof(T), file, line);
    return false;
  }
  return true;
}
#define CACHE_ASSIGN(v, n, x) CacheAssign((v), (n), (x), __FILE_NAME__, __LINE__)

#endif
