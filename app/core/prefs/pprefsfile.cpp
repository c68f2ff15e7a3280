/*
 * Moves the preferences between a file and variables the caller owns. Reading goes from
 * PprefsReadText to PprefsScan, which fills the chain built by PprefsChain; writing goes from the
 * chain through PprefsText to PprefsReplaceFile, which puts the finished text in place by a
 * rename. Reading the camera responses can leave a list bound to a schema held here in
 * responseNames, so PprefsDone must come after the last use of such a list. PprefsKeepDamaged
 * stands apart: the caller decides when a text is worth keeping.
 */
#include "core/prefs/pprefsfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <sstream>

#include "base/dmessage.h"
#include "core/prefs/puserpaths.h"
#include "files/pfiles.h"

namespace {

const char kOpenLine[] = "OstravuePreferences = {\n";
const char kCloseLine[] = "}\t// OstravuePreferences\n";

// The schema taken from a name line while the list has none; it must
// outlive the records bound to it.
DBFieldInfo *responseNames = nullptr;

int WriteMigrationBlock(void *, std::ostream *os, int indent) {
  return WriteMigrations(os, indent);
}

int ReadMigrationBlock(void *, std::istream *is) {
  return ReadMigrations(is);
}

// The start of the next line at or after pos that assigns a variable of
// chain, or npos. pos inside a line starts the search at the following line.
size_t NextVariableLine(const std::string &text, size_t pos, DBHeaderLink *chain) {
  // A position just after a newline is already a line start and is kept: in "ab\ncd", 3 stays 3,
  // while 1 moves on to 3.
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
      if (n < end && text[n] == '=' && chain->FindVar(name.c_str())) return pos;
    }
    pos = end + 1;
  }
  return std::string::npos;
}

}  // namespace

DBHeaderLink *PprefsChain(const PPrefsVars &v) {
  DBHeaderLink *lp = nullptr;
  lp = new DBHeaderLink("RecentCatalog", v.recent, PPREFS_RECENT_LEN, lp);
  lp = new DBHeaderLink("ErrorLog", v.errLog, PPREFS_ERRLOG_LEN, lp);
  lp = new DBHeaderLink("DisplayExposureFlags", v.exposureFlags, 1, lp);
  lp = new DBHeaderLink("MemoryCacheMegs", v.memoryMegs, 1, lp);
  lp = new DBHeaderLink("ThumbnailCacheMegs", v.thumbMegs, 1, lp);
  lp = new DBHeaderLink("ThumbnailCacheDirectory", v.thumbDir, PPREFS_THUMBDIR_LEN, lp);
  if (v.thumbsInBackground)
    lp = new DBHeaderLink("ThumbnailsInBackground", v.thumbsInBackground, 1, lp);
  lp = new DBHeaderLink("MigrationPaths", &PFMigrations, WriteMigrationBlock, ReadMigrationBlock,
                        10240, lp);
  lp = new DBHeaderLink("CameraResponses", v.responses, PprefsWriteResponses, PprefsReadResponses,
                        10240, lp);
  return lp;
}

int PprefsWriteResponses(void *obj, std::ostream *os, int) {
  auto *list = static_cast<DBRecordList *>(obj);
  if (!list || !os) return -1;
  return list->Write(os, '|');
}

int PprefsReadResponses(void *obj, std::istream *is) {
  auto *list = static_cast<DBRecordList *>(obj);
  if (!list || !is) return -1;
  const DBFieldInfo *schema = list->GetFieldInfo();
  // A schema taken from an earlier name line counts as none, because it is deleted below. The list
  // is initialised without it first, so that it is not left bound to freed memory.
  if (schema == responseNames) schema = nullptr;
  list->Init(schema);
  DBFieldInfo *names = nullptr;
  if (!schema) {
    delete responseNames;
    responseNames = names = new DBFieldInfo;
  }
  char sep = 0;
  int n = list->Read(is, &sep, names);
  // The closing brace decides the result: with it the rest of its line is consumed and a failed
  // record read counts as 0 records; without it the block is damaged.
  if (is->peek() == '}') {
    std::string rest;
    std::getline(*is, rest);
    return n < 0 ? 0 : n;
  }
  is->clear();
  DMESSAGE(DMCdata, "Missing '}' in preferences file");
  return -1;
}

void PprefsDone() {
  delete responseNames;
  responseNames = nullptr;
}

// Appends to text, so anything it held before stays in front; after a failure it may hold the part
// read so far.
bool PprefsReadText(const char *path, std::string *text) {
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

// Variables cannot begin lines inside the two blocks (their lines begin
// with a tab, a quote or a field name line with bars), so a block is never
// read as variables.
bool PprefsScan(const std::string &text, DBHeaderLink *chain) {
  std::istringstream in(text);
  in.ignore(128, '\n');  // "OstravuePreferences = {", not examined
  bool whole = true;
  for (;;) {
    // Starting from DMCnerr shows what this pass alone reported. Afterwards the lower of the old
    // and new class is kept, so an earlier report is not lost.
    const DMsgClass before = dmessage_last_class;
    dmessage_last_class = DMCnerr;
    while (chain->ScanVar(&in)) {
    }
    bool damaged = dmessage_last_class <= DMCdata;
    if (before < dmessage_last_class) dmessage_last_class = before;
    for (DBHeaderLink *lp = chain; lp; lp = lp->next)
      if (lp->nset < 0) {
        lp->nset = 0;
        damaged = true;
      }
    // tellg gives -1 while the fail bit is set, so the flags are cleared before the position is
    // asked for.
    in.clear();
    std::streamoff at = in.tellg();
    size_t pos = at < 0 ? text.size() : size_t(at);
    if (!damaged) {
      // The closing line ends the file.
      while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) ++pos;
      // whole is still true here only if no earlier pass met damage.
      if (pos >= text.size()) return whole;
      DMESSAGE(DMCdata, "Text after the end of the preferences file");
    }
    whole = false;
    pos = NextVariableLine(text, pos, chain);
    if (pos == std::string::npos) return whole;
    in.seekg(std::streamoff(pos));
  }
}

std::string PprefsKeepDamaged(const char *path, const std::string &text) {
  char stamp[32] = "";
  time_t now = time(nullptr);
  struct tm tm {};
  if (localtime_r(&now, &tm)) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = std::string(path) + ".damaged-" + stamp;
  for (int n = 1; n < 1000; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    // O_EXCL makes a taken name fail with EEXIST, even when it is a dangling link; the next number
    // is then tried, up to 999.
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
    // fsync and close stand first in their tests so that both run even after a failed write; an
    // error from either also drops the copy.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) return name;
    unlink(name.c_str());
    break;
  }
  DMESSAGEF(DMCwarning, "Cannot keep a copy of the damaged preferences file '%s'", path);
  return std::string();
}

bool PprefsText(DBHeaderLink *chain, std::string *text) {
  std::ostringstream os;
  os << kOpenLine;
  int r = chain->WriteVars(&os, 0);
  os << kCloseLine;
  if (r < 0 || os.fail()) return false;
  *text = os.str();
  return true;
}

bool PprefsReplaceFile(const char *path, const std::string &data) {
  std::string folder = PparentFolder(path);
  if (folder.empty()) folder = ".";
  PmakeFolders(folder, 0700);
  // The temporary file lies beside path because rename cannot cross file systems; until the
  // rename, the old file stays untouched.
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
  // The data is flushed before the rename, so that a crash does not leave path naming a file whose
  // contents never reached the disk.
  ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmpl.c_str(), path) == 0;
  if (!ok) {
    unlink(tmpl.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself durable. The result is not used, since the new
  // file is already in place.
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}
