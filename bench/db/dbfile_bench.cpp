// The database file against SQLite on the same catalog-like work, in one
// run, so that every figure comes out as a ratio:
//
//   add      100,000 records of 39 fields (shared folders, makes, models and
//            albums; unique names, hashes and dates) and sync; SQLite: the
//            same columns, an index on the three identity columns, all
//            inserts in one transaction
//   reopen   opening the file and learning every block's hash set (reported,
//            no SQLite counterpart: its index is on disk)
//   lookup   after reopening, 10,000 lookups by the identity fields (the
//            block-skipping find by index hash); SQLite: an indexed SELECT
//   album    one query on a shared string field (an album), no index on
//            either side
//   dump     the whole database as text
//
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

#include "dbaccess.h"

namespace {

int gRecords = 100000;
const int kLookups = 10000;
const int kBatch = 1000;
std::string gDir;

// ---------------------------------------------------------------------------
// The catalog-like rows, the same for both stores.

enum ColType { kStr, kInt, kFlt, kMulti };
struct Column {
  const char *name;
  ColType type;
  bool index;
};
const Column kCols[] = {
    {"Name", kStr, true},      {"Folder", kStr, true},       {"FileSize", kInt, true},
    {"Make", kStr, false},     {"Model", kStr, false},       {"Album", kStr, false},
    {"Hash", kStr, false},     {"Title", kStr, false},       {"Owner", kStr, false},
    {"Subject", kStr, false},  {"Caption", kStr, false},     {"Lens", kStr, false},
    {"Software", kStr, false}, {"Artist", kStr, false},      {"Copyright", kStr, false},
    {"City", kStr, false},     {"Country", kStr, false},     {"CaptureDate", kStr, false},
    {"ModTime", kInt, false},  {"Width", kInt, false},       {"Height", kInt, false},
    {"ISO", kInt, false},      {"Rating", kInt, false},      {"Flash", kInt, false},
    {"Quality", kInt, false},  {"Orientation", kInt, false}, {"ThumbIndex", kInt, false},
    {"LastUse", kInt, false},  {"CropX", kInt, false},       {"CropY", kInt, false},
    {"CropW", kInt, false},    {"CropH", kInt, false},       {"Exposure", kFlt, false},
    {"Aperture", kFlt, false}, {"FocalLength", kFlt, false}, {"Brightness", kFlt, false},
    {"Latitude", kFlt, false}, {"Longitude", kFlt, false},   {"Keywords", kMulti, false},
};
constexpr int kNCols = sizeof kCols / sizeof kCols[0];
static_assert(kNCols == 39, "39 fields per record");

struct Row {
  std::string s[kNCols];
  long i[kNCols] = {};
  float f[kNCols] = {};
  std::vector<std::string> kw;
};

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

const char *kWords[] = {"beach", "family", "sunset", "mountain", "city",     "snow",   "birthday",
                        "dog",   "garden", "river",  "night",    "portrait", "travel", "car"};

void MakeRow(int n, Row *r) {
  uint64_t h = Mix(n);
  char buf[96];
  auto S = [&](int c, const std::string &v) { r->s[c] = v; };
  snprintf(buf, sizeof buf, "IMG_%06d.JPG", n);
  S(0, buf);
  snprintf(buf, sizeof buf, "/home/user/Pictures/%04d/folder_%03d", 2000 + n / 5000, n / 500 % 200);
  S(1, buf);
  r->i[2] = 1000000 + static_cast<long>(h % 9000000);
  S(3, std::string("Make ") + "ABCDE"[h % 5]);
  snprintf(buf, sizeof buf, "Model %02d", static_cast<int>(h >> 8) % 15);
  S(4, buf);
  snprintf(buf, sizeof buf, "Album %02d", static_cast<int>(h >> 16) % 50);
  S(5, buf);
  snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h),
           static_cast<unsigned long long>(Mix(h)));
  S(6, buf);
  snprintf(buf, sizeof buf, "Title of picture %d", n);
  S(7, buf);
  S(8, std::string("Owner ") + "XYZ"[h % 3]);
  snprintf(buf, sizeof buf, "Subject %02d", static_cast<int>(h >> 24) % 100);
  S(9, buf);
  S(10, n % 10 ? "" : "A caption written for this picture " + std::to_string(n));
  snprintf(buf, sizeof buf, "Lens %d", static_cast<int>(h >> 32) % 10);
  S(11, buf);
  S(12, std::string("Software ") + "1234"[h % 4]);
  S(13, std::string("Artist ") + "PQR"[(h >> 4) % 3]);
  S(14, "(c) Family");
  snprintf(buf, sizeof buf, "City %02d", static_cast<int>(h >> 40) % 30);
  S(15, buf);
  S(16, std::string("Country ") + "MNOPQ"[(h >> 12) % 5]);
  snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", 2000 + n / 5000,
           1 + static_cast<int>(h % 12), 1 + static_cast<int>(h >> 5) % 28,
           static_cast<int>(h >> 10) % 24, static_cast<int>(h >> 15) % 60, n % 60);
  S(17, buf);
  for (int c = 18; c < 32; ++c) r->i[c] = static_cast<long>(Mix(h + c) % 100000);
  for (int c = 32; c < 38; ++c) r->f[c] = static_cast<float>(Mix(h + c) % 100000) / 1000.0f;
  r->kw.clear();
  for (int k = 0; k < 1 + static_cast<int>(h % 4); ++k)
    r->kw.push_back(kWords[(h >> (8 * k)) % 14]);
}

// ---------------------------------------------------------------------------
// The database file side.

class BenchHeader : public DBHeader {
 public:
  ~BenchHeader() override { Sync(); }
  void SetDefaults() override {
    DBHeader::SetDefaults();
    for (const Column &c : kCols) {
      DBDataType t = c.type == kInt ? DBDTint : c.type == kFlt ? DBDTfloat : DBDTstring;
      Field(c.name, t, nullptr, (c.index ? DBFDindex : 0) | (c.type == kMulti ? DBFDmulti : 0));
    }
  }
};

void FillRecord(const Row &row, DBRecord *r) {
  r->Clear();
  for (int c = 0; c < kNCols; ++c) {
    switch (kCols[c].type) {
      case kStr:
        if (!row.s[c].empty()) r->SetField(c, row.s[c].c_str());
        break;
      case kInt:
        r->SetField(c, row.i[c]);
        break;
      case kFlt:
        r->SetField(c, row.f[c]);
        break;
      case kMulti: {
        const char *kw[8];
        for (size_t k = 0; k < row.kw.size(); ++k) kw[k] = row.kw[k].c_str();
        r->SetField(c, kw, static_cast<int>(row.kw.size()));
        break;
      }
    }
  }
}

struct OpenDB {
  std::fstream fs;
  BenchHeader hdr;
  DBAccess db;
  OpenDB(const std::string &path, bool create)
      : fs(path, std::ios::in | std::ios::out | std::ios::binary |
                     (create ? std::ios::trunc : std::ios::openmode{})) {
    if (!db.Init(&hdr, &fs, false)) {
      std::cerr << "cannot open " << path << "\n";
      std::exit(1);
    }
  }
  ~OpenDB() { db.Close(); }
};

std::unique_ptr<OpenDB> gDB;
long gPeakBefore = 0, gPeakDB = 0;

long PeakKb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

class AlbumFilter : public DBRecordFilter {
 public:
  explicit AlbumFilter(const char *album) : album_(album) {}
  bool Accept(const DBRecord &rec) const override {
    const DBField *f = rec.GetField(5);
    return f && strcmp(f->GetString(0), album_) == 0;
  }

 private:
  const char *album_;
};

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

// Block images loaded so far, over the whole chain.
long BlockLoads() {
  long n = 0;
  for (DBAccess *b = &gDB->db; b; b = b->Next()) n += b->NumRestores();
  return n;
}

void BM_DB_Lookup(benchmark::State &state) {
  const long loads = BlockLoads();
  std::mt19937 rng(1);
  DBRecord key(&gDB->hdr), out;
  Row row;
  long found = 0;
  for (auto _ : state) {
    for (int k = 0; k < kLookups; ++k) {
      MakeRow(static_cast<int>(rng() % gRecords), &row);
      key.Clear();
      key.SetField(0, row.s[0].c_str());
      key.SetField(1, row.s[1].c_str());
      key.SetField(2, row.i[2]);
      DBIndexFilter f(key);
      found += gDB->db.FindRecords(f, &out, 1);
    }
  }
  state.counters["block loads"] = static_cast<double>(BlockLoads() - loads);
  if (found != kLookups * static_cast<long>(state.iterations()))
    state.SkipWithError("lookups missed");
}

void BM_DB_Album(benchmark::State &state) {
  long found = 0;
  for (auto _ : state) {
    AlbumFilter f("Album 07");
    std::vector<DBRecord> out(256);
    int cursor = 0;
    for (int n; (n = gDB->db.FindRecords(f, out.data(), 256, &cursor)) > 0;) found += n;
  }
  state.counters["matches"] = static_cast<double>(found) / state.iterations();
}

void BM_DB_Dump(benchmark::State &state) {
  for (auto _ : state) {
    std::ofstream os(gDir + "/dump-db.txt");
    if (!gDB->db.Write(&os)) state.SkipWithError("dump failed");
  }
  gDB.reset();
  gPeakDB = PeakKb();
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

std::string KeywordText(const Row &row) {
  std::string t;
  for (auto &k : row.kw) t += (t.empty() ? "" : ",") + k;
  return t;
}

void BM_SQLite_Add(benchmark::State &state) {
  for (auto _ : state) {
    std::string path = gDir + "/catalog.sqlite";
    std::filesystem::remove(path);
    if (gSql) sqlite3_close(gSql);
    sqlite3_open(path.c_str(), &gSql);
    // The database file flushes but does not force its writes to disk.
    Exec("PRAGMA synchronous=OFF");
    std::string create = "CREATE TABLE pics(", ins = "INSERT INTO pics VALUES(";
    for (int c = 0; c < kNCols; ++c) {
      create += std::string(c ? "," : "") + kCols[c].name +
                (kCols[c].type == kInt   ? " INTEGER"
                 : kCols[c].type == kFlt ? " REAL"
                                         : " TEXT");
      ins += c ? ",?" : "?";
    }
    Exec((create + ")").c_str());
    Exec("CREATE INDEX ident ON pics(Name, Folder, FileSize)");
    sqlite3_stmt *st;
    sqlite3_prepare_v2(gSql, (ins + ")").c_str(), -1, &st, nullptr);
    Exec("BEGIN");
    Row row;
    for (int n = 0; n < gRecords; ++n) {
      MakeRow(n, &row);
      std::string kw = KeywordText(row);
      for (int c = 0; c < kNCols; ++c) {
        switch (kCols[c].type) {
          case kStr:
            if (row.s[c].empty())
              sqlite3_bind_null(st, c + 1);
            else
              sqlite3_bind_text(st, c + 1, row.s[c].c_str(), -1, SQLITE_STATIC);
            break;
          case kInt:
            sqlite3_bind_int64(st, c + 1, row.i[c]);
            break;
          case kFlt:
            sqlite3_bind_double(st, c + 1, row.f[c]);
            break;
          case kMulti:
            sqlite3_bind_text(st, c + 1, kw.c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
      }
      if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(st);
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
    sqlite3_close(gSql);
    gSql = nullptr;
  }
}

// Reads every column of the current row, as a caller of a lookup would.
void TouchRow(sqlite3_stmt *st, std::string *sink) {
  for (int c = 0; c < kNCols; ++c) {
    const unsigned char *t = sqlite3_column_text(st, c);
    if (t) sink->assign(reinterpret_cast<const char *>(t));
  }
}

void BM_SQLite_Lookup(benchmark::State &state) {
  sqlite3_open((gDir + "/catalog.sqlite").c_str(), &gSql);
  sqlite3_stmt *st;
  sqlite3_prepare_v2(gSql, "SELECT * FROM pics WHERE Name=? AND Folder=? AND FileSize=?", -1, &st,
                     nullptr);
  std::mt19937 rng(1);
  Row row;
  std::string sink;
  long found = 0;
  for (auto _ : state) {
    for (int k = 0; k < kLookups; ++k) {
      MakeRow(static_cast<int>(rng() % gRecords), &row);
      sqlite3_bind_text(st, 1, row.s[0].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, row.s[1].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 3, row.i[2]);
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
}

void BM_SQLite_Album(benchmark::State &state) {
  sqlite3_stmt *st;
  sqlite3_prepare_v2(gSql, "SELECT * FROM pics WHERE Album=?", -1, &st, nullptr);
  std::string sink;
  long found = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "Album 07", -1, SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW) {
      TouchRow(st, &sink);
      ++found;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  state.counters["matches"] = static_cast<double>(found) / state.iterations();
}

void BM_SQLite_Dump(benchmark::State &state) {
  for (auto _ : state) {
    std::ofstream os(gDir + "/dump-sqlite.txt");
    sqlite3_stmt *st;
    sqlite3_prepare_v2(gSql, "SELECT * FROM pics", -1, &st, nullptr);
    for (int c = 0; c < kNCols; ++c) os << kCols[c].name << (c + 1 < kNCols ? '\t' : '\n');
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < kNCols; ++c) {
        const unsigned char *t = sqlite3_column_text(st, c);
        if (t) {
          if (kCols[c].type == kStr || kCols[c].type == kMulti)
            os << '"' << t << '"';
          else
            os << t;
        }
        os << (c + 1 < kNCols ? '\t' : '\n');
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
BENCHMARK(BM_SQLite_Add)->Name("BM_DB_Add@sqlite")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLite_Lookup)->Name("BM_DB_Lookup@sqlite")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLite_Album)->Name("BM_DB_Album@sqlite")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLite_Dump)->Name("BM_DB_Dump@sqlite")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  if (gPeakDB > 0)
    printf("peak memory growth of the database part: %.1f MiB (cache budget %d MiB)\n",
           (gPeakDB - gPeakBefore) / 1024.0, budgetMegs);
  std::filesystem::remove_all(gDir);
  return 0;
}
