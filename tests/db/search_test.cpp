// Searches of an open database: selectors, batches, FindAll, block skipping.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "cache/cache.h"
#include "db/dbsearch.h"
#include "testutil.h"

namespace {

// Name is the only index field; Album may hold several values; Pad makes
// records big enough to spread over several blocks.
struct Schema : DBFieldInfo {
  Schema() {
    Field("Name", DBDTstring, nullptr, DBFDindex);
    Field("Album", DBDTstring, nullptr, DBFDmulti);
    Field("N", DBDTint);
    Field("F", DBDTfloat);
    Field("Pad", DBDTstring);
  }
};
enum { kName, kAlbum, kN, kF, kPad };

const Schema &TestSchema() {
  static const Schema s;
  return s;
}

// A database of the test schema.
struct TestHeader : DBHeader {
  void SetDefaults() override {
    DBHeader::SetDefaults();
    DBFieldInfo::operator=(TestSchema());
  }
};

class Search : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  std::fstream fs;
  TestHeader header;
  std::unique_ptr<DBAccess> db;

  void SetUp() override {
    const std::string path = dir.file("test.db");
    std::ofstream(path, std::ios::binary);
    fs.open(path, std::ios::in | std::ios::out | std::ios::binary);
    db = std::make_unique<DBAccess>(&header, &fs, false);
    ASSERT_GT(header.GetSize(), 0);
  }
  void TearDown() override {
    if (db) db->Close();
    db.reset();
  }

  DBRecord Rec(const char *name, std::vector<const char *> albums, long n = 0,
               const std::string &pad = "") {
    DBRecord r(&TestSchema());
    if (name) r.SetField(kName, name);
    if (!albums.empty()) r.SetField(kAlbum, albums.data(), int(albums.size()));
    if (n) r.SetField(kN, n);
    if (!pad.empty()) r.SetField(kPad, pad.c_str());
    return r;
  }
  void Add(const DBRecord &r) { ASSERT_TRUE(db->AddRecord(r)); }

  // The names of all records FindAll returns.
  std::multiset<std::string> Names(DBSearch *s) {
    DBRecordList list(&TestSchema(), 0);
    const int n = s->FindAll(&list);
    EXPECT_EQ(n, list.GetSize());
    std::multiset<std::string> names;
    for (int i = 0; i < list.GetSize(); i++) names.insert(list[i][kName].GetString(0));
    return names;
  }

  // Six small records in one block.
  void AddAlbums() {
    Add(Rec("a", {"A"}, 1));
    Add(Rec("b", {"B", "X"}, 5));
    Add(Rec("c", {"C"}, 10));
    Add(Rec("d", {}, 7));
    Add(Rec("e", {"D"}));
    Add(Rec(nullptr, {"B"}, 99));  // no name: undefined index hash
  }
};

using NameSet = std::multiset<std::string>;

TEST_F(Search, RangeBoundsInEitherOrder) {
  AddAlbums();
  for (auto [lo, hi] : {std::pair{"A", "C"}, std::pair{"C", "A"}}) {
    DBSearch s(db.get());
    ASSERT_TRUE(s.AddSelector(Rec(nullptr, {lo}), Rec(nullptr, {hi}), false));
    // Stored ordered: the lower value in rlo.
    EXPECT_STREQ(s.GetQuery()->rlo[kAlbum].GetString(0), "A");
    EXPECT_STREQ(s.GetQuery()->rhi[kAlbum].GetString(0), "C");
    EXPECT_EQ(Names(&s), (NameSet{"a", "b", "c", ""})) << lo;
  }
  // Integers too, pair by pair.
  DBSearch s(db.get());
  DBRecord lo = Rec(nullptr, {}, 8), hi = Rec(nullptr, {}, 4);
  ASSERT_TRUE(s.AddSelector(lo, hi, false));
  EXPECT_EQ(Names(&s), (NameSet{"b", "d"}));
}

TEST_F(Search, SelectorsChainAndMatchEmpty) {
  AddAlbums();
  DBSearch s(db.get());
  ASSERT_TRUE(s.AddSelector(Rec(nullptr, {"A"}), false));
  EXPECT_EQ(Names(&s), (NameSet{"a"}));
  ASSERT_TRUE(s.AddSelector(Rec(nullptr, {"D"}), false));
  EXPECT_EQ(s.GetQuery()->next->next, nullptr);
  EXPECT_EQ(Names(&s), (NameSet{"a", "e"}));

  s.Clear();
  EXPECT_EQ(s.GetQuery(), nullptr);
  ASSERT_TRUE(s.AddSelector(Rec(nullptr, {"B"}), true));
  EXPECT_EQ(Names(&s), (NameSet{"b", "d", ""}));

  // Exact selectors on the index field use the chain's hash set.
  s.Clear();
  ASSERT_TRUE(s.AddSelector(Rec("c", {}), false));
  ASSERT_TRUE(s.AddSelector(Rec("e", {}), false));
  ASSERT_TRUE(s.AddSelector(Rec("zz", {}), false));
  EXPECT_EQ(Names(&s), (NameSet{"c", "e"}));
  EXPECT_NE(s.GetQuery()->hashSet, nullptr);
}

TEST_F(Search, RefusedAndDroppedFields) {
  AddAlbums();
  DBSearch none;
  EXPECT_FALSE(none.AddSelector(Rec("a", {}), false));  // no database
  DBSearch s(db.get());
  EXPECT_FALSE(s.AddSelector(DBRecord(), false));  // no fields

  DBFieldInfo shorter;  // not one-to-one with the test schema
  shorter.Field("Name", DBDTstring);
  DBRecord other(&shorter);
  other.SetField(0, "a");
  EXPECT_FALSE(s.AddSelector(Rec("a", {}), other, false));
  EXPECT_EQ(s.GetQuery(), nullptr);

  // Fields that cannot be paired or stored are dropped with a warning; the
  // rest of the selector stays.
  DBFieldInfo loose;  // the same names, any types and counts
  for (int i = 0; i < TestSchema().GetNFields(); i++)
    loose.Field(TestSchema().GetName(i), DBDTunknown, nullptr, DBFDmulti);
  struct Case {
    const char *what;
    void (*fill)(DBRecord *lo, DBRecord *hi);
    const char *warning;
  } cases[] = {
      {"types differ",
       [](DBRecord *lo, DBRecord *hi) {
         lo->SetField(kN, 3L);
         hi->SetField(kN, "x");
       },
       "Type mismatch for query field N"},
      {"counts differ",
       [](DBRecord *lo, DBRecord *hi) {
         const char *two[] = {"A", "B"};
         lo->SetField(kAlbum, two, 2);
         hi->SetField(kAlbum, "C");
       },
       "Pair mismatch in query field Album"},
      {"several values for a single field",
       [](DBRecord *lo, DBRecord *) {
         const long two[] = {1, 2};
         lo->SetField(kN, two, 2);
       },
       "Cannot assign query field N"},
      {"type the schema does not declare", [](DBRecord *lo, DBRecord *) { lo->SetField(kN, "7"); },
       "Cannot assign query field N"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DBRecord lo(&loose), hi(&loose);
    lo.SetField(kName, "b");
    c.fill(&lo, &hi);
    dmessage_record[DMCwarning] = nullptr;
    DBSearch q(db.get());
    EXPECT_TRUE(q.AddSelector(lo, hi, false));
    ASSERT_NE(dmessage_record[DMCwarning], nullptr);
    EXPECT_STREQ(dmessage_record[DMCwarning], c.warning);
    EXPECT_EQ(q.GetQuery()->rlo.GetNAssigned(), 1);
    EXPECT_EQ(q.GetQuery()->rhi.GetNAssigned(), 1);
    EXPECT_EQ(Names(&q), (NameSet{"b"}));
  }
}

TEST_F(Search, BatchesContinueFromTheCursor) {
  for (int i = 0; i < 10; i++) Add(Rec(std::to_string(i).c_str(), {i % 2 ? "odd" : "even"}, i + 1));
  DBSearch s(db.get());
  ASSERT_TRUE(s.AddSelector(Rec(nullptr, {"odd"}), false));
  std::vector<std::string> got;
  DBRecord out[2] = {DBRecord(&TestSchema()), DBRecord(&TestSchema())};
  for (int n; (n = s.FindRecords(out, 2)) > 0;) {
    ASSERT_LE(n, 2);
    for (int i = 0; i < n; i++) got.push_back(out[i][kName].GetString(0));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1", "3", "5", "7", "9"}));
  EXPECT_EQ(s.FindRecords(out, 2), 0);

  // Reset starts over; a new selector restarts the search too.
  s.Reset();
  ASSERT_EQ(s.FindRecords(out, 1), 1);
  EXPECT_STREQ(out[0][kName].GetString(0), "1");
  ASSERT_TRUE(s.AddSelector(Rec("0", {}), false));
  ASSERT_EQ(s.FindRecords(out, 1), 1);
  EXPECT_STREQ(out[0][kName].GetString(0), "0");
}

TEST_F(Search, FindAllSizesTheList) {
  for (int i = 0; i < 400; i++) Add(Rec(("r" + std::to_string(i)).c_str(), {}, i % 8 < 3 ? 1 : 2));
  DBSearch s(db.get());
  ASSERT_TRUE(s.AddSelector(Rec(nullptr, {}, 1), false));
  for (int initial : {0, 10, 200}) {
    DBRecordList list(&TestSchema(), initial);
    EXPECT_EQ(s.FindAll(&list), 150) << initial;
    EXPECT_EQ(list.GetSize(), 150) << initial;
    std::set<std::string> distinct;
    for (int i = 0; i < list.GetSize(); i++) distinct.insert(list[i][kName].GetString(0));
    EXPECT_EQ(distinct.size(), 150u);
  }
  DBSearch nothing(db.get());
  ASSERT_TRUE(nothing.AddSelector(Rec("absent", {}), false));
  DBRecordList list(&TestSchema(), 5);
  EXPECT_EQ(nothing.FindAll(&list), 0);
  EXPECT_EQ(list.GetSize(), 0);
}

// Blocks of the database, first to last.
std::vector<DBAccess *> Blocks(DBAccess *db) {
  std::vector<DBAccess *> b;
  for (DBAccess *p = db; p; p = p->Next()) b.push_back(p);
  return b;
}

TEST_F(Search, ExactSelectorsLoadOnlyCandidateBlocks) {
  // About 30 records of 2 KB per block: 8 blocks for 240 records. The pads
  // differ, since a block stores equal strings once.
  for (int i = 0; i < 240; i++) {
    const std::string name = "n" + std::to_string(i);
    Add(Rec(name.c_str(), {}, i, std::string(2000, 'p') + name));
  }
  ASSERT_TRUE(db->Sync());
  std::vector<DBAccess *> blocks = Blocks(db.get());
  ASSERT_GE(blocks.size(), 6u);

  // Records fill the blocks in the order they were added.
  std::vector<std::set<std::string>> held(blocks.size());
  for (size_t b = 0, next = 0; b < blocks.size(); b++)
    for (int i = 0; i < blocks[b]->NRecords(); i++) held[b].insert("n" + std::to_string(next++));
  ASSERT_EQ(db->TotalRecords(), 240);

  // The budget is process-wide: put it back however the test ends.
  struct BudgetGuard {
    uint32_t saved = CacheObject::tab.memoryBudget;
    ~BudgetGuard() { CacheObject::tab.memoryBudget = saved; }
  } guard;
  struct Case {
    std::vector<std::string> names;
  } cases[] = {{{"n3"}}, {{"n3", "n200"}}, {{"n40", "n41", "n100"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.names.front());
    // Drop every block from memory, so that each one searched is loaded.
    CacheObject::tab.memoryBudget = 1;
    CacheObject::tab.MakeRoom(0);
    std::vector<int> before;
    for (DBAccess *b : blocks) {
      ASSERT_FALSE(b->IsResident());
      before.push_back(b->NumRestores());
    }
    DBSearch s(db.get());
    for (const std::string &n : c.names) ASSERT_TRUE(s.AddSelector(Rec(n.c_str(), {}), false));
    NameSet want(c.names.begin(), c.names.end());
    EXPECT_EQ(Names(&s), want);
    for (size_t b = 0; b < blocks.size(); b++) {
      bool candidate = false;
      for (const std::string &n : c.names) candidate |= held[b].count(n) > 0;
      EXPECT_EQ(blocks[b]->NumRestores() - before[b], candidate ? 1 : 0) << "block " << b;
    }
  }
}

}  // namespace
