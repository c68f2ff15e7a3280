// Power loss during an edit of a catalog of 10,000 records, on a simulated
// disk: a PContext sets every title as one change and syncs, undoes it and
// syncs, redoes it and syncs. The run is crashed at sampled disk operations
// (every k-th, each losing what was not synced, keeping everything written,
// or tearing the crashing write); after each crash the catalog must open
// with the state of its last sync or of the next one, never a mixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../db/dbsimfs.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "db/dbreclist.h"
#include "testutil.h"

namespace {

using simfs::SimFS;

const char *const kCat = "/cat/pictures.ctg";
const int kRecords = 10000;

// Every record as "file#title", sorted; one "(...)" line when the catalog
// does not open or cannot be read.
using State = std::vector<std::string>;

State Reopen(SimFS &fs) {
  PCatalogFile cat;
  if (!cat.Open(kCat, PCatalogFile::PCFwrite, &fs)) return {"(does not open)"};
  const long n = cat.db()->TotalRecords();
  if (n < 0) return {"(damaged)"};
  DBRecordList all(&PDBFInfo, static_cast<int>(n));
  if (cat.db()->GetRecords(all.Array(), static_cast<int>(n), 0) != n) return {"(unreadable)"};
  State s;
  for (int i = 0; i < n; i++) {
    DBRecord &r = all[i];
    s.push_back(std::string(r[PDBFfile].GetString(0)) + "#" +
                (r[PDBFtitle].GetNV() ? r[PDBFtitle].GetString(0) : ""));
  }
  if (!cat.db()->OK()) s.push_back("(damaged)");
  if (!cat.Close()) s.push_back("(close failed)");
  std::sort(s.begin(), s.end());
  return s;
}

// The catalog before the edit, synced and closed.
void Prepare(SimFS &fs) {
  PCatalogFile cat;
  ASSERT_TRUE(cat.Create(kCat, &fs));
  DBRecordList list(&PDBFInfo, kRecords);
  for (int i = 0; i < kRecords; i++) {
    char name[32];
    std::snprintf(name, sizeof name, "img%05d.jpg", i);
    list[i].SetField(PDBFfile, name);
    list[i].SetField(PDBFlocation, "/photos");
    list[i].SetField(PDBFnbytes, 1000L + i);
    list[i].SetField(PDBFhashval, 7919L * i + 1);
    list[i].SetField(PDBFtitle, ("old " + std::string(20 + i % 50, 'a' + i % 26)).c_str());
  }
  ASSERT_EQ(cat.db()->AddRecords(list.Array(), kRecords), kRecords);
  ASSERT_TRUE(cat.Close());
}

// The syncs the edit reached: (operation count when it returned, phase),
// phase 0 the catalog before the edit, 1 after it, 2 after the undo, 3 after
// the redo. With a crash set up, everything after the crash fails and is
// carried on regardless, as a dying process would.
using Trace = std::vector<std::pair<long, int>>;

void Edit(SimFS &fs, Trace *trace) {
  trace->push_back({0, 0});
  PContext ctx;
  ctx.SetFileSystem(&fs);
  ctx.SetCollectVocabulary(false);
  if (!ctx.OpenDB(kCat, false)) return;
  const long n = ctx.DB()->TotalRecords();
  ctx.rdisp.Resize(int(n));
  ctx.DB()->GetRecords(ctx.rdisp.Array(), int(n), 0);
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*DB");
  ctx.Reconcile();
  auto *snap = new PCSnapshot(&ctx, true);
  for (int i = 0; i < ctx.rdisp.GetSize(); i++) ctx.rdisp[i].SetField(PDBFtitle, "new");
  ctx.RecordChange("Title", nullptr, snap);
  if (ctx.SyncDB()) trace->push_back({fs.ops, 1});
  if (ctx.Undo() && ctx.SyncDB()) trace->push_back({fs.ops, 2});
  if (ctx.Redo() && ctx.SyncDB()) trace->push_back({fs.ops, 3});
  ctx.CloseDB();
}

TEST(CatalogEditCrash, EveryCrashPointLeavesTheLastSyncOrTheNext) {
  SimFS base;
  Prepare(base);
  // A run without a crash: the states of the phases and the run's length.
  State states[4];
  states[0] = Reopen(base);
  ASSERT_EQ(states[0].size(), size_t(kRecords));
  long total;
  {
    SimFS fs;
    fs.files = base.files;
    Trace trace;
    Edit(fs, &trace);
    ASSERT_EQ(trace.size(), 4u);
    total = fs.ops;
    states[1] = states[3] = Reopen(fs);
    states[2] = states[0];
  }
  ASSERT_EQ(states[1].size(), size_t(kRecords));
  ASSERT_NE(states[1], states[0]);
  // Every k-th operation for each kind of crash, about eight of each,
  // starting from a different one for each kind so that the kinds together
  // reach more of the operations.
  const long step = std::max(1L, total / 8);
  int points = 0, rolledBack = 0;
  testutil::QuietStderr quiet;
  for (auto kind : {simfs::kLoseUnsynced, simfs::kKeepWritten, simfs::kTornWrite}) {
    for (long k = kind % step; k < total; k += step) {
      SimFS fs;
      fs.files = base.files;
      fs.crashAt = k;
      fs.crashKind = kind;
      Trace trace;
      Edit(fs, &trace);
      if (!fs.crashed) continue;
      fs.Restart();
      size_t i = 0;
      while (i + 1 < trace.size() && trace[i + 1].first <= k) i++;
      const int last = trace[i].second;
      const State now = Reopen(fs);
      const bool ok = now == states[last] || (last < 3 && now == states[last + 1]);
      EXPECT_TRUE(ok) << "crash at operation " << k << " of " << total << " (kind " << kind
                      << ") after phase " << last << ": " << now.size() << " records, first "
                      << (now.empty() ? "" : now[0]);
      rolledBack += now == states[last];
      points++;
    }
  }
  EXPECT_GE(points, 24);
  EXPECT_GT(rolledBack, 0);
  RecordProperty("crash points", points);
  RecordProperty("operations", static_cast<int>(total));
}

}  // namespace
