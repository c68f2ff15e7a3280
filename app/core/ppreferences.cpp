/*
 * Keeps the user's settings in global variables and moves them to and from one text file. A chain
 * of DBHeaderLink entries ties variable names to buffers, numbers or block routines, and both
 * reading and writing go through it. InitPreferences sets defaults, lets the file override them,
 * then opens the log and sets the cache budget; SavePreferences formats the text in memory and
 * then swaps the file. Saving needs the chain, so it must come after InitPreferences and before
 * DonePreferences, which deletes it.
 */
#include "core/ppreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "base/dmessage.h"
#include "cache/cache.h"
#include "cache/pfiles.h"
#include "core/puserpaths.h"
#include "db/dbfield.h"
#include "hdr/phdrimg.h"

DBHeaderLink *gPrefLink = nullptr;
char gPrefFile[PREF_PATH_LEN];
char gRecentCatalogs[PREF_RECENT_LEN];
char gErrLogFile[PREF_ERRLOG_LEN];
int PEMDefault = 1;
int memoryCacheMegs = 256;
int thumbCacheMegs = 256;
char thumbCacheDir[PREF_THUMBDIR_LEN];
bool thumbCacheReady = false;
DBRecordList gCamResponse;
// Camera responses are the HDR builder's response records.
const DBFieldInfo *gCamResponseSchema = &CDBFInfo;

static const char kOpenLine[] = "OstravuePreferences = {\n";
static const char kCloseLine[] = "}\t// OstravuePreferences\n";

// The schema taken from the file's name line while no response schema is
// known; it must outlive the records of gCamResponse bound to it.
static DBFieldInfo *responseNames = nullptr;

// Clamps a quarter of physical memory: 2097152 pages of 4096 bytes (8 GB) give 2048. If sysconf
// fails, megs starts at 0 and the minimum of 256 is returned.
int PdefaultMemoryMegs() {
  long pages = sysconf(_SC_PHYS_PAGES), psize = sysconf(_SC_PAGE_SIZE);
  long long megs = pages > 0 && psize > 0 ? (long long)pages * psize / 4 / 1048576 : 0;
  if (megs < 256) megs = 256;
  if (megs > 4096) megs = 4096;
  return int(megs);
}

unsigned PbudgetBytes(int megs) {
  if (megs <= 0) return 0;
  // 4096 megabytes is one more than the 32-bit budget holds; saturate
  // rather than wrap to 0, which would mean "no budget".
  unsigned long long b = (unsigned long long)megs * 1048576ULL;
  return b > UINT_MAX ? UINT_MAX : unsigned(b);
}

// Copies src with its terminating NUL, so a 256-byte buffer takes at most 255 characters. A longer
// path leaves dst empty instead of cut short, because a truncated path would name some other file.
static bool CopyPath(char *dst, size_t len, const std::string &src, const char *what) {
  if (src.size() >= len) {
    DMESSAGEF(DMCresource, "%s path too long: '%s'", what, src.c_str());
    dst[0] = '\0';
    return false;
  }
  memcpy(dst, src.c_str(), src.size() + 1);
  return true;
}

// "MigrationPaths" is the library's list of folder moves, PFMigrations:
// rules learned while locating moved files persist between runs.
int writeMigrations(void *, std::ostream *os, int indent) {
  return WriteMigrations(os, indent);
}

int readMigrations(void *, std::istream *is) {
  return ReadMigrations(is);
}

int writeResponses(void *obj, std::ostream *os, int indent) {
  auto *list = static_cast<DBRecordList *>(obj);
  if (!list || !os) return -1;
  return list->Write(os, '|');
}

int readResponses(void *obj, std::istream *is) {
  auto *list = static_cast<DBRecordList *>(obj);
  if (!list || !is) return -1;
  // Init comes before the delete below, because the list's old records may still be bound to
  // responseNames.
  list->Init(gCamResponseSchema);
  DBFieldInfo *names = nullptr;
  if (!gCamResponseSchema) {
    delete responseNames;
    responseNames = names = new DBFieldInfo;
  }
  char sep = 0;
  int n = list->Read(is, &sep, names);
  // The rest of the closing line is consumed so that scanning goes on at the next variable. With
  // the brace in place, a negative count from Read becomes 0 and the block does not count as
  // failed.
  if (is->peek() == '}') {
    std::string rest;
    std::getline(*is, rest);
    return n < 0 ? 0 : n;
  }
  is->clear();
  DMESSAGE(DMCdata, "Missing '}' in preferences file");
  return -1;
}

// Builds the chain in the order of the variables in the file.
static void BuildChain() {
  // Each link takes the previous one as its last argument, so gPrefLink ends at the link made
  // last.
  DBHeaderLink *lp = nullptr;
  lp = new DBHeaderLink("RecentCatalog", gRecentCatalogs, PREF_RECENT_LEN, lp);
  lp = new DBHeaderLink("ErrorLog", gErrLogFile, PREF_ERRLOG_LEN, lp);
  lp = new DBHeaderLink("DisplayExposureFlags", &PEMDefault, 1, lp);
  lp = new DBHeaderLink("MemoryCacheMegs", &memoryCacheMegs, 1, lp);
  lp = new DBHeaderLink("ThumbnailCacheMegs", &thumbCacheMegs, 1, lp);
  lp = new DBHeaderLink("ThumbnailCacheDirectory", thumbCacheDir, PREF_THUMBDIR_LEN, lp);
  lp = new DBHeaderLink("MigrationPaths", &PFMigrations, writeMigrations, readMigrations, 10240,
                        lp);
  lp = new DBHeaderLink("CameraResponses", &gCamResponse, writeResponses, readResponses, 10240, lp);
  gPrefLink = lp;
}

// Opens the error log for writing, emptied. A link at its place is refused
// rather than followed, and the file is private to the user.
static void OpenErrorLog() {
  // InitPreferences may run again with a log already open; the old stream is closed first, also
  // when the new path is empty.
  if (dmessage_logfp) {
    fclose(dmessage_logfp);
    dmessage_logfp = nullptr;
  }
  if (!gErrLogFile[0]) return;
  std::string folder = PparentFolder(gErrLogFile);
  if (!folder.empty()) PmakeFolders(folder, 0700);
  int fd = open(gErrLogFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!fp) {
    // When fdopen fails it does not take over the descriptor, which must then be closed here.
    if (fd >= 0) close(fd);
    DMESSAGEF(DMCwarning, "Cannot open error log '%s'", gErrLogFile);
    return;
  }
  // Line buffering gets each finished message into the file even if the program later crashes.
  setvbuf(fp, nullptr, _IOLBF, 0);
  dmessage_logfp = fp;
}

void InitPreferences() {
  if (!gPrefLink) {
    BuildChain();
    if (!gPrefFile[0]) CopyPath(gPrefFile, sizeof gPrefFile, PpreferencesPath(), "Preferences");
  }
  // Defaults; the file overrides what it gives.
  gRecentCatalogs[0] = '\0';
  // This must precede the scan, or the defaults would overwrite what the file gave.
  CopyPath(gErrLogFile, sizeof gErrLogFile, PerrorLogPath(), "Error log");
  PEMDefault = 1;
  memoryCacheMegs = PdefaultMemoryMegs();
  thumbCacheMegs = 256;
  thumbCacheDir[0] = '\0';
  PclearMigrations();
  gCamResponse.Init(gCamResponseSchema);

  bool read = false;
  if (gPrefFile[0]) {
    std::ifstream in(gPrefFile);
    if (in) {
      in.ignore(128, '\n');  // "OstravuePreferences = {"
      gPrefLink->ScanVars(&in);
      read = true;
    } else {
      gPrefLink->Clear();
    }
  }
  // Marks a variable the file did not set as having one value, so that its default is written out
  // on saving.
  auto mark = [](const char *name) {
    DBHeaderLink *lp = gPrefLink->FindVar(name);
    if (lp && lp->nset <= 0) lp->nset = 1;
  };
  mark("ErrorLog");
  // The log opens only now because the file may name another path. The message about reading comes
  // after it so that it can reach the log.
  OpenErrorLog();
  if (read)
    DMESSAGEF(DMCinfo, "Read preferences '%s'", gPrefFile);
  else
    DMESSAGEF(DMCinfo, "New preferences file '%s'", gPrefFile);

  mark("DisplayExposureFlags");
  mark("MemoryCacheMegs");
  mark("ThumbnailCacheMegs");
  DBHeaderLink *dirlink = gPrefLink->FindVar("ThumbnailCacheDirectory");
  if (dirlink->nset <= 0) {
    if (CopyPath(thumbCacheDir, sizeof thumbCacheDir, PthumbnailDir(), "Thumbnail cache") &&
        thumbCacheDir[0])
      dirlink->nset = 1;
  }
  // Only negative values are replaced; 0 is kept and gives a budget of 0.
  if (memoryCacheMegs < 0) {
    int def = PdefaultMemoryMegs();
    DMESSAGEF(DMCwarning, "Bad MemoryCacheMegs value %d, using %d", memoryCacheMegs, def);
    memoryCacheMegs = def;
  }

  thumbCacheReady = false;
  if (thumbCacheDir[0]) {
    struct stat st;
    if (stat(thumbCacheDir, &st) == 0 && S_ISDIR(st.st_mode))
      thumbCacheReady = true;
    else if (PmakeFolders(thumbCacheDir, 0777))
      thumbCacheReady = true;
    else
      DMESSAGEF(DMCwarning, "Cannot create thumbnail cache directory '%s'", thumbCacheDir);
  }
  CacheObject::tab.memoryBudget = PbudgetBytes(memoryCacheMegs);
}

// Writes data to path through a temporary file in the same folder.
static bool ReplaceFile(const char *path, const std::string &data) {
  std::string folder = PparentFolder(path);
  if (folder.empty()) folder = ".";
  PmakeFolders(folder, 0700);
  std::string tmpl = std::string(path) + ".XXXXXX";
  // The temporary file sits beside the target because rename cannot cross file systems.
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  const char *p = data.data();
  size_t left = data.size();
  while (ok && left > 0) {
    // write may take only part of the data or be interrupted by a signal, so the loop advances by
    // what was written and retries on EINTR.
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      p += w, left -= size_t(w);
  }
  ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  // close stands before ok so that it runs even after an earlier failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmpl.c_str(), path) == 0;
  if (!ok) {
    unlink(tmpl.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. The new file is already in place, so a
  // failure here does not change the result.
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool SavePreferences() {
  if (!gPrefLink || !gPrefFile[0]) return false;
  // These two contents change outside the chain, so their counts are set just before writing; 0
  // leaves the block out.
  gPrefLink->FindVar("MigrationPaths")->nset = PFMigrations ? 1 : 0;
  gPrefLink->FindVar("CameraResponses")->nset = gCamResponse.GetSize() > 0 ? 1 : 0;
  std::ostringstream os;
  os << kOpenLine;
  int r = gPrefLink->WriteVars(&os, 0);
  os << kCloseLine;
  if (r < 0 || os.fail() || !ReplaceFile(gPrefFile, os.str())) {
    DMESSAGEF(DMCresource, "Cannot write preferences to file '%s'", gPrefFile);
    return false;
  }
  DMESSAGEF(DMCinfo, "Wrote preferences to '%s'", gPrefFile);
  return true;
}

void DonePreferences() {
  delete gPrefLink;
  gPrefLink = nullptr;
  // Unbinds the records before the schema they may use is deleted.
  gCamResponse.Init(nullptr);
  delete responseNames;
  responseNames = nullptr;
  if (dmessage_logfp) {
    fclose(dmessage_logfp);
    dmessage_logfp = nullptr;
  }
}
