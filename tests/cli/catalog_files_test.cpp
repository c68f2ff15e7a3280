// End-to-end tests of 'ostravue-cli catalog add' and 'catalog locate' on a
// folder tree made here: JPEG and Radiance pictures written by the project's
// writers, some with camera EXIF, and files that are not pictures at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "clirun.h"
#include "db/dbjournal.h"
#include "db/dbreclist.h"
#include "photofix.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CatalogFiles : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  std::string cat = dir.file("photos.ctg");
  std::string pics = dir.file("pics");

  Result Cli(const std::vector<std::string> &args) {
    const testutil::CliResult r = testutil::RunCli(args);
    return {r.status, r.out, r.err};
  }

  // The same, run from the folder cwd.
  Result CliIn(const std::string &cwd, const std::vector<std::string> &args) {
    const testutil::CliResult r = testutil::RunCli(args, {.cwd = cwd});
    return {r.status, r.out, r.err};
  }

  // The catalog's records by file name.
  std::map<std::string, DBRecord> Records() {
    const Result r = Cli({"catalog", "dump", cat});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    char tab = 0;
    DBRecordList list(&PDBFInfo, 0);
    list.Read(&in, &tab, nullptr);
    std::map<std::string, DBRecord> m;
    for (int i = 0; i < list.GetSize(); i++) m[list[i][PDBFfile].GetString(0)] = list[i];
    return m;
  }

  // pics/ with two camera JPEGs, a Radiance picture, a text file, an empty
  // "JPEG", a FIFO named like a JPEG, a link back to pics/ (a loop if it
  // were followed), a name that is not UTF-8, and sub/ with one more JPEG.
  void MakeTree() {
    fs::create_directories(pics + "/sub");
    photofix::Camera cam;
    ASSERT_TRUE(photofix::WriteJpeg(pics + "/a.jpg", 48, 32, 1, &cam));
    cam.model = "Other";
    ASSERT_TRUE(photofix::WriteJpeg(pics + "/b.jpg", 32, 48, 2, &cam));
    ASSERT_TRUE(photofix::WriteRadiance(pics + "/sky.hdr", 16, 8, 1.5f));
    photofix::WriteText(pics + "/notes.txt", "shopping list\n");
    photofix::WriteText(pics + "/empty.jpg", "");
    ASSERT_EQ(mkfifo((pics + "/x.jpg").c_str(), 0600), 0);
    fs::create_directory_symlink("..", pics + "/sub/up");
    photofix::WriteText(pics + "/bad\xff.jpg", "whatever");
    ASSERT_TRUE(photofix::WriteJpeg(pics + "/sub/c.jpg", 16, 16, 3));
  }
};

TEST_F(CatalogFiles, AddRecordsImagesAndSkipsEverythingElse) {
  MakeTree();
  Result r = Cli({"catalog", "add", cat, pics});
  EXPECT_EQ(r.status, 1) << r.err;  // some files failed
  EXPECT_EQ(r.out, "added 3, already present 0, not images 2, failed 2\n");
  EXPECT_NE(r.err.find("x.jpg: not a regular file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\r"), std::string::npos);  // no progress on a pipe

  auto recs = Records();
  ASSERT_EQ(recs.size(), 3u);
  const DBRecord &a = recs["a.jpg"];
  EXPECT_STREQ(a[PDBFmodel].GetString(0), "Model 7");
  EXPECT_STREQ(a[PDBFcapdate].GetString(0), "2005:06:07 08:09:10");
  EXPECT_STREQ(a[PDBFsubject].GetString(0), "pics");  // the folder's name
  EXPECT_EQ(a[PDBFxsize].GetInt(), 48);
  EXPECT_STREQ(a[PDBFlocation].GetString(0), pics.c_str());
  EXPECT_STREQ(recs["b.jpg"][PDBFmodel].GetString(0), "Other");
  EXPECT_EQ(std::string(recs["sky.hdr"][PDBFformat].GetString(0)).rfind("Radiance", 0), 0u);

  // Recursively, with a subject: only sub/c.jpg is new; the link up is not
  // followed.
  r = Cli({"catalog", "add", cat, pics, "-r", "--subject", "Trip"});
  EXPECT_EQ(r.out, "added 1, already present 3, not images 2, failed 2\n") << r.err;
  recs = Records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_STREQ(recs["c.jpg"][PDBFsubject].GetString(0), "Trip");

  // Files named one by one, the same one twice.
  r = Cli({"catalog", "add", cat, pics + "/a.jpg", pics + "/a.jpg", pics + "/sub/c.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added 0, already present 3, not images 0, failed 0\n");
  EXPECT_EQ(Records().size(), 4u);
  // A new file among them is added all the same.
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/d.jpg", 8, 8, 6));
  r = Cli({"catalog", "add", cat, pics + "/a.jpg", pics + "/a.jpg", pics + "/d.jpg"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added 1, already present 2, not images 0, failed 0\n");
  EXPECT_EQ(Records().size(), 5u);
}

TEST_F(CatalogFiles, AddSkipsOverlongPathsAndRefusesUsage) {
  fs::create_directories(pics);
  std::string deep = pics;
  while (deep.size() < 1100) deep += "/" + std::string(100, 'd');
  fs::create_directories(deep);
  ASSERT_TRUE(photofix::WriteJpeg(deep + "/deep.jpg", 8, 8, 4));
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/ok.jpg", 8, 8, 5));
  Result r = Cli({"catalog", "add", cat, pics, "-r"});
  EXPECT_EQ(r.out, "added 1, already present 0, not images 0, failed 1\n") << r.err;
  EXPECT_NE(r.err.find("longer than 1024"), std::string::npos) << r.err;

  EXPECT_EQ(Cli({"catalog", "add", cat}).status, 2);
  EXPECT_EQ(Cli({"catalog", "add", cat, pics, "--bogus"}).status, 2);
  EXPECT_EQ(Cli({"catalog", "locate"}).status, 2);
  EXPECT_EQ(Cli({"catalog", "locate", cat, "--migrate", "nonsense"}).status, 2);
}

// A privileged process writes files whatever their modes say, so as root the
// tool runs under an unprivileged user that owns the test's folder, as the
// user who made it would.
TEST_F(CatalogFiles, ReadOnlyCatalogIsRefusedBeforeAnyWork) {
  MakeTree();
  ASSERT_EQ(Cli({"catalog", "new", cat}).status, 0);
  const std::string before = Slurp(cat);
  ASSERT_EQ(chmod(cat.c_str(), 0444), 0);
  testutil::CliOptions as{.cwd = dir.path().string()};
  if (geteuid() == 0) {
    as.uid = as.gid = 65534;
    ASSERT_EQ(lchown(dir.path().c_str(), as.uid, as.gid), 0);
    for (const auto &e : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(lchown(e.path().c_str(), as.uid, as.gid), 0) << e.path();
  }
  // Names relative to the folder: the user may not be able to look up the
  // folders above it.
  const struct {
    const char *what;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"add", {"catalog", "add", "photos.ctg", "pics"}, "is read-only; nothing added"},
      {"locate --update",
       {"catalog", "locate", "photos.ctg", "--update"},
       "is read-only; nothing updated"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const testutil::CliResult r = testutil::RunCli(c.args, as);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(cat), before);
    EXPECT_FALSE(fs::exists(DBJournalPath(cat))) << "nothing was begun";
  }
  // The same user may read it.
  const testutil::CliResult r = testutil::RunCli({"catalog", "locate", "photos.ctg"}, as);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CatalogFiles, LocateFollowsMovedFoldersAndUpdates) {
  fs::create_directories(pics + "/old");
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/old/f.jpg", 16, 16, 1));
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/old/g.jpg", 16, 16, 2));
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/keep.jpg", 16, 16, 3));
  ASSERT_EQ(Cli({"catalog", "add", cat, pics, "-r"}).status, 0);

  Result r = Cli({"catalog", "locate", cat});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("ok\t" + pics + "/old/f.jpg\n"), std::string::npos) << r.out;

  fs::rename(pics + "/old", pics + "/new");
  r = Cli({"catalog", "locate", cat});
  EXPECT_NE(r.out.find("missing\t" + pics + "/old/f.jpg\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ok\t" + pics + "/keep.jpg\n"), std::string::npos) << r.out;

  // A rule for the moved folder; /a/old must not catch /a/older.
  fs::create_directories(pics + "/older");
  r = Cli({"catalog", "locate", cat, "--migrate", pics + "/old=" + pics + "/new", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("{\"result\": \"migrated\", \"path\": \"" + pics + "/new/g.jpg\"}"),
            std::string::npos)
      << r.out;
  // The rule lasted for that run only, and nothing was updated.
  r = Cli({"catalog", "locate", cat});
  EXPECT_NE(r.out.find("missing\t" + pics + "/old/g.jpg"), std::string::npos) << r.out;

  r = Cli({"catalog", "locate", cat, "--update", "--migrate", pics + "/old/=" + pics + "/new"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Cli({"catalog", "locate", cat});
  EXPECT_NE(r.out.find("ok\t" + pics + "/new/g.jpg\n"), std::string::npos) << r.out;
  auto recs = Records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_STREQ(recs["f.jpg"][PDBFlocation].GetString(0), (pics + "/new").c_str());
  EXPECT_STREQ(recs["f.jpg"][PDBFlocation].GetString(1), (pics + "/old").c_str());

  // Moved back: the earlier location; a changed file is re-read on update.
  fs::rename(pics + "/new", pics + "/old");
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/old/g.jpg", 24, 20, 9));
  // A new modification time: an equal one counts as unchanged unhashed.
  const struct timespec later[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (pics + "/old/g.jpg").c_str(), later, 0), 0);
  r = Cli({"catalog", "locate", cat, "--update"});
  EXPECT_NE(r.out.find("putback\t" + pics + "/old/f.jpg"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("changed\t" + pics + "/old/g.jpg"), std::string::npos) << r.out;
  recs = Records();
  EXPECT_EQ(recs["g.jpg"][PDBFxsize].GetInt(), 24);
  r = Cli({"catalog", "locate", cat});
  EXPECT_EQ(r.out.find("changed"), std::string::npos) << r.out;
}

// Files named relative to the current folder, or by their bare names, are
// recorded under absolute folders (a linked folder the user named under the
// link's path), so that the catalog finds them when run from anywhere else.
TEST_F(CatalogFiles, RelativeNamesAreRecordedAbsoluteAndFoundFromElsewhere) {
  fs::create_directories(pics + "/sub");
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/a.jpg", 16, 16, 1));
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/b.jpg", 16, 16, 2));
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/sub/c.jpg", 16, 16, 3));
  fs::create_directory_symlink(pics, dir.file("alias"));
  fs::create_directories(dir.file("elsewhere"));
  const std::string top = fs::canonical(dir.path()).string();
  struct Case {
    const char *what, *cwd;  // cwd under the test's folder
    std::vector<std::string> args;
    std::map<std::string, std::string> folders;  // file name: folder stored
  };
  const Case cases[] = {
      {"bare name", "pics", {"a.jpg"}, {{"a.jpg", top + "/pics"}}},
      {"dot slash",
       "pics",
       {"./b.jpg", "sub/../a.jpg"},
       {{"a.jpg", top + "/pics"}, {"b.jpg", top + "/pics"}}},
      {"relative folder, recursively",
       ".",
       {"pics", "-r"},
       {{"a.jpg", top + "/pics"}, {"b.jpg", top + "/pics"}, {"c.jpg", top + "/pics/sub"}}},
      {"linked folder", ".", {"alias/"}, {{"a.jpg", top + "/alias"}, {"b.jpg", top + "/alias"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cat = dir.file(std::string(c.what) + ".ctg");
    std::vector<std::string> args = {"catalog", "add", cat};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = CliIn(top + "/" + c.cwd, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added " + std::to_string(c.folders.size()) +
                         ", already present 0, not images 0, failed 0\n")
        << r.err;
    auto recs = Records();
    ASSERT_EQ(recs.size(), c.folders.size());
    for (const auto &[file, folder] : c.folders) {
      ASSERT_EQ(recs.count(file), 1u) << file;
      EXPECT_EQ(PDBgetField(recs[file], PDBFlocation).GetNV(), 1) << file;
      EXPECT_STREQ(recs[file][PDBFlocation].GetString(0), folder.c_str()) << file;
    }
    r = CliIn(top + "/elsewhere", {"catalog", "locate", cat});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto &[file, folder] : c.folders)
      EXPECT_NE(r.out.find("ok\t" + folder + "/" + file + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;
  }
}

// Runs the tool on a pseudo-terminal, interrupts it once it shows progress,
// and checks that what it added is whole and committed.
TEST_F(CatalogFiles, InterruptCommitsWholeRecordsAndProgressShowsOnATerminal) {
  fs::create_directories(pics);
  const int n = 3000;
  ASSERT_TRUE(photofix::WriteJpeg(pics + "/p0.jpg", 64, 64, 1));
  for (int i = 1; i < n; i++)
    fs::create_hard_link(pics + "/p0.jpg", pics + "/p" + std::to_string(i) + ".jpg");
  ASSERT_EQ(Cli({"catalog", "new", cat}).status, 0);

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    execl(OSTRAVUE_CLI, OSTRAVUE_CLI, "catalog", "add", cat.c_str(), pics.c_str(), nullptr);
    _exit(127);
  }
  std::string seen;
  bool interrupted = false;
  for (int waited = 0; waited < 20000;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) {
      waited += 10;
      continue;
    }
    char buf[256];
    const ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) break;
    seen.append(buf, size_t(got));
    if (!interrupted && seen.find(" of 3000 files") != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(interrupted) << seen;
  ASSERT_TRUE(WIFEXITED(status));
  const std::string out = Slurp(dir.file("stdout"));
  auto recs = Records();
  RecordProperty("interrupted_run", WEXITSTATUS(status) == 1 ? "yes" : "no");
  if (WEXITSTATUS(status) == 0) {
    // It finished before the signal arrived: everything is there.
    EXPECT_EQ(recs.size(), size_t(n));
    return;
  }
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(seen.find("interrupted"), std::string::npos) << seen;
  EXPECT_LT(recs.size(), size_t(n));
  EXPECT_EQ(out, "added " + std::to_string(recs.size()) +
                     ", already present 0, not images 0, failed 0\n");
  for (const auto &[name, rec] : recs) {
    EXPECT_EQ(rec[PDBFxsize].GetInt(), 64) << name;
    EXPECT_GT(rec[PDBFhashval].GetNV(), 0) << name;
  }
}

}  // namespace
