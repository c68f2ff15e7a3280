/*
 * Sorts a verb's arguments into positional ones and option/value pairs, answers help requests and
 * words usage errors in one form. Parse fills pos_ and given_, which Has, Value, Values and pos
 * only read, so it has to run before them. The stored pointers refer to argv and to the option
 * names without copies, so both must live as long as the object. The number parsers keep no state
 * and leave error messages to their callers.
 */
#include "cliargs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/dmessage.h"

CliArgs::CliArgs(const CliUsage &usage, std::initializer_list<CliOption> options)
    : usage_(usage), options_(options) {}

std::string CliArgs::UsageLine() const {
  return std::string("usage: ostravue-cli ") + usage_.verb + " " + usage_.args + "\n";
}

int CliArgs::UsageError(const char *fmt, ...) const {
  // Composed in a buffer of our own: the arguments may point into
  // dmessage_buf, which the message is formatted into.
  char what[DMESSAGE_BUFSIZ];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  DMESSAGEF(DMCinput, "%s: %s", usage_.verb, what);
  fputs(UsageLine().c_str(), stderr);
  return kCliUsage;
}

bool CliArgs::Has(const char *option) const {
  for (const auto &g : given_)
    if (!strcmp(g.first, option)) return true;
  return false;
}

// Null also comes back for a given option that takes no value, so test those with Has.
const char *CliArgs::Value(const char *option) const {
  for (const auto &g : given_)
    if (!strcmp(g.first, option)) return g.second;
  return nullptr;
}

std::vector<const char *> CliArgs::Values(const char *option) const {
  std::vector<const char *> v;
  for (const auto &g : given_)
    if (!strcmp(g.first, option)) v.push_back(g.second);
  return v;
}

int CliArgs::Parse(std::span<char *> argv, size_t min_pos, size_t max_pos) {
  pos_.clear();
  given_.clear();
  bool only_pos = false;
  // Help wins over every error, wherever it stands before "--".
  for (const char *a : argv) {
    // This pass does not tell option values from options, so "-o -h" prints the help as well.
    if (!strcmp(a, "--")) break;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      printf("%s\n%s", UsageLine().c_str(), usage_.help);
      return fflush(stdout) == 0 ? kCliOK : kCliFailed;
    }
  }
  for (size_t i = 0; i < argv.size(); i++) {
    const char *a = argv[i];
    // A lone "-" and an empty argument count as positional.
    if (only_pos || a[0] != '-' || a[1] == '\0') {
      pos_.push_back(a);
      continue;
    }
    if (!strcmp(a, "--")) {
      only_pos = true;
      continue;
    }
    const CliOption *opt = nullptr;
    for (const auto &o : options_)
      if (!strcmp(a, o.name)) opt = &o;
    if (!opt) return UsageError("unknown option '%s'", a);
    if (!opt->repeat && Has(opt->name)) return UsageError("option '%s' given twice", a);
    const char *v = nullptr;
    if (opt->value) {
      if (i + 1 >= argv.size()) return UsageError("option '%s' needs a value", a);
      // The value is taken whatever it looks like: in "--size -5" the "-5" is not read as an
      // option.
      v = argv[++i];
    }
    given_.emplace_back(opt->name, v);
  }
  if (pos_.size() < min_pos || pos_.size() > max_pos) {
    if (min_pos == max_pos)
      return UsageError("expected %zu argument%s, got %zu", min_pos, min_pos == 1 ? "" : "s",
                        pos_.size());
    if (pos_.size() < min_pos) return UsageError("expected at least %zu arguments", min_pos);
    return UsageError("expected at most %zu arguments", max_pos);
  }
  return kGoOn;
}

bool CliParseInt(std::string_view s, long lo, long hi, long *v) {
  // Eighteen characters hold at most 18 digits, which keeps n below 10^18, so a 64-bit long cannot
  // overflow in the loop.
  if (s.empty() || s.size() > 18) return false;
  long n = 0;
  size_t i = 0;
  const bool neg = s[0] == '-';
  if (neg) i = 1;
  if (i == s.size()) return false;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
  }
  if (neg) n = -n;
  // *v is written only on success, so a caller's preset default survives a failure.
  if (n < lo || n > hi) return false;
  *v = n;
  return true;
}

bool CliParseInts(std::string_view s, char sep, size_t n, long lo, long hi, long *v) {
  for (size_t k = 0; k < n; k++) {
    // The last number takes all that is left, so a surplus separator fails as a non-digit: with n
    // = 2, "1,2,3" gives "1" and then "2,3", which is refused.
    const size_t end = k + 1 < n ? s.find(sep) : s.size();
    if (end == std::string_view::npos) return false;
    if (!CliParseInt(s.substr(0, end), lo, hi, &v[k])) return false;
    s.remove_prefix(end == s.size() ? end : end + 1);
  }
  return true;
}

void CliShowMessages(DMsgClass quietest) {
  dmessage_stderr_quietest = quietest;
}
