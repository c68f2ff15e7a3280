// Helpers shared by the benchmark programs: running peer tools without a
// shell, finding them, and a cheap deterministic noise source for the
// generated inputs.
#ifndef OSTRAVUE_BENCH_BENCHUTIL_H
#define OSTRAVUE_BENCH_BENCHUTIL_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

extern char **environ;

namespace benchutil {

// A cheap deterministic noise source.
struct XorShift {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// The first of the candidates that is an executable file, or "".
inline std::string FindTool(std::initializer_list<const char *> candidates) {
  for (const char *c : candidates)
    if (access(c, X_OK) == 0) return c;
  return "";
}

// Runs args[0] with args, without a shell, its output thrown away. True when
// it exits with status 0.
inline bool Spawn(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace benchutil

#endif
