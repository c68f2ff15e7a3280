#include "core/prefs/puserpaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

std::string PxdgDir(const char *variable, const char *fallback) {
  const char *v = getenv(variable);
  if (v && v[0] == '/') return v;
  const char *home = getenv("HOME");
  if (!home || home[0] != '/') return std::string();
  std::string dir = home;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + fallback;
}

static std::string InApp(const char *variable, const char *fallback, const char *leaf) {
  std::string dir = PxdgDir(variable, fallback);
  return dir.empty() ? dir : dir + "/ostravue/" + leaf;
}

std::string PpreferencesPath() {
  return InApp("XDG_CONFIG_HOME", ".config", "preferences");
}
std::string PerrorLogPath() {
  return InApp("XDG_STATE_HOME", ".local/state", "ostravue.log");
}
std::string PthumbnailDir() {
  return InApp("XDG_CACHE_HOME", ".cache", "thumbnails");
}

bool PmakeFolders(const std::string &path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = PparentFolder(path);
  if (!parent.empty() && parent != path && !PmakeFolders(parent, mode)) return false;
  if (mkdir(path.c_str(), mode) == 0) {
    // The mask may have taken bits away; it may not leave a folder wider
    // than asked, and the folder is ours alone between the two calls.
    chmod(path.c_str(), mode);
    return true;
  }
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PparentFolder(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Folds empty, "." and ".." components of an absolute path; ".." at the root
// stays at the root.
bool PsameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  const bool ea = !a.empty() && stat(a.c_str(), &sa) == 0;
  const bool eb = !b.empty() && stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea || eb) return false;
  std::string fa = PabsolutePath(a);
  return !fa.empty() && fa == PabsolutePath(b);
}
