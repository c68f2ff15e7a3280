// DBRecordList: sizing, lookup, compaction, sorting, sharing, copying and
// the record list text form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dbtestutil.h"

namespace {

using dbtest::LastMessage;
using dbtest::ResetMessages;

// Field indexes into the photo schema. They must follow the order in which MakePhotoSchema adds
// its fields, since SetField and the index operator take the bare number.
enum { kFile, kSize, kKeywords, kExposure, kMarks };

// Gives each test a freshly built schema. Lists and records refer to fi_ by pointer, so it has to
// outlive them; the locals of a test body are gone before the fixture is destroyed.
class RecordListTest : public ::testing::Test {
 protected:
  void SetUp() override { dbtest::MakePhotoSchema(fi_); }
  // Init with 0 records binds l to fi_ and starts it empty. The reference r is used only until the
  // next NewRecord, which may move the array. Keywords, exposure and marks stay unset.
  void Fill(DBRecordList &l, std::vector<std::pair<const char *, long>> rows) {
    l.Init(&fi_, 0);
    for (auto &[file, size] : rows) {
      DBRecord &r = l.NewRecord();
      r.SetField(kFile, file);
      r.SetField(kSize, size);
    }
  }
  std::vector<std::string> Files(const DBRecordList &l) {
    std::vector<std::string> out;
    // A record without a file name contributes "", by which the sort test recognizes it.
    for (int i = 0; i < l.GetSize(); i++) out.push_back(l[i][kFile].GetString(0));
    return out;
  }
  DBFieldInfo fi_;
};

// The steps share one list, so their order matters. From capacity 0 the allocation is exact (10,
// 3); outgrowing a nonzero capacity leaves 32 spare records (11 gives 43, 44 gives 76). Shrinking
// to 22 keeps 76, but 21 reallocates to 21 + 32 = 53. A negative size counts as 0.
TEST_F(RecordListTest, ResizeCapacities) {
  DBRecordList l(&fi_);
  struct Step {
    int n, size, capacity;
  } steps[] = {
      {10, 10, 10}, {11, 11, 43}, {43, 43, 43}, {44, 44, 76}, {22, 22, 76},
      {21, 21, 53}, {-5, 0, 0},   {3, 3, 3},    {0, 0, 0},
  };
  for (const Step &s : steps) {
    EXPECT_EQ(l.Resize(s.n), s.size) << s.n;
    EXPECT_EQ(l.GetSize(), s.size);
    EXPECT_EQ(l.GetCapacity(), s.capacity) << s.n;
  }
  l.Resize(2);
  EXPECT_EQ(l[1].GetFieldInfo(), &fi_);
  // Records in a list are locked to its schema, yet their fields stay writable.
  EXPECT_TRUE(l[1].IsLocked());
  EXPECT_FALSE(l[1].ReadOnly());
  EXPECT_EQ(l[2].GetNFields(), 0);  // the dummy
  EXPECT_EQ(l[-1].GetNFields(), 0);
}

TEST_F(RecordListTest, RecordsSurviveReallocation) {
  DBRecordList l;
  Fill(l, {{"a", 1}});
  DBRecord outside;
  outside.Link(&l[0]);
  // These appends outgrow the array repeatedly, while the link made before must still reach the
  // fields of record 0. Record "a" holds index 0, so l[200] is the one with k = 199.
  for (int k = 0; k < 200; k++) l.NewRecord().SetField(kSize, static_cast<long>(k));
  l[0].SetField(kSize, 5L);
  EXPECT_EQ(outside[kSize].GetInt(), 5);  // still shared after the moves
  EXPECT_EQ(l[200][kSize].GetInt(), 199);
}

TEST_F(RecordListTest, FindRecordPrefersItself) {
  DBRecordList l;
  Fill(l, {{"a", 1}, {"b", 2}, {"a", 1}, {"a", 1}});
  // Records 0, 2 and 3 are equal. A reference to a list element finds its own index, while a
  // separate record with the same values finds the last match.
  EXPECT_EQ(l.FindRecord(l[2]), 2);
  DBRecord probe(&fi_);
  probe.SetField(kFile, "a");
  probe.SetField(kSize, 1L);
  EXPECT_EQ(l.FindRecord(probe), 3);  // the last equal one
  probe.SetField(kSize, 7L);
  EXPECT_EQ(l.FindRecord(probe), -1);
}

TEST_F(RecordListTest, Compact) {
  DBRecordList l;
  Fill(l, {{"a", 1}, {"b", 2}, {"c", 3}});
  l[1].Clear();                             // all fields empty
  l[2].Init();                              // no fields at all
  l.NewRecord().SetField(kExposure, 1.0f);  // a single non-empty field
  // One of the two blank records goes with false, the other only with true. The survivors keep
  // their order and close up, so the exposure record moves from index 3 to 1.
  EXPECT_EQ(l.Compact(false), 3);
  EXPECT_EQ(l.Compact(true), 2);
  EXPECT_STREQ(l[0][kFile].GetString(0), "a");
  EXPECT_FLOAT_EQ(l[1][kExposure].GetFloat(), 1.0f);
}

TEST_F(RecordListTest, SortsByTheListOrder) {
  DBRecordList l;
  Fill(l, {{"c", 2}, {"a", 2}, {"b", 9}, {"d", 1}});
  l.NewRecord();  // no values: absent fields sort first
  l.SortOrder().Clear();
  l.SortOrder().AddSort(kSize, true);
  l.SortOrder().AddSort(kFile);
  l.Sort();
  // Size 9 comes first, the tie at 2 is settled by file name, and descending order turns the
  // absent size from first to last.
  std::vector<std::string> want = {"b", "a", "c", "d", ""};
  EXPECT_EQ(Files(l), want);
  // Cleared so that the file name becomes the leading key instead of a tie-breaker after size.
  l.SortOrder().Clear();
  l.SortOrder().AddSort(kFile);
  l.Sort();
  want = {"", "a", "b", "c", "d"};
  EXPECT_EQ(Files(l), want);
}

TEST_F(RecordListTest, LinkAllShares) {
  DBRecordList src, dst;
  Fill(src, {{"a", 1}, {"b", 2}});
  EXPECT_EQ(dst.LinkAll(&src), 2);
  EXPECT_EQ(dst.GetFieldInfo(), &fi_);
  EXPECT_TRUE(dst[0].IsLocked());
  dst[1].SetField(kSize, 20L);
  EXPECT_EQ(src[1][kSize].GetInt(), 20);
  // Linking to a null list empties dst but drops only its share: src keeps its records and the 20
  // written through dst.
  EXPECT_EQ(dst.LinkAll(nullptr), 0);
  EXPECT_EQ(dst.GetSize(), 0);
  EXPECT_EQ(src[1][kSize].GetInt(), 20);
}

TEST_F(RecordListTest, AssignmentConvertsIntoOwnSchema) {
  DBFieldInfo other;
  other.Field("Size", DBDTint);
  other.Field("Notes", DBDTstring);
  DBRecordList src(&other, 2);
  src[0].SetField(0, 5L);
  src[0].SetField(1, "kept out");
  src[1].SetField(0, 6L);
  DBRecordList dst(&fi_);
  // A list that has a schema keeps it and matches fields by name: Size moves from index 0 to
  // kSize, and Notes has no counterpart, which leaves one assigned field.
  dst = src;
  ASSERT_EQ(dst.GetSize(), 2);
  EXPECT_EQ(dst.GetFieldInfo(), &fi_);
  EXPECT_EQ(dst[0].GetFieldInfo(), &fi_);
  EXPECT_EQ(dst[0][kSize].GetInt(), 5);
  EXPECT_EQ(dst[0].GetNAssigned(), 1);
  DBRecordList any;
  any = src;  // takes the other's schema
  EXPECT_EQ(any.GetFieldInfo(), &other);
  EXPECT_EQ(any[0], src[0]);
  DBRecordList copy(src);
  EXPECT_EQ(copy[1], src[1]);
}

TEST_F(RecordListTest, WriteReadRoundTrip) {
  DBRecordList l;
  Fill(l, {{"one \"quoted\".jpg", 1}, {"tab\there.jpg", 2}, {"back\\slash", 3}});
  const char *kw[] = {"x", "y,z"};
  l[0].SetField(kKeywords, kw, 2);
  l[1].SetField(kExposure, 0.125f);
  long marks[] = {4, 5, 6};
  l[2].SetField(kMarks, marks, 3);
  // The separators also occur inside the strings or could be confused with them, so quoting has to
  // protect them. Read finds the separator from the name line and reports it in sep.
  for (char tab : {'\t', '|', ' '}) {
    std::stringstream ss;
    EXPECT_EQ(l.Write(&ss, tab), 3);
    DBRecordList back(&fi_);
    char sep = 0;
    EXPECT_EQ(back.Read(&ss, &sep), 3) << ss.str();
    EXPECT_EQ(sep, tab);
    ASSERT_EQ(back.GetSize(), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(back[i], l[i]) << i;
  }
  // An empty list writes nothing at all, not even the name line.
  std::ostringstream none;
  EXPECT_EQ(DBRecordList(&fi_).Write(&none), 0);
  EXPECT_EQ(none.str(), "");
}

// Record files edited elsewhere: CR-LF line ends, and long strings broken
// over lines with a backslash before the line end.
TEST_F(RecordListTest, ReadsCrLfAndContinuationLines) {
  DBRecordList l;
  Fill(l, {{"first line\nsecond \"q\" \\ end", 1}, {"", -2}});
  const char *kw[] = {"long keyword one", "two"};
  l[1].SetField(kKeywords, kw, 2);
  std::ostringstream os;
  ASSERT_EQ(l.Write(&os), 2);
  std::string text;
  for (char c : os.str()) {
    if (c == '\n') text += '\r';
    text += c;
    // The reader must drop the backslash and line end but keep the blank before them, or the
    // strings would not compare equal.
    if (c == ' ') text += "\\\r\n";  // break each string after every blank
  }
  std::istringstream is(text);
  DBRecordList back(&fi_);
  EXPECT_EQ(back.Read(&is), 2) << text;
  ASSERT_EQ(back.GetSize(), 2);
  EXPECT_EQ(back[0], l[0]);
  EXPECT_EQ(back[1], l[1]);
}

TEST_F(RecordListTest, ReadConvertsByNameAndStops) {
  // Fields in another order, one unknown to the schema, and a closing brace.
  std::string text =
      "Extra|Size|File|Keywords\n"
      "\"x\"|12|\"a.jpg\"|\"k1\",\"k2\"\n"
      "\n"
      "|7|\"b.jpg\"|\n"
      "}\n"
      "\"after\"|1|\"c\"|\n";
  std::istringstream is(text);
  DBRecordList l(&fi_);
  // Extra is dropped and the empty line makes no record. The brace ends the list and stays in the
  // stream for the caller, so the line after it is not read.
  EXPECT_EQ(l.Read(&is), 2);
  ASSERT_EQ(l.GetSize(), 2);
  EXPECT_STREQ(l[0][kFile].GetString(0), "a.jpg");
  EXPECT_EQ(l[0][kSize].GetInt(), 12);
  EXPECT_EQ(l[0][kKeywords].GetNV(), 2);
  EXPECT_EQ(l[1][kSize].GetInt(), 7);
  EXPECT_EQ(is.get(), '}');

  // A schema given by the caller: the stream has no name line.
  std::istringstream plain("\"z.jpg\"\t3\t\t\t\n");
  DBRecordList p(&fi_);
  EXPECT_EQ(p.Read(&plain, nullptr, &fi_), 1);
  EXPECT_STREQ(p[0][kFile].GetString(0), "z.jpg");

  // A list without schema takes the names into the caller's schema.
  DBFieldInfo names;
  std::istringstream named("A,B\n");
  DBRecordList q;
  EXPECT_EQ(q.Read(&named, nullptr, &names), -1);  // a comma cannot separate names
  std::istringstream named2("A;B\n1;\"s\"\n");
  EXPECT_EQ(q.Read(&named2, nullptr, &names), 1);
  EXPECT_EQ(names.GetNFields(), 2);
  EXPECT_EQ(q[0].GetFieldInfo(), &names);
  // The name line carries no types; the quoted value makes B a string field.
  EXPECT_EQ(q[0][1].GetDT(), DBDTstring);

  EXPECT_EQ(DBRecordList().Read(&named2), -1);  // no schema anywhere
  EXPECT_EQ(l.Read(nullptr), 0);
}

TEST_F(RecordListTest, ReadRefusesBadNameLines) {
  struct Case {
    std::string text;
    int want;
  } cases[] = {
      {"File\tFile\n", -1},                        // duplicate
      {"File\"Size\n", -1},                        // quote as separator
      {"File\\Size\n", -1},                        // backslash as separator
      {std::string(4096, 'N') + "\n\"a\"\n", -1},  // line too long
      {std::string(64, 'N') + "\tSize\n", -1},     // name too long
      {"\n", 0},                                   // no names
  };
  // A refused name line returns -1, whereas an empty one is a valid list of no names and returns
  // 0. In both cases the list stays empty.
  for (const Case &c : cases) {
    std::istringstream is(c.text);
    DBRecordList l(&fi_);
    EXPECT_EQ(l.Read(&is), c.want) << c.text.substr(0, 40);
    EXPECT_EQ(l.GetSize(), 0);
  }
  // 129 distinct names exceed the schema's capacity.
  std::string many;
  for (int k = 0; k < 129; k++) many += "F" + std::to_string(k) + "\t";
  std::istringstream is(many + "\n");
  DBRecordList l(&fi_);
  EXPECT_EQ(l.Read(&is), -1);
}

TEST_F(RecordListTest, ReadStopsAtAnInvalidRecord) {
  std::istringstream is("File\tSize\n\"a\"\t1\n\"b\"\t1, 2\n\"c\"\t3\n");
  DBRecordList l(&fi_);
  // The bad second record ends the reading. The result is the count read before it, not -1, and
  // the third line is not taken.
  EXPECT_EQ(l.Read(&is), 1);
}

}  // namespace
