// A test mode that drives the running application at random, as a user
// could: commands of the command table that are enabled, keys, clicks and
// selections, and random answers to every question the application asks.
// It is asked for by the environment variable OSTRAVUE_MONKEY=SEED:SECONDS
// [:LOG] at start-up and is never part of a normal run (nothing of it runs
// when the variable is unset).
//
// The log (LOG, else standard error) holds one line per step: what was done
// ("cmd CODE", "key", "click", "answer", "file ...") and, for the catalog
// open at the start, every record the step changed: "rec- TEXT" for a
// record line that went, "rec+ TEXT" for one that came, TEXT being the
// record in the catalog's text dump form. Applying those lines to the dump
// before the run gives the dump after it.
//
// This part is toolkit-neutral: the choices, the log and the record
// tracking. The platform layer runs the timer, sends the keys and clicks
// and answers its own dialogs.
#ifndef OSTRAVUE_PMONKEY_H
#define OSTRAVUE_PMONKEY_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/toolkit/pfourcc.h"

struct PMonkeySettings {
  uint64_t seed = 0;
  double seconds = 0;
  std::string log;  // "": standard error
};

// Whether the monkey may issue cmd, from a menu or a dialog's button: not
// the commands that leave the application (quitting: the run ends by the
// monkey's own clock) or hand a file to another program (the help and the
// error log open in the desktop's viewer).
bool PMonkeyMayIssue(PCode cmd);

// Parses "SEED:SECONDS[:LOG]"; false when it is not of that form.
bool PMonkeyParse(const char *text, PMonkeySettings *settings);

class PMonkey {
 public:
  explicit PMonkey(const PMonkeySettings &settings);
  ~PMonkey();
  PMonkey(const PMonkey &) = delete;
  PMonkey &operator=(const PMonkey &) = delete;

  bool Ready() const { return out != nullptr; }
  const PMonkeySettings &Settings() const { return settings; }
  // The folder the file dialogs' answers stay in: the log's folder (the
  // working folder without a log).
  const std::string &Root() const { return root; }

  // Random choices.
  int Pick(int n);  // 0 .. n-1; 0 when n <= 0
  bool Chance(double p);
  // A short text of printable ASCII and some UTF-8 letters, now and then
  // empty or long.
  std::string Text();

  // One of the enabled commands of the command table that a test may issue
  // (not those leaving the application or the test's folder), 0 for none.
  PCode PickCommand();
  // Issues cmd as its menu item would, logging it.
  void Issue(PCode cmd);

  // Records what the step did.
  void Log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  // Compares the tracked catalog with its last state and logs the record
  // lines that went and came. The first call picks the catalog open then.
  void CheckRecords();
  // The last line of the run: the counts.
  void Finish();

  long commands = 0, dialogs = 0, events = 0;

 private:
  PMonkeySettings settings;
  std::mt19937_64 rng;
  FILE *out = nullptr;
  std::string root;
  std::string tracked;               // the catalog's path; "" before the first check
  std::map<std::string, int> known;  // its dump lines, with their counts
};

// The monkey of the run, or null (the normal case).
extern PMonkey *gMonkey;

#endif
