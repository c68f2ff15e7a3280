// The cache table, the budget and the base cache object.
#include "cache/cache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/dmessage.h"

// constinit has the table ready before any dynamic initialisation, so a cache object constructed
// as a global can register itself.
constinit CacheTab CacheObject::tab;
// Counts successful accesses across all objects. It serves as the clock for idleness, which
// CostEstimate measures in accesses rather than in time.
uint32_t CacheObject::nuses = 1;

namespace {
constexpr int32_t kEntryStep = 64;

// Reports a broken invariant under the text callers know it by; returns ok.
bool Invariant(bool ok, const char *text, int line) {
  if (!ok) dmessage(DMCassert, dmessage_fmt("assertion failed ! (%s)", text), __FILE_NAME__, line);
  return ok;
}
}  // namespace

// ---------------------------------------------------------------------------
// CacheTab

void CacheTab::Snore() {
  (void)time(nullptr);
}

// lockState is the number of readers when positive, -1 for a writer and 0 when free. Nothing
// waits: a conflicting request is reported and refused.
bool CacheTab::ObtainReadLock() {
  if (lockState < 0) {
    DASSERT(lockState >= 0);
    return false;
  }
  ++lockState;
  return true;
}

void CacheTab::ReleaseReadLock() {
  if (lockState > 0) --lockState;
}

bool CacheTab::ObtainWriteLock() {
  if (lockState != 0) {
    DASSERT(lockState == 0);
    return false;
  }
  lockState = -1;
  return true;
}

void CacheTab::ReleaseWriteLock() {
  if (lockState < 0) lockState = 0;
}

// An entry's refCount is 0 for a free slot and 1 for a registered object, plus 1 for each holder
// obtained from GetCacheObject. The search runs from the top: in an empty table the first object
// gets slot 0 of the new 64, and the second gets 63.
int32_t CacheTab::NewCacheEntry(CacheObject *co) {
  DASSERT(co != NULL);
  if (!co) return -1;
  const CacheTabLock lock(*this, CacheTabLock::CTLwrite);
  int32_t i = nentries;
  while (i-- > 0)
    if (entry[i].refCount <= 0) break;
  if (i < 0) {
    int32_t n = nentries + kEntryStep;
    // The result goes to a separate pointer because a failed realloc leaves the old table valid
    // and still needed.
    auto *grown = static_cast<CacheEntry *>(realloc(entry, sizeof(CacheEntry) * n));
    DASSERT(grown != NULL);
    if (!grown) {
      return -1;
    }
    entry = grown;
    for (int32_t k = nentries; k < n; ++k) entry[k] = CacheEntry{0, nullptr};
    i = nentries;
    nentries = n;
  }
  entry[i].refCount = 1;
  entry[i].co = co;
  return i;
}

CacheObject *CacheTab::GetCacheObject(int32_t id) {
  if (!Invariant(id >= 0 && id < nentries && entry[id].refCount > 0,
                 "(id >= 0 & id < nentries) && entry[id].refCount > 0", __LINE__))
    return nullptr;
  const CacheTabLock lock(*this, CacheTabLock::CTLread);
  ++entry[id].refCount;
  CacheObject *co = entry[id].co;
  return co;
}

void CacheTab::ReleaseCacheObject(CacheObject *co) {
  if (!co) return;
  int32_t id = co->id;
  // The last count belongs to the registration itself and goes only through DeleteCacheEntry, so a
  // release needs at least 2.
  if (!Invariant(id >= 0 && id < nentries && entry[id].refCount > 1,
                 "(id >= 0 & id < nentries) && entry[id].refCount > 1", __LINE__))
    return;
  const CacheTabLock lock(*this, CacheTabLock::CTLread);
  --entry[id].refCount;
}

void CacheTab::DeleteCacheEntry(int32_t id) {
  const CacheTabLock lock(*this, CacheTabLock::CTLwrite);
  if (Invariant(id >= 0 && id < nentries && entry[id].refCount <= 1,
                "(id >= 0 & id < nentries) && entry[id].refCount <= 1", __LINE__))
    entry[id] = CacheEntry{0, nullptr};
}

// Finds the resident object whose memory contains address, which may point anywhere inside the
// block. The entry is returned with an added count, so the caller owes a ReleaseCacheObject.
CacheObject *CacheTab::GetCacheObject(const void *address) {
  if (!address) return nullptr;
  const char *a = static_cast<const char *>(address);
  const CacheTabLock lock(*this, CacheTabLock::CTLread);
  CacheObject *found = nullptr;
  for (int32_t i = nentries; i-- > 0;) {
    if (entry[i].refCount <= 0 || !entry[i].co->IsResident()) continue;
    CacheObject *co = entry[i].co;
    uint32_t size = 0;
    void *m = co->GetObject(&size);
    if (!m) continue;
    // The data was borrowed just to learn its bounds, so it is given back before the range is
    // tested.
    co->ReleaseObject(m);
    const char *base = static_cast<const char *>(m);
    if (a >= base && a < base + size) {
      ++entry[i].refCount;
      found = co;
      break;
    }
  }
  return found;
}

// Makes room for size more bytes by freeing objects that are not in use. Returns how far the
// memory in use plus the request exceeds the budget, an excess that purging cannot cure. A budget
// of 0 means no limit.
size_t CacheTab::CheckBudget(size_t size, bool purge) {
  if (memoryBudget == 0) return 0;
  // Sums are kept in 64 bits: many objects together may pass 4 GiB.
  const uint64_t budget = memoryBudget;
  // Freeing at least 1/64 of the budget at a time keeps a nearly full cache from purging again on
  // each small request.
  const uint64_t minPurge = budget >> 6;
  const CacheTabLock lock(*this, CacheTabLock::CTLread);
  uint64_t inUse = charged, purgeable = 0;
  int32_t npurgeable = 0;
  for (int32_t i = 0; i < nentries; ++i) {
    if (entry[i].refCount <= 0) continue;
    const CacheObject *co = entry[i].co;
    if (!co->IsResident()) continue;
    if (co->InUse()) {
      inUse += co->GetSize();
    } else {
      purgeable += co->GetSize();
      ++npurgeable;
    }
  }
  uint64_t over = 0, toPurge;
  if (purgeable + inUse + size <= budget) {
    return 0;
  }
  // If the memory in use and the request alone break the budget, everything purgeable goes.
  // Otherwise the excess goes, but no less than minPurge. With budget 640, 500 in use, 138
  // purgeable and a request of 4, the excess is 2 and minPurge is 10, so 10 is the target.
  if (inUse + size > budget) {
    over = inUse + size - budget;
    if (!purge || npurgeable == 0) {
      return static_cast<size_t>(over);
    }
    toPurge = purgeable;
  } else if (purgeable <= minPurge) {
    toPurge = purgeable;
  } else {
    toPurge = std::max(purgeable + inUse + size - budget, minPurge);
  }
  // Only objects of size 0 are purgeable: nothing to gain.
  if (toPurge == 0) {
    return static_cast<size_t>(over);
  }

  // Candidates in table order, last first, each with its cost taken once.
  // Only the cheapest few are ever needed (a purge frees some 1/64 of the
  // budget), so they are picked by a partial sort of a prefix that grows
  // until it covers what must go, rather than by sorting every object; ties
  // keep table order, as a stable sort of the whole list would.
  struct Candidate {
    float cost;
    int32_t order;
    CacheObject *co;
  };
  std::vector<Candidate> cand;
  cand.reserve(npurgeable);
  for (int32_t i = nentries; i-- > 0;) {
    if (entry[i].refCount <= 0) continue;
    CacheObject *co = entry[i].co;
    if (co->IsPurgeable())
      cand.push_back({co->CostEstimate(), static_cast<int32_t>(cand.size()), co});
  }
  int32_t j = static_cast<int32_t>(cand.size());
  DASSERT(j == npurgeable);
  const auto cheaper = [](const Candidate &x, const Candidate &y) {
    return x.cost < y.cost || (x.cost == y.cost && x.order < y.order);
  };
  std::vector<CacheObject *> list;
  int32_t i = 0;
  uint64_t sum = 0;
  // The sorted prefix grows to 16, 32, 64 and so on, capped at j. Each round sorts only from
  // sorted onwards, because the prefix already holds the cheapest candidates. On leaving, i is the
  // object whose size brought sum up to the target.
  for (int32_t sorted = 0, want = std::min<int32_t>(j, 16);; want = std::min(j, 2 * want)) {
    std::partial_sort(cand.begin() + sorted, cand.begin() + want, cand.end(), cheaper);
    for (; sorted < want; ++sorted) list.push_back(cand[sorted].co);
    for (; i < want; ++i) {
      sum += list[i]->GetSize();
      if (sum >= toPurge) break;
    }
    if (i < want || want == j) break;
  }
  DASSERT(i < npurgeable);
  // If the sizes never add up to the target, i has run off the end, so it is pulled back to the
  // last candidate.
  if (i >= j) i = j - 1;
  // Spare the earlier, smaller objects the overshoot allows; the object that
  // reached the target is always purged.
  std::vector<bool> spared(j, false);
  // Sizes 3, 4 and 10 against a target of 12 give sum 17 and excess 5. Walking back, 4 fits and is
  // spared, leaving 1, and 3 does not fit. Purging 3 and 10 frees 13, still enough.
  uint64_t excess = sum > toPurge ? sum - toPurge : 0;
  for (int32_t k = i - 1; k >= 0 && excess > 0; --k) {
    if (list[k]->GetSize() <= excess) {
      excess -= list[k]->GetSize();
      spared[k] = true;
    }
  }
  for (int32_t k = 0; k <= i; ++k) {
    if (spared[k]) continue;
    DMESSAGEF(DMCtrace, "Purged %u byte %s", list[k]->GetSize(), list[k]->ClassName());
    list[k]->FreeMemory();
  }
  return static_cast<size_t>(over);
}

// ---------------------------------------------------------------------------
// CacheObject

uint32_t CacheObject::ProcessorTicks() {
  // Hundredths of a second of processor time, multiplied in 64 bits so that the product does not
  // overflow before the division.
  return static_cast<uint32_t>(static_cast<uint64_t>(clock()) * 100 / CLOCKS_PER_SEC);
}

uint32_t (*CacheObject::clockSource)() = CacheObject::ProcessorTicks;

uint32_t CacheObject::Ticks() {
  return clockSource();
}

CacheObject::CacheObject()
    : reportProgress(nullptr),
      restoreTime(0),
      objSize(0),
      objCache(nullptr),
      id(-1),
      createClock(Ticks()),
      numRestores(0),
      // An object that became resident without an access counts as used at
      // its creation.
      lastUse(nuses),
      refCount(0) {
  // The table stores a plain pointer to this object. If registration fails, id is -1 and the
  // destructor skips the table.
  id = tab.NewCacheEntry(this);
}

CacheObject::~CacheObject() {
  DASSERT(refCount <= 0);
  if (id >= 0) tab.DeleteCacheEntry(id);
}

// Restore time divided by the accesses made since this object's last one; the lowest value is
// purged first. A restore of 20 ticks idle for 40 accesses costs 0.5. The unsigned difference
// stays right when nuses wraps, and the minimum of 1 avoids dividing by zero.
float CacheObject::CostEstimate() const {
  uint32_t since = nuses - lastUse;
  if (since == 0) since = 1;
  return static_cast<float>(restoreTime) / static_cast<float>(since);
}

// Each non-null result must be matched by one release. The count goes up before RestoreMemory
// runs, so the object is already marked as held while its memory is being obtained, and it is
// taken back if that fails.
void *CacheObject::GetObject(uint32_t *size) {
  ++refCount;
  if (!IsResident()) {
    uint32_t start = Ticks();
    if (!RestoreMemory() || !objCache) {
      --refCount;
      return nullptr;
    }
    restoreTime = Ticks() - start;
    DMESSAGEF(DMCtrace, "%s %u byte %s", numRestores ? "Restored" : "Loaded", objSize, ClassName());
    ++numRestores;
  }
  if (size) *size = objSize;
  lastUse = nuses++;
  return objCache;
}

void CacheObject::ReleaseObject(const void *m) {
  if (!m || refCount <= 0) return;
  DASSERT(m == objCache);
  --refCount;
}

// Two counts are involved: the object's own refCount for users of its data, and the table entry's
// count, raised by the lookup. The first is the caller's hold being dropped; the second is
// returned straight away.
bool CacheObject::ReleaseReference(const void *m) {
  CacheObject *co = tab.GetCacheObject(m);
  if (!co) return false;
  if (co->refCount > 0) --co->refCount;
  tab.ReleaseCacheObject(co);
  return true;
}

// ---------------------------------------------------------------------------
// Free functions

int CostCmp(const void *a, const void *b) {
  // The sign is returned rather than the difference, since converting 0.4 to int would make
  // unequal costs compare as equal.
  float d = (*static_cast<CacheObject *const *>(a))->CostEstimate() -
            (*static_cast<CacheObject *const *>(b))->CostEstimate();
  return d > 0 ? 1 : d < 0 ? -1 : 0;
}

namespace {
// The failure hook's state: the allocation to fail (0: none), counted from
// the arming call. Atomics, since readers allocate on worker threads.
std::atomic<long> failAt{0}, counted{0}, failed{0};
}  // namespace

// Arms the hook so that the nth allocation from now fails; zero or less disarms it. Both tallies
// restart either way.
void CacheFailAllocation(long n) {
  counted.store(0, std::memory_order_relaxed);
  failed.store(0, std::memory_order_relaxed);
  failAt.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

long CacheAllocationsCounted() {
  return counted.load(std::memory_order_relaxed);
}

long CacheAllocationsFailed() {
  return failed.load(std::memory_order_relaxed);
}

bool CacheAllocationFails() {
  const long at = failAt.load(std::memory_order_relaxed);
  if (!at) return false;
  // fetch_add hands each call its own number, so just one thread can draw the failing one. Armed
  // with 3, calls 1 and 2 pass, 3 fails and later ones pass but are still counted.
  if (counted.fetch_add(1, std::memory_order_relaxed) + 1 != at) return false;
  failed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void *BufferMalloc(size_t size) {
  // Asking for one byte when size is 0 means a null result always signals failure.
  return CacheAllocationFails() ? nullptr : malloc(size ? size : 1);
}

void *CacheMalloc(size_t size, const char *file, int line) {
  // Purging comes first so that the freed memory is available to malloc. Being over budget does
  // not refuse the request; it only supplies the figure for the failure message.
  size_t over = CacheObject::tab.CheckBudget(size, true);
  void *m = CacheAllocationFails() ? nullptr : malloc(size ? size : 1);
  if (!m)
    dmessage(DMCmemory,
             dmessage_fmt("malloc failed (%u Mbytes over cache budget)",
                          static_cast<unsigned>(over >> 20)),
             file, line);
  return m;
}

// Drops one hold on the object containing memory rather than freeing it; the data can stay
// resident for reuse until a purge. Null is ignored.
void FreeCache(const void *memory) {
  if (memory && !CacheObject::ReleaseReference(memory))
    DMESSAGE(DMCparameter, "Dangling pointer in FreeCache");
}
