// End-to-end tests of 'ostravue-cli catalog ...' on temporary catalogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "clirun.h"
#include "testutil.h"

namespace {

// Drives the tool through making, loading, dumping, searching and measuring catalogs, and checks
// exit status, both output streams and the files left behind. Most tests start from MakeLoaded,
// which makes a catalog and loads the three photographs of Records. Record lists printed by the
// tool are read back by Files into a set of names, so those checks do not depend on record order.
// Slurp returns a file's raw bytes, for checks that a refused command left a file alone.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Result = testutil::CliResult;

// cat must stay below dir, since its initializer asks dir for the path. Each test gets a fixture,
// and so a catalog path, of its own.
class CatalogVerbs : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  std::string cat = dir.file("photos.ctg");

  static Result Cli(const std::vector<std::string> &args) { return testutil::RunCli(args); }

  // Replaces an earlier file of the same name. The temporary stream is closed at the end of its
  // statement, so the text is on disk before the path is returned.
  std::string Write(const std::string &name, const std::string &text) {
    const std::string p = dir.file(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Three photographs; the name line lists a subset of the catalog's fields
  // in an order of its own.
  std::string Records() {
    // Commas separate several values of one field, and two tabs in a row leave a field unset:
    // c.jpg has no Album and no ExpTime. The find cases depend on these gaps and on b.jpg holding
    // both keywords.
    return Write("records.txt",
                 "File\tNBytes\tHashVal\tAlbum\tKeyword\tExpTime\tSubject\n"
                 "\"a.jpg\"\t100\t11\t\"Alps\",\"Birds\"\t\"snow\"\t2.500000e-01\t\"Peaks\"\n"
                 "\"b.jpg\"\t150\t12\t\"Beach\"\t\"sand\",\"snow\"\t1.000000e+00\t\"Shore\"\n"
                 "\"c.jpg\"\t300\t13\t\t\"sand\"\t\t\"Dunes\"\n");
  }

  // The ASSERT macros return from the enclosing function, so this has to be void. A failure here
  // is recorded but ends this helper, not the calling test.
  void MakeLoaded() {
    ASSERT_EQ(Cli({"catalog", "new", cat}).status, 0);
    const Result r = Cli({"catalog", "load", cat, Records()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // File names of the records in a record-list text (name line first).
  static std::set<std::string> Files(const std::string &text) {
    // A set hides repeated names, so a record listed twice would go unseen here; the round trip
    // test compares whole lines for that reason.
    std::istringstream in(text);
    char tab = 0;
    DBRecordList list(&PDBFInfo, 0);
    list.Read(&in, &tab, nullptr);
    std::set<std::string> names;
    for (int i = 0; i < list.GetSize(); i++) names.insert(list[i][PDBFfile].GetString(0));
    return names;
  }
};

TEST_F(CatalogVerbs, NewMakesAnEmptyCatalogAndNeverOverwrites) {
  const Result r = Cli({"catalog", "new", cat});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same number that stats reports as the header size: an empty catalog is a header and
  // nothing more.
  EXPECT_EQ(std::filesystem::file_size(cat), 22892u);
  // Its dump is the name line of the catalog schema and nothing else.
  std::ostringstream names;
  // The qualified name picks the Write of DBFieldID, which gives the line of field names that
  // heads a dump.
  PDBFInfo.DBFieldID::Write(&names, '\t');
  const Result dump = Cli({"catalog", "dump", cat});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, names.str());

  // A second "new" on the same path fails and leaves the catalog alone.
  const std::string before = Slurp(cat);
  const Result again = Cli({"catalog", "new", cat});
  EXPECT_EQ(again.status, 1);
  EXPECT_FALSE(again.err.empty());
  // Compares all bytes, so a change that kept the size would be noticed as well.
  EXPECT_EQ(Slurp(cat), before);

  // Missing parent folders are an error; the verb does not make them.
  EXPECT_EQ(Cli({"catalog", "new", dir.file("no/such/folder.ctg")}).status, 1);
}

TEST_F(CatalogVerbs, LoadDumpStatsRoundTrip) {
  MakeLoaded();
  const Result dump = Cli({"catalog", "dump", cat});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // The dump starts with the catalog's own name line and holds every record.
  std::ostringstream names;
  PDBFInfo.DBFieldID::Write(&names, '\t');
  // Searching backwards from position 0 can match at the very start only, so this is a prefix
  // test.
  EXPECT_EQ(dump.out.rfind(names.str(), 0), 0u);
  EXPECT_EQ(Files(dump.out), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));

  // Loading the dump into a fresh catalog gives the same records.
  const std::string copy = dir.file("copy.ctg");
  ASSERT_EQ(Cli({"catalog", "new", copy}).status, 0);
  ASSERT_EQ(Cli({"catalog", "load", copy, Write("dump.txt", dump.out)}).status, 0);
  const Result dump2 = Cli({"catalog", "dump", copy});
  ASSERT_EQ(dump2.status, 0);
  // Multisets let the copy hold its records in another order, yet a lost or doubled line still
  // makes them differ.
  std::multiset<std::string> l1, l2;
  std::istringstream s1(dump.out), s2(dump2.out);
  for (std::string line; std::getline(s1, line);) l1.insert(line);
  for (std::string line; std::getline(s2, line);) l2.insert(line);
  EXPECT_EQ(l1, l2);

  const Result stats = Cli({"catalog", "stats", cat});
  ASSERT_EQ(stats.status, 0) << stats.err;
  EXPECT_NE(stats.out.find("Header size:\t\t\t22892 bytes\n"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("Total records used:\t\t3\n"), std::string::npos) << stats.out;
  // Three records with three different file names give three values.
  EXPECT_NE(stats.out.find("\t3 File values"), std::string::npos) << stats.out;
}

TEST_F(CatalogVerbs, FindSelectsRecords) {
  MakeLoaded();
  // Ranges include both ends and compare strings by order, not by prefix: Birds lies within
  // Bird..Bz, but Beach sorts before Bird. One matching value is enough, so a.jpg is found through
  // its second album. Terms must all hold unless --any is given: Keyword=snow finds a.jpg and
  // b.jpg, and NBytes=300 adds c.jpg. With --empty, a record without the field matches too, which
  // brings in c.jpg for Album=Beach.
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> want;
  } cases[] = {
      {{"File=b.jpg"}, {"b.jpg"}},
      {{"Album=Alps..Beach"}, {"a.jpg", "b.jpg"}},
      {{"Album=Beach..Alps"}, {"a.jpg", "b.jpg"}},  // bounds in either order
      {{"Album=Bird..Bz"}, {"a.jpg"}},
      {{"NBytes=120..1000"}, {"b.jpg", "c.jpg"}},
      {{"NBytes=120..1000", "Keyword=snow"}, {"b.jpg"}},  // terms of one selector
      {{"--any", "Keyword=snow", "NBytes=300"}, {"a.jpg", "b.jpg", "c.jpg"}},
      {{"--any", "File=a.jpg", "File=c.jpg"}, {"a.jpg", "c.jpg"}},
      {{"Keyword=snow", "Keyword=sand"}, {"b.jpg"}},  // both keywords
      {{"ExpTime=0.2..0.3"}, {"a.jpg"}},
      {{"Album=Beach"}, {"b.jpg"}},
      {{"--empty", "Album=Beach"}, {"b.jpg", "c.jpg"}},
      {{"Subject=Nothing"}, {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"catalog", "find", cat};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Cli(args);
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(r.out), c.want);
    // Files would give an empty set for a lone name line as well, so the raw text is checked too:
    // a search without hits prints not even that line, unlike a dump of an empty catalog.
    if (c.want.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(CatalogVerbs, FailuresAndUsage) {
  MakeLoaded();
  // Status 2 is for a command that is wrong as written, 1 for a file that cannot be used. The
  // catalog is loaded beforehand, so the find rows fail on their arguments and not on a missing
  // file.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"catalog", "dump", dir.file("missing.ctg")}, 1},
      {{"catalog", "load", cat, dir.file("missing.txt")}, 1},
      {{"catalog", "find", cat, "NoSuchField=1"}, 2},
      {{"catalog", "find", cat, "NBytes=abc"}, 2},
      {{"catalog", "find", cat, "File=a.jpg..b.jpg", "File=c"}, 2},  // File takes one value
      {{"catalog", "find", cat, "--bogus", "File=a"}, 2},
      {{"catalog", "find", cat}, 2},
      {{"catalog", "dump"}, 2},
      {{"catalog", "frobnicate"}, 2},
      {{"catalog"}, 2},
  };
  for (const Case &c : cases) {
    const Result r = Cli(c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
  }

  // A database of another kind is not a catalog.
  const std::string other = dir.file("other.db");
  {
    // Write makes the empty file first, because this open mode needs an existing one. The inner
    // block closes the stream before the tool opens the file, and plain, declared later, is
    // destroyed before the stream it is attached to.
    std::fstream fs(Write("other.db", ""), std::ios::in | std::ios::out | std::ios::binary);
    DBHeader plain;
    ASSERT_GT(plain.Attach(&fs, false), 0);
    ASSERT_TRUE(plain.Sync());
  }
  for (const char *verb : {"dump", "stats"}) {
    const Result r = Cli({"catalog", verb, other});
    EXPECT_EQ(r.status, 1) << verb;
    EXPECT_FALSE(r.err.empty()) << verb;
  }
  // The record text is the one that loads elsewhere, so the kind of database is what makes this
  // fail.
  const Result load = Cli({"catalog", "load", other, Records()});
  EXPECT_EQ(load.status, 1);
  // The size of the plain header alone; a catalog's is 22892 bytes.
  EXPECT_EQ(Slurp(other).size(), 20919u);  // left as it was

  // A record file with a malformed line loads the records before it, stops
  // there and fails.
  const Result bad = Cli({"catalog", "load", cat,
                          Write("bad.txt", "File\tNBytes\n\"d.jpg\"\t1\nx\t1\n\"e.jpg\"\t2\n")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_FALSE(bad.err.empty());
  // d.jpg came before the bad line and stays, next to the three loaded at the start. The bare x is
  // not a quoted string, so reading ends there and e.jpg is not added.
  EXPECT_EQ(Files(Cli({"catalog", "dump", cat}).out),
            (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

TEST_F(CatalogVerbs, HelpTexts) {
  for (const char *sub : {"new", "load", "dump", "stats", "find"}) {
    const Result r = Cli({"catalog", sub, "--help"});
    EXPECT_EQ(r.status, 0) << sub;
    // Each verb has its own usage line, and asking for it needs no catalog.
    EXPECT_NE(r.out.find(std::string("usage: ostravue-cli catalog ") + sub), std::string::npos);
  }
  const Result all = Cli({"catalog", "--help"});
  EXPECT_EQ(all.status, 0);
  for (const char *sub : {"new", "load", "dump", "stats", "find"})
    EXPECT_NE(all.out.find(std::string("  ") + sub), std::string::npos) << sub;
  // The top-level help has to name the command group, or a user could not find its verbs from
  // there.
  EXPECT_NE(Cli({"--help"}).out.find("catalog"), std::string::npos);
}

}  // namespace
