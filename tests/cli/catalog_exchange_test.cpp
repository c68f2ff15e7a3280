// End-to-end tests of 'ostravue-cli catalog export' and 'catalog import':
// record files out (all records or those matching --where), record files and
// other catalogs in, records whose files moved found again, and bad files
// refused without changing the catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/precfile.h"
#include "clirun.h"
#include "testutil.h"

namespace {

using testutil::RunCli;

// Binary mode keeps the bytes as they are, so two results can be compared for an exact match. A
// file that cannot be opened reads as an empty string instead of failing here.
std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the text is on its way to the file before a following RunCli opens it.
void Write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A final newline ends the last line rather than starting an empty one: "a\nb\n" gives two lines,
// and empty text gives none. Blank lines in the middle are kept.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    // Without a newline, nl is npos and the count is huge; substr cuts it at the end of the text,
    // so an unfinished last line is still returned.
    v.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return v;
}

// The field of column name in each record line of a record text.
std::vector<std::string> Column(const std::string &text, const std::string &name) {
  std::vector<std::string> lines = Lines(text), out;
  if (lines.empty()) return out;
  std::vector<std::string> names;
  std::string cell;
  // The added tab closes the last cell, so it is stored by the same branch as the others.
  for (char c : lines[0] + "\t")
    if (c == '\t')
      names.push_back(cell), cell.clear();
    else
      cell += c;
  // Stops at names.size() when no column has that name.
  size_t col = 0;
  while (col < names.size() && names[col] != name) ++col;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    cell.clear();
    for (char c : lines[i] + "\t")
      if (c == '\t')
        cells.push_back(cell), cell.clear();
      else
        cell += c;
    // A line too short for the column gives an empty string, so the result has one entry per
    // record line. Quotes are not stripped: callers compare with "\"Trip\"", not "Trip".
    out.push_back(col < cells.size() ? cells[col] : "");
  }
  return out;
}

const char kThree[] =
    "File\tLocation\tNBytes\tHashVal\tSubject\n"
    "\"a.jpg\"\t\"/photos\"\t10\t1\t\"Trip\"\n"
    "\"b.jpg\"\t\"/photos\"\t11\t2\t\"Home\"\n"
    "\"c.jpg\"\t\"/photos\"\t12\t3\t\"Trip\"\n";

// Gives each test its own folder and a catalog already holding the three records of kThree. A
// failed assertion in SetUp keeps the test body from running.
class CatalogExchange : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  // Initialized from dir, so dir must stay declared above it.
  std::string cat = dir.file("c.ctg");

  void SetUp() override {
    ASSERT_EQ(RunCli({"catalog", "new", cat}).status, 0);
    Write(dir.file("three.txt"), kThree);
    ASSERT_EQ(RunCli({"catalog", "load", cat, dir.file("three.txt")}).status, 0);
  }
  std::string Dump(const std::string &path) { return RunCli({"catalog", "dump", path}).out; }
};

}  // namespace

TEST_F(CatalogExchange, ExportWritesTheMatchingRecordsUnderTheNameLine) {
  const std::string out = dir.file("all.txt");
  testutil::CliResult r = RunCli({"catalog", "export", cat, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 records exported to '" + out + "'\n");
  const std::string text = Read(out);
  EXPECT_EQ(Lines(text)[0], Lines(Dump(cat))[0]);
  std::vector<std::string> files = Column(text, "File");
  // Sorted because the order of exported records is not what is tested.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"\"a.jpg\"", "\"b.jpg\"", "\"c.jpg\""}));

  // The output name is relative and the tool runs in the test's folder; the JSON must still report
  // the full path.
  r = RunCli({"catalog", "export", cat, "trip.txt", "--where", "Subject=Trip", "--json"},
             {.cwd = dir.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json js = nlohmann::json::parse(r.out);
  EXPECT_EQ(js["exported"], 2);
  EXPECT_EQ(js["file"], dir.file("trip.txt"));
  EXPECT_EQ(Column(Read(dir.file("trip.txt")), "Subject"),
            (std::vector<std::string>{"\"Trip\"", "\"Trip\""}));

  // Nothing matching: the name line alone.
  r = RunCli({"catalog", "export", cat, out, "--where", "Subject=Zoo"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first export left four lines in this same file, so a single line also shows that it was
  // replaced, not appended to.
  EXPECT_EQ(Lines(Read(out)).size(), 1u);
}

TEST_F(CatalogExchange, ExportRefusals) {
  // An unknown field in the condition counts as a usage error, status 2; a missing catalog or an
  // output that cannot be opened gives 1.
  EXPECT_EQ(RunCli({"catalog", "export", cat, dir.file("x.txt"), "--where", "Colour=red"}).status,
            2);
  EXPECT_EQ(RunCli({"catalog", "export", dir.file("none.ctg"), dir.file("x.txt")}).status, 1);
  testutil::CliResult r = RunCli({"catalog", "export", cat, dir.file("no/such/x.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot open file '" + dir.file("no/such/x.txt") + "' for writing"),
            std::string::npos)
      << r.err;
  // Both earlier refusals named this file, so neither may have created it.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.txt")));
}

TEST_F(CatalogExchange, ImportAddsARecordFileOrAnotherCatalog) {
  // Export, then import into a fresh catalog: the same records.
  const std::string out = dir.file("out.txt"), fresh = dir.file("fresh.ctg");
  ASSERT_EQ(RunCli({"catalog", "export", cat, out}).status, 0);
  ASSERT_EQ(RunCli({"catalog", "new", fresh}).status, 0);
  testutil::CliResult r = RunCli({"catalog", "import", fresh, out, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json js = nlohmann::json::parse(r.out);
  EXPECT_EQ(js["read"], 3);
  EXPECT_EQ(js["added"], 3);
  // The name lines are sorted in with the records, so they are compared too; record order is not.
  std::vector<std::string> a = Lines(Dump(cat)), b = Lines(Dump(fresh));
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);

  // A comma-separated file, then another catalog (left as it was).
  Write(dir.file("d.csv"),
        "File,Location,NBytes,HashVal,Subject\n\"d.jpg\",\"/photos\",13,4,\"Zoo\"\n");
  r = RunCli({"catalog", "import", fresh, dir.file("d.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 record read, 1 added\n");
  // Takes the bytes of the catalog file instead of a dump, so that any write to the source catalog
  // would show. It holds four records by now: three from out.txt and one from d.csv.
  const std::string before = Read(fresh);
  const std::string third = dir.file("third.ctg");
  ASSERT_EQ(RunCli({"catalog", "new", third}).status, 0);
  r = RunCli({"catalog", "import", third, fresh});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 records read, 4 added\n");
  EXPECT_EQ(Read(fresh), before);
}

TEST_F(CatalogExchange, ImportFindsMovedFilesFirst) {
  const std::string now = dir.file("now");
  std::filesystem::create_directories(now);
  Write(now + "/e.txt", "a file that moved");
  long hash = 0, size = 0;
  // The record needs the file's real hash and size, so that it describes the file actually found
  // in the second folder.
  ASSERT_TRUE(PhashFile(&hash, &size, (now + "/e.txt").c_str()));
  // Its record lists a folder it left first; the file is in the second.
  const std::string rec = "File\tLocation\tNBytes\tHashVal\tSubject\n\"e.txt\"\t\"" +
                          dir.file("gone") + "\",\"" + now + "\"\t" + std::to_string(size) + "\t" +
                          std::to_string(hash) + "\t\"Moved\"\n";
  Write(dir.file("e.txt"), rec);
  testutil::CliResult r = RunCli({"catalog", "import", cat, dir.file("e.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  testutil::CliResult found =
      RunCli({"catalog", "export", cat, dir.file("e-out.txt"), "--where", "File=e.txt"});
  ASSERT_EQ(found.status, 0) << found.err;
  const std::vector<std::string> loc = Column(Read(dir.file("e-out.txt")), "Location");
  ASSERT_EQ(loc.size(), 1u);
  // Compares only the first listed folder with its quotes, hence two characters more than the
  // path; other locations may follow it.
  EXPECT_EQ(loc[0].substr(0, now.size() + 2), "\"" + now + "\"");
}

// Bad files: nothing is added, the catalog stays as it was, and the reason
// is reported.
struct BadFile {
  // Becomes part of the test's name, so only letters, digits and underscores are allowed.
  const char *name;
  const char *file;
  std::string text;
  // Only a part of the error output, looked up with find.
  const char *message;
};

// CatalogExchange already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CatalogImportBad : public CatalogExchange, public ::testing::WithParamInterface<BadFile> {};

TEST_P(CatalogImportBad, ChangesNothing) {
  const BadFile &c = GetParam();
  const std::string path = dir.file(c.file);
  Write(path, c.text);
  const std::string before = Dump(cat);
  testutil::CliResult r = RunCli({"catalog", "import", cat, path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(Dump(cat), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogImportBad,
    ::testing::Values(
        BadFile{"separator", "s.txt", "File\tLocation\n\"x.jpg\";\"/p\"\n", "Bad record in line 2"},
        BadFile{"long_line", "l.txt",
                "File\tComment\n\"x.jpg\"\t\"" + std::string(1 << 20, 'y') + "\"\n",
                "Line too long in line 2"},
        BadFile{"utf8", "u.txt", "File\tLocation\n\"x\xFF.jpg\"\t\"/p\"\n",
                "Invalid UTF-8 in line 2"},
        BadFile{"no_fields", "n.txt", "Colour\tShape\n\"red\"\t\"round\"\n",
                "No catalog field names"},
        BadFile{"not_a_catalog", "t.ctg", kThree, "Not a catalog"},
        BadFile{"later_bad_line", "b.txt", std::string(kThree) + "\"d.jpg\"\t\"/p\"\t1x\n",
                "Bad record in line 5"}),
    [](const ::testing::TestParamInfo<BadFile> &p) { return std::string(p.param.name); });
