/*
 * Writes records as tab-separated text and reads them back from text or from a catalog file. The
 * writers build the complete text in memory and hand it to PwriteWholeFile, which fills a
 * temporary file and renames it over the target, so a failed write leaves the old contents in
 * place. The readers need a list that already has its field info. The record functions return a
 * count, 0 when there is nothing to do and -1 on failure.
 */
#include "core/exchange/records/precordfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/dmessage.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pdbaccess.h"
#include "core/exchange/records/precordtext.h"
#include "db/dbreclist.h"

namespace {

// write may take fewer bytes than asked: of 10 bytes it may take 4, and the loop goes on with the
// other 6. An interrupted call is repeated; a result of 0 is a failure, so the loop cannot spin.
bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// "/a/b.txt" gives "/a", "/b.txt" gives "/" and "b.txt" gives ".".
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool PwriteWholeFile(const char *path, const std::string &bytes) {
  if (!path || !*path) {
    DMESSAGE(DMCparameter, "Cannot write a file without a name");
    return false;
  }
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  // A folder in the target's place, or a target that may not be replaced,
  // is refused before anything is made.
  std::string tmp = std::string(path) + ".tmpXXXXXX";
  // mkostemp replaces the X's in tmp itself, so tmp then holds the real name. It lies beside the
  // target because rename works only within one file system.
  const int fd = exists && S_ISDIR(st.st_mode) ? -1 : mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", path);
    return false;
  }
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting one, so it is put back at once. A mask of 022 gives a
    // new file mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  // close stands first so that the descriptor is released even after an earlier failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    DMESSAGEF(DMCsystem, "Error writing file '%s'", path);
    return false;
  }
  // The new name must survive a power loss too.
  const int dfd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

int PwriteRecordFile(const char *path, const DBRecordList &list, const std::vector<int> &which) {
  const DBFieldInfo *fi = list.GetFieldInfo();
  if (list.GetSize() == 0 || !fi) return 0;
  DBRecordList out(fi);
  if (which.empty()) {
    out = list;
  } else {
    // Rows follow the order of which, and numbers outside the list are skipped: for 3 records, {2,
    // 0, 7} writes record 2, then record 0.
    for (int i : which)
      if (i >= 0 && i < list.GetSize()) out.NewRecord() = list[i];
  }
  if (out.GetSize() == 0) return 0;
  std::ostringstream os;
  const int n = out.Write(&os, '\t');
  if (n < 0 || !os) {
    DMESSAGEF(DMCsystem, "Error writing file '%s'", path);
    return -1;
  }
  return PwriteWholeFile(path, os.str()) ? n : -1;
}

int PwriteCatalogDump(const char *path, PDBAccess *db) {
  if (!db) return 0;
  const long total = db->TotalRecords();
  if (total <= 0) return 0;
  std::ostringstream os;
  // Write applies the pending change (an unnamed checkpoint) first.
  if (!db->Write(&os, '\t') || !os) {
    DMESSAGEF(DMCsystem, "Error writing file '%s'", path);
    return -1;
  }
  // The count is asked again because Write may have applied a pending change since total was read.
  return PwriteWholeFile(path, os.str()) ? int(db->TotalRecords()) : -1;
}

// Looks for the dot only after the last slash, so "/a.ctg/list" is no catalog while "/a/trip.CTG"
// is.
bool PisCatalogPath(const char *path) {
  if (!path) return false;
  const char *slash = strrchr(path, '/');
  const char *dot = strrchr(slash ? slash + 1 : path, '.');
  return dot && strcasecmp(dot + 1, "ctg") == 0;
}

int PreadCatalogRecords(const char *path, DBRecordList *out) {
  if (!out || !out->GetFieldInfo()) return -1;
  if (access(path, R_OK) != 0) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", path);
    return -1;
  }
  PCatalogFile cat;
  if (!cat.Open(path, PCatalogFile::PCFread)) return -1;
  PDBAccess *db = cat.db();
  const long total = db->TotalRecords();
  // The file's own schema first, then each record converted by name.
  DBRecordList got(&cat.header());
  int n = 0;
  if (total > 0 && got.Resize(int(total)) == int(total)) {
    n = db->GetRecords(got.Array(), int(total), 0);
    if (n < 0) n = 0;
    got.Resize(n);
  }
  for (int i = 0; i < n; ++i) out->NewRecord() = got[i];
  cat.Close();
  return n;
}

int PreadRecordFile(const char *path, DBRecordList *out) {
  if (!out || !out->GetFieldInfo()) return -1;
  // Only a regular file is opened: a FIFO or a device would block or never
  // end.
  struct stat st;
  std::ifstream in;
  if (path && stat(path, &st) == 0 && S_ISREG(st.st_mode)) in.open(path, std::ios::binary);
  // Catches a null path, a missing file, a file that is not regular and a failed open alike.
  if (!in.is_open()) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", path ? path : "");
    return -1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", path);
    return -1;
  }
  return PreadRecordText(text, path, out);
}

// The name decides, not the contents. A null path goes to PreadRecordFile, which reports it.
int PreadRecordsFrom(const char *path, DBRecordList *out) {
  return PisCatalogPath(path) ? PreadCatalogRecords(path, out) : PreadRecordFile(path, out);
}
