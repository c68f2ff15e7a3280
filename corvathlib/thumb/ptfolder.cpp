/*
 * Creates private files and folders for the thumbnail cache, setting each mode again after
 * creation because the umask can clear bits of the one requested, and parses sheet file names.
 */
#include "thumb/ptfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

bool PTmakePrivateFile(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPTFileMode);
  if (fd < 0) return false;
  // The mode given to open does not apply to a file that already exists, so an older one is
  // tightened here.
  const bool ok = fchmod(fd, kPTFileMode) == 0;
  close(fd);
  return ok;
}

void PTmakePrivateFolder(const char *folder, const char *dbName) {
  if (mkdir(folder, kPTFolderMode) == 0) {
    chmod(folder, kPTFolderMode);
    return;
  }
  struct stat st;
  // lstat does not follow links, so a symbolic link to a folder is left alone, as is a folder
  // already at 0700.
  if (errno != EEXIST || lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_mode & 07777) == kPTFolderMode)
    return;
  bool ours = access((std::string(folder) + "/" + dbName).c_str(), F_OK) == 0;
  if (!ours) {
    DIR *d = opendir(folder);
    if (!d) return;
    ours = true;
    while (const dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) {
        ours = false;
        break;
      }
    closedir(d);
  }
  if (ours && st.st_uid == geteuid()) chmod(folder, kPTFolderMode);
}

int PTsheetFileName(const char *name, bool *temporary) {
  if (name[0] != 'C') return 0;
  long long id = 0;
  int digits = 0;
  for (const char *p = name + 1; *p >= '0' && *p <= '9'; p++, digits++) {
    id = id * 10 + (*p - '0');
    // Tested at each digit, so id is at most INT_MAX before the next multiplication and cannot
    // overflow, however long the name.
    if (id > INT_MAX) return 0;
  }
  if (id < 1) return 0;
  char own[64];
  snprintf(own, sizeof own, "C%09d.jpg", static_cast<int>(id));
  const size_t n = strlen(own);
  // Writing the number back rejects other spellings: C12.jpg gives 12, but own is then
  // C000000012.jpg, so the result is 0.
  if (strncmp(name, own, n) || static_cast<int>(n) != digits + 5) return 0;
  if (!strcmp(name + n, ""))
    *temporary = false;
  else if (!strcmp(name + n, ".part.jpg"))
    *temporary = true;
  else
    return 0;
  return static_cast<int>(id);
}

// The database's files through another file system, made private as they
// are created: the journal comes and goes with the database's own writes.

PTPrivateFileSystem::PTPrivateFileSystem(DBFileSystem *fs) : fs_(fs) {}

std::unique_ptr<DBFile> PTPrivateFileSystem::Open(const std::string &path, DBOpenMode mode,
                                                  int *err) {
  // A failed open passes through as null, with err as fs_ left it.
  auto f = fs_->Open(path, mode, err);
  // Only files of the operating system have a mode to set; one made by an
  // earlier version is tightened too.
  if (f && mode != DBOread && fs_ == DBFileSystem::Posix()) chmod(path.c_str(), kPTFileMode);
  return f;
}
