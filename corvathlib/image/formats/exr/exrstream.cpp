/*
 * Serves OpenEXR's sequential reads with pread at an offset held in the object; seeking only sets
 * that offset.
 */
#include "image/formats/exr/exrstream.h"

#include <Iex.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

ExrInStream::ExrInStream(const char *fname) : Imf::IStream(fname) {
  do {
    fd_ = open(fname, O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0)
    throw Iex::IoExc(std::string("Cannot open image file \"") + fname + "\". " + strerror(errno) +
                     ".");
}

ExrInStream::~ExrInStream() {
  if (fd_ >= 0) close(fd_);
}

bool ExrInStream::read(char c[], int n) {
  int done = 0;
  while (done < n) {
    // pread may return less than asked: with n 100 and 60 read, the next turn asks for 40 at pos_
    // + 60.
    const ssize_t got = pread(fd_, c + done, size_t(n - done), off_t(pos_ + uint64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw Iex::InputExc(std::string("Error reading file \"") + fileName() + "\". " +
                          strerror(errno) + ".");
    if (got == 0)
      throw Iex::InputExc(std::string("Early end of file \"") + fileName() + "\": read " +
                          std::to_string(done) + " out of " + std::to_string(n) +
                          " requested bytes.");
    done += int(got);
  }
  // Reached only once all n bytes are in; a throw above leaves pos_ unmoved.
  pos_ += uint64_t(n);
  return true;
}

uint64_t ExrInStream::tellg() {
  return pos_;
}

// An offset past the end is accepted here and makes the next non-empty read throw.
void ExrInStream::seekg(uint64_t pos) {
  pos_ = pos;
}
