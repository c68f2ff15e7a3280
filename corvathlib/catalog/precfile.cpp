// A record's file as the catalog sees it: its path from the record's fields
// and the content hash that identifies it.
#include "catalog/precfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "db/dbstrings.h"

namespace {

// Opens a regular file for reading without blocking on a FIFO; -1 otherwise.
int OpenRegular(const char *path) {
  if (!path || !*path) return -1;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until len bytes or end of file; the count, -1 on an error.
long ReadFull(int fd, char *buf, long len) {
  long got = 0;
  while (got < len) {
    const ssize_t n = read(fd, buf + got, static_cast<size_t>(len - got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

bool PhashFile(long *hash, long *size, const char *path) {
  const int fd = OpenRegular(path);
  if (fd < 0) return false;
  if (!hash && !size) {
    close(fd);
    return true;
  }
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    close(fd);
    return false;
  }
  if (size) *size = long(end);
  if (hash) {
    // Small files are hashed whole; a larger one by five blocks spread
    // evenly from its start to its end, so that hashing costs the same for
    // every size.
    constexpr off_t kWhole = off_t(PFILE_HASHBLOCK) * PFILE_HASHBLOCKS;
    const off_t skip = end > kWhole ? (end - kWhole) / (PFILE_HASHBLOCKS - 1) + 1 : 0;
    std::vector<char> block(PFILE_HASHBLOCK);
    unsigned long h = 0;
    bool ok = lseek(fd, 0, SEEK_SET) == 0;
    for (int b = 0; ok && b < PFILE_HASHBLOCKS; b++) {
      const long n = ReadFull(fd, block.data(), PFILE_HASHBLOCK);
      if (n <= 0) break;
      h ^= memhash(block.data(), int(n), 31);
      if (n < PFILE_HASHBLOCK) break;
      if (skip && lseek(fd, skip, SEEK_CUR) < 0) break;
    }
    *hash = long(h);
  }
  close(fd);
  return true;
}

char *PcurrentFile(char *buf, int len, const DBRecord &rec) {
  if (!buf || len < 1) return nullptr;
  buf[0] = '\0';
  const DBField &f = PDBgetField(rec, PDBFfile);
  const char *name = f.GetNV() > 0 ? static_cast<const char *>(f.GetPointer(0)) : nullptr;
  if (!name || !*name) return nullptr;
  const DBField &lf = PDBgetField(rec, PDBFlocation);
  const char *loc = lf.GetNV() > 0 ? static_cast<const char *>(lf.GetPointer(0)) : nullptr;
  const int n = loc ? std::snprintf(buf, size_t(len), "%s%c%s", loc, '/', name)
                    : std::snprintf(buf, size_t(len), "%s", name);
  if (n < 0 || n >= len) {
    buf[0] = '\0';
    return nullptr;
  }
  return buf + (n - int(std::strlen(name)));
}
