// Writing a small file whole or not at all (preferences, exported settings):
// the bytes go to a temporary file in the same folder, which is made
// durable and then renamed over the target, and the folder is synced so the
// rename itself survives a power loss. Readers see the old file or the new
// one, never a mix, and a crash leaves at worst a stray temporary file
// ("NAME.tmp" followed by six random characters).
#ifndef OSTRAVUE_ATOMICFILE_H
#define OSTRAVUE_ATOMICFILE_H

#include <cstddef>
#include <string>

// Replaces (or creates) path with the n bytes at data. An existing file keeps
// its permission bits; a new one gets 0666 less the umask. On failure the
// target is untouched, the temporary file is removed, and the error is
// reported ("Cannot write %s: %s", DMCsystem); the result is then false.
bool WriteFileAtomically(const char *path, const void *data, size_t n);
inline bool WriteFileAtomically(const char *path, const std::string &bytes) {
  return WriteFileAtomically(path, bytes.data(), bytes.size());
}

#endif
