// Record files and catalog dumps written whole, and the texts that come from
// outside read by their rules: the separator the name line gives, commas,
// unknown names, and every kind of bad line refused without a record taken.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/exchange/records/precordfile.h"
#include "core/exchange/records/precordtext.h"
#include "db/dbreclist.h"
#include "testutil.h"

namespace {

// Binary mode keeps every byte as stored, so a file can be compared before and after a call. A
// path that cannot be opened reads as an empty string.
std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk when
// the function returns. An empty text still makes an empty file.
void Write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Value k of a field, counted from 0. The count is checked before GetString is called, so k never
// goes past the stored values. An absent value, a null string and an empty one all come back as
// "", and a test cannot tell them apart here.
std::string Str(const DBRecord &r, PDBFieldID id, int k = 0) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > k && f.GetString(k) ? f.GetString(k) : "";
}

// A record made from constants alone, without opening an image. The hash is the code of the first
// letter of the name, 97 for "a.jpg" and 98 for "b.jpg", so names with different first letters
// also differ in their hash.
DBRecord Pic(const char *file, const char *subject) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, file);
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 100L);
  r.SetField(PDBFhashval, long(file[0]));
  r.SetField(PDBFsubject, subject);
  // Two values, so that a round trip through a file also has to carry a field holding more than
  // one.
  const char *kw[] = {"sea", "sky"};
  r.SetField(PDBFkeyword, kw, 2);
  return r;
}

// Each NewRecord() appends a record and gives it back to be assigned. The order of the vector
// therefore becomes the index order that the tests pass to the writer.
DBRecordList List(std::vector<DBRecord> recs) {
  DBRecordList l(&PDBFInfo);
  for (const DBRecord &r : recs) l.NewRecord() = r;
  return l;
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string FirstLine(const std::string &text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

// A round trip: the list is written, the name line is checked against the schema, and the records
// are read back and compared whole. The second half writes a chosen part of the list to the same
// path.
TEST(RecordFile, WritesTheSchemaNamesThenTheRecordsAndReadsThemBack) {
  testutil::TempDir dir;
  const DBRecordList l = List({Pic("a.jpg", "Trip"), Pic("b.jpg", "Home"), Pic("c.jpg", "Zoo")});
  const std::string path = dir.file("out.txt");
  // Every record when none is named; the ones named, in that order, else.
  ASSERT_EQ(PwriteRecordFile(path.c_str(), l, {}), 3);
  const std::string text = Read(path);
  // The expected line is built from the schema itself, with a tab before each name but the first,
  // so it keeps up when fields are added. It also shows that no tab follows the last name.
  std::string names;
  for (int i = 0; i < PDBFInfo.GetNFields(); ++i)
    names += std::string(i ? "\t" : "") + PDBFInfo.GetName(i);
  EXPECT_EQ(FirstLine(text), names);
  DBRecordList back(&PDBFInfo);
  ASSERT_EQ(PreadRecordFile(path.c_str(), &back), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(back[i] == l[i]) << i;
  EXPECT_EQ(Str(back[0], PDBFkeyword, 1), "sky");

  // Indices into l, in the order wanted: 2 is c.jpg and 0 is a.jpg. The path still holds the three
  // records of the first write, so reading exactly two back shows that the file was replaced and
  // not appended to.
  ASSERT_EQ(PwriteRecordFile(path.c_str(), l, {2, 0}), 2);
  DBRecordList two(&PDBFInfo);
  ASSERT_EQ(PreadRecordFile(path.c_str(), &two), 2);
  EXPECT_EQ(Str(two[0], PDBFfile), "c.jpg");
  EXPECT_EQ(Str(two[1], PDBFfile), "a.jpg");
  // No temporary file is left beside it.
  const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()),
                                     std::filesystem::directory_iterator());
  // Both writes went to the same path, so one entry is all that the folder may hold.
  EXPECT_EQ(entries, 1);
}

// An empty list is no error: the result is 0, where a failure gives -1. The path is not created,
// not even with a name line alone.
TEST(RecordFile, NothingToWriteMakesNoFile) {
  testutil::TempDir dir;
  const std::string path = dir.file("none.txt");
  EXPECT_EQ(PwriteRecordFile(path.c_str(), DBRecordList(&PDBFInfo), {}), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RecordFile, AFailedWriteLeavesTheOldFileAndSaysWhy) {
  testutil::TempDir dir;
  const DBRecordList l = List({Pic("a.jpg", "Trip")});
  // Refusals report a message, so the standard error output is kept quiet until the end of the
  // test.
  testutil::QuietStderr quiet;
  // A folder that does not exist, and a folder in the file's place.
  const std::string missing = dir.file("no/such/out.txt");
  EXPECT_EQ(PwriteRecordFile(missing.c_str(), l, {}), -1);
  EXPECT_EQ(std::string(dmessage_record[DMCresource]),
            "Cannot open file '" + missing + "' for writing");
  std::filesystem::create_directory(dir.file("folder"));
  // The path exists here but is a folder. The write must fail and leave it in place, which the
  // next check confirms.
  EXPECT_EQ(PwriteRecordFile(dir.file("folder").c_str(), l, {}), -1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
}

// The suffix counts only with its dot, at the very end of the path and in full. So "ctg" alone, a
// folder called "/x.ctg" with a file in it, the longer "a.ctgx" and the empty path are all turned
// down.
TEST(RecordFile, CatalogSuffixInAnyCase) {
  for (const char *p : {"a.ctg", "/x/B.CTG", "c.Ctg"}) EXPECT_TRUE(PisCatalogPath(p)) << p;
  for (const char *p : {"a.txt", "ctg", "/x.ctg/a", "a.ctgx", ""})
    EXPECT_FALSE(PisCatalogPath(p)) << p;
}

// ---- texts from outside

struct TextCase {
  // Also the source of the test's name, where every character but letters and digits becomes '_'.
  // Two cases must still differ after that, as gtest needs unique names.
  const char *name;
  std::string text;
  int expect;           // records read, -1 refused
  const char *message;  // the data message of a refusal, or null
};

// gtest finds this overload by argument lookup and uses it to show the parameter. Printing the
// name alone keeps the text, a megabyte long in one case, out of the output.
void PrintTo(const TextCase &c, std::ostream *os) {
  *os << c.name;
}

class RecordText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordText, ReadsOrRefusesWhole) {
  const TextCase &c = GetParam();
  DBRecordList out(&PDBFInfo);
  // A record present beforehand tells the outcomes apart: a refused text must leave the list at 1,
  // and an accepted one appends, so the case "tabs" ends at 1 + 2 = 3.
  out.NewRecord() = Pic("kept.jpg", "Before");
  testutil::QuietStderr quiet;
  dmessage_last_class = DMCnerr;
  const int n = PreadRecordText(c.text, "t.txt", &out);
  EXPECT_EQ(n, c.expect);
  if (c.expect < 0) {
    // Nothing of a refused text is taken.
    EXPECT_EQ(out.GetSize(), 1);
    // Stops the case before a std::string is made from a null pointer. For the same reason each
    // case that expects -1 must give a message.
    ASSERT_NE(dmessage_record[DMCdata], nullptr);
    EXPECT_EQ(std::string(dmessage_record[DMCdata]), c.message);
  } else {
    EXPECT_EQ(out.GetSize(), 1 + c.expect);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordText,
    ::testing::Values(
        TextCase{"tabs", "File\tSubject\n\"a.jpg\"\t\"Trip\"\n\"b.jpg\"\t\"Home\"\n", 2, nullptr},
        TextCase{"crlf", "File\tSubject\r\n\"a.jpg\"\t\"Trip\"\r\n", 1, nullptr},
        TextCase{"semicolons", "File;Subject\n\"a.jpg\";\"Trip\"\n", 1, nullptr},
        TextCase{"byte order mark",
                 "\xEF\xBB\xBF"
                 "File,Subject\n\"a.jpg\",\"Trip\"\n",
                 1, nullptr},
        TextCase{"empty lines skipped", "File\tSubject\n\n\"a.jpg\"\t\"Trip\"\n\n", 1, nullptr},
        TextCase{"short line", "File\tSubject\tTitle\n\"a.jpg\"\n", 1, nullptr},
        TextCase{"unknown name", "File\tColour\n\"a.jpg\"\t\"red\"\n", 1, nullptr},
        TextCase{"values under unknown names only", "File\tColour\n\t\"red\"\n\"a.jpg\"\t\n", 1,
                 nullptr},
        TextCase{"only a value no field takes", "File\tSubject\n12\t\n\"a.jpg\"\t\n", 1, nullptr},
        TextCase{"names only", "File\tSubject\n", 0, nullptr},
        TextCase{"no known name", "Colour\tShape\n\"red\"\t\"round\"\n", -1,
                 "No catalog field names in line 1 of 't.txt'"},
        TextCase{"quote separator", "File\"Subject\n", -1,
                 "Bad separator in field name line in line 1 of 't.txt'"},
        TextCase{"duplicate name", "File\tFile\n", -1, "Bad field name line in line 1 of 't.txt'"},
        TextCase{"other separator in a line", "File\tSubject\n\"a.jpg\"\t\"T\"\n\"b.jpg\";\"H\"\n",
                 -1, "Bad record in line 3 of 't.txt'"},
        TextCase{"stray text", "File\tNBytes\n\"a.jpg\"\t12x\n", -1,
                 "Bad record in line 2 of 't.txt'"},
        TextCase{"unfinished string", "File\tSubject\n\"a.jpg\"\t\"Trip\n\"b.jpg\"\n", -1,
                 "Unfinished string in line 2 of 't.txt'"},
        TextCase{"line of 1 MB",
                 "File\tComment\n\"a.jpg\"\t\"" + std::string(1 << 20, 'x') + "\"\n", -1,
                 "Line too long in line 2 of 't.txt'"},
        TextCase{"bad UTF-8 byte", "File\tSubject\n\"a.jpg\"\t\"caf\xC3\x28\"\n", -1,
                 "Invalid UTF-8 in line 2 of 't.txt'"},
        TextCase{"overlong UTF-8", "File\tSubject\n\"a.jpg\"\t\"\xC0\xAF\"\n", -1,
                 "Invalid UTF-8 in line 2 of 't.txt'"},
        TextCase{"UTF-8 surrogate", "File\tSubject\n\"\xED\xA0\x80.jpg\"\t\"x\"\n", -1,
                 "Invalid UTF-8 in line 2 of 't.txt'"},
        TextCase{"UTF-8 name line", "File\tSub\xFFject\n", -1,
                 "Invalid UTF-8 in line 1 of 't.txt'"}),
    [](const ::testing::TestParamInfo<TextCase> &p) {
      std::string n = p.param.name;
      // gtest accepts only letters, digits and underscores here, so "line of 1 MB" becomes
      // "line_of_1_MB". The cast matters because isalnum is undefined for negative char values.
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(RecordTextFields, CommaSeparatedFieldsHoldOneValueEach) {
  DBRecordList out(&PDBFInfo);
  // The first record has a comma inside quotes, which must not split the name, and a number
  // without quotes. The second leaves Subject empty between two commas and has escaped quotes
  // within a keyword.
  const std::string text =
      "File,Subject,Keyword,NBytes\n"
      "\"a, b.jpg\",\"Trip\",\"sea\",1200\n"
      "\"c.jpg\",,\"say \\\"hi\\\"\",7\n";
  ASSERT_EQ(PreadRecordText(text, "c.csv", &out), 2);
  EXPECT_EQ(Str(out[0], PDBFfile), "a, b.jpg");
  EXPECT_EQ(Str(out[0], PDBFsubject), "Trip");
  EXPECT_EQ(Str(out[0], PDBFkeyword), "sea");
  EXPECT_EQ(PDBgetField(out[0], PDBFnbytes).GetInt(0), 1200);
  // Nothing between the commas sets no text, and the values after the gap still land under their
  // own names.
  EXPECT_EQ(Str(out[1], PDBFsubject), "");
  EXPECT_EQ(Str(out[1], PDBFkeyword), "say \"hi\"");
  // A tab between the commas is a separator the name line does not give.
  testutil::QuietStderr quiet;
  // The same list is passed again, so the size check below shows that the two records read earlier
  // survive the refusal.
  EXPECT_EQ(PreadRecordText("File,Subject\n\"a.jpg\"\t\"T\"\n", "c.csv", &out), -1);
  EXPECT_EQ(out.GetSize(), 2);
}

// The unknown column still takes up its place: "red" is dropped with Colour, and "a.jpg" in the
// second column goes to File and does not slide into the first.
TEST(RecordTextFields, UnknownNamesAreDroppedWithAWarning) {
  DBRecordList out(&PDBFInfo);
  testutil::QuietStderr quiet;
  ASSERT_EQ(PreadRecordText("Colour\tFile\n\"red\"\t\"a.jpg\"\n", "u.txt", &out), 1);
  EXPECT_EQ(Str(out[0], PDBFfile), "a.jpg");
  EXPECT_EQ(std::string(dmessage_record[DMCwarning]),
            "Unknown field 'Colour' in 'u.txt' (ignored)");
}

TEST(RecordTextFields, AQuietCutLookDropsTheUnfinishedLineAndSaysNothing) {
  const std::string text = "File\tSubject\n\"a.jpg\"\t\"Trip\"\n\"b.jpg\"\t\"Ho";
  DBRecordList out(&PDBFInfo);
  // The class is global and may be left over from another test. Set here and compared at the end,
  // it shows that none of the three calls reported anything.
  dmessage_last_class = DMCnerr;
  // With the fourth argument true, a last line without its end is dropped: a.jpg counts and the
  // half-written b.jpg does not. The fifth argument keeps the call silent.
  EXPECT_EQ(PreadRecordText(text, "clip", &out, true, true), 1);
  // Complete lines without a known field name are still refused when the call is quiet. Only the
  // result tells.
  EXPECT_EQ(PreadRecordText("/home/u/a.jpg\n/home/u/b.jpg\n", "clip", &out, false, true), -1);
  // Here the name line itself is cut off, so there is nothing to judge yet. The result is 0
  // records and not a refusal.
  EXPECT_EQ(PreadRecordText("no name line end", "clip", &out, true, true), 0);
  EXPECT_EQ(dmessage_last_class, DMCnerr);
}

// The valid cases cover sequences of one to four bytes. The others are two sequences cut short, a
// continuation byte on its own, F4 90 80 80, which would be U+110000 and lies past the last code
// point U+10FFFF, and E0 80 AF, a three-byte form of '/' (2F) that has to be written in one byte.
TEST(RecordTextFields, Utf8Checks) {
  const struct {
    std::string s;
    bool ok;
  } cases[] = {{"", true},
               {"plain", true},
               {"caf\xC3\xA9", true},
               {"\xE2\x82\xAC", true},
               {"\xF0\x9F\x93\xB7", true},
               {"\xC3", false},
               {"\xE2\x82", false},
               {"\x80", false},
               {"\xF4\x90\x80\x80", false},
               {"\xE0\x80\xAF", false}};
  for (const auto &c : cases) EXPECT_EQ(PvalidUtf8(c.s.data(), c.s.size()), c.ok) << c.s;
}

// ---- catalogs

namespace {

// Makes a catalog at a path that does not exist yet and closes it, so that the tests can open the
// file anew. The records go through the context's rdisp list, from which AddRecords takes them.
// The function returns void because the ASSERT macros need that; a failure leaves only this
// helper, and the calling test runs on.
void MakeCatalog(const std::string &path, const std::vector<DBRecord> &recs) {
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  ctx.SetExternal();
  for (const DBRecord &r : recs) ctx.rdisp.NewRecord() = r;
  ASSERT_EQ(ctx.AddRecords(), int(recs.size()));
  ASSERT_TRUE(ctx.CloseDB());
}

}  // namespace

TEST(CatalogImport, ReadsEveryRecordReadOnlyAndConverted) {
  testutil::TempDir dir;
  const std::string cat = dir.file("other.ctg");
  MakeCatalog(cat, {Pic("a.jpg", "Trip"), Pic("b.jpg", "Home")});
  // The whole catalog is kept as bytes and compared after the import, so even a small write to the
  // source file would show.
  const std::string before = Read(cat);
  DBRecordList out(&PDBFInfo);
  ASSERT_EQ(PreadRecordsFrom(cat.c_str(), &out), 2);
  std::vector<std::string> files = {Str(out[0], PDBFfile), Str(out[1], PDBFfile)};
  // The test does not depend on the order in which a catalog gives its records, so the names are
  // sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // Compares addresses: the records must use the program's own schema object and not one that
  // belongs to the opened catalog.
  EXPECT_EQ(out[0].GetFieldInfo(), &PDBFInfo);
  EXPECT_EQ(Read(cat), before);
}

TEST(CatalogImport, AFileThatIsNotACatalogGivesNothing) {
  testutil::TempDir dir;
  testutil::QuietStderr quiet;
  DBRecordList out(&PDBFInfo);
  const std::string text = dir.file("text.ctg"), empty = dir.file("empty.ctg");
  Write(text, "File\tSubject\n\"a.jpg\"\t\"Trip\"\n");
  Write(empty, "");
  // Three ways to fail despite the right suffix: a record text, a file of no bytes and a path that
  // does not exist. Each gives -1 and adds nothing to the list.
  for (const std::string &p : {text, empty, dir.file("missing.ctg")}) {
    EXPECT_EQ(PreadRecordsFrom(p.c_str(), &out), -1) << p;
    EXPECT_EQ(out.GetSize(), 0);
  }
  // Trying to open the text as a catalog must not have changed it.
  EXPECT_EQ(Read(text), "File\tSubject\n\"a.jpg\"\t\"Trip\"\n");
}

TEST(CatalogDump, WritesEveryRecordAfterThePendingChange) {
  testutil::TempDir dir;
  const std::string cat = dir.file("c.ctg"), out = dir.file("dump.txt");
  MakeCatalog(cat, {Pic("a.jpg", "Trip"), Pic("b.jpg", "Home")});
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(cat.c_str(), false));
  // One more record pending in the catalog: the dump holds it too.
  ctx.rdisp.Init(&ctx.Header());
  ctx.SetExternal();
  ctx.rdisp.NewRecord() = Pic("c.jpg", "Zoo");
  ASSERT_EQ(ctx.AddRecords(), 1);
  // The context is still open and was not closed after AddRecords. The dump has to count the two
  // stored records and the new one: 2 + 1 = 3.
  EXPECT_EQ(PwriteCatalogDump(out.c_str(), ctx.DB()), 3);
  DBRecordList back(&PDBFInfo);
  EXPECT_EQ(PreadRecordFile(out.c_str(), &back), 3);
  // The 14 characters are "File" (4), a tab, "Location" (8) and a tab.
  EXPECT_EQ(FirstLine(Read(out)).substr(0, 14), "File\tLocation\t");
  EXPECT_TRUE(ctx.CloseDB());
}
