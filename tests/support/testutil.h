// Small helpers shared by the test suites.
#ifndef OSTRAVUE_TESTUTIL_H
#define OSTRAVUE_TESTUTIL_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testutil {

// A fresh folder under the build's test scratch area, removed on destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = std::string(OSTRAVUE_TEST_TMP) + "/t.XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testutil

#endif
