#include "db/dbaccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "dbfiletestutil.h"
#include "membuf.h"
#include "testutil.h"

namespace {

class DBAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CacheObject::tab.memoryBudget;
    Forget();
    schema_.SetDefaults();
  }
  // A schema for records that outlive the databases of a test.
  TestHeader schema_;
  void TearDown() override { CacheObject::tab.memoryBudget = saved_; }
  testutil::TempDir dir;
  uint32_t saved_ = 0;
};

TEST(DBHashSetTest, PrimeTable) {
  EXPECT_EQ(DB_HASHSETLEN, 32749);
  auto prime = [](int n) {
    for (int d = 2; d * d <= n; ++d)
      if (n % d == 0) return false;
    return n > 1;
  };
  for (int k = 5; k <= 23; ++k) {
    int p = primeAbove((1 << (k - 1)) + 1);
    EXPECT_LT(p, 1 << k);
    EXPECT_TRUE(prime(p)) << p;
    for (int q = p + 1; q < (1 << k); ++q) EXPECT_FALSE(prime(q)) << q;
  }
  EXPECT_EQ(primeAbove(9000000), 9000000);
}

TEST_F(DBAccessTest, NewFileGetsOneBlockWhenSynced) {
  const std::string path = dir.file("new.ctg");
  int hdrsiz;
  {
    Db d(path, true);
    ASSERT_TRUE(d.opened);
    hdrsiz = d.hdr->GetSize();
    EXPECT_EQ(d.Blocks(), 1);
    EXPECT_EQ(d.db->TotalRecords(), 0);
    EXPECT_EQ(d.db->Position(), hdrsiz);
    ASSERT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), 1)));
    ASSERT_TRUE(d.db->Sync());
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(hdrsiz + DB_BLOCKSIZE));
    EXPECT_TRUE(d.Shut());
  }
  Db d(path, false);
  ASSERT_TRUE(d.opened);
  auto recs = d.All();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0] == MakeRecord(d.hdr.get(), 1));
  EXPECT_EQ(recs[0].Tracker(), d.db.get()) << "a copy remembers its block";
}

TEST_F(DBAccessTest, EmptyFileReadOnlyDoesNotOpen) {
  const std::string path = dir.file("empty.ctg");
  std::ofstream(path).close();
  Db d(path, false, true);
  EXPECT_FALSE(d.opened);
  EXPECT_FALSE(d.db->IsOpen());
}

TEST_F(DBAccessTest, PartialTrailingBlockIsVirginAndOverwritten) {
  const std::string path = dir.file("partial.ctg");
  int hdrsiz;
  {
    Db d(path, true);
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), i, 200)));
    hdrsiz = d.hdr->GetSize();
    ASSERT_GE(d.Blocks(), 2);
  }
  const int k = static_cast<int>((std::filesystem::file_size(path) - hdrsiz) / DB_BLOCKSIZE);
  {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << std::string(100, 'z');
  }
  Db d(path, false);
  ASSERT_TRUE(d.opened);
  ASSERT_EQ(d.Blocks(), k + 1);
  DBAccess *last = d.db.get();
  while (last->Next()) last = last->Next();
  EXPECT_EQ(last->NRecords(), 0);
  EXPECT_EQ(last->Position(), hdrsiz + int64_t{DB_BLOCKSIZE} * k);
  EXPECT_EQ(d.db->TotalRecords(), 400);
  // Fill the known blocks' room, then more, so that the virgin block is used.
  int added = 0;
  while (last->NRecords() == 0 && added < 2000)
    added += d.db->AddRecord(MakeRecord(d.hdr.get(), 1000 + added, 200));
  ASSERT_TRUE(d.db->Sync());
  EXPECT_EQ(std::filesystem::file_size(path),
            static_cast<uintmax_t>(hdrsiz + int64_t{DB_BLOCKSIZE} * (k + 1)));
  EXPECT_EQ(d.db->TotalRecords(), 400 + added);
}

TEST_F(DBAccessTest, AddTwiceDeleteOnce) {
  Db d(dir.file("twice.ctg"), true);
  DBRecord r = MakeRecord(d.hdr.get(), 5);
  ASSERT_EQ(d.db->AddRecords(std::vector<DBRecord>{r, r}.data(), 2), 2);
  EXPECT_EQ(d.db->TotalRecords(), 2);
  DBRecord copy = MakeRecord(d.hdr.get(), 5);
  EXPECT_EQ(d.db->DeleteRecords(&copy, 1), 1);
  EXPECT_EQ(d.db->TotalRecords(), 1);
  EXPECT_EQ(d.db->State(), DBPScompact);
  // A record that differs in a non-index field deletes nothing.
  DBRecord other = MakeRecord(d.hdr.get(), 5);
  other.SetField(kRatio, 99.0f);
  EXPECT_EQ(d.db->DeleteRecords(&other, 1), 0);
  EXPECT_TRUE(d.db->Sync());
  EXPECT_EQ(d.db->State(), DBPSclean);
  EXPECT_EQ(d.db->TotalRecords(), 1);
}

// Reads block k of a database file as an image (native order).
std::unique_ptr<DBRecordBlock> ReadBlock(const std::string &path, int hdrsiz, int k) {
  std::unique_ptr<DBRecordBlock> rb(new DBRecordBlock);
  std::ifstream in(path, std::ios::binary);
  in.seekg(hdrsiz + int64_t{DB_BLOCKSIZE} * k);
  in.read(reinterpret_cast<char *>(rb.get()), DB_BLOCKSIZE);
  if (rb->IsSwapped()) rb->SwapBlock();
  return rb;
}

TEST_F(DBAccessTest, SameKeywordListsShareHeapBytes) {
  const std::string path = dir.file("share.ctg");
  Db d(path, true);
  ASSERT_EQ(
      d.db->AddRecords(
          std::vector<DBRecord>{MakeRecord(d.hdr.get(), 2), MakeRecord(d.hdr.get(), 4)}.data(), 2),
      2);
  ASSERT_TRUE(d.db->Sync());
  auto rb = ReadBlock(path, d.hdr->GetSize(), 0);
  ASSERT_EQ(rb->nrecords, 2);
  const DBBlockField *a = rb->GetRecordB(0), *b = rb->GetRecordB(1);
  EXPECT_EQ(rb->DataOf(&a[kKeywords]), rb->DataOf(&b[kKeywords]));
  EXPECT_NE(rb->DataOf(&a[kName]), rb->DataOf(&b[kName]));
  EXPECT_EQ(a[kKeywords].fl, DBFLarray | DBFLpacked | DBFLoffset);
  EXPECT_EQ(a[kValues].fl, DBFLarray | DBFLoffset);
  EXPECT_EQ(a[kName].fl, DBFLoffset);
  EXPECT_EQ(a[kSize].fl, 0);
  EXPECT_EQ(a[kSize].v.mint, 1002);
  EXPECT_EQ(a[kNote].nv, 0);
}

TEST_F(DBAccessTest, EmptiedBlockIsReused) {
  Db d(dir.file("reuse.ctg"), true);
  std::vector<DBRecord> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
  ASSERT_EQ(d.db->AddRecords(recs.data(), 300), 300);
  const int blocks = d.Blocks();
  ASSERT_GE(blocks, 2);
  ASSERT_EQ(d.db->DeleteRecords(recs.data(), 300), 300);
  EXPECT_EQ(d.db->TotalRecords(), 0);
  EXPECT_EQ(d.db->NRecords(), 0);
  ASSERT_EQ(d.db->AddRecords(recs.data(), 300), 300);
  EXPECT_EQ(d.Blocks(), blocks);
  EXPECT_TRUE(d.db->Sync());
  EXPECT_EQ(Names(d.All()), Names(recs));
}

TEST_F(DBAccessTest, WideRecordsWithoutHeapFit210) {
  class Wide : public DBHeader {
   public:
    ~Wide() override { Sync(); }
    void SetDefaults() override {
      DBHeader::SetDefaults();
      for (int i = 0; i < 39; ++i) Field(("F" + std::to_string(i)).c_str(), DBDTint);
    }
  } hdr;
  std::fstream fs(dir.file("wide.ctg"),
                  std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  DBAccess db(&hdr, &fs, false);
  ASSERT_TRUE(db.IsOpen());
  EXPECT_EQ(db.NRecordsAvail(), 210);
  DBRecord r(&hdr);
  for (int i = 0; i < 39; ++i) r.SetField(i, static_cast<long>(i));
  std::vector<DBRecord> recs(211, r);
  EXPECT_EQ(db.AddRecords(recs.data(), 211), 211);
  EXPECT_EQ(db.NRecords(), 210);
  ASSERT_NE(db.Next(), nullptr);
  EXPECT_EQ(db.Next()->NRecords(), 1);
  EXPECT_TRUE(db.Close());
}

TEST_F(DBAccessTest, RecordTooBigIsRefused) {
  Db d(dir.file("big.ctg"), true);
  ASSERT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), 1)));
  const int blocks = d.Blocks();
  std::vector<DBRecord> recs = {MakeRecord(d.hdr.get(), 2), MakeRecord(d.hdr.get(), 3, 30000),
                                MakeRecord(d.hdr.get(), 4)};
  recs[1].SetField(kKeywords, std::string(40000, 'k').c_str());
  EXPECT_EQ(d.db->AddRecords(recs.data(), 3), 1);
  EXPECT_EQ(Last(DMCinput), "Record bigger than database block");
  EXPECT_EQ(d.Blocks(), blocks) << "no block is appended for it";
  EXPECT_EQ(d.db->TotalRecords(), 2);
  EXPECT_TRUE(d.db->AddRecord(recs[2]));
  EXPECT_TRUE(d.db->Sync());
  EXPECT_EQ(d.db->TotalRecords(), 3);
}

// Accepts records whose keywords include a word.
class KeywordFilter : public DBRecordFilter {
 public:
  explicit KeywordFilter(const char *w) : w_(w) {}
  bool Accept(const DBRecord &rec) const override {
    const DBField &f = rec[kKeywords];
    for (int i = 0; i < f.GetNV(); ++i)
      if (strcmp(f.GetString(i), w_) == 0) return true;
    return false;
  }

 private:
  const char *w_;
};

TEST_F(DBAccessTest, CursorFindReturnsMatchesOneByOne) {
  Db d(dir.file("cursor.ctg"), true);
  std::vector<DBRecord> recs;
  for (int i = 0; i < 500; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 120));
  ASSERT_EQ(d.db->AddRecords(recs.data(), 500), 500);
  ASSERT_GE(d.Blocks(), 2);
  // The chain order of all records, and the odd ones among them.
  std::vector<DBRecord> all = d.All();
  std::vector<std::string> odd;
  for (auto &r : all)
    if (r[kSize].GetInt() % 2) odd.push_back(r[kName].GetString());
  KeywordFilter f("odd");
  int cursor = -5;  // a negative cursor counts as 0
  std::vector<std::string> got;
  DBRecord out;
  for (int guard = 0; guard < 1000; ++guard) {
    int n = d.db->FindRecords(f, &out, 1, &cursor);
    if (n == 0) break;
    ASSERT_EQ(n, 1);
    got.push_back(out[kName].GetString());
  }
  EXPECT_EQ(got, odd);
  EXPECT_EQ(cursor, 500);
  EXPECT_EQ(d.db->FindRecords(f, &out, 1, &cursor), 0);
  // In batches the same records come in the same order.
  std::vector<DBRecord> batch(64);
  cursor = 0;
  got.clear();
  for (int n; (n = d.db->FindRecords(f, batch.data(), 64, &cursor)) > 0;)
    for (int i = 0; i < n; ++i) got.push_back(batch[i][kName].GetString());
  EXPECT_EQ(got, odd);
}

TEST_F(DBAccessTest, IndexLookupSkipsOtherBlocks) {
  const std::string path = dir.file("skip.ctg");
  {
    Db d(path, true);
    std::vector<DBRecord> recs;
    for (int i = 0; i < 1000; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
    ASSERT_EQ(d.db->AddRecords(recs.data(), 1000), 1000);
  }
  Db d(path, false, true);
  ASSERT_TRUE(d.opened);
  ASSERT_GE(d.Blocks(), 4);
  ASSERT_EQ(d.db->TotalRecords(), 1000);  // learns every block's hash set
  CacheObject::tab.memoryBudget = 1;
  CacheObject::tab.MakeRoom(1);
  CacheObject::tab.memoryBudget = saved_;
  for (DBAccess *b = d.db.get(); b; b = b->Next()) ASSERT_FALSE(b->IsResident());
  DBRecord key = MakeRecord(d.hdr.get(), 777);
  DBIndexFilter f(key);
  DBRecord out;
  ASSERT_EQ(d.db->FindRecords(f, &out, 1), 1);
  EXPECT_STREQ(out[kName].GetString(), "IMG_777.JPG");
  int resident = 0;
  for (DBAccess *b = d.db.get(); b; b = b->Next()) resident += b->IsResident();
  EXPECT_EQ(resident, 1);
}

// On a database just opened, lookups by index hash learn each block's
// hashes from a scratch image and load only the block holding the match:
// a search for a few records keeps a few blocks in memory, not the file.
// Whether the database holds records at all is told by its first block.
TEST_F(DBAccessTest, FreshLookupsLoadOnlyTheBlocksHoldingMatches) {
  const std::string path = dir.file("fresh.ctg");
  {
    Db d(path, true);
    std::vector<DBRecord> recs;
    for (int i = 0; i < 1000; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
    ASSERT_EQ(d.db->AddRecords(recs.data(), 1000), 1000);
  }
  auto loads = [](DBAccess *db) {
    long k = 0;
    for (DBAccess *b = db; b; b = b->Next()) k += b->NumRestores();
    return k;
  };
  struct Case {
    const char *what;
    std::vector<int> keys;  // -1: a record of no key
    int found;
  };
  const Case cases[] = {{"one present", {777}, 1},
                        {"two present, one absent", {3, -1, 998}, 2},
                        {"absent only", {-1}, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Db d(path, false, true);
    ASSERT_TRUE(d.opened);
    ASSERT_GE(d.Blocks(), 4);
    EXPECT_TRUE(d.db->HasRecords());
    EXPECT_EQ(loads(d.db.get()), 0);
    int found = 0;
    for (int k : c.keys) {
      DBRecord key = MakeRecord(d.hdr.get(), k >= 0 ? k : 5000);
      DBIndexFilter f(key);
      DBRecord out;
      int pos = 0;
      if (d.db->FindRecords(f, &out, 1, &pos) == 1) {
        found++;
        EXPECT_EQ(std::string(out[kName].GetString()), "IMG_" + std::to_string(k) + ".JPG");
      }
    }
    EXPECT_EQ(found, c.found);
    EXPECT_LE(loads(d.db.get()), c.found);
    EXPECT_EQ(d.db->TotalRecords(), 1000);
  }
  // A database without records, as after every record was deleted.
  const std::string empty = dir.file("empty.ctg");
  {
    Db d(empty, true);
    DBRecord r = MakeRecord(d.hdr.get(), 1);
    ASSERT_TRUE(d.db->AddRecord(r));
    ASSERT_TRUE(d.db->Sync());
    ASSERT_TRUE(d.db->DeleteRecord(r));
  }
  Db d(empty, false, true);
  ASSERT_TRUE(d.opened);
  EXPECT_FALSE(d.db->HasRecords());
}

// With memory full, a lookup reads just the candidate records of a block not
// in memory instead of loading it (in a file of the other byte order it
// still loads the block, which must be converted whole). Every record is
// found whole wherever it lies in its block, keys of no record find nothing,
// and on native files no block is loaded.
TEST_F(DBAccessTest, LookupWithMemoryFullReadsOnlyCandidateRecords) {
  const int kRecords = 1000;
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "other byte order" : "native");
    const std::string path = dir.file(big ? "full-big.ctg" : "full.ctg");
    {
      Db d(path, true, false, big);
      std::vector<DBRecord> recs;
      for (int i = 0; i < kRecords; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
      ASSERT_EQ(d.db->AddRecords(recs.data(), kRecords), kRecords);
    }
    Db d(path, false, true, big);
    ASSERT_TRUE(d.opened);
    ASSERT_GE(d.Blocks(), 4);
    ASSERT_EQ(d.db->TotalRecords(), kRecords);
    // Only the first block in memory, and no room for a second.
    CacheObject::tab.memoryBudget = 1;
    CacheObject::tab.MakeRoom(1);
    CacheObject::tab.memoryBudget = DB_BLOCKSIZE * 3 / 2;
    DBRecord first;
    ASSERT_EQ(d.db->GetRecords(&first, 1, 0), 1);
    std::vector<int> loads;
    for (DBAccess *b = d.db.get(); b; b = b->Next()) loads.push_back(b->NumRestores());
    for (int i = 0; i < kRecords + 20; ++i) {
      const DBRecord want = MakeRecord(d.hdr.get(), i, 150);
      DBIndexFilter f(want);
      DBRecord out;
      ASSERT_EQ(d.db->FindRecords(f, &out, 1), i < kRecords ? 1 : 0) << i;
      if (i < kRecords) {
        EXPECT_TRUE(out == want) << i;
      }
    }
    EXPECT_TRUE(d.db->OK());
    if (!big) {
      int k = 0;
      for (DBAccess *b = d.db.get(); b; b = b->Next(), ++k) {
        EXPECT_EQ(b->NumRestores(), loads[k]) << "block " << k;
        EXPECT_EQ(b->IsResident(), k == 0) << "block " << k;
      }
    }
  }
}

TEST_F(DBAccessTest, BigEndianFileRoundTrip) {
  const std::string path = dir.file("big-endian.ctg");
  std::vector<DBRecord> recs;
  int hdrsiz;
  {
    Db d(path, true, false, true);
    ASSERT_TRUE(d.hdr->NeedByteSwap());
    for (int i = 0; i < 50; ++i) recs.push_back(MakeRecord(&schema_, i, i));
    ASSERT_EQ(d.db->AddRecords(recs.data(), 50), 50);
    ASSERT_TRUE(d.db->Sync());
    // Still usable in memory after a converted write.
    EXPECT_EQ(Names(d.All()), Names(recs));
    hdrsiz = d.hdr->GetSize();
  }
  std::vector<char> bytes = FileBytes(path);
  ASSERT_GT(bytes.size(), static_cast<size_t>(hdrsiz + 4));
  EXPECT_EQ(static_cast<unsigned char>(bytes[hdrsiz]), 0x1A);
  EXPECT_EQ(static_cast<unsigned char>(bytes[hdrsiz + 1]), 0x72);
  Forget();
  Db d(path, false);
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.hdr->BigEndianFile());
  std::vector<DBRecord> back = d.All();
  ASSERT_EQ(back.size(), recs.size());
  for (auto &r : recs)
    EXPECT_TRUE(std::any_of(back.begin(), back.end(), [&](const DBRecord &b) { return b == r; }));
  EXPECT_EQ(Last(DMCwarning), "");
  EXPECT_TRUE(d.db->OK());
}

TEST_F(DBAccessTest, BlockInUnexpectedOrderIsWarnedAndRead) {
  const std::string path = dir.file("mixed.ctg");
  int hdrsiz;
  {
    Db d(path, true);
    ASSERT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), 3)));
    hdrsiz = d.hdr->GetSize();
  }
  auto rb = ReadBlock(path, hdrsiz, 0);
  ASSERT_TRUE(rb->SwapBlock());
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(hdrsiz);
    f.write(reinterpret_cast<char *>(rb.get()), DB_BLOCKSIZE);
  }
  Db d(path, false, true);
  auto recs = d.All();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0] == MakeRecord(d.hdr.get(), 3));
  EXPECT_EQ(Last(DMCwarning), "Unexpected byte swap in database block");
}

TEST_F(DBAccessTest, ReadOnlyRefusesChanges) {
  const std::string path = dir.file("ro.ctg");
  {
    Db d(path, true);
    ASSERT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), 1)));
  }
  Db d(path, false, true);
  ASSERT_TRUE(d.opened);
  EXPECT_TRUE(d.db->ReadOnly());
  struct Case {
    std::function<int()> call;
    const char *msg;
  };
  DBRecord r = MakeRecord(d.hdr.get(), 1);
  std::istringstream text("Name\n\"x\"\n");
  const Case cases[] = {
      {[&] { return d.db->AddRecords(&r, 1); }, "AddRecords called on read-only DB"},
      {[&] { return d.db->DeleteRecords(&r, 1); }, "DeleteRecords called on read-only DB"},
      {[&] { return d.db->Read(&text); }, "Read called on read-only DB"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(Last(DMCdata), c.msg);
  }
  EXPECT_EQ(d.db->TotalRecords(), 1);
}

TEST_F(DBAccessTest, DumpAndBulkLoad) {
  Db a(dir.file("a.ctg"), true);
  std::vector<DBRecord> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(MakeRecord(a.hdr.get(), i, 150));
  ASSERT_EQ(a.db->AddRecords(recs.data(), 300), 300);
  ASSERT_GE(a.Blocks(), 2);
  std::stringstream dump;
  ASSERT_TRUE(a.db->Write(&dump));
  // The dump runs from the last record of the last block backwards.
  std::vector<DBRecord> chain = a.All();
  std::string first;
  std::getline(dump, first);
  std::string second;
  std::getline(dump, second);
  EXPECT_EQ(first, "Name\tFolder\tSize\tKeywords\tValues\tRatio\tNote");
  EXPECT_EQ(second.substr(0, second.find('\t')),
            "\"" + std::string(chain.back()[kName].GetString()) + "\"");
  dump.clear();
  dump.seekg(0);
  Db b(dir.file("b.ctg"), true);
  EXPECT_EQ(b.db->Read(&dump), 300);
  std::vector<DBRecord> back = b.All();
  EXPECT_EQ(Names(back), Names(recs));
  // Bad text stops the load with the record number.
  std::istringstream bad("Name\tSize\n\"x\"\t1\n\"y\"\tnotanumber\n");
  Db c(dir.file("c.ctg"), true);
  EXPECT_EQ(c.db->Read(&bad), 1);
  EXPECT_EQ(Last(DMCdata), "Read error at record 2");
}

TEST_F(DBAccessTest, StatisticsReport) {
  Db d(dir.file("stats.ctg"), true);
  std::vector<DBRecord> recs;
  for (int i = 0; i < 10; ++i) recs.push_back(MakeRecord(d.hdr.get(), i));
  ASSERT_EQ(d.db->AddRecords(recs.data(), 10), 10);
  std::ostringstream os;
  d.db->PrintStats(&os);
  const std::string s = os.str();
  EXPECT_EQ(
      s.rfind("Database statistics:\nHeader size:\t\t\t" + std::to_string(d.hdr->GetSize()) +
                  " bytes\nTotal record blocks:\t\t1 (64 Kbytes)\nTotal records used:\t\t10\n",
              0),
      0u)
      << s;
  // Keywords: 10 records of 3 strings; sea/sky (4 bytes each) and odd/even.
  long kwBytes = 10 * (4 + 4) + 5 * 4 + 5 * 5;
  EXPECT_NE(s.find("\t30 Keywords values (" + std::to_string(kwBytes) + " array bytes)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\t10 Size values\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Unused fields: Note\n"), std::string::npos) << s;
  EXPECT_NE(s.find("String sharing:\t\t\t"), std::string::npos) << s;
}

TEST_F(DBAccessTest, SmallBudgetWorksBlockByBlock) {
  const std::string path = dir.file("budget.ctg");
  std::vector<DBRecord> recs;
  {
    Db d(path, true);
    CacheObject::tab.memoryBudget = 3 * DB_BLOCKSIZE;
    for (int i = 0; i < 2000; ++i) recs.push_back(MakeRecord(&schema_, i, 180));
    ASSERT_EQ(d.db->AddRecords(recs.data(), 2000), 2000);
    ASSERT_GE(d.Blocks(), 8);
    int resident = 0;
    for (DBAccess *b = d.db.get(); b; b = b->Next()) resident += b->IsResident();
    EXPECT_LE(resident, 3);
    // Deleting from every block while they come and go.
    std::vector<DBRecord> gone(recs.begin(), recs.begin() + 2000 / 3);
    ASSERT_EQ(d.db->DeleteRecords(gone.data(), static_cast<int>(gone.size())),
              static_cast<int>(gone.size()));
    EXPECT_TRUE(d.Shut());
  }
  Db d(path, false);
  ASSERT_TRUE(d.db->OK());
  EXPECT_EQ(Names(d.All()), Names(std::vector<DBRecord>(recs.begin() + 2000 / 3, recs.end())));
}

TEST_F(DBAccessTest, FailedWriteIsAnErrorNotASuccess) {
  MemBuf buf;
  std::iostream strm(&buf);
  TestHeader hdr;
  DBAccess db(&hdr, &strm, false);
  ASSERT_TRUE(db.IsOpen());
  std::vector<DBRecord> recs;
  for (int i = 0; i < 400; ++i) recs.push_back(MakeRecord(&hdr, i, 150));
  ASSERT_EQ(db.AddRecords(recs.data(), 400), 400);
  ASSERT_TRUE(db.Sync());
  const std::string before = buf.str();
  // Change the first block, then fail its write.
  ASSERT_EQ(db.DeleteRecords(recs.data(), 1), 1);
  buf.failWrites = true;
  EXPECT_FALSE(db.Sync());
  EXPECT_EQ(Last(DMCsystem), "Database block write error");
  EXPECT_EQ(db.State(), DBPSerror);
  EXPECT_FALSE(db.OK());
  EXPECT_EQ(db.TotalRecords(), -1);
  buf.failWrites = false;
  EXPECT_EQ(buf.str().substr(0, before.size()), before) << "nothing was half written";
  // The rest stays readable, and the failed block is never written later.
  int others = 0;
  for (DBAccess *b = db.Next(); b; b = b->Next()) others += b->NRecords();
  ASSERT_GT(others, 0);
  std::vector<DBRecord> out(400);
  int cursor = 0;
  KeywordFilter f("sea");
  EXPECT_EQ(db.FindRecords(f, out.data(), 400, &cursor), others);
  EXPECT_EQ(db.GetRecords(out.data(), 400, 0), others);
  EXPECT_FALSE(db.Sync());
  EXPECT_EQ(buf.str().substr(0, before.size()), before);
  EXPECT_FALSE(db.Close());
}

TEST_F(DBAccessTest, FailedWriteOnPurgeIsReported) {
  MemBuf buf;
  std::iostream strm(&buf);
  TestHeader hdr;
  DBAccess db(&hdr, &strm, false);
  ASSERT_TRUE(db.AddRecord(MakeRecord(&hdr, 1)));
  buf.failWrites = true;
  CacheObject::tab.memoryBudget = 1;
  CacheObject::tab.MakeRoom(1);
  CacheObject::tab.memoryBudget = saved_;
  EXPECT_EQ(Last(DMCdata), "Could not sync database block");
  EXPECT_FALSE(db.IsResident());
  EXPECT_FALSE(db.OK());
  buf.failWrites = false;
  EXPECT_FALSE(db.Sync()) << "the lost change is not reported as written";
  DBRecord out;
  EXPECT_EQ(db.GetRecords(&out, 1, 0), 0);
}

}  // namespace

namespace {

TEST_F(DBAccessTest, RecordsWithoutIndexValuesAreNeverSkipped) {
  Db d(dir.file("noindex.ctg"), true);
  std::vector<DBRecord> recs;
  for (int i = 0; i < 400; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
  // Two records without a name: their index hash is undefined.
  recs[10].ClearField(kName);
  recs[390].ClearField(kName);
  ASSERT_EQ(d.db->AddRecords(recs.data(), 400), 400);
  ASSERT_GE(d.Blocks(), 2);
  // A key without a name matches exactly the records without one of the
  // same folder and size.
  DBRecord key = MakeRecord(d.hdr.get(), 390);
  key.ClearField(kName);
  ASSERT_EQ(key.HashIndex(), -1);
  DBIndexFilter f(key);
  std::vector<DBRecord> out(10);
  int cursor = 0;
  ASSERT_EQ(d.db->FindRecords(f, out.data(), 10, &cursor), 1);
  EXPECT_EQ(out[0][kSize].GetInt(), 1390);
  // A complete key still finds its record among them.
  DBRecord full = MakeRecord(d.hdr.get(), 391);
  DBIndexFilter g(full);
  cursor = 0;
  ASSERT_EQ(d.db->FindRecords(g, out.data(), 10, &cursor), 1);
  EXPECT_STREQ(out[0][kName].GetString(), "IMG_391.JPG");
  EXPECT_EQ(cursor, 400);
}

TEST_F(DBAccessTest, DeleteFollowsTrackers) {
  Db d(dir.file("tracked.ctg"), true);
  std::vector<DBRecord> recs;
  // The same record in every block.
  for (int i = 0; i < 600; ++i) recs.push_back(MakeRecord(d.hdr.get(), i % 200 ? i : 0, 150));
  ASSERT_EQ(d.db->AddRecords(recs.data(), 600), 600);
  ASSERT_GE(d.Blocks(), 3);
  std::vector<DBRecord> all = d.All();
  // Take a copy that lives past the first block and delete it by its tracker.
  auto it = std::find_if(all.begin(), all.end(), [&](DBRecord &r) {
    return r.Tracker() != d.db.get() && r[kSize].GetInt() == 1000;
  });
  ASSERT_NE(it, all.end());
  auto *home = static_cast<DBAccess *>(it->Tracker());
  std::vector<int> before;
  for (DBAccess *b = d.db.get(); b; b = b->Next()) before.push_back(b->NRecords());
  EXPECT_EQ(d.db->DeleteRecords(&*it, 1), 1);
  int k = 0;
  for (DBAccess *b = d.db.get(); b; b = b->Next(), ++k)
    EXPECT_EQ(b->NRecords(), before[k] - (b == home ? 1 : 0)) << "block " << k;
  EXPECT_EQ(d.db->TotalRecords(), 599);
}

TEST_F(DBAccessTest, CloseReportsBlocksStillInUse) {
  Db d(dir.file("inuse.ctg"), true);
  ASSERT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), 1)));
  ASSERT_NE(d.db->GetObject(), nullptr);  // a use never handed back
  EXPECT_FALSE(d.db->Close());
  EXPECT_FALSE(d.db->IsOpen());
  Db again(d.path, false, true);
  EXPECT_EQ(again.All().size(), 1u) << "the block was written all the same";
}

// A block that fails to load in the middle of a batched search drops out of
// the chain: the cursor must not go on counting its records, or the next
// block's first records are skipped.
TEST_F(DBAccessTest, BatchedSearchPastABlockThatFailsToLoad) {
  const std::string path = dir.file("midfail.ctg");
  int hdrsiz = 0;
  {
    Db d(path, true);
    // Notes of 25,000 bytes: two records to a block.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), i, 25000)));
    hdrsiz = d.hdr->GetSize();
  }
  for (int batch : {1, 2, 3}) {
    SCOPED_TRACE("batch of " + std::to_string(batch));
    Db d(path, false, true);
    ASSERT_TRUE(d.opened);
    ASSERT_EQ(d.Blocks(), 3);
    for (DBAccess *b = d.db.get(); b; b = b->Next()) ASSERT_EQ(b->NRecords(), 2);
    // Every block known and out of memory; then the middle one's stored
    // record count goes bad behind the database's back.
    CacheObject::tab.memoryBudget = 1;
    CacheObject::tab.MakeRoom(2);
    CacheObject::tab.memoryBudget = saved_;
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(hdrsiz) + DB_BLOCKSIZE + 4);
      const int32_t bad = -3;
      file.write(reinterpret_cast<const char *>(&bad), sizeof bad);
    }
    KeywordFilter f("sea");
    std::vector<DBRecord> out(batch);
    std::vector<std::string> got;
    int cursor = 0;
    for (int n, guard = 0; guard < 10 && (n = d.db->FindRecords(f, out.data(), batch, &cursor)) > 0;
         ++guard)
      for (int i = 0; i < n; ++i) got.push_back(out[i][kName].GetString());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"IMG_0.JPG", "IMG_1.JPG", "IMG_4.JPG", "IMG_5.JPG"}));
    EXPECT_EQ(Last(DMCdata), "Corrupted database disk block");
    // The whole search in one call agrees.
    std::vector<DBRecord> all(10);
    cursor = 0;
    EXPECT_EQ(d.db->FindRecords(f, all.data(), 10, &cursor), 4);
    EXPECT_EQ(d.db->GetRecords(all.data(), 10, 0), 4);
    {
      // Restore the file for the next round.
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(hdrsiz) + DB_BLOCKSIZE + 4);
      const int32_t good = 2;
      file.write(reinterpret_cast<const char *>(&good), sizeof good);
    }
  }
}

}  // namespace

namespace {

// Lookups by index once every block is known go to the one block holding
// the hash: records moved to another block, deleted, or held twice in two
// blocks are found exactly as a walk of the chain finds them, and a search
// resumed from its position finds the next copy and then nothing.
TEST_F(DBAccessTest, LookupsFindMovedDeletedAndRepeatedRecords) {
  const std::string path = dir.file("hints.ctg");
  const int kRecords = 1000;
  {
    Db d(path, true);
    std::vector<DBRecord> recs;
    for (int i = 0; i < kRecords; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
    ASSERT_EQ(d.db->AddRecords(recs.data(), kRecords), kRecords);
  }
  Db d(path, false);
  ASSERT_TRUE(d.opened);
  ASSERT_GE(d.Blocks(), 4);
  // Copies found for record i, each search resumed where the last stopped.
  auto copies = [&](int i) {
    const DBRecord want = MakeRecord(d.hdr.get(), i, 150);
    DBIndexFilter f(want);
    int pos = 0, n = 0;
    DBRecord out;
    for (int got; n < 5 && (got = d.db->FindRecords(f, &out, 1, &pos)) > 0; n += got)
      EXPECT_TRUE(out == want) << i;
    return n;
  };
  EXPECT_EQ(copies(3), 1);  // blocks not known yet: the chain is walked
  ASSERT_EQ(d.db->TotalRecords(), kRecords);
  // Records of the first block move to the last, others get a second copy
  // in the first block, some go for good.
  std::vector<DBRecord> gone, back, twice;
  for (int i = 0; i < 60; ++i) gone.push_back(MakeRecord(d.hdr.get(), i, 150));
  ASSERT_EQ(d.db->DeleteRecords(gone.data(), static_cast<int>(gone.size())), 60);
  for (int i = 900; i < 910; ++i) twice.push_back(MakeRecord(d.hdr.get(), i, 150));
  ASSERT_EQ(d.db->AddRecords(twice.data(), static_cast<int>(twice.size())), 10);
  for (int i = 0; i < 40; ++i) back.push_back(MakeRecord(d.hdr.get(), i, 150));
  ASSERT_EQ(d.db->AddRecords(back.data(), static_cast<int>(back.size())), 40);
  ASSERT_EQ(d.db->TotalRecords(), kRecords - 60 + 10 + 40);
  auto expected = [](int i) {
    return i >= kRecords || (i >= 40 && i < 60) ? 0 : i >= 900 && i < 910 ? 2 : 1;
  };
  for (int i = 0; i < kRecords + 20; ++i) ASSERT_EQ(copies(i), expected(i)) << i;
  // Changes after the lookups began: the gone come back, into the last
  // block; copies of the first records go there too.
  std::vector<DBRecord> more;
  for (int i = 40; i < 60; ++i) more.push_back(MakeRecord(d.hdr.get(), i, 150));
  for (int i = 0; i < 5; ++i) more.push_back(MakeRecord(d.hdr.get(), i, 150));
  ASSERT_EQ(d.db->AddRecords(more.data(), static_cast<int>(more.size())), 25);
  for (int i = 0; i < kRecords + 20; ++i)
    ASSERT_EQ(copies(i), i < 5 ? 2 : i >= 40 && i < 60 ? 1 : expected(i)) << i;
  EXPECT_TRUE(d.db->OK());
}

}  // namespace
