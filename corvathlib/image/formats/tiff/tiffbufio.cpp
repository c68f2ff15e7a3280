/*
 * Gives libtiff a set of file procedures over one descriptor, with writes gathered in a
 * one-megabyte buffer. A BufFile holds the state of one open file and travels as libtiff's client
 * handle. Writes append to the buffer while they follow on from it, and a read or the close
 * empties it first. A seek only moves the position.
 */
#include "image/formats/tiff/tiffbufio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr tmsize_t BUF_BYTES = 1 << 20;

struct BufFile {
  int fd = -1;
  toff_t pos = 0;    // libtiff's position
  toff_t start = 0;  // file offset of buf[0]
  tmsize_t used = 0;
  bool failed = false;  // a gathered write could not be sent
  char *buf = nullptr;
};

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A result of 0
// counts as failure, or the loop might never end.
bool sendAll(int fd, const char *p, size_t n, toff_t off) {
  while (n > 0) {
    const ssize_t k = pwrite(fd, p, n, static_cast<off_t>(off));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
    off += static_cast<toff_t>(k);
  }
  return true;
}

bool flush(BufFile *f) {
  // The flag is never cleared and the unsent bytes are dropped, so after one failure every later
  // flush returns false.
  if (f->used > 0 && !sendAll(f->fd, f->buf, static_cast<size_t>(f->used), f->start))
    f->failed = true;
  f->used = 0;
  return !f->failed;
}

tmsize_t readProc(thandle_t h, void *data, tmsize_t n) {
  BufFile *f = static_cast<BufFile *>(h);
  if (!flush(f)) return -1;
  const ssize_t k = pread(f->fd, data, static_cast<size_t>(n), static_cast<off_t>(f->pos));
  if (k > 0) f->pos += static_cast<toff_t>(k);
  return k;
}

tmsize_t writeProc(thandle_t h, void *data, tmsize_t n) {
  BufFile *f = static_cast<BufFile *>(h);
  if (n <= 0) return n;
  // With start 0 and used 100, a write at 100 is appended, but one at 8 sends the 100 bytes first.
  if (f->used > 0 && (f->pos != f->start + static_cast<toff_t>(f->used) || f->used + n > BUF_BYTES))
    if (!flush(f)) return -1;
  if (n > BUF_BYTES) {  // too large to gather: straight to the file
    if (!sendAll(f->fd, static_cast<const char *>(data), static_cast<size_t>(n), f->pos)) return -1;
  } else {
    if (f->used == 0) f->start = f->pos;
    memcpy(f->buf + f->used, data, static_cast<size_t>(n));
    f->used += n;
  }
  f->pos += static_cast<toff_t>(n);
  return f->failed ? -1 : n;
}

toff_t sizeProc(thandle_t h) {
  BufFile *f = static_cast<BufFile *>(h);
  struct stat st;
  toff_t size = fstat(f->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
  // Gathered bytes may reach past the end of the file on disk, so the larger of the two ends is
  // the size.
  const toff_t end = f->start + static_cast<toff_t>(f->used);
  return f->used > 0 && end > size ? end : size;
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
  BufFile *f = static_cast<BufFile *>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = sizeProc(h);
  f->pos = base + off;
  return f->pos;
}

int closeProc(thandle_t h) {
  BufFile *f = static_cast<BufFile *>(h);
  const bool ok = flush(f);
  const int r = close(f->fd);
  free(f->buf);
  delete f;
  return ok && r == 0 ? 0 : -1;
}

// Returning 0 tells libtiff that the file cannot be mapped.
int mapProc(thandle_t, void **, toff_t *) {
  return 0;
}
void unmapProc(thandle_t, void *, toff_t) {}

}  // namespace

TIFF *TiffOpenBuffered(const char *fname) {
  const int fd = open(fname, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    TIFFErrorExt(nullptr, fname, "Cannot open: %s", strerror(errno));
    return nullptr;
  }
  BufFile *f = new BufFile;
  f->fd = fd;
  f->buf = static_cast<char *>(malloc(BUF_BYTES));
  if (!f->buf) {
    close(fd);
    delete f;
    TIFFErrorExt(nullptr, fname, "Out of memory");
    return nullptr;
  }
  TIFF *tif = TIFFClientOpen(fname, "w", f, readProc, writeProc, seekProc, closeProc, sizeProc,
                             mapProc, unmapProc);
  if (!tif) {
    // A failed TIFFClientOpen does not call the close procedure, so the descriptor and buffer are
    // still owned here.
    closeProc(f);
    return nullptr;
  }
  TIFFSetFileno(tif, fd);
  return tif;
}

bool TiffFlushBuffered(TIFF *tif) {
  return flush(static_cast<BufFile *>(TIFFClientdata(tif)));
}
