// A simulated disk under the database file layer, for crash and failure
// tests. Every file has the bytes a running process sees and the bytes that
// would survive a power loss; fsync copies the first to the second, and a
// folder sync makes names created or removed in it durable.
//
// Every write, fsync or truncation is an "operation", counted from 0. A test
// can
//   - crash at operation k: the operation happens (or, for a torn crash, a
//     write reaches the durable disk only in part), then everything later
//     fails with EIO, as for a process that is gone; Restart() then brings
//     up what the disk holds after the crash;
//   - fail operation k (or every operation from k on) with an error code,
//     the process running on;
//   - deny writing to a file, as a file mode does to a user without
//     privileges: it is not Writable and opening it to write fails with
//     EACCES.
#ifndef OSTRAVUE_TESTS_DBSIMFS_H
#define OSTRAVUE_TESTS_DBSIMFS_H

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "db/dbfile.h"

namespace simfs {

enum CrashKind {
  kLoseUnsynced,  // power loss: only what was synced survives
  kKeepWritten,   // the process is killed: everything written survives
  kTornWrite,     // power loss in the middle of the crashing write: its
                  // first half reaches the disk on top of what was synced
};

class SimFS : public DBFileSystem {
 public:
  struct Node {
    std::string cur, dur;
    bool curExists = false, durExists = false;
  };

  long ops = 0;       // operations so far
  long crashAt = -1;  // crash at this operation
  CrashKind crashKind = kLoseUnsynced;
  bool crashed = false;
  long failAt = -1;         // fail this operation ...
  bool failOnward = false;  // ... or every one from it on
  int failErr = ENOSPC;
  std::map<std::string, Node> files;
  std::set<std::string> readOnly;  // files whose mode denies writing

  // After a crash: the disk as the next boot finds it, and a healthy system.
  void Restart() {
    for (auto &[name, n] : files) {
      if (crashKind == kKeepWritten) {
        n.dur = n.cur;
        n.durExists = n.curExists;
      }
      n.cur = n.dur;
      n.curExists = n.durExists;
    }
    crashed = false;
    crashAt = failAt = -1;
    ops = 0;
  }
  std::string Durable(const std::string &path) const {
    auto it = files.find(path);
    return it == files.end() || !it->second.durExists ? std::string() : it->second.dur;
  }
  std::string Current(const std::string &path) const {
    auto it = files.find(path);
    return it == files.end() || !it->second.curExists ? std::string() : it->second.cur;
  }
  bool ExistsNow(const std::string &path) const {
    auto it = files.find(path);
    return it != files.end() && it->second.curExists;
  }

  // Decides the fate of one operation: 0 to do it, else the error code.
  // torn is set when the operation is a write to be torn.
  int Begin(bool *torn = nullptr) {
    if (crashed) return EIO;
    const long k = ops++;
    if (k == failAt || (failOnward && failAt >= 0 && k > failAt)) return failErr;
    if (k == crashAt) {
      crashed = true;
      if (torn) *torn = crashKind == kTornWrite;
    }
    return 0;
  }

  class File : public DBFile {
   public:
    File(SimFS *fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    Node &N() { return fs_->files[path_]; }
    long Read(int64_t off, void *buf, size_t n) override {
      if (fs_->crashed) return err_ = EIO, -1;
      const std::string &c = N().cur;
      if (off >= static_cast<int64_t>(c.size())) return 0;
      const size_t k = std::min(n, c.size() - static_cast<size_t>(off));
      memcpy(buf, c.data() + off, k);
      return static_cast<long>(k);
    }
    bool Write(int64_t off, const void *buf, size_t n) override {
      bool torn = false;
      if (int e = fs_->Begin(&torn)) return err_ = e, false;
      Put(&N().cur, off, buf, n);
      if (torn) Put(&N().dur, off, buf, n / 2);
      return true;
    }
    bool Sync() override {
      if (int e = fs_->Begin()) return err_ = e, false;
      N().dur = N().cur;
      return true;
    }
    bool Truncate(int64_t len) override {
      if (int e = fs_->Begin()) return err_ = e, false;
      N().cur.resize(static_cast<size_t>(len), '\0');
      return true;
    }
    int64_t Length() override { return static_cast<int64_t>(N().cur.size()); }
    bool Lock(DBLockKind, bool) override { return true; }
    void Unlock(DBLockKind) override {}
    bool WriterElsewhere() override { return false; }

   private:
    static void Put(std::string *s, int64_t off, const void *buf, size_t n) {
      if (s->size() < off + n) s->resize(off + n, '\0');
      memcpy(s->data() + off, buf, n);
    }
    SimFS *fs_;
    std::string path_;
  };

  std::unique_ptr<DBFile> Open(const std::string &path, DBOpenMode mode, int *err) override {
    Node &n = files[path];
    if (mode == DBOcreateNew && n.curExists) return Fail(err, EEXIST);
    if ((mode == DBOread || mode == DBOwrite) && !n.curExists) return Fail(err, ENOENT);
    if (mode != DBOread && n.curExists && readOnly.count(path)) return Fail(err, EACCES);
    if (!n.curExists) {
      if (crashed) return Fail(err, EIO);
      n.curExists = true;
      n.cur.clear();
      if (!n.durExists) n.dur.clear();
    }
    return std::make_unique<File>(this, path);
  }
  std::unique_ptr<DBFile> OpenScratch(int *err) override {
    return Open("(scratch " + std::to_string(++scratch_) + ")", DBOcreate, err);
  }
  int64_t FileSize(const std::string &path) override {
    return ExistsNow(path) ? static_cast<int64_t>(files[path].cur.size()) : -1;
  }
  bool Writable(const std::string &path) override {
    return ExistsNow(path) && !readOnly.count(path);
  }
  bool Remove(const std::string &path) override {
    if (crashed || !ExistsNow(path)) return false;
    files[path].curExists = false;
    return true;
  }
  bool Rename(const std::string &from, const std::string &to) override {
    if (crashed || !ExistsNow(from)) return false;
    // The file's bytes move with it; the new name, and the old one's
    // absence, are durable after a folder sync.
    Node &src = files[from], &dst = files[to];
    dst.cur = src.cur;
    dst.dur = src.dur;
    dst.curExists = true;
    src.curExists = false;
    return true;
  }
  bool SyncFolderOf(const std::string &) override {
    if (Begin()) return false;
    for (auto &[name, n] : files) n.durExists = n.curExists;
    return true;
  }

 private:
  static std::unique_ptr<DBFile> Fail(int *err, int e) {
    if (err) *err = e;
    return nullptr;
  }
  int scratch_ = 0;
};

}  // namespace simfs

#endif
