// ostravue-cli catalog add|locate: photographs into a catalog, and finding
// the catalog's files again after they or their folders moved.
//
// add: every image file named, and every image file in each folder named
// (sub-folders too with -r), becomes a record through the catalog context,
// added as one undoable change. Symbolic links to folders are not followed;
// special files (FIFOs, devices) are never opened. Nothing reaches the file
// until the context closes the catalog, so an interrupted or failed run
// leaves the catalog as it was or with whole records added.
//
// locate: the searching form of file location for every record, or the
// updating form with --update (as one undoable change).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "cache/pfiles.h"
#include "catalog/pcontext.h"
#include "verbs.h"

namespace {

enum { kOK = 0, kFail = 1, kUsage = 2 };

volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

// Installs the interrupt handler for the span of a verb: the handler only
// sets a flag, which the verb's loop checks.
class InterruptGuard {
 public:
  InterruptGuard() {
    gInterrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_);
  }
  ~InterruptGuard() { sigaction(SIGINT, &old_, nullptr); }
  InterruptGuard(const InterruptGuard &) = delete;
  InterruptGuard &operator=(const InterruptGuard &) = delete;

 private:
  struct sigaction old_ {};
};

bool ValidUtf8(const char *s) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  while (*p) {
    int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
    if (n < 0 || (n == 1 && *p < 0xC2) || (n == 3 && *p > 0xF4)) return false;
    const unsigned lead = *p++;
    for (int i = 0; i < n; i++, p++)
      if ((*p & 0xC0) != 0x80) return false;
    if (n == 2 && ((lead == 0xE0 && p[-2] < 0xA0) || (lead == 0xED && p[-2] >= 0xA0)))
      return false;  // overlong or surrogate
    if (n == 3 && ((lead == 0xF0 && p[-3] < 0x90) || (lead == 0xF4 && p[-3] >= 0x90)))
      return false;
  }
  return true;
}

bool HasImageSuffix(const char *path) {
  const _ImgReaderInterface *readers[PIREADER_MAX];
  const char *sfx = PgetSuffix(path);
  return sfx && PtargetReader(readers, sfx) > 0;
}

// --- add -----------------------------------------------------------------------

struct AddArgs {
  const char *catalog = nullptr;
  std::vector<const char *> paths;
  bool recursive = false;
  const char *subject = nullptr;
};

int ParseAdd(std::span<char *> args, AddArgs *a) {
  for (size_t i = 0; i < args.size(); i++) {
    const char *s = args[i];
    if (!strcmp(s, "-r") || !strcmp(s, "--recursive")) {
      a->recursive = true;
    } else if (!strcmp(s, "--subject")) {
      if (++i == args.size()) return kUsage;
      a->subject = args[i];
    } else if (s[0] == '-' && s[1]) {
      fprintf(stderr, "ostravue-cli catalog add: unknown option '%s'\n", s);
      return kUsage;
    } else if (!a->catalog) {
      a->catalog = s;
    } else {
      a->paths.push_back(s);
    }
  }
  return a->catalog && !a->paths.empty() ? kOK : kUsage;
}

struct AddTally {
  int added = 0, present = 0, notImages = 0, failed = 0;
};

void Skip(AddTally *t, const std::string &path, const char *why) {
  fprintf(stderr, "ostravue-cli catalog add: %s: %s\n", path.c_str(), why);
  t->failed++;
}

// Collects the regular files to read: named files and the files of named
// folders (recursively with -r), in name order. Special files and anything
// that cannot be used is reported and counted here.
void Collect(const std::string &path, bool named, bool recursive, AddTally *t,
             std::vector<std::string> *files) {
  if (gInterrupted) return;
  if (path.size() > PFILE_MAXPATH) {
    Skip(t, path.substr(0, 64) + "...", "path longer than 1024 characters, skipped");
    return;
  }
  if (!ValidUtf8(path.c_str())) {
    Skip(t, path, "name is not valid UTF-8, skipped");
    return;
  }
  struct stat st;
  // A named path is followed; inside folders links to folders are not, so
  // that a link cannot make a loop.
  if (lstat(path.c_str(), &st) != 0) {
    Skip(t, path, strerror(errno));
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (stat(path.c_str(), &target) != 0) {
      Skip(t, path, "dangling symbolic link");
      return;
    }
    if (S_ISDIR(target.st_mode) && !named) return;
    st = target;
  }
  if (S_ISREG(st.st_mode)) {
    if (HasImageSuffix(path.c_str()) || named)
      files->push_back(path);
    else
      t->notImages++;
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    Skip(t, path, "not a regular file, skipped without opening it");
    return;
  }
  if (!named && !recursive) return;
  DIR *d = opendir(path.c_str());
  if (!d) {
    Skip(t, path, strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  const std::string prefix = path.back() == '/' ? path : path + "/";
  for (const std::string &n : names) Collect(prefix + n, false, recursive, t, files);
}

// The subject given, else the name of the file's folder.
std::string SubjectFor(const std::string &path, const char *given) {
  if (given) return given;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "Photos";
  const size_t start = path.rfind('/', slash - 1);
  const std::string folder = path.substr(start == std::string::npos ? 0 : start + 1,
                                         slash - (start == std::string::npos ? 0 : start + 1));
  return folder.empty() || folder == "." ? "Photos" : folder;
}

class Progress {
 public:
  explicit Progress(int total) : total_(total), on_(isatty(2)) {}
  void Step(int done) {
    if (!on_) return;
    const auto now = Clock::now();
    if (done < total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    fprintf(stderr, "\r%d of %d files, %.1f files/s   ", done, total_,
            secs > 0 ? done / secs : 0.0);
    if (done == total_) fputc('\n', stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  int total_;
  bool on_;
  Clock::time_point start_ = Clock::now(), last_{};
};

int RunAdd(std::span<char *> args) {
  AddArgs a;
  if (ParseAdd(args, &a) != kOK) {
    fputs("usage: ostravue-cli catalog add CATALOG PATH... [-r|--recursive] [--subject TEXT]\n",
          stderr);
    return kUsage;
  }
  InterruptGuard guard;
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  // A catalog that cannot be written is refused before any file is read.
  if (access(a.catalog, F_OK) == 0 && access(a.catalog, W_OK) != 0) {
    fprintf(stderr, "ostravue-cli catalog add: catalog '%s' is read-only; nothing added\n",
            a.catalog);
    return kFail;
  }
  if (!ctx.OpenDB(a.catalog, false)) return kFail;
  if (ctx.ReadOnly()) {
    fprintf(stderr, "ostravue-cli catalog add: catalog '%s' cannot be written; nothing added\n",
            a.catalog);
    return kFail;
  }

  AddTally t;
  std::vector<std::string> files;
  for (const char *p : a.paths) Collect(p, true, a.recursive, &t, &files);

  Progress progress(int(files.size()));
  int done = 0;
  for (const std::string &f : files) {
    if (gInterrupted) break;
    progress.Step(done++);
    if (!HasImageSuffix(f.c_str())) {
      t.notImages++;
      continue;
    }
    struct stat before, after;
    if (stat(f.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
        !PhashFile(nullptr, nullptr, f.c_str())) {
      Skip(&t, f, "cannot be read");
      continue;
    }
    DBRecord &rec = ctx.rdisp.NewRecord();
    const bool image = PgrokFile(&rec, f.c_str());
    const bool hashed = PDBgetField(rec, PDBFhashval).GetNV() > 0;
    const bool same = stat(f.c_str(), &after) == 0 && after.st_size == before.st_size &&
                      after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    if (!image || !hashed || !same) {
      ctx.rdisp.Resize(ctx.rdisp.GetSize() - 1);
      if (!hashed || !same)
        Skip(&t, f, !same ? "changed while being read, skipped" : "cannot be read");
      else
        t.notImages++;
      continue;
    }
    const int si = rec.GetFieldInfo()->XlateID(&PDBFInfo, PDBFsubject);
    rec.SetField(si, SubjectFor(f, a.subject).c_str());
  }
  if (!gInterrupted) progress.Step(done);

  snprintf(ctx.rsrc, sizeof ctx.rsrc, "%s", "*EX");
  if (ctx.Unique() && ctx.rdisp.GetSize() > 0) {
    // A catalog of unique files keeps each file once: records it holds
    // already (same name, size and content hash) are linked by Reconcile and
    // left out.
    const int before = ctx.rdisp.GetSize();
    ctx.Reconcile();
    t.present += before - ctx.rdisp.GetSize();  // the same file named twice
    ctx.SelectNone();
    for (int i = 0; i < ctx.rdisp.GetSize(); i++) {
      if (ctx.StoredVersion(i))
        t.present++;
      else
        ctx.Select(i, true);
    }
  }
  if (ctx.rdisp.GetSize() > t.present) {
    const int n = ctx.AddRecords();
    if (n > 0) t.added = n;
  }
  const bool closed = ctx.CloseDB();
  printf("added %d, already present %d, not images %d, failed %d\n", t.added, t.present,
         t.notImages, t.failed);
  fflush(stdout);
  if (gInterrupted) {
    fprintf(stderr, "ostravue-cli catalog add: interrupted; %d records added\n",
            closed ? t.added : 0);
    return kFail;
  }
  return closed && t.failed == 0 ? kOK : kFail;
}

// --- locate --------------------------------------------------------------------

struct LocateArgs {
  const char *catalog = nullptr;
  bool update = false, json = false;
  std::vector<std::pair<std::string, std::string>> rules;
};

int ParseLocate(std::span<char *> args, LocateArgs *a) {
  for (size_t i = 0; i < args.size(); i++) {
    const char *s = args[i];
    if (!strcmp(s, "--update")) {
      a->update = true;
    } else if (!strcmp(s, "--json")) {
      a->json = true;
    } else if (!strcmp(s, "--migrate") || !strncmp(s, "--migrate=", 10)) {
      const char *rule = s[9] == '=' ? s + 10 : (++i < args.size() ? args[i] : nullptr);
      const char *eq = rule ? strchr(rule, '=') : nullptr;
      if (!eq || eq == rule || !eq[1]) {
        fprintf(stderr, "ostravue-cli catalog locate: expected --migrate OLD=NEW\n");
        return kUsage;
      }
      a->rules.emplace_back(std::string(rule, size_t(eq - rule)), std::string(eq + 1));
    } else if (s[0] == '-' && s[1]) {
      fprintf(stderr, "ostravue-cli catalog locate: unknown option '%s'\n", s);
      return kUsage;
    } else if (!a->catalog) {
      a->catalog = s;
    } else {
      return kUsage;
    }
  }
  return a->catalog ? kOK : kUsage;
}

void JsonString(FILE *out, const char *s) {
  fputc('"', out);
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
    if (*p == '"' || *p == '\\')
      fprintf(out, "\\%c", *p);
    else if (*p < 0x20)
      fprintf(out, "\\u%04x", *p);
    else
      fputc(*p, out);
  }
  fputc('"', out);
}

int RunLocate(std::span<char *> args) {
  LocateArgs a;
  if (ParseLocate(args, &a) != kOK) {
    fputs("usage: ostravue-cli catalog locate CATALOG [--update] [--migrate OLD=NEW]... [--json]\n",
          stderr);
    return kUsage;
  }
  if (access(a.catalog, F_OK) != 0) {
    fprintf(stderr, "ostravue-cli catalog locate: no catalog '%s'\n", a.catalog);
    return kFail;
  }
  if (a.update && access(a.catalog, W_OK) != 0) {
    fprintf(stderr, "ostravue-cli catalog locate: catalog '%s' is read-only; nothing updated\n",
            a.catalog);
    return kFail;
  }
  // Rules given here last for this run.
  for (const auto &[from, to] : a.rules) {
    PFileMigration *m = PFileMigration::FromFolders(from.c_str(), to.c_str(), PFMigrations);
    if (!m) {
      fprintf(stderr, "ostravue-cli catalog locate: unusable rule '%s=%s'\n", from.c_str(),
              to.c_str());
      return kUsage;
    }
    PFMigrations = m;
  }
  struct RulesGuard {
    ~RulesGuard() { PclearMigrations(); }
  } rulesGuard;

  InterruptGuard guard;
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  if (!ctx.OpenDB(a.catalog, !a.update)) return kFail;
  if (a.update && ctx.ReadOnly()) {
    fprintf(stderr, "ostravue-cli catalog locate: catalog '%s' cannot be written\n", a.catalog);
    return kFail;
  }
  // The working set is the catalog itself.
  const long total = ctx.DB()->TotalRecords();
  if (total < 0 || ctx.rdisp.Resize(int(total)) != int(total)) return kFail;
  if (total > 0 && ctx.DB()->GetRecords(ctx.rdisp.Array(), int(total), 0) != int(total))
    return kFail;
  snprintf(ctx.rsrc, sizeof ctx.rsrc, "%s", "*DB");
  ctx.Reconcile();

  if (a.json) fputs("[", stdout);
  int counts[6] = {};
  for (int i = 0; i < ctx.rdisp.GetSize(); i++) {
    if (gInterrupted) break;
    DBRecord &rec = ctx.rdisp[i];
    char path[PFILE_MAXPATH] = "";
    const PLocateFileRes r = a.update ? PlocateFile(path, sizeof path, &rec, nullptr)
                                      : PlocateFile(path, sizeof path, rec);
    counts[r + 1]++;
    if (r == PLFRfail && !PcurrentFile(path, sizeof path, rec)) path[0] = '\0';
    if (a.json) {
      fputs(i ? ",\n {\"result\": " : "\n {\"result\": ", stdout);
      JsonString(stdout, PlocateWord(r));
      fputs(", \"path\": ", stdout);
      JsonString(stdout, path);
      fputs("}", stdout);
    } else {
      printf("%s\t%s\n", PlocateWord(r), path);
    }
  }
  if (a.json) fputs("\n]\n", stdout);
  fflush(stdout);

  int changed = 0;
  if (a.update && !gInterrupted) {
    // The records the search updated become one undoable change.
    changed = ctx.RecordChange("Locate", nullptr, new PCSnapshot(&ctx, false));
  }
  const bool closed = ctx.CloseDB();
  fprintf(stderr,
          "ok %d, putback %d, migrated %d, changed %d, missing %d%s\n", counts[PLFRok + 1],
          counts[PLFRputback + 1], counts[PLFRmigrated + 1], counts[PLFRchanged + 1],
          counts[PLFRfail + 1],
          a.update ? (changed > 0 ? "; records updated" : "; nothing to update") : "");
  if (gInterrupted) {
    fputs("ostravue-cli catalog locate: interrupted; catalog unchanged\n", stderr);
    return kFail;
  }
  return closed && changed >= 0 ? kOK : kFail;
}

const CliVerb kFileVerbs[] = {
    {"add", "CATALOG PATH... [-r] [--subject TEXT]: record image files", RunAdd},
    {"locate", "CATALOG [--update] [--migrate OLD=NEW]... [--json]: find the files again",
     RunLocate},
};

}  // namespace

std::span<const CliVerb> CatalogFileVerbs() {
  return kFileVerbs;
}
