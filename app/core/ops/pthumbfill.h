// Filling the thumbnail cache for the whole display list while the user is
// idle, after the cells on screen got theirs: records nearest the page shown
// first, rendered by worker processes on every core (thumb/ptworker.h), and
// filed into the cache here, in the one process that owns it.
//
// The work is done in steps, each bounded: a step collects the replies that
// are ready (without waiting), files at most a few of them, and hands each
// idle worker its next records. The idle timer calls a step while nothing
// else happens, so any event pauses the filling and the window answers at
// once; the workers render in their own processes meanwhile.
//
// Invariants:
//   - a record (by content size and hash) is asked for at most once in a
//     run: one whose file is missing or unreadable keeps its generic icon
//     and is not tried again;
//   - each worker has at most kDepth requests outstanding, answered in order;
//   - the thumbnail database's lock is taken per thumbnail filed, never
//     across a step.
#ifndef OSTRAVUE_PTHUMBFILL_H
#define OSTRAVUE_PTHUMBFILL_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/dbrecord.h"

class PBrowser;
class PThumbnailer;

class PThumbFiller {
 public:
  enum { kDepth = 4, kMaxWorkers = 8, kFiledPerStep = 6, kChecksPerStep = 400 };

  PThumbFiller() = default;
  ~PThumbFiller() { Stop(); }
  PThumbFiller(const PThumbFiller &) = delete;
  PThumbFiller &operator=(const PThumbFiller &) = delete;

  // The command that starts a worker (its standard input takes requests,
  // its standard output gives replies), and how many to start (0: one per
  // processor this process may use, at most kMaxWorkers).
  void SetWorkerCommand(std::vector<std::string> argv) { command = std::move(argv); }
  void SetWorkerCount(int n) { wanted = n; }

  // One step over the browser's display list into the cache tn: true while
  // work remains (records not yet known to have a thumbnail, or replies
  // outstanding). Starts the workers when first needed.
  bool Step(PBrowser *browser, PThumbnailer *tn);
  // Whether a step would have work to do for this browser: the list or the
  // page changed since the last step (cheap tests only), or the scan has
  // records left, or replies are outstanding.
  bool Pending(const PBrowser *browser) const;
  // "Thumbnails: 4,210 of 20,000" while the list is being filled, empty
  // once every record is known.
  std::string ProgressText() const;
  int Known() const { return known; }
  int Total() const { return int(done.size()); }
  int Workers() const { return int(workers.size()); }
  // Ends the workers (they finish on the end of their input) and forgets
  // the run.
  void Stop();

 private:
  struct Worker {
    pid_t pid = -1;
    int in = -1, out = -1;                       // our ends: requests to in, replies from out
    std::deque<std::pair<DBRecord, int>> asked;  // records and display indexes
  };
  using Key = std::pair<long, long>;

  bool Start();
  void Retire(size_t w);
  void Collect(const PBrowser *browser, PThumbnailer *tn, int *filed);
  void Feed(const PBrowser *browser, PThumbnailer *tn);
  // The display index at scan position k from the page shown, -1 when
  // position k lies outside the list.
  int IndexAt(long k) const;
  int Outstanding() const;
  void Mark(int index);
  void Resync(const PBrowser *browser);

  std::vector<std::string> command;
  int wanted = 0;
  bool startFailed = false;
  std::vector<Worker> workers;
  std::set<Key> tried;   // asked for, or found in the cache
  std::set<Key> asking;  // asked for, reply still to come
  // The display list as last seen: the order of its records and its
  // source, the page shown, and how far the scan got from that page.
  uint64_t signature = 0;
  std::string listSource;
  int first = 0, shown = 0;
  long cursor = 0;
  bool scanning = true;    // the scan has not yet passed every record
  std::vector<char> done;  // by display index: known to have its thumbnail or icon
  int known = 0;
};

#endif
