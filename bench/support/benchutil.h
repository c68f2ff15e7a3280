// Helpers shared by the benchmark programs: running peer tools without a
// shell, finding them, and a cheap deterministic noise source for the
// generated inputs.
#ifndef OSTRAVUE_BENCH_BENCHUTIL_H
#define OSTRAVUE_BENCH_BENCHUTIL_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "image/imgwriter.h"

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

// Writes a w x h photograph-like quality-90 JPEG (colour waves, texture and
// sensor-like noise, different for each seed) to path, through a temporary
// name; false on failure.
inline bool WritePhoto(const std::string &path, int w, int h, int seed) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
  XorShift rng{0x9e3779b9u + static_cast<uint32_t>(seed)};
  std::vector<float> tex(4096);
  for (auto &t : tex) t = static_cast<float>(rng.Next() % 41) - 20.0f;
  for (int y = 0; y < h; y++) {
    uint8_t *row = &img[static_cast<size_t>(y) * w * 3];
    for (int x = 0; x < w; x++) {
      const float t =
          tex[((x >> 3) * 7 + (y >> 3) * 131) & 4095] * 0.6f + tex[(x * 13 + y * 29) & 4095] * 0.4f;
      for (int c = 0; c < 3; c++) {
        const float v = 120.0f + 60.0f * std::sin(x * (3.6f / w + 0.0003f * c) + seed + c) +
                        50.0f * std::cos(y * (3.9f / h - 0.0002f * c) + 2 * seed) + t +
                        static_cast<float>(rng.Next() & 7) - 3.5f;
        row[x * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = w * 3;
  wb.pixAspect = 1.0f;
  wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality;
  wb.info.quality = 90;
  wb.img = img.data();
  const std::string tmp = path + ".part.jpg";
  return IWInterfaceJPEG.WriteImage(tmp.c_str(), &wb) > 0 && rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace benchutil

#endif
