// The thumbnail cache's folder and database as real collections leave them:
// the modes of everything made in the folder whatever the umask, leftovers
// of killed processes and unused claims, sheet numbers at the top of their
// range in the database, and how much of the database one new sheet reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "db/dbaccess.h"
#include "db/dbfilestream.h"
#include "testutil.h"
#include "thumb/pthumb.h"

namespace fs = std::filesystem;

namespace {

// A catalog record of image k (only its key matters here).
DBRecord Rec(int k) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFnbytes, 5000L + k);
  r.SetField(PDBFhashval, 9000L + k);
  return r;
}

// A picture already rendered, as a worker process hands it to the cache.
struct Picture {
  _ImgStruct im{};
  Picture(int w, int h) {
    im.xres = w;
    im.yres = h;
    im.csp = &ICS_sRGB;
    if (PnewImage(&im, 0)) {
      const uint8_t px[3] = {90, 140, 200};
      PclearImage(&im, px);
    }
  }
  ~Picture() { PfreeImage(&im); }
};

bool Add(PThumbnailer &tn, int k, int w = 96, int h = 64) {
  const Picture src(w, h);
  Picture out(48, 32);
  return tn.AddThumbnail(&out.im, Rec(k), src.im);
}

std::string Sheet(const std::string &folder, int id) {
  char buf[1024];
  return PcontactName(buf, sizeof buf, folder.c_str(), id);
}

unsigned Mode(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

void WriteFile(const std::string &path, size_t bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  for (size_t i = 0; i < bytes; i++) fputc('x', f);
  fclose(f);
}

// One stored thumbnail record: image key k on sheet id.
struct Stored {
  int k;
  long id, bytes, lastUse;
};

// A thumbnail database written directly, as a damaged or foreign program
// could leave it.
void WriteDatabase(const std::string &folder, const std::vector<Stored> &recs) {
  fs::create_directories(folder);
  DBFSResult res;
  auto s = DBFileStream::Open(DBFileSystem::Posix(), folder + "/tncache.ctg", DBFileStream::kCreate,
                              &res);
  ASSERT_TRUE(s);
  PTDBHeader h;
  {
    DBAccess db(&h, s.get(), false);
    std::vector<DBRecord> out;
    for (const Stored &r : recs) {
      DBRecord t(&h);
      t.SetField(PTDBFnbytes, 5000L + r.k);
      t.SetField(PTDBFhashval, 9000L + r.k);
      t.SetField(PTDBFimageid, r.id);
      t.SetField(PTDBFimagebytes, r.bytes);
      const long rect[4] = {0, 0, 96, 64};
      t.SetField(PTDBFrect, rect, 4);
      t.SetField(PTDBFlastuse, r.lastUse);
      out.push_back(t);
    }
    ASSERT_EQ(db.AddRecords(out.data(), static_cast<int>(out.size())),
              static_cast<int>(out.size()));
    ASSERT_TRUE(db.Close());
  }
  h.Attach(nullptr, true);
}

// The process's umask for the life of the object.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(umask(mask)) {}
  ~UmaskScope() { umask(saved_); }

 private:
  mode_t saved_;
};

class ThumbFolder : public testing::Test {
 protected:
  testutil::TempDir dir;
  std::string folder = dir.file("cache");
};

TEST_F(ThumbFolder, EverythingMadeIsTheOwnersAloneWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    const std::string f = dir.file("cache" + std::to_string(mask));
    {
      const UmaskScope scope(mask);
      PThumbnailer tn(f.c_str());
      ASSERT_STREQ(tn.GetCacheDirectory(), f.c_str());
      // Sheet 1 written whole, sheet 2 claimed and not written yet.
      for (int k = 0; k < 7; k++) ASSERT_TRUE(Add(tn, k));
      EXPECT_EQ(Mode(Sheet(f, 2)), 0600u);
      ASSERT_TRUE(tn.SyncCache());
    }
    EXPECT_EQ(Mode(f), 0700u);
    int files = 0;
    for (const auto &e : fs::directory_iterator(f)) {
      EXPECT_EQ(Mode(e.path().string()), 0600u) << e.path();
      files++;
    }
    EXPECT_GE(files, 4);  // the database, the lock file, two sheets
  }
}

TEST_F(ThumbFolder, AnExistingFolderIsMadePrivateOnlyWhenEmptyOrACache) {
  const struct {
    const char *name;
    bool cache;         // holds a thumbnail database beforehand
    const char *other;  // another file in it beforehand, or null
    unsigned mode;      // after opening the cache
  } cases[] = {
      {"empty", false, nullptr, 0700},
      {"cache", true, nullptr, 0700},
      {"pictures", false, "holiday.jpg", 0755},
  };
  for (const auto &c : cases) {
    const std::string f = dir.file(c.name);
    fs::create_directories(f);
    chmod(f.c_str(), 0755);
    if (c.cache) WriteDatabase(f, {});
    if (c.other) WriteFile(f + "/" + c.other, 10);
    PThumbnailer tn(f.c_str());
    EXPECT_STREQ(tn.GetCacheDirectory(), f.c_str()) << c.name;
    EXPECT_EQ(Mode(f), c.mode) << c.name;
  }
}

TEST_F(ThumbFolder, OpeningRemovesLeftoversOfTheCacheAndNothingElse) {
  const struct {
    const char *name;
    size_t bytes;
    bool kept;
  } cases[] = {
      {"C000000003.jpg", 0, false},             // a claim its process never used
      {"C000000004.jpg.part.jpg", 900, false},  // a sheet write that was killed
      {"C000000005.jpg.part.jpg", 0, false},
      {"C000000002.jpg", 900, true},  // a sheet
      {"C2147483647.jpg", 0, false},
      {"C3.jpg", 0, true},  // not a name the cache makes
      {"C000000000.jpg", 0, true},
      {"C0000000070.jpg", 0, true},
      {"c000000007.jpg", 0, true},
      {"C000000008.JPG", 0, true},
      {"C000000006.jpg.bak", 0, true},
      {"C000000006.jpg.part", 0, true},
      {"notes.txt", 0, true},
  };
  fs::create_directories(folder);
  for (const auto &c : cases) WriteFile(folder + "/" + c.name, c.bytes);
  PThumbnailer tn(folder.c_str());
  ASSERT_STREQ(tn.GetCacheDirectory(), folder.c_str());
  for (const auto &c : cases) EXPECT_EQ(fs::exists(folder + "/" + c.name), c.kept) << c.name;
}

TEST_F(ThumbFolder, AnUnusedClaimIsRemovedAndALiveOneKept) {
  // A claim that got no thumbnail: a picture too large for a cell.
  {
    PThumbnailer tn(folder.c_str());
    EXPECT_FALSE(Add(tn, 1, 400, 400));
    EXPECT_TRUE(fs::exists(Sheet(folder, 1)));
  }
  EXPECT_FALSE(fs::exists(Sheet(folder, 1)));

  // A process killed while its claimed sheet was still in memory.
  const pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    PThumbnailer tn(folder.c_str());
    if (!Add(tn, 2)) _exit(1);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(kid, &st, 0), kid);
  ASSERT_TRUE(WIFSIGNALED(st));
  ASSERT_TRUE(fs::exists(Sheet(folder, 1)));
  EXPECT_EQ(fs::file_size(Sheet(folder, 1)), 0u);

  // The next opening removes it; a claim held by a live manager stays.
  PThumbnailer live(folder.c_str());
  EXPECT_FALSE(fs::exists(Sheet(folder, 1)));
  ASSERT_TRUE(Add(live, 3));
  ASSERT_EQ(live.LastSheet(), 1);
  {
    PThumbnailer other(folder.c_str());
    EXPECT_TRUE(fs::exists(Sheet(folder, 1)));
  }
  ASSERT_TRUE(live.SyncCache());
  PThumbnailer later(folder.c_str());
  DBRecord t(&PTDBFInfo);
  EXPECT_TRUE(later.FindThumbnail(&t, Rec(3)));
}

// The allocation a purge may make: far below what one array slot per
// possible sheet number would take.
void LimitMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  const rlimit lim{size_t{1} << 30, size_t{1} << 30};
  setrlimit(RLIMIT_AS, &lim);
#endif
}

TEST_F(ThumbFolder, SheetNumbersAtTheTopOfTheirRange) {
  // The oldest sheet is numbered INT_MAX; numbers outside the range (zero,
  // negative) belong to no sheet.
  WriteDatabase(folder, {{1, 1, 40000, 300},
                         {2, INT_MAX, 40000, 100},
                         {3, 2, 40000, 400},
                         {4, 0, 0, 50},
                         {5, -7, 0, 60}});
  for (int id : {1, 2, INT_MAX}) WriteFile(Sheet(folder, id), 100);
  // A purge down to 50 KB of 118, in a process whose memory is limited: the
  // two least recently used sheets go.
  const pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    LimitMemory();
    PThumbnailer tn(folder.c_str());
    tn.SetCacheSize(50);
    _exit(tn.CacheKB() <= 50 ? 0 : 2);
  }
  int st = 0;
  ASSERT_EQ(waitpid(kid, &st, 0), kid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_FALSE(fs::exists(Sheet(folder, INT_MAX)));
  EXPECT_FALSE(fs::exists(Sheet(folder, 1)));
  EXPECT_TRUE(fs::exists(Sheet(folder, 2)));

  PThumbnailer tn(folder.c_str());
  DBRecord t(&PTDBFInfo);
  EXPECT_FALSE(tn.FindThumbnail(&t, Rec(2)));
  EXPECT_TRUE(tn.FindThumbnail(&t, Rec(3)));
}

TEST_F(ThumbFolder, ANewSheetAfterTheLargestNumberTakesTheLowestFree) {
  // Sheet 2's file is there without records, sheet 4's records without
  // their file: neither number is free.
  WriteDatabase(folder,
                {{1, 1, 100, 300}, {2, INT_MAX, 100, 100}, {3, 3, 100, 400}, {4, 4, 100, 500}});
  for (int id : {1, 2, 3, INT_MAX}) WriteFile(Sheet(folder, id), 100);
  {
    PThumbnailer tn(folder.c_str());
    ASSERT_TRUE(Add(tn, 10));
    EXPECT_EQ(tn.LastSheet(), 5);
    ASSERT_TRUE(tn.SyncCache());
  }
  PThumbnailer tn(folder.c_str());
  DBRecord t(&PTDBFInfo);
  ASSERT_TRUE(tn.FindThumbnail(&t, Rec(10)));
  EXPECT_EQ(t.GetField(PTDBFimageid)->GetInt(), 5);
  EXPECT_TRUE(tn.FindThumbnail(&t, Rec(2)));
  EXPECT_TRUE(tn.FindThumbnail(&t, Rec(4)));
}

// The database's files with the bytes read from them counted.
class CountingFS : public DBFileSystem {
 public:
  long long read = 0;
  std::unique_ptr<DBFile> Open(const std::string &path, DBOpenMode mode, int *err) override {
    auto f = fs_->Open(path, mode, err);
    return f ? std::make_unique<File>(std::move(f), this) : nullptr;
  }
  std::unique_ptr<DBFile> OpenScratch(int *err) override { return fs_->OpenScratch(err); }
  int64_t FileSize(const std::string &path) override { return fs_->FileSize(path); }
  bool Writable(const std::string &path) override { return fs_->Writable(path); }
  bool Remove(const std::string &path) override { return fs_->Remove(path); }
  bool Rename(const std::string &from, const std::string &to) override {
    return fs_->Rename(from, to);
  }
  bool SyncFolderOf(const std::string &path) override { return fs_->SyncFolderOf(path); }

 private:
  class File : public DBFile {
   public:
    File(std::unique_ptr<DBFile> f, CountingFS *fs) : f_(std::move(f)), fs_(fs) {}
    long Read(int64_t off, void *buf, size_t n) override {
      const long got = f_->Read(off, buf, n);
      if (got > 0) fs_->read += got;
      err_ = f_->Error();
      return got;
    }
    bool Write(int64_t off, const void *buf, size_t n) override {
      return Done(f_->Write(off, buf, n));
    }
    bool Sync() override { return Done(f_->Sync()); }
    bool Truncate(int64_t len) override { return Done(f_->Truncate(len)); }
    int64_t Length() override { return f_->Length(); }
    bool Lock(DBLockKind kind, bool wait) override { return Done(f_->Lock(kind, wait)); }
    void Unlock(DBLockKind kind) override { f_->Unlock(kind); }
    bool WriterElsewhere() override { return f_->WriterElsewhere(); }

   private:
    bool Done(bool ok) {
      err_ = f_->Error();
      return ok;
    }
    std::unique_ptr<DBFile> f_;
    CountingFS *fs_;
  };
  DBFileSystem *fs_ = DBFileSystem::Posix();
};

// Bytes of the database read while making sheets of thumbnails, per sheet,
// with a memory budget that keeps only a few of its blocks in memory (so
// that every block looked at is read again).
long long ReadPerSheet(const std::string &folder, int others) {
  std::vector<Stored> recs;
  for (int i = 0; i < others; i++) recs.push_back({100000 + i, 0, 0, 1});
  WriteDatabase(folder, recs);
  const uint32_t budget = CacheObject::tab.memoryBudget;
  CacheObject::tab.memoryBudget = 1 << 20;
  CountingFS cfs;
  long long per = -1;
  {
    PThumbnailer tn(folder.c_str(), &cfs);
    constexpr int kSheets = 4;
    const long long before = cfs.read;
    bool ok = true;
    for (int k = 0; k < 6 * kSheets; k++) ok = Add(tn, k) && ok;
    ok = tn.SyncCache() && ok;
    if (ok) per = (cfs.read - before) / kSheets;
  }
  CacheObject::tab.memoryBudget = budget;
  return per;
}

TEST_F(ThumbFolder, MakingASheetReadsWhatItNeedsNotTheWholeDatabase) {
  // About one block of other records against some forty.
  const long long small = ReadPerSheet(dir.file("small"), 500);
  const long long large = ReadPerSheet(dir.file("large"), 40000);
  ASSERT_GE(small, 0);
  ASSERT_GE(large, 0);
  // A block is 64 KB: a sheet may read a few blocks more, never the rest.
  EXPECT_LE(large, small + 4 * 65548) << small << " " << large;
}

}  // namespace
