// The thumbnail database on a simulated disk (the sheets and the lock file
// stay on the real one): a run of thumbnail additions, sheets written again,
// a deletion and syncs is crashed at every disk operation in turn; after each
// crash a new thumbnail manager must open the database and find exactly the
// state of the last sync or of the next one. Then every operation of one
// sync fails with ENOSPC or EIO while the process goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "../db/dbsimfs.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "db/dbaccess.h"
#include "db/dbfilestream.h"
#include "db/dbjournal.h"
#include "testutil.h"
#include "thumb/pthumb.h"

namespace {

using simfs::SimFS;

// What the database holds: "key#sheet" per record, sorted.
using State = std::vector<std::string>;
// Image key -> sheet number.
using Model = std::map<int, int>;

// The database starts with this many records of other images (sheet 0,
// which no lookup by sheet finds) in three blocks, each with a few holes: so
// the records of one sheet spread over two blocks, and one sync writes both.
constexpr int kFillers = 2700, kHoles = 12;

State Expect(const Model &m) {
  State s;
  for (auto [k, sheet] : m) s.push_back(std::to_string(k) + "#" + std::to_string(sheet));
  std::sort(s.begin(), s.end());
  s.push_back(std::to_string(kFillers) + " others");
  return s;
}

DBRecord Rec(int k) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFnbytes, 5000L + k);
  r.SetField(PDBFhashval, 9000L + k);
  return r;
}

// A rendered thumbnail to file, as a worker process would hand it over.
struct Picture {
  _ImgStruct im{};
  Picture(int w, int h) {
    im.xres = w;
    im.yres = h;
    im.csp = &ICS_sRGB;
    if (PnewImage(&im, 0)) {
      const uint8_t px[3] = {90, 140, 200};
      PclearImage(&im, px);
    }
  }
  ~Picture() { PfreeImage(&im); }
};

// The database as a reader sees it (a hot journal's rolled-back state).
State Dump(SimFS &fs, const std::string &path) {
  DBFSResult res;
  auto s = DBFileStream::Open(&fs, path, DBFileStream::kRead, &res);
  if (!s) return {res == DBFSmissing ? "(no database)" : "(does not open)"};
  PTDBHeader h;
  State out;
  {
    DBAccess db(&h, s.get(), true);
    if (!db.IsOpen()) return {"(not a thumbnail database)"};
    const long n = db.TotalRecords();
    if (n < 0) return {"(damaged)"};
    std::vector<DBRecord> recs(static_cast<size_t>(n));
    if (db.GetRecords(recs.data(), static_cast<int>(n), 0) != n) return {"(unreadable)"};
    auto get = [](const DBRecord &r, int id) {
      const DBField *f = r.GetField(id);
      return f ? f->GetInt() : -1;
    };
    int others = 0;
    for (const DBRecord &r : recs) {
      if (get(r, PTDBFimageid) == 0) {
        others++;
        continue;
      }
      out.push_back(std::to_string(get(r, PTDBFnbytes) - 5000) + "#" +
                    std::to_string(get(r, PTDBFimageid)));
    }
    std::sort(out.begin(), out.end());
    out.push_back(std::to_string(others) + " others");
    if (!db.OK()) out.push_back("(damaged)");
    db.Close();
  }
  h.Attach(nullptr, true);
  return out;
}

// The starting database's file.
const SimFS::Node &Seed() {
  static SimFS fs;
  static const char *const path = "/seed.ctg";
  if (!fs.ExistsNow(path)) {
    DBFSResult res;
    auto s = DBFileStream::Open(&fs, path, DBFileStream::kCreate, &res);
    PTDBHeader h;
    {
      DBAccess db(&h, s.get(), false);
      std::vector<DBRecord> recs;
      for (int i = 0; i < kFillers + kHoles; i++) {
        DBRecord r(&h);
        r.SetField(PTDBFnbytes, 100000L + i);
        r.SetField(PTDBFhashval, 1L + i);
        r.SetField(PTDBFimageid, 0L);
        r.SetField(PTDBFimagebytes, 0L);
        const long rect[4] = {0, 0, 1, 1};
        r.SetField(PTDBFrect, rect, 4);
        r.SetField(PTDBFlastuse, 1L);
        recs.push_back(r);
      }
      db.AddRecords(recs.data(), static_cast<int>(recs.size()));
      std::vector<DBRecord> gone;
      for (size_t i = 0; gone.size() < kHoles; i += recs.size() / kHoles) gone.push_back(recs[i]);
      db.DeleteRecords(gone.data(), static_cast<int>(gone.size()));
      db.Close();
    }
    h.Attach(nullptr, true);
    fs.SyncFolderOf(path);
  }
  return fs.files[path];
}

// The states reached at each explicit sync, with the operation count at
// which it returned.
using Trace = std::vector<std::pair<long, State>>;

struct Disk {
  SimFS fs;
  testutil::TempDir dir;
  std::string folder = dir.file("cache");
  std::string db = folder + "/tncache.ctg";
  Disk() { fs.files[db] = Seed(); }
};

// The scenario; with a crash set up it carries on regardless, as a dying
// process would. Sheets hold six thumbnails; the syncs of a full sheet that
// adding a seventh makes, and those that end each turn, change nothing
// beyond the explicit ones marked here. Returns the manager's count of
// thumbnails at the end.
int Scenario(Disk &run, Trace *trace) {
  Model m;
  auto mark = [&] {
    if (trace) trace->push_back({run.fs.ops, Expect(m)});
  };
  PThumbnailer tn(run.folder.c_str(), &run.fs);
  mark();
  const Picture src(96, 64);
  auto add = [&](int k, int sheet) {
    Picture out(96, 64);
    if (tn.AddThumbnail(&out.im, Rec(k), src.im)) m[k] = sheet;
  };
  for (int k = 0; k < 6; k++) add(k, 1);
  tn.SyncCache();
  mark();
  for (int k = 6; k < 10; k++) add(k, 2);
  tn.SyncCache();
  mark();
  // The partly filled sheet grows and is written again.
  for (int k = 10; k < 12; k++) add(k, 2);
  tn.SyncCache();
  mark();
  // A cached thumbnail's last use is refreshed at the next sync.
  Picture seen(48, 32);
  tn.GetThumbnail(&seen.im, Rec(7));
  tn.SyncCache();
  mark();
  // Deleting one thumbnail takes its sheet along (synced at once).
  tn.DeleteThumbnail(Rec(3));
  for (int k = 0; k < 6; k++) m.erase(k);
  mark();
  for (int k = 12; k < 18; k++) add(k, 3);
  tn.SyncCache();
  mark();
  // The full sheet is synced again before the next one starts.
  for (int k = 18; k < 22; k++) add(k, 4);
  tn.SyncCache();
  mark();
  // Deleting a thumbnail of the sheet being filled empties that sheet.
  tn.DeleteThumbnail(Rec(19));
  for (int k = 18; k < 22; k++) m.erase(k);
  mark();
  for (int k = 22; k < 24; k++) add(k, 4);
  tn.SyncCache();
  mark();
  return tn.NumThumbs();
}

std::vector<State> Allowed(const Trace &syncs, long k) {
  State last;
  size_t i = 0;
  while (i < syncs.size() && syncs[i].first <= k) last = syncs[i++].second;
  std::vector<State> ok = {last};
  if (i < syncs.size()) ok.push_back(syncs[i].second);
  return ok;
}

bool SetAsideAny(const SimFS &fs) {
  for (const auto &[name, node] : fs.files)
    if (node.curExists && name.find(".damaged-") != std::string::npos) return true;
  return false;
}

// Every write of the database reaches the disk as a batch of its own: more
// crash points, between the header's write and a block's.
class ThumbCrash : public testing::Test {
 protected:
  void SetUp() override {
    pending_ = DBJournalBuf::maxPending;
    DBJournalBuf::maxPending = 1;
  }
  void TearDown() override { DBJournalBuf::maxPending = pending_; }
  size_t pending_;
};

TEST_F(ThumbCrash, ScenarioRunsAndReopens) {
  Disk run;
  Trace trace;
  EXPECT_EQ(Scenario(run, &trace), kFillers + 14);
  ASSERT_EQ(trace.size(), 10u);
  EXPECT_EQ(trace[3].second.size(), 13u);
  EXPECT_EQ(trace[7].second.size(), 17u);
  EXPECT_EQ(trace.back().second,
            State({"10#2", "11#2", "12#3", "13#3", "14#3", "15#3", "16#3", "17#3", "22#4", "23#4",
                   "6#2", "7#2", "8#2", "9#2", "2700 others"}));
  EXPECT_EQ(Dump(run.fs, run.db), trace.back().second);
  PThumbnailer again(run.folder.c_str(), &run.fs);
  EXPECT_EQ(again.NumThumbs(), kFillers + 14);
  // Between turns the journal is gone.
  EXPECT_FALSE(run.fs.ExistsNow(DBJournalPath(run.db)));
  EXPECT_GE(run.fs.ops, 70);  // three kinds of crash at each: over 200 crash points
}

TEST_F(ThumbCrash, EveryCrashPointLeavesTheLastSyncOrTheNext) {
  long total;
  {
    Disk run;
    Scenario(run, nullptr);
    total = run.fs.ops;
  }
  int points = 0;
  std::map<std::string, int> outcomes;
  testutil::QuietStderr quiet;
  for (auto kind : {simfs::kLoseUnsynced, simfs::kKeepWritten, simfs::kTornWrite}) {
    for (long k = 0; k < total; k++) {
      Disk run;
      run.fs.crashAt = k;
      run.fs.crashKind = kind;
      Trace trace;
      Scenario(run, &trace);
      if (!run.fs.crashed) continue;
      run.fs.Restart();
      int reopened;
      {
        // The next process's manager rolls back what the crash left.
        PThumbnailer tn(run.folder.c_str(), &run.fs);
        EXPECT_STREQ(tn.GetCacheDirectory(), run.folder.c_str()) << k;
        reopened = tn.NumThumbs();
      }
      const State got = Dump(run.fs, run.db);
      const auto ok = Allowed(trace, k);
      EXPECT_NE(std::find(ok.begin(), ok.end(), got), ok.end())
          << "crash at operation " << k << " (kind " << kind << "): " << got.size()
          << " records, first " << (got.empty() ? "" : got[0]);
      EXPECT_EQ(reopened, kFillers + static_cast<int>(got.size()) - 1) << k;
      EXPECT_FALSE(SetAsideAny(run.fs)) << k;
      EXPECT_FALSE(run.fs.ExistsNow(DBJournalPath(run.db))) << k;
      outcomes[got == ok[0] ? "last" : "next"]++;
      points++;
    }
  }
  EXPECT_GE(points, 200);
  EXPECT_GT(outcomes["last"], 0);
  EXPECT_GT(outcomes["next"], 0);
}

// ENOSPC and EIO at each operation of one sync: the sync says it failed,
// the database stays at its last sync, and the process goes on: the next
// sync writes the same thumbnails.
TEST_F(ThumbCrash, FailedSyncLeavesTheLastSyncAndTheNextOneWorks) {
  const State before = {"0#1", "1#1", "2#1", "3#1", "4#1", "5#1", "2700 others"};
  const State after = {"0#1", "1#1", "2#1", "3#1", "4#1",
                       "5#1", "6#2", "7#2", "8#2", "2700 others"};
  const Picture src(96, 64);
  auto prepare = [&](Disk &run, PThumbnailer &tn) {
    for (int k = 0; k < 6; k++) {
      Picture out(96, 64);
      ASSERT_TRUE(tn.AddThumbnail(&out.im, Rec(k), src.im));
    }
    ASSERT_TRUE(tn.SyncCache());
    ASSERT_EQ(Dump(run.fs, run.db), before);
    for (int k = 6; k < 9; k++) {
      Picture out(96, 64);
      ASSERT_TRUE(tn.AddThumbnail(&out.im, Rec(k), src.im));
    }
  };
  long span;
  {
    Disk run;
    PThumbnailer tn(run.folder.c_str(), &run.fs);
    prepare(run, tn);
    const long first = run.fs.ops;
    ASSERT_TRUE(tn.SyncCache());
    span = run.fs.ops - first;
    ASSERT_EQ(Dump(run.fs, run.db), after);
  }
  ASSERT_GE(span, 5);
  testutil::QuietStderr quiet;
  int failures = 0;
  for (int err : {ENOSPC, EIO}) {
    for (long at = 0; at < span; at++) {
      Disk run;
      PThumbnailer tn(run.folder.c_str(), &run.fs);
      prepare(run, tn);
      run.fs.failAt = run.fs.ops + at;
      run.fs.failErr = err;
      dmessage_record[DMCsystem] = nullptr;
      if (tn.SyncCache()) continue;  // this run's sync had fewer operations
      failures++;
      EXPECT_NE(dmessage_record[DMCsystem], nullptr) << at;
      EXPECT_EQ(Dump(run.fs, run.db), before) << "errno " << err << " at operation " << at;
      EXPECT_TRUE(tn.SyncCache()) << at;
      EXPECT_EQ(Dump(run.fs, run.db), after) << at;
      EXPECT_EQ(tn.NumThumbs(), kFillers + 9) << at;
    }
  }
  EXPECT_GE(failures, 8);
}

}  // namespace
