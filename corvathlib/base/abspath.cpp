/*
 * Puts the current folder in front of a relative path, folds the text, and then lets the file
 * system confirm that the folded text still names the same file. The link-resolving answer is used
 * only when the two differ.
 */
#include "base/abspath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// abs (absolute) with its empty, "." and ".." components folded away.
std::string FoldPath(std::string_view abs) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= abs.size();) {
    size_t end = abs.find('/', at);
    if (end == std::string_view::npos) end = abs.size();
    const std::string_view part = abs.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string PabsolutePath(std::string_view path) {
  if (path.empty()) return std::string();
  std::string abs;
  if (path[0] != '/') {
    const std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    if (!cwd) return std::string();
    abs = cwd.get();
    abs += '/';
  }
  abs += path;
  std::string folded = FoldPath(abs);
  struct stat given, mine;
  // Device and inode together identify a file. If /a/l links to /x/y, "/a/l/../f" opens /x/f but
  // folds to /a/f, and the comparison notices. A path that stat cannot reach keeps its folded
  // form.
  if (stat(abs.c_str(), &given) == 0 &&
      (stat(folded.c_str(), &mine) != 0 || mine.st_dev != given.st_dev ||
       mine.st_ino != given.st_ino)) {
    char resolved[PATH_MAX];
    if (realpath(abs.c_str(), resolved)) return resolved;
  }
  return folded;
}
