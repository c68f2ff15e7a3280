// The POSIX implementation of the database file interface.
//
// Locks are open-file-description locks (F_OFD_SETLK): unlike classic
// process-wide fcntl locks they are not dropped when some other descriptor
// of the same file is closed, and two opens in one process exclude each
// other as two processes do. They sit on single bytes far beyond any real
// file length, so they never touch a reader's byte-range locks on data.
#include "db/dbfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Still fits a signed 64-bit off_t with room for the byte after it. Locking past the end of a file
// is permitted and does not lengthen it.
constexpr off_t kLockBase = off_t{1} << 62;

// DBLwriter has a byte to itself and all other kinds share the next one, so shared and exclusive
// transaction locks conflict with each other but never with the writer lock.
off_t LockByte(DBLockKind kind) {
  return kind == DBLwriter ? kLockBase : kLockBase + 1;
}

// A kill point for the tests of processes killed while they write: with
// OSTRAVUE_DB_KILL_AT=N in its environment, a process kills itself (SIGKILL:
// nothing is cleaned up, as after a kill from outside) just before its Nth
// change to a file through this layer (a write, sync, truncation, removal,
// rename or folder sync), counted from 1, so that a test stops a writer at
// the point it means to on any machine. Unset, or not a positive number:
// nothing happens.
void KillPoint() {
  static const long at = [] {
    const char *v = getenv("OSTRAVUE_DB_KILL_AT");
    return v ? strtol(v, nullptr, 10) : 0L;
  }();
  static std::atomic<long> changes{0};
  if (at > 0 && changes.fetch_add(1, std::memory_order_relaxed) + 1 == at) raise(SIGKILL);
}

class PosixFile : public DBFile {
 public:
  // Takes ownership of fd. Closing it in the destructor also drops the locks taken through it.
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }

  // pread may deliver less than asked, so the loop runs until n bytes or end of file. With 60
  // bytes left and n = 100, the first turn reads 60, the second gets 0, and the result is 60: a
  // short count means end of file, -1 an error.
  long Read(int64_t off, void *buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = pread(fd_, static_cast<char *>(buf) + done, n - done, off + done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        err_ = errno;
        return -1;
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return static_cast<long>(done);
  }

  bool Write(int64_t off, const void *buf, size_t n) override {
    KillPoint();
    size_t done = 0;
    while (done < n) {
      ssize_t r = pwrite(fd_, static_cast<const char *>(buf) + done, n - done, off + done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        err_ = r < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<size_t>(r);
    }
    return true;
  }

  bool Sync() override {
    KillPoint();
    if (fdatasync(fd_) == 0) return true;
    err_ = errno;
    return false;
  }

  bool Truncate(int64_t len) override {
    KillPoint();
    if (ftruncate(fd_, len) == 0) return true;
    err_ = errno;
    return false;
  }

  int64_t Length() override {
    struct stat st;
    if (fstat(fd_, &st) == 0) return st.st_size;
    err_ = errno;
    return -1;
  }

  // Zeroing the struct matters: open-file-description locks require l_pid to be 0. A write lock
  // also needs a descriptor open for writing, so it fails on a DBOread file.
  bool Lock(DBLockKind kind, bool wait) override {
    struct flock fl = {};
    fl.l_type = kind == DBLtxnShared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = LockByte(kind);
    fl.l_len = 1;
    for (;;) {
      if (fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
      if (errno == EINTR) continue;
      // A held lock may be reported as either code; callers see only EAGAIN.
      err_ = errno == EACCES ? EAGAIN : errno;
      return false;
    }
  }

  void Unlock(DBLockKind kind) override {
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = LockByte(kind);
    fl.l_len = 1;
    fcntl(fd_, F_OFD_SETLK, &fl);
  }

  // Asks whether a write lock could be placed, without placing it. A lock held through this same
  // object does not conflict, so only other opens count.
  bool WriterElsewhere() override {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = LockByte(DBLwriter);
    fl.l_len = 1;
    if (fcntl(fd_, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
  }

 private:
  int fd_;
};

class PosixFileSystem : public DBFileSystem {
 public:
  std::unique_ptr<DBFile> Open(const std::string &path, DBOpenMode mode, int *err) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case DBOread:
        flags |= O_RDONLY;
        break;
      case DBOwrite:
        flags |= O_RDWR;
        break;
      case DBOcreate:
        // Without O_TRUNC, an existing file keeps its contents.
        flags |= O_RDWR | O_CREAT;
        break;
      case DBOcreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
      if (err) *err = errno;
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
  }

  std::unique_ptr<DBFile> OpenScratch(int *err) override {
    const char *dir = getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    int fd = open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::string tmpl = d + "/ostravue-snap.XXXXXX";
      fd = mkostemp(tmpl.data(), O_CLOEXEC);
      // The open descriptor keeps the unlinked file alive until it is closed.
      if (fd >= 0) unlink(tmpl.c_str());
    }
    if (fd < 0) {
      if (err) *err = errno;
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
  }

  int64_t FileSize(const std::string &path) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
  }

  bool Writable(const std::string &path) override { return access(path.c_str(), W_OK) == 0; }

  bool Remove(const std::string &path) override {
    KillPoint();
    return unlink(path.c_str()) == 0;
  }

  bool Rename(const std::string &from, const std::string &to) override {
    KillPoint();
    return rename(from.c_str(), to.c_str()) == 0;
  }

  bool SyncFolderOf(const std::string &path) override {
    KillPoint();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
  }
};

}  // namespace

DBFileSystem *DBFileSystem::Posix() {
  static PosixFileSystem fs;
  return &fs;
}
