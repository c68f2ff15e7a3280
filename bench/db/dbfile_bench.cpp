// The database file against SQLite on the same catalog work, in one run, so
// that every figure comes out as a ratio:
//
//   add      100,000 records of the catalog's 39 fields (shared folders,
//            makes, models and albums; unique names, titles and hashes) and
//            sync; SQLite: the same columns, an index on the three identity
//            columns (File, NBytes, HashVal), all inserts in one transaction
//   reopen   opening the file and learning every block's hash set (reported,
//            no SQLite counterpart: its index is on disk)
//   lookup   after reopening, 10,000 lookups by the identity fields, each a
//            search with one selector on them (DBSearch::AddSelector);
//            SQLite: the indexed SELECT on the same three columns
//   album    one query on a shared string field (an album), no index on
//            either side
//   dump     the whole database as text
//
// Rows are generated inside the timed add on both sides; lookup keys are
// drawn before either side's lookups are timed.
// Peak memory of the database part is compared with the cache budget.
//   db_file_bench [--budget-megs=N] [--records=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "db/dbaccess.h"
#include "db/dbfilestream.h"
#include "db/dbsearch.h"

namespace {

int gRecords = 100000;
const int kLookups = 10000;
const int kBatch = 1000;
std::string gDir;

// ---------------------------------------------------------------------------
// The catalog rows, the same for both stores: the catalog's own 39 fields,
// with a few strings shared by many records (folder, make, model, album,
// owner...) and unique file names, titles and content hashes. Several fields
// hold several values (keywords, crop rectangle...); SQLite keeps those as
// comma-separated text.

struct Row {
  std::vector<std::string> s[PDBFend];
  std::vector<long> i[PDBFend];
  std::vector<float> f[PDBFend];
};

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

const char *kWords[] = {"beach", "family", "sunset", "mountain", "city",     "snow",   "birthday",
                        "dog",   "garden", "river",  "night",    "portrait", "travel", "car"};

DBDataType TypeOf(int id) {
  return PDBFInfo.GetDetails(id)->dtype;
}
bool MultiOf(int id) {
  return (PDBFInfo.GetDetails(id)->flags & DBFDmulti) != 0;
}

// The identity of record n: its index fields File, NBytes and HashVal.
struct Key {
  std::string file;
  long nbytes, hashval;
};

Key KeyOf(int n) {
  const uint64_t h = Mix(n);
  char buf[32];
  snprintf(buf, sizeof buf, "IMG_%06d.JPG", n);
  return {buf, 1000000 + static_cast<long>(h % 9000000), static_cast<long>(Mix(h) & 0x7fffffff)};
}

void MakeRow(int n, Row *r) {
  for (int c = 0; c < PDBFend; ++c) {
    r->s[c].clear();
    r->i[c].clear();
    r->f[c].clear();
  }
  const uint64_t h = Mix(n);
  char buf[96];
  auto S = [&](int c, const char *fmt, long v) {
    snprintf(buf, sizeof buf, fmt, v);
    r->s[c].push_back(buf);
  };
  auto I = [&](int c, long v) { r->i[c].push_back(v); };
  auto F = [&](int c, uint64_t salt, float scale) {
    r->f[c].push_back(static_cast<float>(Mix(h + salt) % 100000) * scale);
  };
  const Key k = KeyOf(n);
  r->s[PDBFfile].push_back(k.file);
  snprintf(buf, sizeof buf, "/home/user/Pictures/%04d/folder_%03d", 2000 + n / 5000, n / 500 % 200);
  r->s[PDBFlocation].push_back(buf);
  I(PDBFnbytes, k.nbytes);
  I(PDBFhashval, k.hashval);
  r->s[PDBFformat].push_back("JPEG");
  I(PDBFmodtime, 1500000000L + 60L * n);
  snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", 2000 + n / 5000,
           1 + static_cast<int>(h % 12), 1 + static_cast<int>(h >> 5) % 28,
           static_cast<int>(h >> 10) % 24, static_cast<int>(h >> 15) % 60, n % 60);
  r->s[PDBFcapdate].push_back(buf);
  S(PDBFsubject, "Subject %02ld", static_cast<long>(h >> 24) % 100);
  S(PDBFtitle, "Title of picture %ld", n);
  S(PDBFowner, "Owner %ld", static_cast<long>(h % 3));
  r->s[PDBFhistory].push_back("imported");
  if (n % 7 == 0) r->s[PDBFhistory].push_back("rotated");
  S(PDBFalbum, "Album %02ld", static_cast<long>(h >> 16) % 50);
  I(PDBFposition, n % 500);
  if (n % 10 == 0) S(PDBFcaption, "A caption written for this picture %ld", n);
  for (int w = 0; w < 1 + static_cast<int>(h % 4); ++w)
    r->s[PDBFkeyword].push_back(kWords[(h >> (8 * w)) % 14]);
  if (n % 20 == 0) S(PDBFcomment, "Comment on picture %ld", n);
  I(PDBFsource, static_cast<long>(h >> 3) % 4);
  S(PDBFmake, "Make %ld", static_cast<long>(h % 5));
  S(PDBFmodel, "Model %02ld", static_cast<long>(h >> 8) % 15);
  S(PDBFversion, "Software %ld", static_cast<long>(h % 4));
  I(PDBFquality, static_cast<long>(h >> 20) % 100);
  const long w = 2000 + static_cast<long>(h >> 36) % 4000,
             ht = 1500 + static_cast<long>(h >> 44) % 3000;
  for (long v : {0L, 0L, w, ht}) I(PDBFcrop, v);
  I(PDBForient, 90 * (static_cast<long>(h >> 28) % 4));
  I(PDBFflip, static_cast<long>(h >> 30) % 3);
  if (n % 50 == 0)
    for (long v : {10L, 20L, 30L, 40L}) I(PDBFredeye, v);
  I(PDBFxsize, w);
  I(PDBFysize, ht);
  F(PDBFxdensity, 1, 0.01f);
  F(PDBFydensity, 2, 0.01f);
  F(PDBFxangle, 3, 0.001f);
  F(PDBFyangle, 4, 0.001f);
  if (n % 100 == 0) S(PDBFview, "-vtv -vp 0 0 0 -vd 0 1 0 -vh %ld", 40 + n % 20);
  F(PDBFstonits, 5, 0.0001f);
  F(PDBFexptime, 6, 0.00001f);
  F(PDBFaperture, 7, 0.0002f);
  F(PDBFasa, 8, 0.032f);
  I(PDBFflash, static_cast<long>(h >> 50) % 2);
  I(PDBFwhitebal, static_cast<long>(h >> 52) % 6);
  F(PDBFfocus, 9, 0.001f);
}

// ---------------------------------------------------------------------------
// The database file side.

void FillRecord(const Row &row, DBRecord *r) {
  r->Clear();
  for (int c = 0; c < PDBFend; ++c) {
    switch (TypeOf(c)) {
      case DBDTstring: {
        const char *v[8];
        const int n = static_cast<int>(row.s[c].size());
        for (int k = 0; k < n; ++k) v[k] = row.s[c][k].c_str();
        if (n == 1)
          r->SetField(c, v[0]);
        else if (n > 1)
          r->SetField(c, v, n);
        break;
      }
      case DBDTint:
        if (row.i[c].size() == 1)
          r->SetField(c, row.i[c][0]);
        else if (!row.i[c].empty())
          r->SetField(c, row.i[c].data(), static_cast<int>(row.i[c].size()));
        break;
      case DBDTfloat:
        if (row.f[c].size() == 1)
          r->SetField(c, row.f[c][0]);
        else if (!row.f[c].empty())
          r->SetField(c, row.f[c].data(), static_cast<int>(row.f[c].size()));
        break;
      default:
        break;
    }
  }
}

// The database opened as catalogs are: through the journaled stream, so
// that syncs are durable and the journal's cost is part of every figure.
struct OpenDB {
  std::unique_ptr<DBFileStream> fs;
  PDBHeader hdr;
  DBAccess db;
  OpenDB(const std::string &path, bool create) {
    if (create) std::filesystem::remove(path);
    DBFSResult res;
    fs = DBFileStream::Open(nullptr, path, create ? DBFileStream::kCreate : DBFileStream::kWrite,
                            &res);
    if (!fs || !db.Init(&hdr, fs.get(), false)) {
      std::cerr << "cannot open " << path << "\n";
      std::exit(1);
    }
  }
  ~OpenDB() {
    db.Close();
    hdr.Attach(nullptr, true);
  }
};

std::unique_ptr<OpenDB> gDB;
long gPeakBefore = 0, gPeakDB = 0;
long gAlbumDB = -1, gAlbumSQLite = -1;
const char kAlbum[] = "Album 07";

long PeakKb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Page faults so far: memory the process had to be given afresh.
long MinorFaults() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// The keys of the timed lookups, drawn before either side is timed.
std::vector<Key> LookupKeys() {
  std::mt19937 rng(1);
  std::vector<Key> keys;
  for (int k = 0; k < kLookups; ++k) keys.push_back(KeyOf(static_cast<int>(rng() % gRecords)));
  return keys;
}

void BM_DB_Add(benchmark::State &state) {
  for (auto _ : state) {
    OpenDB d(gDir + "/catalog.ctg", true);
    std::vector<DBRecord> batch(kBatch, DBRecord(&d.hdr));
    Row row;
    for (int n = 0; n < gRecords; n += kBatch) {
      int m = std::min(kBatch, gRecords - n);
      for (int k = 0; k < m; ++k) {
        MakeRow(n + k, &row);
        FillRecord(row, &batch[k]);
      }
      if (d.db.AddRecords(batch.data(), m) != m) state.SkipWithError("add failed");
    }
    if (!d.db.Sync()) state.SkipWithError("sync failed");
  }
}

// Opening reads the header; counting the records loads every block once and
// learns its hash set, which is what opening a catalog does before use.
void BM_DB_Reopen(benchmark::State &state) {
  for (auto _ : state) {
    gDB.reset(new OpenDB(gDir + "/catalog.ctg", false));
    if (gDB->db.TotalRecords() != gRecords) state.SkipWithError("wrong record count");
  }
}

// The lookup, album and dump benchmarks work on the catalog that
// BM_DB_Add wrote and BM_DB_Reopen opened; a filter that leaves those out
// skips them instead of using a database that is not there.
bool NeedDB(benchmark::State &state) {
  if (gDB) return true;
  state.SkipWithError("needs BM_DB_Add and BM_DB_Reopen in the same run");
  return false;
}

// Block images loaded so far, over the whole chain.
long BlockLoads() {
  long n = 0;
  for (DBAccess *b = &gDB->db; b; b = b->Next()) n += b->NumRestores();
  return n;
}

// Each lookup is a search with one selector on the index fields, as the
// catalog finds a file's record; the record found is copied out. "block
// loads" counts whole block images loaded meanwhile: with memory full, a
// lookup reads just its candidate records instead.
void BM_DB_Lookup(benchmark::State &state) {
  if (!NeedDB(state)) return;
  const std::vector<Key> keys = LookupKeys();
  const long loads = BlockLoads(), faults = MinorFaults();
  DBSearch search(&gDB->db);
  DBRecord key(&gDB->hdr), out;
  long found = 0, right = 0;
  for (auto _ : state) {
    for (const Key &k : keys) {
      key.Clear();
      key.SetField(PDBFfile, k.file.c_str());
      key.SetField(PDBFnbytes, k.nbytes);
      key.SetField(PDBFhashval, k.hashval);
      search.Clear();
      search.AddSelector(key, false);
      const int n = search.FindRecords(&out, 1);
      found += n;
      // The name is unique: a cheap check that the record found is the one.
      right += n == 1 && strcmp(out[PDBFfile].GetString(0), k.file.c_str()) == 0;
    }
  }
  state.counters["block loads"] = static_cast<double>(BlockLoads() - loads);
  state.counters["page faults"] = static_cast<double>(MinorFaults() - faults);
  if (found != right || found != kLookups * static_cast<long>(state.iterations()))
    state.SkipWithError("lookups missed");
}

void BM_DB_Album(benchmark::State &state) {
  if (!NeedDB(state)) return;
  long found = 0;
  for (auto _ : state) {
    DBSearch search(&gDB->db);
    DBRecord sel(&gDB->hdr);
    sel.SetField(PDBFalbum, kAlbum);
    search.AddSelector(sel, false);
    std::vector<DBRecord> out(256);
    for (int n; (n = search.FindRecords(out.data(), 256)) > 0;) found += n;
  }
  gAlbumDB = found / state.iterations();
  state.counters["matches"] = static_cast<double>(gAlbumDB);
}

void BM_DB_Dump(benchmark::State &state) {
  if (!NeedDB(state)) return;
  for (auto _ : state) {
    std::ofstream os(gDir + "/dump-db.txt");
    if (!gDB->db.Write(&os)) state.SkipWithError("dump failed");
  }
  gDB.reset();
  gPeakDB = PeakKb();
  // Everything the database held, within the budget plus a small constant.
  state.counters["peak_mib"] = static_cast<double>(gPeakDB - gPeakBefore) / 1024.0;
  state.counters["target_peak_mib"] = 48;
}

// ---------------------------------------------------------------------------
// The SQLite side.

sqlite3 *gSql = nullptr;

void Exec(const char *sql) {
  char *err = nullptr;
  if (sqlite3_exec(gSql, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::cerr << "sqlite: " << (err ? err : "?") << " in " << sql << "\n";
    std::exit(1);
  }
}

// Text of a field of several values: the values separated by commas.
std::string JoinedText(const Row &row, int c) {
  std::string t;
  auto add = [&](const std::string &v) {
    if (!t.empty()) t += ',';
    t += v;
  };
  for (const std::string &v : row.s[c]) add(v);
  for (long v : row.i[c]) add(std::to_string(v));
  for (float v : row.f[c]) add(std::to_string(v));
  return t;
}

void BM_SQLite_Add(benchmark::State &state) {
  for (auto _ : state) {
    std::string path = gDir + "/catalog.sqlite";
    std::filesystem::remove(path);
    if (gSql) sqlite3_close(gSql);
    sqlite3_open(path.c_str(), &gSql);
    // Both sides make their data durable when they commit.
    Exec("PRAGMA synchronous=FULL");
    std::string create = "CREATE TABLE pics(", ins = "INSERT INTO pics VALUES(";
    for (int c = 0; c < PDBFend; ++c) {
      const DBDataType t = TypeOf(c);
      create += std::string(c ? "," : "") + PDBFInfo.GetName(c) +
                (MultiOf(c)       ? " TEXT"
                 : t == DBDTint   ? " INTEGER"
                 : t == DBDTfloat ? " REAL"
                                  : " TEXT");
      ins += c ? ",?" : "?";
    }
    Exec((create + ")").c_str());
    Exec("CREATE INDEX ident ON pics(File, NBytes, HashVal)");
    sqlite3_stmt *st;
    sqlite3_prepare_v2(gSql, (ins + ")").c_str(), -1, &st, nullptr);
    Exec("BEGIN");
    Row row;
    for (int n = 0; n < gRecords; ++n) {
      MakeRow(n, &row);
      for (int c = 0; c < PDBFend; ++c) {
        const DBDataType t = TypeOf(c);
        const size_t nv = t == DBDTstring ? row.s[c].size()
                          : t == DBDTint  ? row.i[c].size()
                                          : row.f[c].size();
        if (nv == 0)
          sqlite3_bind_null(st, c + 1);
        else if (MultiOf(c))
          sqlite3_bind_text(st, c + 1, JoinedText(row, c).c_str(), -1, SQLITE_TRANSIENT);
        else if (t == DBDTstring)
          sqlite3_bind_text(st, c + 1, row.s[c][0].c_str(), -1, SQLITE_STATIC);
        else if (t == DBDTint)
          sqlite3_bind_int64(st, c + 1, row.i[c][0]);
        else
          sqlite3_bind_double(st, c + 1, row.f[c][0]);
      }
      if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(st);
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
    sqlite3_close(gSql);
    gSql = nullptr;
  }
  state.counters["target_ratio"] = 1.2;  // bulk add within 1.2 times SQLite's time
}

// Reads every column of the current row, as a caller of a lookup would.
void TouchRow(sqlite3_stmt *st, std::string *sink) {
  for (int c = 0; c < PDBFend; ++c) {
    const unsigned char *t = sqlite3_column_text(st, c);
    if (t) sink->assign(reinterpret_cast<const char *>(t));
  }
}

void BM_SQLite_Lookup(benchmark::State &state) {
  const std::vector<Key> keys = LookupKeys();
  sqlite3_open((gDir + "/catalog.sqlite").c_str(), &gSql);
  sqlite3_stmt *st;
  sqlite3_prepare_v2(gSql, "SELECT * FROM pics WHERE File=? AND NBytes=? AND HashVal=?", -1, &st,
                     nullptr);
  std::string sink;
  long found = 0;
  for (auto _ : state) {
    for (const Key &k : keys) {
      sqlite3_bind_text(st, 1, k.file.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, k.nbytes);
      sqlite3_bind_int64(st, 3, k.hashval);
      while (sqlite3_step(st) == SQLITE_ROW) {
        TouchRow(st, &sink);
        ++found;
      }
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  if (found != kLookups * static_cast<long>(state.iterations()))
    state.SkipWithError("lookups missed");
  state.counters["target_ratio"] = 1.0;  // index lookups at least as fast as SQLite
}

void BM_SQLite_Album(benchmark::State &state) {
  sqlite3_stmt *st;
  sqlite3_prepare_v2(gSql, "SELECT * FROM pics WHERE Album=?", -1, &st, nullptr);
  std::string sink;
  long found = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, kAlbum, -1, SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW) {
      TouchRow(st, &sink);
      ++found;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  gAlbumSQLite = found / state.iterations();
  state.counters["matches"] = static_cast<double>(gAlbumSQLite);
}

void BM_SQLite_Dump(benchmark::State &state) {
  for (auto _ : state) {
    std::ofstream os(gDir + "/dump-sqlite.txt");
    sqlite3_stmt *st;
    sqlite3_prepare_v2(gSql, "SELECT * FROM pics", -1, &st, nullptr);
    for (int c = 0; c < PDBFend; ++c) os << PDBFInfo.GetName(c) << (c + 1 < PDBFend ? '\t' : '\n');
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < PDBFend; ++c) {
        const unsigned char *t = sqlite3_column_text(st, c);
        if (t) {
          if (TypeOf(c) == DBDTstring)
            os << '"' << t << '"';
          else
            os << t;
        }
        os << (c + 1 < PDBFend ? '\t' : '\n');
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(gSql);
  gSql = nullptr;
}

// Collects the processor time of every run, for the ratios: both sides run
// on one thread, and on a shared machine processor time is what is steady.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (!r.error_occurred) seconds[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

BENCHMARK(BM_DB_Add)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DB_Reopen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DB_Lookup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DB_Album)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DB_Dump)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLite_Add)
    ->Name("BM_DB_Add@sqlite")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SQLite_Lookup)
    ->Name("BM_DB_Lookup@sqlite")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SQLite_Album)
    ->Name("BM_DB_Album@sqlite")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SQLite_Dump)
    ->Name("BM_DB_Dump@sqlite")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv) {
  // The application's default budget ("MemoryCacheMegs" 32).
  int budgetMegs = 32;
  std::vector<char *> rest;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "--budget-megs=", 14) == 0)
      budgetMegs = atoi(argv[i] + 14);
    else if (strncmp(argv[i], "--records=", 10) == 0)
      gRecords = atoi(argv[i] + 10);
    else
      rest.push_back(argv[i]);
  }
  CacheObject::tab.memoryBudget = static_cast<uint32_t>(budgetMegs) << 20;
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/db_file_bench.XXXXXX";
  if (!mkdtemp(tmpl.data())) return 1;
  gDir = tmpl;

  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  gPeakBefore = PeakKb();
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  auto find = [&](const std::string &prefix) {
    for (auto &[name, t] : rep.seconds)
      if (name.rfind(prefix + "/", 0) == 0) return t;
    return -1.0;
  };
  auto ratio = [&](const char *what, const char *db, const char *sql) {
    double a = find(db), b = find(sql);
    if (a <= 0 || b <= 0) return;
    printf("%-28s %9.1f ms vs SQLite %9.1f ms   ratio %.2f\n", what, a, b, a / b);
  };
  double reopen = find("BM_DB_Reopen");
  if (reopen > 0) printf("\nReopen and learn every block: %.1f ms\n", reopen);
  printf("\nDatabase file / SQLite (processor time ratio, below 1 is faster), %d records:\n",
         gRecords);
  ratio("add + sync", "BM_DB_Add", "BM_DB_Add@sqlite");
  ratio("10,000 index lookups", "BM_DB_Lookup", "BM_DB_Lookup@sqlite");
  ratio("album query (no index)", "BM_DB_Album", "BM_DB_Album@sqlite");
  ratio("full text dump", "BM_DB_Dump", "BM_DB_Dump@sqlite");
  if (gAlbumDB >= 0 && gAlbumSQLite >= 0 && gAlbumDB != gAlbumSQLite)
    printf("album query: %ld matches in the database file, %ld in SQLite\n", gAlbumDB,
           gAlbumSQLite);
  if (gPeakDB > 0)
    printf("peak memory growth of the database part: %.1f MiB (cache budget %d MiB)\n",
           (gPeakDB - gPeakBefore) / 1024.0, budgetMegs);
  std::filesystem::remove_all(gDir);
  return 0;
}
