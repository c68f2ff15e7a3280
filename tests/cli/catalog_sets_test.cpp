#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pdbaccess.h"
#include "testutil.h"

namespace {

struct Result {
  int status;
  std::string out;
};

// Runs ostravue-cli with args (single-quoted; the test's own paths hold no
// quotes) and collects standard output.
Result Cli(const std::vector<std::string> &args) {
  std::string cmd = OSTRAVUE_CLI;
  for (const auto &a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return {-1, ""};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

struct Pic {
  const char *subject, *owner, *date;
  std::vector<const char *> albums, keywords;
};

// Makes a catalog at path holding one record per picture.
void MakeCatalog(const std::string &path, const std::vector<Pic> &pics) {
  std::ofstream(path, std::ios::binary);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  PDBHeader hdr;
  PDBAccess db(&hdr, &f, false);
  ASSERT_TRUE(db.IsOpen());
  int id = 0;
  for (const Pic &p : pics) {
    DBRecord r(&PDBFInfo);
    std::string name = "img" + std::to_string(id) + ".jpg";
    r.SetField(PDBFfile, name.c_str());
    r.SetField(PDBFnbytes, 100L + id);
    r.SetField(PDBFhashval, 31L * id++);
    if (p.subject) r.SetField(PDBFsubject, p.subject);
    if (p.owner) r.SetField(PDBFowner, p.owner);
    if (p.date) r.SetField(PDBFcapdate, p.date);
    if (!p.albums.empty())
      r.SetField(PDBFalbum, p.albums.data(), static_cast<int>(p.albums.size()));
    if (!p.keywords.empty())
      r.SetField(PDBFkeyword, p.keywords.data(), static_cast<int>(p.keywords.size()));
    ASSERT_EQ(db.AddRecords(&r, 1), 1);
  }
  ASSERT_TRUE(db.Close());
}

class CatalogSets : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  std::string path = dir.file("sets.ctg");
};

TEST_F(CatalogSets, PrintsDistinctValuesInStringOrder) {
  MakeCatalog(path, {
                        {"zoo", "Ann", nullptr, {"Summer", "Trips"}, {"sea", "sun"}},
                        {"Beach", "bob", nullptr, {"Trips"}, {"sun"}},
                        {"beach", "Ann", nullptr, {}, {"Sun", "sea"}},
                        {"Zoo", nullptr, nullptr, {"summer"}, {}},
                        {"zoo", "Ann", nullptr, {}, {}},
                    });
  struct Case {
    const char *verb, *want;
  };
  // Upper case sorts before lower case: the order is by (signed) bytes.
  const Case cases[] = {
      {"subjects", "Beach\nZoo\nbeach\nzoo\n"},
      {"owners", "Ann\nbob\n"},
      {"albums", "Summer\nTrips\nsummer\n"},
      {"keywords", "Sun\nsea\nsun\n"},
  };
  for (const Case &c : cases) {
    Result r = Cli({"catalog", c.verb, path});
    EXPECT_EQ(r.status, 0) << c.verb;
    EXPECT_EQ(r.out, c.want) << c.verb;
  }
}

TEST_F(CatalogSets, TimelinePrintsEventsInOrder) {
  MakeCatalog(path, {
                        {"S", nullptr, "2005:06:02 18:00:00", {}, {}},
                        {"S", nullptr, "2005:06:10 08:00:00", {}, {}},
                        {"T", nullptr, "2005:06:01 09:00:00", {}, {}},
                        {"S", nullptr, "2005:06:01 10:00:00", {}, {}},
                        {"S", nullptr, nullptr, {}, {}},                    // no date
                        {"S", nullptr, "1979:06:01 10:00:00", {}, {}},      // before 1980
                        {nullptr, nullptr, "2005:06:01 10:00:00", {}, {}},  // no subject
                    });
  Result r = Cli({"catalog", "timeline", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "T\t2005:06:01 09:00:00\t2005:06:01 09:00:00\t1\n"
            "S\t2005:06:01 10:00:00\t2005:06:02 18:00:00\t2\n"
            "S\t2005:06:10 08:00:00\t2005:06:10 08:00:00\t1\n");
}

TEST_F(CatalogSets, EmptyCatalogPrintsNothing) {
  MakeCatalog(path, {});
  for (const char *verb : {"subjects", "albums", "keywords", "owners", "timeline"}) {
    Result r = Cli({"catalog", verb, path});
    EXPECT_EQ(r.status, 0) << verb;
    EXPECT_EQ(r.out, "") << verb;
  }
}

TEST_F(CatalogSets, ReportsUsageAndBadFiles) {
  std::string text = dir.file("notes.txt");
  std::ofstream(text) << "not a catalog\n";
  std::string empty = dir.file("empty.ctg");
  std::ofstream{empty};
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"catalog", "subjects"}, 2},
      {{"catalog", "timeline", path, path}, 2},
      {{"catalog", "owners", dir.file("missing.ctg")}, 1},
      {{"catalog", "keywords", text}, 1},
      {{"catalog", "albums", empty}, 1},
      {{"catalog", "timeline", dir.path().string()}, 1},
  };
  for (const Case &c : cases) {
    Result r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
  }
  Result help = Cli({"catalog", "timeline", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: ostravue-cli catalog timeline PATH"), std::string::npos);
  Result group = Cli({"catalog", "--help"});
  EXPECT_EQ(group.status, 0);
  for (const char *verb : {"subjects", "albums", "keywords", "owners", "timeline"})
    EXPECT_NE(group.out.find(std::string("  ") + verb + " PATH"), std::string::npos) << verb;
  // A read-only look leaves the empty file as it was.
  EXPECT_EQ(std::ifstream(empty, std::ios::ate).tellg(), 0);
}

}  // namespace
