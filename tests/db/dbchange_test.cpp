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

}  // namespace
