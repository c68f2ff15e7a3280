// The preferences file: one text file per user in the header-variable
// grammar of the database header, read once at start-up and written once at
// quit.
//
//   OstravuePreferences = {
//   RecentCatalog = /home/ana/Photos/family.ctg
//   ErrorLog = /home/ana/.local/state/ostravue/ostravue.log
//   DisplayExposureFlags = 1
//   MemoryCacheMegs = 1024
//   ThumbnailCacheMegs = 256
//   ThumbnailCacheDirectory = /home/ana/.cache/ostravue/thumbnails
//   MigrationPaths = {
//   <tab>"/media/ana/OLD/Photos","/home/ana/Photos"
//   } // MigrationPaths
//   CameraResponses = {
//   Make|Model|Version|Red|Green|Blue
//   "Canon"|"EOS 5D"|""|0.01,0.9|0.02,0.88|0.01,0.91
//   } // CameraResponses
//   }<tab>// OstravuePreferences
//
// Variables without values are omitted; the order is the order of creation.
// The file is written to a temporary file in the same folder, flushed to the
// disk and renamed over the old one, so that a crash while quitting leaves
// either the old file or the new one, never a half file.
//
// A damaged file (malformed data, cut short, text after its closing line)
// is copied whole to "preferences.damaged-YYYYMMDD-HHMMSS" beside it before
// anything can rewrite it, never over an earlier copy, and one warning
// names the copy. Reading goes on at the next line that assigns a known
// variable, so the variables after the damage still apply.
#ifndef OSTRAVUE_PPREFERENCES_H
#define OSTRAVUE_PPREFERENCES_H

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "core/shell/globals/pglobals.h"
#include "db/dbhdrlink.h"
#include "db/dbreclist.h"

// The values live in the application's globals (gPrefLink, gErrLogFile,
// gMemoryCacheMegs, gThumbCacheDir, ...). "MigrationPaths" is PFMigrations
// of the library (files/pfiles.h).

// Builds the chain if needed, reads the file, opens the error log and
// applies the budgets. Safe to call again: later calls only re-read.
void InitPreferences();
// Writes the file (see the top of this file); false when it could not be
// written, which is reported.
bool SavePreferences();
// Releases the chain and the log (for tests and at exit); the values stay.
void DonePreferences();

// The default of "MemoryCacheMegs": a quarter of the machine's memory in
// megabytes, at least 256 and at most 4096.
int PdefaultMemoryMegs();
// The object cache budget in bytes for megs megabytes (saturating).
unsigned PbudgetBytes(int megs);

// Block routines of the two opaque variables; items written or read, or -1.
int writeMigrations(void *obj, std::ostream *os, int indent);
int readMigrations(void *obj, std::istream *is);
int writeResponses(void *obj, std::ostream *os, int indent);
int readResponses(void *obj, std::istream *is);

#endif
