// The file I/O under a database file: positioned reads and writes, fsync,
// truncation, length and advisory locks, behind one small interface, so that
// the journal above it can be run against a simulated disk that loses
// unsynced writes, tears the last one or fails with ENOSPC or EIO.
//
// Every call reports failure by its result and leaves the operating system's
// error code in Error(); nothing here writes messages: the caller knows what
// the file is for and reports once.
//
// Locks are advisory and belong to the open file (not to the process), so a
// second open of the same file in the same process is a second holder:
//   DBLwriter      exclusive, held by a writable open for its whole life;
//                  a second writer fails to take it
//   DBLtxnShared   shared, taken by a reader while it copies a consistent
//                  snapshot of a database that a live writer has open
//   DBLtxn         exclusive, held by the writer from the first write after a
//                  sync until the next sync is complete
#ifndef OSTRAVUE_DBFILE_H
#define OSTRAVUE_DBFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum DBLockKind { DBLwriter, DBLtxnShared, DBLtxn };

class DBFile {
 public:
  virtual ~DBFile() = default;
  // Reads up to n bytes at off; the count read (short only at the end of the
  // file), -1 on error.
  virtual long Read(int64_t off, void *buf, size_t n) = 0;
  // Writes all n bytes at off, extending the file as needed.
  virtual bool Write(int64_t off, const void *buf, size_t n) = 0;
  // Makes everything written so far durable.
  virtual bool Sync() = 0;
  virtual bool Truncate(int64_t len) = 0;
  // -1 on error.
  virtual int64_t Length() = 0;
  // Takes a lock; with wait false a lock held elsewhere fails at once with
  // Error() EAGAIN. Unlock never fails.
  virtual bool Lock(DBLockKind kind, bool wait) = 0;
  virtual void Unlock(DBLockKind kind) = 0;
  // True when another open file holds DBLwriter (a live writer).
  virtual bool WriterElsewhere() = 0;
  int Error() const { return err_; }

 protected:
  int err_ = 0;
};

enum DBOpenMode {
  DBOread,       // existing file, read only
  DBOwrite,      // existing file, read and write
  DBOcreate,     // read and write, created when missing
  DBOcreateNew,  // read and write, must not exist yet (never follows a link)
};

class DBFileSystem {
 public:
  virtual ~DBFileSystem() = default;
  // Null on failure, with the error code in *err when err is given.
  virtual std::unique_ptr<DBFile> Open(const std::string &path, DBOpenMode mode,
                                       int *err = nullptr) = 0;
  // A scratch file without a name, deleted when closed.
  virtual std::unique_ptr<DBFile> OpenScratch(int *err = nullptr) = 0;
  // Length of a regular file; -1 when path is missing or not a regular file.
  virtual int64_t FileSize(const std::string &path) = 0;
  virtual bool Writable(const std::string &path) = 0;
  virtual bool Remove(const std::string &path) = 0;
  // Renames from to to, replacing to; not durable until the folder is synced.
  virtual bool Rename(const std::string &from, const std::string &to) = 0;
  // Makes the creation or removal of names in path's folder durable.
  virtual bool SyncFolderOf(const std::string &path) = 0;

  // The operating system's files.
  static DBFileSystem *Posix();
};

#endif
