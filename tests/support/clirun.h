// Runs the built ostravue-cli for end-to-end tests: no shell, standard input
// from /dev/null, both output streams captured whole.
//
//   testutil::CliResult r = testutil::RunCli({"catalog", "dump", path});
//   EXPECT_EQ(r.status, 0) << r.err;
#ifndef OSTRAVUE_CLIRUN_H
#define OSTRAVUE_CLIRUN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

struct CliResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out, err;

  // Lines of standard error, empty ones left out.
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) lines.push_back(l);
    return lines;
  }
};

namespace detail {

inline std::string TakeFile(const std::string &path) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  unlink(path.c_str());
  return text;
}

inline std::string FreshFile(const char *role) {
  std::string tmpl = std::string(OSTRAVUE_TEST_TMP) + "/cli-" + role + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return {};
  close(fd);
  return tmpl;
}

}  // namespace detail

// Runs ostravue-cli with args; the streams go to files of their own under the
// test scratch area (so a large output cannot block the program), read back
// and removed.
inline CliResult RunCli(const std::vector<std::string> &args) {
  CliResult r;
  const std::string out = detail::FreshFile("out"), err = detail::FreshFile("err");
  if (out.empty() || err.empty()) return r;
  std::string prog = OSTRAVUE_CLI;
  std::vector<std::string> copy = args;
  std::vector<char *> argv{prog.data()};
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  if (rc == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.out = detail::TakeFile(out);
  r.err = detail::TakeFile(err);
  return r;
}

}  // namespace testutil

#endif
