// Records leaving and entering as text files: a record file (the selected or
// displayed records), a catalog dump (every record of a catalog), and the
// import of a record file or of another catalog opened read-only.
//
// Both written forms are the record list text form with the tab as
// separator:
//
//   File<tab>Location<tab>Keyword<newline>          the name line: the
//   "a.jpg"<tab>"/home/u/Photos"<tab>"sea","sky"<nl>  schema's field names
//   "b.jpg"<tab>"/home/u/Photos"<tab><newline>       one line per record
//
// A file is always written whole: the text goes to a temporary file in the
// target's folder ("NAME.tmp" and six random characters), which is synced
// and renamed over the target, so that a reader or a crash never sees half
// a file and a failed write leaves the old file as it was.
//
// Failures are reported here, once, with the texts the commands show:
// "Cannot open file '%s' for writing" (resource), "Error writing file '%s'"
// (system), "Cannot open file '%s' for reading" (resource); what a record
// file's text holds wrong is reported by PreadRecordText (precordtext.h).
#ifndef OSTRAVUE_PRECORDFILE_H
#define OSTRAVUE_PRECORDFILE_H

#include <string>
#include <vector>

class DBRecordList;
class PDBAccess;

// Replaces or creates path with bytes, whole or not at all (see above).
bool PwriteWholeFile(const char *path, const std::string &bytes);

// Writes the name line of list's schema and the records at the positions in
// which (every record when which is empty), in that order. The number of
// records written, 0 when there was nothing to write (no file is made), -1
// on failure.
int PwriteRecordFile(const char *path, const DBRecordList &list, const std::vector<int> &which);

// Writes the catalog's text dump (name line, then every record); the
// database applies its pending change first. The number of records, 0 for
// an empty catalog (no file is made), -1 on failure.
// REQUIRES: db is open.
int PwriteCatalogDump(const char *path, PDBAccess *db);

// Whether path names a catalog file: its suffix is "ctg", whatever its case.
bool PisCatalogPath(const char *path);

// Appends the records of the catalog file at path, opened read-only (never
// written, never locked for writing), to out, converted into out's schema
// by field name. The number appended; -1 when the file cannot be opened or
// is not a catalog (the catalog layer reports why), out then unchanged.
// REQUIRES: out has a schema.
int PreadCatalogRecords(const char *path, DBRecordList *out);

// Appends the records of the record file at path to out (the rules of
// PreadRecordText). The number appended; -1 when the file cannot be read or
// its text is refused, out then unchanged.
// REQUIRES: out has a schema.
int PreadRecordFile(const char *path, DBRecordList *out);

// A catalog or a record file, by the name (PisCatalogPath).
int PreadRecordsFrom(const char *path, DBRecordList *out);

#endif
