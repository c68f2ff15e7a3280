// End-to-end tests of 'ostravue-cli catalog subjects|albums|keywords|owners|timeline'.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pdbaccess.h"
#include "clirun.h"
#include "testutil.h"

namespace {

using nlohmann::json;
using testutil::CliResult;
using testutil::RunCli;

// Checks the verbs that list a catalog's distinct subjects, albums, keywords and owners, and the
// one that groups its pictures into dated events. Each test that needs records writes its own
// catalog through the database classes, then runs the program on it and compares the whole output,
// as plain lines or as parsed JSON. The fixture supplies just a temporary folder and a path in it;
// no catalog exists there until a test makes one.
struct Pic {
  const char *subject, *owner, *date;
  std::vector<const char *> albums, keywords;
};

// Makes a catalog at path holding one record per picture.
void MakeCatalog(const std::string &path, const std::vector<Pic> &pics) {
  // Creates the file, or empties an old one, because the read-write open on the next line doesn't
  // create it.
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
    // The id goes up here, after the name and size have used it: img0 gets size 100 and hash 0,
    // img1 gets 101 and 31.
    r.SetField(PDBFhashval, 31L * id++);
    // Null leaves the field unset, so the tests can check that a record without a value adds no
    // blank line to a listing.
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

// Values that differ in case stay apart, while exact repeats merge: the five records hold "zoo"
// twice, so four subjects are printed. The fourth record has no owner and adds nothing to the
// owners.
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
    CliResult r = RunCli({"catalog", c.verb, path});
    EXPECT_EQ(r.status, 0) << c.verb;
    EXPECT_EQ(r.out, c.want) << c.verb;
  }
}

// The records are stored out of date order, so the expected order comes from the verb. The S
// pictures of 1 June 10:00 and 2 June 18:00 are 32 hours apart and form one event of 2; the one of
// 10 June follows more than seven days later and starts another. T begins an hour before the first
// S event, so it is printed first. The last three records belong to no event.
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
  CliResult r = RunCli({"catalog", "timeline", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "T\t2005:06:01 09:00:00\t2005:06:01 09:00:00\t1\n"
            "S\t2005:06:01 10:00:00\t2005:06:02 18:00:00\t2\n"
            "S\t2005:06:10 08:00:00\t2005:06:10 08:00:00\t1\n");
}

// Values holding a newline, tab or backslash come out in the record text's
// escaped form, so that one line is one value; other values are unchanged.
// Undoing the escapes with the record text reader gives the stored values.
TEST_F(CatalogSets, EscapesValuesThatWouldBreakLines) {
  // Listed in the order the verb prints them, so the decoded lines can be compared directly; the
  // records below are stored in a different order.
  const std::vector<std::string> subjects = {"Alps\\Dolomites", "Bay\tArea", "Cape\nTown",
                                             "Dover \"white\" cliffs"};
  MakeCatalog(path, {
                        {subjects[2].c_str(), nullptr, "2005:06:01 10:00:00", {}, {"x\t\"y\""}},
                        {subjects[0].c_str(), nullptr, nullptr, {}, {}},
                        {subjects[3].c_str(), nullptr, nullptr, {}, {}},
                        {subjects[1].c_str(), nullptr, nullptr, {}, {}},
                    });
  CliResult r = RunCli({"catalog", "subjects", path});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Alps\\\\Dolomites\nBay\\tArea\nCape\\nTown\nDover \"white\" cliffs\n");
  std::istringstream lines(r.out);
  std::vector<std::string> back;
  for (std::string l; std::getline(lines, l);) {
    // A backslash in a line is a sure sign of escaping, since a stored backslash is itself enough
    // to have the value escaped. A line without one is the stored value as it is, even if it holds
    // quotes.
    if (l.find('\\') == std::string::npos) {
      back.push_back(l);
      continue;
    }
    // The reader looks past the closing quote: a field separator ends it.
    std::istringstream quoted('"' + l + "\"\t");
    DBField f;
    ASSERT_TRUE(quoted >> f) << l;
    back.push_back(f.GetString(0));
  }
  EXPECT_EQ(back, subjects);

  // Once a value is escaped, its quotes are too: the tab in this keyword triggers it, whereas the
  // quoted subject above has no tab, newline or backslash and keeps plain quotes.
  EXPECT_EQ(RunCli({"catalog", "keywords", path}).out, "x\\t\\\"y\\\"\n");
  // The tabs between columns stay real; just the newline inside the subject is escaped.
  EXPECT_EQ(RunCli({"catalog", "timeline", path}).out,
            "Cape\\nTown\t2005:06:01 10:00:00\t2005:06:01 10:00:00\t1\n");
}

// --json gives one array: the values as they are stored, or the events.
TEST_F(CatalogSets, JsonGivesArraysOfValuesAndEvents) {
  MakeCatalog(path, {
                        {"Cape\nTown", "Ann", "2005:06:01 10:00:00", {"Trips"}, {}},
                        {"Cape\nTown", "Bo\\b", "2005:06:02 10:00:00", {}, {"caf\xc3\xa9"}},
                        {"Zoo", "Ann", "2006:01:01 00:00:00", {}, {}},
                    });
  struct Case {
    const char *verb;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"subjects", {"Cape\nTown", "Zoo"}},
      {"owners", {"Ann", "Bo\\b"}},
      {"albums", {"Trips"}},
      {"keywords", {"caf\xc3\xa9"}},
  };
  for (const Case &c : cases) {
    // The option stands before the path here and after it in the timeline call below, so both
    // places are covered.
    CliResult r = RunCli({"catalog", c.verb, "--json", path});
    ASSERT_EQ(r.status, 0) << c.verb;
    // With exceptions turned off, bad JSON gives a discarded value, so the next check can print
    // the output that failed to parse.
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j, json(c.want)) << c.verb;
  }
  CliResult r = RunCli({"catalog", "timeline", path, "--json"});
  ASSERT_EQ(r.status, 0);
  json j = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  // In a raw string the \n reaches the parser as a JSON escape and becomes a real newline. The two
  // Cape Town pictures are a day apart and have different owners, yet count as one event.
  EXPECT_EQ(j, json::parse(R"([
      {"subject": "Cape\nTown", "begin": "2005:06:01 10:00:00", "end": "2005:06:02 10:00:00",
       "count": 2},
      {"subject": "Zoo", "begin": "2006:01:01 00:00:00", "end": "2006:01:01 00:00:00",
       "count": 1}])"));

  // An empty catalog gives empty arrays.
  MakeCatalog(path, {});
  for (const char *verb : {"subjects", "timeline"})
    EXPECT_EQ(json::parse(RunCli({"catalog", verb, "--json", path}).out), json::array()) << verb;
}

TEST_F(CatalogSets, EmptyCatalogPrintsNothing) {
  // A catalog opened and closed without records is still valid and gives status 0, unlike the
  // zero-byte file in the next test, which gives 1.
  MakeCatalog(path, {});
  for (const char *verb : {"subjects", "albums", "keywords", "owners", "timeline"}) {
    CliResult r = RunCli({"catalog", verb, path});
    EXPECT_EQ(r.status, 0) << verb;
    EXPECT_EQ(r.out, "") << verb;
  }
}

// The fixture's path is not created in this test. Passing it twice still gives 2 rather than the 1
// of a missing file, so the argument count is what decides.
TEST_F(CatalogSets, ReportsUsageAndBadFiles) {
  std::string text = dir.file("notes.txt");
  std::ofstream(text) << "not a catalog\n";
  std::string empty = dir.file("empty.ctg");
  // The braces matter: with parentheses this line would declare a new stream named empty instead
  // of creating the file. The last check of the test opens the file at its end, where the position
  // equals its size; 0 means still there and empty, while a missing file would give -1.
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
    CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    // Errors must leave standard output empty, so that a script reading the list never takes a
    // message for a value.
    EXPECT_EQ(r.out, "") << c.args.back();
  }
  CliResult help = RunCli({"catalog", "timeline", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: ostravue-cli catalog timeline [--json] PATH"), std::string::npos);
  CliResult group = RunCli({"catalog", "--help"});
  EXPECT_EQ(group.status, 0);
  // The two leading spaces match the verb as an indented entry in the group's list, not as a word
  // inside some description.
  for (const char *verb : {"subjects", "albums", "keywords", "owners", "timeline"})
    EXPECT_NE(group.out.find(std::string("  ") + verb), std::string::npos) << verb;
  // A read-only look leaves the empty file as it was.
  EXPECT_EQ(std::ifstream(empty, std::ios::ate).tellg(), 0);
}

}  // namespace
