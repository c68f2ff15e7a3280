// DBRecord: fields and their acceptance, sharing and views, identity,
// equality, ordering, assignment across schemas and the record line form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dbtestutil.h"

namespace {

using dbtest::LastMessage;
using dbtest::ResetMessages;

// Indexes into the photo schema, which must match the order of its fields. File and Size are the
// index fields that HashIndex and MatchIndex use; Keywords and Marks accept several values.
enum { kFile, kSize, kKeywords, kExposure, kMarks };

// Holds the schema that the records of a test point to. It is rebuilt for each test, so a sort
// order added to fi_ in one does not reach another.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override { dbtest::MakePhotoSchema(fi_); }
  // Sets just the two index fields. Tests count on the other three being unset, for example when
  // they add an exposure to make two records differ.
  DBRecord Photo(const char *file, long size) {
    DBRecord r(&fi_);
    r.SetField(kFile, file);
    r.SetField(kSize, size);
    return r;
  }
  DBFieldInfo fi_;
};

TEST_F(RecordTest, SetFieldAcceptance) {
  DBRecord r(&fi_);
  const char *kw[] = {"sea", "sky"};
  long marks[] = {1, 2};
  float fv[] = {1.0f, 2.0f};
  // The lambdas capture nothing, which lets them convert to plain function pointers; the test's
  // arrays therefore come in as arguments. A field of -1 marks a case with no valid field to
  // prepare or inspect.
  struct Case {
    const char *what;
    bool (*set)(DBRecord &, const char *const *, const long *, const float *);
    bool want;
    int field;
  } cases[] = {
      {"string into int field",
       [](DBRecord &x, const char *const *, const long *, const float *) {
         return x.SetField(kSize, "12");
       },
       false, kSize},
      {"int into int field",
       [](DBRecord &x, const char *const *, const long *, const float *) {
         return x.SetField(kSize, 12L);
       },
       true, kSize},
      {"two strings into multi field",
       [](DBRecord &x, const char *const *k, const long *, const float *) {
         return x.SetField(kKeywords, k, 2);
       },
       true, kKeywords},
      {"two strings into single field",
       [](DBRecord &x, const char *const *k, const long *, const float *) {
         return x.SetField(kFile, k, 2);
       },
       false, kFile},
      {"two floats into single float field",
       [](DBRecord &x, const char *const *, const long *, const float *f) {
         return x.SetField(kExposure, f, 2);
       },
       false, kExposure},
      {"int array into multi int field",
       [](DBRecord &x, const char *const *, const long *m, const float *) {
         return x.SetField(kMarks, m, 2);
       },
       true, kMarks},
      {"null string",
       [](DBRecord &x, const char *const *, const long *, const float *) {
         return x.SetField(kFile, static_cast<const char *>(nullptr));
       },
       false, kFile},
      {"zero count",
       [](DBRecord &x, const char *const *k, const long *, const float *) {
         return x.SetField(kKeywords, k, 0);
       },
       false, kKeywords},
      {"out of range",
       [](DBRecord &x, const char *const *, const long *, const float *) {
         return x.SetField(99, 1L);
       },
       false, -1},
  };
  for (const Case &c : cases) {
    if (c.field >= 0) {  // a previous value, which a refused one must not leave behind
      DBField old;
      // The old value has to have the field's own type, or storing it would itself be refused and
      // the case would prove nothing.
      if (fi_.GetDetails(c.field)->dtype == DBDTint)
        old.Set(1L);
      else if (fi_.GetDetails(c.field)->dtype == DBDTfloat)
        old.Set(1.0f);
      else
        old.Set("old");
      ASSERT_TRUE(r.SetField(c.field, old));
    }
    EXPECT_EQ(c.set(r, kw, marks, fv), c.want) << c.what;
    if (c.field >= 0) {
      // A refused set clears the field rather than keeping the old value, so the field is present
      // exactly when the call succeeded.
      EXPECT_EQ(r.GetField(c.field) != nullptr, c.want) << c.what;
    }
  }
}

TEST_F(RecordTest, ReadOnlyAndEmptyRecords) {
  // A record without schema counts as read-only and has no fields. Indexing it still works and
  // yields a field with no values.
  DBRecord none;
  EXPECT_TRUE(none.ReadOnly());
  EXPECT_FALSE(none.SetField(0, 1L));
  EXPECT_EQ(none.GetNFields(), 0);
  EXPECT_EQ(none[3].GetNV(), 0);

  DBRecord r = Photo("a.jpg", 10);
  EXPECT_TRUE(r.SetReadOnly(true));
  EXPECT_FALSE(r.SetField(kFile, "b.jpg"));
  // Clear and ClearField have no result to check, so the file name read below shows that they left
  // the record alone. FillFrom reports the refusal with -1, and Read with 0 and a message.
  r.Clear();
  r.ClearField(kFile);
  EXPECT_STREQ(r[kFile].GetString(0), "a.jpg");
  EXPECT_EQ(r.FillFrom(Photo("x", 1)), -1);
  // Forgets earlier messages, so the one checked below must come from this Read.
  ResetMessages();
  std::istringstream is("\"c\"\t3\n");
  EXPECT_EQ(r.Read(&is), 0);
  EXPECT_EQ(LastMessage(DMCparameter), "Attempt to read into read-only record");
  EXPECT_TRUE(r.SetReadOnly(false));
  EXPECT_TRUE(r.SetField(kFile, "b.jpg"));
}

TEST_F(RecordTest, LinkSubsumeAndViews) {
  DBRecord a = Photo("a.jpg", 10);
  DBRecord b, c;
  EXPECT_TRUE(b.Link(&a));
  EXPECT_TRUE(c.Link(&b));
  // The result is the number of other records sharing the fields: with a, b and c linked it is 2,
  // after c.Init it is 1. A record asked about itself gives 0.
  EXPECT_EQ(a.IsLinked(&b), 2);
  EXPECT_EQ(a.IsLinked(&a), 0);
  b.SetField(kSize, 99L);
  EXPECT_EQ(a[kSize].GetInt(), 99);
  EXPECT_EQ(c[kSize].GetInt(), 99);
  c.Init();
  EXPECT_EQ(a.IsLinked(&b), 1);

  DBRecord d;
  // d takes over the share of b instead of adding one, so the count seen from a stays at 1 and b
  // is left without schema.
  d.Subsume(&b);
  EXPECT_EQ(b.GetNFields(), 0);
  EXPECT_TRUE(b.ReadOnly());
  EXPECT_EQ(a.IsLinked(&d), 1);

  // A view onto fields stored elsewhere.
  DBField slots[5];
  slots[kFile].Set("v.jpg");
  slots[kSize].Set(5L);
  {
    DBRecord v;
    // The view uses the slots in place, so they must outlive it; hence the inner scope. Releasing
    // the view must not free fields it does not own.
    EXPECT_TRUE(v.Pseudo(&fi_, slots, 5));
    EXPECT_TRUE(v.ReadOnly());
    EXPECT_FALSE(v.SetReadOnly(false));  // a view stays read-only
    EXPECT_TRUE(v.ReadOnly());
    EXPECT_FALSE(v.SetField(kSize, 6L));
    EXPECT_STREQ(v[kFile].GetString(0), "v.jpg");
    // Copying a view gives an ordinary writable record with equal values.
    DBRecord copy = v;
    EXPECT_FALSE(copy.ReadOnly());
    EXPECT_EQ(copy, v);
  }
  EXPECT_STREQ(slots[kFile].GetString(0), "v.jpg");  // untouched by the view's release
}

TEST_F(RecordTest, TrackerFollowsChanges) {
  DBRecord a = Photo("a.jpg", 10);
  // Only the address of token matters here. A copy carries the tracker along, and a change to
  // either record drops it from that record alone.
  int token;
  a.SetTracker(&token);
  DBRecord copy = a;
  EXPECT_EQ(copy.Tracker(), &token);
  copy.SetField(kExposure, 0.5f);
  EXPECT_EQ(copy.Tracker(), nullptr);
  // Keywords was never set, yet clearing it still counts as a change and drops the tracker.
  a.ClearField(kKeywords);
  EXPECT_EQ(a.Tracker(), nullptr);
}

TEST_F(RecordTest, IndexHashMatchAndEquality) {
  DBRecord a = Photo("a.jpg", 10), b = Photo("a.jpg", 10);
  b.SetField(kExposure, 2.0f);
  EXPECT_GE(a.HashIndex(), 0);
  EXPECT_EQ(a.HashIndex(), b.HashIndex());
  // Exposure is not an index field: it makes the records unequal but affects neither the hash nor
  // the index match.
  EXPECT_TRUE(a.MatchIndex(b));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  a.SetField(kExposure, 2.0f);
  EXPECT_TRUE(a == b);

  // The hash follows the index fields and is recomputed after a change.
  long before = a.HashIndex();
  a.SetField(kSize, 11L);
  EXPECT_NE(a.HashIndex(), before);
  EXPECT_FALSE(a.MatchIndex(b));
  a.ClearField(kFile);
  // With an index field missing there is no hash, which -1 signals; valid hashes are not negative.
  EXPECT_EQ(a.HashIndex(), -1);

  // Derived by hand from the rule: the fields' 31-bit hashes, each rotated
  // by memhash(name, 32) % 31, XORed from the last index field to the first.
  auto rot = [](unsigned long h, const char *name) {
    unsigned s = memhash(name, static_cast<int>(strlen(name)), 32) % 31;
    // Rotates left within 31 bits: the bits pushed out at the top come back at the bottom, and the
    // mask cuts the rest. With h = 0x40000000 and s = 1 the result is 1.
    return s ? ((h << s) | (h >> (31 - s))) & 0x7fffffffUL : h;
  };
  // An integer is hashed as four bytes, high byte first, so 10 becomes 0, 0, 0, 10. The string
  // below is hashed by its 5 characters without the terminator.
  const unsigned char size_be[4] = {0, 0, 0, 10};
  unsigned long want = rot(memhash(size_be, 4, 31), "Size") ^ rot(memhash("a.jpg", 5, 31), "File");
  EXPECT_EQ(static_cast<unsigned long>(b.HashIndex()), want);
  EXPECT_EQ(DBRecord().HashIndex(), -1);
}

TEST_F(RecordTest, EqualityAcrossSchemas) {
  DBFieldInfo other;
  other.Field("Exposure", DBDTfloat);
  other.Field("File", DBDTstring, nullptr, DBFDindex);
  other.Field("Size", DBDTint, nullptr, DBFDindex);
  DBRecord a = Photo("a.jpg", 3);
  DBRecord b(&other);
  b.SetField(1, "a.jpg");
  b.SetField(2, 3L);
  // Fields are paired by name, not index: File is 0 in one schema and 1 in the other. A field that
  // is unset here and unknown there makes no difference, but the exposure set below does, from
  // either side.
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(b == a);
  b.SetField(0, 1.0f);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(b == a);
  EXPECT_TRUE(DBRecord() == DBRecord());
  EXPECT_FALSE(a == DBRecord());
}

TEST_F(RecordTest, AssignmentAcrossSchemas) {
  DBFieldInfo other;
  other.Field("Keywords", DBDTstring, nullptr, DBFDmulti);
  other.Field("Size", DBDTstring);  // same name, another type
  other.Field("Extra", DBDTint);
  other.Field("File", DBDTstring, nullptr, DBFDmulti);

  DBRecord src(&other);
  const char *kw[] = {"a", "b"};
  src.SetField(0, kw, 2);
  src.SetField(1, "not a number");
  src.SetField(2, 5L);
  src.SetField(3, kw, 2);
  int token;
  src.SetTracker(&token);

  DBRecord dst(&fi_);
  // Locking makes the assignment convert into fi_ instead of adopting the schema of src.
  dst.Init(&fi_, true);  // locked: keeps its schema
  dst = src;
  EXPECT_EQ(dst.GetFieldInfo(), &fi_);
  EXPECT_EQ(dst[kKeywords].GetNV(), 2);
  EXPECT_EQ(dst.GetField(kSize), nullptr);     // type differs
  EXPECT_STREQ(dst[kFile].GetString(0), "a");  // first value only
  EXPECT_EQ(dst[kFile].GetNV(), 1);
  // The tracker goes because the copy is not faithful: Size and Extra were lost and File was cut
  // to one value.
  EXPECT_EQ(dst.Tracker(), nullptr);

  // An unlocked record adopts the source's schema; every field is copied
  // unchanged and so the tracker goes along.
  DBRecord plain(&fi_);
  plain = src;
  EXPECT_EQ(plain.GetFieldInfo(), &other);
  EXPECT_EQ(plain, src);
  EXPECT_EQ(plain.Tracker(), &token);

  // Only matching fields of another schema: still unchanged.
  DBFieldInfo narrow;
  narrow.Field("File", DBDTstring);
  DBRecord n(&narrow);
  n.SetField(0, "x.jpg");
  n.SetTracker(&token);
  dst = n;
  EXPECT_STREQ(dst[kFile].GetString(0), "x.jpg");
  // The tracker survives although the schemas differ, since the one field of n arrived unchanged.
  // What dst has beyond it does not matter.
  EXPECT_EQ(dst.Tracker(), &token);

  dst = DBRecord();  // a source without schema leaves a locked record empty
  EXPECT_EQ(dst.GetNAssigned(), 0);
  EXPECT_EQ(dst.GetFieldInfo(), &fi_);
}

TEST_F(RecordTest, SetFieldFromRecordAndFillFrom) {
  DBFieldInfo other;
  other.Field("Size", DBDTint);
  other.Field("Exposure", DBDTfloat);
  DBRecord src(&other);
  src.SetField(0, 77L);
  src.SetField(1, 0.25f);
  DBRecord r = Photo("f.jpg", 1);
  // The index names the field in r; its counterpart in src is found by name, here at index 0.
  EXPECT_TRUE(r.SetField(kSize, src));
  EXPECT_EQ(r[kSize].GetInt(), 77);
  EXPECT_FALSE(r.SetField(kFile, src));  // src has no File: the field is cleared
  EXPECT_EQ(r.GetField(kFile), nullptr);
  r.SetField(kFile, "f.jpg");
  r.ClearField(kSize);
  EXPECT_EQ(r.FillFrom(src), 2);  // Size and Exposure
  EXPECT_EQ(r[kSize].GetInt(), 77);
  EXPECT_FLOAT_EQ(r[kExposure].GetFloat(), 0.25f);
  // Source and target are the same field, so the old value must not be released before it has been
  // copied.
  EXPECT_TRUE(r.SetField(kFile, r[kFile]));  // a field set from itself
  EXPECT_STREQ(r[kFile].GetString(0), "f.jpg");
}

TEST_F(RecordTest, CompareBySortOrder) {
  // The order belongs to the schema, and records compare by the order of the schema they use. Size
  // comes first, descending; File settles ties, as between a and b.
  fi_.SortOrder().AddSort(kSize, true);
  fi_.SortOrder().AddSort(kFile);
  DBRecord a = Photo("a", 5), b = Photo("b", 5), c = Photo("c", 9), e(&fi_);
  EXPECT_LT(a.Compare(b), 0);
  EXPECT_GT(a.Compare(c), 0);  // size descending
  EXPECT_GT(e.Compare(a), 0);  // an absent size sorts first, then the order is reversed
  EXPECT_EQ(a.Compare(a), 0);
  // A record without schema comes before one with values, and the descending size does not reverse
  // this.
  EXPECT_GT(a.Compare(DBRecord()), 0);
  EXPECT_LT(DBRecord().Compare(a), 0);
  EXPECT_GT(DBrecordCmp(&b, &a), 0);
}

TEST_F(RecordTest, FormatField) {
  DBRecord r = Photo("name.jpg", 123456);
  char buf[16];
  EXPECT_STREQ(r.FormatField(kFile, buf, sizeof buf), "name.jpg");
  // Six digits and a terminator do not fit into 4 bytes. The result is then "+" rather than a
  // shortened number that could be mistaken for the value.
  EXPECT_STREQ(r.FormatField(kSize, buf, 4), "+");
  EXPECT_EQ(r.FormatField(kExposure, buf, sizeof buf), nullptr);
}

// One input line with what Read makes of it. The result is the number of fields that got a value,
// 0 for a blank record and -1 for a refusal.
struct LineCase {
  const char *text;
  int want;             // Read's result
  const char *written;  // the record written back, or null
  int next;             // next character of the stream afterwards
};

TEST_F(RecordTest, ReadsRecordLines) {
  // Missing trailing fields are read as empty and written back as bare separators, while surplus
  // ones are skipped. CR alone ends a record: "a", tab, 1, CR, LF gives 2 fields and leaves the
  // LF. Lines refused for a bad value are used up, but a brace or a character that cannot start a
  // record stays in the stream.
  const LineCase cases[] = {
      {"\"a.jpg\"\t12\t\"x\",\"y\"\t1.5\t1,2\n", 5,
       "\"a.jpg\"\t12\t\"x\",\"y\"\t1.500000e+00\t1,2\n", EOF},
      {"\"a.jpg\"\t\t\t\t\n", 1, "\"a.jpg\"\t\t\t\t\n", EOF},
      {"\"a.jpg\"\n\"b\"\n", 1, "\"a.jpg\"\t\t\t\t\n", '"'},
      {"\t\t\t\t\n", 0, nullptr, EOF},
      {"\n", 0, nullptr, EOF},
      {"\r\n", 0, nullptr, '\n'},  // CR-LF: a record, then an empty line
      {"\"a\"\t1\r\n", 2, "\"a\"\t1\t\t\t\n", '\n'},
      {"\t\t\t4\n", -1, nullptr, EOF},      // an integer in the float field
      {"\"a\",\"b\"\n", -1, nullptr, EOF},  // two values in a single field
      {"\t\"big\"\n", -1, nullptr, EOF},    // a string in the int field
      {"\"a\"\t2\t\t\t\t\"extra\"\tmore\n\"next\"", 2, "\"a\"\t2\t\t\t\n", '"'},
      {"\"a\"}\n", 1, "\"a\"\t\t\t\t\n", '}'},
      {"}\n", -1, nullptr, '}'},
      {"", -1, nullptr, EOF},
      {"\"a\"", -1, nullptr, EOF},  // no line end: refused
      {"bad\n", -1, nullptr, 'b'},
  };
  for (const LineCase &c : cases) {
    std::istringstream is(c.text);
    DBRecord r(&fi_);
    r.SetField(kMarks, 9L);  // cleared by reading
    EXPECT_EQ(r.Read(&is), c.want) << c.text;
    if (c.written) {
      std::ostringstream os;
      EXPECT_TRUE(r.Write(&os));
      EXPECT_EQ(os.str(), c.written) << c.text;
    } else if (c.want < 0) {
      // After a refusal nothing is left in the record, neither the fields read before the error
      // nor the 9 set above.
      EXPECT_EQ(r.GetNAssigned(), 0) << c.text;
    }
    // Reading may have left the stream in an end or fail state, in which get would return EOF
    // whatever came next.
    is.clear();
    EXPECT_EQ(is.get(), c.next) << c.text;
  }
}

TEST_F(RecordTest, RecordRoundTrip) {
  DBRecord r(&fi_);
  // The strings hold what the line form gives a meaning to: quotes, backslash, separators, line
  // ends, comma and brace. The empty keyword must come back as a value, not vanish from the three.
  r.SetField(kFile, "dir\\with \"quotes\"\tand\nbreaks\r");
  const char *kw[] = {"", "comma,inside", "}"};
  r.SetField(kKeywords, kw, 3);
  // Floats are written with seven significant digits, like the 1.500000e+00 above. This value
  // survives that, but some floats need nine, so choose new test values with care.
  r.SetField(kExposure, -0.001f);
  long marks[] = {-1, 0, 1};
  r.SetField(kMarks, marks, 3);
  for (char tab : {'\t', '|', ';'}) {
    std::stringstream ss;
    ASSERT_TRUE(r.Write(&ss, tab));
    DBRecord back(&fi_);
    // A lone record has no name line to reveal the separator, so it is passed in. Four fields
    // return because Size was left unset and must stay so.
    EXPECT_EQ(back.Read(&ss, tab), 4) << tab;
    EXPECT_EQ(back, r) << ss.str();
  }
}

}  // namespace
