// ostravue-cli thumbs: a thumbnail for every record of a catalog through the
// thumbnail cache, making the missing ones; optionally written out as files.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "cliargs.h"
#include "clijson.h"
#include "cliprogress.h"
#include "files/pfiles.h"
#include "image_output.h"
#include "thumb/pthumb.h"
#include "thumb/ptworker.h"
#include "verbs.h"

namespace {

// The figures in the help text repeat values kept elsewhere: 320 is the default in ThumbsArgs and
// 8 the cap on default jobs in RunThumbs. Change them together.
const CliUsage kThumbsUsage = {
    "thumbs",
    "CATALOG [--cache DIR] [--size N] [--budget KB] [--jobs N] [-o PATTERN] [--no-make] [--json]",
    "Gets a thumbnail (at most N x N, default 320) for every record of CATALOG through the\n"
    "thumbnail cache (default $XDG_CACHE_HOME/ostravue/thumbnails), making the missing ones,\n"
    "and prints how many were found in the cache, made, or shown as icons. --budget sets the\n"
    "cache's size in KB (least recently used sheets are purged). --jobs sets how many worker\n"
    "processes render the missing ones (default: one per processor this process may use, at\n"
    "most 8; 0 renders them here). With -o, each thumbnail is\n"
    "also written to PATTERN, where %s stands for the record's file name without its suffix\n"
    "(JPEG or PPM by suffix). --no-make only reports: a record without a thumbnail in the\n"
    "cache is \"absent\" and none is made. --json prints one object per record instead: file,\n"
    "status (cached, made, missing, bad, absent), sheet and rectangle.\n"};

// The initial values stand for options not given. Budget and jobs use -1 for this, because 0 is a
// valid value for both.
struct ThumbsArgs {
  const char *catalog = nullptr;
  std::string cache;
  int size = 320;
  long budget = -1;
  long jobs = -1;  // -1: one per usable processor
  const char *pattern = nullptr;
  bool noMake = false;
  bool json = false;
};

// What one record got.
struct Outcome {
  // One of cached, made, missing, bad or absent. RunThumbs compares the text when it counts, so a
  // new word would be counted as an icon there.
  const char *status = "bad";
  // 0 means the thumbnail has no place in the cache; the JSON output then leaves out sheet and
  // rectangle.
  int sheet = 0;
  _ImgRect rect{};
};

// Rendering thumbnails in worker processes: the decoding of independent
// files runs on every core, while this process alone owns the cache. Worker
// k renders the misses k, k + n, ... and sends each back through its pipe in
// the replies' wire format (thumb/ptworker.h).
class Workers {
 public:
  Workers(const std::vector<const DBRecord *> &misses, int n) : n_(n) {
    for (int k = 0; k < n_; k++) {
      int fds[2];
      if (pipe(fds) != 0) break;
      // Empties the stdio buffers before the fork, or the child would start with its own copy of
      // pending output and could print it a second time.
      fflush(nullptr);
      const pid_t pid = fork();
      if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        break;
      }
      if (pid == 0) {
        close(fds[0]);
        // With 3 workers and 8 misses, worker 1 renders misses 1, 4 and 7. It stops early when a
        // reply cannot be written, as nobody would get the rest.
        for (size_t j = static_cast<size_t>(k); j < misses.size(); j += static_cast<size_t>(n_))
          if (!Render(*misses[j], fds[1])) break;
        // No destructors here: they belong to the parent (cache, catalog).
        _exit(0);
      }
      // The parent must drop its write end: only then does reading the pipe come to an end when
      // the worker exits, instead of waiting forever. Closing it before the next fork also keeps
      // it out of later workers.
      close(fds[1]);
      pids_.push_back(pid);
      pipes_.push_back(fds[0]);
    }
    n_ = static_cast<int>(pipes_.size());
  }
  // Runs when RunThumbs returns; waitpid collects each child so that none stays behind as a
  // zombie.
  ~Workers() {
    for (int fd : pipes_) close(fd);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  // 0 tells RunThumbs to render the misses in this process.
  int Count() const { return n_; }
  // The result of miss j (asked in order): status, and the picture in img.
  int Next(size_t j, _ImgStruct *img) {
    // Replies carry no index; only their order ties them to a miss. With 3 workers, miss 7 is the
    // third reply of worker 1, so j must run 0, 1, 2 and so on without skipping or repeating. The
    // read waits until the worker has answered, and a worker that runs ahead waits in turn once
    // its pipe is full.
    return PTreadReply(pipes_[j % static_cast<size_t>(n_)], img);
  }

 private:
  // Runs in the child. A failed rendering is sent too, as its status, so that replies stay in step
  // with misses; the result says only whether the reply was written.
  static bool Render(const DBRecord &rec, int fd) {
    _ImgStruct im{};
    const PTWStatus st = PTrender(rec, &im);
    const bool ok = PTwriteReply(fd, st, &im);
    PfreeImage(&im);
    return ok;
  }

  int n_;
  std::vector<pid_t> pids_;
  // Read ends, indexed by worker number.
  std::vector<int> pipes_;
};

// The processors this process may run on (its affinity mask, as taskset sets
// it), not every processor the machine has online.
long UsableProcessors() {
  cpu_set_t set;
  // The call fails when the kernel's mask is larger than cpu_set_t; the online count then has to
  // do.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return sysconf(_SC_NPROCESSORS_ONLN);
}

// Works in three passes over the records: look each one up in the cache, make the misses, then
// report. Results are kept in out by record index, so the report follows catalog order whatever
// was cached or made.
int RunThumbs(std::span<char *> argv) {
  CliArgs args(kThumbsUsage, {{"--cache", true},
                              {"--size", true},
                              {"--budget", true},
                              {"--jobs", true},
                              {"-o", true},
                              {"--no-make", false},
                              {"--json", false}});
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  ThumbsArgs ta;
  ta.catalog = args.pos(0);
  if (const char *c = args.Value("--cache")) ta.cache = c;
  long v;
  if (const char *n = args.Value("--size")) {
    if (!CliParseInt(n, 1, PThumbCell, &v))
      return args.UsageError("bad size '%s': need 1 to 320", n);
    ta.size = static_cast<int>(v);
  }
  if (const char *b = args.Value("--budget")) {
    // The upper bound keeps the later cast to int from losing anything.
    if (!CliParseInt(b, 0, INT32_MAX, &v)) return args.UsageError("bad budget '%s': need KB", b);
    ta.budget = v;
  }
  if (const char *j = args.Value("--jobs")) {
    // A count given here may exceed 8; that cap applies only to the default.
    if (!CliParseInt(j, 0, 64, &v)) return args.UsageError("bad job count '%s': need 0 to 64", j);
    ta.jobs = v;
  }
  ta.pattern = args.Value("-o");
  if (ta.pattern && !CliIsRenderedOutput(ta.pattern))
    return args.UsageError("the output pattern must end in .jpg, .jpeg or .ppm");
  ta.json = args.Has("--json");
  ta.noMake = args.Has("--no-make");
  if (ta.noMake && ta.pattern) return args.UsageError("--no-make writes no pictures: drop -o");
  PCatalogFile cat;
  if (!cat.Open(ta.catalog, PCatalogFile::PCFread)) return kCliFailed;
  // An empty --cache value counts as not given.
  const std::string folder = ta.cache.empty() ? PdefaultThumbnailFolder() : ta.cache;
  if (folder.empty()) {
    DMESSAGE(DMCresource, "thumbs: no cache folder (set XDG_CACHE_HOME or HOME, or give --cache)");
    return kCliFailed;
  }
  PThumbnailer tn(folder.c_str());
  if (!tn.GetCacheDirectory()[0]) return kCliFailed;
  if (ta.budget >= 0) tn.SetCacheSize(static_cast<int>(ta.budget));

  std::vector<DBRecord> recs;
  {
    std::vector<DBRecord> batch(256, DBRecord(&cat.header()));
    // With full batches, 600 records arrive as 256, 256 and 88, and the next call ends the loop.
    // Only the first got entries are copied, since the rest of batch is left from the round
    // before.
    for (int pos = 0;;) {
      const int got = cat.db()->GetRecords(batch.data(), static_cast<int>(batch.size()), pos);
      if (got <= 0) break;
      pos += got;
      recs.insert(recs.end(), batch.begin(), batch.begin() + got);
    }
  }
  CliProgress progress(static_cast<long>(recs.size()), "records");
  long done = 0;
  auto step = [&] { progress.Step(++done); };
  int failedWrites = 0;
  // Takes over the picture: it is freed here whether or not it was written, so callers must not
  // use it afterwards. A failed write is only counted; the run goes on and the exit status tells.
  auto emit = [&](const DBRecord &rec, _ImgStruct *im) {
    const char *file = PDBgetField(rec, PDBFfile).GetString(0);
    if (ta.pattern && im->img &&
        !CliWriteRendered(*im, CliExpandPattern(ta.pattern, file ? file : ""), 90))
      failedWrites++;
    PfreeImage(im);
  };
  // A request without pixels: the size and colour space wanted, for the thumbnail calls to fill.
  auto wanted = [&] {
    _ImgStruct im{};
    im.xres = im.yres = ta.size;
    im.csp = &ICS_sRGB;
    return im;
  };

  // Thumbnails the cache has; the others are made below.
  std::vector<Outcome> out(recs.size());
  // Indices into recs, ascending. misses is built in the same order, so misses[j] is always
  // recs[missIdx[j]].
  std::vector<size_t> missIdx;
  for (size_t i = 0; i < recs.size(); i++) {
    // Without pictures to write, a cached thumbnail needs no decoding: its
    // entry and its sheet are enough.
    if (!ta.pattern) {
      if (tn.HasThumbnail(recs[i])) {
        out[i] = {"cached", tn.LastSheet(), tn.LastRect()};
        step();
      } else {
        missIdx.push_back(i);
      }
      continue;
    }
    _ImgStruct im = wanted();
    if (tn.LoadThumbnail(&im, recs[i])) {
      out[i] = {"cached", tn.LastSheet(), tn.LastRect()};
      emit(recs[i], &im);
      step();
    } else {
      PfreeImage(&im);
      missIdx.push_back(i);
    }
  }
  // Clearing the list leaves nothing to make: no worker is started and the loop below does not
  // run.
  if (ta.noMake) {
    for (size_t i : missIdx) out[i].status = "absent";
    missIdx.clear();
  }
  std::vector<const DBRecord *> misses;
  // These point into recs, which must not grow from here on. Forked workers can follow the same
  // pointers in their own copy of the memory.
  for (size_t i : missIdx) misses.push_back(&recs[i]);
  // By default 12 usable processors give 8 jobs, 4 give 4, and 1 gives 0, which renders here.
  const long jobs = ta.jobs >= 0             ? ta.jobs
                    : UsableProcessors() > 1 ? std::min(UsableProcessors(), 8L)
                                             : 0;
  // A single miss is not worth a fork, and no more workers start than there are misses: 8 jobs for
  // 3 misses make 3 workers.
  const int nworkers =
      misses.size() >= 2 ? static_cast<int>(std::min<long>(jobs, static_cast<long>(misses.size())))
                         : 0;
  Workers workers(misses, nworkers);
  for (size_t j = 0; j < misses.size(); j++) {
    const DBRecord &rec = *misses[j];
    Outcome &o = out[missIdx[j]];
    _ImgStruct im = wanted();
    if (workers.Count() > 0) {
      _ImgStruct thumb{};
      const int st = workers.Next(j, &thumb);
      // Status 0 is a rendered picture, 1 a missing file, and other values count as bad.
      // AddThumbnail stores the worker's picture and fills im; if that fails, the next branch
      // scales it into im without the cache. If both fail, the record counts as bad.
      if (st == 0 && tn.AddThumbnail(&im, rec, thumb)) {
        o = {"made", tn.LastSheet(), tn.LastRect()};
      } else if (st == 0 && PrenderImageI(&im, &thumb)) {
        o = {"made", 0, {}};  // rendered, though the cache could not keep it
      } else {
        o.status = st == 1 ? "missing" : "bad";
        // The icon goes into im like a thumbnail, so -o can write a file for these records too.
        PgenericThumbnail(&im, &rec, st == 1 ? PTSmissing : PTSbad);
      }
      PfreeImage(&thumb);
    } else {
      tn.GetThumbnail(&im, rec);
      const auto src = tn.LastSource();
      o.status = src == PThumbnailer::kMade      ? "made"
                 : src == PThumbnailer::kMissing ? "missing"
                                                 : "bad";
      if (src == PThumbnailer::kMade) o.sheet = tn.LastSheet(), o.rect = tn.LastRect();
    }
    emit(rec, &im);
    step();
  }
  // The result is kept rather than acted on at once, so that the report is still printed when
  // saving the cache fails.
  const bool synced = tn.SyncCache();
  int cached = 0, made = 0, icons = 0, absent = 0;
  if (ta.json) fputs("[", stdout);
  for (size_t i = 0; i < recs.size(); i++) {
    const Outcome &o = out[i];
    // Whatever is not cached, made or absent was shown as an icon, which covers both missing and
    // bad.
    if (!strcmp(o.status, "cached"))
      cached++;
    else if (!strcmp(o.status, "made"))
      made++;
    else if (!strcmp(o.status, "absent"))
      absent++;
    else
      icons++;
    if (!ta.json) continue;
    const char *file = PDBgetField(recs[i], PDBFfile).GetString(0);
    std::string name;
    // CliJsonString supplies the quotes itself; the format below has none around the file name.
    CliJsonString(name, file ? file : "");
    // The comma goes before every object but the first, so an empty catalog still prints a valid
    // empty array.
    printf("%s\n  {\"file\": %s, \"status\": \"%s\"", i ? "," : "", name.c_str(), o.status);
    if (o.sheet > 0)
      printf(", \"sheet\": %d, \"rect\": [%d, %d, %d, %d]", o.sheet, o.rect.xleft, o.rect.ytop,
             o.rect.xright, o.rect.ybottom);
    fputs("}", stdout);
  }
  if (ta.json)
    fputs("\n]\n", stdout);
  else if (ta.noMake)
    printf("%d found in the cache, %d absent\n", cached, absent);
  else
    printf("%d found in the cache, %d made, %d icons\n", cached, made, icons);
  // Missing or bad pictures do not make the run fail; an unsaved cache, a failed write, a catalog
  // error or lost output does. Asking the catalog matters because the reading loop ends the same
  // way on an error as at the end.
  return (synced && failedWrites == 0 && cat.db()->OK() && fflush(stdout) == 0) ? kCliOK
                                                                                : kCliFailed;
}

const CliVerb kThumbsVerbs[] = {
    {"thumbs",
     "CATALOG [--cache DIR] [--size N] [--jobs N] [-o PATTERN] [--no-make] [--json]: thumbnails "
     "through the cache",
     RunThumbs},
};

}  // namespace

// The span refers to a static array, so it stays valid for the whole run.
std::span<const CliVerb> ThumbsVerbs() {
  return kThumbsVerbs;
}
