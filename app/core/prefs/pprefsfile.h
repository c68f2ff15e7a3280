// The preferences file's format, shared by the application and
// ostravue-cli: the chain of its variables over storage the caller owns,
// reading a file's text into the chain (going on after damage), keeping a
// copy of a damaged file, and writing the chain whole through a temporary
// file and a rename. Nothing here reads the application's globals, so the
// command line links it without the application.
//
//   OstravuePreferences = {
//   RecentCatalog = /home/ana/Photos/family.ctg
//   ...
//   CameraResponses = {
//   Make|Model|Version|Red|Green|Blue
//   "Canon"|"EOS 5D"|""|0.01,0.9|0.02,0.88|0.01,0.91
//   } // CameraResponses
//   }<tab>// OstravuePreferences
//
// (core/prefs/ppreferences.h draws the whole file and states its rules.)
#ifndef OSTRAVUE_PPREFSFILE_H
#define OSTRAVUE_PPREFSFILE_H

#include <iosfwd>
#include <string>

#include "db/dbhdrlink.h"
#include "db/dbreclist.h"

// The lengths of the string variables.
enum { PPREFS_RECENT_LEN = 1536, PPREFS_ERRLOG_LEN = 256, PPREFS_THUMBDIR_LEN = 512 };

// Where the variables live, in the order of the file. "MigrationPaths" is
// always the library's PFMigrations (files/pfiles.h).
struct PPrefsVars {
  char *recent;                       // "RecentCatalog", PPREFS_RECENT_LEN bytes
  char *errLog;                       // "ErrorLog", PPREFS_ERRLOG_LEN bytes
  int *exposureFlags;                 // "DisplayExposureFlags"
  int *memoryMegs;                    // "MemoryCacheMegs"
  int *thumbMegs;                     // "ThumbnailCacheMegs"
  char *thumbDir;                     // "ThumbnailCacheDirectory", PPREFS_THUMBDIR_LEN bytes
  DBRecordList *responses;            // "CameraResponses"
  int *thumbsInBackground = nullptr;  // "ThumbnailsInBackground" (none when null)
};

// A new chain over v (the caller deletes it).
DBHeaderLink *PprefsChain(const PPrefsVars &v);

// The whole of the regular file at path; false when it cannot be read.
bool PprefsReadText(const char *path, std::string *text);
// Reads the variables of text into chain. A damaged variable (malformed
// data, a file cut short, text after the closing line) stops the header
// reader; reading goes on at the next line that assigns a known variable.
// Invariant afterwards: no link has a negative count. True when the whole
// text was read without damage.
bool PprefsScan(const std::string &text, DBHeaderLink *chain);
// Keeps text beside path as "<path>.damaged-YYYYMMDD-HHMMSS" ("-2", "-3"...
// when taken; an earlier copy is never replaced). The copy's name, or ""
// (reported) when none could be made.
std::string PprefsKeepDamaged(const char *path, const std::string &text);
// The file's text for chain: the opening line, the variables that have
// values, the closing line. False when a variable cannot be written.
bool PprefsText(DBHeaderLink *chain, std::string *text);
// Replaces the file at path by data through a temporary file in the same
// folder (made 0600, flushed and renamed); false when it could not.
bool PprefsReplaceFile(const char *path, const std::string &data);

// Block routines of "CameraResponses": the records of a DBRecordList with
// bars between fields. Reading keeps the list's schema when it has one;
// without one the list takes the names of the block's name line (a schema
// kept until PprefsDone).
int PprefsWriteResponses(void *list, std::ostream *os, int indent);
int PprefsReadResponses(void *list, std::istream *is);
// Releases the schema taken from a name line.
void PprefsDone();

#endif
