/*
 * Replaces a file by filling a temporary sibling and renaming it over the target. The order
 * carries the guarantee: permissions, bytes, fsync, close, rename, then a sync of the folder.
 */
#include "base/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/dmessage.h"

namespace {

// A single write may accept only part of the data, so this loops over the rest and retries when a
// signal interrupts.
bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A zero return sets no errno, so one is supplied for the caller's message.
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool SyncFolder(const std::string &path) {
  const size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and "b" gives ".".
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool WriteFileAtomically(const char *path, const void *data, size_t n) {
  if (!path || !*path || (n && !data)) {
    DMESSAGE(DMCparameter, "Cannot write a file without a name or data");
    return false;
  }
  std::string tmp = std::string(path) + ".tmpXXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    DMESSAGEF(DMCsystem, "Cannot write %s: %s", path, strerror(errno));
    return false;
  }
  struct stat st;
  mode_t mode;
  if (stat(path, &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok =
      fchmod(fd, mode) == 0 && WriteAll(fd, static_cast<const char *>(data), n) && fsync(fd) == 0;
  // Saved now because close and unlink may overwrite errno.
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    DMESSAGEF(DMCsystem, "Cannot write %s: %s", path, strerror(err));
    return false;
  }
  // The new name must survive a power loss too.
  if (!SyncFolder(path)) {
    DMESSAGEF(DMCsystem, "Cannot write %s: %s", path, strerror(errno));
    return false;
  }
  return true;
}
