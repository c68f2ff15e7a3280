#include "catalog/pcatalogfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/dmessage.h"

PCatalogFile::~PCatalogFile() {
  if (IsOpen()) Close();
}

bool PCatalogFile::Open(const char *path, PCFMode mode) {
  DASSERT(!IsOpen());
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    DMESSAGEF(DMCresource, "Cannot open catalog %s", path ? path : "");
    return false;
  }
  if (st.st_size == 0) {
    DMESSAGEF(DMCdata, "Empty file is not a catalog: %s", path);
    return false;
  }
  bool readonly = mode == PCFread;
  if (!readonly && access(path, W_OK) != 0) {
    if (mode == PCFwrite) {
      DMESSAGEF(DMCresource, "Catalog '%s' is read-only", path);
      return false;
    }
    DMESSAGEF(DMCwarning, "Database file '%s' is read-only", path);
    readonly = true;
  }
  return Attach(path, readonly, false);
}

bool PCatalogFile::Create(const char *path) {
  DASSERT(!IsOpen());
  // Exclusive creation: an existing file (or a link planted in its place) is
  // never overwritten.
  const int fd = path ? open(path, O_WRONLY | O_CREAT | O_EXCL, 0666) : -1;
  if (fd < 0) {
    DMESSAGEF(DMCsystem, "Cannot create catalog %s: %s", path ? path : "", strerror(errno));
    return false;
  }
  close(fd);
  if (!Attach(path, false, true) || !db_->Sync()) {
    db_.reset();
    fs_.close();
    unlink(path);
    path_.clear();
    return false;
  }
  return true;
}

bool PCatalogFile::Attach(const char *path, bool readonly, bool fresh) {
  const auto how = readonly ? std::ios::in | std::ios::binary
                            : std::ios::in | std::ios::out | std::ios::binary;
  fs_.open(path, how);
  if (!fs_.is_open()) {
    DMESSAGEF(DMCresource, "Cannot open catalog %s", path);
    return false;
  }
  // The header is attached here rather than by the access, so that catalog
  // fields an older catalog lacks can join its schema first.
  if (header_.Attach(&fs_, readonly) <= 0) {
    header_.Attach(nullptr, true);
    fs_.close();
    DMESSAGEF(DMCdata, "Not a catalog: %s", path);
    return false;
  }
  if (!fresh) {
    bool added = false;
    for (int id = 0; id < PDBFend; id++) {
      const char *name = PDBFInfo.GetName(id);
      if (header_.GetID(name) >= 0) continue;
      header_.Field(name, PDBFInfo.GetDetails(id));
      added = true;
    }
    if (added) {
      header_.CopyFormat(&PDBFInfo);
      if (!readonly) header_.SetChangedFlag(true);
    }
  }
  auto db = std::make_unique<PDBAccess>(&header_, nullptr, readonly);
  if (!db->IsOpen()) {
    header_.Attach(nullptr, true);
    fs_.close();
    DMESSAGEF(DMCdata, "Not a catalog: %s", path);
    return false;
  }
  db_ = std::move(db);
  path_ = path;
  return true;
}

bool PCatalogFile::Close() {
  if (!db_) return true;
  const bool ok = db_->Close();
  db_.reset();
  header_.Attach(nullptr, true);
  fs_.close();
  path_.clear();
  return ok;
}
