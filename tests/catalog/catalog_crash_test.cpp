// Crash and I/O failure tests of catalogs and other database files on a
// simulated disk: a scenario of catalog edits (bulk load, updates,
// deletions, undo, redo, syncs) and of a second database's updates is
// crashed at every disk operation in turn, losing what was not synced, or
// keeping everything written, or tearing the crashing write; after each
// crash both files must open and hold exactly their last synced state or
// the next one. Then every write of a sync fails with ENOSPC or EIO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../db/dbsimfs.h"
#include "base/dmessage.h"
#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "db/dbaccess.h"
#include "db/dbfilestream.h"
#include "db/dbjournal.h"
#include "testutil.h"

namespace {

using simfs::SimFS;

const char *const kCat = "/cat/pictures.ctg";
const char *const kThumbs = "/cat/thumbs.db";

// What a database holds: one line per record, sorted.
using State = std::vector<std::string>;
const State kNoFile = {"(no database)"};

// The catalog model: picture id -> variant.
using Model = std::map<int, int>;

DBRecord Pic(const DBFieldInfo *fi, int id, int variant) {
  DBRecord r(fi);
  char name[32];
  snprintf(name, sizeof name, "img%05d.jpg", id);
  r.SetField(PDBFfile, name);
  r.SetField(PDBFnbytes, 1000L + id);
  r.SetField(PDBFhashval, 7919L * id);
  // A long title makes a few dozen records fill a block.
  r.SetField(PDBFtitle, (std::to_string(variant) + std::string(900, 'a' + id % 26)).c_str());
  return r;
}

State Expect(const Model &m) {
  State s;
  for (auto [id, v] : m) {
    char name[32];
    snprintf(name, sizeof name, "img%05d.jpg", id);
    s.push_back(std::string(name) + "#" + std::to_string(v));
  }
  std::sort(s.begin(), s.end());
  return s;
}

State Dump(DBAccess *db, int keyField, int valueField, bool firstCharOnly) {
  State s;
  const long n = db->TotalRecords();
  if (n < 0) return {"(damaged)"};
  std::vector<DBRecord> recs(static_cast<size_t>(n));
  if (db->GetRecords(recs.data(), static_cast<int>(n), 0) != n) return {"(unreadable)"};
  for (auto &r : recs) {
    std::string v = r[valueField].GetNV() ? r[valueField].GetString(0) : "";
    if (firstCharOnly) v = v.substr(0, 1);
    s.push_back(std::string(r[keyField].GetString(0)) + "#" + v);
  }
  std::sort(s.begin(), s.end());
  return s;
}

// The second database: a small index of thumbnails, a schema of its own.
class ThumbHeader : public DBHeader {
 public:
  ~ThumbHeader() override { Sync(); }
  void SetDefaults() override {
    DBHeader::SetDefaults();
    Field("Key", DBDTstring, nullptr, DBFDindex);
    Field("Sheet", DBDTint);
    Field("Pad", DBDTstring);
  }
};

struct ThumbDB {
  std::unique_ptr<DBFileStream> file;
  ThumbHeader hdr;
  std::unique_ptr<DBAccess> db;
  bool Open(DBFileSystem *fs, bool create) {
    DBFSResult res;
    file = DBFileStream::Open(fs, kThumbs, create ? DBFileStream::kCreate : DBFileStream::kWrite,
                              &res);
    if (!file || hdr.Attach(file.get(), false) <= 0) return false;
    db = std::make_unique<DBAccess>(&hdr, nullptr, false);
    return db->IsOpen();
  }
  bool Close() {
    bool ok = db && db->Close();
    db.reset();
    hdr.Attach(nullptr, true);
    file.reset();
    return ok;
  }
  ~ThumbDB() {
    db.reset();
    hdr.Attach(nullptr, true);
  }
};

DBRecord Thumb(const DBFieldInfo *fi, int key, int sheet) {
  DBRecord r(fi);
  r.SetField(0, ("t" + std::to_string(key)).c_str());
  r.SetField(1, static_cast<long>(sheet));
  r.SetField(2, std::string(600, 'x').c_str());
  return r;
}

// The states each database reaches at its syncs, with the operation count
// at which each sync returned. After a crash the count stands still, so a
// sync the crash interrupted is marked past the crash point. (Purges depend
// on timing, so each run keeps its own trace.)
struct Trace {
  std::vector<std::pair<long, State>> cat, thumbs;
};

// Runs the whole scenario on fs; with a crash set up, everything after the
// crash fails and is carried on regardless, as a dying process would.
void Scenario(SimFS &fs, Trace *trace) {
  auto markCat = [&](const State &s) {
    if (trace) trace->cat.push_back({fs.ops, s});
  };
  auto markThumbs = [&](const State &s) {
    if (trace) trace->thumbs.push_back({fs.ops, s});
  };
  Model m;
  {
    PCatalogFile cat;
    // Marked even when it fails: a crash at its commit still leaves it made.
    const bool created = cat.Create(kCat, &fs);
    markCat(Expect(m));
    if (!created) return;
    PDBAccess *db = cat.db();
    const DBFieldInfo *fi = &cat.header();
    auto put = [&](int id, int v) {
      if (m.count(id)) {
        DBRecord old = Pic(fi, id, m[id]);
        db->DeleteRecords(&old, 1);
      }
      DBRecord r = Pic(fi, id, v);
      db->AddRecords(&r, 1);
      m[id] = v;
    };
    db->Checkpoint("Load");
    for (int id = 0; id < 400; id++) put(id, 0);
    db->Checkpoint();  // a sync point
    markCat(Expect(m));
    db->Checkpoint("Edit");
    for (int id = 0; id < 60; id++) put(id, 1);
    db->Checkpoint();
    markCat(Expect(m));
    const Model afterEdit = m;
    db->Checkpoint("Delete");
    for (int id = 100; id < 140; id++) {
      DBRecord old = Pic(fi, id, m[id]);
      db->DeleteRecords(&old, 1);
      m.erase(id);
    }
    db->Checkpoint();
    markCat(Expect(m));
    const Model afterDelete = m;
    db->Undo();
    markCat(Expect(afterEdit));
    db->Redo();
    db->Checkpoint();
    markCat(Expect(afterDelete));
    db->Checkpoint("Edit 2");
    for (int id = 200; id < 260; id++) put(id, 2);
    db->Sync();
    markCat(Expect(m));
    cat.Close();
  }
  ThumbDB t;
  const bool created = t.Open(&fs, true) && t.db->Sync() && fs.SyncFolderOf(kThumbs);
  markThumbs({});
  if (!created) return;
  State ts;
  for (int k = 0; k < 300; k++) {
    DBRecord r = Thumb(&t.hdr, k, k / 50);
    t.db->AddRecord(r);
  }
  t.db->Sync();
  for (int k = 0; k < 300; k++)
    ts.push_back("t" + std::to_string(k) + "#" + std::to_string(k / 50));
  std::sort(ts.begin(), ts.end());
  markThumbs(ts);
  for (int k = 0; k < 300; k += 6) {
    DBRecord old = Thumb(&t.hdr, k, k / 50);
    t.db->DeleteRecord(old);
    DBRecord r = Thumb(&t.hdr, k, 9);
    t.db->AddRecord(r);
  }
  t.db->Sync();
  for (auto &line : ts)
    if (std::stoi(line.substr(1)) % 6 == 0) line = line.substr(0, line.find('#')) + "#9";
  std::sort(ts.begin(), ts.end());
  markThumbs(ts);
  t.Close();
}

State ReopenCatalog(SimFS &fs) {
  if (fs.FileSize(kCat) <= 0) return kNoFile;
  PCatalogFile cat;
  if (!cat.Open(kCat, PCatalogFile::PCFwrite, &fs)) return {"(does not open)"};
  State s = Dump(cat.db(), PDBFfile, PDBFtitle, true);
  if (!cat.db()->OK()) s.push_back("(damaged)");
  if (!cat.Close()) s.push_back("(close failed)");
  return s;
}

State ReopenThumbs(SimFS &fs) {
  if (fs.FileSize(kThumbs) <= 0) return kNoFile;
  ThumbDB t;
  if (!t.Open(&fs, false)) return {"(does not open)"};
  State s = Dump(t.db.get(), 0, 1, false);
  if (!t.db->OK()) s.push_back("(damaged)");
  if (!t.Close()) s.push_back("(close failed)");
  return s;
}

// The states allowed after a crash at operation k: the last one synced
// before it (no database before the first) and the next one.
std::vector<State> Allowed(const std::vector<std::pair<long, State>> &syncs, long k) {
  State last = kNoFile;
  size_t i = 0;
  while (i < syncs.size() && syncs[i].first <= k) last = syncs[i++].second;
  std::vector<State> ok = {last};
  if (i < syncs.size()) ok.push_back(syncs[i].second);
  return ok;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    budget_ = CacheObject::tab.memoryBudget;
    pending_ = DBJournalBuf::maxPending;
    // Three blocks of memory: blocks are purged, and so written, between
    // syncs; every block write is a batch of its own.
    CacheObject::tab.memoryBudget = 3 * 65548;
    DBJournalBuf::maxPending = 60000;
  }
  void TearDown() override {
    CacheObject::tab.memoryBudget = budget_;
    DBJournalBuf::maxPending = pending_;
  }
  uint32_t budget_;
  size_t pending_;
};

TEST_F(CrashTest, ScenarioRunsAndReopensWithoutCrash) {
  SimFS fs;
  Trace trace;
  Scenario(fs, &trace);
  ASSERT_EQ(trace.cat.size(), 7u);
  ASSERT_EQ(trace.thumbs.size(), 3u);
  EXPECT_EQ(trace.cat.back().second.size(), 360u);
  EXPECT_EQ(ReopenCatalog(fs), trace.cat.back().second);
  EXPECT_EQ(ReopenThumbs(fs), trace.thumbs.back().second);
  // Both journals are gone after a clean close.
  EXPECT_FALSE(fs.ExistsNow(DBJournalPath(kCat)));
  EXPECT_FALSE(fs.ExistsNow(DBJournalPath(kThumbs)));
  EXPECT_GE(fs.ops, 70);  // three kinds of crash at each: over 200 crash points
}

TEST_F(CrashTest, EveryCrashPointLeavesTheLastSyncOrTheNext) {
  long total;
  {
    SimFS fs;
    Scenario(fs, nullptr);
    total = fs.ops;
  }
  int points = 0;
  std::map<std::string, int> outcomes;
  testutil::QuietStderr quiet;
  for (auto kind : {simfs::kLoseUnsynced, simfs::kKeepWritten, simfs::kTornWrite}) {
    for (long k = 0; k < total; k++) {
      SimFS fs;
      fs.crashAt = k;
      fs.crashKind = kind;
      Trace trace;
      Scenario(fs, &trace);
      if (!fs.crashed) continue;  // this run needed fewer operations
      fs.Restart();
      const auto cat = ReopenCatalog(fs);
      const auto okCat = Allowed(trace.cat, k);
      EXPECT_NE(std::find(okCat.begin(), okCat.end(), cat), okCat.end())
          << "catalog after crash at operation " << k << " (kind " << kind << "): " << cat.size()
          << " records, first " << (cat.empty() ? "" : cat[0]);
      const auto th = ReopenThumbs(fs);
      const auto okTh = Allowed(trace.thumbs, k);
      EXPECT_NE(std::find(okTh.begin(), okTh.end(), th), okTh.end())
          << "thumbnails after crash at operation " << k << " (kind " << kind << ")";
      // Opening rolled back and retired any journal: a second open agrees.
      EXPECT_EQ(ReopenCatalog(fs), cat) << k;
      outcomes[cat == okCat[0] ? "last" : "next"]++;
      points++;
    }
  }
  EXPECT_GE(points, 200);
  // Both outcomes occur: crashes before a commit roll back, after it keep.
  EXPECT_GT(outcomes["last"], 0);
  EXPECT_GT(outcomes["next"], 0);
}

// ENOSPC and EIO at each operation of one sync: the sync fails and says so,
// the process goes on, and the file holds its last synced state.
TEST_F(CrashTest, FailedWriteOfASyncLeavesTheLastSync) {
  Model m;
  auto prepare = [&](SimFS &fs) {
    PCatalogFile cat;
    EXPECT_TRUE(cat.Create(kCat, &fs));
    cat.db()->Checkpoint("Load");
    for (int id = 0; id < 200; id++) {
      DBRecord r = Pic(&cat.header(), id, 0);
      cat.db()->AddRecords(&r, 1);
      m[id] = 0;
    }
    EXPECT_TRUE(cat.Close());
  };
  // The edit whose sync fails: every record of the first blocks updated.
  auto edit = [](PCatalogFile &cat) {
    cat.db()->Checkpoint("Edit");
    for (int id = 0; id < 120; id++) {
      DBRecord old = Pic(&cat.header(), id, 0), r = Pic(&cat.header(), id, 3);
      cat.db()->DeleteRecords(&old, 1);
      cat.db()->AddRecords(&r, 1);
    }
    return cat.db()->Sync();
  };
  long first, last;
  {
    SimFS fs;
    prepare(fs);
    PCatalogFile cat;
    ASSERT_TRUE(cat.Open(kCat, PCatalogFile::PCFwrite, &fs));
    first = fs.ops;
    ASSERT_TRUE(edit(cat));
    last = fs.ops;
    ASSERT_TRUE(cat.Close());
  }
  ASSERT_GT(last - first, 10);
  const State synced = Expect(m);
  Model m3 = m;
  for (int id = 0; id < 120; id++) m3[id] = 3;
  const State edited = Expect(m3);
  testutil::QuietStderr quiet;
  for (int err : {ENOSPC, EIO}) {
    for (bool onward : {false, true}) {
      for (long k = first; k < last; k++) {
        SimFS fs;
        prepare(fs);  // the same operations as above
        PCatalogFile cat;
        ASSERT_TRUE(cat.Open(kCat, PCatalogFile::PCFwrite, &fs));
        ASSERT_EQ(fs.ops, first);
        fs.failAt = k;
        fs.failOnward = onward;
        fs.failErr = err;
        dmessage_record[DMCsystem] = nullptr;
        EXPECT_FALSE(edit(cat)) << k;
        EXPECT_NE(dmessage_record[DMCsystem], nullptr) << k;
        // The process goes on: the catalog can still be asked and closed.
        DBRecord probe = Pic(&cat.header(), 5, 0);
        DBIndexFilter filter(probe);
        DBRecord found;
        cat.db()->FindRecords(filter, &found, 1);
        EXPECT_FALSE(cat.Close());
        if (!onward) {
          // Rolled back at once: no journal is left to apply.
          EXPECT_EQ(fs.Current(DBJournalPath(kCat)), "") << k;
        }
        fs.failAt = -1;
        fs.failOnward = false;
        const State now = ReopenCatalog(fs);
        if (onward && k == last - 1 && now == edited) {
          // The fsync of the commit itself failed and so did every write
          // after it, the rollback's too: the commit may be on disk, and
          // nothing can be done about it. The sync still reported failure.
          continue;
        }
        EXPECT_EQ(now, synced) << "errno " << err << " at operation " << k
                               << (onward ? " onward" : "");
      }
    }
  }
}

}  // namespace
