// Damaged and truncated database files: each must open or fail cleanly, a
// bad block must be put aside without being written back, and the rest of
// the database must stay readable. The damaged files are made here from a
// healthy one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbfiletestutil.h"
#include "testutil.h"

namespace {

struct Healthy {
  std::vector<char> bytes;
  // Size of the file header, and so the position of block 0; block k starts at hdrsiz + k *
  // DB_BLOCKSIZE.
  int hdrsiz = 0;
  std::vector<int> counts;  // records per block
};

// A healthy file of at least three blocks.
Healthy MakeHealthy(const std::string &path) {
  Healthy h;
  {
    // The file is read back only after this scope has ended the database object, while the header
    // size and the counts have to be taken inside it.
    Db d(path, true);
    std::vector<DBRecord> recs;
    for (int i = 0; i < 600; ++i) recs.push_back(MakeRecord(d.hdr.get(), i, 150));
    d.db->AddRecords(recs.data(), static_cast<int>(recs.size()));
    h.hdrsiz = d.hdr->GetSize();
    for (DBAccess *b = d.db.get(); b; b = b->Next()) h.counts.push_back(b->NRecords());
  }
  h.bytes = FileBytes(path);
  return h;
}

void Store(const std::string &path, const std::vector<char> &bytes) {
  // Truncation makes the file exactly as long as the bytes, which the cut-short cases depend on.
  // The stream is a temporary, so it is closed by the end of the statement and the data can be
  // read by whoever opens the file next.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Edits field slot j of record r of the block starting at byte at (which
// need not be aligned in the file).
template <typename Edit>
void EditSlot(std::vector<char> &f, size_t at, int r, int j, Edit edit) {
  DBBlockField slot;
  // Slots follow the 12-byte block header in record order, kNFields to a record and 8 bytes each.
  // Slot 0 of record 0 is therefore at at + 12, and slot 0 of record 1 is 8 * kNFields bytes
  // further.
  char *p = &f[at + 12 + 8 * (r * kNFields + j)];
  memcpy(&slot, p, sizeof slot);
  edit(slot);
  memcpy(p, &slot, sizeof slot);
}

// Overwrites as many bytes as T has, in the machine's own order. Callers name the type because it
// sets the width: a plain 0 would be an int and would clear the two bytes of the field count along
// with the magic number. In a block the magic is at 0, the field count at 2, the record count at 4
// and the heap size at 8.
template <typename T>
void Put(std::vector<char> &f, size_t at, T v) {
  memcpy(&f[at], &v, sizeof v);
}

// One way to damage the file and what must follow from it. The edit receives the whole file and
// the position of its second block; msg is compared only when badBlock names a block.
struct Damage {
  const char *name;
  std::function<void(std::vector<char> &f, size_t block1)> edit;
  bool opens;
  int badBlock;  // the block that must be put aside, -1 for none
  const char *msg;
};

// Everything a reader does with a database, none of which may crash.
void Exercise(DBAccess *db) {
  long n = db->TotalRecords();
  // Room for more than the 600 records of the healthy file, so the size of the array is not what
  // ends the reading.
  std::vector<DBRecord> out(700);
  db->GetRecords(out.data(), 700, 0);
  std::ostringstream dump;
  db->Write(&dump);
  std::ostringstream stats;
  db->PrintStats(&stats);
  DBRecord key(db->GetHeader());
  key.SetField(kName, "IMG_5.JPG");
  DBIndexFilter f(key);
  int cursor = 0;
  db->FindRecords(f, out.data(), 700, &cursor);
  (void)n;
}

// Each damage is tried read-only and writable on a fresh copy. The database is read first and then
// checked for its state, the records still found and, when writable, its ability to take a new
// record. After closing, the bad block must have the same bytes as before, and a second opening
// must find the old records plus the new one.
TEST(DBDamageTest, DamagedFilesOpenOrFailCleanly) {
  testutil::TempDir dir;
  const std::string path = dir.file("healthy.ctg");
  const Healthy h = MakeHealthy(path);
  ASSERT_GE(h.counts.size(), 3u);
  const size_t b1 = h.hdrsiz + DB_BLOCKSIZE;
  const Damage cases[] = {
      {"wrong magic", [](auto &f, size_t) { f[0] = 'X'; }, false, -1, nullptr},
      {"header cut short", [](auto &f, size_t) { f.resize(60); }, false, -1, nullptr},
      {"header only, cut in its padding", [&](auto &f, size_t) { f.resize(h.hdrsiz - 10); }, true,
       -1, nullptr},
      {"block magic zeroed", [](auto &f, size_t at) { Put<uint16_t>(f, at, 0); }, true, 1,
       "Corrupted database disk block"},
      {"block magic bit flip", [](auto &f, size_t at) { f[at] ^= 0x10; }, true, 1,
       "Corrupted database disk block"},
      {"fields over 128", [](auto &f, size_t at) { Put<int16_t>(f, at + 2, 200); }, true, 1,
       "Corrupted database disk block"},
      {"fields wider than the schema", [](auto &f, size_t at) { Put<int16_t>(f, at + 2, 9); }, true,
       1, "Corrupted database disk block"},
      {"negative record count", [](auto &f, size_t at) { Put<int32_t>(f, at + 4, -3); }, true, 1,
       "Corrupted database disk block"},
      {"huge record count", [](auto &f, size_t at) { Put<int32_t>(f, at + 4, 0x7fffffff); }, true,
       1, "Corrupted database disk block"},
      {"heap past the block", [](auto &f, size_t at) { Put<int32_t>(f, at + 8, 65540); }, true, 1,
       "Corrupted database disk block"},
      {"negative heap", [](auto &f, size_t at) { Put<int32_t>(f, at + 8, -8); }, true, 1,
       "Corrupted database disk block"},
      {"string offset outside the heap",
       [](auto &f, size_t at) {
         // Far beyond the 65548 bytes of the block wherever the slot lies.
         EditSlot(f, at, 3, kName, [](DBBlockField &x) { x.v.offset = 0x7fff0000; });
       },
       true, 1, "Corrupted database disk block"},
      {"string offset into the slots",
       [](auto &f, size_t at) {
         // 16 bytes on is two slots further, which is inside the block but not in the heap, so a
         // check against the block's bounds alone would accept it.
         EditSlot(f, at, 3, kName, [](DBBlockField &x) { x.v.offset = 16; });
       },
       true, 1, "Corrupted database disk block"},
      {"array count running off the block",
       [](auto &f, size_t at) {
         EditSlot(f, at, 0, kValues, [](DBBlockField &x) { x.nv = 30000; });
       },
       true, 1, "Corrupted database disk block"},
      {"unknown field type",
       [](auto &f, size_t at) { EditSlot(f, at, 1, kSize, [](DBBlockField &x) { x.dt = 9; }); },
       true, 1, "Corrupted database disk block"},
      {"type differs from the schema",
       [](auto &f, size_t at) {
         // DBBTfloat is a type that a schema can declare, so what has to be noticed is that it
         // differs from the declaration of this field.
         EditSlot(f, at, 1, kSize, [](DBBlockField &x) { x.dt = DBBTfloat; });
       },
       true, 1, "Corrupted database disk block"},
      {"owned flag in a slot",
       [](auto &f, size_t at) {
         EditSlot(f, at, 2, kKeywords, [](DBBlockField &x) { x.fl |= DBBFowned; });
       },
       true, 1, "Corrupted database disk block"},
      {"unterminated strings",
       [](auto &f, size_t at) {
         // The heap size is read from the block's own header, and the heap is the last raw bytes
         // of the block. Filling it with 'x' removes the terminators while the header and slots
         // stay plausible.
         int32_t raw;
         memcpy(&raw, &f[at + 8], 4);
         memset(&f[at + DB_BLOCKSIZE - raw], 'x', raw);
       },
       true, 1, "Corrupted database disk block"},
      {"other byte order", [](auto &f, size_t at) { std::swap(f[at], f[at + 1]); }, true, 1,
       "Could not swap bytes in database block"},
      {"file cut inside block 1", [](auto &f, size_t at) { f.resize(at + 1000); }, true, -1,
       nullptr},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are copied and edited anew for each mode, since a writable pass changes the file.
    for (bool readonly : {true, false}) {
      SCOPED_TRACE(readonly ? "read-only" : "writable");
      std::vector<char> bytes = h.bytes;
      c.edit(bytes, b1);
      const std::string p = dir.file("damaged.ctg");
      Store(p, bytes);
      Forget();
      // Declared outside the database's scope because the reopening at the end still needs it.
      long expected = 0;
      {
        Db d(p, false, readonly);
        ASSERT_EQ(d.opened, c.opens);
        // Nothing more can be checked in a file that does not open, so this goes on to the next
        // mode.
        if (!d.opened) continue;
        Exercise(d.db.get());
        // Only whole blocks count; the bad one is put aside.
        for (size_t k = 0; k < h.counts.size(); ++k) {
          // A block counts only if its end lies within the file. Cut at 1000 bytes into block 1,
          // the file still covers block 0, but the end of block 1 at hdrsiz + 2 * DB_BLOCKSIZE is
          // past it. A file cut in the header padding has no whole block, so nothing is expected
          // from it.
          bool whole = h.hdrsiz + DB_BLOCKSIZE * (k + 1) <= bytes.size();
          if (whole && static_cast<int>(k) != c.badBlock) expected += h.counts[k];
        }
        EXPECT_EQ(static_cast<long>(d.All().size()), expected);
        if (c.badBlock >= 0) {
          EXPECT_FALSE(d.db->OK());
          // With a block put aside the total is unknown, and -1 says so rather than giving the sum
          // of the readable blocks.
          EXPECT_EQ(d.db->TotalRecords(), -1);
          EXPECT_EQ(Last(DMCdata), c.msg);
        } else {
          EXPECT_TRUE(d.db->OK());
        }
        if (!readonly) {
          // Adding has to work even with a bad block present, and the record must end up somewhere
          // other than in that block.
          EXPECT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), 9999, 50)));
          EXPECT_EQ(d.Shut(), c.badBlock < 0) << "a damaged database never syncs as whole";
        }
      }
      if (c.badBlock >= 0) {
        // Read after the database object is gone, so that anything it writes while closing is
        // included in the comparison.
        std::vector<char> after = FileBytes(p);
        ASSERT_GE(after.size(), b1 + DB_BLOCKSIZE);
        EXPECT_EQ(0, memcmp(&after[b1], &bytes[b1], DB_BLOCKSIZE)) << "the bad block was written";
      }
      if (!readonly) {
        Db again(p, false, true);
        ASSERT_TRUE(again.opened);
        // The extra one is the record added above. Read-only passes add none and are not reopened.
        EXPECT_EQ(static_cast<long>(again.All().size()), expected + 1);
      }
    }
  }
}

// Random bit flips anywhere in the block area: whatever they hit, reading
// must not crash, and a block put aside is never written back.
TEST(DBDamageTest, RandomBitFlips) {
  testutil::TempDir dir;
  const Healthy h = MakeHealthy(dir.file("healthy.ctg"));
  // A fixed seed, so that a failing round can be repeated.
  std::mt19937 rng(2026);
  const std::string p = dir.file("flipped.ctg");
  for (int round = 0; round < 60; ++round) {
    std::vector<char> bytes = h.bytes;
    // Mostly block headers and slots, where a flip matters most.
    for (int k = 0; k < 4; ++k) {
      size_t block = rng() % h.counts.size();
      size_t at = h.hdrsiz + block * DB_BLOCKSIZE;
      // Three flips in four fall in the block header or the slots of the first 40 records, the
      // fourth anywhere in the block. The file header is never hit, which is why the file must
      // still open.
      size_t off = rng() % 4 ? rng() % (12 + 8 * kNFields * 40) : rng() % DB_BLOCKSIZE;
      bytes[at + off] ^= static_cast<char>(1 << (rng() % 8));
    }
    Store(p, bytes);
    std::vector<bool> bad(h.counts.size(), false);
    {
      Db d(p, false);
      ASSERT_TRUE(d.opened);
      Exercise(d.db.get());
      int k = 0;
      // The states are read after Exercise, which gives damage the chance to be noticed, and
      // before AddRecord, so that a block it might append cannot index past the end of bad.
      for (DBAccess *b = d.db.get(); b; b = b->Next(), ++k)
        if (b->State() == DBPSerror) bad[k] = true;
      d.db->AddRecord(MakeRecord(d.hdr.get(), 5000 + round, 30));
    }
    std::vector<char> after = FileBytes(p);
    for (size_t k = 0; k < bad.size(); ++k) {
      // A flip can also leave a block acceptable, for instance by changing a letter in a string.
      // Such a block may take the new record, so its bytes are not compared.
      if (!bad[k]) continue;
      size_t at = h.hdrsiz + k * DB_BLOCKSIZE;
      EXPECT_EQ(0, memcmp(&after[at], &bytes[at], DB_BLOCKSIZE)) << "round " << round;
    }
  }
}

// A block damaged on disk after it was first read and dropped from memory:
// reading it again must put it aside just the same, whether the damage is
// in its header members or in a record's slots or heap, and never write it
TEST(DBDamageTest, DamageFoundWhenABlockIsReadAgain) {
  testutil::TempDir dir;
  const std::string path = dir.file("healthy.ctg");
  const Healthy h = MakeHealthy(path);
  ASSERT_GE(h.counts.size(), 3u);
  const size_t b1 = h.hdrsiz + DB_BLOCKSIZE;
  long total = 0;
  for (int c : h.counts) total += c;
  struct Case {
    const char *name;
    std::function<void(std::vector<char> &f, size_t block1)> edit;
    int record;  // a damaged record of block 1
  };
  // The first case leaves a header that is plausible in itself, with one record fewer than before,
  // so it is the difference from the first reading that must be noticed. The others no longer
  // agree with the schema or the heap.
  const Case cases[] = {
      {"record count changed",
       [&](auto &f, size_t at) { Put<int32_t>(f, at + 4, h.counts[1] - 1); }, 0},
      {"fields wider than the schema", [](auto &f, size_t at) { Put<int16_t>(f, at + 2, 9); }, 0},
      {"string offset outside the heap",
       [](auto &f, size_t at) {
         EditSlot(f, at, 3, kName, [](DBBlockField &x) { x.v.offset = 0x7fff0000; });
       },
       3},
      {"type differs from the schema",
       [](auto &f, size_t at) {
         EditSlot(f, at, 1, kSize, [](DBBlockField &x) { x.dt = DBBTfloat; });
       },
       1},
      {"unterminated strings",
       [](auto &f, size_t at) {
         int32_t raw;
         memcpy(&raw, &f[at + 8], 4);
         memset(&f[at + DB_BLOCKSIZE - raw], 'x', raw);
       },
       0},
  };
  // The budget is shared by everything that uses the cache. A failed ASSERT returns from the test
  // at once, and the destructor then still puts the old value back for later tests.
  struct BudgetGuard {
    uint32_t saved = CacheObject::tab.memoryBudget;
    ~BudgetGuard() { CacheObject::tab.memoryBudget = saved; }
  } guard;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Three passes: read-only and writable with memory to spare, and a read-only one in which
    // block 1 cannot be loaded whole.
    for (auto [readonly, partial] : {std::pair{true, false}, {false, false}, {true, true}}) {
      SCOPED_TRACE(readonly ? "read-only" : "writable");
      SCOPED_TRACE(partial ? "memory full" : "memory to spare");
      const std::string p = dir.file("later.ctg");
      Store(p, h.bytes);
      // The healthy bytes go to the file first; the damaged copy is held back until the database
      // has read the blocks once.
      std::vector<char> bytes = h.bytes;
      c.edit(bytes, b1);
      Forget();
      {
        Db d(p, false, readonly);
        ASSERT_TRUE(d.opened);
        ASSERT_EQ(d.db->TotalRecords(), total);
        // Drop every image, then damage block 1 behind the database's back.
        CacheObject::tab.memoryBudget = 1;
        CacheObject::tab.MakeRoom(2);
        CacheObject::tab.memoryBudget = guard.saved;
        for (DBAccess *b = d.db.get(); b; b = b->Next()) ASSERT_FALSE(b->IsResident());
        {
          // Opened for reading as well as writing so that the file is not truncated; only block 1
          // is overwritten. The scope closes the stream, which puts the damage in the file before
          // the next read.
          std::fstream out(p, std::ios::in | std::ios::out | std::ios::binary);
          out.seekp(static_cast<std::streamoff>(b1));
          out.write(&bytes[b1], DB_BLOCKSIZE);
        }
        if (partial) {
          // Memory full (block 0 in, no room for another): a lookup of the
          // damaged record reads just that record of block 1.
          CacheObject::tab.memoryBudget = DB_BLOCKSIZE * 3 / 2;
          DBRecord first, out;
          ASSERT_EQ(d.db->GetRecords(&first, 1, 0), 1);
          const int loads = d.db->Next()->NumRestores();
          // Records were made with consecutive numbers from 0, so the one at place c.record in
          // block 1 has the number of records in block 0 added to it.
          const DBRecord key = MakeRecord(d.hdr.get(), h.counts[0] + c.record);
          DBIndexFilter f(key);
          EXPECT_EQ(d.db->FindRecords(f, &out, 1), 0);
          // The restore count was taken before the lookup. If it had risen, the whole block would
          // have been read and the path for a single record not tested.
          EXPECT_EQ(d.db->Next()->NumRestores(), loads) << "block 1 was loaded whole";
          CacheObject::tab.memoryBudget = guard.saved;
        }
        // In the passes with memory to spare this is the first reading after the damage. The
        // budget is back to normal by now, so blocks can be loaded whole again.
        Exercise(d.db.get());
        EXPECT_FALSE(d.db->OK());
        EXPECT_EQ(d.db->TotalRecords(), -1);
        EXPECT_EQ(Last(DMCdata), "Corrupted database disk block");
        // Only the records of block 1 are lost; the blocks before and after it are still read.
        EXPECT_EQ(static_cast<long>(d.All().size()), total - h.counts[1]);
        if (!readonly) {
          EXPECT_TRUE(d.db->AddRecord(MakeRecord(d.hdr.get(), 9999, 50)));
          EXPECT_FALSE(d.Shut());
        }
      }
      std::vector<char> after = FileBytes(p);
      ASSERT_GE(after.size(), b1 + DB_BLOCKSIZE);
      // The comparison is with the damaged bytes, so writing back the healthy contents known from
      // the first reading would fail here too.
      EXPECT_EQ(0, memcmp(&after[b1], &bytes[b1], DB_BLOCKSIZE)) << "the bad block was written";
    }
  }
}

}  // namespace
