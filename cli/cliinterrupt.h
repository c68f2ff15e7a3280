// Ctrl-C for the span of a long verb: the handler only sets a flag, which
// the verb's loop (or the library's progress callback) checks, so the verb
// ends at a point where its files are whole.
#ifndef OSTRAVUE_CLI_CLIINTERRUPT_H
#define OSTRAVUE_CLI_CLIINTERRUPT_H

#include <csignal>

class CliInterruptGuard {
 public:
  CliInterruptGuard() {
    interrupted_ = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_);
  }
  ~CliInterruptGuard() { sigaction(SIGINT, &old_, nullptr); }
  CliInterruptGuard(const CliInterruptGuard &) = delete;
  CliInterruptGuard &operator=(const CliInterruptGuard &) = delete;

  // Whether Ctrl-C came while a guard was up (since the last guard began).
  static bool Interrupted() { return interrupted_ != 0; }

 private:
  static void OnInterrupt(int) { interrupted_ = 1; }
  static inline volatile sig_atomic_t interrupted_ = 0;
  struct sigaction old_ {};
};

#endif
