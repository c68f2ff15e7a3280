// Progress of a long verb on standard error, only when it is a terminal (a
// pipe or file never gets it): "N of M <things>, R/s", redrawn at most five
// times a second, with a final newline.
#ifndef OSTRAVUE_CLI_CLIPROGRESS_H
#define OSTRAVUE_CLI_CLIPROGRESS_H

#include <unistd.h>

#include <chrono>
#include <cstdio>

class CliProgress {
 public:
  CliProgress(long total, const char *things) : total_(total), things_(things), on_(isatty(2)) {}
  ~CliProgress() {
    if (on_ && shown_) fputc('\n', stderr);
  }
  CliProgress(const CliProgress &) = delete;
  CliProgress &operator=(const CliProgress &) = delete;

  // done of the total are finished.
  void Step(long done) {
    if (!on_) return;
    const auto now = Clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    fprintf(stderr, "\r%ld of %ld %s, %.1f/s   ", done, total_, things_,
            secs > 0 ? done / secs : 0.0);
    shown_ = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  long total_;
  const char *things_;
  bool on_, shown_ = false;
  Clock::time_point start_ = Clock::now(), last_{};
};

#endif
