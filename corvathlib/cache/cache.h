// The memory budget: cache objects whose memory may be dropped and restored.
//
// Every large buffer of the process (decoded images, display images, thumbnail
// sheets, database record blocks) belongs to a CacheObject. The one table
// CacheObject::tab lists every live object and keeps the resident, unpinned
// memory under a budget: before a large allocation (CacheMalloc) the least
// valuable unpinned objects are purged, cheapest to restore per use first.
// A purged object brings its memory back on its next GetObject.
//
// DiskCacheObject adds swapping: when purged, its memory is written to a
// private temporary file (or simply dropped when regenerating it is cheaper)
// and read back on the next access.
//
// Times are processor-clock readings in ticks of 1/100 second.
//
// Single-threaded. The table lock is a re-entry guard: a purge holds it for
// reading while it calls FreeMemory, so FreeMemory and FreeOriginal must not
// create or destroy cache objects.
#ifndef OSTRAVUE_CACHE_H
#define OSTRAVUE_CACHE_H

#include <cstddef>
#include <cstdint>

class CacheObject;

// One slot of the table. A slot with refCount <= 0 is free; a live object's
// slot holds 1 for the object itself plus 1 for every reference handed out by
// CacheTab::GetCacheObject and not yet given back.
struct CacheEntry {
  int32_t refCount;
  CacheObject *co;
};

class CacheTab {
 public:
  // Constant-initialised, so that cache objects with static storage may
  // register at any point of start-up.
  constexpr explicit CacheTab(uint32_t budget = 67108864)
      : memoryBudget(budget), nentries(0), entry(nullptr), lockState(0) {}
  // The table is deliberately never torn down: objects with static storage
  // may unregister after it would have been destroyed. Its array stays
  // reachable through the static table until exit.
  CacheTab(const CacheTab &) = delete;
  CacheTab &operator=(const CacheTab &) = delete;

  // Bytes by which the pinned memory plus size exceeds the budget (0 when it
  // fits or there is no budget). Purges unpinned objects to make room for
  // size: always when the pinned memory fits, and when it does not only if
  // purge is set (then everything unpinned goes). A purge releases at least
  // 1/64 of the budget, or everything purgeable.
  size_t CheckBudget(size_t size, bool purge);
  void MakeRoom(size_t size) { (void)CheckBudget(size, true); }

  // Registers co and returns its slot index. REQUIRES: co != NULL.
  int32_t NewCacheEntry(CacheObject *co);
  // The object in slot id, with an extra slot reference the caller gives back
  // with ReleaseCacheObject. REQUIRES: id is a live slot.
  CacheObject *GetCacheObject(int32_t id);
  // The resident object whose memory contains address, with an extra slot
  // reference; null when none. Every resident object examined counts as an
  // access.
  CacheObject *GetCacheObject(const void *address);
  void ReleaseCacheObject(CacheObject *co);
  // REQUIRES: no slot references are outstanding.
  void DeleteCacheEntry(int32_t id);

  // The lock is a counter: 0 free, -1 held for writing, n > 0 held by n
  // readers. On a single thread a lock can only be found held on re-entry,
  // which is a broken invariant: it is reported, and the Obtain call returns
  // false without taking the lock rather than wait for ever.
  bool ObtainReadLock();
  void ReleaseReadLock();
  bool ObtainWriteLock();
  void ReleaseWriteLock();
  // One wait step.
  void Snore();

  int32_t NumEntries() const { return nentries; }

  uint32_t memoryBudget;  // bytes; 0 means no budget

  // Memory held outside cache objects that goes with cached data and cannot
  // be dropped on its own (a database's per-block hashes and lookup table,
  // its waiting writes): it counts against the budget as pinned memory, so
  // that the objects that can be dropped make room for it. Holders charge
  // what they take and give it back (a negative delta) when they let go.
  void Charge(int64_t delta) {
    const uint64_t back = delta < 0 ? static_cast<uint64_t>(-delta) : 0;
    charged = back > charged ? 0 : charged + static_cast<uint64_t>(delta);
  }
  uint64_t Charged() const { return charged; }

 private:
  uint64_t charged = 0;
  int32_t nentries;
  CacheEntry *entry;
  int32_t lockState;
};

// Holds the table lock for reading or writing for the life of the object and
// releases it on every way out of the scope. When the lock is found held
// (re-entry, reported by the Obtain call) the guard holds nothing and the
// work goes ahead unguarded, as it always has.
class CacheTabLock {
 public:
  enum Mode { CTLread, CTLwrite };
  CacheTabLock(CacheTab &tab, Mode mode)
      : tab_(tab),
        mode_(mode),
        held_(mode == CTLread ? tab.ObtainReadLock() : tab.ObtainWriteLock()) {}
  ~CacheTabLock() {
    if (!held_) return;
    if (mode_ == CTLread)
      tab_.ReleaseReadLock();
    else
      tab_.ReleaseWriteLock();
  }
  CacheTabLock(const CacheTabLock &) = delete;
  CacheTabLock &operator=(const CacheTabLock &) = delete;

 private:
  CacheTab &tab_;
  Mode mode_;
  bool held_;
};

class CacheObject {
 public:
  CacheObject();
  // REQUIRES: the object is not pinned. Subclasses drop their memory in their
  // own destructor; this one only unregisters.
  virtual ~CacheObject();
  CacheObject(const CacheObject &) = delete;
  CacheObject &operator=(const CacheObject &) = delete;

  virtual const char *ClassName() const { return "CacheObject"; }

  // Pins the memory and returns it, restoring it first when it is not
  // resident; stores its size in *size when size is given. Null when the
  // restore fails (the object is then left unpinned). Every successful call
  // must be matched by ReleaseObject.
  void *GetObject(uint32_t *size = nullptr);
  // Unpins. REQUIRES: m is the memory GetObject returned.
  void ReleaseObject(const void *m);
  // Unpins the object that owns address m; false when no object owns it.
  static bool ReleaseReference(const void *m);

  int32_t GetCacheID() const { return id; }
  uint32_t GetSize() const { return objSize; }
  bool IsResident() const { return objCache != nullptr; }
  int32_t InUse() const { return refCount; }
  bool IsPurgeable() const { return IsResident() && !InUse(); }
  // Restore time spread over the accesses made since this object's last
  // access: the lower, the better a candidate for purging.
  float CostEstimate() const;
  int32_t NumRestores() const { return numRestores; }

  // Current reading of the processor clock in ticks of 1/100 second, through
  // clockSource.
  static uint32_t Ticks();
  // Where Ticks reads: the processor clock by default. Tests set a clock of
  // their own, so that what the budget decides from measured costs does not
  // depend on the machine's speed.
  static uint32_t (*clockSource)();
  static uint32_t ProcessorTicks();

  static CacheTab tab;
  // Optional progress hook for long restores: text and percent done; a zero
  // result cancels the restore.
  int (*reportProgress)(const char *text, int percent);

 protected:
  // Makes objCache and objSize valid; false on failure (memory left absent).
  virtual bool RestoreMemory() = 0;
  // Drops the memory (objCache becomes null). Called by a purge, or by the
  // owner, only when the object is not pinned.
  virtual void FreeMemory() = 0;

  uint32_t restoreTime;  // ticks the last restore took, or an estimate
  uint32_t objSize;      // bytes of memory
  void *objCache;        // the memory; null when not resident

 private:
  friend class CacheTab;

  int32_t id;
  uint32_t createClock;
  int32_t numRestores;
  uint32_t lastUse;
  int32_t refCount;
  static uint32_t nuses;
};

// A cache object that can swap its memory to a temporary file. Subclasses
// that can regenerate their memory override NewOriginal and FreeOriginal and
// leave reproducible set; others hand over their memory with SetMemory (then
// a purge always swaps) or name a source file with SetFile.
//
// REQUIRES: a subclass destructor calls Free(), since FreeOriginal cannot be
// reached from this class's destructor.
class DiskCacheObject : public CacheObject {
 public:
  DiskCacheObject();
  ~DiskCacheObject() override;

  const char *ClassName() const override { return "DiskCacheObject"; }
  // The swap or source file; empty when none.
  const char *FileName() const { return objFile; }

  // The swap-file folder: $TMPDIR when set and usable, else /tmp.
  static const char *TempFolder();

 protected:
  bool RestoreMemory() override;
  void FreeMemory() override;
  virtual bool NewOriginal();
  virtual void FreeOriginal();

  // Takes memory (of malloc or CacheMalloc origin, released through
  // FreeOriginal) as primary memory; the object is then not reproducible.
  bool SetMemory(void *memory, uint32_t size);
  // Names a readable source file from which the memory is read; the file is
  // never deleted. The subclass sets objSize.
  bool SetFile(const char *path);
  // Deletes the swap file, drops the memory and returns to the empty state.
  // REQUIRES: not pinned.
  void Free();
  // Deletes the swap file, if any (never a source file).
  void FreeFile();

  bool reproducible;

 private:
  void Empty();
  void ReleaseMemory();
  bool WriteSwapFile();

  bool origMemory;
  bool origFile;
  uint32_t origTime;
  char objFile[256];
  static bool outOfTemp;
  static uint32_t readBytes;
  static uint32_t readTime;
};

// Allocates size bytes after making room under the budget. The budget is
// advisory: the allocation is tried even when pinned memory exceeds it.
// A failure is reported against the caller's file and line. Release with free.
void *CacheMalloc(size_t size, const char *file, int line);
#define CACHE_MALLOC(size) CacheMalloc((size), __FILE_NAME__, __LINE__)
// Failed allocations on demand, for tests of the unwinding after an
// allocation fails: after CacheFailAllocation(n) (n > 0) the nth large
// allocation from then on (CacheMalloc, BufferMalloc) fails as if memory ran
// out, once; 0 disarms. Unarmed, an allocation costs one relaxed load more.
void CacheFailAllocation(long n);
// The large allocations counted since the last CacheFailAllocation, and the
// failures it caused (so a loop over n knows when n passed the last one).
long CacheAllocationsCounted();
long CacheAllocationsFailed();
// True when the hook fails this allocation; for allocators of their own.
bool CacheAllocationFails();
// A large working buffer outside the cache (a reader's scanline or strip
// buffer): malloc under the failure hook. The caller reports a failure, as
// it does one of malloc. Release with free.
void *BufferMalloc(size_t size);
// Unpins the cache object owning memory; reports a dangling pointer.
void FreeCache(const void *memory);
// qsort comparator of CacheObject pointers by ascending CostEstimate.
int CostCmp(const void *a, const void *b);

#endif
