/*
 * Keeps the preference variables in globals and moves them to and from the user's file through the
 * chain gPrefLink, whose links are built on the addresses of those globals. InitPreferences sets
 * defaults, lets the file override them, then opens the log and applies the cache settings. A
 * link's nset tells whether its variable has a value to be written. SavePreferences needs the
 * chain, so it must run before DonePreferences deletes it.
 */
#include "core/prefs/ppreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "base/dmessage.h"
#include "cache/cache.h"
#include "core/prefs/pprefsfile.h"
#include "core/prefs/puserpaths.h"
#include "db/dbfield.h"
#include "files/pfiles.h"
#include "hdr/phdrimg.h"

DBHeaderLink *gPrefLink = nullptr;
char gPrefFile[PREF_PATH_LEN];
char gRecentCatalogs[PREF_RECENT_LEN];
char gErrLogFile[PREF_ERRLOG_LEN];
int gPEMDefault = 1;
int gMemoryCacheMegs = 256;
int gThumbCacheMegs = 256;
char gThumbCacheDir[PREF_THUMBDIR_LEN];
bool gThumbCacheReady = false;
int gThumbsInBackground = 1;
DBRecordList gCamResponse;
// Camera responses are the HDR builder's response records.
const DBFieldInfo *gCamResponseSchema = &CDBFInfo;

// BuildChain hands over these buffers without their sizes, so a mismatch has to stop the build.
static_assert(int(PREF_RECENT_LEN) == int(PPREFS_RECENT_LEN) &&
                  int(PREF_ERRLOG_LEN) == int(PPREFS_ERRLOG_LEN) &&
                  int(PREF_THUMBDIR_LEN) == int(PPREFS_THUMBDIR_LEN),
              "the globals hold the variables of the preferences file");

int PdefaultMemoryMegs() {
  long pages = sysconf(_SC_PHYS_PAGES), psize = sysconf(_SC_PAGE_SIZE);
  // Multiplied as long long so that a large memory does not overflow. 2097152 pages of 4096 bytes
  // give 2048; a failed sysconf gives 0, which the lower limit raises to 256.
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

static bool CopyPath(char *dst, size_t len, const std::string &src, const char *what) {
  // Equal length is refused too, since the closing null needs a place: a buffer of 256 takes 255
  // characters. A long path becomes empty rather than cut, as a cut path would name something
  // else.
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
  return PprefsWriteResponses(obj, os, indent);
}

int readResponses(void *obj, std::istream *is) {
  return PprefsReadResponses(obj, is);
}

// Builds the chain in the order of the variables in the file.
static void BuildChain() {
  gPrefLink = PprefsChain(PPrefsVars{gRecentCatalogs, gErrLogFile, &gPEMDefault, &gMemoryCacheMegs,
                                     &gThumbCacheMegs, gThumbCacheDir, &gCamResponse,
                                     &gThumbsInBackground});
}

// Opens the error log for writing, emptied. A link at its place is refused
// rather than followed, and the file is private to the user.
static void OpenErrorLog() {
  // The old log is closed first, so a repeated InitPreferences does not leak it. Clearing the
  // pointer keeps messages from reaching a closed stream, including the warning below.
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
    // When fdopen fails the descriptor is still ours to close.
    if (fd >= 0) close(fd);
    DMESSAGEF(DMCwarning, "Cannot open error log '%s'", gErrLogFile);
    return;
  }
  // Line buffering hands each finished line to the system at once, so the log's last lines survive
  // a crash.
  setvbuf(fp, nullptr, _IOLBF, 0);
  dmessage_logfp = fp;
}

void InitPreferences() {
  if (!gPrefLink) {
    BuildChain();
    // A path set before the first call is kept.
    if (!gPrefFile[0]) CopyPath(gPrefFile, sizeof gPrefFile, PpreferencesPath(), "Preferences");
  }
  // Defaults; the file overrides what it gives.
  gRecentCatalogs[0] = '\0';
  CopyPath(gErrLogFile, sizeof gErrLogFile, PerrorLogPath(), "Error log");
  gPEMDefault = 1;
  gMemoryCacheMegs = PdefaultMemoryMegs();
  gThumbCacheMegs = 256;
  gThumbCacheDir[0] = '\0';
  gThumbsInBackground = 1;
  // Emptied along with the other values, so that reading again starts from nothing instead of
  // adding to the earlier rules.
  PclearMigrations();
  gCamResponse.Init(gCamResponseSchema);

  bool read = false;
  std::string kept;  // the copy of a damaged file
  gPrefLink->Clear();
  if (gPrefFile[0]) {
    std::string text;
    if (PprefsReadText(gPrefFile, &text)) {
      read = true;
      if (!PprefsScan(text, gPrefLink)) kept = PprefsKeepDamaged(gPrefFile, text);
    }
  }
  // Marks a variable the file did not give as having a value, so its default is written on saving.
  // A count set by reading is left alone.
  auto mark = [](const char *name) {
    DBHeaderLink *lp = gPrefLink->FindVar(name);
    if (lp && lp->nset <= 0) lp->nset = 1;
  };
  mark("ErrorLog");
  // Opened only after the file was read, since the file may name another log.
  OpenErrorLog();
  if (read)
    DMESSAGEF(DMCinfo, "Read preferences '%s'", gPrefFile);
  else
    DMESSAGEF(DMCinfo, "New preferences file '%s'", gPrefFile);
  // Said once, after the log is open, so that the log names the copy too.
  if (!kept.empty())
    DMESSAGEF(DMCwarning, "Kept a copy of the damaged preferences file as '%s'", kept.c_str());

  mark("DisplayExposureFlags");
  mark("MemoryCacheMegs");
  mark("ThumbnailCacheMegs");
  mark("ThumbnailsInBackground");
  DBHeaderLink *dirlink = gPrefLink->FindVar("ThumbnailCacheDirectory");
  // The default folder applies only when the file gives none, and it is marked as set only if the
  // path fitted and is not empty.
  if (dirlink->nset <= 0) {
    if (CopyPath(gThumbCacheDir, sizeof gThumbCacheDir, PthumbnailDir(), "Thumbnail cache") &&
        gThumbCacheDir[0])
      dirlink->nset = 1;
  }
  // Zero is accepted and gives a budget of 0; only negative values are replaced.
  if (gMemoryCacheMegs < 0) {
    int def = PdefaultMemoryMegs();
    DMESSAGEF(DMCwarning, "Bad MemoryCacheMegs value %d, using %d", gMemoryCacheMegs, def);
    gMemoryCacheMegs = def;
  }

  gThumbCacheReady = false;
  if (gThumbCacheDir[0]) {
    struct stat st;
    // A folder that already exists is used as it is; otherwise it is created, open to the user
    // alone. If both fail, gThumbCacheReady stays false.
    if (stat(gThumbCacheDir, &st) == 0 && S_ISDIR(st.st_mode))
      gThumbCacheReady = true;
    else if (PmakeFolders(gThumbCacheDir, 0700))
      gThumbCacheReady = true;
    else
      DMESSAGEF(DMCwarning, "Cannot create thumbnail cache directory '%s'", gThumbCacheDir);
  }
  // Comes after the check above, so the budget is computed from the corrected value.
  CacheObject::tab.memoryBudget = PbudgetBytes(gMemoryCacheMegs);
}

bool SavePreferences() {
  if (!gPrefLink || !gPrefFile[0]) return false;
  // These two counts are set from the lists themselves just before writing, because the lists can
  // change after the file was read. An empty list gets 0 and is omitted.
  gPrefLink->FindVar("MigrationPaths")->nset = PFMigrations ? 1 : 0;
  gPrefLink->FindVar("CameraResponses")->nset = gCamResponse.GetSize() > 0 ? 1 : 0;
  std::string text;
  // The whole text is built in memory first, so a failure there leaves the old file untouched.
  if (!PprefsText(gPrefLink, &text) || !PprefsReplaceFile(gPrefFile, text)) {
    DMESSAGEF(DMCresource, "Cannot write preferences to file '%s'", gPrefFile);
    return false;
  }
  DMESSAGEF(DMCinfo, "Wrote preferences to '%s'", gPrefFile);
  return true;
}

void DonePreferences() {
  delete gPrefLink;
  // The null pointer makes a later SavePreferences return false and a later InitPreferences build
  // a new chain.
  gPrefLink = nullptr;
  gCamResponse.Init(nullptr);
  PprefsDone();
  // Closed last, so messages from the steps above can still reach the log.
  if (dmessage_logfp) {
    fclose(dmessage_logfp);
    dmessage_logfp = nullptr;
  }
}
