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
#include "catalog/pcontext.h"
#include "cliargs.h"
#include "cliinterrupt.h"
#include "clijson.h"
#include "cliprogress.h"
#include "files/pfiles.h"
#include "verbs.h"

namespace {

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
    if (n == 3 && ((lead == 0xF0 && p[-3] < 0x90) || (lead == 0xF4 && p[-3] >= 0x90))) return false;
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

const CliUsage kAddUsage = {
    "catalog add", "CATALOG PATH... [-r|--recursive] [--subject TEXT]",
    "Records every image file named, and every image file in each folder named\n"
    "(in sub-folders too with -r), as one undoable change; a missing catalog is\n"
    "created. Records take --subject, or else the name of the file's folder. A\n"
    "catalog with UniqueFiles skips files it already holds. Prints one summary\n"
    "line; files that fail are reported one by one, and the status is then 1.\n"};

int ParseAdd(std::span<char *> argv, AddArgs *a) {
  CliArgs args(kAddUsage, {{"-r", false}, {"--recursive", false}, {"--subject", true}});
  if (int st = args.Parse(argv, 2); st != CliArgs::kGoOn) return st;
  a->catalog = args.pos(0);
  a->paths.assign(args.positional().begin() + 1, args.positional().end());
  a->recursive = args.Has("-r") || args.Has("--recursive");
  a->subject = args.Value("--subject");
  return CliArgs::kGoOn;
}

struct AddTally {
  int added = 0, present = 0, notImages = 0, failed = 0;
};

void Skip(AddTally *t, const std::string &path, const char *why) {
  DMESSAGEF(DMCinput, "catalog add: %s: %s", path.c_str(), why);
  t->failed++;
}

// Collects the regular files to read: named files and the files of named
// folders (recursively with -r), in name order. Special files and anything
// that cannot be used is reported and counted here.
void Collect(const std::string &path, bool named, bool recursive, AddTally *t,
             std::vector<std::string> *files) {
  if (CliInterruptGuard::Interrupted()) return;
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

int RunAdd(std::span<char *> args) {
  AddArgs a;
  if (int st = ParseAdd(args, &a); st != CliArgs::kGoOn) return st;
  CliInterruptGuard guard;
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  // A catalog that cannot be written is refused before any file is read.
  if (access(a.catalog, F_OK) == 0 && access(a.catalog, W_OK) != 0) {
    DMESSAGEF(DMCinput, "catalog add: catalog '%s' is read-only; nothing added", a.catalog);
    return kCliFailed;
  }
  if (!ctx.OpenDB(a.catalog, false)) return kCliFailed;
  if (ctx.ReadOnly()) {
    DMESSAGEF(DMCinput, "catalog add: catalog '%s' cannot be written; nothing added", a.catalog);
    return kCliFailed;
  }

  AddTally t;
  std::vector<std::string> files;
  for (const char *p : a.paths) {
    // Records keep absolute folders, so that they are found from anywhere;
    // links the user named stay as named.
    char abs[PFILE_MAXPATH];
    Collect(PabsolutePath(abs, sizeof abs, p) ? abs : p, true, a.recursive, &t, &files);
  }

  CliProgress progress(long(files.size()), "files");
  int done = 0;
  for (const std::string &f : files) {
    if (CliInterruptGuard::Interrupted()) break;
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
  if (!CliInterruptGuard::Interrupted()) progress.Step(done);

  ctx.SetExternal();
  // Every record made is added, already present, or counted as failed and
  // reported here: the context's warnings tell what it did, not that a
  // file named was left out.
  if (ctx.Unique() && ctx.rdisp.GetSize() > 0) {
    // A catalog of unique files keeps each file once: records it holds
    // already (same name, size and content hash) are linked by Reconcile and
    // left out; the same file named twice becomes one record.
    const int before = ctx.rdisp.GetSize();
    // Which of the files the catalog holds already is not known when this
    // fails (out of memory, reported): nothing is added rather than some
    // stored twice.
    if (ctx.Reconcile() < 0) return kCliFailed;
    if (ctx.Dropped() > 0) {
      DMESSAGEF(DMCinput, "catalog add: %d records dropped: no file name or content hash",
                ctx.Dropped());
      t.failed += ctx.Dropped();
    }
    t.present += before - ctx.rdisp.GetSize() - ctx.Dropped();
    ctx.SelectNone();
    const std::vector<bool> stored = ctx.StoredFlags();
    for (int i = 0; i < ctx.rdisp.GetSize(); i++) {
      if (stored[size_t(i)])
        t.present++;
      else
        ctx.Select(i, true);
    }
  }
  // The records to add: in a catalog of unique files those selected above
  // (none when every file is present), otherwise all.
  const int wanted = ctx.Unique() ? ctx.TotalSelected() : ctx.rdisp.GetSize();
  if (wanted > 0) {
    const int n = ctx.AddRecords();
    if (n > 0) t.added = n;
    if (n < 0) {
      t.failed += wanted;  // the change could not be made; reported by the context
    } else if (n < wanted) {
      const std::vector<bool> stored = ctx.StoredFlags();
      const bool all = ctx.TotalSelected() == 0;
      for (int i = 0; i < ctx.rdisp.GetSize(); i++) {
        if (stored[size_t(i)] || !(all || ctx.IsSelected(i))) continue;
        char path[PFILE_MAXPATH];
        const char *name = PcurrentFile(path, sizeof path, ctx.rdisp[i]) ? path
                           : PDBgetField(ctx.rdisp[i], PDBFfile).GetNV() > 0
                               ? PDBgetField(ctx.rdisp[i], PDBFfile).GetString(0)
                               : "(no name)";
        Skip(&t, name, "record dropped by the catalog (incomplete), not added");
      }
    }
  }
  const bool closed = ctx.CloseDB();
  printf("added %d, already present %d, not images %d, failed %d\n", t.added, t.present,
         t.notImages, t.failed);
  fflush(stdout);
  if (CliInterruptGuard::Interrupted()) {
    DMESSAGEF(DMCinput, "catalog add: interrupted; %d records added", closed ? t.added : 0);
    return kCliFailed;
  }
  return closed && t.failed == 0 ? kCliOK : kCliFailed;
}

// --- locate --------------------------------------------------------------------

struct LocateArgs {
  const char *catalog = nullptr;
  bool update = false, json = false;
  std::vector<std::pair<std::string, std::string>> rules;
};

const CliUsage kLocateUsage = {
    "catalog locate", "CATALOG [--update] [--migrate OLD=NEW]... [--json]",
    "Looks for every record's file and prints the result word (ok, putback,\n"
    "migrated, changed, missing) and the path found, one record per line or as\n"
    "JSON. --migrate adds a folder rule for this run (a folder OLD moved to NEW).\n"
    "With --update, records are updated as one undoable change: moved folders go\n"
    "to the front of the location list and changed files are read again.\n"};

int ParseLocate(std::span<char *> argv, LocateArgs *a) {
  CliArgs args(kLocateUsage, {{"--update", false}, {"--json", false}, {"--migrate", true, true}});
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  a->catalog = args.pos(0);
  a->update = args.Has("--update");
  a->json = args.Has("--json");
  for (const char *rule : args.Values("--migrate")) {
    const char *eq = strchr(rule, '=');
    if (!eq || eq == rule || !eq[1]) return args.UsageError("bad rule '%s': need OLD=NEW", rule);
    a->rules.emplace_back(std::string(rule, size_t(eq - rule)), std::string(eq + 1));
  }
  return CliArgs::kGoOn;
}

int RunLocate(std::span<char *> args) {
  LocateArgs a;
  if (int st = ParseLocate(args, &a); st != CliArgs::kGoOn) return st;
  if (access(a.catalog, F_OK) != 0) {
    DMESSAGEF(DMCresource, "catalog locate: no catalog '%s'", a.catalog);
    return kCliFailed;
  }
  if (a.update && access(a.catalog, W_OK) != 0) {
    DMESSAGEF(DMCinput, "catalog locate: catalog '%s' is read-only; nothing updated", a.catalog);
    return kCliFailed;
  }
  // Rules given here last for this run.
  for (const auto &[from, to] : a.rules) {
    PFileMigration *m = PFileMigration::FromFolders(from.c_str(), to.c_str(), PFMigrations);
    if (!m) {
      DMESSAGEF(DMCinput, "catalog locate: unusable rule '%s=%s'", from.c_str(), to.c_str());
      return kCliUsage;
    }
    PFMigrations = m;
  }
  struct RulesGuard {
    ~RulesGuard() { PclearMigrations(); }
  } rulesGuard;

  CliInterruptGuard guard;
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  if (!ctx.OpenDB(a.catalog, !a.update)) return kCliFailed;
  if (a.update && ctx.ReadOnly()) {
    DMESSAGEF(DMCinput, "catalog locate: catalog '%s' cannot be written", a.catalog);
    return kCliFailed;
  }
  // The working set is the catalog itself.
  const long total = ctx.DB()->TotalRecords();
  if (total < 0 || ctx.rdisp.Resize(int(total)) != int(total)) return kCliFailed;
  if (total > 0 && ctx.DB()->GetRecords(ctx.rdisp.Array(), int(total), 0) != int(total))
    return kCliFailed;
  ctx.SetCatalogView();
  ctx.Reconcile();

  if (a.json) fputs("[", stdout);
  int counts[6] = {};
  for (int i = 0; i < ctx.rdisp.GetSize(); i++) {
    if (CliInterruptGuard::Interrupted()) break;
    DBRecord &rec = ctx.rdisp[i];
    char path[PFILE_MAXPATH] = "";
    const PLocateFileRes r = a.update ? PlocateFile(path, sizeof path, &rec, nullptr)
                                      : PlocateFile(path, sizeof path, rec);
    counts[r + 1]++;
    if (r == PLFRfail && !PcurrentFile(path, sizeof path, rec)) path[0] = '\0';
    if (a.json) {
      std::string line = i ? ",\n {\"result\": " : "\n {\"result\": ";
      CliJsonString(line, PlocateWord(r));
      line += ", \"path\": ";
      CliJsonString(line, path);
      line += "}";
      fputs(line.c_str(), stdout);
    } else {
      printf("%s\t%s\n", PlocateWord(r), path);
    }
  }
  if (a.json) fputs("\n]\n", stdout);
  fflush(stdout);

  int changed = 0;
  if (a.update && !CliInterruptGuard::Interrupted()) {
    // The records the search updated become one undoable change.
    changed = ctx.RecordChange("Locate", nullptr, new PCSnapshot(&ctx, false));
  }
  const bool closed = ctx.CloseDB();
  // The tally is a status line for a person at a terminal, like progress.
  if (isatty(2))
    fprintf(stderr, "ok %d, putback %d, migrated %d, changed %d, missing %d%s\n",
            counts[PLFRok + 1], counts[PLFRputback + 1], counts[PLFRmigrated + 1],
            counts[PLFRchanged + 1], counts[PLFRfail + 1],
            a.update ? (changed > 0 ? "; records updated" : "; nothing to update") : "");
  if (CliInterruptGuard::Interrupted()) {
    DMESSAGE(DMCinput, "catalog locate: interrupted; catalog unchanged");
    return kCliFailed;
  }
  return closed && changed >= 0 ? kCliOK : kCliFailed;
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
