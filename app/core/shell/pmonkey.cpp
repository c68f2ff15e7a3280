// The toolkit-neutral part of the monkey: its random choices, its log and
// the tracking of the records it changes.
#include "core/shell/pmonkey.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pplatform.h"

PMonkey *gMonkey = nullptr;

bool PMonkeyParse(const char *text, PMonkeySettings *settings) {
  if (!text || !*text) return false;
  char *end = nullptr;
  const unsigned long long seed = strtoull(text, &end, 10);
  if (end == text || *end != ':') return false;
  const char *at = end + 1;
  const double seconds = strtod(at, &end);
  if (end == at || !(seconds > 0) || seconds > 86400) return false;
  if (*end && *end != ':') return false;
  settings->seed = seed;
  settings->seconds = seconds;
  settings->log = *end ? std::string(end + 1) : std::string();
  return true;
}

PMonkey::PMonkey(const PMonkeySettings &s) : settings(s), rng(s.seed) {
  out = settings.log.empty() ? stderr : fopen(settings.log.c_str(), "w");
  if (!out) {
    fprintf(stderr, "ostravue: the monkey cannot write its log %s (%s)\n", settings.log.c_str(),
            strerror(errno));
    return;
  }
  const size_t slash = settings.log.rfind('/');
  if (slash != std::string::npos && slash > 0)
    root = settings.log.substr(0, slash);
  else if (char *cwd = getcwd(nullptr, 0)) {
    root = cwd;
    free(cwd);
  }
  Log("monkey seed %llu seconds %g", static_cast<unsigned long long>(settings.seed),
      settings.seconds);
}

PMonkey::~PMonkey() {
  if (out && out != stderr) fclose(out);
}

int PMonkey::Pick(int n) {
  if (n <= 0) return 0;
  return int(rng() % uint64_t(n));
}

bool PMonkey::Chance(double p) {
  return double(rng() >> 11) * (1.0 / 9007199254740992.0) < p;
}

std::string PMonkey::Text() {
  static const char *const kPieces[] = {"a", "Z", "7", " ",  "-",  ".",  "/", "<", "\"", "'",
                                        "&", "é", "ß", "日", "%s", "\\", "*", "?", ":"};
  const int n = Chance(0.1) ? 0 : Chance(0.05) ? 300 : 1 + Pick(12);
  std::string s;
  for (int i = 0; i < n; ++i) s += kPieces[Pick(int(sizeof kPieces / sizeof *kPieces))];
  return s;
}

bool PMonkeyMayIssue(PCode c) {
  return c != kCmdQuit && c != kCmdPhlp && c != kCmdElog;
}

PCode PMonkey::PickCommand() {
  PUpdateAllCommands();
  // The commands that change records and pictures come up three times as
  // often as those that only show or open things: they are where data is
  // lost, and most of them are enabled only while something is selected.
  std::vector<PCode> ready;
  for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci) {
    if (!ci->code || !PMonkeyMayIssue(ci->code) || !gPlatform ||
        !gPlatform->CommandEnabled(ci->code))
      continue;
    const bool edits = ci->menu == PMNedit || ci->menu == PMNrecords || ci->menu == PMNsubject ||
                       ci->menu == PMNalbum || ci->menu == PMNkeyword || ci->menu == PMNowner ||
                       ci->menu == PMNimage;
    ready.insert(ready.end(), edits ? 3 : 1, ci->code);
  }
  return ready.empty() ? 0 : ready[size_t(Pick(int(ready.size())))];
}

void PMonkey::Issue(PCode cmd) {
  ++commands;
  Log("cmd %s", FourCCText(cmd).c_str());
  PProcessCommand(cmd);
}

void PMonkey::Log(const char *fmt, ...) {
  if (!out) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(out, fmt, ap);
  va_end(ap);
  fputc('\n', out);
  fflush(out);
}

// The dump lines of the open catalog, counted.
static std::map<std::string, int> DumpLines(PContext *ctx) {
  std::map<std::string, int> lines;
  if (!ctx || !ctx->DB()) return lines;
  std::ostringstream os;
  ctx->DB()->Write(&os, '\t');
  std::istringstream is(os.str());
  for (std::string line; std::getline(is, line);) ++lines[line];
  return lines;
}

void PMonkey::CheckRecords() {
  PContext *ctx = gMainContext;
  const char *name = ctx && ctx->DB() ? ctx->DBName() : nullptr;
  if (!name || !*name) return;
  if (tracked.empty()) {
    tracked = name;
    known = DumpLines(ctx);
    Log("catalog %s", tracked.c_str());
    return;
  }
  // Another catalog open: the tracked one is closed and cannot change.
  if (tracked != name) return;
  std::map<std::string, int> now = DumpLines(ctx);
  for (const auto &[line, n] : known) {
    auto it = now.find(line);
    for (int k = it == now.end() ? 0 : it->second; k < n; ++k) Log("rec- %s", line.c_str());
  }
  for (const auto &[line, n] : now) {
    auto it = known.find(line);
    for (int k = it == known.end() ? 0 : it->second; k < n; ++k) Log("rec+ %s", line.c_str());
  }
  known = std::move(now);
}

void PMonkey::Finish() {
  CheckRecords();
  Log("done commands %ld dialogs %ld events %ld", commands, dialogs, events);
}
