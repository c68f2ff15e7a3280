// How much one change of a block costs, and what it leaves behind: deleted
// records' heap bytes stay until the block is compacted (late, past a
// threshold), a change writes only the pages it touched, and deletions go
// straight to the block the hash hints name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbfiletestutil.h"
#include "membuf.h"
#include "testutil.h"

namespace {

// Reads block k of a database file as an image (native order).
std::unique_ptr<DBRecordBlock> ReadBlock(const std::string &path, int hdrsiz, int k) {
  std::unique_ptr<DBRecordBlock> rb(new DBRecordBlock);
  std::ifstream in(path, std::ios::binary);
  in.seekg(hdrsiz + int64_t{DB_BLOCKSIZE} * k);
  in.read(reinterpret_cast<char *>(rb.get()), DB_BLOCKSIZE);
  return rb;
}

class DBChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CacheObject::tab.memoryBudget;
    Forget();
  }
  void TearDown() override { CacheObject::tab.memoryBudget = saved_; }
  testutil::TempDir dir;
  uint32_t saved_ = 0;
};

TEST_F(DBChangeTest, BlockCompactedLateStillReadsEveryRecord) {
  const std::string path = dir.file("late.ctg");
  std::vector<std::string> kept;
  int hdrsiz;
  {
    Db d(path, true);
    std::vector<DBRecord> recs;
    for (int i = 0; i < 200; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 120));
    ASSERT_EQ(d.db->AddRecords(recs.data(), 200), 200);
    ASSERT_EQ(d.Blocks(), 1);
    ASSERT_TRUE(d.db->Sync());
    hdrsiz = d.hdr->GetSize();
    EXPECT_EQ(ReadBlock(path, hdrsiz, 0)->UnreferencedBytes(), 0);

    // A few deletions, from the middle of the block: far below the
    // threshold, the block is written with their heap bytes left in place.
    std::vector<DBRecord> gone;
    for (int i = 50; i < 60; ++i) gone.push_back(recs[i]);
    ASSERT_EQ(d.db->DeleteRecords(gone.data(), static_cast<int>(gone.size())), 10);
    EXPECT_EQ(d.db->State(), DBPScompact);
    ASSERT_TRUE(d.db->Sync());
    auto rb = ReadBlock(path, hdrsiz, 0);
    EXPECT_EQ(rb->nrecords, 190);
    EXPECT_GT(rb->UnreferencedBytes(), 10 * 120);
    EXPECT_LT(rb->UnreferencedBytes(), DB_BLOCKDATA / 8);
    EXPECT_TRUE(rb->Consistent(d.hdr.get()));
    for (int i = 0; i < 200; ++i)
      if (i < 50 || i >= 60) kept.push_back(recs[i][kName].GetString());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(d.All()), kept);
    EXPECT_TRUE(d.Shut());
  }
  {
    // Read back from the file, then more deletions push the unreferenced
    // bytes past the threshold: the next write compacts.
    Db d(path, false);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(Names(d.All()), kept);
    std::vector<DBRecord> gone;
    for (int i = 100; i < 180; ++i) gone.push_back(MakeRecord(d.hdr.get(), i, 120));
    ASSERT_EQ(d.db->DeleteRecords(gone.data(), static_cast<int>(gone.size())), 80);
    ASSERT_TRUE(d.db->Sync());
    auto rb = ReadBlock(path, hdrsiz, 0);
    EXPECT_EQ(rb->nrecords, 110);
    EXPECT_EQ(rb->UnreferencedBytes(), 0);
    EXPECT_TRUE(rb->Consistent(d.hdr.get()));
    std::vector<std::string> now;
    for (const std::string &n : kept)
      if (std::find_if(gone.begin(), gone.end(),
                       [&](const DBRecord &r) { return n == r[kName].GetString(); }) == gone.end())
        now.push_back(n);
    kept = now;
    EXPECT_EQ(Names(d.All()), kept);
    // The room compaction made is used again: new records go into the
    // block rather than into a new one.
    std::vector<DBRecord> more;
    for (int i = 1000; i < 1040; ++i) more.push_back(MakeRecord(d.hdr.get(), i, 120));
    ASSERT_EQ(d.db->AddRecords(more.data(), 40), 40);
    EXPECT_EQ(d.Blocks(), 1);
    for (auto &r : more) kept.push_back(r[kName].GetString());
    std::sort(kept.begin(), kept.end());
    EXPECT_TRUE(d.Shut());
  }
  Db d(path, false, true);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(Names(d.All()), kept);
  EXPECT_TRUE(d.db->OK());
}

// A stream buffer that notes the file ranges written.
class CountingBuf : public MemBuf {
 public:
  std::vector<std::pair<int64_t, int64_t>> writes;  // (offset, bytes)

 protected:
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    const int64_t at = static_cast<int64_t>(seekoff(0, std::ios_base::cur, std::ios_base::out));
    writes.emplace_back(at, n);
    return MemBuf::xsputn(s, n);
  }
};

// Bytes written into block k's range since the last reset.
int64_t BlockBytesWritten(const CountingBuf &buf, int hdrsiz, int k) {
  const int64_t lo = hdrsiz + int64_t{DB_BLOCKSIZE} * k, hi = lo + DB_BLOCKSIZE;
  int64_t n = 0;
  for (auto [at, len] : buf.writes)
    n += std::max<int64_t>(0, std::min(hi, at + len) - std::max(lo, at));
  return n;
}

TEST_F(DBChangeTest, ChangeWritesOnlyThePagesItTouched) {
  CountingBuf buf;
  std::iostream strm(&buf);
  TestHeader hdr;
  hdr.SetDefaults();
  DBAccess db;
  ASSERT_TRUE(db.Init(&hdr, &strm, false));
  const int hdrsiz = hdr.GetSize();
  std::vector<DBRecord> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(MakeRecord(&hdr, i, 60));
  ASSERT_EQ(db.AddRecords(recs.data(), 300), 300);
  ASSERT_EQ(db.Next(), nullptr);
  ASSERT_TRUE(db.Sync());
  // A fresh block is written whole.
  EXPECT_EQ(BlockBytesWritten(buf, hdrsiz, 0), DB_BLOCKSIZE);
  const std::string before = buf.str();

  struct Case {
    const char *what;
    std::function<void()> change;
    int64_t maxBytes;
  };
  const int64_t page = 4096;
  const Case cases[] = {
      // The header members, the last record's slots.
      {"delete the last record", [&] { ASSERT_EQ(db.DeleteRecord(recs[299]), 1); }, 2 * page},
      // The header members, the new slots, the heap's front.
      {"add one record", [&] { ASSERT_TRUE(db.AddRecord(MakeRecord(&hdr, 5000, 60))); }, 3 * page},
      // Later slots move forward: the pages from the record's slots on.
      {"delete a record near the end", [&] { ASSERT_EQ(db.DeleteRecord(recs[290]), 1); }, 3 * page},
      {"nothing changed", [] {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    buf.writes.clear();
    c.change();
    ASSERT_TRUE(db.Sync());
    const int64_t n = BlockBytesWritten(buf, hdrsiz, 0);
    EXPECT_LE(n, c.maxBytes);
    if (c.maxBytes) {
      EXPECT_GT(n, 0);
    }
  }
  EXPECT_NE(buf.str(), before);
  EXPECT_TRUE(db.Close());

  // What was written piecewise is the whole block as the database holds it.
  MemBuf copy(buf.str().data(), buf.size());
  std::iostream again(&copy);
  TestHeader hdr2;
  DBAccess db2;
  ASSERT_TRUE(db2.Init(&hdr2, &again, true));
  std::vector<DBRecord> out(400);
  const int n = db2.GetRecords(out.data(), 400, 0);
  out.resize(n);
  std::vector<DBRecord> want(recs.begin(), recs.end());
  want.erase(want.begin() + 299);
  want.erase(want.begin() + 290);
  want.push_back(MakeRecord(&hdr2, 5000, 60));
  EXPECT_EQ(Names(out), Names(want));
  EXPECT_TRUE(db2.OK());
  db2.Close();
}

TEST_F(DBChangeTest, HintedDeletesFindTheirBlockAndDuplicatesAnywhere) {
  Db d(dir.file("hinted.ctg"), true);
  std::vector<DBRecord> recs;
  for (int i = 0; i < 900; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
  ASSERT_EQ(d.db->AddRecords(recs.data(), 900), 900);
  // Copies of records 0..9 at the end of the chain, far from the originals:
  // their hashes are noted for two blocks.
  ASSERT_EQ(d.db->AddRecords(recs.data(), 10), 10);
  ASSERT_GE(d.Blocks(), 3);
  ASSERT_TRUE(d.db->Sync());
  // A lookup makes the hints; deletions use them from then on.
  DBIndexFilter key(recs[500]);
  DBRecord found[2];
  ASSERT_EQ(d.db->FindRecords(key, found, 2), 1);

  std::multiset<std::string> model;
  for (int i = 0; i < 900; ++i) model.insert(recs[i][kName].GetString());
  for (int i = 0; i < 10; ++i) model.insert(recs[i][kName].GetString());
  // Batches mixing records of every block, duplicated ones (deleted once
  // per mention), records not stored and records deleted twice.
  const std::vector<std::vector<int>> batches = {
      {3, 3, 3, 899, 450, 7}, {1, 2, 600, 601, 602}, {3, 3}, {450}, {5000}};
  for (const auto &batch : batches) {
    std::vector<DBRecord> del;
    int expect = 0;
    for (int i : batch) {
      del.push_back(i < 900 ? recs[i] : MakeRecord(d.hdr.get(), i, 150));
      del.back().SetTracker(nullptr);  // any block may hold it
      const std::string name = del.back()[kName].GetString();
      if (auto it = model.find(name); it != model.end()) {
        model.erase(it);
        ++expect;
      }
    }
    EXPECT_EQ(d.db->DeleteRecords(del.data(), static_cast<int>(del.size())), expect);
    std::vector<std::string> want(model.begin(), model.end());
    EXPECT_EQ(Names(d.All()), want);
  }
  EXPECT_EQ(d.db->TotalRecords(), static_cast<long>(model.size()));
  ASSERT_TRUE(d.db->Sync());
}

TEST_F(DBChangeTest, AdditionsSkipFullBlocksButFindRoomMadeBehind) {
  Db d(dir.file("room.ctg"), true);
  std::vector<DBRecord> recs;
  for (int i = 0; i < 1200; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
  // Added in batches, as a bulk load does: each batch starts past the full
  // blocks.
  for (int i = 0; i < 1200; i += 100) ASSERT_EQ(d.db->AddRecords(recs.data() + i, 100), 100);
  const int blocks = d.Blocks();
  ASSERT_GE(blocks, 4);
  const int first = d.db->NRecords();
  ASSERT_TRUE(d.db->Sync());
  // Deleting a third of the first block passes the compaction threshold:
  // once written, the block has room again, and later additions use it
  // although they start past it.
  std::vector<DBRecord> gone(recs.begin(), recs.begin() + first / 3);
  for (auto &r : gone) r.SetTracker(nullptr);
  ASSERT_EQ(d.db->DeleteRecords(gone.data(), static_cast<int>(gone.size())), first / 3);
  ASSERT_TRUE(d.db->Sync());
  std::vector<DBRecord> more;
  for (int i = 5000; i < 5020; ++i) more.push_back(MakeRecord(d.hdr.get(), i, 150));
  ASSERT_EQ(d.db->AddRecords(more.data(), 20), 20);
  EXPECT_EQ(d.db->NRecords(), first - first / 3 + 20);
  EXPECT_EQ(d.Blocks(), blocks);
  std::vector<DBRecord> want(recs.begin() + first / 3, recs.end());
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(Names(d.All()), Names(want));
}

// What a database holds besides its block images (hash sets, each record's
// hash, the lookup table of hashes) counts against the memory budget, and
// the lookup table is sized to the records.
TEST_F(DBChangeTest, BudgetIncludesTheIndexTable) {
  const uint64_t before = CacheObject::tab.Charged();
  const int n = 3000;
  {
    Db d(dir.file("charged.ctg"), true);
    std::vector<DBRecord> recs;
    for (int i = 0; i < n; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 100));
    for (int i = 0; i < n; i += 500) ASSERT_EQ(d.db->AddRecords(recs.data() + i, 500), 500);
    ASSERT_TRUE(d.db->Sync());
    const int blocks = d.Blocks();
    const uint64_t held = CacheObject::tab.Charged() - before;
    EXPECT_GE(held, uint64_t{4} * n + uint64_t{DB_BLOCKHASHBITS / 8} * blocks);

    // The first lookup makes the table: at most 3/4 full, and not much
    // bigger than that needs.
    EXPECT_EQ(d.db->HintTableBytes(), 0u);
    DBIndexFilter key(recs[1234]);
    DBRecord out[2];
    ASSERT_EQ(d.db->FindRecords(key, out, 2), 1);
    const uint64_t table = d.db->HintTableBytes();
    EXPECT_GE(table, uint64_t{8} * n * 4 / 3);
    EXPECT_LE(table, uint64_t{8} * n * 3 / 2 + 16 * uint64_t(blocks));
    EXPECT_GE(CacheObject::tab.Charged() - before, table + 4 * n);

    // With the budget just above what is charged plus two block images,
    // reading every block keeps no more than that in memory.
    CacheObject::tab.memoryBudget = 1;
    CacheObject::tab.MakeRoom(0);  // what goes with the images goes too
    CacheObject::tab.memoryBudget =
        static_cast<uint32_t>(CacheObject::tab.Charged() + 2 * DB_BLOCKSIZE + DB_BLOCKSIZE / 2);
    EXPECT_EQ(static_cast<int>(d.All().size()), n);
    int resident = 0;
    for (DBAccess *b = d.db.get(); b; b = b->Next()) resident += b->IsResident();
    EXPECT_LE(resident, 2);
    EXPECT_TRUE(d.Shut());
  }
  // Everything charged is given back with the database.
  EXPECT_EQ(CacheObject::tab.Charged(), before);
}

// A chain keeps one string lookup (DBHeapIndex), in the block additions
// last went to: additions that move to an earlier block with room take the
// lookup from the block filled before, rather than leave one in each.
TEST_F(DBChangeTest, OneStringLookupPerChain) {
  const uint64_t before = CacheObject::tab.Charged();
  {
    Db d(dir.file("lookup.ctg"), true);
    std::vector<DBRecord> recs;
    for (int i = 0; d.Blocks() < 3; ++i) {
      recs.push_back(MakeRecord(d.hdr.get(), i, 120));
      ASSERT_EQ(d.db->AddRecords(&recs.back(), 1), 1);
    }
    ASSERT_TRUE(d.db->Sync());
    // Deleting the first records makes room in block 0 once its heap is
    // compacted on writing; the next additions go there.
    std::vector<DBRecord> gone(recs.begin(), recs.begin() + 80);
    for (auto &r : gone) ASSERT_EQ(r.Tracker(), d.db.get());
    ASSERT_EQ(d.db->DeleteRecords(gone.data(), 80), 80);
    ASSERT_TRUE(d.db->Sync());
    std::vector<DBRecord> more;
    for (int i = 0; i < 5; ++i) more.push_back(MakeRecord(d.hdr.get(), 100000 + i, 120));
    ASSERT_EQ(d.db->AddRecords(more.data(), 5), 5);
    for (auto &r : more) ASSERT_EQ(r.Tracker(), d.db.get());
    const uint64_t held = CacheObject::tab.Charged() - before;
    EXPECT_GE(held, sizeof(DBHeapIndex));
    EXPECT_LT(held, 2 * sizeof(DBHeapIndex));
    // The records read back, those added after the lookup moved included.
    ASSERT_TRUE(d.db->Sync());
    std::vector<DBRecord> want(recs.begin() + 80, recs.end());
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(Names(d.All()), Names(want));
    EXPECT_TRUE(d.Shut());
  }
  EXPECT_EQ(CacheObject::tab.Charged(), before);
}

}  // namespace
