#include "core/ops/pthumbfill.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/views/browser/pbrowser.h"
#include "thumb/pthumb.h"
#include "thumb/ptworker.h"

extern char **environ;

namespace {

long IntOf(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  return f.GetNV() > 0 ? f.GetInt(0) : 0;
}

// The processors this process may run on (its affinity, as taskset sets it).
int UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

// 4210 as "4,210".
std::string Grouped(int n) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (size_t i = 0; i < digits.size(); i++) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// A signature of the display list's order: which record is where.
uint64_t Signature(const DBRecordList &list) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < list.GetSize(); i++) {
    const uint64_t k =
        uint64_t(IntOf(list[i], PDBFnbytes)) * 1000003u ^ uint64_t(IntOf(list[i], PDBFhashval));
    h = (h ^ k) * 1099511628211ull;
  }
  return h;
}

}  // namespace

bool PThumbFiller::Start() {
  if (!workers.empty() || startFailed) return !workers.empty();
  if (command.empty()) {
    startFailed = true;
    return false;
  }
  // A worker that ends must not end us with it: writing to its pipe then
  // fails with EPIPE instead of raising SIGPIPE.
  struct sigaction sa {};
  if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  const int n = std::clamp(wanted > 0 ? wanted : UsableProcessors(), 1, int(kMaxWorkers));
  std::vector<char *> argv;
  for (std::string &a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (int k = 0; k < n; k++) {
    int req[2], rep[2];
    if (pipe2(req, O_CLOEXEC) != 0) break;
    if (pipe2(rep, O_CLOEXEC) != 0) {
      close(req[0]), close(req[1]);
      break;
    }
    // Room for a few replies (a thumbnail is up to 300 KB): a worker goes
    // on rendering while its replies wait for the next step.
    fcntl(rep[0], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, req[0], 0);
    posix_spawn_file_actions_adddup2(&fa, rep[1], 1);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(req[0]);
    close(rep[1]);
    if (err != 0) {
      close(req[1]), close(rep[0]);
      DMESSAGEF(DMCwarning, "Cannot start thumbnail worker '%s'", argv[0]);
      break;
    }
    Worker w;
    w.pid = pid;
    w.in = req[1];
    w.out = rep[0];
    workers.push_back(std::move(w));
  }
  if (workers.empty()) startFailed = true;
  return !workers.empty();
}

void PThumbFiller::Retire(size_t i) {
  Worker &w = workers[i];
  for (const auto &[rec, index] : w.asked)
    asking.erase({IntOf(rec, PDBFnbytes), IntOf(rec, PDBFhashval)});
  if (w.in >= 0) close(w.in);
  if (w.out >= 0) close(w.out);
  if (w.pid > 0) waitpid(w.pid, nullptr, 0);
  workers.erase(workers.begin() + long(i));
}

void PThumbFiller::Stop() {
  // Closing a worker's input ends its loop once it has answered what it has.
  while (!workers.empty()) Retire(workers.size() - 1);
  tried.clear();
  asking.clear();
  done.clear();
  known = 0;
  signature = 0;
  listSource.clear();
  cursor = 0;
  scanning = true;
  startFailed = false;
}

void PThumbFiller::Mark(int index) {
  if (index < 0 || index >= int(done.size()) || done[size_t(index)]) return;
  done[size_t(index)] = 1;
  known++;
}

void PThumbFiller::Resync(const PBrowser *browser) {
  PContext *pc = browser->GetContext();
  const uint64_t sig = Signature(pc->rdisp);
  if (sig != signature || int(done.size()) != pc->rdisp.GetSize() || listSource != pc->rsrc) {
    signature = sig;
    listSource = pc->rsrc;
    done.assign(size_t(pc->rdisp.GetSize()), 0);
    known = 0;
    cursor = 0;
    scanning = true;
  }
  const int f = browser->FirstShown(), s = std::max(1, browser->ShownCount());
  if (f != first || s != shown) {
    // The page moved: its neighbourhood comes first again.
    first = f, shown = s;
    cursor = 0;
    scanning = true;
  }
}

int PThumbFiller::IndexAt(long k) const {
  const long n = long(done.size());
  // The page itself, then alternately the record after it and the one
  // before it, further out each time.
  if (k < shown) return first + k < n ? int(first + k) : -1;
  const long d = (k - shown) / 2;
  const long i = (k - shown) % 2 == 0 ? first + shown + d : first - 1 - d;
  return i >= 0 && i < n ? int(i) : -1;
}

int PThumbFiller::Outstanding() const {
  int n = 0;
  for (const Worker &w : workers) n += int(w.asked.size());
  return n;
}

void PThumbFiller::Collect(const PBrowser *browser, PThumbnailer *tn, int *filed) {
  const DBRecordList &list = browser->GetContext()->rdisp;
  for (size_t i = 0; i < workers.size() && *filed < kFiledPerStep;) {
    Worker &w = workers[i];
    pollfd p{w.out, POLLIN, 0};
    if (w.asked.empty() || poll(&p, 1, 0) <= 0) {
      i++;
      continue;
    }
    // Another reply of the same worker may be ready too: this worker is
    // looked at again before the next one.
    _ImgStruct thumb{};
    const PTWStatus st = PTreadReply(w.out, &thumb);
    if (st == PTWbroken) {
      // The worker is gone: what it was asked stays tried, with its icon.
      Retire(i);
      continue;
    }
    const auto [rec, index] = std::move(w.asked.front());
    w.asked.pop_front();
    asking.erase({IntOf(rec, PDBFnbytes), IntOf(rec, PDBFhashval)});
    if (st == PTWrendered) {
      _ImgStruct small{};
      small.xres = small.yres = 40;
      small.csp = &ICS_sRGB;
      tn->AddThumbnail(&small, rec, thumb);
      PfreeImage(&small);
      ++*filed;
    }
    PfreeImage(&thumb);
    // The list may have changed since the record was asked for.
    if (index < list.GetSize() && IntOf(list[index], PDBFnbytes) == IntOf(rec, PDBFnbytes) &&
        IntOf(list[index], PDBFhashval) == IntOf(rec, PDBFhashval))
      Mark(index);
  }
}

void PThumbFiller::Feed(const PBrowser *browser, PThumbnailer *tn) {
  const DBRecordList &list = browser->GetContext()->rdisp;
  const long n = long(done.size());
  // Past both sides of the page.
  const long end = shown + 2 * std::max(long(first), n - first - shown) + 2;
  int checks = 0;
  for (Worker &w : workers) {
    while (int(w.asked.size()) < kDepth && scanning && checks < kChecksPerStep) {
      if (cursor >= end) {
        scanning = false;
        break;
      }
      const int i = IndexAt(cursor++);
      if (i < 0 || done[size_t(i)]) continue;
      checks++;
      const DBRecord &rec = list[i];
      const Key key{IntOf(rec, PDBFnbytes), IntOf(rec, PDBFhashval)};
      if (key.first <= 0 || key.second == 0) {
        Mark(i);  // nothing to make it from
        continue;
      }
      if (tried.count(key)) {
        // Known already, or answered when its reply comes.
        if (!asking.count(key)) Mark(i);
        continue;
      }
      tried.insert(key);
      if (tn->Cached(rec)) {
        Mark(i);
        continue;
      }
      if (!PTwriteRequest(w.in, rec)) break;  // a broken worker shows at the next read
      w.asked.emplace_back(rec, i);
      asking.insert(key);
    }
  }
}

bool PThumbFiller::Step(PBrowser *browser, PThumbnailer *tn) {
  if (!browser || !browser->GetContext() || !tn || !tn->GetCacheDirectory()[0]) return false;
  Resync(browser);
  if (!scanning && Outstanding() == 0) return false;
  if (!Start()) return false;
  int filed = 0;
  Collect(browser, tn, &filed);
  Feed(browser, tn);
  const bool more = scanning || Outstanding() > 0;
  // The run is over: the sheet being filled goes to disk with its entries,
  // so that other processes on the cache see every thumbnail made.
  if (!more) tn->SyncCache();
  return more;
}

bool PThumbFiller::Pending(const PBrowser *browser) const {
  if (!browser || !browser->GetContext()) return false;
  const PContext *pc = browser->GetContext();
  if (pc->rdisp.GetSize() != int(done.size()) || listSource != pc->rsrc ||
      browser->FirstShown() != first || std::max(1, browser->ShownCount()) != shown)
    return pc->rdisp.GetSize() > 0;
  return scanning || Outstanding() > 0;
}

std::string PThumbFiller::ProgressText() const {
  if (done.empty() || (!scanning && Outstanding() == 0)) return std::string();
  return "Thumbnails: " + Grouped(known) + " of " + Grouped(int(done.size()));
}
