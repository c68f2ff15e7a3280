// Failed allocations in the catalog database: for n = 1, 2, 3 ... the nth
// large allocation (block images, scratch images, string lookups, index
// tables, record arrays) of opening a catalog of a few hundred records,
// of loading and searching all of them, and of a change that is synced and
// undone fails, until a run makes fewer allocations than n. Every run that
// hit the failure must have reported it as a memory message and unwound:
// an open that fails leaves nothing open, a load or a search that fails
// leaves the catalog as it was (the same load unarmed gives every record),
// and a change or an undo is in the file whole or not at all. Nothing
// crashes or leaks (the sanitizer build checks for leaks); afterwards the
// catalog opens clean and holds what it held before. Each loop runs under
// the default memory budget and under one of a few blocks, which makes the
// database drop and reload blocks as it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../image/msglog.h"
#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "db/dbsearch.h"
#include "testutil.h"

namespace {

constexpr int kRecords = 300;
constexpr int kEvery = 7;  // the change retitles every 7th record

DBRecord Picture(int i) {
  static const char *const kSubjects[] = {"Sea", "Hills", "Town", "Family", "Birds"};
  static const char *const kWords[] = {"blue", "green", "dusk", "snow", "boat", "path", "tree"};
  DBRecord r(&PDBFInfo);
  char name[32];
  snprintf(name, sizeof name, "pic%04d.jpg", i);
  r.SetField(PDBFfile, name);
  r.SetField(PDBFlocation, "/photos/trips");
  r.SetField(PDBFnbytes, 5000L + 13L * i);
  r.SetField(PDBFhashval, 104729L * (i + 1));
  r.SetField(PDBFsubject, kSubjects[i % 5]);
  // Long titles spread the records over several blocks.
  r.SetField(PDBFtitle, ("Picture " + std::to_string(i) + std::string(600, 'a' + i % 26)).c_str());
  const char *words[] = {kWords[i % 7], kWords[(i / 7) % 7], kWords[(i / 49) % 7]};
  r.SetField(PDBFkeyword, words, 3);
  char date[32];
  snprintf(date, sizeof date, "%04d:%02d:%02d 12:00:00", 2000 + i % 20, 1 + i % 12, 1 + i % 28);
  r.SetField(PDBFcapdate, date);
  return r;
}

bool MakeCatalog(const std::string &path) {
  PCatalogFile cat;
  if (!cat.Create(path.c_str())) return false;
  DBRecordList recs(&PDBFInfo, kRecords);
  for (int i = 0; i < kRecords; i++) recs[i] = Picture(i);
  return cat.db()->AddRecords(recs) == kRecords && cat.Close();
}

std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of a dump, sorted: a change taken back may put records into
// other blocks, and so into another order.
std::vector<std::string> Lines(const std::string &dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The integrity check: the catalog opens read-only, every block loads and
// passes its check (a first load checks the whole block), nothing is in
// the error state, and the count agrees with the dump. Its sorted dump, or
// one line telling what failed.
std::vector<std::string> CheckedDump(const std::string &path) {
  PCatalogFile cat;
  if (!cat.Open(path.c_str(), PCatalogFile::PCFread)) return {"(does not open)"};
  std::ostringstream os;
  if (!cat.db()->Write(&os, '\t') || !cat.db()->OK()) return {"(damaged)"};
  std::vector<std::string> lines = Lines(os.str());
  if (cat.db()->TotalRecords() != static_cast<long>(lines.size()) - 1) return {"(miscounted)"};
  return lines;
}

// Equality of two sorted line lists, told by the first difference (the
// lines are long).
::testing::AssertionResult Same(const std::vector<std::string> &got,
                                const std::vector<std::string> &want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  auto cut = [](const std::vector<std::string> &v, size_t k) {
    return k < v.size() ? v[k].substr(0, 60) : std::string("(none)");
  };
  return ::testing::AssertionFailure()
         << got.size() << " lines for " << want.size() << ", first difference at " << i << ": '"
         << cut(got, i) << "' for '" << cut(want, i) << "'";
}

bool MemoryReported(MsgLog &log) {
  for (const MsgLog::Msg &m : log.Messages())
    if (m.cls == "memory") return true;
  return false;
}

// The catalog's vocabulary as a context collects it when it opens.
std::vector<std::string> Vocabulary(const PContext &ctx) {
  std::vector<std::string> v;
  for (const PStringSet *s : {&ctx.subjSet, &ctx.keywSet, &ctx.albmSet, &ctx.ownrSet}) {
    for (int i = 0; i < s->GetSize(); i++) v.emplace_back((*s)[i]);
    v.emplace_back("|");
  }
  return v;
}

// What loading the catalog view gives: every record read in one go, every
// record found by a search, and the dump; empty entries where a step failed.
struct Loaded {
  std::vector<std::string> read, found, dump;
  bool ok = false;
};

std::vector<std::string> RecordLines(const DBRecordList &list, int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; i++) {
    std::ostringstream os;
    list[i].Write(&os, '\t');
    lines.push_back(os.str());
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

Loaded Load(PContext *ctx) {
  Loaded l;
  PDBAccess *db = ctx->DB();
  const long total = db->TotalRecords();
  DBRecordList &rl = ctx->rdisp;
  if (total != kRecords || rl.Resize(kRecords) != kRecords) return l;
  const int got = db->GetRecords(rl.Array(), kRecords, 0);
  l.read = RecordLines(rl, got);
  rl.Resize(0);
  DBSearch search(db);
  DBRecord lo(&PDBFInfo), hi(&PDBFInfo);
  lo.SetField(PDBFnbytes, 0L);
  hi.SetField(PDBFnbytes, long{INT_MAX});
  DBRecordList found(&PDBFInfo, 0);
  const int nfound = search.AddSelector(lo, hi, false) ? search.FindAll(&found) : -1;
  l.found = RecordLines(found, nfound > 0 ? nfound : 0);
  std::ostringstream os;
  const bool wrote = db->Write(&os, '\t');
  if (wrote) l.dump = Lines(os.str());
  l.ok = got == kRecords && nfound == kRecords && wrote;
  return l;
}

// A change of every kEvery-th record's title, synced. False when it failed.
bool Change(PContext *ctx) {
  const int n = ctx->rdisp.GetSize();
  ABitMap which;
  which.NewBitMap(n, false);
  for (int i = 0; i < n; i += kEvery) {
    ctx->rdisp[i].SetField(PDBFtitle, ("Changed " + std::to_string(i)).c_str());
    which.Set(static_cast<unsigned long>(i));
  }
  if (ctx->RecordChange("Title", &which, new PCSnapshot(ctx, true)) != (n + kEvery - 1) / kEvery)
    return false;
  return ctx->SyncDB();
}

// Records brought in from outside: new versions of the first kUpdated
// records and kNew pictures the catalog lacks, added to it and synced.
constexpr int kUpdated = 20, kNew = 30;

bool BringIn(PContext *ctx) {
  DBRecordList &rl = ctx->rdisp;
  if (rl.Resize(kUpdated + kNew) != kUpdated + kNew) return false;
  for (int i = 0; i < kUpdated + kNew; i++) {
    rl[i] = Picture(i < kUpdated ? i : kRecords + i);
    if (i < kUpdated) rl[i].SetField(PDBFcomment, "Retouched");
  }
  ctx->SetExternal();
  return ctx->Reconcile() >= 0;
}

bool Add(PContext *ctx) {
  return ctx->AddRecords() == kUpdated + kNew && ctx->SyncDB();
}

// The catalog view of a context, as the application loads it.
bool ShowCatalog(PContext *ctx) {
  const long total = ctx->DB()->TotalRecords();
  if (total <= 0 || ctx->rdisp.Resize(int(total)) != total) return false;
  if (ctx->DB()->GetRecords(ctx->rdisp.Array(), int(total), 0) != total) return false;
  ctx->SetCatalogView();
  return ctx->Reconcile() >= 0 && ctx->TotalCommon() == total;
}

std::vector<std::string> ContextDump(PContext *ctx) {
  std::ostringstream os;
  if (!ctx->DB()->Write(&os, '\t')) return {"(unreadable)"};
  return Lines(os.str());
}

// Memory budgets the loops run under: the default one, and one of a few
// blocks.
struct Budget {
  const char *name;
  uint32_t bytes;
};
const Budget kBudgets[] = {{"default budget", 67108864}, {"budget of 4 blocks", 4 * 65548}};

class BudgetScope {
 public:
  explicit BudgetScope(uint32_t bytes) : saved_(CacheObject::tab.memoryBudget) {
    CacheObject::tab.memoryBudget = bytes;
  }
  ~BudgetScope() { CacheObject::tab.memoryBudget = saved_; }
  BudgetScope(const BudgetScope &) = delete;
  BudgetScope &operator=(const BudgetScope &) = delete;

 private:
  uint32_t saved_;
};

class CatalogAlloc : public ::testing::Test {
 protected:
  void SetUp() override {
    // A clock that stands still: which blocks a small budget drops, and so
    // which allocations a run makes, then depends on nothing of the machine.
    savedClock = CacheObject::clockSource;
    CacheObject::clockSource = [] { return uint32_t{0}; };
    path = dir.file("pictures.ctg");
    ASSERT_TRUE(MakeCatalog(path));
    pristine = Bytes(path);
    before = CheckedDump(path);
    ASSERT_EQ(before.size(), static_cast<size_t>(kRecords) + 1);
  }
  // Runs run(n) with the nth allocation failing for n = 1, 2 ... until a
  // run passes its last allocation; returns how many runs hit a failure.
  // run(n) sets lastFailed to the failures the hook caused.
  int Loop(const char *what, const std::function<void(long n)> &run) {
    int failures = 0;
    for (long n = 1;; n++) {
      SCOPED_TRACE(std::string(what) + ", allocation " + std::to_string(n) + " failed");
      {
        // The failures' messages are expected by the thousand.
        testutil::QuietStderr quiet;
        run(n);
      }
      if (lastFailed == 0) break;
      failures++;
      if (n >= 5000 || ::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "the allocations never end";
        break;
      }
    }
    return failures;
  }
  void TearDown() override { CacheObject::clockSource = savedClock; }
  uint32_t (*savedClock)() = nullptr;
  testutil::TempDir dir;
  std::string path, pristine;
  std::vector<std::string> before;
  long lastFailed = 0;
};

TEST_F(CatalogAlloc, OpeningUnwinds) {
  std::vector<std::string> want;
  {
    PContext ctx;
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    want = Vocabulary(ctx);
  }
  for (const Budget &b : kBudgets) {
    SCOPED_TRACE(b.name);
    BudgetScope scope(b.bytes);
    const int failures = Loop("open", [&](long n) {
      MsgLog log;
      PContext ctx;
      CacheFailAllocation(n);
      const bool ok = ctx.OpenDB(path.c_str(), false);
      lastFailed = CacheAllocationsFailed();
      CacheFailAllocation(0);
      if (!lastFailed) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(Vocabulary(ctx), want);
      } else {
        EXPECT_TRUE(MemoryReported(log)) << "a failure without a memory message";
        if (ok) {
          EXPECT_TRUE(ctx.Ready());
          EXPECT_EQ(Vocabulary(ctx), want) << "an open that got over the failure";
        } else {
          EXPECT_FALSE(ctx.Ready()) << "a failed open left the catalog open";
          EXPECT_EQ(ctx.DB(), nullptr);
        }
      }
      EXPECT_TRUE(ctx.CloseDB());
      EXPECT_TRUE(Bytes(path) == pristine) << "opening changed the file";
      EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    });
    EXPECT_GT(failures, 0) << "the hook never reached the database";
    RecordProperty(std::string("open, ") + b.name + ": allocations failed", failures);
    printf("open, %s: %d allocations failed\n", b.name, failures);
  }
  EXPECT_TRUE(Same(CheckedDump(path), before));
}

TEST_F(CatalogAlloc, LoadingAndSearchingUnwind) {
  Loaded want;
  {
    PContext ctx;
    ctx.SetCollectVocabulary(false);
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    want = Load(&ctx);
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(want.read, want.found);
  }
  for (const Budget &b : kBudgets) {
    SCOPED_TRACE(b.name);
    BudgetScope scope(b.bytes);
    const int failures = Loop("load", [&](long n) {
      MsgLog log;
      PContext ctx;
      ctx.SetCollectVocabulary(false);
      ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
      CacheFailAllocation(n);
      const Loaded got = Load(&ctx);
      lastFailed = CacheAllocationsFailed();
      CacheFailAllocation(0);
      if (!lastFailed) {
        EXPECT_TRUE(got.ok);
      } else {
        EXPECT_TRUE(MemoryReported(log)) << "a failure without a memory message";
      }
      if (got.ok) {
        EXPECT_TRUE(Same(got.read, want.read));
        EXPECT_TRUE(Same(got.found, want.found));
        EXPECT_TRUE(Same(got.dump, want.dump));
      } else {
        // What was delivered is a part of the catalog, never records out of
        // place; the catalog is as it was: the same load now gives all.
        for (const auto &[part, all] :
             {std::pair(&got.read, &want.read), std::pair(&got.found, &want.found)})
          EXPECT_TRUE(std::includes(all->begin(), all->end(), part->begin(), part->end()));
        EXPECT_TRUE(ctx.DB()->OK());
        const Loaded again = Load(&ctx);
        EXPECT_TRUE(again.ok);
        EXPECT_TRUE(Same(again.read, want.read));
        EXPECT_TRUE(Same(again.dump, want.dump));
      }
      EXPECT_TRUE(ctx.CloseDB());
      EXPECT_TRUE(Bytes(path) == pristine) << "loading changed the file";
    });
    EXPECT_GT(failures, 0) << "the hook never reached the database";
    RecordProperty(std::string("load, ") + b.name + ": allocations failed", failures);
    printf("load, %s: %d allocations failed\n", b.name, failures);
  }
  EXPECT_TRUE(Same(CheckedDump(path), before));
}

// The failure strikes the change (phase 0) or, once the change is in the
// file, its undo (phase 1).
TEST_F(CatalogAlloc, AChangeAndItsUndoUnwind) {
  std::vector<std::string> changed;
  {
    PContext ctx;
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    ASSERT_TRUE(ShowCatalog(&ctx));
    ASSERT_TRUE(Change(&ctx));
    changed = ContextDump(&ctx);
    ASSERT_NE(changed, before);
    ASSERT_TRUE(ctx.Undo());
    ASSERT_TRUE(Same(ContextDump(&ctx), before));
    ASSERT_TRUE(ctx.CloseDB());
  }
  for (const char *phase : {"change", "undo"}) {
    const bool undo = phase[1] == 'n';
    for (const Budget &b : kBudgets) {
      SCOPED_TRACE(b.name);
      BudgetScope scope(b.bytes);
      const int failures = Loop(phase, [&](long n) {
        // Every run starts from the catalog as it was made.
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << pristine; }
        MsgLog log;
        PContext ctx;
        ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
        ASSERT_TRUE(ShowCatalog(&ctx));
        if (undo) {
          ASSERT_TRUE(Change(&ctx));
        }
        CacheFailAllocation(n);
        const bool ok = undo ? ctx.Undo() : Change(&ctx);
        lastFailed = CacheAllocationsFailed();
        CacheFailAllocation(0);
        if (!lastFailed) {
          EXPECT_TRUE(ok);
        } else {
          EXPECT_TRUE(MemoryReported(log)) << "a failure without a memory message";
        }
        // The catalog holds the change whole or not at all (a change that
        // failed to apply stays pending and is applied by the dump, memory
        // being back); undone (again, if the undo failed) it is as before.
        const std::vector<std::string> now = ContextDump(&ctx);
        EXPECT_TRUE(now == before || now == changed) << "a change half made or half undone";
        if (now == changed) {
          EXPECT_TRUE(ctx.Undo());
        }
        EXPECT_TRUE(Same(ContextDump(&ctx), before));
        EXPECT_TRUE(ctx.CloseDB());
        EXPECT_TRUE(Same(CheckedDump(path), before));
      });
      EXPECT_GT(failures, 0) << "the hook never reached the database";
      RecordProperty(std::string(phase) + ", " + b.name + ": allocations failed", failures);
      printf("%s, %s: %d allocations failed\n", phase, b.name, failures);
    }
  }
}

// Records from outside added: the additions and the replaced versions are
// in the catalog together or not at all.
TEST_F(CatalogAlloc, AddingRecordsUnwinds) {
  std::vector<std::string> added;
  {
    PContext ctx;
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    ASSERT_TRUE(BringIn(&ctx));
    ASSERT_TRUE(Add(&ctx));
    added = ContextDump(&ctx);
    ASSERT_EQ(added.size(), before.size() + kNew);
    ASSERT_TRUE(ctx.Undo());
    ASSERT_TRUE(Same(ContextDump(&ctx), before));
  }
  for (const Budget &b : kBudgets) {
    SCOPED_TRACE(b.name);
    BudgetScope scope(b.bytes);
    const int failures = Loop("add", [&](long n) {
      { std::ofstream(path, std::ios::binary | std::ios::trunc) << pristine; }
      MsgLog log;
      PContext ctx;
      ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
      CacheFailAllocation(n);
      const bool brought = BringIn(&ctx);
      const bool ok = brought && Add(&ctx);
      lastFailed = CacheAllocationsFailed();
      CacheFailAllocation(0);
      if (!lastFailed) {
        EXPECT_TRUE(ok);
      } else {
        EXPECT_TRUE(MemoryReported(log)) << "a failure without a memory message";
      }
      // Records the failure left unpaired must not be offered: adding what
      // the view holds now, as a person trying again would, may not store a
      // record the catalog holds a second time.
      if (!brought && ctx.rdisp.GetSize() > 0) {
        ctx.AddRecords();
        ctx.SyncDB();
      }
      const std::vector<std::string> now = ContextDump(&ctx);
      EXPECT_TRUE(now == before || now == added) << "an addition half made";
      if (now == added) {
        EXPECT_TRUE(ctx.Undo());
      }
      EXPECT_TRUE(Same(ContextDump(&ctx), before));
      EXPECT_TRUE(ctx.CloseDB());
      EXPECT_TRUE(Same(CheckedDump(path), before));
    });
    EXPECT_GT(failures, 0) << "the hook never reached the database";
    RecordProperty(std::string("add, ") + b.name + ": allocations failed", failures);
    printf("add, %s: %d allocations failed\n", b.name, failures);
  }
}

// Records deleted from the catalog view: every kEvery-th one, or none.
TEST_F(CatalogAlloc, DeletingRecordsUnwinds) {
  auto remove = [](PContext *ctx) {
    for (int i = 0; i < ctx->rdisp.GetSize(); i += kEvery) ctx->Select(i, true);
    return ctx->DeleteRecords(true) == (kRecords + kEvery - 1) / kEvery && ctx->SyncDB();
  };
  std::vector<std::string> removed;
  {
    PContext ctx;
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    ASSERT_TRUE(ShowCatalog(&ctx));
    ASSERT_TRUE(remove(&ctx));
    removed = ContextDump(&ctx);
    ASSERT_EQ(removed.size(), before.size() - (kRecords + kEvery - 1) / kEvery);
    ASSERT_TRUE(ctx.Undo());
    ASSERT_TRUE(Same(ContextDump(&ctx), before));
  }
  for (const Budget &b : kBudgets) {
    SCOPED_TRACE(b.name);
    BudgetScope scope(b.bytes);
    const int failures = Loop("delete", [&](long n) {
      { std::ofstream(path, std::ios::binary | std::ios::trunc) << pristine; }
      MsgLog log;
      PContext ctx;
      ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
      ASSERT_TRUE(ShowCatalog(&ctx));
      CacheFailAllocation(n);
      const bool ok = remove(&ctx);
      lastFailed = CacheAllocationsFailed();
      CacheFailAllocation(0);
      if (!lastFailed) {
        EXPECT_TRUE(ok);
      } else {
        EXPECT_TRUE(MemoryReported(log)) << "a failure without a memory message";
      }
      const std::vector<std::string> now = ContextDump(&ctx);
      EXPECT_TRUE(now == before || now == removed) << "a deletion half made";
      // The working set shows what the catalog holds.
      EXPECT_EQ(ctx.rdisp.GetSize() + 1, static_cast<int>(now.size()));
      if (now == removed) {
        EXPECT_TRUE(ctx.Undo());
      }
      EXPECT_TRUE(Same(ContextDump(&ctx), before));
      EXPECT_TRUE(ctx.CloseDB());
      EXPECT_TRUE(Same(CheckedDump(path), before));
    });
    EXPECT_GT(failures, 0) << "the hook never reached the database";
    RecordProperty(std::string("delete, ") + b.name + ": allocations failed", failures);
    printf("delete, %s: %d allocations failed\n", b.name, failures);
  }
}

}  // namespace
