// The command line of one ostravue-cli verb: options, positional arguments,
// usage text and exit status, the same for every verb.
//
//   const CliUsage kUsage = {"catalog find", "PATH [--any] TERM...", "Prints ...\n"};
//   int RunFind(std::span<char *> argv) {
//     CliArgs args(kUsage, {{"--any", false}, {"-o", true}});
//     if (int st = args.Parse(argv, 2, CliArgs::kAny); st != CliArgs::kGoOn) return st;
//     ... args.pos(0), args.Has("--any"), args.Value("-o") ...
//     if (bad) return args.UsageError("bad term '%s'", t);   // status 2
//     ... library failures are reported by the library: return kCliFailed ...
//   }
//
// Parse takes "--help" or "-h" anywhere before "--" as a request for help
// (the usage line and the help text on standard output, status 0). Any other
// argument that begins with '-' (but is not "-" alone) must be a declared
// option, given at most once unless declared repeatable; an option that takes a value takes the
// next argument. Everything after "--" is positional. A usage error is reported through the
// library's messages (class input, one line naming the verb), followed by the usage line on
// standard error, and gives status 2.
#ifndef OSTRAVUE_CLI_CLIARGS_H
#define OSTRAVUE_CLI_CLIARGS_H

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/dmessage.h"

// Exit status of every verb.
enum CliStatus { kCliOK = 0, kCliFailed = 1, kCliUsage = 2 };

// What a verb's usage line and help say.
struct CliUsage {
  const char *verb;  // the words after "ostravue-cli": "info", "catalog find"
  const char *args;  // its argument synopsis
  const char *help;  // the description printed by --help, ending in a newline
};

struct CliOption {
  const char *name;     // "--json", "-o"
  bool value;           // takes the next argument as its value
  bool repeat = false;  // may be given more than once (see Values)
};

class CliArgs {
 public:
  static constexpr int kGoOn = -1;  // Parse: the verb goes on
  static constexpr size_t kAny = static_cast<size_t>(-1);

  // REQUIRES: usage outlives the object.
  CliArgs(const CliUsage &usage, std::initializer_list<CliOption> options = {});

  // Splits argv into options and positional arguments and checks that there
  // are from min_pos to max_pos of the latter. Returns kGoOn when the verb
  // should go on, else its exit status (0 after help, 2 after a usage error).
  int Parse(std::span<char *> argv, size_t min_pos = 0, size_t max_pos = kAny);

  const std::vector<const char *> &positional() const { return pos_; }
  const char *pos(size_t i) const { return pos_[i]; }
  bool Has(const char *option) const;
  // The value of an option that takes one; null when it was not given.
  const char *Value(const char *option) const;
  // Every value of a repeatable option, in the order given.
  std::vector<const char *> Values(const char *option) const;

  // Reports a usage error (printf-style) and the usage line; returns 2.
  int UsageError(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));

  // The usage line, "usage: ostravue-cli VERB ARGS\n".
  std::string UsageLine() const;

 private:
  const CliUsage &usage_;
  std::vector<CliOption> options_;
  std::vector<const char *> pos_;
  std::vector<std::pair<const char *, const char *>> given_;  // option, value or null
};

// Routes the library's messages to standard error for the whole process:
// the classes the library writes there itself (errors) as they are, and the
// quieter ones it only records or logs (warnings, information) when they are
// at least as severe as `quietest`. Every verb calls it through main, with
// DMCwarning, or DMCinfo when asked for by --verbose. The route is the
// library's own standard-error echo, so the process keeps no log of its own.
void CliShowMessages(DMsgClass quietest);

// A whole decimal number in [lo, hi]: an optional '-', digits, nothing else.
bool CliParseInt(std::string_view s, long lo, long hi, long *v);
// "a<sep>b<sep>..." into exactly n such numbers.
bool CliParseInts(std::string_view s, char sep, size_t n, long lo, long hi, long *v);

#endif
