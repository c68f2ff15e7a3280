// The rollback journal of a database file and the stream buffer that keeps
// it. A database (DBHeader, DBAccess) reads and writes a std::iostream; a
// stream over DBJournalBuf makes every change between two syncs all or
// nothing on disk:
//
//   - writes are collected in memory (a few MiB at most) and reach the file
//     in batches; before a batch overwrites bytes that were on disk at the
//     last sync, those bytes go to the journal, "NAME-journal" beside the
//     database, and the journal is made durable first;
//   - the stream's sync (std::iostream::flush) is the sync point: remaining
//     writes go out, the database is made durable, and the journal is
//     retired (emptied and made durable). Emptying the journal is the commit;
//   - a failed write, fsync or truncation puts the buffer into a failed state
//     for good: the database is rolled back to its last sync at once (or,
//     when even that fails, the journal is left for the next open to roll
//     back), and every later write fails until the file is opened again.
//
// The journal format is drawn at the top of dbjournal.cpp.
//
// Single-threaded.
#ifndef OSTRAVUE_DBJOURNAL_H
#define OSTRAVUE_DBJOURNAL_H

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/dbfile.h"

// The journal's path for a database at path.
std::string DBJournalPath(const std::string &path);

// What a journal file holds, read back.
struct DBJournalImage {
  struct Entry {
    int64_t offset;
    std::vector<char> bytes;
  };
  int64_t length = 0;  // the database's length at its last sync
  std::vector<Entry> entries;
};

enum DBJournalState {
  DBJSnone,   // no journal, an empty one, or one whose header is incomplete
              // or fails its checksum (nothing was overwritten under it)
  DBJShot,    // a valid journal: the database must be rolled back
  DBJSerror,  // the journal could not be read
};

// Reads a journal. A hot journal yields every entry up to the first one that
// is incomplete or fails its checksum: entries are made durable before the
// bytes they save are overwritten, so nothing after a bad entry was.
DBJournalState DBReadJournal(DBFile *journal, DBJournalImage *image);

// Writes the saved bytes back, cuts the database to its synced length and
// makes that durable. False (with the database's error code) on failure.
bool DBRollBack(DBFile *db, const DBJournalImage &image);

class DBJournalBuf : public std::streambuf {
 public:
  // A writable buffer over db (whose DBLwriter lock the caller holds), with
  // its journal at journalPath; journaling false writes in place with the
  // same syncs (for comparison only).
  DBJournalBuf(DBFileSystem *fs, std::unique_ptr<DBFile> db, std::string journalPath,
               bool journaling = true);
  // A read-only buffer over db; reads see the state image describes when one
  // is given (a database with a hot journal that must not be written).
  DBJournalBuf(std::unique_ptr<DBFile> db, std::unique_ptr<DBJournalImage> image);
  // Without a sync, the changes since the last one are dropped: the database
  // is rolled back, as the next open would do.
  ~DBJournalBuf() override;
  DBJournalBuf(const DBJournalBuf &) = delete;
  DBJournalBuf &operator=(const DBJournalBuf &) = delete;

  bool Failed() const { return failed_; }
  DBFile *File() const { return db_.get(); }
  // Syncs that wrote to the file since the buffer was made.
  uint64_t Commits() const { return commits_; }
  // Between Release and Resume the buffer stands still for another process
  // to write the file: Release syncs and removes the retired journal (false,
  // with the buffer failed, when the sync fails); until Resume every write
  // fails and nothing touches the files. The caller gives up and retakes the
  // writer lock around them.
  bool Release();
  void Resume();
  // Batches reach the file once this many bytes are waiting (8 MiB; tests
  // lower it to make every block write a batch of its own).
  static size_t maxPending;

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char *s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override;
  int sync() override;

 private:
  struct Extent {
    int64_t offset;
    std::vector<char> bytes;
  };
  int64_t Here() const { return pos_ + (gptr() - eback()); }
  void Seek(int64_t pos);
  int64_t LogicalLength() const { return length_; }
  // Reads the current content (file, read-only overlay and waiting writes).
  long ReadAt(int64_t off, char *buf, size_t n);
  bool WriteAt(int64_t off, const char *buf, size_t n);
  // Forgets the waiting writes and gives back their charge.
  void DropPending();
  bool BeginTransaction();
  bool WriteBatch();
  bool Commit();
  // Reports what failed, rolls back and enters the failed state. False.
  bool Fail(const char *what, int err);
  void RollBackNow();

  DBFileSystem *fs_ = nullptr;
  std::unique_ptr<DBFile> db_;
  std::string jpath_;
  std::unique_ptr<DBFile> journal_;
  bool writable_ = false;
  bool journaling_ = true;
  bool failed_ = false;
  bool inTxn_ = false;           // the journal holds a header for this transaction
  bool dirty_ = false;           // the file was written since the last sync
  bool needFolderSync_ = false;  // the journal file was just created
  bool released_ = false;
  uint64_t commits_ = 0;
  int64_t pos_ = 0;           // file offset of eback(), or the position
  int64_t length_ = 0;        // logical length, waiting writes included
  int64_t syncedLength_ = 0;  // the length at the last sync
  int64_t jlength_ = 0;       // bytes in the journal
  uint32_t nonce_ = 0;
  std::unordered_set<int64_t> saved_;  // pages already in the journal
  // Writes waiting for the next batch; their bytes are charged to the
  // memory budget (cache.h) while they wait.
  std::vector<Extent> pending_;
  size_t pendingBytes_ = 0;
  std::unique_ptr<DBJournalImage> overlay_;
  std::vector<char> gbuf_;
};

#endif
