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

static const char kOpenLine[] = "OstravuePreferences = {\n";
static const char kCloseLine[] = "}\t// OstravuePreferences\n";

// The schema taken from the file's name line while no response schema is
// known; it must outlive the records of gCamResponse bound to it.
static DBFieldInfo *responseNames = nullptr;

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
  list->Init(gCamResponseSchema);
  DBFieldInfo *names = nullptr;
  if (!gCamResponseSchema) {
    delete responseNames;
    responseNames = names = new DBFieldInfo;
  }
  char sep = 0;
  int n = list->Read(is, &sep, names);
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
  DBHeaderLink *lp = nullptr;
  lp = new DBHeaderLink("RecentCatalog", gRecentCatalogs, PREF_RECENT_LEN, lp);
  lp = new DBHeaderLink("ErrorLog", gErrLogFile, PREF_ERRLOG_LEN, lp);
  lp = new DBHeaderLink("DisplayExposureFlags", &gPEMDefault, 1, lp);
  lp = new DBHeaderLink("MemoryCacheMegs", &gMemoryCacheMegs, 1, lp);
  lp = new DBHeaderLink("ThumbnailCacheMegs", &gThumbCacheMegs, 1, lp);
  lp = new DBHeaderLink("ThumbnailCacheDirectory", gThumbCacheDir, PREF_THUMBDIR_LEN, lp);
  lp = new DBHeaderLink("ThumbnailsInBackground", &gThumbsInBackground, 1, lp);
  lp =
      new DBHeaderLink("MigrationPaths", &PFMigrations, writeMigrations, readMigrations, 10240, lp);
  lp = new DBHeaderLink("CameraResponses", &gCamResponse, writeResponses, readResponses, 10240, lp);
  gPrefLink = lp;
}

// Opens the error log for writing, emptied. A link at its place is refused
// rather than followed, and the file is private to the user.
static void OpenErrorLog() {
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
    if (fd >= 0) close(fd);
    DMESSAGEF(DMCwarning, "Cannot open error log '%s'", gErrLogFile);
    return;
  }
  setvbuf(fp, nullptr, _IOLBF, 0);
  dmessage_logfp = fp;
}

// The whole of a regular file; false when it cannot be read.
static bool ReadWhole(const char *path, std::string *text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[8192];
  while (ok) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    text->append(buf, size_t(r));
  }
  close(fd);
  return ok;
}

// The start of the next line at or after pos that assigns a known variable,
// or npos. pos inside a line starts the search at the following line.
static size_t NextVariableLine(const std::string &text, size_t pos) {
  if (pos > 0 && pos <= text.size() && text[pos - 1] != '\n') {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return pos;
    ++pos;
  }
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t n = pos;
    if (isalpha(static_cast<unsigned char>(text[n])) || text[n] == '_') {
      while (n < end && (isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) ++n;
      std::string name = text.substr(pos, n - pos);
      while (n < end && (text[n] == ' ' || text[n] == '\t')) ++n;
      if (n < end && text[n] == '=' && gPrefLink->FindVar(name.c_str())) return pos;
    }
    pos = end + 1;
  }
  return std::string::npos;
}

// Reads the variables of the file's text into the chain. A damaged variable
// (anything the header reader reports as malformed data, a file cut short,
// or text after the closing line) stops the header reader; reading then
// goes on at the next line that assigns a known variable, so that what
// follows the damage still applies for this run. Variables cannot begin
// lines inside the two blocks (their lines begin with a tab, a quote or a
// field name line with bars), so a block is never read as variables.
// Invariant afterwards: no link of the chain has a negative count; a link
// that failed keeps what it had taken before the damage.
// True when the whole text was read without damage.
static bool ScanPreferences(const std::string &text) {
  std::istringstream in(text);
  in.ignore(128, '\n');  // "OstravuePreferences = {", not examined
  bool whole = true;
  for (;;) {
    const DMsgClass before = dmessage_last_class;
    dmessage_last_class = DMCnerr;
    while (gPrefLink->ScanVar(&in)) {
    }
    bool damaged = dmessage_last_class <= DMCdata;
    if (before < dmessage_last_class) dmessage_last_class = before;
    for (DBHeaderLink *lp = gPrefLink; lp; lp = lp->next)
      if (lp->nset < 0) {
        lp->nset = 0;
        damaged = true;
      }
    in.clear();
    std::streamoff at = in.tellg();
    size_t pos = at < 0 ? text.size() : size_t(at);
    if (!damaged) {
      // The closing line ends the file.
      while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) ++pos;
      if (pos >= text.size()) return whole;
      DMESSAGE(DMCdata, "Text after the end of the preferences file");
    }
    whole = false;
    pos = NextVariableLine(text, pos);
    if (pos == std::string::npos) return whole;
    in.seekg(std::streamoff(pos));
  }
}

// Keeps the text of a damaged preferences file beside it as
// "<file>.damaged-YYYYMMDD-HHMMSS" (with "-2", "-3"... when that name is
// taken: an earlier copy is never replaced), before the quit rewrites the
// file. The copy's name, or "" (reported) when none could be made.
static std::string KeepDamaged(const std::string &text) {
  char stamp[32] = "";
  time_t now = time(nullptr);
  struct tm tm {};
  if (localtime_r(&now, &tm)) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = std::string(gPrefFile) + ".damaged-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
      ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += size_t(w);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) return name;
    unlink(name.c_str());
    break;
  }
  DMESSAGEF(DMCwarning, "Cannot keep a copy of the damaged preferences file '%s'", gPrefFile);
  return std::string();
}

void InitPreferences() {
  if (!gPrefLink) {
    BuildChain();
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
  PclearMigrations();
  gCamResponse.Init(gCamResponseSchema);

  bool read = false;
  std::string kept;  // the copy of a damaged file
  gPrefLink->Clear();
  if (gPrefFile[0]) {
    std::string text;
    if (ReadWhole(gPrefFile, &text)) {
      read = true;
      if (!ScanPreferences(text)) kept = KeepDamaged(text);
    }
  }
  auto mark = [](const char *name) {
    DBHeaderLink *lp = gPrefLink->FindVar(name);
    if (lp && lp->nset <= 0) lp->nset = 1;
  };
  mark("ErrorLog");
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
  if (dirlink->nset <= 0) {
    if (CopyPath(gThumbCacheDir, sizeof gThumbCacheDir, PthumbnailDir(), "Thumbnail cache") &&
        gThumbCacheDir[0])
      dirlink->nset = 1;
  }
  if (gMemoryCacheMegs < 0) {
    int def = PdefaultMemoryMegs();
    DMESSAGEF(DMCwarning, "Bad MemoryCacheMegs value %d, using %d", gMemoryCacheMegs, def);
    gMemoryCacheMegs = def;
  }

  gThumbCacheReady = false;
  if (gThumbCacheDir[0]) {
    struct stat st;
    if (stat(gThumbCacheDir, &st) == 0 && S_ISDIR(st.st_mode))
      gThumbCacheReady = true;
    else if (PmakeFolders(gThumbCacheDir, 0700))
      gThumbCacheReady = true;
    else
      DMESSAGEF(DMCwarning, "Cannot create thumbnail cache directory '%s'", gThumbCacheDir);
  }
  CacheObject::tab.memoryBudget = PbudgetBytes(gMemoryCacheMegs);
}

// Writes data to path through a temporary file in the same folder.
static bool ReplaceFile(const char *path, const std::string &data) {
  std::string folder = PparentFolder(path);
  if (folder.empty()) folder = ".";
  PmakeFolders(folder, 0700);
  std::string tmpl = std::string(path) + ".XXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  const char *p = data.data();
  size_t left = data.size();
  while (ok && left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      p += w, left -= size_t(w);
  }
  ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmpl.c_str(), path) == 0;
  if (!ok) {
    unlink(tmpl.c_str());
    return false;
  }
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool SavePreferences() {
  if (!gPrefLink || !gPrefFile[0]) return false;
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
  gCamResponse.Init(nullptr);
  delete responseNames;
  responseNames = nullptr;
  if (dmessage_logfp) {
    fclose(dmessage_logfp);
    dmessage_logfp = nullptr;
  }
}
