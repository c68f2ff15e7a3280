/*
 * Exercises a cache that keeps objects in memory up to a budget, purges the cheapest unpinned ones
 * to make room and restores them on demand. Blob stands for plain cached memory and Swapper for
 * objects that can be swapped to disk, regenerated or read from a source file; both count their
 * hook calls, so a test can tell which path was taken. GetObject pins an object and ReleaseObject
 * unpins it, which has to happen before it can be purged. Table, budget, clock and abort hook are
 * shared, so the fixture saves or replaces them around each test.
 */
#include "cache/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "testutil.h"

namespace {

int abort_calls;
// Returns instead of ending the process, so tests can provoke failed assertions and then count
// them.
void CountAbort() {
  ++abort_calls;
}

// A class without a record yet has a null pointer, which must not be turned into a std::string; it
// reads as empty text instead.
std::string Last(DMsgClass cls) {
  return dmessage_record[cls] ? dmessage_record[cls] : "";
}

// A cache object whose memory is a filled heap buffer; counts its restores
// and purges and can be told to fail restoring.
class Blob : public CacheObject {
 public:
  // With resident false no memory is set up, so the first GetObject has to go through
  // RestoreMemory.
  Blob(uint32_t size, uint32_t cost, bool resident = true) : size_(size) {
    restoreTime = cost;
    if (resident) {
      objSize = size;
      objCache = Fill();
    }
  }
  // Frees the buffer directly rather than through FreeMemory, so destruction does not add to
  // frees. After a purge objCache is null and free does nothing.
  ~Blob() override { free(objCache); }
  const char *ClassName() const override { return "Blob"; }
  void SetCost(uint32_t cost) { restoreTime = cost; }
  int restores = 0, frees = 0;
  bool fail = false;

 protected:
  bool RestoreMemory() override {
    ++restores;
    if (fail) return false;
    objSize = size_;
    objCache = Fill();
    return true;
  }
  void FreeMemory() override {
    ++frees;
    free(objCache);
    // The pointer must be cleared, or the destructor would free the same buffer a second time.
    objCache = nullptr;
  }

 private:
  void *Fill() {
    void *m = malloc(size_);
    memset(m, 0x5a, size_);
    return m;
  }
  uint32_t size_;
};

// The budget's clock while a test runs: it stands still unless a test moves
// it, so costs measured by the cache are the test's own and not the machine's.
uint32_t fake_ticks = 0;
uint32_t FakeTicks() {
  return fake_ticks;
}

// Work that takes n ticks of the budget's clock.
void BurnTicks(uint32_t n) {
  fake_ticks += n;
}

// A swapping object. With reproducible set it regenerates a pattern through
// NewOriginal, taking at least regenTicks of processor time; otherwise its
// memory is handed over with SetMemory or read from a source file.
class Swapper : public DiskCacheObject {
 public:
  explicit Swapper(uint32_t size, uint32_t regenTicks = 0) : size_(size), regen_(regenTicks) {}
  // Free has to run here, while the object is still a Swapper. Once the base destructor runs,
  // virtual calls no longer reach FreeOriginal below.
  ~Swapper() override { Free(); }
  bool Give(const std::vector<char> &bytes) {
    // The copy comes from malloc because SetMemory takes it over as primary memory, which
    // FreeOriginal later releases with free.
    void *m = malloc(bytes.size());
    memcpy(m, bytes.data(), bytes.size());
    return SetMemory(m, static_cast<uint32_t>(bytes.size()));
  }
  bool Source(const char *path, uint32_t size) {
    if (!SetFile(path)) return false;
    // SetFile is given only the path, so the number of bytes to read has to be set separately. A
    // size larger than the file makes the later read fail.
    objSize = size;
    return true;
  }
  void Purge() { FreeMemory(); }
  void Drop() { Free(); }
  bool Resident() const { return IsResident(); }
  int originals = 0, freedOriginals = 0;

 protected:
  bool NewOriginal() override {
    ++originals;
    // Moving the fake clock inside the hook makes the regeneration appear to take regen_ ticks to
    // the cache, which weighs that time against reading a swap file.
    BurnTicks(regen_);
    char *m = static_cast<char *>(malloc(size_));
    for (uint32_t i = 0; i < size_; ++i) m[i] = static_cast<char>(i * 7);
    objCache = m;
    objSize = size_;
    return true;
  }
  // Counts releases of primary memory only. Memory read back from a file is released without this
  // hook, which the swap test relies on.
  void FreeOriginal() override {
    ++freedOriginals;
    free(objCache);
  }

 private:
  uint32_t size_, regen_;
};

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The budget belongs to the one table used by all tests. Saving it here and restoring it in
    // TearDown is also what lets the default budget be checked in any test order.
    saved_budget_ = CacheObject::tab.memoryBudget;
    CacheObject::clockSource = FakeTicks;
    abort_calls = 0;
    dmessage_abort = CountAbort;
  }
  void TearDown() override {
    CacheObject::tab.memoryBudget = saved_budget_;
    CacheObject::clockSource = CacheObject::ProcessorTicks;
    dmessage_abort = abort;
  }
  uint32_t saved_budget_ = 0;
};

TEST_F(CacheTest, DefaultBudgetIs64MiB) {
  EXPECT_EQ(saved_budget_, 67108864u);
}

TEST_F(CacheTest, NoBudgetNeverPurges) {
  CacheObject::tab.memoryBudget = 0;
  Blob a(4096, 1), b(4096, 1);
  // A budget of 0 means no limit, so even a request for 2^40 bytes reports nothing over and purges
  // nothing.
  EXPECT_EQ(CacheObject::tab.CheckBudget(size_t{1} << 40, true), 0u);
  EXPECT_EQ(a.frees + b.frees, 0);
}

// Each case: budget, sizes/costs of resident objects (pinned ones marked),
// the request and purge flag; expected result and which objects are purged.
struct BudgetCase {
  const char *name;
  uint32_t budget;
  std::vector<uint32_t> sizes, costs;
  std::vector<bool> pinned;
  size_t request;
  bool purge;
  // Bytes by which the request would still exceed the budget with all unpinned objects gone: 50000
  // pinned + 20000 requested - 64000 = 6000. It is 0 when the request can be met.
  size_t over;
  std::vector<bool> purged;
};

TEST_F(CacheTest, BudgetCases) {
  // Traces of the later cases. Overshoot: 52000 + 20000 is 8000 too much; the 30000 byte object
  // alone covers that, so the cheaper 2000 byte one stays. Minimum: 1800 + 62700 is only 500 too
  // much, but at least 64000 / 64 = 1000 bytes must go, which takes two objects of 600. Little
  // purgeable: the unpinned 500 + 400 = 900 bytes are below that 1000, so both go although 400
  // would do.
  const std::vector<BudgetCase> cases = {
      {"fits with everything resident",
       64000,
       {10000, 10000},
       {5, 1},
       {false, false},
       40000,
       true,
       0,
       {false, false}},
      {"pinned too large, no purge",
       64000,
       {50000, 10000},
       {5, 1},
       {true, false},
       20000,
       false,
       6000,
       {false, false}},
      {"pinned too large, purge all unpinned",
       64000,
       {50000, 10000, 3000},
       {5, 1, 9},
       {true, false, false},
       20000,
       true,
       6000,
       {false, true, true}},
      {"cheaper per use goes first",
       64000,
       {20000, 20000},
       {9, 1},
       {false, false},
       30000,
       true,
       0,
       {false, true}},
      {"small cheap object spared by overshoot",
       64000,
       {2000, 30000, 20000},
       {1, 2, 9},
       {false, false, false},
       20000,
       true,
       0,
       {false, true, false}},
      {"at least 1/64 of the budget",
       64000,
       {600, 600, 600},
       {1, 2, 3},
       {false, false, false},
       62700,
       true,
       0,
       {true, true, false}},
      {"little purgeable memory goes at once",
       64000,
       {60000, 500, 400},
       {1, 1, 2},
       {true, false, false},
       3500,
       true,
       0,
       {false, true, true}},
  };
  for (const BudgetCase &c : cases) {
    SCOPED_TRACE(c.name);
    CacheObject::tab.memoryBudget = c.budget;
    std::vector<std::unique_ptr<Blob>> blobs;
    std::vector<void *> pins;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      blobs.push_back(std::make_unique<Blob>(c.sizes[i], c.costs[i]));
      // One access each, in creation order, so that uses-since-last-access
      // differ by one between neighbours; costs are scaled to dominate that.
      void *m = blobs.back()->GetObject();
      ASSERT_NE(m, nullptr);
      if (c.pinned[i])
        pins.push_back(m);
      else
        blobs.back()->ReleaseObject(m);
      blobs.back()->SetCost(c.costs[i] * 1000);
    }
    EXPECT_EQ(CacheObject::tab.CheckBudget(c.request, c.purge), c.over);
    for (size_t i = 0; i < blobs.size(); ++i) {
      EXPECT_EQ(blobs[i]->frees, c.purged[i] ? 1 : 0) << "object " << i;
      EXPECT_EQ(blobs[i]->IsResident(), !c.purged[i]) << "object " << i;
    }
    // Pins are released before the blobs are destroyed, since destroying a pinned object raises an
    // assertion. The index p advances only for pinned objects, as pins holds no entry for the
    // others.
    for (size_t i = 0, p = 0; i < blobs.size(); ++i)
      if (c.pinned[i]) blobs[i]->ReleaseObject(pins[p++]);
  }
}

// A purge among many objects takes the cheapest per use first and, among
// equal costs, the later table slots first: exactly the objects a full sort
// of every candidate would pick (the selection sorts only a prefix).
TEST_F(CacheTest, PurgeAmongManyTakesTheCheapest) {
  const int n = 200, size = 1000;
  // The objects fill the budget exactly, so a request for 70 * 1000 bytes needs exactly 70 of them
  // to go.
  CacheObject::tab.memoryBudget = n * size;
  std::vector<std::unique_ptr<Blob>> blobs;
  for (int i = 0; i < n; ++i) {
    blobs.push_back(std::make_unique<Blob>(size, 0));
    void *m = blobs.back()->GetObject();
    blobs.back()->ReleaseObject(m);
    // Half cost nothing (equal costs: the purge ends among them), the rest
    // scattered.
    blobs.back()->SetCost(i % 2 ? static_cast<uint32_t>((i * 37) % 23) * 100000u : 0u);
  }
  // The expected order is worked out before the purge, from the same cost estimates the cache will
  // use. Equal costs are ordered by falling cache ID, which puts later slots first.
  std::vector<Blob *> order;
  for (auto &b : blobs) order.push_back(b.get());
  std::stable_sort(order.begin(), order.end(), [](const Blob *x, const Blob *y) {
    if (x->CostEstimate() != y->CostEstimate()) return x->CostEstimate() < y->CostEstimate();
    return x->GetCacheID() > y->GetCacheID();
  });
  const int go = 70;  // past the first prefixes the selection sorts
  EXPECT_EQ(CacheObject::tab.CheckBudget(size_t{go} * size, true), 0u);
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(order[k]->frees, k < go ? 1 : 0) << "object " << k << " of the cost order";
}

TEST_F(CacheTest, PurgeTraceNamesSizeAndClass) {
  CacheObject::tab.memoryBudget = 10000;
  Blob a(8000, 1);
  // 8000 + 5000 exceeds the budget of 10000 by 3000, so the only unpinned object has to go.
  CacheObject::tab.MakeRoom(5000);
  EXPECT_EQ(a.frees, 1);
  EXPECT_EQ(Last(DMCtrace), "Purged 8000 byte Blob");
}

TEST_F(CacheTest, LongUnusedObjectIsCheaper) {
  CacheObject::tab.memoryBudget = 50000;
  Blob old(20000, 0), fresh(20000, 0);
  void *m = old.GetObject();
  old.ReleaseObject(m);
  old.SetCost(100);
  for (int i = 0; i < 50; ++i) {
    m = fresh.GetObject();
    fresh.ReleaseObject(m);
  }
  fresh.SetCost(100);
  // Same restore time, but old was last used 50 accesses ago.
  EXPECT_LT(old.CostEstimate(), fresh.CostEstimate());
  // 40000 + 20000 is 10000 over the budget. One object of 20000 bytes covers that, so just the
  // cheaper one is purged.
  CacheObject::tab.MakeRoom(20000);
  EXPECT_EQ(old.frees, 1);
  EXPECT_EQ(fresh.frees, 0);
}

TEST_F(CacheTest, GetObjectRestoresAndTraces) {
  CacheObject::tab.memoryBudget = 0;
  Blob b(100, 0, false);
  uint32_t size = 0;
  void *m = b.GetObject(&size);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(size, 100u);
  // The first restore of an object is traced as "Loaded"; after a purge the next one is traced as
  // "Restored".
  EXPECT_EQ(Last(DMCtrace), "Loaded 100 byte Blob");
  EXPECT_EQ(b.InUse(), 1);
  EXPECT_FALSE(b.IsPurgeable());
  b.ReleaseObject(m);
  EXPECT_TRUE(b.IsPurgeable());
  CacheObject::tab.memoryBudget = 50;
  CacheObject::tab.MakeRoom(10);
  EXPECT_FALSE(b.IsResident());
  m = b.GetObject();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Last(DMCtrace), "Restored 100 byte Blob");
  EXPECT_EQ(b.restores, 2);
  EXPECT_EQ(b.NumRestores(), 2);
  b.ReleaseObject(m);

  b.fail = true;
  // The object must be purged first, or GetObject would find it resident and never call the
  // failing restore. A failed restore must also leave no pin behind.
  CacheObject::tab.MakeRoom(10);
  EXPECT_EQ(b.GetObject(), nullptr);
  EXPECT_EQ(b.InUse(), 0);
  EXPECT_FALSE(b.IsResident());
}

TEST_F(CacheTest, ReleaseByAddressAndFreeCache) {
  Blob a(256, 1), b(256, 1);
  char *m = static_cast<char *>(b.GetObject());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(b.InUse(), 1);
  // Any address inside the buffer identifies its object, here the last of 256 bytes.
  EXPECT_TRUE(CacheObject::ReleaseReference(m + 255));
  EXPECT_EQ(b.InUse(), 0);
  EXPECT_EQ(a.InUse(), 0);

  m = static_cast<char *>(a.GetObject());
  FreeCache(m + 10);
  EXPECT_EQ(a.InUse(), 0);

  char outside[4];
  // Cleared so that the message checked below can only come from this test and not from an earlier
  // one.
  dmessage_record[DMCparameter] = nullptr;
  EXPECT_FALSE(CacheObject::ReleaseReference(outside));
  FreeCache(outside);
  EXPECT_EQ(Last(DMCparameter), "Dangling pointer in FreeCache");
  // The table references taken by the lookups were all handed back.
  EXPECT_EQ(CacheObject::tab.GetCacheObject(a.GetCacheID()), &a);
  // GetCacheObject takes a table reference of its own, so each successful lookup has to be paired
  // with this call.
  CacheObject::tab.ReleaseCacheObject(&a);
  EXPECT_EQ(abort_calls, 0);
}

TEST_F(CacheTest, CacheMallocMakesRoom) {
  CacheObject::tab.memoryBudget = 100000;
  Blob a(60000, 1), b(30000, 2);
  // 90000 + 50000 is 40000 over the budget. Purging a, the cheaper one, frees 60000 and is enough,
  // so b stays.
  void *p = CacheMalloc(50000, "here.cpp", 1);
  ASSERT_NE(p, nullptr);
  free(p);
  EXPECT_EQ(a.frees, 1);
  EXPECT_EQ(b.frees, 0);
}

TEST_F(CacheTest, TableGrowsBySteps) {
  std::vector<std::unique_ptr<Blob>> blobs;
  blobs.push_back(std::make_unique<Blob>(1, 0, false));
  const int32_t size = CacheObject::tab.NumEntries();
  EXPECT_EQ(size % 64, 0);
  // The blobs are kept alive in the vector so that their slots stay taken; the loop ends with the
  // first object that finds the table full and makes it grow.
  while (CacheObject::tab.NumEntries() == size)
    blobs.push_back(std::make_unique<Blob>(1, 0, false));
  EXPECT_EQ(CacheObject::tab.NumEntries(), size + 64);
  // The first of the new slots is used; every live object has its own slot.
  EXPECT_EQ(blobs.back()->GetCacheID(), size);
  // Slots count from 0, so the first new slot has the old table size as its ID. Looking up each
  // object also shows that growing kept the existing entries.
  for (const auto &b : blobs) {
    EXPECT_EQ(CacheObject::tab.GetCacheObject(b->GetCacheID()), b.get());
    CacheObject::tab.ReleaseCacheObject(b.get());
  }
}

TEST_F(CacheTest, BrokenInvariantsAreReported) {
  auto b = std::make_unique<Blob>(16, 0);
  void *m = b->GetObject();
  char other;
  b->ReleaseObject(&other);
  EXPECT_EQ(Last(DMCassert), "assertion failed ! (m == objCache)");
  // The wrong address above did not unpin the object, so this release with the right one is still
  // due and raises no assertion.
  b->ReleaseObject(m);
  EXPECT_EQ(CacheObject::tab.GetCacheObject(-1), nullptr);
  EXPECT_EQ(Last(DMCassert),
            "assertion failed ! ((id >= 0 & id < nentries) && entry[id].refCount > 0)");
  // No lookup precedes this release. Only the object's own reference is left, and the table
  // refuses to give that one away.
  CacheObject::tab.ReleaseCacheObject(b.get());
  EXPECT_EQ(Last(DMCassert),
            "assertion failed ! ((id >= 0 & id < nentries) && entry[id].refCount > 1)");
  m = b->GetObject();
  (void)m;
  b.reset();  // destroyed while pinned
  EXPECT_EQ(Last(DMCassert), "assertion failed ! (refCount <= 0)");
  EXPECT_EQ(abort_calls, 4);
}

std::vector<char> Pattern(size_t n, int seed) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 31 + seed);
  return v;
}

TEST_F(CacheTest, NonReproducibleMemorySwapsAndReadsBack) {
  testutil::TempDir dir;
  // Swap files go to the folder named by TMPDIR, so the test points it at a private directory and
  // removes the variable again at the end.
  setenv("TMPDIR", dir.path().c_str(), 1);
  std::vector<char> bytes = Pattern(100000, 3);
  std::string file;
  {
    Swapper s(0);
    ASSERT_TRUE(s.Give(bytes));
    EXPECT_STREQ(s.FileName(), "");
    // This memory cannot be regenerated, so the purge has to write it to a swap file before
    // releasing it. No file name exists until then.
    s.Purge();
    EXPECT_FALSE(s.Resident());
    file = s.FileName();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.rfind(dir.path().string() + "/", 0), 0u) << file;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner may read or write the swap file, since it holds the object's memory.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 100000);
    EXPECT_EQ(s.freedOriginals, 1);

    uint32_t size = 0;
    char *m = static_cast<char *>(s.GetObject(&size));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(size, 100000u);
    // The memory was handed over with SetMemory, so this is the first restore and is traced as
    // "Loaded".
    EXPECT_EQ(Last(DMCtrace), "Loaded 100000 byte DiskCacheObject");
    EXPECT_EQ(0, memcmp(m, bytes.data(), bytes.size()));
    s.ReleaseObject(m);
    // Read-back memory is plain heap memory, not primary memory.
    s.Purge();
    EXPECT_EQ(s.freedOriginals, 1);
    EXPECT_STREQ(s.FileName(), file.c_str());
  }
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "the owner deletes its swap file";
  unsetenv("TMPDIR");
}

TEST_F(CacheTest, SwapFilesHaveFreshNames) {
  testutil::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  Swapper a(0), b(0);
  a.Give(Pattern(10, 1));
  b.Give(Pattern(10, 2));
  a.Purge();
  b.Purge();
  EXPECT_STRNE(a.FileName(), "");
  EXPECT_STRNE(a.FileName(), b.FileName());
  unsetenv("TMPDIR");
}

TEST_F(CacheTest, SlowRegenerationSwapsFastOneRegenerates) {
  testutil::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  // 64 KiB regenerated in 10 ticks against well under a tick to read it
  // back; 1 MiB regenerated in no time against some 10 ticks.
  Swapper slow(65536, 10), fast(1 << 20, 0);
  // The first pass creates both objects through NewOriginal and purges them. That is when the
  // cache decides, from the measured ticks, whether a swap file is worth writing.
  for (Swapper *s : {&slow, &fast}) {
    void *m = s->GetObject();
    ASSERT_NE(m, nullptr);
    s->ReleaseObject(m);
    EXPECT_EQ(s->originals, 1);
    s->Purge();
    EXPECT_FALSE(s->Resident());
  }
  EXPECT_STRNE(slow.FileName(), "");
  EXPECT_STREQ(fast.FileName(), "");
  for (Swapper *s : {&slow, &fast}) {
    uint32_t size = 0;
    char *m = static_cast<char *>(s->GetObject(&size));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Last(DMCtrace), "Restored " + std::to_string(size) + " byte DiskCacheObject");
    // Steps of 4099 bytes sample the buffer. As 4099 is 16 * 256 + 3, the samples hit different
    // places in the pattern, which repeats every 256 bytes.
    for (uint32_t i = 0; i < size; i += 4099) ASSERT_EQ(m[i], static_cast<char>(i * 7));
    s->ReleaseObject(m);
  }
  // The slow object came back from its swap file, so NewOriginal ran once; the fast one was
  // regenerated and ran it twice.
  EXPECT_EQ(slow.originals, 1);
  EXPECT_EQ(fast.originals, 2);
  std::string file = slow.FileName();
  slow.Drop();
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_STREQ(slow.FileName(), "");
  unsetenv("TMPDIR");
}

TEST_F(CacheTest, SourceFileIsReadAndKept) {
  testutil::TempDir dir;
  std::string path = dir.file("source.bin");
  std::vector<char> bytes = Pattern(5000, 9);
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  {
    Swapper s(0);
    EXPECT_FALSE(s.Source(dir.file("missing").c_str(), 10));
    // A missing file and a 300-character name are both refused right away by SetFile, before any
    // GetObject.
    EXPECT_FALSE(s.Source(std::string(300, 'x').c_str(), 10));
    ASSERT_TRUE(s.Source(path.c_str(), 5000));
    char *m = static_cast<char *>(s.GetObject());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(0, memcmp(m, bytes.data(), bytes.size()));
    s.ReleaseObject(m);
    // The source file already holds the data, so a purge can drop the memory and a later GetObject
    // can read the file again.
    s.Purge();
    EXPECT_FALSE(s.Resident());
    // A source longer than the file is a short read.
    ASSERT_TRUE(s.Source(path.c_str(), 6000));
    EXPECT_EQ(s.GetObject(), nullptr);
    EXPECT_EQ(Last(DMCsystem), "Disk cache read error");
  }
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "a source file is never deleted";
}

TEST_F(CacheTest, VanishedSwapFileFailsRestoreCleanly) {
  testutil::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  Swapper s(0);
  s.Give(Pattern(1000, 4));
  s.Purge();
  ASSERT_STRNE(s.FileName(), "");
  // Removes the file behind the object's back. The next GetObject must then return null, report
  // the loss and leave the object unpinned.
  unlink(s.FileName());
  EXPECT_EQ(s.GetObject(), nullptr);
  EXPECT_EQ(Last(DMCresource), "Could not reopen disk cache file");
  EXPECT_EQ(s.InUse(), 0);
  unsetenv("TMPDIR");
}

TEST_F(CacheTest, UnusableTmpdirFallsBackToTmp) {
  setenv("TMPDIR", "/nonexistent-ostravue-dir", 1);
  EXPECT_STREQ(DiskCacheObject::TempFolder(), "/tmp");
  // A 250-character value is also unusable and gives /tmp, as does a variable that is not set at
  // all.
  setenv("TMPDIR", std::string(250, 'd').c_str(), 1);
  EXPECT_STREQ(DiskCacheObject::TempFolder(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_STREQ(DiskCacheObject::TempFolder(), "/tmp");
}

TEST_F(CacheTest, BaseRegenerationHooksAreMissing) {
  // Overrides none of the regeneration hooks, so GetObject ends up in the base NewOriginal, which
  // reports an assertion. As the abort hook returns, GetObject can still be seen to return null.
  class Bare : public DiskCacheObject {
   public:
    ~Bare() override { Free(); }
  } bare;
  EXPECT_EQ(bare.GetObject(), nullptr);
  EXPECT_EQ(Last(DMCassert), "Missing NewOriginal call");
  EXPECT_EQ(abort_calls, 1);
}

}  // namespace
