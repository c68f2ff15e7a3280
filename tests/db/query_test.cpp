// Selectors, their chains and hash sets, and matching records against them.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/dbquery.h"

namespace {

// Name is the only index field; Album may hold several values.
struct Schema : DBFieldInfo {
  Schema() {
    Field("Name", DBDTstring, nullptr, DBFDindex);
    Field("Album", DBDTstring, nullptr, DBFDmulti);
    Field("N", DBDTint);
    Field("F", DBDTfloat);
  }
};
enum { kName, kAlbum, kN, kF };

const Schema &TestSchema() {
  static const Schema s;
  return s;
}

struct Sample {
  const char *name;  // null: no name, so the index hash is undefined
  std::vector<const char *> albums;
  long n;   // 0: unset
  float f;  // 0: unset
};

// The records every case is matched against, identified by position.
const std::vector<Sample> kRecords = {
    {"a", {"A"}, 1, 0.5f},    // 0
    {"b", {"B", "X"}, 5, 0},  // 1
    {"c", {"C"}, 10, 2.0f},   // 2
    {"d", {}, 7, 0},          // 3: no album
    {"e", {"D"}, 0, 0},       // 4
    {nullptr, {"B"}, 99, 0},  // 5: no name
};

void Fill(DBRecord *r, const Sample &s) {
  if (s.name) {
    ASSERT_TRUE(r->SetField(kName, s.name));
  }
  if (!s.albums.empty()) {
    ASSERT_TRUE(r->SetField(kAlbum, s.albums.data(), int(s.albums.size())));
  }
  if (s.n) {
    ASSERT_TRUE(r->SetField(kN, s.n));
  }
  if (s.f != 0) {
    ASSERT_TRUE(r->SetField(kF, s.f));
  }
}

// The records, converted by field name into schema fi.
std::vector<DBRecord> Records(const DBFieldInfo *fi = &TestSchema()) {
  std::vector<DBRecord> recs;
  for (const Sample &s : kRecords) {
    DBRecord r(&TestSchema());
    Fill(&r, s);
    recs.emplace_back();
    recs.back().Init(fi, true);
    recs.back() = r;
  }
  return recs;
}

// The records matching q; a matcher prepared once for all of them must agree
// with the record's own MatchQuery on each.
std::set<int> Matches(const DBQuery *q, const std::vector<DBRecord> &recs) {
  std::set<int> m;
  const DBQueryMatcher prepared(q);
  for (size_t i = 0; i < recs.size(); i++) {
    const bool match = recs[i].MatchQuery(q);
    EXPECT_EQ(prepared.Match(recs[i]), match) << "record " << i;
    if (match) m.insert(int(i));
  }
  return m;
}

// Sets one string field of a selector: lo only, or lo and hi.
void Strings(DBQuery *q, int id, std::vector<const char *> lo, std::vector<const char *> hi = {}) {
  ASSERT_TRUE(q->rlo.SetField(id, lo.data(), int(lo.size())));
  if (!hi.empty()) {
    ASSERT_TRUE(q->rhi.SetField(id, hi.data(), int(hi.size())));
  }
}

TEST(DBQuery, SingleSelectorMatching) {
  const std::vector<DBRecord> recs = Records();
  struct Case {
    const char *what;
    bool matchEmpty;
    void (*fill)(DBQuery *);
    std::set<int> want;
  } cases[] = {
      {"album range", false, [](DBQuery *q) { Strings(q, kAlbum, {"A"}, {"C"}); }, {0, 1, 2, 5}},
      {"exact album", false, [](DBQuery *q) { Strings(q, kAlbum, {"B"}); }, {1, 5}},
      {"exact album or empty", true, [](DBQuery *q) { Strings(q, kAlbum, {"B"}); }, {1, 3, 5}},
      {"both albums",
       false,
       [](DBQuery *q) {
         Strings(q, kAlbum, {"B", "X"});
       },
       {1}},
      {"integer range",
       false,
       [](DBQuery *q) {
         ASSERT_TRUE(q->rlo.SetField(kN, 5L));
         ASSERT_TRUE(q->rhi.SetField(kN, 8L));
       },
       {1, 3}},
      {"float range",
       false,
       [](DBQuery *q) {
         ASSERT_TRUE(q->rlo.SetField(kF, 0.4f));
         ASSERT_TRUE(q->rhi.SetField(kF, 0.6f));
       },
       {0}},
      {"two fields",
       false,
       [](DBQuery *q) {
         Strings(q, kAlbum, {"A"}, {"Z"});
         ASSERT_TRUE(q->rlo.SetField(kN, 6L));
         ASSERT_TRUE(q->rhi.SetField(kN, 100L));
       },
       {2, 5}},
      {"index value", false, [](DBQuery *q) { Strings(q, kName, {"c"}); }, {2}},
      // A record without an index hash passes the hash test only with
      // matchEmpty, and then its empty Name matches too.
      {"index value or empty", true, [](DBQuery *q) { Strings(q, kName, {"c"}); }, {2, 5}},
      {"no constraint", false, [](DBQuery *) {}, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DBQuery q(&TestSchema(), c.matchEmpty);
    c.fill(&q);
    EXPECT_EQ(Matches(&q, recs), c.want);
  }
  EXPECT_FALSE(recs[0].MatchQuery(nullptr));
  EXPECT_FALSE(DBQueryMatcher(nullptr).Match(recs[0]));
  DBQuery any(&TestSchema(), false);
  EXPECT_FALSE(DBRecord().MatchQuery(&any));
  EXPECT_FALSE(DBQueryMatcher(&any).Match(DBRecord()));
}

TEST(DBQuery, FieldsMapByNameAcrossSchemas) {
  // The same fields in another order, plus one the records lack.
  DBFieldInfo other;
  const int zed = other.Field("Zed", DBDTint);
  const int album = other.Field("Album", DBDTstring, nullptr, DBFDmulti);
  other.Field("N", DBDTint);
  other.Field("Name", DBDTstring, nullptr, DBFDindex);
  const std::vector<DBRecord> recs = Records();

  DBQuery q(&other, false);
  Strings(&q, album, {"C"}, {"D"});
  EXPECT_EQ(Matches(&q, recs), (std::set<int>{2, 4}));

  // A selector on a field the records' schema lacks matches nothing, even
  // with matchEmpty.
  DBQuery missing(&other, true);
  ASSERT_TRUE(missing.rlo.SetField(zed, 1L));
  EXPECT_EQ(Matches(&missing, recs), std::set<int>{});

  // Records of the other schema are matched by a selector of ours.
  const std::vector<DBRecord> theirs = Records(&other);
  DBQuery ours(&TestSchema(), false);
  Strings(&ours, kAlbum, {"B"});
  EXPECT_EQ(Matches(&ours, theirs), (std::set<int>{1, 5}));
}

TEST(DBQuery, OneQueryOverRecordsOfSeveralSchemas) {
  // Ours and another with the same names at other ids, alternating record
  // by record: each record is matched by name in its own schema, so the
  // answer is the one for records all of our schema.
  DBFieldInfo other;
  other.Field("N", DBDTint);
  other.Field("Zed", DBDTint);
  other.Field("Album", DBDTstring, nullptr, DBFDmulti);
  other.Field("Name", DBDTstring, nullptr, DBFDindex);
  other.Field("F", DBDTfloat);
  const std::vector<DBRecord> ours = Records(), theirs = Records(&other);
  std::vector<DBRecord> mixed;
  for (size_t i = 0; i < ours.size(); i++) mixed.push_back(i % 2 ? theirs[i] : ours[i]);
  ASSERT_NE(mixed[1].GetFieldInfo(), mixed[0].GetFieldInfo());

  struct Case {
    const char *what;
    const DBFieldInfo *fi;
    bool matchEmpty;
    void (*fill)(DBQuery *);
  } cases[] = {
      {"album range", &TestSchema(), false, [](DBQuery *q) { Strings(q, kAlbum, {"B"}, {"D"}); }},
      {"album or empty", &TestSchema(), true, [](DBQuery *q) { Strings(q, kAlbum, {"B"}); }},
      {"index value", &TestSchema(), true, [](DBQuery *q) { Strings(q, kName, {"b"}); }},
      {"two fields", &TestSchema(), false,
       [](DBQuery *q) {
         Strings(q, kAlbum, {"A"}, {"Z"});
         ASSERT_TRUE(q->rlo.SetField(kN, 5L));
         ASSERT_TRUE(q->rhi.SetField(kN, 99L));
       }},
      {"their ids", &other, false,
       [](DBQuery *q) {
         ASSERT_TRUE(q->rlo.SetField(0, 7L));  // N
         ASSERT_TRUE(q->rhi.SetField(0, 10L));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DBQuery q(c.fi, c.matchEmpty);
    c.fill(&q);
    const std::set<int> want = Matches(&q, ours);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Matches(&q, mixed), want);
    EXPECT_EQ(Matches(&q, theirs), want);
  }

  // A schema that gains the queried field between two uses of one query.
  DBFieldInfo growing;
  growing.Field("Album", DBDTstring, nullptr, DBFDmulti);
  DBQuery q(&other, false);
  ASSERT_TRUE(q.rlo.SetField(1, 3L));  // Zed
  DBRecord r(&growing);
  ASSERT_TRUE(r.SetField(0, "A"));
  EXPECT_FALSE(r.MatchQuery(&q));
  const int zed = growing.Field("Zed", DBDTint);
  r.Init(&growing);
  ASSERT_TRUE(r.SetField(zed, 3L));
  EXPECT_TRUE(r.MatchQuery(&q));
}

TEST(DBQuery, ChainsMatchAnySelector) {
  const std::vector<DBRecord> recs = Records();
  auto *first = new DBQuery(&TestSchema(), false);
  Strings(first, kAlbum, {"A"});
  DBQuery head(first);
  EXPECT_EQ(head.next, first);
  EXPECT_FALSE(head.matchEmpty);
  EXPECT_EQ(head.rlo.GetFieldInfo(), &TestSchema());
  Strings(&head, kAlbum, {"D"});
  EXPECT_EQ(Matches(&head, recs), (std::set<int>{0, 4}));

  // The new selector takes matchEmpty from the one behind it.
  auto *loose = new DBQuery(&TestSchema(), true);
  DBQuery front(loose);
  EXPECT_TRUE(front.matchEmpty);
}

TEST(DBQuery, HashIndexOfASelector) {
  DBRecord named(&TestSchema());
  ASSERT_TRUE(named.SetField(kName, "c"));
  struct Case {
    const char *lo, *hi;
    bool defined;
  } cases[] = {
      {"c", nullptr, true},  // upper bound open: same as lower
      {"c", "c", true},
      {"c", "d", false},  // spans several index values
      {nullptr, nullptr, false},
  };
  for (const Case &c : cases) {
    DBQuery q(&TestSchema(), false);
    if (c.lo) {
      ASSERT_TRUE(q.rlo.SetField(kName, c.lo));
    }
    if (c.hi) {
      ASSERT_TRUE(q.rhi.SetField(kName, c.hi));
    }
    ASSERT_TRUE(q.rlo.SetField(kN, 3L));  // non-index fields play no part
    if (c.defined)
      EXPECT_EQ(q.HashIndex(), long(named.HashIndex())) << c.lo;
    else
      EXPECT_EQ(q.HashIndex(), -1) << (c.lo ? c.lo : "none");
  }
}

// A chain of exact selectors on the names given (null: no name).
DBQuery *Chain(std::vector<const char *> names, bool matchEmpty = false) {
  DBQuery *head = nullptr;
  for (const char *n : names) {
    head = head ? new DBQuery(head) : new DBQuery(&TestSchema(), matchEmpty);
    if (n)
      head->rlo.SetField(kName, n);
    else
      head->rlo.SetField(kN, 1L);
  }
  return head;
}

TEST(DBQuery, HashSetOfAChain) {
  const std::vector<DBRecord> recs = Records();
  ABitMap set(32749);

  // No set, or an empty one: nothing is kept.
  {
    std::unique_ptr<DBQuery> q(Chain({"a", "c"}));
    EXPECT_FALSE(q->HashSet(nullptr));
    ABitMap empty;
    EXPECT_FALSE(q->HashSet(&empty));
    EXPECT_EQ(q->hashSet, nullptr);
    EXPECT_EQ(q->next->hashSet, nullptr);
  }
  // One selector: the set is all ones and the selector keeps none.
  {
    std::unique_ptr<DBQuery> q(Chain({"a"}));
    EXPECT_TRUE(q->HashSet(&set));
    EXPECT_EQ(set.SumTotal(), set.Length());
    EXPECT_EQ(q->hashSet, nullptr);
    EXPECT_FALSE(q->HashReject(-1));
  }
  // Several exact selectors: their bits, shared by all of them.
  {
    std::unique_ptr<DBQuery> q(Chain({"a", "c", "e"}));
    EXPECT_TRUE(q->HashSet(&set));
    std::set<unsigned long> bits;
    for (int i : {0, 2, 4}) bits.insert(static_cast<unsigned long>(recs[i].HashIndex()) % 32749);
    EXPECT_EQ(set.SumTotal(), bits.size());
    for (unsigned long b : bits) EXPECT_TRUE(set.Check(b));
    for (DBQuery *s = q.get(); s; s = s->next) EXPECT_EQ(s->hashSet, &set);
    EXPECT_EQ(Matches(q.get(), recs), (std::set<int>{0, 2, 4}));
    // Records whose bit is clear are rejected before any selector is tried.
    const long hb = recs[1].HashIndex();
    EXPECT_EQ(q->HashReject(hb), !set.Check(static_cast<unsigned long>(hb) % 32749));
    EXPECT_TRUE(q->HashReject(-1));
    q->matchEmpty = true;
    EXPECT_FALSE(q->HashReject(-1));
  }
  // A selector without an index hash makes every record a candidate.
  {
    std::unique_ptr<DBQuery> q(Chain({"a", nullptr, "c"}));
    EXPECT_TRUE(q->HashSet(&set));
    EXPECT_EQ(set.SumTotal(), set.Length());
    for (DBQuery *s = q.get(); s; s = s->next) EXPECT_EQ(s->hashSet, nullptr);
    EXPECT_EQ(Matches(q.get(), recs), (std::set<int>{0, 2}));  // N = 1 only in "a"
  }
}

TEST(DBQuery, ScansARecordList) {
  DBRecordList list(&TestSchema(), 0);
  for (const DBRecord &r : Records()) list.NewRecord() = r;
  auto *first = new DBQuery(&TestSchema(), false);
  Strings(first, kAlbum, {"B"});
  DBQuery q(first);
  Strings(&q, kName, {"e"});
  std::vector<int> found;
  for (int i = list.FindFirst(&q); i >= 0; i = list.FindNext()) found.push_back(i);
  EXPECT_EQ(found, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(list.FindNext(), -1);  // the query is forgotten at the end
}

}  // namespace
