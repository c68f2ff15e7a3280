// Small helpers shared by the test suites.
#ifndef OSTRAVUE_TESTUTIL_H
#define OSTRAVUE_TESTUTIL_H

#include <fcntl.h>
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

// Sends standard error to /dev/null for its lifetime: keeps the expected
// failure messages of thousands of crashed runs off a test's output.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    int nul = open("/dev/null", O_WRONLY);
    dup2(nul, 2);
    close(nul);
  }
  ~QuietStderr() {
    dup2(saved_, 2);
    close(saved_);
  }
  QuietStderr(const QuietStderr &) = delete;
  QuietStderr &operator=(const QuietStderr &) = delete;

 private:
  int saved_;
};

}  // namespace testutil

#endif
