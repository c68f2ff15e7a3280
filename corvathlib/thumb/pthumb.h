// The thumbnail cache: thumbnails of catalog images in JPEG contact sheets,
// keyed by image content (file size and hash) so that they survive moves
// and renames and are shared by every catalog, found through the thumbnail
// database tncache.ctg, and purged whole sheets at a time, least recently
// used first, to stay within a budget.
//
// Cache folder:
//   tncache.ctg      the thumbnail database (see ptdb.h)
//   tncache.lock     the file whose advisory lock guards the database and
//                    the sheet numbering between processes
//   C000000001.jpg   contact sheets (see pthumbsheet.h)
//
// Two processes may share one folder. Every read or write of the database
// happens under the lock: the database is journaled (db/dbfilestream.h) and
// its writer lock is held only while the folder lock is, so processes take
// turns as writers; each turn ends with a sync, so a crash or an I/O error
// loses at most that turn's changes, and the next turn rolls them back. The
// lock file holds a count of the turns that changed the database (8 bytes,
// little-endian); a process that finds the count moved since its own last
// turn reopens the database to see the other's changes. The sheet being
// filled is private to its process until it is written: its number is
// claimed by creating the sheet file exclusively and holding an advisory
// lock on it, and its records join the database only together with the
// written sheet, so another process never finds a record whose sheet is not
// on disk. Sheet numbers are claimed above every number the database holds,
// so the records of the sheet being filled are only those this process
// wrote for it.
//
// The folder holds thumbnails of private photographs: it is mode 0700 and
// every file made in it (sheets, the database and its journal, the lock
// file, temporary files) 0600, whatever the umask. Opening the cache removes
// what a killed process or an unused claim left: empty sheet files nobody
// holds a claim on, and temporary sheet files (C%09d.jpg.part.jpg). Nothing
// else in the folder is touched.
#ifndef OSTRAVUE_PTHUMB_H
#define OSTRAVUE_PTHUMB_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/dbaccess.h"
#include "db/dbfilestream.h"
#include "db/dbrecord.h"
#include "thumb/ptdb.h"
#include "thumb/pthumbsheet.h"

// What a generic thumbnail shows.
enum PTStatus { PTSgood = 0, PTSmissing = 1, PTSbad = 2 };

// The generic icon: 80 x 80 gray levels.
constexpr int PThumbIconWidth = 80;

class PThumbnailer {
 public:
  // The database goes through fs (null: the operating system's files); the
  // lock file and the sheets are always the operating system's.
  explicit PThumbnailer(const char *folder = nullptr, DBFileSystem *fs = nullptr);
  // Writes the sheet being filled and syncs the database.
  ~PThumbnailer();
  PThumbnailer(const PThumbnailer &) = delete;
  PThumbnailer &operator=(const PThumbnailer &) = delete;

  // Closes any open cache and opens the one in folder (created with mode
  // 0700 when missing; an existing folder is made 0700 when it is empty or
  // already a thumbnail cache). False, with the cache off, for a null or
  // empty folder or one that cannot be used.
  bool SetCacheDirectory(const char *folder);
  const char *GetCacheDirectory() const { return cacheDir; }
  // Budget in KB; 0 or less means no purging.
  void SetCacheSize(int kb);

  // A thumbnail of the record's image into image (wanted size and a 24-bit
  // RGB space set by the caller), from the cache or made and cached; the
  // generic icon when that is impossible (then false). ir may be null.
  bool GetThumbnail(_ImgStruct *image, const DBRecord &rec, _ImgReader *ir = nullptr);
  // True only when the thumbnail came from the cache; otherwise a fast
  // substitute (the file's embedded preview, or the generic icon) and false.
  bool QuickThumb(_ImgStruct *image, const DBRecord &rec, _ImgReader *ir = nullptr);
  // Whether the cache holds the record's thumbnail, without reading its
  // sheet: its entry is in the database and its sheet file is there (an
  // entry whose sheet is gone is dropped, as a failed read drops it). Counts
  // as a use of the thumbnail, and sets LastSheet and LastRect.
  bool HasThumbnail(const DBRecord &rec);
  // Whether the database has an entry for the record: no sheet looked at,
  // no use counted (for a scan of many records that shows none of them).
  bool Cached(const DBRecord &rec);
  // Files a thumbnail rendered elsewhere (at most 320 x 320, 24-bit RGB),
  // for example by a worker process, as the record's; image then gets it
  // at image's wanted size as GetThumbnail would give it.
  bool AddThumbnail(_ImgStruct *image, const DBRecord &rec, const _ImgStruct &thumb);
  // Deletes the record's thumbnail, with the rest of its sheet.
  void DeleteThumbnail(const DBRecord &rec);
  // Writes the sheet being filled, purges when over budget, syncs the
  // database. True without a folder.
  bool SyncCache();
  // Deletes least recently used sheets down to the budget (at least a tenth
  // of the cache); the KB selected.
  int PurgeCache();

  // Where the last GetThumbnail's thumbnail came from.
  enum Source { kNone, kCached, kMade, kMissing, kBad };
  Source LastSource() const { return lastSource; }
  // The last thumbnail's sheet number and rectangle (kCached, kMade).
  int LastSheet() const { return lastSheet; }
  const _ImgRect &LastRect() const { return lastRect; }

  int NumThumbs() const { return nThumbs; }
  int CacheKB() const { return cacheSiz; }

  bool doCrop = true;     // apply the record's crop (cropped-away parts in bRGB)
  bool doOrient = false;  // thumbnails stay unrotated; the browser rotates
  uint8_t bRGB[3] = {200, 200, 200};

  // Seconds to wait for another process's lock before working without the
  // cache for that request.
  static double lockWait;

  // Internal steps, public for the tests.
  bool FindThumbnail(DBRecord *out, const DBRecord &rec);
  bool LoadThumbnail(_ImgStruct *image, const DBRecord &rec);
  bool NewThumbnail(_ImgStruct *image, const DBRecord &rec, _ImgReader *ir,
                    const _ImgStruct *thumb = nullptr);
  void ApplyCrop(_ImgStruct *image, const DBRecord &rec);

 private:
  class Lock;
  bool OpenDB();
  void CloseDB();
  // A use of the thumbnail of database entry t, written at the next sync.
  void Touch(const DBRecord &t);
  // Drops entry t, whose sheet cannot be read.
  void Forget(const DBRecord &t);
  bool Fresh();
  void EndTurn();
  uint64_t ReadTurns() const;
  std::string DBPath() const;
  bool SetAside(const char *why);
  bool SyncLocked();
  int PurgeLocked();
  bool ClaimSheet();
  std::vector<int> UsedSheets();
  void EndClaim();
  void RemoveLeftovers();
  int FindSheetRecords(std::vector<DBRecord> *out);
  bool FindStored(DBRecord *out, long nbytes, long hash);
  int FindByImage(std::vector<DBRecord> *out, int id, int max);
  bool DeleteRecords(const std::vector<DBRecord> &recs);
  bool AddRecord(const DBRecord &r);
  bool DBSync();
  void ReleaseLists();

  char cacheDir[512] = {};
  int32_t cacheMax = 0;
  std::unique_ptr<DBFileSystem> privateFS;  // dbFS: the given one, making files 0600
  DBFileSystem *dbFS;
  std::unique_ptr<DBFileStream> dbfs;
  PTDBHeader tnHead;
  DBAccess tdb;
  // The database as this process last left it: the lock file's count of
  // changing turns, the file's length, the stream's commits so far; stale
  // when a sync failed (the file went back to its last sync).
  uint64_t dbTurns = 0;
  int64_t dbSize = -1;
  uint64_t dbCommits = 0;
  bool dbStale = false;
  int lockFd = -1;
  bool lockWarned = false;
  int32_t cacheSiz = 0;
  int32_t nThumbs = 0;
  int32_t nextImgID = 0;  // the sheet being filled; 0 until claimed
  // At least the largest sheet number of the database (of its records when
  // this process last read them all, and of every sheet it wrote since).
  int64_t maxSheet = 0;
  int claimFd = -1;  // holds the advisory lock on the claimed sheet's file
  PThumbList *images[4] = {};
  PThumbImage nextImage;
  std::vector<DBRecord> pending;  // records of the sheet being filled
  // Keys of every record written for the sheet being filled since it was
  // claimed: its records in the database are among them.
  std::vector<std::pair<long, long>> sheetKeys;
  std::vector<std::pair<long, long>> touched;  // keys served from the cache since the last sync
  Source lastSource = kNone;
  int lastSheet = 0;
  _ImgRect lastRect{};
};

// The default cache folder: $XDG_CACHE_HOME/ostravue/thumbnails, or
// ~/.cache/ostravue/thumbnails; empty when neither variable is usable.
std::string PdefaultThumbnailFolder();

// Draws the generic icon into image (24-bit RGB layout): gray for PTSgood,
// tinted red otherwise, with white specks for PTSbad.
bool PgenericThumbnail(_ImgStruct *image, const DBRecord *rec, PTStatus status);

#endif
