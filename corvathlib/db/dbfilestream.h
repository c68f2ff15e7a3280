// Opening a database file safely: the stream a DBHeader and DBAccess work
// on, with the rollback journal (dbjournal.h), the one-writer lock and the
// recovery of an interrupted run.
//
//   writable open   takes the writer lock (another writer: DBFSbusy, nothing
//                   reported, so the caller can offer read-only); a hot
//                   journal is rolled back first and reported; then every
//                   change between two syncs is journaled
//   read-only open  never writes. With a hot journal and no live writer, the
//                   rolled-back state is read (the journal's saved bytes laid
//                   over the file). With a live writer, a consistent snapshot
//                   is copied to a scratch file between two of its syncs
//                   (waiting up to a few seconds for a sync to finish) and
//                   read from there. Otherwise the file is read in place.
//
// A database is synced by flushing the stream; a sync that fails leaves the
// file at its last synced state and the stream failed for good.
//
// A database that several processes write in turn, each while it holds a
// lock of its own (a folder lock), is opened for writing under that lock
// and released before the lock is: Release syncs and gives up the writer
// lock and the journal; Retake, under the lock again, takes the writer lock
// back and rolls back a hot journal that another process left.
#ifndef OSTRAVUE_DBFILESTREAM_H
#define OSTRAVUE_DBFILESTREAM_H

#include <iostream>
#include <memory>
#include <string>

#include "db/dbfile.h"
#include "db/dbjournal.h"

enum DBFSResult {
  DBFSopened,
  DBFSmissing,  // the file is not there (or, creating, is already there)
  DBFSbusy,     // another process has it open for writing
  DBFSfailed,   // anything else; reported
};

class DBFileStream : public std::iostream {
 public:
  enum Mode { kRead, kWrite, kCreate };
  // Opens path (a null fs means the operating system's files). On failure
  // null, with the reason in *result and the error code in *err; only
  // DBFSfailed has been reported.
  static std::unique_ptr<DBFileStream> Open(DBFileSystem *fs, const std::string &path, Mode mode,
                                            DBFSResult *result, int *err = nullptr);
  // Writes in place with the same syncs, without the journal: for measuring
  // the journal's cost only.
  static bool journaling;

  ~DBFileStream() override;
  bool Failed() const { return buf_->Failed(); }
  // Syncs that wrote to the file since it was opened.
  uint64_t Commits() const { return buf_->Commits(); }

  // Writable streams only. False when the sync failed (reported; the stream
  // is then failed for good). Until Retake, writes fail.
  bool Release();
  // DBFSopened, with *rolledBack true when a hot journal was rolled back (the
  // file then differs from what the caller last saw); DBFSbusy when another
  // writer holds the file, nothing reported; DBFSfailed (reported), or for a
  // failed stream. After anything but DBFSopened the stream stays released.
  DBFSResult Retake(bool *rolledBack);

 private:
  DBFileStream(std::unique_ptr<DBJournalBuf> buf, DBFileSystem *fs, std::string path);
  std::unique_ptr<DBJournalBuf> buf_;
  DBFileSystem *fs_;
  std::string path_;
};

#endif
