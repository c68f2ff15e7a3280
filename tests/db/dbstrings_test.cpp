// Shared-string pool, memhash and the comparison helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbtestutil.h"

namespace {

// Reference values of memhash. They were derived outside this code base by
// a ten-line Python transcription of the hashing rule (each byte b becomes
// (157 * b) % 256; for nbits > 8 it is XORed in at a rotating position
// that advances by shiftinc[nbits] = 11 for 23..32, 5 for 12..14, 3 for
// 10..11, 1 up to 9, 7 for 15..20, with the bits past nbits wrapped to the
// bottom; for nbits <= 8 it is XORed in shifted right by a counter that
// restarts once 8 - shift < nbits; finally the low nbits are kept), and
// spot-checked by hand: "a" is 157 * 97 % 256 = 125 = 0x7d; "ab" at 32 bits
// is 0x7d ^ (26 << 11) = 0xd07d; "ab" at 4 bits is (0x7d ^ (26 >> 1)) & 15
// = 0.
struct HashCase {
  const char *text;
  int len;
  int nbits;
  unsigned long want;
};

const HashCase kHashCases[] = {
    {"", 0, 32, 0x0},
    {"a", 1, 0, 0x7d},  // 0 means 32
    {"a", 1, 4, 0xd},
    {"a", 1, 31, 0x7d},
    {"ab", 2, 4, 0x0},
    {"ab", 2, 8, 0x67},
    {"ab", 2, 12, 0x33d},
    {"ab", 2, 16, 0xd7d},
    {"ab", 2, 32, 0xd07d},
    {"abc", 3, 4, 0xd},
    {"abc", 3, 8, 0xd0},
    {"abc", 3, 12, 0xf10},
    {"abc", 3, 16, 0xcd50},
    {"abc", 3, 31, 0x2dc0d07d},
    {"Hello", 5, 8, 0xca},
    {"Hello", 5, 12, 0xce7},
    {"Hello", 5, 16, 0x4f26},
    {"Hello", 5, 31, 0xf05e8d8},
    {"Hello", 5, 32, 0xf06b850},
    {"Hello", 5, 40, 0xf06b850},  // out of range means 32
    {"\x00\xff", 2, 12, 0xc60},
    {"\x00\xff", 2, 31, 0x31800},
    {"ostravue catalog", 16, 4, 0x3},
    {"ostravue catalog", 16, 8, 0x7e},
    {"ostravue catalog", 16, 12, 0xf69},
    {"ostravue catalog", 16, 16, 0x874e},
    {"ostravue catalog", 16, 31, 0x5669eb63},
    {"ostravue catalog", 16, 32, 0x821c8dcb},
};

TEST(MemHash, MatchesReferenceValues) {
  for (const HashCase &c : kHashCases)
    EXPECT_EQ(memhash(c.text, c.len, c.nbits), c.want) << c.text << " nbits " << c.nbits;
}

TEST(StringCompare, SignedBytesNullsAndCase) {
  const char *same = "x";
  struct Case {
    const char *a, *b;
    int sign_istrcmp, sign_nc;
  } cases[] = {
      {"abc", "abd", -1, -1}, {"abc", "abc", 0, 0},
      {"ab", "abc", -1, -1},  {"B", "a", -1, 1},
      {"ABC", "abc", -1, 0},  {nullptr, "a", -1, -1},
      {"a", nullptr, 1, 1},   {nullptr, nullptr, 0, 0},
      {"\xe9", "a", -1, -1},  // bytes compare as signed: 0xe9 is negative
      {same, same, 0, 0},
  };
  auto sign = [](int x) { return (x > 0) - (x < 0); };
  for (const Case &c : cases) {
    EXPECT_EQ(sign(istrcmp(c.a, c.b)), c.sign_istrcmp)
        << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    EXPECT_EQ(sign(strcmp_nc(c.a, c.b)), c.sign_nc)
        << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
  }
}

TEST(RealClose, RelativeAndAbsolute) {
  struct Case {
    float a, b, eps;
    bool want;
  } cases[] = {
      {1.0f, 1.0f, 1e-6f, true},   {1.000001f, 1.0f, 1e-5f, true}, {1.1f, 1.0f, 0.05f, false},
      {0.0f, 0.0f, 1e-6f, true},   {1e-7f, 0.0f, 1e-6f, true},     {1e-5f, 0.0f, 1e-6f, false},
      {-2.0f, 2.0f, 1e-6f, false}, {200.0f, 100.0f, 1.0f, true},
  };
  for (const auto &c : cases) EXPECT_EQ(RealClose(c.a, c.b, c.eps), c.want) << c.a << " " << c.b;
}

TEST(StringPool, SharesCountsAndFrees) {
  int before = strpool_entries();
  std::string text = "pool test string";
  char *a = strlink(text.c_str());
  char *b = strlink("pool test string");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, text.c_str());
  EXPECT_EQ(strpool_refcount(a), 2);
  EXPECT_EQ(strpool_entries(), before + 1);
  char *other = strlink("Pool test string");  // case matters
  EXPECT_NE(other, a);
  strunlink(b);
  EXPECT_EQ(strpool_refcount(a), 1);
  strunlink(a);
  strunlink(other);
  EXPECT_EQ(strpool_entries(), before);
  EXPECT_EQ(strlink(nullptr), nullptr);
}

// Strings let go inside a batch leave the table when the outermost batch
// ends; one linked again before that is kept with its new count, also when
// it is let go a second time within the batch (then it goes once).
TEST(StringPool, BatchRemovesAtItsEndAndKeepsRevivedEntries) {
  const int before = strpool_entries();
  const int n = 5000;
  std::vector<char *> v;
  for (int i = 0; i < n; i++) v.push_back(strlink(("batch " + std::to_string(i)).c_str()));
  char *shared = strlink("batch 7");
  ASSERT_EQ(shared, v[7]);
  char *revived = nullptr, *twice = nullptr;
  {
    StrPoolBatch outer;
    {
      StrPoolBatch inner;
      for (int i = 0; i < n; i++) (i % 2 ? strunlink_entry : strunlink)(v[i]);
      EXPECT_EQ(strpool_refcount(v[7]), 1);  // still held by shared
      EXPECT_EQ(strpool_refcount(v[8]), 0);
      revived = strlink("batch 8");
      EXPECT_EQ(revived, v[8]);  // the entry waiting to go comes back
      twice = strlink("batch 9");
      strunlink_entry(twice);
    }
    EXPECT_EQ(strpool_entries(), before + n);  // the inner end removes nothing
  }
  EXPECT_EQ(strpool_entries(), before + 2);  // "batch 7" and "batch 8"
  EXPECT_EQ(strpool_refcount(revived), 1);
  EXPECT_EQ(strlink("batch 8"), revived);
  EXPECT_EQ(strpool_refcount(revived), 2);
  EXPECT_EQ(strpool_refcount(shared), 1);
  char *again = strlink("batch 9");  // made anew
  EXPECT_EQ(strpool_refcount(again), 1);
  strunlink(again);
  strunlink(revived);
  strunlink(revived);
  strunlink(shared);
  EXPECT_EQ(strpool_entries(), before);
}

// A record list destroying many records returns their strings in a batch:
// the pool is as it was before the records were made.
TEST(StringPool, RecordListReleaseReturnsEveryString) {
  DBFieldInfo fi;
  dbtest::MakePhotoSchema(fi);
  const int before = strpool_entries();
  {
    DBRecordList list(&fi);
    list.Resize(3000);
    for (int i = 0; i < 3000; i++)
      list[i].SetField(0, ("record " + std::to_string(i % 1000)).c_str());
    EXPECT_EQ(strpool_entries(), before + 1000);
    list.Resize(10);
    EXPECT_EQ(strpool_entries(), before + 10);
  }
  EXPECT_EQ(strpool_entries(), before);
}

TEST(StringPool, ManyStringsOnSharedChains) {
  int before = strpool_entries();
  std::vector<char *> v;
  for (int i = 0; i < 20000; i++) v.push_back(strlink(std::to_string(i).c_str()));
  EXPECT_EQ(strpool_entries(), before + 20000);
  for (int i = 0; i < 20000; i++) EXPECT_STREQ(v[i], std::to_string(i).c_str());
  // The pool outgrew its first chains: entries made before kept their place
  // and are found again.
  for (int i : {0, 123, 16000, 19999}) {
    EXPECT_EQ(strlink(std::to_string(i).c_str()), v[size_t(i)]);
    EXPECT_EQ(strpool_refcount(v[size_t(i)]), 2);
    strunlink(v[size_t(i)]);
  }
  for (char *s : v) strunlink(s);
  EXPECT_EQ(strpool_entries(), before);
}

// Entries made and dropped in a scrambled order, against a model of their
// counts: the table doubles as it fills and halves as it empties, and every
// entry stays found across the moves (and across the holes that removals
// leave in its probe runs). References taken through the entry itself
// count the same as by text.
TEST(StringPool, GrowsAndShrinksKeepingEveryEntry) {
  const int before = strpool_entries();
  const int n = 60000;
  std::vector<char *> v(n);
  std::vector<int> refs(n, 0);
  for (int i = 0; i < n; i++) {
    v[i] = strlink(("pool entry " + std::to_string(i * 7919 % n)).c_str());
    refs[i] = 1;
    if (i % 3 == 0) {
      EXPECT_EQ(strlink_entry(v[i]), v[i]);
      refs[i]++;
    }
  }
  EXPECT_EQ(strpool_entries(), before + n);
  uint64_t x = 12345;
  auto next = [&x] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>(x >> 33);
  };
  int live = n;
  for (int step = 0; live > 0; step++) {
    const int i = next() % n;
    if (!refs[i]) continue;
    if (step % 2)
      strunlink_entry(v[i]);
    else
      strunlink(v[i]);
    if (--refs[i] == 0) live--;
    if (step % 4096 == 0) {
      EXPECT_EQ(strpool_entries(), before + live);
      for (int k = 0; k < n; k += 997) {
        if (refs[k]) {  // a dropped entry's text is gone
          EXPECT_EQ(strpool_refcount(v[k]), refs[k]) << k;
          EXPECT_EQ(strlink(("pool entry " + std::to_string(k * 7919 % n)).c_str()), v[k]);
          strunlink_entry(v[k]);
        }
      }
    }
  }
  EXPECT_EQ(strpool_entries(), before);
  // The placeholder and null are ignored by the entry forms too.
  EXPECT_EQ(strlink_entry(nullptr), nullptr);
  strunlink_entry(nullptr);
}

TEST(StringPool, BogusUnlinkWarns) {
  dbtest::ResetMessages();
  char notpooled[] = "never interned";
  strunlink(notpooled);
  EXPECT_EQ(dbtest::LastMessage(DMCwarning), "Bogus call to strunlink()");
  // An equal text in the pool is not the same pointer either.
  char *p = strlink("never interned");
  dbtest::ResetMessages();
  strunlink(notpooled);
  EXPECT_EQ(dbtest::LastMessage(DMCwarning), "Bogus call to strunlink()");
  EXPECT_EQ(strpool_refcount(p), 1);
  strunlink(p);
}

}  // namespace
