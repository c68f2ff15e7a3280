// Files of catalog records: filling a record from an image file, filling an
// image information record back from a catalog record, finding a record's
// file again after it or its folder moved, and opening a record's image.
//
// Record fields are named by catalog field id (PDBFieldID). Reading goes
// through PDBgetField and writing through the record's own schema, which
// translates the catalog id to its field of the same name, so every routine
// works on any record whose schema has fields of those names.
//
// A record's file is its first "Location" folder, a slash and its "File"
// name. "Location" lists folders most recent first, without duplicates, at
// most PFILE_MAXLOCATIONS of them.
//
// Paths are at most PFILE_MAXPATH characters. Only regular files are ever
// opened: a FIFO or device that happens to carry an image suffix is treated
// as missing (opening one for reading can block for ever). Hashing and the
// record's current path (PhashFile, PcurrentFile) live in catalog/precfile.h,
// below the catalog context, which identifies the records it adds by them.
//
// Failures are reported by results only, except in PopenImageD (unless
// quiet). Single-threaded: the migration list is process-wide.
#ifndef OSTRAVUE_PFILES_H
#define OSTRAVUE_PFILES_H

#include <iosfwd>

#include "catalog/ostravue.h"
#include "catalog/precfile.h"
#include "db/dbrecord.h"
#include "image/imgreader.h"

// Result of locating a record's file.
enum PLocateFileRes {
  PLFRfail = -1,     // not found
  PLFRchanged = 0,   // a file of that name exists, but its content differs
  PLFRok = 1,        // found at the record's current location
  PLFRputback = 2,   // found unchanged at an earlier location of the record
  PLFRmigrated = 3,  // found unchanged through a migration rule, or pointed to
  PLFRrenamed = 4    // pointed to by the user under another name
};

// The result's word for reports: "missing", "changed", "ok", "putback",
// "migrated", "renamed".
const char *PlocateWord(PLocateFileRes r);

// Writes PabsolutePath(path) (base/abspath.h) into out (len bytes). False
// when the current folder is unknown or the result does not fit; out is then
// empty.
bool PabsolutePath(char *out, int len, const char *path);

// Records the file's name, folder (moved to the front of "Location") and
// modification time. The folder is recorded absolute (PabsolutePath), so
// that a path given relative to the current folder, or a bare file name,
// still finds the file from any other folder.
void recordFilePath(DBRecord *rec, const char *path);
// recordFilePath, then size and hash and, when the record has none, a
// capture date from the modification time. False when the file could not be
// hashed (size and hash are then left as they were).
bool recordFileInfo(DBRecord *rec, const char *path);
// Records what the open reader reports: size, format, and every valid item
// of its information record.
void recordImageInfo(DBRecord *rec, _ImgReader *ir);

// Makes a complete record for the file at path: a record without schema gets
// the catalog schema. True when the file was hashed and an image reader
// opened it; a file that is not an image still gets its file fields.
bool PgrokFile(DBRecord *rec, const char *path);
// The same for an open reader, whose file is the path.
bool PgrokImage(DBRecord *rec, _ImgReader *ir);

// Fills info from the record and returns the pixel aspect ratio (y density
// over x density; 1 without densities). 0 for a null info.
float PsetInfo(_ImgInfo *info, const DBRecord &rec);

// Searches for the record's file without changing anything; the path found
// goes into path (len bytes).
PLocateFileRes PlocateFile(char *path, int len, const DBRecord &rec);

// Lets the user choose a file: writes the chosen path into path (len bytes)
// and returns whether one was chosen.
typedef bool PAskFileFn(char *path, int len, const DBRecord &rec);

// Searches, asks through ask (when given) if nothing is found, and updates
// the record: a changed file is re-read, a file found elsewhere moves its
// folder to the front of "Location", and a file the user found in another
// folder under the same name adds a migration rule.
PLocateFileRes PlocateFile(char *path, int len, DBRecord *rec, PAskFileFn *ask);

// Opens the record's image with the readers of its format; null on failure,
// reported unless quiet.
_ImgReader *PopenImageD(const DBRecord &rec, bool quiet);

// One folder-move rule of a singly linked list, newest first. The process's
// list is PFMigrations; the preferences save and load it (WriteMigrations,
// ReadMigrations).
class PFileMigration {
 public:
  // The rule that takes oldPath's folder to newPath's (see GetChange), in
  // front of next. When GetChange fails the rule is empty and matches
  // nothing.
  PFileMigration(const char *oldPath, const char *newPath, PFileMigration *next);
  // Deletes the rest of the list too.
  ~PFileMigration();
  PFileMigration(const PFileMigration &) = delete;
  PFileMigration &operator=(const PFileMigration &) = delete;

  // A rule from exactly these two folders (a trailing slash is dropped); null
  // when either is empty or too long.
  static PFileMigration *FromFolders(const char *oldDir, const char *newDir, PFileMigration *next);

  // The folders that differ between two paths of the same file: the
  // shortest trailing part the two share is cut off, at a folder boundary.
  // /Volumes/A/Photos/2004/x.jpg and /Users/b/Pictures/2004/x.jpg give
  // /Volumes/A/Photos and /Users/b/Pictures. False for a null argument or
  // when one path is a trailing part of the other.
  // REQUIRES: oldDir and newDir hold PFILE_MAXPATH bytes.
  static bool GetChange(char *oldDir, char *newDir, const char *oldPath, const char *newPath);

  // From this rule on, the first whose old folder holds path (a prefix
  // ending at a slash or at the end of path).
  const PFileMigration *Match(const char *path) const;
  // From this rule on, the first taking exactly the folders GetChange finds
  // between the two paths.
  const PFileMigration *Match(const char *oldPath, const char *newPath) const;
  // out = new folder + the rest of path; false when path is not under the
  // old folder, out is path, or the result does not fit in len.
  bool Migrate(char *out, int len, const char *path) const;

  PFileMigration *GetNext() const { return next; }
  const char *GetOldDir() const { return dold; }
  const char *GetNewDir() const { return dnew; }

  // Detaches the rest of the list (so that deleting this rule keeps it).
  PFileMigration *Unlink() {
    PFileMigration *n = next;
    next = nullptr;
    return n;
  }

 private:
  PFileMigration() = default;
  void SetFolders(const char *oldDir, const char *newDir);

  const char *dold = nullptr;  // shared strings (strlink)
  const char *dnew = nullptr;
  int doldlen = 0, dnewlen = 0;
  PFileMigration *next = nullptr;
};

// The process's migration rules, newest first; null when there are none.
extern PFileMigration *PFMigrations;

// Deletes every rule of PFMigrations.
void PclearMigrations();

// The preferences' "MigrationPaths" block: one line per rule, indent tabs,
// then the old and new folder as a field of two strings in the record text
// form, oldest rule first. Write returns the number of rules written, -1 when
// the stream failed. Read first deletes all rules, then reads lines up to a
// "}" line or the end of the stream; each line of two strings becomes a rule
// at the head of the list, so the list keeps its order. It returns the
// number of rules read, -1 (with "Missing '}' in preferences file") when it
// did not end at a "}".
int WriteMigrations(std::ostream *os, int indent);
int ReadMigrations(std::istream *is);

#endif
