// The journaling stream on plain bytes, on the simulated disk: what reaches
// the file and the journal, and what opening makes of a journal left behind
// (torn, stale or damaged).
#include "db/dbjournal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/dmessage.h"
#include "cache/cache.h"
#include "db/dbfilestream.h"
#include "dbsimfs.h"

namespace {

using simfs::SimFS;

const std::string kPath = "/d/file.db";
const std::string kJournal = DBJournalPath(kPath);

std::unique_ptr<DBFileStream> Open(SimFS &fs, DBFileStream::Mode mode) {
  DBFSResult res;
  auto s = DBFileStream::Open(&fs, kPath, mode, &res);
  EXPECT_EQ(res, DBFSopened);
  return s;
}

void Put(std::iostream &s, int64_t at, const std::string &bytes) {
  s.seekp(at);
  s.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Get(std::iostream &s, int64_t at, size_t n) {
  std::string out(n, '\0');
  s.clear();
  s.seekg(at);
  s.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<size_t>(s.gcount()));
  return out;
}

// A synced file of three pages of 'a', 'b' and 'c'.
std::string Synced() {
  return std::string(4096, 'a') + std::string(4096, 'b') + std::string(4096, 'c');
}

TEST(Journal, SyncCommitsAndCleanCloseRemovesTheJournal) {
  SimFS fs;
  auto s = Open(fs, DBFileStream::kCreate);
  Put(*s, 0, Synced());
  s->flush();
  ASSERT_TRUE(s->good());
  EXPECT_EQ(fs.Durable(kPath), Synced());
  const long before = fs.ops;
  Put(*s, 4096 + 10, "same");  // changes one page
  Put(*s, 4096 + 10, "SAME");
  Put(*s, 0, std::string(4096, 'a'));  // changes nothing: not written
  s->flush();
  ASSERT_TRUE(s->good());
  std::string want = Synced();
  want.replace(4096 + 10, 4, "SAME");
  EXPECT_EQ(fs.Durable(kPath), want);
  // Journal write, its fsync, the changed page's two writes, the database's
  // fsync, the wiped journal header and its fsync.
  EXPECT_EQ(fs.ops - before, 7);
  const std::string journal = fs.Durable(kJournal);
  ASSERT_GE(journal.size(), 24u);
  EXPECT_EQ(journal.substr(0, 24), std::string(24, '\0'));  // committed
  s.reset();
  EXPECT_FALSE(fs.ExistsNow(kJournal));
}

// A journal as a crash leaves it: a transaction changed pages 0 and 2 (two
// journal entries) and appended a fourth page; all of it reached the disk,
// the commit did not.
struct Hot {
  SimFS fs;
  std::string changed;
  Hot() {
    auto s = Open(fs, DBFileStream::kCreate);
    Put(*s, 0, Synced());
    s->flush();
    fs.SyncFolderOf(kPath);
    Put(*s, 100, "XXXX");
    Put(*s, 8192 + 100, "ZZZZ");
    Put(*s, 12288, std::string(5000, 'd'));
    EXPECT_EQ(Get(*s, 8192 + 98, 6), "ccZZZZ");  // reads see waiting writes
    EXPECT_EQ(fs.Current(kPath), Synced());      // which have not reached the file
    // Crash at the commit's wipe of the journal header (after the journal's
    // write and fsync, three database writes and the database's fsync).
    fs.crashAt = fs.ops + 6;
    fs.crashKind = simfs::kLoseUnsynced;
    s->flush();
    EXPECT_TRUE(fs.crashed);
    changed = fs.Durable(kPath);
    s.reset();
    fs.Restart();
  }
};

TEST(Journal, HotJournalIsRolledBackByAWritableOpen) {
  Hot h;
  ASSERT_NE(h.changed, Synced());  // the file did change under the journal
  ASSERT_GT(h.changed.size(), Synced().size());
  dmessage_record[DMCwarning] = nullptr;
  auto s = Open(h.fs, DBFileStream::kWrite);
  EXPECT_EQ(h.fs.Durable(kPath), Synced());
  ASSERT_NE(dmessage_record[DMCwarning], nullptr);
  EXPECT_NE(std::string(dmessage_record[DMCwarning]).find("rolled back"), std::string::npos);
  EXPECT_FALSE(h.fs.ExistsNow(kJournal));
}

TEST(Journal, ReadOnlyOpenReadsTheRolledBackStateWithoutWriting) {
  Hot h;
  const std::string journal = h.fs.Current(kJournal);
  auto s = Open(h.fs, DBFileStream::kRead);
  EXPECT_EQ(Get(*s, 0, 20000), Synced());
  s->clear();  // the read ran into the end
  s->seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<int64_t>(s->tellg()), 12288);
  s.reset();
  EXPECT_EQ(h.fs.Current(kPath), h.changed);  // nothing written
  EXPECT_EQ(h.fs.Current(kJournal), journal);
}

TEST(Journal, DamagedJournalsRollBackTheirValidPrefixOnly) {
  struct Case {
    const char *what;
    void (*damage)(std::string *j);
    bool headerOk;
  } cases[] = {
      {"header checksum", [](std::string *j) { (*j)[21] ^= 1; }, false},
      {"header cut short", [](std::string *j) { j->resize(20); }, false},
      {"last entry torn", [](std::string *j) { j->resize(j->size() - 10); }, true},
      {"first entry's data", [](std::string *j) { (*j)[24 + 16 + 5] ^= 1; }, true},
  };
  for (const Case &c : cases) {
    Hot h;
    std::string j = h.fs.Current(kJournal);
    c.damage(&j);
    h.fs.files[kJournal].cur = h.fs.files[kJournal].dur = j;
    auto s = Open(h.fs, DBFileStream::kWrite);
    const std::string now = h.fs.Current(kPath);
    if (!c.headerOk) {
      // Ignored: nothing was overwritten under a journal that never had a
      // durable header, so the file is left as it is.
      EXPECT_EQ(now, h.changed) << c.what;
    } else {
      // Cut to the synced length; pages whose entries are valid restored.
      EXPECT_EQ(now.size(), Synced().size()) << c.what;
      const bool firstOk = std::string(c.what) != "first entry's data";
      EXPECT_EQ(now.substr(100, 4), firstOk ? "aaaa" : "XXXX") << c.what;
      EXPECT_EQ(now.substr(8192 + 100, 4), "ZZZZ") << c.what;  // its entry is bad
    }
    EXPECT_FALSE(h.fs.ExistsNow(kJournal)) << c.what;
  }
}

// One transaction's waiting writes, some covering whole pages (the journal
// keeps their synced bytes from the comparison), some only part of a page
// (read again), some overlapping earlier ones of the same batch: a crash at
// any operation of the sync before the commit leaves the file, once opened,
// exactly as synced before.
TEST(Journal, CrashDuringABatchRollsBackOrCommitsWhole) {
  struct Write {
    int64_t at;
    std::string bytes;
  };
  struct Case {
    const char *what;
    std::vector<Write> writes;
  } cases[] = {
      {"whole pages", {{4096, std::string(8192, 'X')}}},
      {"parts of pages", {{2000, std::string(3000, 'Y')}, {9000, "zz"}}},
      {"whole page after a part of it",
       {{4096 + 100, "pp"}, {4096, std::string(4096, 'Q')}, {0, std::string(5000, 'R')}}},
      {"unchanged bytes first, then a change",
       {{4096, std::string(4096, 'b')}, {0, std::string(12288, 'S')}}},
      {"past the synced end", {{8000, std::string(9000, 'T')}}},
  };
  for (const Case &c : cases) {
    std::string done = Synced();
    for (const Write &w : c.writes) {
      if (done.size() < w.at + w.bytes.size()) done.resize(w.at + w.bytes.size(), '\0');
      done.replace(static_cast<size_t>(w.at), w.bytes.size(), w.bytes);
    }
    // The sync's operations, counted on a run without a crash (k = -1); the
    // last is the fsync of the wiped journal header, the commit.
    long total = 0;
    for (long k = -1; k < total; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", crash at operation " + std::to_string(k));
      SimFS fs;
      {
        auto s = Open(fs, DBFileStream::kCreate);
        Put(*s, 0, Synced());
        s->flush();
        fs.SyncFolderOf(kPath);
        for (const Write &w : c.writes) Put(*s, w.at, w.bytes);
        const long start = fs.ops;
        if (k >= 0) fs.crashAt = start + k;
        s->flush();
        ASSERT_EQ(fs.crashed, k >= 0);
        if (k < 0) {
          EXPECT_TRUE(fs.Durable(kPath) == done);
          total = fs.ops - start;
          continue;
        }
      }
      fs.Restart();
      auto s = Open(fs, DBFileStream::kWrite);
      const std::string now = fs.Durable(kPath);
      const char *was = now == Synced() ? "as synced" : now == done ? "changed" : "mixed";
      EXPECT_STREQ(was, k < total - 1 ? "as synced" : "changed");
      EXPECT_FALSE(fs.ExistsNow(kJournal));
    }
  }
}

// Writes waiting for the next batch count against the memory budget until
// they reach the file, or are dropped with the buffer.
TEST(Journal, WaitingWritesAreChargedToTheBudget) {
  const uint64_t before = CacheObject::tab.Charged();
  SimFS fs;
  {
    auto s = Open(fs, DBFileStream::kCreate);
    Put(*s, 0, Synced());
    EXPECT_EQ(CacheObject::tab.Charged(), before + Synced().size());
    s->flush();
    EXPECT_EQ(CacheObject::tab.Charged(), before);
    Put(*s, 100, std::string(5000, 'x'));
    Put(*s, 9000, "yy");
    EXPECT_EQ(CacheObject::tab.Charged(), before + 5002);
  }
  // Dropped unsynced with the stream.
  EXPECT_EQ(CacheObject::tab.Charged(), before);
  {
    auto s = Open(fs, DBFileStream::kWrite);
    const size_t saved = DBJournalBuf::maxPending;
    DBJournalBuf::maxPending = 4096;  // every write of a page or more is a batch
    Put(*s, 0, std::string(4096, 'z'));
    EXPECT_EQ(CacheObject::tab.Charged(), before);
    DBJournalBuf::maxPending = saved;
    s->flush();
  }
  EXPECT_EQ(CacheObject::tab.Charged(), before);
}

}  // namespace
