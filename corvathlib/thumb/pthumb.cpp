#include "thumb/pthumb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "db/dbsearch.h"
#include "files/pfiles.h"
#include "thumb/ptfolder.h"

double PThumbnailer::lockWait = 5.0;

namespace {

constexpr char kDBName[] = "tncache.ctg";
constexpr char kLockName[] = "tncache.lock";
constexpr int kBatch = 1024;

long Now31() {
  return static_cast<long>(time(nullptr)) & 0x7fffffff;
}

std::string InFolder(const char *dir, const char *name) {
  return std::string(dir) + "/" + name;
}

long Key(const DBRecord &r, PDBFieldID id) {
  return PDBgetField(r, id).GetInt();
}
bool HasKey(const DBRecord &r) {
  return PDBgetField(r, PDBFnbytes).GetNV() > 0 && PDBgetField(r, PDBFhashval).GetNV() > 0;
}

// The database stores left, top, right, bottom, while _ImgRect lists left, right, top, bottom,
// hence the swapped middle indices: a stored 10, 20, 90, 80 becomes {10, 90, 20, 80}. Fewer than
// four stored numbers give false.
bool GetRect(const DBRecord &t, _ImgRect *r) {
  long v[4];
  if (t.GetField(PTDBFrect) == nullptr || t.GetField(PTDBFrect)->Get(v, 4) != 4) return false;
  *r = _ImgRect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[2]), static_cast<int32_t>(v[1]),
                static_cast<int32_t>(v[3])};
  return true;
}

// A missing field reads as 0. Sheet numbers start at 1, so callers can take an id below 1 as no
// sheet.
long TInt(const DBRecord &t, int id) {
  const DBField *f = t.GetField(id);
  return f ? f->GetInt() : 0;
}

// A record's sheet number; 0 for none (numbers run from 1 to INT_MAX).
int SheetOf(const DBRecord &t) {
  const long id = TInt(t, PTDBFimageid);
  return id >= 1 && id <= INT_MAX ? static_cast<int>(id) : 0;
}

}  // namespace

// The folder's advisory lock, held while the database is read or written: a
// turn. Taking it also brings this process's view of the database up to
// date and takes the database's writer lock; letting it go syncs the
// database and gives the writer lock up first.
class PThumbnailer::Lock {
 public:
  explicit Lock(PThumbnailer *t) : t_(t) {
    if (t_->lockFd < 0) return;
    const double until = t_->lockWait;
    for (double waited = 0;; waited += 0.01) {
      if (flock(t_->lockFd, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        break;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (waited >= until) break;
      usleep(10000);
    }
    if (!held_) {
      if (!t_->lockWarned)
        DMESSAGEF(DMCwarning, "thumbnail cache %s is busy: working without it", t_->cacheDir);
      t_->lockWarned = true;
      return;
    }
    ok_ = t_->Fresh();
  }
  ~Lock() {
    if (!held_) return;
    t_->EndTurn();
    flock(t_->lockFd, LOCK_UN);
  }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
  bool ok() const { return ok_; }

 private:
  PThumbnailer *t_;
  bool held_ = false;
  bool ok_ = false;
};

PThumbnailer::PThumbnailer(const char *folder, DBFileSystem *fs)
    : privateFS(std::make_unique<PTPrivateFileSystem>(fs ? fs : DBFileSystem::Posix())),
      dbFS(privateFS.get()) {
  SetCacheDirectory(folder);
}

PThumbnailer::~PThumbnailer() {
  SyncCache();
  EndClaim();
  CloseDB();
  ReleaseLists();
  if (lockFd >= 0) close(lockFd);
}

void PThumbnailer::ReleaseLists() {
  for (auto &l : images) {
    delete l;
    l = nullptr;
  }
}

// --- opening ------------------------------------------------------------------

bool PThumbnailer::SetCacheDirectory(const char *folder) {
  if (cacheDir[0]) {
    if (!SyncCache()) DMESSAGE(DMCdata, "thumbnail cache sync failed");
    EndClaim();
    CloseDB();
  }
  ReleaseLists();
  if (lockFd >= 0) close(lockFd);
  lockFd = -1;
  cacheDir[0] = 0;
  nThumbs = 0;
  cacheSiz = 0;
  nextImgID = 0;
  maxSheet = 0;
  pending.clear();
  sheetKeys.clear();
  nextImage = PThumbImage();
  if (!folder || !*folder) return false;
  if (strlen(folder) >= sizeof cacheDir - 32) {
    DMESSAGEF(DMCparameter, "thumbnail cache folder name too long: %s", folder);
    return false;
  }
  PTmakePrivateFolder(folder, kDBName);
  lockFd = open(InFolder(folder, kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPTFileMode);
  if (lockFd < 0) {
    DMESSAGEF(DMCresource, "cannot open thumbnail database %s", InFolder(folder, kDBName).c_str());
    return false;
  }
  fchmod(lockFd, kPTFileMode);
  snprintf(cacheDir, sizeof cacheDir, "%s", folder);
  bool ok;
  {
    Lock lock(this);
    ok = lock.ok();
    if (ok) RemoveLeftovers();
  }
  if (!ok) {
    CloseDB();
    close(lockFd);
    lockFd = -1;
    cacheDir[0] = 0;
  }
  return ok;
}

std::string PThumbnailer::DBPath() const {
  return InFolder(cacheDir, kDBName);
}

// Outside a turn the database is synced and released: closing it writes
// nothing.
void PThumbnailer::CloseDB() {
  if (tdb.IsOpen() && !tdb.Close() && !dbStale)
    DMESSAGE(DMCdata, "cannot close thumbnail database");
  tnHead.Attach(nullptr, true);
  dbfs.reset();
  dbSize = -1;
  dbStale = false;
}

// The lock file starts with an 8-byte counter, lowest byte first, which DBSync advances after a
// commit. Bytes 1, 2 and six zeros read as 513. A new or short file counts as 0.
uint64_t PThumbnailer::ReadTurns() const {
  unsigned char b[8];
  if (pread(lockFd, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | b[i];
  return v;
}

// Moves a damaged database out of the way under a new name; the next open
// starts a fresh one.
bool PThumbnailer::SetAside(const char *why) {
  CloseDB();
  const std::string path = DBPath();
  char aside[600];
  snprintf(aside, sizeof aside, "%s.damaged-%ld", path.c_str(), static_cast<long>(time(nullptr)));
  if (!dbFS->Rename(path, aside)) {
    DMESSAGEF(DMCresource, "corrupt thumbnail database %s", path.c_str());
    return false;
  }
  DMESSAGEF(DMCwarning, "thumbnail database %s was %s; set aside as %s, starting a new one",
            path.c_str(), why, aside);
  return true;
}

// REQUIRES: the lock is held.
bool PThumbnailer::OpenDB() {
  const std::string path = DBPath();
  for (int attempt = 0; attempt < 2; attempt++) {
    // A hot journal another process left is rolled back here.
    DBFSResult res = DBFSfailed;
    dbfs = DBFileStream::Open(dbFS, path, DBFileStream::kWrite, &res);
    const bool created = !dbfs && res == DBFSmissing;
    if (created) dbfs = DBFileStream::Open(dbFS, path, DBFileStream::kCreate, &res);
    if (!dbfs) {
      // A failure of any other kind has been reported where it happened.
      if (res == DBFSbusy)
        DMESSAGEF(DMCresource, "thumbnail database %s is open for writing in another program",
                  path.c_str());
      else if (res == DBFSmissing)
        DMESSAGEF(DMCresource, "cannot open thumbnail database %s", path.c_str());
      return false;
    }
    dbCommits = dbfs->Commits();
    dbStale = false;
    if (!tdb.Init(&tnHead, dbfs.get(), false)) {
      dbfs.reset();
      if (attempt == 0 && SetAside("not a thumbnail database")) continue;
      DMESSAGEF(DMCdata, "corrupt thumbnail database %s", path.c_str());
      return false;
    }
    // Count what is there: the largest sheet number, the sizes, the records,
    // and the thumbnails of the sheet being filled that are not there yet.
    nThumbs = 0;
    cacheSiz = 0;
    int maxID = 0, mine = 0;
    std::vector<DBRecord> batch(kBatch, DBRecord(&tnHead));
    for (int start = 0;;) {
      const int got = tdb.GetRecords(batch.data(), kBatch, start);
      if (got <= 0) break;
      long bytes = 0;
      for (int i = 0; i < got; i++) {
        const int id = SheetOf(batch[i]);
        maxID = std::max(maxID, id);
        mine += nextImgID > 0 && id == nextImgID;
        bytes += TInt(batch[i], PTDBFimagebytes);
      }
      cacheSiz += Kbytes(bytes);
      nThumbs += got;
      start += got;
    }
    nThumbs += std::max(0, static_cast<int>(pending.size()) - mine);
    if (!tdb.OK()) {
      if (attempt == 0 && SetAside("damaged")) continue;
      return false;
    }
    if ((created || tnHead.HasChanged()) && !DBSync()) return false;
    // A new database's name is made durable with its first contents.
    if (created && !dbFS->SyncFolderOf(path)) {
      DMESSAGEF(DMCsystem, "cannot create thumbnail database %s: %s", path.c_str(),
                strerror(errno));
      return false;
    }
    dbSize = dbFS->FileSize(path);
    maxSheet = std::max<int64_t>(maxID, nextImgID);
    return true;
  }
  return false;
}

// Starts a turn: brings the database up to date with the file (another
// process may have changed it) and takes its writer lock. REQUIRES: the
// lock is held.
bool PThumbnailer::Fresh() {
  const uint64_t turns = ReadTurns();
  if (dbfs && tdb.IsOpen() && !dbStale && turns == dbTurns && dbFS->FileSize(DBPath()) == dbSize) {
    bool rolledBack = false;
    const DBFSResult res = dbfs->Retake(&rolledBack);
    if (res == DBFSopened && !rolledBack) return true;
    if (res == DBFSbusy) {
      DMESSAGEF(DMCresource, "thumbnail database %s is open for writing in another program",
                DBPath().c_str());
      return false;
    }
  }
  CloseDB();
  // Decoded sheets may have been purged and renumbered by the other process.
  ReleaseLists();
  dbTurns = turns;
  return OpenDB();
}

// Ends a turn: whatever is left unsynced is synced, and the database's
// writer lock is given up for the next process.
void PThumbnailer::EndTurn() {
  if (!dbfs) return;
  // A stale view is not synced. If the release fails the view becomes stale as well, which makes
  // the next Fresh reopen the database.
  if (tdb.IsOpen() && !dbStale) DBSync();
  if (!dbfs->Release()) dbStale = true;
}

// Syncs the database; a turn that changed the file says so in the lock file.
// A failed sync leaves the file at its last synced state, and this
// process's view of it is stale until reopened.
bool PThumbnailer::DBSync() {
  if (!dbfs || !tdb.IsOpen()) return false;
  bool ok = tdb.Sync() && !dbfs->Failed();
  // The counter moves only when something was committed, so a turn that merely read lets other
  // processes keep their open view. The increment starts from the value read when this turn began,
  // which holds because the folder lock keeps other turns out.
  if (dbfs->Commits() != dbCommits) {
    dbCommits = dbfs->Commits();
    unsigned char b[8];
    const uint64_t v = ++dbTurns;
    for (int i = 0; i < 8; i++) b[i] = static_cast<unsigned char>(v >> (8 * i));
    if (pwrite(lockFd, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
      DMESSAGEF(DMCsystem, "cannot write thumbnail cache lock file: %s", strerror(errno));
      ok = false;
    }
  }
  if (!ok) dbStale = true;
  dbSize = dbFS->FileSize(DBPath());
  return ok;
}

// Zero or less means no limit. A purge is tried only when a limit is lowered or set for the first
// time: 5000 to 2000 and 0 to 5000 purge, 2000 to 5000 does not.
void PThumbnailer::SetCacheSize(int kb) {
  const int old = cacheMax;
  cacheMax = kb > 0 ? kb : 0;
  if (kb > 0 && (kb < old || old == 0)) PurgeCache();
}

// --- database steps (lock held) ----------------------------------------------------

bool PThumbnailer::FindStored(DBRecord *out, long nbytes, long hash) {
  DBRecord key(&tnHead);
  key.SetField(PTDBFnbytes, nbytes);
  key.SetField(PTDBFhashval, hash);
  DBSearch s(&tdb);
  if (!s.AddSelector(key, false)) {
    DMESSAGE(DMCassert, "AddSelector failed");
    return false;
  }
  return s.FindRecords(out, 1) == 1;
}

// Returns the number of records put in out, or -1 if the search could not be set up, so 0 just
// means an unknown sheet. At most max records are kept, though the search is run to its end.
int PThumbnailer::FindByImage(std::vector<DBRecord> *out, int id, int max) {
  DBRecord key(&tnHead);
  key.SetField(PTDBFimageid, static_cast<long>(id));
  DBSearch s(&tdb);
  if (!s.AddSelector(key, false)) {
    DMESSAGE(DMCassert, "AddSelector failed");
    return -1;
  }
  out->clear();
  std::vector<DBRecord> batch(kBatch, DBRecord(&tnHead));
  for (int got; (got = s.FindRecords(batch.data(), kBatch)) > 0;)
    for (int i = 0; i < got && static_cast<int>(out->size()) < max; i++) out->push_back(batch[i]);
  return static_cast<int>(out->size());
}

bool PThumbnailer::DeleteRecords(const std::vector<DBRecord> &recs) {
  if (recs.empty()) return true;
  const int n = tdb.DeleteRecords(recs.data(), static_cast<int>(recs.size()));
  // Lowered by what was really deleted, even if that is less than asked. Callers whose records are
  // also counted through pending must correct nThumbs afterwards.
  nThumbs -= n;
  return n == static_cast<int>(recs.size());
}

bool PThumbnailer::AddRecord(const DBRecord &r) {
  if (tdb.AddRecords(&r, 1) != 1) return false;
  nThumbs++;
  return true;
}

// Records of the sheet being filled that are in the database: found by the
// keys written for it (the index), never by its number, which no index
// covers. -1 when a search cannot be made.
int PThumbnailer::FindSheetRecords(std::vector<DBRecord> *out) {
  out->clear();
  std::sort(sheetKeys.begin(), sheetKeys.end());
  sheetKeys.erase(std::unique(sheetKeys.begin(), sheetKeys.end()), sheetKeys.end());
  DBRecord batch[8] = {DBRecord(&tnHead), DBRecord(&tnHead), DBRecord(&tnHead), DBRecord(&tnHead),
                       DBRecord(&tnHead), DBRecord(&tnHead), DBRecord(&tnHead), DBRecord(&tnHead)};
  for (const auto &k : sheetKeys) {
    DBRecord key(&tnHead);
    key.SetField(PTDBFnbytes, k.first);
    key.SetField(PTDBFhashval, k.second);
    DBSearch s(&tdb);
    if (!s.AddSelector(key, false)) {
      DMESSAGE(DMCassert, "AddSelector failed");
      return -1;
    }
    for (int got; (got = s.FindRecords(batch, 8)) > 0;)
      for (int i = 0; i < got; i++)
        if (SheetOf(batch[i]) == nextImgID) out->push_back(batch[i]);
  }
  return static_cast<int>(out->size());
}

// The sheet numbers the records use, sorted.
std::vector<int> PThumbnailer::UsedSheets() {
  std::vector<int> used;
  std::vector<DBRecord> batch(kBatch, DBRecord(&tnHead));
  for (int start = 0;;) {
    const int got = tdb.GetRecords(batch.data(), kBatch, start);
    if (got <= 0) break;
    for (int i = 0; i < got; i++)
      if (const int id = SheetOf(batch[i])) used.push_back(id);
    start += got;
  }
  std::sort(used.begin(), used.end());
  return used;
}

// Claims a sheet number no process uses: one past every number in the
// database (or, once the numbers run out at the top, the lowest one no
// record uses), whose file does not exist yet: created here, exclusively,
// and locked for as long as this process fills it, so that opening the
// cache elsewhere tells a live claim from a dead one.
bool PThumbnailer::ClaimSheet() {
  EndClaim();
  int64_t n = maxSheet + 1;
  std::vector<int> used;  // needed only when counting from 1 again
  if (n > INT_MAX) {
    used = UsedSheets();
    n = 1;
  }
  char path[1024] = "";
  for (int tries = 0; n <= INT_MAX && tries < 100000; n++) {
    if (std::binary_search(used.begin(), used.end(), n)) continue;
    tries++;
    PcontactName(path, sizeof path, cacheDir, static_cast<int>(n));
    const int fd = open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPTFileMode);
    if (fd >= 0) {
      fchmod(fd, kPTFileMode);
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Nobody else can have opened a file that did not exist.
        DMESSAGEF(DMCsystem, "cannot lock contact image %s: %s", path, strerror(errno));
        close(fd);
        unlink(path);
        return false;
      }
      claimFd = fd;
      nextImgID = static_cast<int32_t>(n);
      sheetKeys.clear();
      return true;
    }
    if (errno != EEXIST) break;
  }
  DMESSAGEF(DMCresource, "cannot create contact image %s", path);
  return false;
}

// Gives up the claim on the sheet being filled. Its file goes when no
// thumbnail of the database is in it: never written, or emptied since by a
// deletion.
void PThumbnailer::EndClaim() {
  if (nextImgID > 0 && claimFd >= 0) {
    char path[1024];
    PcontactName(path, sizeof path, cacheDir, nextImgID);
    struct stat st;
    if (nextImage.IsEmpty() || (stat(path, &st) == 0 && st.st_size == 0)) unlink(path);
  }
  if (claimFd >= 0) close(claimFd);
  claimFd = -1;
}

// Removes what killed processes and unused claims left in the folder: empty
// sheet files that no live process holds a claim on, and temporary sheet
// files (written only under the folder's lock, which is held here). Only
// names of the cache's own patterns are considered. REQUIRES: the lock is
// held.
void PThumbnailer::RemoveLeftovers() {
  DIR *d = opendir(cacheDir);
  if (!d) return;
  std::vector<std::string> empty, temporary;
  while (const dirent *e = readdir(d)) {
    bool temp = false;
    if (PTsheetFileName(e->d_name, &temp) == 0) continue;
    (temp ? temporary : empty).push_back(InFolder(cacheDir, e->d_name));
  }
  closedir(d);
  for (const std::string &p : temporary) {
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(p.c_str());
  }
  for (const std::string &p : empty) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) continue;
    const int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A claim's lock is let go when its process ends.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && st.st_size == 0)
      unlink(p.c_str());
    close(fd);
  }
}

// --- the public operations -------------------------------------------------------------

bool PThumbnailer::FindThumbnail(DBRecord *out, const DBRecord &rec) {
  if (!HasKey(rec)) return false;
  const long nb = Key(rec, PDBFnbytes), h = Key(rec, PDBFhashval);
  // Thumbnails not yet synced are known only here. Looking here first needs no lock, so they are
  // found even while the cache is busy.
  for (const DBRecord &p : pending)
    if (TInt(p, PTDBFnbytes) == nb && TInt(p, PTDBFhashval) == h) {
      *out = p;
      return true;
    }
  Lock lock(this);
  // nThumbs is tested after the lock is taken, since reopening the database recounts it.
  return lock.ok() && nThumbs > 0 && FindStored(out, nb, h);
}

bool PThumbnailer::LoadThumbnail(_ImgStruct *image, const DBRecord &rec) {
  if (!cacheDir[0]) return false;
  DBRecord t(&tnHead);
  if (!FindThumbnail(&t, rec)) return false;
  const int id = static_cast<int>(TInt(t, PTDBFimageid));
  _ImgRect r;
  if (id < 1 || !GetRect(t, &r)) return false;
  lastSheet = id;
  lastRect = r;
  int limit = PThumbCell;
  _ImgStruct part{};
  _ImgStruct *dst = image;
  long crop[4];
  const long W = PDBgetField(rec, PDBFxsize).GetInt(), H = PDBgetField(rec, PDBFysize).GetInt();
  if (doCrop && PDBgetField(rec, PDBFcrop).Get(crop, 4) == 4 && W > 0 && H > 0) {
    const int tw = r.xright - r.xleft, th = r.ybottom - r.ytop;
    if (!PnewImage(image, static_cast<double>(th) / tw)) return false;
    PclearImage(image, bRGB);
    _ImgRect d = {static_cast<int32_t>(crop[0] * image->xres / W),
                  static_cast<int32_t>(crop[2] * image->xres / W),
                  static_cast<int32_t>(crop[1] * image->yres / H),
                  static_cast<int32_t>(crop[3] * image->yres / H)};
    d.xleft = std::max(d.xleft, 0);
    d.ytop = std::max(d.ytop, 0);
    d.xright = std::min(d.xright, image->xres);
    d.ybottom = std::min(d.ybottom, image->yres);
    if (PTcheckRect(d, image->xres, image->yres) && PsetSubimage(&part, image, &d)) {
      dst = &part;
      const _ImgRect t0 = r;
      r.xleft = t0.xleft + static_cast<int32_t>(crop[0] * tw / W);
      r.xright = t0.xleft + static_cast<int32_t>(crop[2] * tw / W);
      r.ytop = t0.ytop + static_cast<int32_t>(crop[1] * th / H);
      r.ybottom = t0.ytop + static_cast<int32_t>(crop[3] * th / H);
      limit = std::max(r.xright - r.xleft, r.ybottom - r.ytop);
    }
  }
  Touch(t);
  if (id == nextImgID) return nextImage.GetThumb(dst, r);
  const int s = DenomShift(dst, limit);
  int swapped = 0;
  PThumbList *tl = images[s];
  for (; tl && tl->GetID() != id; tl = tl->next)
    if (tl->Swapped()) swapped++;
  if (!tl) {
    tl = images[s] = new PThumbList(id, cacheDir, 1 << s, images[s]);
    if (swapped > 25) {
      int cleared = 0;
      for (PThumbList *p = tl; p->next;) {
        PThumbList *q = p->next;
        if (q->Swapped()) {
          p->next = q->next;
          q->next = nullptr;
          delete q;
          cleared++;
        } else {
          p = q;
        }
      }
      DMESSAGEF(DMCtrace, "Cleared %d swapped contacts", cleared);
    }
  }
  if (tl->GetThumb(dst, r)) return true;
  Forget(t);
  return false;
}

bool PThumbnailer::Cached(const DBRecord &rec) {
  if (!cacheDir[0]) return false;
  DBRecord t(&tnHead);
  return FindThumbnail(&t, rec);
}

bool PThumbnailer::HasThumbnail(const DBRecord &rec) {
  if (!cacheDir[0]) return false;
  DBRecord t(&tnHead);
  if (!FindThumbnail(&t, rec)) return false;
  const int id = static_cast<int>(TInt(t, PTDBFimageid));
  _ImgRect r;
  if (id < 1 || !GetRect(t, &r)) return false;
  lastSheet = id;
  lastRect = r;
  if (id != nextImgID) {
    char path[1024];
    struct stat st;
    if (!PcontactName(path, sizeof path, cacheDir, id) || stat(path, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      Forget(t);
      return false;
    }
  }
  Touch(t);
  return true;
}

void PThumbnailer::Touch(const DBRecord &t) {
  // The last use is refreshed in the database at the next sync, not here:
  // a cached thumbnail costs no database write.
  bool mine = false;
  for (DBRecord &p : pending)
    if (TInt(p, PTDBFnbytes) == TInt(t, PTDBFnbytes) &&
        TInt(p, PTDBFhashval) == TInt(t, PTDBFhashval)) {
      p.SetField(PTDBFlastuse, Now31());
      mine = true;
    }
  if (!mine) touched.emplace_back(TInt(t, PTDBFnbytes), TInt(t, PTDBFhashval));
}

void PThumbnailer::Forget(const DBRecord &t) {
  DMESSAGE(DMCwarning, "Missing thumbnail");
  Lock lock(this);
  if (lock.ok()) {
    std::vector<DBRecord> gone;
    DBRecord stored(&tnHead);
    if (FindStored(&stored, TInt(t, PTDBFnbytes), TInt(t, PTDBFhashval))) gone.push_back(stored);
    DeleteRecords(gone);
    DBSync();
  }
}

bool PThumbnailer::AddThumbnail(_ImgStruct *image, const DBRecord &rec, const _ImgStruct &thumb) {
  lastSource = kNone;
  if (!NewThumbnail(image, rec, nullptr, &thumb)) return false;
  lastSource = kMade;
  return true;
}

bool PThumbnailer::NewThumbnail(_ImgStruct *image, const DBRecord &rec, _ImgReader *ir,
                                const _ImgStruct *thumb) {
  if (!cacheDir[0] || !HasKey(rec)) return false;
  if (nextImage.IsFull() && !nextImage.IsEmpty()) {
    if (!SyncCache()) {
      DMESSAGE(DMCdata, "Cannot sync thumbnail cache");
      return false;
    }
    EndClaim();
    nextImage.ClearImage();
    pending.clear();
    sheetKeys.clear();
    nextImgID = 0;
  }
  if (nextImgID == 0) {
    Lock lock(this);
    if (!lock.ok() || !ClaimSheet()) return false;
  }
  _ImgRect r;
  if (!nextImage.AddThumb(image, &r, ir, thumb)) return false;
  DBRecord t(&PTDBFInfo);
  t.SetField(PTDBFnbytes, Key(rec, PDBFnbytes));
  t.SetField(PTDBFhashval, Key(rec, PDBFhashval));
  t.SetField(PTDBFimageid, static_cast<long>(nextImgID));
  t.SetField(PTDBFimagebytes, 0L);
  const long rv[4] = {r.xleft, r.ytop, r.xright, r.ybottom};
  t.SetField(PTDBFrect, rv, 4);
  t.SetField(PTDBFlastuse, Now31());
  pending.push_back(t);
  nThumbs++;
  lastSheet = nextImgID;
  lastRect = r;
  if (doCrop) ApplyCrop(image, rec);
  return true;
}

void PThumbnailer::ApplyCrop(_ImgStruct *image, const DBRecord &rec) {
  long c[4];
  const long W = PDBgetField(rec, PDBFxsize).GetInt(), H = PDBgetField(rec, PDBFysize).GetInt();
  if (PDBgetField(rec, PDBFcrop).Get(c, 4) != 4 || W <= 0 || H <= 0 || !image->img) return;
  const int w = image->xres, h = image->yres;
  const int x0 = std::clamp(static_cast<int>(c[0] * w / W), 0, w),
            x1 = std::clamp(static_cast<int>(c[2] * w / W), 0, w);
  const int y0 = std::clamp(static_cast<int>(c[1] * h / H), 0, h),
            y1 = std::clamp(static_cast<int>(c[3] * h / H), 0, h);
  const _ImgRect bands[4] = {{0, w, 0, y0}, {0, w, y1, h}, {0, x0, y0, y1}, {x1, w, y0, y1}};
  for (const _ImgRect &b : bands)
    if (b.xright > b.xleft && b.ybottom > b.ytop) PclearRect(image, &b, bRGB);
}

// Tries the cache, then makes and files a new thumbnail, then in some cases renders one without
// filing it. When all fail, image gets a generic icon and the result is false; lastSource tells
// which way was taken. A reader passed in stays open for the caller, while one opened here is
// closed here.
bool PThumbnailer::GetThumbnail(_ImgStruct *image, const DBRecord &rec, _ImgReader *ir) {
  lastSource = kNone;
  if (!cacheDir[0]) return false;
  if (LoadThumbnail(image, rec)) {
    lastSource = kCached;
    return true;
  }
  _ImgReader *own = nullptr;
  if (!ir) ir = own = PopenImageD(rec, true);
  if (!ir) {
    lastSource = kMissing;
    PgenericThumbnail(image, &rec, PTSmissing);
    return false;
  }
  bool ok = NewThumbnail(image, rec, ir);
  if (ok) {
    lastSource = kMade;
  } else if (!HasKey(rec) || lockWarned) {
    // No key to file it under, or the cache is busy: render it uncached.
    ok = PrenderImageR(image, ir, 1) != 0;
    if (ok) {
      if (doCrop) ApplyCrop(image, rec);
      lastSource = kMade;
      lastSheet = 0;
    }
  }
  if (!ok) {
    lastSource = kBad;
    PgenericThumbnail(image, &rec, PTSbad);
  }
  if (own) own->ri->Close(own);
  return ok;
}

// True means the cached thumbnail was served. An embedded preview or an icon is drawn too, but
// returns false, so a caller can tell a stopgap from the real one. Above 750000 thumbnails the
// cache is not consulted.
bool PThumbnailer::QuickThumb(_ImgStruct *image, const DBRecord &rec, _ImgReader *ir) {
  if (nThumbs <= 750000 && LoadThumbnail(image, rec)) return true;
  _ImgReader *own = nullptr;
  if (!ir) ir = own = PopenImageD(rec, true);
  if (!ir) {
    PgenericThumbnail(image, &rec, PTSmissing);
    return false;
  }
  bool got = false;
  if (ir->ri->GetThumbnail) {
    _ImgStruct prev{};
    prev.csp = &ICS_sRGB;
    if (ir->ri->GetThumbnail(ir, &prev) == IREnone) {
      got = PrenderImageI(image, &prev) != 0;
      PfreeImage(&prev);
    }
  }
  if (own) own->ri->Close(own);
  if (got) {
    if (doCrop) ApplyCrop(image, rec);
  } else {
    PgenericThumbnail(image, &rec, PTSgood);
  }
  return false;
}

void PThumbnailer::DeleteThumbnail(const DBRecord &rec) {
  if (!cacheDir[0] || !HasKey(rec)) return;
  const long nb = Key(rec, PDBFnbytes), h = Key(rec, PDBFhashval);
  for (const DBRecord &p : pending)
    if (TInt(p, PTDBFnbytes) == nb && TInt(p, PTDBFhashval) == h) {
      // The sheet being filled: it starts over, and the file claimed for it
      // stays claimed. Its records already in the database are among those
      // counted when made (also when taking the lock recounts them).
      Lock lock(this);
      nThumbs -= static_cast<int>(pending.size());
      pending.clear();
      nextImage.ClearImage();
      if (lock.ok()) {
        std::vector<DBRecord> same;
        if (FindSheetRecords(&same) > 0) {
          // They were written with the sheet, whose size they carry.
          long bytes = 0;
          for (const DBRecord &r : same) bytes += TInt(r, PTDBFimagebytes);
          const int before = nThumbs;
          if (DeleteRecords(same)) cacheSiz = std::max(0, cacheSiz - Kbytes(bytes));
          nThumbs = before;
        }
        DBSync();
      }
      return;
    }
  Lock lock(this);
  if (!lock.ok()) return;
  DBRecord t(&tnHead);
  if (!FindStored(&t, nb, h)) return;
  const int id = static_cast<int>(TInt(t, PTDBFimageid));
  if (id < 1) return;
  std::vector<DBRecord> same;
  if (FindByImage(&same, id, 50) < 0) {
    DMESSAGE(DMCassert, "AddSelector failed in DeleteThumbnail");
    return;
  }
  long bytes = 0;
  for (const DBRecord &r : same) bytes += TInt(r, PTDBFimagebytes);
  DeleteRecords(same);
  char path[1024];
  PcontactName(path, sizeof path, cacheDir, id);
  if (unlink(path) != 0 && errno != ENOENT)
    DMESSAGEF(DMCresource, "Cannot remove contact image '%s'", path);
  else
    cacheSiz -= Kbytes(bytes);
  // The sheet's number may be used again: forget its decoded copies.
  ReleaseLists();
  DBSync();
}

bool PThumbnailer::SyncCache() {
  if (!cacheDir[0]) return true;
  Lock lock(this);
  if (!lock.ok()) return false;
  return SyncLocked();
}

bool PThumbnailer::SyncLocked() {
  if (!nextImage.IsEmpty() && nextImgID > 0) {
    char path[1024], tmp[1100];
    PcontactName(path, sizeof path, cacheDir, nextImgID);
    snprintf(tmp, sizeof tmp, "%s.part.jpg", path);
    const int len = PTmakePrivateFile(tmp) ? nextImage.WriteImage(tmp) : 0;
    if (len < 1 || rename(tmp, path) != 0) {
      unlink(tmp);
      DMESSAGEF(DMCdata, "error writing contact image %s", path);
      return false;
    }
    std::vector<DBRecord> old;
    if (FindSheetRecords(&old) < 0) return false;
    long oldBytes = 0;
    for (const DBRecord &r : old) oldBytes += TInt(r, PTDBFimagebytes);
    DeleteRecords(old);
    const int n = static_cast<int>(pending.size());
    bool ok = true;
    for (int i = 0; i < n; i++) {
      DBRecord r = pending[i];
      r.SetField(PTDBFimagebytes, static_cast<long>(len / n + (i == 0 ? len % n : 0)));
      if (!AddRecord(r)) ok = false;
      sheetKeys.emplace_back(TInt(r, PTDBFnbytes), TInt(r, PTDBFhashval));
    }
    maxSheet = std::max<int64_t>(maxSheet, nextImgID);
    // The records were counted when made, those of an earlier write of the
    // sheet among them; DeleteRecords and AddRecord counted them again.
    nThumbs -= n - static_cast<int>(old.size());
    if (!ok) DMESSAGE(DMCdata, "Error adding new thumbnail record");
    // A sheet written again replaces its earlier size.
    cacheSiz += Kbytes(len) - Kbytes(oldBytes);
  }
  // Last uses of thumbnails served since the previous sync.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  const long now = Now31();
  for (const auto &k : touched) {
    DBRecord r(&tnHead);
    if (!FindStored(&r, k.first, k.second) || TInt(r, PTDBFlastuse) == now) continue;
    std::vector<DBRecord> one{r};
    if (!DeleteRecords(one)) continue;
    r.SetField(PTDBFlastuse, now);
    if (!AddRecord(r)) DMESSAGE(DMCdata, "Cannot alter thumbnail last use value");
  }
  touched.clear();
  PurgeLocked();
  return DBSync();
}

int PThumbnailer::PurgeCache() {
  // Tested first to avoid a needless turn. PurgeLocked tests again, as taking the lock may have
  // recounted cacheSiz.
  if (!cacheDir[0] || cacheMax < 1 || cacheSiz <= cacheMax) return 0;
  Lock lock(this);
  if (!lock.ok()) return 0;
  const int kb = PurgeLocked();
  DBSync();
  return kb;
}

// Sheets are gathered from the records that exist, whatever their numbers:
// one pass to weigh them, one to collect the records of those taken.
int PThumbnailer::PurgeLocked() {
  if (!cacheDir[0] || cacheMax < 1 || cacheSiz <= cacheMax) return 0;
  struct Sheet {
    int id = 0;
    long lu = 0, siz = 0;
  };
  std::unordered_map<int, Sheet> byID;
  std::vector<DBRecord> batch(kBatch, DBRecord(&tnHead));
  for (int start = 0;;) {
    const int got = tdb.GetRecords(batch.data(), kBatch, start);
    if (got <= 0) break;
    for (int i = 0; i < got; i++) {
      const int id = SheetOf(batch[i]);
      if (id < 1 || id == nextImgID) continue;  // the sheet being filled stays
      Sheet &s = byID[id];
      s.id = id;
      s.siz += TInt(batch[i], PTDBFimagebytes);
      s.lu = std::max(s.lu, TInt(batch[i], PTDBFlastuse));
    }
    start += got;
  }
  std::vector<Sheet> sheets;
  sheets.reserve(byID.size());
  for (const auto &e : byID) sheets.push_back(e.second);
  std::sort(sheets.begin(), sheets.end(), [](const Sheet &a, const Sheet &b) {
    if (a.lu != b.lu) return a.lu < b.lu;
    if (a.siz != b.siz) return a.siz > b.siz;
    return a.id < b.id;
  });
  const int target = std::max(cacheSiz - cacheMax, cacheSiz / 10);
  int taken = 0;
  size_t ntake = 0;
  while (ntake < sheets.size() && taken < target) taken += Kbytes(sheets[ntake++].siz);
  std::unordered_set<int> gone;
  for (size_t k = ntake; k-- > 0;) {
    char path[1024];
    PcontactName(path, sizeof path, cacheDir, sheets[k].id);
    if (unlink(path) != 0 && errno != ENOENT) {
      DMESSAGE(DMCwarning, "Cannot purge thumbnail cache: unlink failed");
      return 0;
    }
    gone.insert(sheets[k].id);
    cacheSiz -= Kbytes(sheets[k].siz);
  }
  std::vector<DBRecord> recs;
  int64_t maxLeft = nextImgID;
  for (int start = 0;;) {
    const int got = tdb.GetRecords(batch.data(), kBatch, start);
    if (got <= 0) break;
    for (int i = 0; i < got; i++) {
      const int id = SheetOf(batch[i]);
      if (gone.count(id))
        recs.push_back(batch[i]);
      else
        maxLeft = std::max<int64_t>(maxLeft, id);
    }
    start += got;
  }
  // Numbering goes on above the sheets left (from 1 again when none is);
  // records that could not be deleted keep their numbers out of use.
  if (DeleteRecords(recs)) maxSheet = maxLeft;
  ReleaseLists();
  if (cacheSiz <= 0) cacheSiz = 0;
  return taken;
}

std::string PdefaultThumbnailFolder() {
  const char *xdg = getenv("XDG_CACHE_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = std::string(home) + "/.cache";
  }
  if (mkdir(base.c_str(), kPTFolderMode) == 0) chmod(base.c_str(), kPTFolderMode);
  base += "/ostravue";
  if (mkdir(base.c_str(), kPTFolderMode) == 0) chmod(base.c_str(), kPTFolderMode);
  return base + "/thumbnails";
}
