// Catalog-level operations of the application: opening a catalog (recent,
// chosen, or named on the command line), the states of an open catalog and
// of no catalog, the recent-catalog list and its menu items, the steps
// around every loader of the browser's display list, reloading, opening the
// selected records' images and sorting the display list (by field, by hand,
// or in album order, which also stores the album's positions).
//
// The recent-catalog list is the "RecentCatalog" preference: entry 0 is the
// catalog opened most recently (the open one, while one is open), at most
// six entries. Entries are absolute, lexically normalised names (links the
// user named stay as named), one per file: two names of one catalog (a
// link, a hard link, "./" or "a/../") are found as the same entry.
#ifndef OSTRAVUE_PCATALOG_H
#define OSTRAVUE_PCATALOG_H

#include <string>

#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pfourcc.h"

class PContext;

enum { kMaxRecentCatalogs = 6 };

// "cat1" .. "cat5".
void openCatalog(PCode cmd);
// Opens the catalog at path (writable when possible); the state follows:
// validCatalog on success, invalidCatalog otherwise. True when opened.
bool openCatalogPath(const char *path);
// "cata": lets the user choose a catalog file and opens it.
void chooseCatalog();
void validCatalog(const char *cpath);
void invalidCatalog();
void checkCatalogs();

// Every loader of the display list calls these before and after filling it;
// nfiles is the number of files or records looked at, 0 when not counted.
void loadingRecords();
void loadedRecords(int nfiles);
// The catalog view: every record of the open catalog.
void loadCatalogRecords();
void reloadRecords();
void openImages();

// cmd 0 means "sort"; rev 1, 0, or -1 for the reverse check box's value.
void sortRecords(PCode cmd, int rev);
void sortDBOrder();
// The display list's sort order becomes the catalog's stored default, for
// the catalog view of a writable catalog (the browser calls it after every
// sort).
void storeSortOrder(PContext &pc);
void sortAlbum();

// Carries out the catalog commands of the main window and the application;
// true when cmd is one of them.
bool PCatalogCommand(PCode cmd);
// What the command table's rules ask: a catalog is open and may be written;
// recent-catalog item 1 to 5 names a readable catalog.
bool catalogWritable();
bool recentCatalogOpenable(int item);

#endif
