// The file the fuzz targets of file readers hand each input to: readers that
// open a path get the fuzzed bytes through one private scratch file per
// process, made under $TMPDIR (else /tmp) on first use, rewritten whole for
// every input and removed when the process exits.
//
//   const char *path = fuzzscratch::Write(data, size);
//   if (!path) return 0;
#ifndef OSTRAVUE_FUZZ_SCRATCHFILE_H
#define OSTRAVUE_FUZZ_SCRATCHFILE_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzscratch {

// The scratch file's path; aborts when no file can be made, since no input
// could then be tried.
inline const char *Path() {
  static std::string path;
  if (path.empty()) {
    const char *tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostravue-fuzz.XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) abort();
    close(fd);
    atexit([] { unlink(path.c_str()); });
  }
  return path.c_str();
}

// Replaces the scratch file's contents by data; its path, or null when the
// bytes could not all be written.
inline const char *Write(const uint8_t *data, size_t size) {
  const char *path = Path();
  FILE *fp = fopen(path, "wb");
  if (!fp) return nullptr;
  const bool whole = fwrite(data, 1, size, fp) == size;
  return fclose(fp) == 0 && whole ? path : nullptr;
}

}  // namespace fuzzscratch

#endif
