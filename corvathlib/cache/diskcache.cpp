// Cache objects that swap their memory to private temporary files.
//
// Swap files are made with mkstemp under the swap folder: a fresh unique
// name, created exclusively, mode 0600, so no other user can read or plant
// them. The object that made a swap file deletes it (FreeFile); a source file
// named with SetFile is never deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/dmessage.h"
#include "cache/cache.h"

bool DiskCacheObject::outOfTemp = false;
// An assumed 42 MiB per second until real reads have been measured.
uint32_t DiskCacheObject::readBytes = 44040192;
uint32_t DiskCacheObject::readTime = 100;

namespace {
constexpr const char kSwapName[] = "ostravue-swap-XXXXXX";

// Writes all n bytes to fd, retrying on interruption; false on any failure.
bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

DiskCacheObject::DiskCacheObject() {
  Empty();
}

DiskCacheObject::~DiskCacheObject() {
  Free();
}

void DiskCacheObject::Empty() {
  origMemory = false;
  origFile = false;
  origTime = 0;
  objFile[0] = '\0';
  reproducible = true;
}

const char *DiskCacheObject::TempFolder() {
  const char *dir = getenv("TMPDIR");
  struct stat st;
  // The name must leave room for the swap name inside objFile.
  if (dir && *dir && strlen(dir) + sizeof kSwapName + 1 <= sizeof(objFile) && stat(dir, &st) == 0 &&
      S_ISDIR(st.st_mode))
    return dir;
  return "/tmp";
}

bool DiskCacheObject::NewOriginal() {
  DMESSAGE(DMCassert, "Missing NewOriginal call");
  return false;
}

void DiskCacheObject::FreeOriginal() {
  DMESSAGE(DMCassert, "Missing FreeOriginal call");
}

namespace {

struct CloseFile {
  void operator()(FILE *f) const { fclose(f); }
};
struct FreeBuffer {
  void operator()(void *p) const { free(p); }
};

}  // namespace

bool DiskCacheObject::RestoreMemory() {
  if (IsResident()) return true;
  uint32_t start = Ticks();
  if (!objFile[0]) {
    if (!NewOriginal() || !objCache) return false;
    origTime = Ticks() - start;
    origMemory = true;
    return true;
  }
  // Closed on every way out; the buffer is freed unless it is kept.
  const std::unique_ptr<FILE, CloseFile> file(fopen(objFile, "rb"));
  FILE *const fp = file.get();
  if (!fp) {
    DMESSAGE(DMCresource, "Could not reopen disk cache file");
    return false;
  }
  std::unique_ptr<char, FreeBuffer> held(
      static_cast<char *>(CacheMalloc(objSize, __FILE_NAME__, __LINE__)));
  char *const buf = held.get();
  if (!buf) return false;
  size_t chunk = objSize;
  double expected = static_cast<double>(objSize) / readBytes * readTime;
  if (reportProgress && expected > 100) {
    // What is read in 10 ticks at the measured rate.
    double c = static_cast<double>(readBytes) * 0.1 * 100 / readTime + 0.5;
    chunk = c < 1 ? 1 : c > objSize ? objSize : static_cast<size_t>(c);
  }
  size_t pos = 0;
  while (pos < objSize || objSize == 0) {
    size_t n = objSize - pos < chunk ? objSize - pos : chunk;
    if (chunk < objSize &&
        !reportProgress("Reading disk cache",
                        static_cast<int>(static_cast<uint64_t>(pos) * 100 / objSize)))
      return false;
    if (fread(buf + pos, 1, n, fp) != n) {
      DMESSAGE(DMCsystem, "Disk cache read error");
      return false;
    }
    pos += n;
    if (objSize == 0) break;
  }
  uint32_t elapsed = Ticks() - start;
  if (static_cast<uint64_t>(readBytes) + objSize <= UINT32_MAX) {
    readBytes += objSize;
    readTime += elapsed;
  }
  objCache = held.release();
  origMemory = false;
  return true;
}

bool DiskCacheObject::WriteSwapFile() {
  int len = snprintf(objFile, sizeof objFile, "%s/%s", TempFolder(), kSwapName);
  if (len < 0 || static_cast<size_t>(len) >= sizeof objFile) {
    objFile[0] = '\0';
    return false;
  }
  // mkstemp creates the file exclusively (O_CREAT|O_EXCL) with mode 0600.
  int fd = mkstemp(objFile);
  if (fd < 0) {
    objFile[0] = '\0';
    return false;
  }
  bool ok = WriteAll(fd, static_cast<const char *>(objCache), objSize);
  if (close(fd) != 0) ok = false;
  if (!ok) FreeFile();
  return ok;
}

void DiskCacheObject::FreeMemory() {
  if (!IsPurgeable()) return;
  if (!objFile[0]) {
    bool regenSlower = static_cast<double>(origTime) >
                       objSize * 4.499999999999999 * readTime / static_cast<double>(readBytes);
    if (!reproducible || (!outOfTemp && regenSlower)) {
      WriteSwapFile();
      outOfTemp = !objFile[0];
      if (!reproducible && outOfTemp) {
        DMESSAGE(DMCwarning, "FreeMemory: Out of temp disk");
        return;
      }
    }
  }
  ReleaseMemory();
}

void DiskCacheObject::ReleaseMemory() {
  if (origMemory)
    FreeOriginal();
  else
    free(objCache);
  objCache = nullptr;
  origMemory = false;
}

bool DiskCacheObject::SetMemory(void *memory, uint32_t size) {
  Free();
  if (!memory) return false;
  objCache = memory;
  objSize = size;
  restoreTime = static_cast<uint32_t>(static_cast<double>(size) * readTime / readBytes + 0.5);
  origMemory = true;
  origFile = false;
  objFile[0] = '\0';
  reproducible = false;
  return true;
}

bool DiskCacheObject::SetFile(const char *path) {
  Free();
  if (!path || strlen(path) > 255 || access(path, R_OK) != 0) return false;
  strcpy(objFile, path);
  origMemory = false;
  origFile = true;
  reproducible = false;
  return true;
}

void DiskCacheObject::FreeFile() {
  if (objFile[0] && !origFile) {
    unlink(objFile);
    objFile[0] = '\0';
    outOfTemp = false;
  }
}

void DiskCacheObject::Free() {
  FreeFile();
  DASSERT(!InUse());
  if (IsResident()) ReleaseMemory();
  objSize = 0;
  Empty();
}
