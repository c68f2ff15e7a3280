// An open catalog file: the stream, the catalog header and the undoable
// access over them, opened with the checks every user of a catalog needs and
// torn down in the one order that is safe.
//
// Invariants:
//   - db() is non-null exactly while IsOpen();
//   - members are declared so that the access goes before the header and the
//     header before the stream (the access may still write a block, which
//     needs the header's byte order and schema, through the stream);
//   - a file that is not a catalog (another database's Software text, no
//     header, garbage) is never written to: it fails to attach first;
//   - a writable catalog holds the writer lock and journals every change
//     between two syncs (db/dbfilestream.h): a crash, a kill or a failed
//     write leaves the file at its last sync, rolled back at the next open.
#ifndef OSTRAVUE_PCATALOGFILE_H
#define OSTRAVUE_PCATALOGFILE_H

#include <memory>
#include <string>

#include "catalog/ostravue.h"
#include "catalog/pdbaccess.h"
#include "db/dbfilestream.h"

class PCatalogFile {
 public:
  // How Open treats the file's access rights.
  enum PCFMode : int {
    PCFread,         // read-only
    PCFwrite,        // writable, or fail ("Catalog '%s' is read-only")
    PCFwriteOrRead,  // writable when it can be; else read-only with a warning
  };

  PCatalogFile() = default;
  // Closes an open catalog (see Close); failures are reported, not returned.
  ~PCatalogFile();
  PCatalogFile(const PCatalogFile &) = delete;
  PCatalogFile &operator=(const PCatalogFile &) = delete;

  // Opens the existing catalog at path. Reports and returns false when the
  // path is not a regular file ("Cannot open catalog %s"), is empty ("Empty
  // file is not a catalog: %s"), cannot be opened as mode asks, or does not
  // hold a catalog ("Not a catalog: %s"). Catalog fields missing from an older
  // catalog's schema are added, so every field id of the catalog resolves.
  // A catalog another process has open for writing is refused for writing
  // ("Catalog '%s' is open for writing in another process"), or opened
  // read-only with PCFwriteOrRead. Changes an interrupted run left unsynced
  // are rolled back first. fs null means the operating system's files.
  // REQUIRES: !IsOpen().
  bool Open(const char *path, PCFMode mode, DBFileSystem *fs = nullptr);

  // Creates path, which must not exist yet (an existing file, or a link
  // planted in its place, is never overwritten), as an empty catalog with
  // the catalog defaults, and writes its header. On failure nothing is left
  // behind.
  // REQUIRES: !IsOpen().
  bool Create(const char *path, DBFileSystem *fs = nullptr);

  // Applies the pending change, writes every changed block and the header,
  // and closes. True only when everything was written; the object is closed
  // either way.
  bool Close();

  bool IsOpen() const { return db_ != nullptr; }
  bool ReadOnly() const { return !db_ || db_->ReadOnly(); }
  PDBAccess *db() const { return db_.get(); }
  PDBHeader &header() { return header_; }
  const std::string &path() const { return path_; }

 private:
  bool Attach(const char *path, bool readonly, bool fresh);

  std::unique_ptr<DBFileStream> fs_;
  PDBHeader header_;
  std::unique_ptr<PDBAccess> db_;
  std::string path_;
};

#endif
