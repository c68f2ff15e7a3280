// Runs the built ostravue-cli for end-to-end tests: no shell, standard input
// from /dev/null, both output streams captured whole.
//
//   testutil::CliResult r = testutil::RunCli({"catalog", "dump", path});
//   EXPECT_EQ(r.status, 0) << r.err;
//   r = testutil::RunCli({"catalog", "add", "c.ctg", "a.jpg"}, {.cwd = folder});
//   r = testutil::RunCli({"catalog", "load", path, list}, {.env = {"NAME=value"}});
#ifndef OSTRAVUE_CLIRUN_H
#define OSTRAVUE_CLIRUN_H

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

struct CliResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, when one did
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

struct CliOptions {
  // The program's working folder; empty: this process's.
  std::string cwd{};
  // Run under this user and group id instead of this process's; only a
  // privileged process can. The program is started from the descriptor of
  // its file and relative names are looked up from cwd, both opened with
  // this process's rights, so the user needs no access to the folders above.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  // NAME=VALUE entries that this process's environment is run with, each in
  // place of a variable of that name.
  std::vector<std::string> env{};
};

namespace detail {

// This process's environment with the entries of set in place of (or added
// to) the variables of their names; the pointers live as long as set.
inline std::vector<char *> Environment(std::vector<std::string> &set) {
  std::vector<char *> env;
  for (char **e = environ; *e; e++) {
    bool replaced = false;
    for (const std::string &s : set) {
      const size_t name = s.find('=');
      replaced = replaced || (name != std::string::npos && strncmp(*e, s.c_str(), name + 1) == 0);
    }
    if (!replaced) env.push_back(*e);
  }
  for (std::string &s : set) env.push_back(s.data());
  env.push_back(nullptr);
  return env;
}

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

// Starts prog as opt.uid: fork, then in the child only calls that are safe
// between fork and exec.
inline pid_t SpawnAs(const std::string &prog, char *const argv[], char *const env[],
                     const std::string &out, const std::string &err, const CliOptions &opt) {
  const int exe = open(prog.c_str(), O_RDONLY | O_CLOEXEC);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int o = open(out.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int e = open(err.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  pid_t pid = -1;
  if (exe >= 0 && in >= 0 && o >= 0 && e >= 0) {
    pid = fork();
    if (pid == 0) {
      const bool ok = dup2(in, 0) == 0 && dup2(o, 1) == 1 && dup2(e, 2) == 2 &&
                      (opt.cwd.empty() || chdir(opt.cwd.c_str()) == 0) &&
                      setgroups(0, nullptr) == 0 && setgid(opt.gid) == 0 && setuid(opt.uid) == 0;
      if (ok) fexecve(exe, argv, env);
      _exit(127);
    }
  }
  for (int fd : {exe, in, o, e})
    if (fd >= 0) close(fd);
  return pid;
}

}  // namespace detail

// Runs ostravue-cli with args; the streams go to files of their own under the
// test scratch area (so a large output cannot block the program), read back
// and removed.
inline CliResult RunCli(const std::vector<std::string> &args, const CliOptions &opt = {}) {
  CliResult r;
  const std::string out = detail::FreshFile("out"), err = detail::FreshFile("err");
  if (out.empty() || err.empty()) return r;
  std::string prog = OSTRAVUE_CLI;
  std::vector<std::string> copy = args;
  std::vector<char *> argv{prog.data()};
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> set = opt.env;
  std::vector<char *> env = detail::Environment(set);

  pid_t pid = -1;
  if (opt.uid != static_cast<uid_t>(-1)) {
    pid = detail::SpawnAs(prog, argv.data(), env.data(), out, err, opt);
  } else {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
    if (!opt.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt.cwd.c_str());
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid) {
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  }
  r.out = detail::TakeFile(out);
  r.err = detail::TakeFile(err);
  return r;
}

}  // namespace testutil

#endif
