// Edits killed half-way: `ostravue-cli catalog set` over a catalog of
// 10,000 records, the undo and redo of such a change through a PContext,
// and `ostravue-cli catalog locate --update` after a folder was moved, each
// killed with SIGKILL before one of its changes to the file
// (OSTRAVUE_DB_KILL_AT). After each kill the catalog opens with the state of
// its last sync or of the next one, never a mixture: its whole records are
// compared with the two. The kill points are sampled (KillPoints), so that
// a loop takes seconds; OSTRAVUE_KILL_RUNS=N runs N kills per loop instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "clirun.h"
#include "db/dbjournal.h"
#include "db/dbreclist.h"
#include "photofix.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// A catalog's records, each as its record text, sorted; one "(...)" line
// when it does not open or cannot be read. Opening for writing rolls back
// what a killed writer left in the journal.
using State = std::vector<std::string>;

State Dump(const std::string &path) {
  PCatalogFile cat;
  if (!cat.Open(path.c_str(), PCatalogFile::PCFwrite)) return {"(does not open)"};
  const long n = cat.db()->TotalRecords();
  if (n < 0) return {"(damaged)"};
  DBRecordList all(&PDBFInfo, static_cast<int>(n));
  if (cat.db()->GetRecords(all.Array(), static_cast<int>(n), 0) != n) return {"(unreadable)"};
  State s;
  for (long i = 0; i < n; i++) {
    DBRecordList one(&PDBFInfo, 1);
    one[0] = all[static_cast<int>(i)];
    std::ostringstream out;
    one.Write(&out);
    s.push_back(out.str());
  }
  if (!cat.Close()) return {"(does not close)"};
  std::sort(s.begin(), s.end());
  return s;
}

int Runs(int ci) {
  const char *env = getenv("OSTRAVUE_KILL_RUNS");
  return env && atoi(env) > 0 ? atoi(env) : ci;
}

// Where each run of a kill loop stops the program: before its 1st, 2nd,
// 4th, 8th ... change, until a run ends before its point and so bounds a
// run's changes; then at points spread evenly below that bound (every k-th
// change), so the later runs reach every stage of the work.
class KillPoints {
 public:
  explicit KillPoints(int runs) : runs_(runs) {}
  long At(int run) const {
    if (!bound_) return 1L << std::min(run - 1, 40);
    const long i = run - probed_ - 1, left = runs_ - probed_, points = std::max(bound_ - 1, 1L);
    return 1 + (left >= points ? i % points : i * points / left);
  }
  // Run run finished: it made fewer changes than At(run).
  void Finished(int run) {
    if (bound_) return;
    bound_ = At(run);
    probed_ = run;
  }

 private:
  int runs_, probed_ = 0;
  long bound_ = 0;
};

// The outcome of one kill loop.
struct Tally {
  int killed = 0, finished = 0;
};

// Runs a kill loop: before each run restore puts the catalog back as it was
// before the edit, run runs the edit killed before change at (giving its
// status, or 128 plus the signal), and check compares what the catalog
// holds then with the states allowed (told whether the run finished).
template <class Restore, class Run, class Check>
Tally KillLoop(int runs, Restore restore, Run run, Check check) {
  KillPoints points(runs);
  Tally t;
  for (int r = 1; r <= runs; r++) {
    const long at = points.At(r);
    SCOPED_TRACE("run " + std::to_string(r) + ", killed before change " + std::to_string(at));
    restore();
    const int status = run(at);
    EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    if (status == 0) {
      t.finished++;
      points.Finished(r);
    } else {
      t.killed++;
    }
    check(status == 0);
    if (::testing::Test::HasFailure()) break;
  }
  return t;
}

int Cli(const std::vector<std::string> &args, long killAt) {
  const testutil::CliResult r =
      testutil::RunCli(args, {.env = {"OSTRAVUE_DB_KILL_AT=" + std::to_string(killAt)}});
  return r.signal ? 128 + r.signal : r.status;
}

// A catalog of n records of pictures in folder, with titles and keywords
// that fill a few hundred blocks.
void MakeCatalog(const std::string &path, int n, const std::string &folder) {
  PCatalogFile cat;
  ASSERT_TRUE(cat.Create(path.c_str()));
  DBRecordList list(&PDBFInfo, n);
  for (int i = 0; i < n; i++) {
    DBRecord &r = list[i];
    r.SetField(PDBFfile, ("img" + std::to_string(i) + ".jpg").c_str());
    r.SetField(PDBFlocation, folder.c_str());
    r.SetField(PDBFnbytes, 1000L + i);
    r.SetField(PDBFhashval, 7919L * i + 1);
    r.SetField(PDBFtitle, ("old " + std::string(40 + i % 60, 'a' + i % 26)).c_str());
    const char *kw[] = {"sea", "sky"};
    r.SetField(PDBFkeyword, kw, 2);
  }
  ASSERT_EQ(cat.db()->AddRecords(list.Array(), n), n);
  ASSERT_TRUE(cat.Close());
}

void Copy(const std::string &from, const std::string &to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::remove(DBJournalPath(to));
}

// Runs this test program's child test with set added to the environment,
// its output thrown away; its exit status, or 128 plus the signal that
// ended it.
int RunSelf(const std::string &self, std::vector<std::string> set) {
  std::string filter = "--gtest_filter=CatalogEditKill.ChildUndoesAndRedoes", prog = self;
  char *argv[] = {prog.data(), filter.data(), nullptr};
  std::vector<char *> env = testutil::detail::Environment(set);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
}

const int kRecords = 10000;

TEST(CatalogEditKill, KilledSetOfTenThousandRecordsLeavesBeforeOrAfter) {
  testutil::TempDir dir;
  const std::string pristine = dir.file("pristine.ctg"), path = dir.file("photos.ctg");
  MakeCatalog(pristine, kRecords, "/photos");
  const std::vector<std::string> edit = {"catalog", "set",           path,  "--title",
                                         "new",     "--add-keyword", "sand"};
  const State before = Dump(pristine);
  ASSERT_EQ(before.size(), size_t(kRecords));
  Copy(pristine, path);
  ASSERT_EQ(Cli(edit, 0), 0);
  const State after = Dump(path);
  ASSERT_EQ(after.size(), size_t(kRecords));
  ASSERT_NE(after, before);

  int rolledBack = 0;
  const Tally t = KillLoop(
      Runs(16), [&] { Copy(pristine, path); }, [&](long at) { return Cli(edit, at); },
      [&](bool finished) {
        const State now = Dump(path);
        if (finished) {
          EXPECT_TRUE(now == after) << "a finished set is missing";
        } else {
          EXPECT_TRUE(now == before || now == after) << "a mixture of before and after";
          rolledBack += now == before;
        }
        EXPECT_FALSE(fs::exists(DBJournalPath(path))) << "journal left after reopening";
      });
  EXPECT_GT(t.killed, 0);
  EXPECT_GT(t.finished, 0);
  RecordProperty("crash points", t.killed);
  RecordProperty("rolled back", rolledBack);
}

// The edit of the in-process test below, in a process of its own: this
// test program again, run with OSTRAVUE_EDIT_CHILD=catalog and the phase
// file after it. It sets every title through a PContext as one change and
// syncs, undoes it and syncs, redoes it and syncs, writing the number of
// syncs done to the phase file after each. Skipped in a plain run.
TEST(CatalogEditKill, ChildUndoesAndRedoes) {
  const char *cat = getenv("OSTRAVUE_EDIT_CHILD"), *phase = getenv("OSTRAVUE_EDIT_PHASE");
  if (!cat || !phase) GTEST_SKIP() << "run by KilledUndoAndRedoLeaveASyncedState";
  auto done = [&](int k) { std::ofstream(phase, std::ios::trunc) << k; };
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  ASSERT_TRUE(ctx.OpenDB(cat, false));
  const long n = ctx.DB()->TotalRecords();
  ctx.rdisp.Resize(int(n));
  ctx.DB()->GetRecords(ctx.rdisp.Array(), int(n), 0);
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*DB");
  ASSERT_EQ(ctx.Reconcile(), n);
  auto *snap = new PCSnapshot(&ctx, true);
  for (int i = 0; i < ctx.rdisp.GetSize(); i++) ctx.rdisp[i].SetField(PDBFtitle, "undone later");
  ASSERT_EQ(ctx.RecordChange("Title", nullptr, snap), n);
  ASSERT_TRUE(ctx.SyncDB());
  done(1);
  ASSERT_TRUE(ctx.Undo());
  ASSERT_TRUE(ctx.SyncDB());
  done(2);
  ASSERT_TRUE(ctx.Redo());
  ASSERT_TRUE(ctx.SyncDB());
  done(3);
  ASSERT_TRUE(ctx.CloseDB());
}

TEST(CatalogEditKill, KilledUndoAndRedoLeaveASyncedState) {
  testutil::TempDir dir;
  const std::string pristine = dir.file("pristine.ctg"), path = dir.file("photos.ctg"),
                    phase = dir.file("phase");
  MakeCatalog(pristine, kRecords, "/photos");
  const std::string self = fs::read_symlink("/proc/self/exe");
  auto child = [&](long at) {
    std::ofstream(phase, std::ios::trunc) << 0;
    return RunSelf(self, {"OSTRAVUE_EDIT_CHILD=" + path, "OSTRAVUE_EDIT_PHASE=" + phase,
                          "OSTRAVUE_DB_KILL_AT=" + std::to_string(at)});
  };
  // The states after 0, 1, 2 and 3 syncs.
  State states[4];
  states[0] = Dump(pristine);
  Copy(pristine, path);
  ASSERT_EQ(child(0), 0);
  states[1] = states[3] = Dump(path);
  states[2] = states[0];
  ASSERT_NE(states[1], states[0]);
  ASSERT_EQ(states[1].size(), size_t(kRecords));

  const Tally t = KillLoop(
      Runs(16), [&] { Copy(pristine, path); }, [&](long at) { return child(at); },
      [&](bool finished) {
        int k = -1;
        std::ifstream(phase) >> k;
        ASSERT_TRUE(k >= 0 && k <= 3) << k;
        const State now = Dump(path);
        EXPECT_EQ(finished, k == 3);
        EXPECT_TRUE(now == states[k] || (k < 3 && now == states[k + 1]))
            << "after " << k << " syncs: neither that state nor the next";
      });
  EXPECT_GT(t.killed, 0);
  EXPECT_GT(t.finished, 0);
  RecordProperty("crash points", t.killed);
}

TEST(CatalogEditKill, KilledLocateUpdateAfterAMoveLeavesBeforeOrAfter) {
  testutil::TempDir dir;
  const std::string pics = dir.file("pictures"), pristine = dir.file("pristine.ctg"),
                    path = dir.file("photos.ctg");
  const int kFiles = 300;
  fs::create_directories(pics + "/old");
  for (int i = 0; i < kFiles; i++)
    ASSERT_TRUE(photofix::WriteJpeg(pics + "/old/p" + std::to_string(i) + ".jpg", 8, 8, i));
  ASSERT_EQ(testutil::RunCli({"catalog", "add", pristine, pics, "-r"}).status, 0);
  fs::rename(pics + "/old", pics + "/new");
  const std::vector<std::string> locate = {"catalog",  "locate",    path,
                                           "--update", "--migrate", pics + "/old=" + pics + "/new"};
  const State before = Dump(pristine);
  ASSERT_EQ(before.size(), size_t(kFiles));
  Copy(pristine, path);
  ASSERT_EQ(Cli(locate, 0), 0);
  const State after = Dump(path);
  ASSERT_NE(after, before);

  const Tally t = KillLoop(
      Runs(16), [&] { Copy(pristine, path); }, [&](long at) { return Cli(locate, at); },
      [&](bool finished) {
        const State now = Dump(path);
        if (finished)
          EXPECT_TRUE(now == after) << "a finished update is missing";
        else
          EXPECT_TRUE(now == before || now == after) << "a mixture of before and after";
      });
  EXPECT_GT(t.killed, 0);
  EXPECT_GT(t.finished, 0);
  RecordProperty("crash points", t.killed);
}

}  // namespace
