// Large allocations of objects and vectors under the budget and the failure
// hook.
#include "cache/cachealloc.h"

#include "base/dmessage.h"

void CacheReportFailure(size_t size, const char *file, int line) {
  const size_t over = CacheObject::tab.CheckBudget(size, false);
  dmessage(DMCmemory,
           dmessage_fmt("malloc failed (%u Mbytes over cache budget)",
                        static_cast<unsigned>(over >> 20)),
           file, line);
}

bool CacheAllocationRefused(size_t size, const char *file, int line) {
  if (!CacheAllocationFails()) return false;
  CacheReportFailure(size, file, line);
  return true;
}
