// Catalogs shared between processes and catalogs of processes killed while
// they write: a second writer is refused, a reader always sees one synced
// state, a `ostravue-cli catalog load` killed with SIGKILL at any change it
// makes to the file leaves a catalog that opens and holds every load that
// finished and all or nothing of the one killed, and a killed `ostravue-cli
// catalog add` of real pictures leaves every record added before and only
// whole records. The processes hand over through pipes and the kills land
// at set changes (OSTRAVUE_DB_KILL_AT), so that every run does the same on
// any machine.
//
// OSTRAVUE_KILL_RUNS=N runs N kills instead of the CI's few dozen.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "clirun.h"
#include "db/dbjournal.h"
#include "db/dbreclist.h"
#include "photofix.h"
#include "testutil.h"

namespace {

DBRecord Pic(const DBFieldInfo *fi, int id, int variant) {
  DBRecord r(fi);
  r.SetField(PDBFfile, ("img" + std::to_string(id) + ".jpg").c_str());
  r.SetField(PDBFnbytes, 1000L + id);
  r.SetField(PDBFhashval, 7919L * id + 1);
  r.SetField(PDBFtitle, ("v" + std::to_string(variant) + std::string(300, 'a' + id % 26)).c_str());
  const char *kw[] = {"sea", "sky", "sand"};
  r.SetField(PDBFkeyword, kw, 3);
  return r;
}

// Every record as "file#title", sorted; empty on failure.
std::vector<std::string> Dump(PCatalogFile &cat) {
  std::vector<std::string> out;
  const long n = cat.db()->TotalRecords();
  if (n < 0) return {"(damaged)"};
  std::vector<DBRecord> recs(static_cast<size_t>(n));
  if (cat.db()->GetRecords(recs.data(), static_cast<int>(n), 0) != n) return {"(unreadable)"};
  for (auto &r : recs) {
    std::string kw;
    for (int i = 0; i < r[PDBFkeyword].GetNV(); i++) kw += r[PDBFkeyword].GetString(i);
    out.push_back(std::string(r[PDBFfile].GetString(0)) + "#" + r[PDBFtitle].GetString(0) + "#" +
                  kw);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Line(const DBFieldInfo *fi, int id, int variant) {
  DBRecord r = Pic(fi, id, variant);
  return std::string(r[PDBFfile].GetString(0)) + "#" + r[PDBFtitle].GetString(0) + "#seaskysand";
}

// Runs fn in a child process; its result is the child's exit status.
template <class Fn>
pid_t Spawn(Fn fn) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One number over a pipe between the test's processes. Receive fails at the
// end of the pipe, or when nothing comes for two minutes: a liveness limit,
// which only a hung process reaches, however slow the machine.
bool Send(int fd, int v) {
  return write(fd, &v, sizeof v) == sizeof v;
}
bool Receive(int fd, int *v) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 120000) == 1 && read(fd, v, sizeof *v) == sizeof *v;
}

// Runs ostravue-cli with args; it kills itself just before its killAt-th
// change to a database file (0: never). Its exit status, or 128 plus the
// signal that ended it.
int RunKilled(const std::vector<std::string> &args, long killAt) {
  const testutil::CliResult r =
      testutil::RunCli(args, {.env = {"OSTRAVUE_DB_KILL_AT=" + std::to_string(killAt)}});
  return r.signal ? 128 + r.signal : r.status;
}

// Where each run of a kill loop stops the program: before its 1st, 2nd, 4th,
// 8th ... change, until a run ends before its point and so bounds a run's
// changes; then at every point below that bound in turn, over and over, or,
// with fewer runs left than points, at points spread evenly below it. The
// first run always kills, and the later ones reach every stage of the work.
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

TEST(CatalogProcess, SecondWriterIsRefusedReadersAreNot) {
  testutil::TempDir dir;
  const std::string path = dir.file("shared.ctg");
  PCatalogFile cat;
  ASSERT_TRUE(cat.Create(path.c_str()));
  DBRecord r = Pic(&cat.header(), 1, 0);
  cat.db()->AddRecords(&r, 1);
  ASSERT_TRUE(cat.db()->Sync());

  const pid_t child = Spawn([&] {
    PCatalogFile other;
    if (other.Open(path.c_str(), PCatalogFile::PCFwrite)) return 1;
    const std::string msg = dmessage_record[DMCresource] ? dmessage_record[DMCresource] : "";
    if (msg != "Catalog '" + path + "' is open for writing in another process") return 2;
    if (!other.Open(path.c_str(), PCatalogFile::PCFwriteOrRead) || !other.ReadOnly()) return 3;
    if (other.db()->TotalRecords() != 1) return 4;
    other.Close();
    PCatalogFile reader;
    if (!reader.Open(path.c_str(), PCatalogFile::PCFread) || reader.db()->TotalRecords() != 1)
      return 5;
    return 0;
  });
  EXPECT_EQ(Wait(child), 0);
  // In this process too: the lock belongs to the open file.
  PCatalogFile again;
  EXPECT_FALSE(again.Open(path.c_str(), PCatalogFile::PCFwrite));
  ASSERT_TRUE(cat.Close());
  ASSERT_TRUE(again.Open(path.c_str(), PCatalogFile::PCFwrite));  // free once closed
  EXPECT_TRUE(again.Close());
}

TEST(CatalogProcess, ReaderSeesOneSyncedStateWhileWriterSyncs) {
  testutil::TempDir dir;
  const std::string path = dir.file("busy.ctg");
  const int kRecords = 600;  // a few blocks
  {
    PCatalogFile cat;
    ASSERT_TRUE(cat.Create(path.c_str()));
    for (int id = 0; id < kRecords; id++) {
      DBRecord r = Pic(&cat.header(), id, 0);
      cat.db()->AddRecords(&r, 1);
    }
    ASSERT_TRUE(cat.Close());
  }
  // After each synced round the writer says so and waits: the reader reads
  // that round, lets the writer go on, and reads again while the next round
  // is written, which must show one of the two rounds whole.
  const int kRounds = 25;
  int synced[2], go[2];
  ASSERT_EQ(pipe(synced), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t writer = Spawn([&] {
    close(synced[0]);
    close(go[1]);
    PCatalogFile cat;
    if (!cat.Open(path.c_str(), PCatalogFile::PCFwrite)) return 1;
    for (int v = 1; v <= kRounds; v++) {
      cat.db()->Checkpoint("Retitle");
      for (int id = 0; id < kRecords; id++) {
        DBRecord old = Pic(&cat.header(), id, v - 1), r = Pic(&cat.header(), id, v);
        cat.db()->DeleteRecords(&old, 1);
        cat.db()->AddRecords(&r, 1);
      }
      if (!cat.db()->Sync()) return 2;
      int ack = 0;
      if (!Send(synced[1], v) || !Receive(go[0], &ack)) return 4;
    }
    return cat.Close() ? 0 : 3;
  });
  close(synced[1]);
  close(go[0]);
  // The round every record shows; -1 when they differ, records are missing
  // or the catalog cannot be read.
  auto round = [&] {
    PCatalogFile cat;
    if (!cat.Open(path.c_str(), PCatalogFile::PCFread)) return -1;
    const auto lines = Dump(cat);
    auto variant = [](const std::string &l) { return std::atoi(l.c_str() + l.find("#v") + 2); };
    if (lines.size() != kRecords) return -1;
    const int v = variant(lines[0]);
    for (auto &l : lines)
      if (variant(l) != v) return -1;
    return v;
  };
  std::set<int> during;
  int v = 0, rounds = 0;
  while (Receive(synced[0], &v)) {
    rounds++;
    EXPECT_EQ(round(), v) << "the writer waits after round " << v;
    ASSERT_TRUE(Send(go[1], v));
    const int w = round();
    EXPECT_TRUE(w == v || w == v + 1) << "read " << w << " while round " << v + 1 << " was written";
    during.insert(w);
  }
  close(synced[0]);
  close(go[1]);
  EXPECT_EQ(Wait(writer), 0);
  EXPECT_EQ(rounds, kRounds);
  RecordProperty("rounds seen while writing", static_cast<int>(during.size()));
}

// The record text that `catalog load` reads: pictures first..first+n-1.
void WriteRecords(const std::string &file, int first, int n) {
  DBRecordList list(&PDBFInfo, n);
  for (int i = 0; i < n; i++) list[i] = Pic(&PDBFInfo, first + i, 0);
  std::ofstream out(file, std::ios::binary);
  list.Write(&out);
}

TEST(CatalogProcess, KilledLoadLeavesWholeLoadsOnly) {
  testutil::TempDir dir;
  const std::string path = dir.file("killed.ctg");
  ASSERT_EQ(testutil::RunCli({"catalog", "new", path}).status, 0);
  const int kBatch = 2000;
  const char *env = getenv("OSTRAVUE_KILL_RUNS");
  const int runs = env && atoi(env) > 0 ? atoi(env) : 30;

  // A first load that finishes.
  const std::string first = dir.file("batch0.txt");
  WriteRecords(first, 0, kBatch);
  ASSERT_EQ(RunKilled({"catalog", "load", path, first}, 0), 0);
  std::vector<std::string> committed;
  for (int i = 0; i < kBatch; i++) committed.push_back(Line(&PDBFInfo, i, 0));
  std::sort(committed.begin(), committed.end());

  KillPoints points(runs);
  int killed = 0, finished = 0, rolledBack = 0;
  for (int run = 1; run <= runs; run++) {
    const std::string batch = dir.file("batch.txt");
    WriteRecords(batch, run * kBatch, kBatch);
    std::vector<std::string> added;
    for (int i = 0; i < kBatch; i++) added.push_back(Line(&PDBFInfo, run * kBatch + i, 0));
    const long at = points.At(run);
    SCOPED_TRACE("run " + std::to_string(run) + ", stopped before change " + std::to_string(at));
    const int status = RunKilled({"catalog", "load", path, batch}, at);
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "run " << run << ": " << status;
    if (status == 0) {
      finished++;
      points.Finished(run);
    } else {
      killed++;
    }
    PCatalogFile cat;
    dmessage_record[DMCwarning] = nullptr;
    ASSERT_TRUE(cat.Open(path.c_str(), PCatalogFile::PCFwrite)) << "run " << run;
    // Killed while writing: the open rolled the journal back.
    if (dmessage_record[DMCwarning] && strstr(dmessage_record[DMCwarning], "rolled back"))
      rolledBack++;
    const auto now = Dump(cat);
    ASSERT_TRUE(cat.Close());
    std::vector<std::string> with = committed;
    with.insert(with.end(), added.begin(), added.end());
    std::sort(with.begin(), with.end());
    if (now == with) {
      committed = with;
    } else {
      ASSERT_NE(status, 0) << "run " << run << ": a finished load is missing";
      ASSERT_EQ(now.size(), committed.size()) << "run " << run << ": a partial load";
      ASSERT_TRUE(now == committed) << "run " << run << ": records changed";
    }
    EXPECT_FALSE(std::ifstream(DBJournalPath(path)).good()) << "journal left after reopening";
  }
  EXPECT_GT(killed, 0);
  RecordProperty("killed", killed);
  RecordProperty("finished", finished);
  RecordProperty("rolled back", rolledBack);
}

// The catalog's records by file name, with the fields an added picture
// always has; "(damaged)" or "(unreadable)" when it cannot be listed.
std::map<std::string, std::string> AddedFiles(PCatalogFile &cat) {
  std::map<std::string, std::string> out;
  const long n = cat.db()->TotalRecords();
  if (n < 0) return {{"(damaged)", ""}};
  std::vector<DBRecord> recs(static_cast<size_t>(n));
  if (cat.db()->GetRecords(recs.data(), static_cast<int>(n), 0) != n) return {{"(unreadable)", ""}};
  for (auto &r : recs) {
    const char *file = r[PDBFfile].GetNV() ? r[PDBFfile].GetString(0) : "";
    const char *subj = r[PDBFsubject].GetNV() ? r[PDBFsubject].GetString(0) : "";
    // A whole record: its identity, its size from the reader and its subject.
    const bool whole = r[PDBFhashval].GetNV() == 1 && r[PDBFnbytes].GetNV() == 1 &&
                       r[PDBFxsize].GetInt() == 24 && r[PDBFysize].GetInt() == 16 && *subj;
    out[file] = whole ? subj : "(partial)";
  }
  return out;
}

TEST(CatalogProcess, KilledAddKeepsEveryEarlierRecordAndOnlyWholeOnes) {
  testutil::TempDir dir;
  const std::string path = dir.file("added.ctg");
  const char *env = getenv("OSTRAVUE_KILL_RUNS");
  const int runs = env && atoi(env) > 0 ? atoi(env) : 24;
  const int kPerRun = 40;
  // Each run adds a folder of pictures of its own, all different.
  auto folder = [&](int run) {
    const std::string f = dir.file("run" + std::to_string(run));
    mkdir(f.c_str(), 0700);
    for (int i = 0; i < kPerRun; i++)
      photofix::WriteJpeg(f + "/p" + std::to_string(run) + "_" + std::to_string(i) + ".jpg", 24, 16,
                          run * kPerRun + i);
    return f;
  };
  auto add = [&](const std::string &f, int run, long killAt) {
    return RunKilled({"catalog", "add", path, f, "--subject", "Run " + std::to_string(run)},
                     killAt);
  };
  const std::string first = folder(0);
  ASSERT_EQ(add(first, 0, 0), 0);
  std::map<std::string, std::string> before;
  {
    PCatalogFile cat;
    ASSERT_TRUE(cat.Open(path.c_str(), PCatalogFile::PCFread));
    before = AddedFiles(cat);
    ASSERT_EQ(before.size(), size_t(kPerRun));
  }

  KillPoints points(runs);
  int killed = 0;
  for (int run = 1; run <= runs; run++) {
    const std::string f = folder(run);
    const long at = points.At(run);
    SCOPED_TRACE("run " + std::to_string(run) + ", stopped before change " + std::to_string(at));
    const int status = add(f, run, at);
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << "run " << run << ": " << status;
    killed += status != 0;
    if (status == 0) points.Finished(run);
    PCatalogFile cat;
    ASSERT_TRUE(cat.Open(path.c_str(), PCatalogFile::PCFwrite)) << "run " << run;
    const auto now = AddedFiles(cat);
    ASSERT_TRUE(cat.Close());
    // Every earlier record is still there as it was; the new ones are this
    // run's pictures, whole, and all of them when the add finished.
    for (const auto &[file, subj] : before)
      ASSERT_TRUE(now.count(file) && now.at(file) == subj) << "run " << run << ": lost " << file;
    int fresh = 0;
    for (const auto &[file, subj] : now) {
      if (before.count(file)) continue;
      ASSERT_EQ(subj, "Run " + std::to_string(run)) << "run " << run << ": " << file;
      ASSERT_EQ(file.rfind("p" + std::to_string(run) + "_", 0), 0u) << file;
      fresh++;
    }
    if (status == 0) {
      ASSERT_EQ(fresh, kPerRun) << "run " << run;
    }
    before = now;
    EXPECT_FALSE(std::ifstream(DBJournalPath(path)).good()) << "journal left after reopening";
  }
  EXPECT_GT(killed, 0);
  RecordProperty("killed", killed);
}

}  // namespace
