// End-to-end tests of 'ostravue-cli catalog set' on small catalogs made
// here: each action, the --where selection, --dry-run and --json, refused
// input, and a writer killed at every one of its writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pdbaccess.h"
#include "clirun.h"
#include "db/dbreclist.h"
#include "testutil.h"

namespace {

// Builds a three-picture catalog in a temporary folder, edits it by running the command-line
// program, and checks the exit status, the output and the catalog left behind. Starting catalogs
// are written directly through the database classes, so they don't depend on the verb under test.
// Results are read back as raw bytes where nothing may have changed, or through the program's
// dump, parsed into records keyed by file name. The fixture's helpers act on whatever path its
// catalog member names at that moment, so a test that repoints it must also build a catalog there.
struct Pic {
  const char *subject, *title, *date;
  std::vector<const char *> albums;
  std::vector<long> positions;
  std::vector<const char *> keywords;
};

// A catalog at path holding img0.jpg, img1.jpg, ... in folder /photos.
void MakeCatalog(const std::string &path, const std::vector<Pic> &pics) {
  // Opening a stream for both reading and writing doesn't create a missing file, so this temporary
  // creates it first. It also empties an existing one, which lets a test remake its catalog at the
  // same path.
  std::ofstream(path, std::ios::binary);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  PDBHeader hdr;
  PDBAccess db(&hdr, &f, false);
  // A failed ASSERT here returns from this helper alone; the calling test carries on.
  ASSERT_TRUE(db.IsOpen());
  int id = 0;
  for (const Pic &p : pics) {
    DBRecord r(&PDBFInfo);
    const std::string name = "img" + std::to_string(id) + ".jpg";
    r.SetField(PDBFfile, name.c_str());
    r.SetField(PDBFlocation, "/photos");
    r.SetField(PDBFnbytes, 100L + id);
    // The increment comes last because the name and size use the old id: img0 gets size 100 and
    // hash 31, img1 gets 101 and 62. The NBytes selection below relies on these sizes.
    r.SetField(PDBFhashval, 31L * ++id);
    // A null pointer or empty list leaves the field unset, which the tests need to tell a missing
    // value from a changed one.
    if (p.subject) r.SetField(PDBFsubject, p.subject);
    if (p.title) r.SetField(PDBFtitle, p.title);
    if (p.date) r.SetField(PDBFcapdate, p.date);
    if (!p.albums.empty()) r.SetField(PDBFalbum, p.albums.data(), int(p.albums.size()));
    if (!p.positions.empty()) r.SetField(PDBFposition, p.positions.data(), int(p.positions.size()));
    if (!p.keywords.empty()) r.SetField(PDBFkeyword, p.keywords.data(), int(p.keywords.size()));
    ASSERT_EQ(db.AddRecords(&r, 1), 1);
  }
  ASSERT_TRUE(db.Close());
}

// Returns the file's exact bytes, or an empty string if it can't be opened.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CatalogSet : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  // Must stay declared after dir, whose path its initializer uses.
  std::string cat = dir.file("photos.ctg");

  // The three records differ on purpose: img0 has one value of each kind, img1 has no title or
  // keywords and lists X as its second album, and img2 has no album and a date that can't be
  // parsed. Albums and positions pair up by index, so img1 is at 5 in Y and at 1 in X.
  void SetUp() override {
    MakeCatalog(cat, {
                         {"Sea", "Old", "2004:02:28 23:30:00", {"X"}, {0}, {"k"}},
                         {"Sea", nullptr, "2003:01:31 10:00:00", {"Y", "X"}, {5, 1}, {}},
                         {"Hills", "Keep", "not a date", {}, {}, {"k", "m"}},
                     });
  }

  testutil::CliResult Set(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"catalog", "set", cat});
    return testutil::RunCli(args, {.env = env});
  }

  std::string Dump() {
    const testutil::CliResult r = testutil::RunCli({"catalog", "dump", cat});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // The catalog's records by file name.
  std::map<std::string, DBRecord> Records() {
    std::istringstream in(Dump());
    char tab = 0;
    DBRecordList list(&PDBFInfo, 0);
    list.Read(&in, &tab, nullptr);
    std::map<std::string, DBRecord> m;
    // The map sorts by name as text, which gives img0, img1, img2; an img10 would sort before
    // img2.
    for (int i = 0; i < list.GetSize(); i++) m[list[i][PDBFfile].GetString(0)] = list[i];
    return m;
  }
};

// Field f of every record, in file-name order, values joined by ",".
std::vector<std::string> Column(const std::map<std::string, DBRecord> &recs, PDBFieldID f) {
  std::vector<std::string> out;
  for (const auto &[name, r] : recs) {
    const DBField &fld = PDBgetField(r, f);
    std::string s;
    // A field with no values gives an empty string, while an empty first value still gets its
    // comma: ",at sea" is img1 with no caption for Y and one for X.
    for (int i = 0; i < fld.GetNV(); i++) s += (i ? "," : "") + std::string(fld.GetString(i));
    out.push_back(s);
  }
  return out;
}

TEST_F(CatalogSet, EachActionChangesTheMatchingRecords) {
  // Some cases depend on the whole record set. Album X already uses positions 0 and 1, so adding
  // all three pictures gives 2, 3 and 4, while img1 keeps its 5 in Y. Adding an hour to 23:30 on
  // 28 February 2004 lands on the leap day. Actions apply in command-line order: flip then rotate
  // leaves a flip of 2, the reverse leaves 1. Two --where options must both match.
  struct Case {
    std::vector<std::string> args;
    PDBFieldID field;
    // Counts records that end up different, not records matched: clearing the title matches all
    // three but changes 2, as img1 has none.
    int changed;
    std::vector<std::string> column;  // img0, img1, img2
  } cases[] = {
      {{"--subject", "Zürich"}, PDBFsubject, 3, {"Zürich", "Zürich", "Zürich"}},
      {{"--subject", ""}, PDBFsubject, 0, {"Sea", "Sea", "Hills"}},
      {{"--title", "東京"}, PDBFtitle, 3, {"東京", "東京", "東京"}},
      {{"--title", ""}, PDBFtitle, 2, {"", "", ""}},
      {{"--owner", "Ann"}, PDBFowner, 3, {"Ann", "Ann", "Ann"}},
      {{"--add-keyword", "a"}, PDBFkeyword, 3, {"a,k", "a", "a,k,m"}},
      {{"--remove-keyword", "k"}, PDBFkeyword, 2, {"", "", "m"}},
      {{"--add-comment", "nice"}, PDBFcomment, 3, {"nice", "nice", "nice"}},
      {{"--album", "X"}, PDBFposition, 3, {"2", "5,3", "4"}},  // to the end, in order
      {{"--unalbum", "X"}, PDBFalbum, 2, {"", "Y", ""}},
      {{"--caption", "X=at sea"}, PDBFcaption, 2, {"at sea", ",at sea", ""}},
      {{"--adjust-time", "0:0:0:1:0:0"},
       PDBFcapdate,
       2,
       {"2004:02:29 00:30:00", "2003:01:31 11:00:00", "not a date"}},
      {{"--adjust-time", "-0:0:1:0:0:1"},
       PDBFcapdate,
       2,
       {"2004:02:27 23:29:59", "2003:01:30 09:59:59", "not a date"}},
      {{"--rotate", "cw"}, PDBForient, 3, {"90", "90", "90"}},
      {{"--flip", "h", "--rotate", "cw"}, PDBFflip, 3, {"2", "2", "2"}},
      {{"--rotate", "cw", "--flip", "h"}, PDBFflip, 3, {"1", "1", "1"}},
      {{"--flip", "h", "--flip", "v"}, PDBForient, 3, {"180", "180", "180"}},
      {{"--where", "Subject=Sea", "--title", "T"}, PDBFtitle, 2, {"T", "T", "Keep"}},
      {{"--where", "Subject=Hills..Sea", "--where", "Keyword=k", "--title", "T"},
       PDBFtitle,
       2,
       {"T", "", "T"}},
      {{"--where", "NBytes=101..102", "--owner", "B"}, PDBFowner, 2, {"", "B", "B"}},
      {{"--where", "Subject=None", "--owner", "B"}, PDBFowner, 0, {"", "", ""}},
  };
  for (const Case &c : cases) {
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    // Each case needs the original records, since the one before it has edited the same file.
    MakeCatalog(cat, {
                         {"Sea", "Old", "2004:02:28 23:30:00", {"X"}, {0}, {"k"}},
                         {"Sea", nullptr, "2003:01:31 10:00:00", {"Y", "X"}, {5, 1}, {}},
                         {"Hills", "Keep", "not a date", {}, {}, {"k", "m"}},
                     });
    const testutil::CliResult r = Set(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Zero takes the plural too: "0 records changed".
    EXPECT_EQ(r.out,
              std::to_string(c.changed) + (c.changed == 1 ? " record" : " records") + " changed\n");
    EXPECT_EQ(Column(Records(), c.field), c.column);
  }
}

TEST_F(CatalogSet, DryRunWritesNothingAndJsonListsTheFiles) {
  const std::string before = Slurp(cat);
  testutil::CliResult r = Set({"--where", "Subject=Sea", "--add-keyword", "z", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 records would change\n");
  EXPECT_EQ(Slurp(cat), before);

  r = Set({"--where", "Subject=Sea", "--add-keyword", "z", "--dry-run", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(cat), before);
  const nlohmann::json dry = nlohmann::json::parse(r.out);

  r = Set({"--where", "Subject=Sea", "--add-keyword", "z", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json done = nlohmann::json::parse(r.out);
  // The dry run must come before the real one, as the real one uses up the change; equal output
  // shows that it predicted the same files and count.
  EXPECT_EQ(done, dry);
  EXPECT_EQ(done["changed"], 2);
  EXPECT_EQ(done["files"], (nlohmann::json{"/photos/img0.jpg", "/photos/img1.jpg"}));
  // Shows that this edit does alter the bytes, so the equal bytes after the dry runs mean
  // something.
  EXPECT_NE(Slurp(cat), before);
  EXPECT_EQ(Column(Records(), PDBFkeyword), (std::vector<std::string>{"k,z", "z", "k,m"}));

  // Nothing left to change.
  r = Set({"--where", "Subject=Sea", "--add-keyword", "z", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out),
            (nlohmann::json{{"changed", 0}, {"files", nlohmann::json::array()}}));
}

TEST_F(CatalogSet, BadInputIsRefusedAndChangesNothing) {
  const std::string before = Slurp(cat);
  struct Case {
    std::vector<std::string> args;
    // 2 is for a command line that is malformed or asks for no action, 1 for a well-formed one
    // whose value is refused. In the last case the first action is valid, so an unchanged file
    // shows that the edit is refused as a whole.
    int status;
  } cases[] = {
      {{}, 2},
      {{"--dry-run"}, 2},
      {{"--rotate", "90"}, 2},
      {{"--flip", "x"}, 2},
      {{"--adjust-time", "1:2:3"}, 2},
      {{"--adjust-time", "0:0:0:0:0:x"}, 2},
      {{"--caption", "no equals sign"}, 2},
      {{"--where", "Nofield=1", "--title", "T"}, 2},
      {{"--where", "NBytes=many", "--title", "T"}, 2},
      {{"--where", "Subject", "--title", "T"}, 2},
      {{"--bogus", "--title", "T"}, 2},
      {{"--title", "caf\xe9"}, 1},  // not UTF-8
      {{"--title", std::string(8192, 'x')}, 1},
      {{"--add-keyword", "ok", "--owner", "\xc0\xaf"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0].substr(0, 20));
    const testutil::CliResult r = Set(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(Slurp(cat), before);
  }
  const testutil::CliResult r =
      testutil::RunCli({"catalog", "set", dir.file("absent.ctg"), "--title", "T"});
  EXPECT_EQ(r.status, 1);
  // The failed edit must not create the catalog it was pointed at.
  EXPECT_NE(access(dir.file("absent.ctg").c_str(), F_OK), 0);
}

// Killed at each of its writes in turn, the verb leaves the catalog either
// as it was or fully changed, never in between.
TEST_F(CatalogSet, AKilledWriterLeavesTheCatalogWholeOrUnchanged) {
  // Touches several fields of all three records, so a partly applied edit would show up in the
  // dump.
  const std::vector<std::string> edit = {"--album", "Z", "--title", "T", "--rotate", "180"};
  const std::string before = Dump();
  ASSERT_EQ(Set(edit).status, 0);
  const std::string after = Dump();
  ASSERT_NE(after, before);
  int killed = 0;
  for (int n = 1; n < 200; n++) {
    SCOPED_TRACE(n);
    cat = dir.file("killed" + std::to_string(n) + ".ctg");  // no journal left from before
    SetUp();
    const testutil::CliResult r = Set(edit, {"OSTRAVUE_DB_KILL_AT=" + std::to_string(n)});
    // The dump runs in a new process, so it sees what the killed one left on disk.
    const std::string now = Dump();
    EXPECT_TRUE(now == before || now == after) << now;
    // No signal means that n is beyond the last write: the edit ran to its end, so just the fully
    // changed state is accepted.
    if (r.signal == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(now, after);
      break;
    }
    killed++;
  }
  // If the kill setting had no effect, the first run would finish normally and the loop would
  // prove nothing.
  EXPECT_GT(killed, 0);
}

}  // namespace
