// DBField storage forms, access, comparison, matching, hashing and set
// operators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbtestutil.h"

namespace {

using dbtest::LastMessage;
using dbtest::ResetMessages;
using dbtest::Text;

// The vector's length picks the storage form: `Ints({7})` gives the inline single value, `Ints({1,
// 2, 3})` an owned array. Values go in as long but are stored as 32-bit integers.
DBField Ints(std::vector<long> v) {
  DBField f;
  f.Set(v.data(), static_cast<int>(v.size()));
  return f;
}
DBField Floats(std::vector<float> v) {
  DBField f;
  f.Set(v.data(), static_cast<int>(v.size()));
  return f;
}
// The field takes pool references to the strings, so the pointers in the vector need not outlive
// the call.
DBField Strs(std::vector<const char *> v) {
  DBField f;
  f.Set(v.data(), static_cast<int>(v.size()));
  return f;
}

// Each value is copied into a std::string at once, because GetString hands out rotating buffers
// for converted numbers and a kept pointer could later show another value.
std::vector<std::string> Values(const DBField &f) {
  std::vector<std::string> out;
  for (int i = 0; i < f.GetNV(); i++) out.push_back(f.GetString(i));
  return out;
}

// Checks the flag word and the value union directly, since the flags decide who frees the data: 0
// means inline or borrowed, DBFLowned means the field must give something back.
TEST(FieldStorage, FormsAndFlags) {
  DBField empty;
  EXPECT_EQ(empty.GetNV(), 0);
  EXPECT_EQ(empty.fl, 0);
  EXPECT_EQ(empty.v.ptr, 0u);
  EXPECT_EQ(empty.GetPointer(), nullptr);

  DBField one;
  one.Set(42L);
  EXPECT_EQ(one.GetDT(), DBDTint);
  EXPECT_EQ(one.fl, 0);
  EXPECT_EQ(one.v.mint, 42);
  EXPECT_FALSE(one.HasPointer());
  EXPECT_EQ(one.GetPointer(), nullptr);
  // Without an index, GetPointer reports only out-of-line data and is null here; with index 0 it
  // gives the address of the inline value itself.
  EXPECT_EQ(one.GetPointer(0), static_cast<const void *>(&one.v));

  DBField fl(2.5f);
  EXPECT_EQ(fl.GetDT(), DBDTfloat);
  EXPECT_EQ(fl.v.mfloat, 2.5f);
  EXPECT_FALSE(fl.HasPointer());

  DBField s;
  s.Set("hello");
  EXPECT_EQ(s.fl, DBFLowned);
  EXPECT_TRUE(s.HasPointer());
  EXPECT_EQ(strpool_refcount(static_cast<const char *>(s.GetPointer())), 1);
  {
    // Copies of owned strings share the pool's entries, one reference each,
    // and give them back when cleared.
    const char *kw[] = {"hello", "world"};
    // "hello" is already in the pool through s, so the list adds a reference to that entry. The
    // count of 4 below is s, list, c1 and c2; "world" has 2, from list and c2.
    DBField list;
    list.Set(kw, 2);
    DBField c1(s), c2;
    c2 = list;
    EXPECT_EQ(c1.GetPointer(), s.GetPointer());
    EXPECT_EQ(c1.fl, DBFLowned);
    EXPECT_EQ(c2.fl, DBFLarray | DBFLowned);
    EXPECT_EQ(c2.GetPointer(1), list.GetPointer(1));
    EXPECT_STREQ(c2.GetString(1), "world");
    EXPECT_EQ(strpool_refcount(static_cast<const char *>(s.GetPointer())), 4);
    EXPECT_EQ(strpool_refcount(static_cast<const char *>(list.GetPointer(1))), 2);
    c2.Clear();
    EXPECT_EQ(strpool_refcount(static_cast<const char *>(list.GetPointer(1))), 1);
  }
  // The inner scope has ended, so list and c1 have returned their references too and s holds the
  // last one.
  EXPECT_EQ(strpool_refcount(static_cast<const char *>(s.GetPointer())), 1);

  // Constructing from this array keeps the caller's pointer, unlike Set, which took a pooled copy.
  // The array must therefore outlive the field.
  char caller[] = "borrowed";
  DBField b(caller);
  EXPECT_EQ(b.fl, 0);
  EXPECT_EQ(b.GetPointer(), static_cast<const void *>(caller));

  DBField arr = Ints({1, 2, 3});
  EXPECT_EQ(arr.fl, DBFLarray | DBFLowned);
  EXPECT_EQ(arr.GetNV(), 3);
  EXPECT_EQ(*static_cast<const int32_t *>(arr.GetPointer(2)), 3);
  EXPECT_EQ(arr.GetPointer(3), nullptr);

  DBField single = Ints({7});  // n == 1 is the single inline form
  EXPECT_EQ(single.fl, 0);
  EXPECT_EQ(single.v.mint, 7);

  DBField cleared = Ints({1, 2});
  // A null source empties the field whatever count is passed, and the same goes for a null string
  // given to a field that holds one.
  cleared.Set(static_cast<const long *>(nullptr), 3);
  EXPECT_EQ(cleared.GetNV(), 0);
  cleared.Set("x");
  cleared.Set(static_cast<const char *>(nullptr));
  EXPECT_EQ(cleared.GetNV(), 0);
}

TEST(FieldStorage, PoolReferencesAreReleased) {
  int before = strpool_entries();
  {
    // "k1" appears twice, so this field alone holds two references to one entry. The copy b
    // doubles that to 4, and clearing b brings it back to 2.
    DBField a = Strs({"k1", "k2", "k1"});
    DBField b(a);
    DBField c;
    c = &a;  // a view takes no reference
    EXPECT_EQ(strpool_refcount(static_cast<const char *>(a.GetPointer(0))), 4);
    // Entries count distinct strings, not references: "k1" and "k2" add two however many fields
    // share them.
    EXPECT_EQ(strpool_entries(), before + 2);
    b.Clear();
    EXPECT_EQ(strpool_refcount(static_cast<const char *>(a.GetPointer(0))), 2);
  }
  // The fields are destroyed in reverse order, the view c before a, whose data it points at. The
  // pool must then be back to its starting size.
  EXPECT_EQ(strpool_entries(), before);
}

// A fake record block: field slots followed by heap data, as the database
// layer lays them out.
struct Block {
  // An offset is measured from the address of the slot that holds it, so slots and data have to
  // stay in the same object at fixed distances.
  DBField slot[4];
  int32_t ints[3] = {30, 10, 20};
  // Strings lie end to end, each closed by its NUL. The two NULs in a row after "a" are the end of
  // "a" and the whole of the empty third value.
  char strs[16] = "b\0a\0\0c";  // "b", "a", "", "c"
  char one[8] = "single";
};

TEST(FieldStorage, InBlockForms) {
  auto *blk = new Block;
  EXPECT_TRUE(blk->slot[0].SetOffsetArray(DBDTint, 3, blk->ints));
  EXPECT_EQ(blk->slot[0].fl, DBFLarray | DBFLoffset);
  EXPECT_EQ(blk->slot[0].v.offset,
            reinterpret_cast<char *>(blk->ints) - reinterpret_cast<char *>(&blk->slot[0]));
  EXPECT_EQ(blk->slot[0].GetInt(1), 10);

  EXPECT_TRUE(blk->slot[1].SetOffsetArray(DBDTstring, 4, blk->strs));
  // Several strings get the packed flag because the data is characters end to end, not an array of
  // pointers as in the owned form. The int array above needs no such flag.
  EXPECT_EQ(blk->slot[1].fl, DBFLarray | DBFLpacked | DBFLoffset);
  EXPECT_EQ(Values(blk->slot[1]), (std::vector<std::string>{"b", "a", "", "c"}));

  EXPECT_TRUE(blk->slot[2].SetOffsetArray(DBDTstring, 1, blk->one));
  // One string needs neither the array nor the packed flag; the offset leads straight to its
  // characters.
  EXPECT_EQ(blk->slot[2].fl, DBFLoffset);
  EXPECT_STREQ(blk->slot[2].GetString(0), "single");

  // Refusals leave the slot as it was.
  EXPECT_FALSE(blk->slot[3].SetOffsetArray(DBDTint, 1, blk->ints));
  // A single number has its inline form and so is refused as an offset array, as are a count of 0
  // and a null source.
  EXPECT_FALSE(blk->slot[3].SetOffsetArray(DBDTint, 0, blk->ints));
  EXPECT_FALSE(blk->slot[3].SetOffsetArray(DBDTfloat, 2, nullptr));
  EXPECT_EQ(blk->slot[3].GetNV(), 0);

  // A copy is owned and unpacked; a view points at the block's data.
  DBField copy(blk->slot[1]);
  // The copy takes pool references in place of the offset, so it no longer depends on the block's
  // memory.
  EXPECT_EQ(copy.fl, DBFLarray | DBFLowned);
  EXPECT_EQ(copy, blk->slot[1]);
  DBField view;
  view = &blk->slot[1];
  // The view swaps the offset for an absolute pointer, since an offset only makes sense from its
  // own slot's address. The data is still packed, so that flag stays.
  EXPECT_EQ(view.fl, DBFLarray | DBFLpacked);
  EXPECT_EQ(view.GetPointer(), static_cast<const void *>(blk->strs));
  EXPECT_EQ(Values(view), Values(blk->slot[1]));
  DBField iview;
  iview = &blk->slot[0];
  EXPECT_EQ(iview.fl, DBFLarray);
  EXPECT_EQ(iview.GetPointer(), static_cast<const void *>(blk->ints));

  // Sorting a view copies first and leaves the block alone.
  EXPECT_TRUE(iview.SortArray());
  EXPECT_EQ(iview.fl, DBFLarray | DBFLowned);
  EXPECT_EQ(Values(iview), (std::vector<std::string>{"10", "20", "30"}));
  EXPECT_EQ(blk->ints[0], 30);
  // The view still points into the block, so it is cleared before the block is freed.
  view.Clear();
  iview.Clear();
  delete blk;
}

// A separator ends a value: a leading or doubled one yields an empty string, while one at the very
// end adds nothing. "x,y,,z," therefore gives four values, not five.
TEST(FieldStorage, SetTextSplits) {
  struct Case {
    const char *text;
    int sep;
    std::vector<std::string> want;
  } cases[] = {
      {"a\n\nb", '\n', {"a", "", "b"}},
      {"a\n", '\n', {"a"}},
      {"\na", '\n', {"", "a"}},
      {"one", ',', {"one"}},
      {"x,y,,z,", ',', {"x", "y", "", "z"}},
  };
  for (const Case &c : cases) {
    DBField f;
    EXPECT_EQ(f.SetText(c.text, c.sep), static_cast<int>(c.want.size())) << c.text;
    EXPECT_EQ(f.GetDT(), DBDTstring);
    EXPECT_EQ(Values(f), c.want) << c.text;
  }
  DBField f;
  f.Set("keep");
  // Null text is ignored and the old value stays, whereas empty text clears the field. Both return
  // 0, so the return value alone does not tell them apart.
  EXPECT_EQ(f.SetText(nullptr, ','), 0);
  EXPECT_STREQ(f.GetString(0), "keep");
  EXPECT_EQ(f.SetText("", ','), 0);
  EXPECT_EQ(f.GetNV(), 0);

  std::string many;
  for (int i = 0; i < 600; i++) many += std::to_string(i) + ",";
  // A field holds at most 512 values from a split; of the 600 here, "0" to "511" are kept and the
  // rest dropped.
  EXPECT_EQ(f.SetText(many.c_str(), ','), 512);
  EXPECT_STREQ(f.GetString(511), "511");
  // The field's own text as input.
  f.Set("p|q");
  // The input is the string the field itself owns, so it has to be split before its reference is
  // released.
  EXPECT_EQ(f.SetText(f.GetString(0), '|'), 2);
  EXPECT_EQ(Values(f), (std::vector<std::string>{"p", "q"}));
}

TEST(FieldAccess, GettersAndConversions) {
  DBField i = Ints({5, -6});
  DBField f = Floats({-2.75f, 1e10f});
  DBField s = Strs({"12abc", "hello world"});
  long lv[4];
  float fv[4];
  const char *sv[4];
  EXPECT_EQ(i.Get(lv, 4), 2);
  EXPECT_EQ(lv[1], -6);
  // The array getters do not convert: asking an int field for floats returns 0 values.
  EXPECT_EQ(i.Get(fv, 4), 0);
  // The second argument caps the count, so only one of the two floats is delivered.
  EXPECT_EQ(f.Get(fv, 1), 1);
  EXPECT_EQ(s.Get(sv, 4), 2);
  EXPECT_STREQ(sv[1], "hello world");
  char buf[6];
  // Six bytes hold five characters and the NUL, so "hello world" is cut to "hello" and the call
  // still succeeds.
  EXPECT_TRUE(s.Get(buf, sizeof buf, 1));
  EXPECT_STREQ(buf, "hello");
  EXPECT_FALSE(s.Get(buf, sizeof buf, 2));
  EXPECT_FALSE(i.Get(buf, sizeof buf, 0));

  EXPECT_EQ(f.GetInt(0), -2);  // toward zero
  // 1e10 does not fit in 32 bits and is clamped to the largest int, not wrapped.
  EXPECT_EQ(f.GetInt(1), 2147483647L);
  EXPECT_EQ(s.GetInt(0), 12);
  EXPECT_EQ(i.GetInt(7), 0);
  EXPECT_FLOAT_EQ(i.GetFloat(1), -6.0f);
  EXPECT_STREQ(i.GetString(1), "-6");
  EXPECT_STREQ(f.GetString(0), "-2.7500000e+00");
  EXPECT_STREQ(s.GetString(5), "");

  DBField one;
  EXPECT_TRUE(s.Get(&one, 1));
  EXPECT_EQ(one.fl, DBFLowned);
  EXPECT_STREQ(one.GetString(0), "hello world");
  // Source and destination are the same field, so the chosen value must be read before the old
  // array is let go.
  EXPECT_TRUE(i.Get(&i, 1));  // into itself
  EXPECT_EQ(i.GetNV(), 1);
  EXPECT_EQ(i.GetInt(0), -6);
}

TEST(FieldAccess, ConversionBuffersRotate) {
  DBField f = Ints({1, 2});
  const char *first = f.GetString(0);
  // With the first call these make 32 conversions, one for each buffer. Code that holds a
  // converted string for longer must copy it.
  for (int k = 0; k < 31; k++) f.GetString(1);
  EXPECT_STREQ(first, "1");  // still valid after 31 more conversions
  f.GetString(1);
  EXPECT_STREQ(first, "2");  // the 32nd reuses its buffer
}

TEST(FieldAccess, SortArrayByType) {
  DBField i = Ints({3, -1, 2});
  DBField f = Floats({0.5f, -3.0f, 0.25f});
  DBField s = Strs({"b", "B", "a"});
  EXPECT_TRUE(i.SortArray());
  EXPECT_TRUE(f.SortArray());
  EXPECT_TRUE(s.SortArray());
  EXPECT_EQ(Values(i), (std::vector<std::string>{"-1", "2", "3"}));
  EXPECT_EQ(f.GetFloat(0), -3.0f);
  EXPECT_EQ(f.GetFloat(2), 0.5f);
  // Sorting goes by byte value, so "B" (0x42) precedes "a" (0x61), although Compare ignores case.
  EXPECT_EQ(Values(s), (std::vector<std::string>{"B", "a", "b"}));
  DBField one = Ints({1});
  // False here means there was no array to sort.
  EXPECT_FALSE(one.SortArray());
}

TEST(FieldCompare, Ordering) {
  DBField empty;
  struct Case {
    DBField a, b;
    int want;  // sign only, except for the counted cases
  };
  std::vector<Case> cases;
  cases.push_back({Ints({1, 9}), DBField(), 2});  // b empty: a's count
  cases.push_back({DBField(), DBField(), 0});
  cases.push_back({DBField(), Ints({1}), -1});
  // Fields of different types are ordered by the difference of their type codes, without looking
  // at the values.
  cases.push_back({Ints({5}), Strs({"x"}), DBDTint - DBDTstring});
  cases.push_back({Ints({1, 100}), Ints({2, 0}), -1});  // first values only
  cases.push_back({Floats({2.5f}), Floats({2.5f}), 0});
  cases.push_back({Floats({3.0f}), Floats({2.5f}), 1});
  cases.push_back({Strs({"apple"}), Strs({"APPLE"}), 0});  // case-insensitive
  cases.push_back({Strs({"b"}), Strs({"A"}), 1});
  for (const Case &c : cases) {
    int r = c.a.Compare(c.b);
    // Wants of -1, 0 and 1 are checked by sign only; anything else, such as the count 2, must
    // match exactly.
    if (c.want == 0 || c.want == 1 || c.want == -1)
      EXPECT_EQ((r > 0) - (r < 0), c.want) << Text(c.a) << " vs " << Text(c.b);
    else
      EXPECT_EQ(r, c.want) << Text(c.a) << " vs " << Text(c.b);
  }
  DBField x = Ints({4});
  EXPECT_EQ(x.Compare(x), 0);
}

TEST(FieldCompare, Equality) {
  struct Case {
    DBField a, b;
    bool want;
  };
  std::vector<Case> cases;
  cases.push_back({DBField(), DBField(), true});
  cases.push_back({Ints({1, 2}), Ints({1, 2}), true});
  cases.push_back({Ints({1, 2}), Ints({2, 1}), false});
  cases.push_back({Ints({1}), Ints({1, 1}), false});
  cases.push_back({Ints({1}), Floats({1.0f}), false});
  // The two floats are neighbouring values that differ in the last bit, which equality tolerates;
  // a difference of 0.001 is too much.
  cases.push_back({Floats({1.0f}), Floats({1.0000001f}), true});
  cases.push_back({Floats({1.0f}), Floats({1.001f}), false});
  cases.push_back({Strs({"a", "b"}), Strs({"a", "b"}), true});
  cases.push_back({Strs({"a"}), Strs({"A"}), false});  // case-sensitive
  for (const Case &c : cases) {
    EXPECT_EQ(c.a == c.b, c.want) << Text(c.a) << " vs " << Text(c.b);
    EXPECT_EQ(c.a != c.b, !c.want);
  }
}

TEST(FieldMatch, Ranges) {
  DBField i = Ints({3, 10});
  // One value inside the range is enough: 10 lies in 9..11 although 3 does not.
  EXPECT_TRUE(i.MatchRange(9L, 11L));
  EXPECT_TRUE(i.Match(3L));
  EXPECT_FALSE(i.MatchRange(4L, 9L));
  EXPECT_FALSE(i.MatchRange(1.0f, 20.0f));  // wrong type

  DBField f = Floats({2.0f});
  // Both bounds lie slightly above 2.0, so a strict test would miss; the range is widened by a
  // small tolerance.
  EXPECT_TRUE(f.MatchRange(2.000001f, 2.000001f));  // close ends widen
  EXPECT_FALSE(f.MatchRange(2.001f, 3.0f));
  EXPECT_TRUE(f.MatchRange(1.5f, 2.5f));

  DBField s = Strs({"kiwi", "pear"});
  EXPECT_TRUE(s.MatchRange("a", "l"));
  EXPECT_TRUE(s.Match("pear"));
  EXPECT_FALSE(s.Match("Pear"));
  EXPECT_FALSE(s.MatchRange("a", static_cast<const char *>(nullptr)));
  EXPECT_FALSE(DBField().MatchRange(0L, 100L));

  // Field bounds: every bound pair must be met by some value.
  DBField kw = Strs({"R", "P", "O"});
  DBField onlyR = Strs({"R"});
  DBField bounds = Strs({"P", "R"});
  // Bounds are taken pairwise, here P..P and R..R. kw has a value for both, while onlyR has none
  // for P..P.
  EXPECT_TRUE(kw.MatchRange(bounds, bounds));
  EXPECT_FALSE(onlyR.MatchRange(bounds, bounds));
  DBField lo = Ints({0, 9}), hi = Ints({5, 12});
  // 3 meets 0..5 and 10 meets 9..12, so both pairs are satisfied.
  EXPECT_TRUE(i.MatchRange(lo, hi));
  EXPECT_FALSE(i.MatchRange(lo, Ints({5})));  // counts differ
  EXPECT_FALSE(i.MatchRange(Floats({0, 9}), Floats({5, 12})));
}

TEST(FieldHash, ByTypeAndOrder) {
  DBField i;
  i.Set(0x01020304L);
  const unsigned char be[4] = {1, 2, 3, 4};
  // Numbers are hashed as big-endian bytes, which keeps the hash the same whatever the machine's
  // byte order.
  EXPECT_EQ(i.Hash(31), memhash(be, 4, 31));
  DBField arr = Ints({1, 256});
  const unsigned char be2[8] = {0, 0, 0, 1, 0, 0, 1, 0};
  EXPECT_EQ(arr.Hash(16), memhash(be2, 8, 16));
  DBField f(1.0f);  // 0x3f800000
  const unsigned char fbe[4] = {0x3f, 0x80, 0, 0};
  EXPECT_EQ(f.Hash(32), memhash(fbe, 4, 32));
  DBField s;
  s.Set("abc");
  EXPECT_EQ(s.Hash(31), memhash("abc", 3, 31));
  DBField s2 = Strs({"x", "yz"}), s3 = Strs({"yz", "x"});
  // Each string is hashed alone, without its NUL, and the results are XORed, so the order of the
  // values does not matter.
  EXPECT_EQ(s2.Hash(31), memhash("x", 1, 31) ^ memhash("yz", 2, 31));
  EXPECT_EQ(s2.Hash(31), s3.Hash(31));
  EXPECT_EQ(DBField().Hash(31), 0u);
}

TEST(FieldSetOps, Table) {
  enum Op { kAdd, kOr, kAnd, kSub };
  struct Case {
    Op op;
    DBField a, b;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  cases.push_back({kOr, Strs({"x", "y"}), Strs({"y", "z"}), {"x", "y", "z"}});
  cases.push_back({kAnd, Strs({"x", "y"}), Strs({"y", "z"}), {"y"}});
  cases.push_back({kSub, Strs({"x", "y"}), Strs({"y", "z"}), {"x"}});
  cases.push_back({kAdd, Strs({"x", "y"}), Strs({"y", "z"}), {"x", "y", "y", "z"}});
  cases.push_back({kAnd, Strs({"x", "y"}), DBField(), {}});
  cases.push_back({kSub, Strs({"x", "y"}), DBField(), {"x", "y"}});
  cases.push_back({kAdd, Strs({"x"}), DBField(), {"x"}});
  cases.push_back({kOr, DBField(), Ints({4, 5}), {"4", "5"}});
  cases.push_back({kAdd, DBField(), Ints({4}), {"4"}});
  cases.push_back({kAnd, DBField(), Ints({4}), {}});
  cases.push_back({kSub, DBField(), Ints({4}), {}});
  cases.push_back({kOr, Ints({1, 2}), Ints({2, 3, 1}), {"1", "2", "3"}});
  // An intersection keeps the left operand's order: 3, 1, 2 with 2, 3 gives 3, 2.
  cases.push_back({kAnd, Ints({3, 1, 2}), Ints({2, 3}), {"3", "2"}});
  cases.push_back({kSub, Floats({1.0f, 2.0f}), Floats({2.0000001f}), {"1.0000000e+00"}});
  cases.push_back({kAnd, Strs({"A"}), Strs({"a"}), {}});  // case-sensitive
  for (Case &c : cases) {
    switch (c.op) {
      case kAdd:
        c.a += c.b;
        break;
      case kOr:
        c.a |= c.b;
        break;
      case kAnd:
        c.a &= c.b;
        break;
      case kSub:
        c.a -= c.b;
        break;
    }
    EXPECT_EQ(Values(c.a), c.want) << "op " << c.op << " b " << Text(c.b);
  }
}

TEST(FieldSetOps, SelfAndLimitsAndMismatch) {
  DBField a = Ints({1, 2});
  // The right operand is the field being extended, so its two original values must be read without
  // following the growth.
  a += a;
  EXPECT_EQ(Values(a), (std::vector<std::string>{"1", "2", "1", "2"}));
  a -= a;
  EXPECT_EQ(a.GetNV(), 0);

  std::vector<long> big(400);
  for (int k = 0; k < 400; k++) big[k] = k;
  DBField x = Ints(big), y = Ints(big);
  x += y;
  // Appending also stops at 512 values: 400 from x and the first 112 of y, which makes the last
  // one 111.
  EXPECT_EQ(x.GetNV(), 512);
  EXPECT_EQ(x.GetInt(511), 111);

  struct Case {
    DBField &(DBField::*op)(const DBField &);
    const char *msg;
  } ops[] = {
      {&DBField::operator+=, "Mismatched types in DBField::operator+=()"},
      {&DBField::operator|=, "Mismatched types in DBField::operator|=()"},
      {&DBField::operator&=, "Mismatched types in DBField::operator&=()"},
      {&DBField::operator-=, "Mismatched types in DBField::operator-=()"},
  };
  for (const Case &c : ops) {
    // Messages are cleared for each operator so that one left by the previous round cannot satisfy
    // the check. A type mismatch reports its operator and leaves the left operand unchanged.
    ResetMessages();
    DBField s = Strs({"k"});
    DBField n = Ints({1});
    (s.*c.op)(n);
    EXPECT_EQ(LastMessage(DMCparameter), c.msg);
    EXPECT_EQ(Values(s), (std::vector<std::string>{"k"}));
  }
}

}  // namespace
