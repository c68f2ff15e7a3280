/*
 * Opens, creates and closes a catalog held as three layers: a file stream, the header read through
 * it, and the record access built on both. Open and Create each obtain the stream in their own
 * way; Attach then binds the header, completes an older schema and builds the access. Close
 * releases the layers in reverse order.
 */
#include "catalog/pcatalogfile.h"

#include <cerrno>
#include <cstring>

#include "base/dmessage.h"

PCatalogFile::~PCatalogFile() {
  if (IsOpen()) Close();
}

bool PCatalogFile::Open(const char *path, PCFMode mode, DBFileSystem *fs) {
  DASSERT(!IsOpen());
  if (!fs) fs = DBFileSystem::Posix();
  const int64_t size = path ? fs->FileSize(path) : -1;
  if (size < 0) {
    DMESSAGEF(DMCresource, "Cannot open catalog %s", path ? path : "");
    return false;
  }
  if (size == 0) {
    DMESSAGEF(DMCdata, "Empty file is not a catalog: %s", path);
    return false;
  }
  // Write access can be lost twice: here through the file's permissions, and below when another
  // process holds the catalog. PCFwrite fails in both cases, PCFwriteOrRead falls back to reading.
  bool readonly = mode == PCFread;
  if (!readonly && !fs->Writable(path)) {
    if (mode == PCFwrite) {
      DMESSAGEF(DMCresource, "Catalog '%s' is read-only", path);
      return false;
    }
    DMESSAGEF(DMCwarning, "Database file '%s' is read-only", path);
    readonly = true;
  }
  DBFSResult res;
  fs_ = DBFileStream::Open(fs, path, readonly ? DBFileStream::kRead : DBFileStream::kWrite, &res);
  if (res == DBFSbusy) {
    if (mode == PCFwrite) {
      DMESSAGEF(DMCresource, "Catalog '%s' is open for writing in another process", path);
      return false;
    }
    DMESSAGEF(DMCwarning, "Catalog '%s' is open for writing in another process; opened read-only",
              path);
    readonly = true;
    // The retry overwrites res, so the test below judges this second attempt.
    fs_ = DBFileStream::Open(fs, path, DBFileStream::kRead, &res);
  }
  if (!fs_) {
    if (res == DBFSmissing) DMESSAGEF(DMCresource, "Cannot open catalog %s", path);
    return false;
  }
  return Attach(path, readonly, false);
}

bool PCatalogFile::Create(const char *path, DBFileSystem *fs) {
  DASSERT(!IsOpen());
  if (!fs) fs = DBFileSystem::Posix();
  // Exclusive creation: an existing file (or a link planted in its place) is
  // never overwritten.
  DBFSResult res = DBFSfailed;
  int err = 0;
  if (path) fs_ = DBFileStream::Open(fs, path, DBFileStream::kCreate, &res, &err);
  if (!fs_) {
    if (res != DBFSfailed)
      DMESSAGEF(DMCsystem, "Cannot create catalog %s: %s", path ? path : "", strerror(err));
    return false;
  }
  // The new name is made durable with the first sync, so a crash cannot
  // leave a catalog that was reported created without its directory entry.
  bool ok = Attach(path, false, true) && db_->Sync();
  if (ok && !fs->SyncFolderOf(path)) {
    DMESSAGEF(DMCsystem, "Cannot create catalog %s: %s", path, strerror(errno));
    ok = false;
  }
  if (!ok) {
    db_.reset();
    header_.Attach(nullptr, true);
    fs_.reset();
    // Reached only after exclusive creation succeeded, so the file removed is the one this call
    // made.
    fs->Remove(path);
    path_.clear();
    return false;
  }
  return true;
}

bool PCatalogFile::Attach(const char *path, bool readonly, bool fresh) {
  // The header is attached here rather than by the access, so that catalog
  // fields an older catalog lacks can join its schema first.
  if (header_.Attach(fs_.get(), readonly) <= 0) {
    header_.Attach(nullptr, true);
    fs_.reset();
    DMESSAGEF(DMCdata, "Not a catalog: %s", path);
    return false;
  }
  if (!fresh) {
    bool added = false;
    // Fields are looked up by name, not by position, so an older catalog may hold them in another
    // order.
    for (int id = 0; id < PDBFend; id++) {
      const char *name = PDBFInfo.GetName(id);
      if (header_.GetID(name) >= 0) continue;
      header_.Field(name, PDBFInfo.GetDetails(id));
      added = true;
    }
    if (added) {
      header_.CopyFormat(&PDBFInfo);
      // A read-only catalog has the added fields in memory only; a writable one marks its header
      // as changed so that they get stored.
      if (!readonly) header_.SetChangedFlag(true);
    }
  }
  auto db = std::make_unique<PDBAccess>(&header_, nullptr, readonly);
  if (!db->IsOpen()) {
    header_.Attach(nullptr, true);
    fs_.reset();
    DMESSAGEF(DMCdata, "Not a catalog: %s", path);
    return false;
  }
  // Set only once everything has succeeded: IsOpen tests db_, so a failed attach leaves the object
  // closed.
  db_ = std::move(db);
  path_ = path;
  return true;
}

bool PCatalogFile::Close() {
  if (!db_) return true;
  // The result is kept because the teardown below runs even after a failed write.
  const bool ok = db_->Close();
  db_.reset();
  header_.Attach(nullptr, true);
  fs_.reset();
  path_.clear();
  return ok;
}
