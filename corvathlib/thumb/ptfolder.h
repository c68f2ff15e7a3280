// The thumbnail folder's own files: everything the cache makes there is the
// owner's alone whatever the umask, and only names the cache itself makes
// are ever taken for its own.
#ifndef OSTRAVUE_PTFOLDER_H
#define OSTRAVUE_PTFOLDER_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "db/dbfile.h"

constexpr mode_t kPTFileMode = 0600, kPTFolderMode = 0700;

// Creates (or truncates) path as a private file for a writer that opens it
// by name afterwards: the writer's own creation mode would follow the umask.
bool PTmakePrivateFile(const char *path);

// Makes folder the owner's alone. A folder made here always is; an existing
// one only when it is empty (made just before by whoever chose it) or
// already holds the thumbnail database dbName, never when it holds anything
// else.
void PTmakePrivateFolder(const char *folder, const char *dbName);

// The sheet number a folder entry is named after (0 for none), and whether
// the name is that of a sheet's temporary file: exactly the names this cache
// makes, "C%09d.jpg" and "C%09d.jpg.part.jpg".
int PTsheetFileName(const char *name, bool *temporary);

// The database's files through another file system, made private as they
// are created: the journal comes and goes with the database's own writes.
class PTPrivateFileSystem : public DBFileSystem {
 public:
  explicit PTPrivateFileSystem(DBFileSystem *fs);
  std::unique_ptr<DBFile> Open(const std::string &path, DBOpenMode mode, int *err) override;
  std::unique_ptr<DBFile> OpenScratch(int *err) override { return fs_->OpenScratch(err); }
  int64_t FileSize(const std::string &path) override { return fs_->FileSize(path); }
  bool Writable(const std::string &path) override { return fs_->Writable(path); }
  bool Remove(const std::string &path) override { return fs_->Remove(path); }
  bool Rename(const std::string &from, const std::string &to) override {
    return fs_->Rename(from, to);
  }
  bool SyncFolderOf(const std::string &path) override { return fs_->SyncFolderOf(path); }

 private:
  DBFileSystem *fs_;
};

#endif
