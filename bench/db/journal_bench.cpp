// What durability costs: the same catalog work with the rollback journal,
// without it (writes in place, the same fsyncs at the same syncs), and in
// SQLite with its rollback journal and with its write-ahead log, both with
// synchronous=FULL, committing where the catalog syncs. One run, so every
// figure comes out as a ratio.
//
//   add      100,000 records through a catalog (PCatalogFile), a sync after
//            every 10,000; SQLite: inserts, a commit after every 10,000
//   update   200 changes, each synced: 50 records retitled (deleted and
//            added again in their new form), 5 deleted, 5 added; SQLite: the
//            same as UPDATE, DELETE and INSERT by the identity columns, one
//            transaction per change
//
// Times are wall-clock: waiting for the disk is the cost being measured.
//   db_journal_bench [--records=N] [--changes=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "db/dbfilestream.h"

namespace {

// Overwritten by --records before anything runs. It is a divisor in MakeChanges and has to be at
// least gChanges * kDelete (1000 by default), or pick() runs out of live records and never
// returns.
int gRecords = 100000;
int gChanges = 200;
// Catalog and SQLite share this interval, so both pay for durability equally often: ten times for
// 100,000 records.
const int kSyncEvery = 10000;
// With kDelete equal to kAdd the record count is the same after every change, which CatalogUpdate
// checks at its end.
const int kRetitle = 50, kDelete = 5, kAdd = 5;
// Set once by main. The stores stay here between benchmarks, as each update works on the file its
// add left behind.
std::string gDir;

// Record n in version v: the fields a catalog record usually carries.
struct Pic {
  std::string file, folder, capdate, title, album, make, model;
  std::vector<std::string> keywords;
  // nbytes and hashval, together with file, are the identity the SQLite statements search by, so
  // they must not depend on the version.
  long nbytes, hashval, xsize, ysize;
};

// A stateless mix: neighbouring n give unrelated bits, but the same n gives the same bits each
// time. That lets any record be rebuilt from its number instead of being kept in memory.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Depends on n and v alone, and v touches only the title and the keywords. CatalogUpdate relies on
// this to recreate the stored form of a record it is about to delete.
Pic MakePic(int n, int v) {
  static const char *words[] = {"beach", "family", "sunset", "mountain", "city", "snow", "dog"};
  const uint64_t h = Mix(n);
  char buf[64];
  Pic p;
  snprintf(buf, sizeof buf, "IMG_%07d.JPG", n);
  p.file = buf;
  // 500 consecutive records share a folder and 5000 a year: n = 12345 gives 2002/folder_024, from
  // 12345 / 5000 = 2 and 12345 / 500 = 24.
  snprintf(buf, sizeof buf, "/home/user/Pictures/%04d/folder_%03d", 2000 + n / 5000, n / 500 % 200);
  p.folder = buf;
  snprintf(buf, sizeof buf, "%04d:%02d:%02d 12:00:%02d", 2000 + n / 5000, 1 + int(h % 12),
           1 + int(h >> 5) % 28, n % 60);
  p.capdate = buf;
  p.title =
      "Title of picture " + std::to_string(n) + (v ? " (edit " + std::to_string(v) + ")" : "");
  // The shift binds tighter than the mask, so this is (h >> 16) & 31: 32 albums, numbered 0 to 31.
  p.album = "Album " + std::to_string(h >> 16 & 31);
  p.make = "Make " + std::to_string(h % 5);
  p.model = "Model " + std::to_string(h >> 8 & 15);
  // One to three words, each chosen after shifting h by 8 more bits; the same word can come up
  // twice.
  for (int w = 0; w < 1 + int(h % 3); w++) p.keywords.push_back(words[(h >> (8 * w)) % 7]);
  // Version 1 gains this keyword; later versions differ from one another only in the title.
  if (v) p.keywords.push_back("edited");
  p.nbytes = 1000000 + long(h % 9000000);
  // Mixed a second time so that it doesn't follow the fields above, and masked to 31 bits so that
  // it is never negative.
  p.hashval = long(Mix(h) & 0x7fffffff);
  p.xsize = 2000 + long(h >> 36) % 4000;
  p.ysize = 1500 + long(h >> 44) % 3000;
  return p;
}

void Fill(const Pic &p, DBRecord *r) {
  // Callers reuse one record for many pictures, so the previous picture's fields have to go first.
  r->Clear();
  r->SetField(PDBFfile, p.file.c_str());
  r->SetField(PDBFlocation, p.folder.c_str());
  r->SetField(PDBFnbytes, p.nbytes);
  r->SetField(PDBFhashval, p.hashval);
  r->SetField(PDBFcapdate, p.capdate.c_str());
  r->SetField(PDBFtitle, p.title.c_str());
  r->SetField(PDBFalbum, p.album.c_str());
  r->SetField(PDBFmake, p.make.c_str());
  r->SetField(PDBFmodel, p.model.c_str());
  std::vector<const char *> kw;
  for (auto &k : p.keywords) kw.push_back(k.c_str());
  r->SetField(PDBFkeyword, kw.data(), static_cast<int>(kw.size()));
  r->SetField(PDBFxsize, p.xsize);
  r->SetField(PDBFysize, p.ysize);
}

// The changes of the update workload, the same for every store: which
// records are retitled, deleted and added in each change.
struct Change {
  std::vector<int> retitle, remove, add;
};

std::vector<Change> MakeChanges() {
  // The fixed seed makes each call return the same list, so the stores can be compared change by
  // change.
  std::mt19937 rng(7);
  std::vector<Change> out;
  // Covers only the bulk-loaded records. Those added by a change are numbered from gRecords up and
  // are never picked again.
  std::vector<char> gone(static_cast<size_t>(gRecords), 0);
  int next = gRecords;
  for (int c = 0; c < gChanges; c++) {
    Change ch;
    // Draws until it hits a record not yet deleted. One record may be drawn twice for retitling,
    // even within a change, which is why the users of the list keep a version per record.
    auto pick = [&] {
      for (;;) {
        const int n = static_cast<int>(rng() % gRecords);
        if (!gone[n]) return n;
      }
    };
    // Drawn before the deletes, so a record may be retitled and then deleted in the same change.
    // Whoever applies a change must keep the order retitle, remove, add.
    for (int k = 0; k < kRetitle; k++) ch.retitle.push_back(pick());
    for (int k = 0; k < kDelete; k++) {
      int n = pick();
      // Marked at once, so that no later draw, in this change or another, returns a deleted
      // record.
      gone[n] = 1;
      ch.remove.push_back(n);
    }
    for (int k = 0; k < kAdd; k++) ch.add.push_back(next++);
    out.push_back(ch);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The catalog, with and without the journal.

std::string CatalogPath(bool journal) {
  return gDir + (journal ? "/journal.ctg" : "/inplace.ctg");
}

// The bulk add into a new catalog at path; null, or what failed.
const char *AddAll(const std::string &path) {
  // Each add starts from an empty catalog; removing a file that isn't there is no error.
  std::filesystem::remove(path);
  PCatalogFile cat;
  if (!cat.Create(path.c_str())) return "create failed";
  DBRecord r(&cat.header());
  for (int n = 0; n < gRecords; n++) {
    Fill(MakePic(n, 0), &r);
    cat.db()->AddRecords(&r, 1);
    if ((n + 1) % kSyncEvery == 0 && !cat.db()->Sync()) return "sync failed";
  }
  // When gRecords is no multiple of kSyncEvery, the last records have had no Sync of their own, so
  // the result of Close counts too.
  return cat.Close() ? nullptr : "close failed";
}

void CatalogAdd(benchmark::State &state, bool journal) {
  // A process-wide switch, hence set before the catalog is opened and put back to true at the end.
  DBFileStream::journaling = journal;
  for (auto _ : state)
    if (const char *err = AddAll(CatalogPath(journal))) state.SkipWithError(err);
  DBFileStream::journaling = true;
}

void CatalogUpdate(benchmark::State &state, bool journal) {
  DBFileStream::journaling = journal;
  // Built outside the timed loop, so generating the list isn't charged to the store.
  const std::vector<Change> changes = MakeChanges();
  for (auto _ : state) {
    PCatalogFile cat;
    if (!cat.Open(CatalogPath(journal).c_str(), PCatalogFile::PCFwrite))
      return state.SkipWithError("needs the add benchmark of the same store first");
    std::map<int, int> version;
    DBRecord oldr(&cat.header()), newr(&cat.header());
    for (const Change &ch : changes) {
      cat.db()->Checkpoint("Change");
      for (int n : ch.retitle) {
        // Starts at 0 for a record not seen before. Its first retitling deletes version 0 and adds
        // "(edit 1)", the second deletes "(edit 1)" and adds "(edit 2)"; the map must stay in step
        // with the file.
        int &v = version[n];
        Fill(MakePic(n, v), &oldr);
        Fill(MakePic(n, ++v), &newr);
        cat.db()->DeleteRecords(&oldr, 1);
        cat.db()->AddRecords(&newr, 1);
      }
      for (int n : ch.remove) {
        // The record may have been retitled earlier, so its current version is rebuilt, not
        // version 0.
        Fill(MakePic(n, version[n]), &oldr);
        cat.db()->DeleteRecords(&oldr, 1);
      }
      for (int n : ch.add) {
        Fill(MakePic(n, 0), &newr);
        cat.db()->AddRecords(&newr, 1);
      }
      if (!cat.db()->Sync()) state.SkipWithError("sync failed");
    }
    // With the defaults 100000 - 200 * (5 - 5) = 100000. A delete that found nothing would leave
    // the count too high.
    const long expect = gRecords - static_cast<long>(changes.size()) * (kDelete - kAdd);
    if (cat.db()->TotalRecords() != expect) state.SkipWithError("wrong record count");
    cat.Close();
  }
  DBFileStream::journaling = true;
}

// The summary in main looks results up by these function names, so a renamed benchmark drops out
// of it.
void BM_Add_Journal(benchmark::State &s) {
  CatalogAdd(s, true);
}
void BM_Add_InPlace(benchmark::State &s) {
  CatalogAdd(s, false);
}
void BM_Update_Journal(benchmark::State &s) {
  CatalogUpdate(s, true);
}
void BM_Update_InPlace(benchmark::State &s) {
  CatalogUpdate(s, false);
}

// ---------------------------------------------------------------------------
// SQLite, rollback journal and write-ahead log.

void Exec(sqlite3 *db, const char *sql) {
  // An SQL error here ends the whole program, whereas Step only marks the current benchmark as
  // failed.
  char *err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::cerr << "sqlite: " << (err ? err : "?") << " in " << sql << "\n";
    std::exit(1);
  }
}

std::string SqlPath(bool wal) {
  return gDir + (wal ? "/wal.sqlite" : "/rollback.sqlite");
}

sqlite3 *SqlOpen(bool wal) {
  sqlite3 *db = nullptr;
  sqlite3_open(SqlPath(wal).c_str(), &db);
  Exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  // This setting belongs to the connection, not to the database file, so the update's reopening
  // has to make it again.
  Exec(db, "PRAGMA synchronous=FULL");
  return db;
}

std::string Keywords(const Pic &p) {
  std::string t;
  // The separator goes before every keyword but the first: beach and dog become "beach,dog".
  for (auto &k : p.keywords) t += (t.empty() ? "" : ",") + k;
  return t;
}

void BindPic(sqlite3_stmt *st, const Pic &p) {
  // SQLITE_TRANSIENT makes SQLite take its own copy. It is needed because callers pass a temporary
  // Pic that is gone before Step runs. The parameter order is the column order of CREATE TABLE, as
  // the INSERT names no columns.
  sqlite3_bind_text(st, 1, p.file.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, p.folder.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 3, p.nbytes);
  sqlite3_bind_int64(st, 4, p.hashval);
  sqlite3_bind_text(st, 5, p.capdate.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 6, p.title.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 7, p.album.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 8, p.make.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 9, p.model.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 10, Keywords(p).c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 11, p.xsize);
  sqlite3_bind_int64(st, 12, p.ysize);
}

void Step(benchmark::State &state, sqlite3_stmt *st) {
  if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("statement failed");
  // A statement has to be reset before it can be bound and run again.
  sqlite3_reset(st);
}

void SqlAdd(benchmark::State &state, bool wal) {
  for (auto _ : state) {
    // The side files go too: an old journal or log next to a new database of the same name could
    // be taken for its own.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(SqlPath(wal) + suffix);
    sqlite3 *db = SqlOpen(wal);
    Exec(db,
         "CREATE TABLE pics(File TEXT, Location TEXT, NBytes INTEGER, HashVal INTEGER, "
         "CapDate TEXT, Title TEXT, Album TEXT, Make TEXT, Model TEXT, Keyword TEXT, "
         "XSize INTEGER, YSize INTEGER)");
    // Lets UPDATE and DELETE find a row without scanning the table; keeping it current is part of
    // the add's time.
    Exec(db, "CREATE INDEX ident ON pics(File, NBytes, HashVal)");
    sqlite3_stmt *st;
    sqlite3_prepare_v2(db, "INSERT INTO pics VALUES(?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    Exec(db, "BEGIN");
    for (int n = 0; n < gRecords; n++) {
      BindPic(st, MakePic(n, 0));
      Step(state, st);
      // A transaction is always open after this, so the COMMIT below the loop is valid for any
      // count. With 25,000 records it holds the last 5000, with 100,000 none.
      if ((n + 1) % kSyncEvery == 0) Exec(db, "COMMIT; BEGIN");
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(st);
    // Statements must be finalized first, or the close is refused. Closing the last connection in
    // WAL mode also copies the log into the database, so that work falls within the measured time.
    sqlite3_close(db);
  }
}

void SqlUpdate(benchmark::State &state, bool wal) {
  const std::vector<Change> changes = MakeChanges();
  for (auto _ : state) {
    sqlite3 *db = SqlOpen(wal);
    sqlite3_stmt *upd, *del, *ins;
    // Parameters 1 to 3 are the identity and 4 and 5 the only columns a new version changes.
    sqlite3_prepare_v2(db,
                       "UPDATE pics SET Title=?4, Keyword=?5 WHERE File=?1 AND NBytes=?2 AND "
                       "HashVal=?3",
                       -1, &upd, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM pics WHERE File=?1 AND NBytes=?2 AND HashVal=?3", -1, &del,
                       nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO pics VALUES(?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    std::map<int, int> version;
    for (const Change &ch : changes) {
      Exec(db, "BEGIN");
      for (int n : ch.retitle) {
        const Pic p = MakePic(n, ++version[n]);
        sqlite3_bind_text(upd, 1, p.file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(upd, 2, p.nbytes);
        sqlite3_bind_int64(upd, 3, p.hashval);
        sqlite3_bind_text(upd, 4, p.title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(upd, 5, Keywords(p).c_str(), -1, SQLITE_TRANSIENT);
        Step(state, upd);
      }
      for (int n : ch.remove) {
        // Version 0 will do even for a retitled record, since DELETE compares only identity
        // columns.
        const Pic p = MakePic(n, 0);
        sqlite3_bind_text(del, 1, p.file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(del, 2, p.nbytes);
        sqlite3_bind_int64(del, 3, p.hashval);
        Step(state, del);
      }
      for (int n : ch.add) {
        BindPic(ins, MakePic(n, 0));
        Step(state, ins);
      }
      Exec(db, "COMMIT");
    }
    sqlite3_finalize(upd);
    sqlite3_finalize(del);
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
}

void BM_Add_SQLiteRollback(benchmark::State &s) {
  SqlAdd(s, false);
}
void BM_Add_SQLiteWAL(benchmark::State &s) {
  SqlAdd(s, true);
}
void BM_Update_SQLiteRollback(benchmark::State &s) {
  SqlUpdate(s, false);
}
void BM_Update_SQLiteWAL(benchmark::State &s) {
  SqlUpdate(s, true);
}

// Prints the usual console table while keeping the times for the ratios in main. Failed runs are
// left out, so their figures count as missing there.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (!r.error_occurred) {
        real[r.benchmark_name()] = r.GetAdjustedRealTime();
        cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> real, cpu;
};

}  // namespace

// One iteration only: an update alters its store, and a second pass would start again at version 0
// on records already retitled.
#define JB(fn) BENCHMARK(fn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
// Registered in running order, each add ahead of the update that needs its file.
JB(BM_Add_Journal);
JB(BM_Add_InPlace);
JB(BM_Add_SQLiteRollback);
JB(BM_Add_SQLiteWAL);
JB(BM_Update_Journal);
JB(BM_Update_InPlace);
JB(BM_Update_SQLiteRollback);
JB(BM_Update_SQLiteWAL);

int main(int argc, char **argv) {
  // Collects what isn't an option of this program, the program name included, for the benchmark
  // library to parse.
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "--records=", 10) == 0)
      gRecords = atoi(argv[i] + 10);
    else if (strncmp(argv[i], "--changes=", 10) == 0)
      gChanges = atoi(argv[i] + 10);
    else
      rest.push_back(argv[i]);
  }
  CacheObject::tab.memoryBudget = 32u << 20;  // the application's default
  // TMPDIR also decides which disk is measured; on a memory-backed directory syncing costs next to
  // nothing.
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/db_journal_bench.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  gDir = tmpl;

  // One untimed add first: the first bulk load of a process also pays for
  // growing its heap and the string pool, which would be charged to
  // whichever store happens to run first.
  DBFileStream::journaling = false;
  if (const char *err = AddAll(gDir + "/warmup.ctg")) fprintf(stderr, "warm-up: %s\n", err);
  std::filesystem::remove(gDir + "/warmup.ctg");
  DBFileStream::journaling = true;

  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  // The library appends its settings to the name after a slash, so this matches "BM_Add_Journal/"
  // as a prefix. It returns -1 for a benchmark that was filtered out or failed.
  auto find = [&](const std::map<std::string, double> &m, const std::string &name) {
    for (auto &[k, t] : m)
      if (k.rfind(name + "/", 0) == 0) return t;
    return -1.0;
  };
  printf("\nJournal cost (wall-clock; ratio below 1 is faster), %d records, %d changes:\n",
         gRecords, gChanges);
  for (const char *work : {"Add", "Update"}) {
    const std::string b = std::string("BM_") + work + "_";
    const double j = find(rep.real, b + "Journal"), p = find(rep.real, b + "InPlace"),
                 r = find(rep.real, b + "SQLiteRollback"), w = find(rep.real, b + "SQLiteWAL");
    // Without a journal time there is nothing to compare. Otherwise 260 ms against 200 ms in place
    // prints 1.30, just within the target.
    if (j <= 0) continue;
    printf("%-7s journal %8.1f ms", work, j);
    if (p > 0) printf(" | vs no journal %.2f (target <= 1.3)", j / p);
    if (r > 0) printf(" | vs SQLite rollback %.2f", j / r);
    if (w > 0) printf(" | vs SQLite WAL %.2f (targets <= 1.0, update vs WAL <= 1.5)", j / w);
    printf("\n");
  }
  std::filesystem::remove_all(gDir);
  return 0;
}
