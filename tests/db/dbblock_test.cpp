/*
 * Exercises DBRecordBlock, a fixed 65548-byte image with a 12-byte header, 8-byte field slots
 * growing up behind it and a data heap growing down from the far end. Tests describe records as
 * lists of Val; Put turns them into slots and heap data, Get reads them back and Same compares the
 * two, so deletion, compaction and byte swapping are judged by their effect on values. Other tests
 * write bad members straight into a block and expect BlockOK or Consistent to refuse it. The last
 * test runs Put with and without a heap index and requires identical bytes.
 */
#include "db/dbblock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/dmessage.h"

namespace {

// Maps a class with no recorded message to an empty string, because building a std::string from a
// null pointer is undefined.
std::string Last(DMsgClass cls) {
  return dmessage_record[cls] ? dmessage_record[cls] : "";
}

// A field value as a test writes it into a block.
struct Val {
  // Either a DBBT type code or 0; Put leaves the slot of a 0 value untouched, and Get gives 0 for
  // a slot whose count is not positive, so empty fields compare equal after a round trip.
  int dt = 0;  // 0 empty
  std::vector<int32_t> ints;
  std::vector<std::string> strs;
};
Val I(std::vector<int32_t> v) {
  return {DBBTint, v, {}};
}
Val S(std::vector<std::string> v) {
  return {DBBTstring, {}, v};
}
Val E() {
  return {};
}

// Owns a block on the free store, since an image of over 64 KB is large for a test's stack. The
// width is set after Init, which leaves nfields at 0; the other order would lose it.
struct Block {
  std::unique_ptr<DBRecordBlock> b{new DBRecordBlock};
  Block(int nfields = 0) {
    b->Init();
    b->nfields = static_cast<int16_t>(nfields);
  }
  DBRecordBlock *operator->() { return b.get(); }
  DBRecordBlock &operator*() { return *b; }
};

// Stores one record the way the database stores it; false when it does not
// fit (the record is then taken back).
bool Put(DBRecordBlock &rb, const std::vector<Val> &rec, DBHeapIndex *index = nullptr) {
  // Taken before anything is allocated, so that a record failing at a late field also gives back
  // the heap space its earlier fields took.
  int saved = rb.nrawbytes;
  DBBlockField *f = rb.NewRecordB();
  if (!f) return false;
  for (size_t i = 0; i < rec.size(); ++i) {
    const Val &v = rec[i];
    DBBlockField &s = f[i];
    // Relies on NewRecordB handing out slots that already read as empty, with a count of 0.
    if (!v.dt) continue;
    char *data = nullptr;
    int n;
    if (v.dt == DBBTstring) {
      std::vector<const char *> p;
      for (auto &x : v.strs) p.push_back(x.c_str());
      n = static_cast<int>(p.size());
      // MergeStrings may return bytes that an earlier record already uses, so nrawbytes need not
      // grow here and several slots can point at one place.
      data = rb.MergeStrings(p.data(), n, index);
      // A single string is still kept in the heap, but only a list of two or more carries the
      // array and packed flags.
      s.fl = n > 1 ? DBBFarray | DBBFpacked | DBBFoffset : DBBFoffset;
    } else {
      n = static_cast<int>(v.ints.size());
      if (n == 1) {
        // A lone int lives in the slot itself and needs neither heap space nor the offset flag;
        // Get makes the same distinction by testing for a count of 1.
        s.dt = DBBTint;
        s.nv = 1;
        s.v.mint = v.ints[0];
        continue;
      }
      data = rb.Balloc(4 * n);
      if (data) memcpy(data, v.ints.data(), 4 * n);
      s.fl = DBBFarray | DBBFoffset;
    }
    if (!data) {
      // DeleteRecordB does not touch the heap size, so it is rolled back by hand. If this was the
      // block's only record, the deletion also re-initialises the block and nfields becomes 0.
      rb.nrawbytes = saved;
      rb.DeleteRecordB(rb.nrecords - 1);
      // The index may already know strings placed for this record, in space that the next
      // allocation will reuse.
      if (index) index->Invalidate();
      return false;
    }
    s.dt = static_cast<uint8_t>(v.dt);
    s.nv = static_cast<int16_t>(n);
    // Offsets count from the slot itself, not from the start of the block. A slot at byte 20 with
    // data at byte 65544 holds 65524, so moving a slot without adjusting its offset would make it
    // point elsewhere.
    s.v.offset = static_cast<int32_t>(data - reinterpret_cast<char *>(&s));
  }
  return true;
}

// Reads record r back as values.
std::vector<Val> Get(const DBRecordBlock &rb, int r) {
  std::vector<Val> out;
  // GetRecordB gives null for a record number past the end; the loop then does not run and the
  // result is an empty list, which differs from any record with fields.
  const DBBlockField *f = rb.GetRecordB(r);
  for (int i = 0; f && i < rb.nfields; ++i) {
    const DBBlockField &s = f[i];
    Val v;
    if (s.nv > 0) {
      v.dt = s.dt;
      if (s.dt == DBBTstring) {
        const char *p = rb.DataOf(&s);
        // Packed strings lie end to end, each with its terminator, so the next one starts strlen +
        // 1 bytes on. An empty string takes one byte and is kept as a value.
        for (int k = 0; k < s.nv; ++k, p += strlen(p) + 1) v.strs.push_back(p);
      } else if (s.nv == 1) {
        v.ints.push_back(s.v.mint);
      } else {
        v.ints.resize(s.nv);
        memcpy(v.ints.data(), rb.DataOf(&s), 4 * s.nv);
      }
    }
    out.push_back(v);
  }
  return out;
}

bool Same(const std::vector<Val> &a, const std::vector<Val> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].dt != b[i].dt || a[i].ints != b[i].ints || a[i].strs != b[i].strs) return false;
  return true;
}

TEST(DBBlockTest, FreshBlock) {
  Block b;
  EXPECT_TRUE(b->BlockOK());
  EXPECT_EQ(b->magic, 6770);
  EXPECT_EQ(b->NBytesFree(), 65536);
  // With no width set the estimate is 64, the same as for 128 fields: 65536 / (128 * 8).
  EXPECT_EQ(b->NRecordsFree(), 64);
  EXPECT_EQ(b->NewRecordB(), nullptr) << "a block without width takes no record";
  b->nfields = 39;
  // 39 slots of 8 bytes make 312 bytes a record, and 65536 / 312 is 210 with the remainder
  // dropped.
  EXPECT_EQ(b->NRecordsFree(), 210);
  EXPECT_TRUE(b->Consistent(static_cast<const DBBlockSchema *>(nullptr)));
}

TEST(DBBlockTest, HeaderChecks) {
  struct Case {
    const char *name;
    uint16_t magic;
    int16_t nfields;
    int32_t nrecords, nrawbytes;
    bool ok;
  };
  // 6770 is 0x1A72 and 29210 is 0x721A, the same two bytes exchanged. 128 fields in 64 records
  // take 128 * 8 * 64 = 65536 bytes, which fills the block exactly, so a heap of just 4 bytes then
  // overlaps the slots. The last case has a slot size that does not fit in 32 bits and must not
  // wrap round to a small number.
  const Case cases[] = {
      {"sane", 6770, 10, 100, 1000, true},
      {"full to the byte", 6770, 128, 64, 0, true},
      {"other byte order", 29210, 10, 100, 1000, false},
      {"wrong magic", 6771, 10, 100, 1000, false},
      {"too many fields", 6770, 129, 1, 0, false},
      {"negative fields", 6770, -1, 0, 0, false},
      {"negative records", 6770, 10, -1, 0, false},
      {"negative heap", 6770, 10, 1, -4, false},
      {"heap past block", 6770, 0, 0, 65540, false},
      {"records without fields", 6770, 0, 3, 0, false},
      {"slots and heap overlap", 6770, 128, 64, 4, false},
      {"record count overflowing", 6770, 128, 0x7fffffff, 0, false},
  };
  for (const Case &c : cases) {
    Block b;
    b->magic = c.magic;
    b->nfields = c.nfields;
    b->nrecords = c.nrecords;
    b->nrawbytes = c.nrawbytes;
    EXPECT_EQ(b->BlockOK(), c.ok) << c.name;
  }
}

TEST(DBBlockTest, HeapAllocationRoundsAndRefuses) {
  Block b(2);
  char *p = b->Balloc(5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b->nrawbytes, 8);
  // 5 bytes are rounded up to 8 and taken from the end of the block, so the newest allocation has
  // the lowest address.
  EXPECT_EQ(p, b->Base() + 65548 - 8);
  // One byte more than is left. The refusal must leave nrawbytes as it was, or the exact fit tried
  // next would fail.
  EXPECT_EQ(b->Balloc(65536 - 8 + 1), nullptr);
  EXPECT_EQ(b->nrawbytes, 8);
  EXPECT_NE(b->Balloc(65536 - 8), nullptr);
  EXPECT_EQ(b->NBytesFree(), 0);
  EXPECT_EQ(b->NewRecordB(), nullptr);
}

TEST(DBBlockTest, RecordsRoundTripAndDelete) {
  Block b(4);
  std::vector<std::vector<Val>> recs = {
      {S({"alpha"}), I({1}), I({1, 2, 3}), S({"x", "", "yz"})},
      {S({"beta"}), E(), I({-7}), S({"k"})},
      {S({"gamma"}), I({2}), E(), S({"x", "", "yz"})},
  };
  for (auto &r : recs) ASSERT_TRUE(Put(*b, r));
  EXPECT_TRUE(b->Consistent(static_cast<const DBBlockSchema *>(nullptr)));
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(Same(Get(*b, r), recs[r])) << r;
  // Identical string lists share their bytes.
  EXPECT_EQ(b->DataOf(&b->GetRecordB(0)[3]), b->DataOf(&b->GetRecordB(2)[3]));
  // The estimate charges a further record its four slots, 32 bytes, plus the average heap use of
  // the three records present.
  EXPECT_EQ(b->NRecordsFree(), b->NBytesFree() / (32 + b->nrawbytes / 3));

  const int heap = b->nrawbytes;
  ASSERT_TRUE(b->DeleteRecordB(0));
  EXPECT_EQ(b->nrecords, 2);
  EXPECT_EQ(b->nrawbytes, heap) << "deleting leaves the heap alone";
  // The later records move down one place, and their values still read correctly although their
  // offsets are relative to slots that moved.
  EXPECT_TRUE(Same(Get(*b, 0), recs[1]));
  EXPECT_TRUE(Same(Get(*b, 1), recs[2]));
  EXPECT_EQ(b->GetRecordB(2), nullptr);
  EXPECT_TRUE(b->Consistent(static_cast<const DBBlockSchema *>(nullptr)));
  EXPECT_FALSE(b->DeleteRecordB(2));
  ASSERT_TRUE(b->DeleteRecordB(1));
  ASSERT_TRUE(b->DeleteRecordB(0));
  EXPECT_EQ(b->nfields, 0) << "removing the last record re-initialises";
  EXPECT_EQ(b->nrawbytes, 0);
}

TEST(DBBlockTest, CompactKeepsReferencedData) {
  Block b(3);
  std::vector<std::vector<Val>> recs;
  for (int i = 0; i < 40; ++i)
    recs.push_back({S({"name" + std::to_string(i)}), I({i, i * 2, i * 3}),
                    S({"shared", i % 3 ? "odd" : "even"})});
  for (auto &r : recs) ASSERT_TRUE(Put(*b, r));
  // Deletes from the top down so that the record numbers still to be visited stay valid. It
  // removes 39, 36 and so on to 0, 14 records in total, which are exactly those using the list
  // with "even"; that list is then unreferenced, while the one with "odd" is still shared by the
  // 26 left.
  for (int r = 39; r >= 0; r -= 3) {
    ASSERT_TRUE(b->DeleteRecordB(r));
    recs.erase(recs.begin() + r);
  }
  const int before = b->nrawbytes;
  ASSERT_TRUE(b->Compact());
  EXPECT_LT(b->nrawbytes, before);
  EXPECT_EQ(b->nrawbytes % 4, 0);
  ASSERT_TRUE(b->Consistent(static_cast<const DBBlockSchema *>(nullptr)));
  for (size_t r = 0; r < recs.size(); ++r) EXPECT_TRUE(Same(Get(*b, r), recs[r])) << r;
  // The space given back is zero again.
  const char *free0 = b->Base() + 12 + 8 * 3 * b->nrecords;
  const char *free1 = b->Base() + b->HeapStart();
  EXPECT_EQ(std::count(free0, free1, 0), free1 - free0);
  // A second compaction finds nothing to do.
  const int after = b->nrawbytes;
  ASSERT_TRUE(b->Compact());
  EXPECT_EQ(b->nrawbytes, after);
}

TEST(DBBlockTest, CompactRefusesUnknownTypes) {
  Block b(1);
  ASSERT_TRUE(Put(*b, {S({"a", "b"})}));
  ASSERT_TRUE(Put(*b, {S({"c", "d"})}));
  // Leaves the heap data of the deleted record unreferenced, so Compact has something to reclaim
  // and its refusal is not merely a lack of work.
  b->DeleteRecordB(0);
  b->GetRecordB(0)->dt = 9;
  // A copy of the entire image, because a compaction that gave up halfway could leave moved data
  // behind while still returning false.
  std::vector<char> copy(b->Base(), b->Base() + DB_BLOCKSIZE);
  EXPECT_FALSE(b->Compact());
  EXPECT_EQ(Last(DMCparameter), "Missing type in Compact");
  EXPECT_EQ(0, memcmp(copy.data(), b->Base(), DB_BLOCKSIZE)) << "left unchanged";
}

// Slot damage that the consistency check must catch; each case edits the
// first slot of a block holding one record {string array, int array, int}.
TEST(DBBlockTest, ConsistencyCatchesDamagedSlots) {
  struct Case {
    const char *name;
    void (*damage)(DBRecordBlock &rb);
  };
  // The undamaged heap holds 20 bytes: the strings at byte 65540 and the three ints at 65528. Slot
  // 0 is at byte 12, so an offset of 8 lands on byte 20, among the slots, and 70000 lands beyond
  // 65548. Two thousand ints need 8000 bytes where 20 remain, and 300 strings need at least one
  // byte each where 8 remain.
  const Case cases[] = {
      {"offset before the heap", [](DBRecordBlock &rb) { rb.fieldarr[0].v.offset = 8; }},
      {"offset past the block", [](DBRecordBlock &rb) { rb.fieldarr[0].v.offset = 70000; }},
      {"negative offset", [](DBRecordBlock &rb) { rb.fieldarr[0].v.offset = -100000; }},
      {"int array running off the end", [](DBRecordBlock &rb) { rb.fieldarr[1].nv = 2000; }},
      {"too many strings for the heap", [](DBRecordBlock &rb) { rb.fieldarr[0].nv = 300; }},
      {"negative count", [](DBRecordBlock &rb) { rb.fieldarr[2].nv = -1; }},
      {"unknown type", [](DBRecordBlock &rb) { rb.fieldarr[2].dt = 7; }},
      {"owned flag", [](DBRecordBlock &rb) { rb.fieldarr[0].fl |= DBBFowned; }},
      {"unpacked strings", [](DBRecordBlock &rb) { rb.fieldarr[0].fl &= ~DBBFpacked; }},
      {"array without offset", [](DBRecordBlock &rb) { rb.fieldarr[1].fl = DBBFarray; }},
      {"unaligned int array", [](DBRecordBlock &rb) { rb.fieldarr[1].v.offset += 1; }},
      {"unterminated string",
       [](DBRecordBlock &rb) { memset(rb.Base() + rb.HeapStart(), 'x', rb.nrawbytes); }},
      {"heap size past the block", [](DBRecordBlock &rb) { rb.nrawbytes = 65537; }},
  };
  for (const Case &c : cases) {
    Block b(3);
    ASSERT_TRUE(Put(*b, {S({"one", "two"}), I({1, 2, 3}), I({5})}));
    // Shows that the block passes before the damage, so the failure below can only come from the
    // edit.
    ASSERT_TRUE(b->Consistent(static_cast<const DBBlockSchema *>(nullptr)));
    c.damage(*b);
    EXPECT_FALSE(b->Consistent(static_cast<const DBBlockSchema *>(nullptr))) << c.name;
  }
}

TEST(DBBlockTest, ConsistencyAgainstSchema) {
  Block b(3);
  ASSERT_TRUE(Put(*b, {S({"one", "two"}), I({1, 2, 3}), I({5})}));
  DBBlockSchema s{};
  s.nfields = 3;
  s.dtype[0] = DBBTstring;
  s.dtype[1] = DBBTint;
  s.dtype[2] = 0;  // any type
  // The third field stays single, which its one int satisfies. Each variant below changes one
  // member of a copy of this schema, so each refusal has one cause.
  s.multi[0] = s.multi[1] = true;
  EXPECT_TRUE(b->Consistent(&s));
  DBBlockSchema narrow = s;
  narrow.nfields = 2;
  EXPECT_FALSE(b->Consistent(&narrow)) << "block wider than the schema";
  DBBlockSchema single = s;
  single.multi[1] = false;
  EXPECT_FALSE(b->Consistent(&single)) << "several values for a single field";
  DBBlockSchema typed = s;
  typed.dtype[2] = DBBTfloat;
  EXPECT_FALSE(b->Consistent(&typed)) << "type differs from the declared one";
}

// The independent big-endian image of a block holding one record
// {int 0x01020304, string "hi", ints {1, 258}}, built byte by byte.
std::vector<unsigned char> BigEndianImage() {
  std::vector<unsigned char> img(DB_BLOCKSIZE, 0);
  auto put16 = [&](int at, uint16_t v) {
    img[at] = v >> 8;
    img[at + 1] = v & 255;
  };
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = (v >> (24 - 8 * i)) & 255;
  };
  put16(0, 6770);
  put16(2, 3);
  put32(4, 1);
  // Heap size: 8 bytes for the two ints plus "hi" with its terminator, 3 bytes rounded up to 4.
  put32(8, 12);
  // Heap: ints at 65536 (8 bytes), "hi\0" at 65544.
  put32(65536, 1);
  put32(65540, 258);
  // Characters are stored in the same order in both images; only the numbers of two and four bytes
  // are turned round.
  memcpy(&img[65544], "hi", 3);
  img[12] = DBBTint;  // slot 0 at 12
  put16(14, 1);
  put32(16, 0x01020304);
  img[20] = DBBTstring;  // slot 1 at 20
  img[21] = DBBFoffset;
  put16(22, 1);
  // The offset is relative to slot 1 at byte 20 and is itself stored big-endian, so a swap has to
  // convert it before it can find the data.
  put32(24, 65544 - 20);
  img[28] = DBBTint;  // slot 2 at 28
  img[29] = DBBFarray | DBBFoffset;
  put16(30, 2);
  put32(32, 65536 - 28);
  return img;
}

TEST(DBBlockTest, BigEndianBlockReadsBack) {
  std::vector<unsigned char> img = BigEndianImage();
  Block b;
  memcpy(b.b.get(), img.data(), DB_BLOCKSIZE);
  // Holds only where the machine is little-endian; on a big-endian one this image would already be
  // in native order.
  ASSERT_TRUE(b->IsSwapped());
  ASSERT_TRUE(b->SwapBlock());
  ASSERT_TRUE(b->Consistent(static_cast<const DBBlockSchema *>(nullptr)));
  std::vector<Val> want = {I({0x01020304}), S({"hi"}), I({1, 258})};
  EXPECT_TRUE(Same(Get(*b, 0), want));
  // And back: converting again gives the big-endian bytes exactly.
  ASSERT_TRUE(b->SwapBlock());
  EXPECT_EQ(0, memcmp(b.b.get(), img.data(), DB_BLOCKSIZE));
}

TEST(DBBlockTest, SwapRoundTripOfBusyBlock) {
  Block b(4);
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(Put(*b, {S({"f" + std::to_string(i)}), I({i}), I({i, -i, 1 << 20}),
                         S({"k1", "k" + std::to_string(i % 5)})}));
  std::vector<char> native(b->Base(), b->Base() + DB_BLOCKSIZE);
  ASSERT_TRUE(b->SwapBlock());
  EXPECT_TRUE(b->IsSwapped());
  // A swapped block is not usable as it stands: its magic number reads as 29210 until SwapBlock
  // has run.
  EXPECT_FALSE(b->BlockOK());
  ASSERT_TRUE(b->SwapBlock());
  EXPECT_EQ(0, memcmp(native.data(), b->Base(), DB_BLOCKSIZE));
}

TEST(DBBlockTest, SwapRefusesUnknownTypes) {
  struct Case {
    const char *name;
    Val v;
    const char *msg;
  };
  // A lone value and an array are rejected with different messages, so both are tried.
  const Case cases[] = {
      {"single", I({5}), "Unknown data type in SwapBlock"},
      {"array", I({5, 6}), "Unknown array type in SwapBlock"},
  };
  for (const Case &c : cases) {
    Block b(1);
    ASSERT_TRUE(Put(*b, {c.v}));
    b->fieldarr[0].dt = 6;
    EXPECT_FALSE(b->SwapBlock()) << c.name;
    EXPECT_EQ(Last(DMCdata), c.msg);
  }
  // A magic number that matches in neither byte order gives no direction to convert in, so the
  // swap is refused.
  Block bad;
  bad->magic = 1234;
  EXPECT_FALSE(bad->SwapBlock());
}

TEST(DBBlockTest, MergeStringsFindsRunsAndSuffixes) {
  Block b(1);
  const char *abc[] = {"abcdefg"};
  char *p = b->MergeStrings(abc, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b->nrawbytes, 8);
  // "efg" lies 4-aligned inside "abcdefg": shared, not allocated.
  const char *efg[] = {"efg"};
  // "abcdefg" with its terminator fills 8 bytes, and "efg" with its terminator is the last 4 of
  // them, starting at p + 4.
  EXPECT_EQ(b->MergeStrings(efg, 1), p + 4);
  const char *cdefg[] = {"cdefg"};
  // "cdefg" also occurs inside the first string, but at p + 2. It gets 6 bytes of its own, rounded
  // up to 8, which brings the heap to 16.
  EXPECT_NE(b->MergeStrings(cdefg, 1), p + 2) << "only 4-aligned places are shared";
  EXPECT_EQ(b->nrawbytes, 16);
  const char *withNull[] = {"q", nullptr};
  char *z = b->MergeStrings(withNull, 2);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(Last(DMCwarning), "NULL string in MergeStrings");
  // The null pointer is stored as an empty string, so the list keeps its count of two: "q", its
  // terminator, and one more zero byte.
  EXPECT_EQ(memcmp(z, "q\0\0", 3), 0);
}

// The index must choose exactly the places the full scan chooses, so that
// blocks come out byte for byte the same.
TEST(DBBlockTest, HeapIndexMatchesFullScan) {
  // A fixed seed, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  auto word = [&](int maxlen) {
    std::string s;
    int n = rng() % (maxlen + 1);
    for (int i = 0; i < n; ++i) s += "abcdeFG._/"[rng() % 10];
    return s;
  };
  // A small pool makes strings repeat, so lists are often found already in the heap; word may also
  // return an empty string.
  std::vector<std::string> pool;
  for (int i = 0; i < 30; ++i) pool.push_back(word(12));
  for (int round = 0; round < 4; ++round) {
    Block scan(5), indexed(5);
    DBHeapIndex index;
    // The bound is never the limit. Each record takes 40 bytes of slots and 8 for its int pair, so
    // the block is full well before 3000 and the loop leaves through a failed Put.
    for (int r = 0; r < 3000; ++r) {
      std::vector<Val> rec;
      rec.push_back(S({pool[rng() % pool.size()]}));
      rec.push_back(S({word(20)}));
      rec.push_back(I({static_cast<int32_t>(rng() % 100), static_cast<int32_t>(rng())}));
      std::vector<std::string> many;
      for (int k = rng() % 4; k >= 0; --k) many.push_back(pool[rng() % pool.size()]);
      rec.push_back(S(many));
      rec.push_back(I({static_cast<int32_t>(rng())}));
      bool a = Put(*scan, rec), c = Put(*indexed, rec, &index);
      ASSERT_EQ(a, c);
      // Requiring more than three records keeps the deletion from emptying a block, which would
      // re-initialise it with no fields.
      if (r % 97 == 5 && scan->nrecords > 3) {
        int victim = rng() % scan->nrecords;
        scan->DeleteRecordB(victim);
        indexed->DeleteRecordB(victim);
        scan->Compact();
        indexed->Compact();
        // Compact moves heap data, so places remembered from before it no longer hold the same
        // strings.
        index.Invalidate();
      }
      if (!a) break;
    }
    ASSERT_EQ(0, memcmp(scan->Base(), indexed->Base(), DB_BLOCKSIZE)) << "round " << round;
  }
}

}  // namespace
