/*
 * Finds mounted volumes by listing the folders under a set of roots. PvolumeRoots picks the roots,
 * preferring a process-wide list left by PsetVolumeRoots, and PmountedVolumes takes them as its
 * argument and skips those it cannot open.
 */
#include "core/prefs/pvolumes.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

static std::vector<std::string> &RootsSet() {
  static std::vector<std::string> roots;
  return roots;
}

void PsetVolumeRoots(const std::vector<std::string> &roots) {
  RootsSet() = roots;
}

std::vector<std::string> PvolumeRoots(const std::string &user) {
  if (!RootsSet().empty()) return RootsSet();
  std::string name = user;
  if (name.empty()) {
    if (const passwd *pw = getpwuid(getuid())) name = pw->pw_name;
  }
  std::vector<std::string> roots;
  if (!name.empty()) {
    roots.push_back("/media/" + name);
    roots.push_back("/run/media/" + name);
  }
  roots.push_back("/mnt");
  return roots;
}

std::vector<std::string> PmountedVolumes(const std::vector<std::string> &roots) {
  std::vector<std::string> out;
  for (const std::string &root : roots) {
    DIR *d = opendir(root.c_str());
    if (!d) continue;
    std::vector<std::string> here;
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string p = root + "/" + e->d_name;
      struct stat st;
      // stat follows links, so a link to a folder counts as a volume.
      if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) here.push_back(p);
    }
    closedir(d);
    // readdir gives no fixed order; sorting each root's entries separately keeps the order of the
    // roots.
    std::sort(here.begin(), here.end());
    out.insert(out.end(), here.begin(), here.end());
  }
  return out;
}
