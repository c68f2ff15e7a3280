// Schemas: names and their lookup, sort orders, field details, the default
// display routines and the field information block.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dbtestutil.h"

namespace {

using dbtest::LastMessage;
using dbtest::ResetMessages;

// Pins down how a DBFieldID numbers its names, how ids translate between schemas, and how a
// DBFieldInfo ties types, flags, descriptions and display routines to those ids. Ids run from 0 in
// order of definition, and the sort orders, detail records and information blocks further down all
// refer to fields by them. One test sends the text from WriteInfo back through ReadInfo; another
// feeds ReadInfo damaged blocks and tells the failures apart by the recorded message.
TEST(FieldID, IdsAndNameOrder) {
  DBFieldID id;
  EXPECT_EQ(id.NewField("b"), 0);
  EXPECT_EQ(id.NewField("a"), 1);
  EXPECT_EQ(id.NewField("c"), 2);
  // NewField refuses a known name with -1, while Field hands back the id the name already has.
  EXPECT_EQ(id.NewField("a"), -1);
  EXPECT_EQ(id.Field("a"), 1);
  EXPECT_EQ(id.GetID("c"), 2);
  EXPECT_EQ(id.GetID("C"), -1);
  EXPECT_EQ(id.GetName(3), nullptr);
  std::ostringstream os;
  // The names come out in id order, not name order, and the return value is their count.
  EXPECT_EQ(id.Write(&os, ';'), 3);
  EXPECT_EQ(os.str(), "b;a;c\n");

  // Past 11 names the lookup bisects the name order.
  DBFieldID many;
  // Names run down while ids go up: id 0 is "f127" and id 127 is "f0". A lookup that returned the
  // place in name order instead of the id would therefore fail below.
  for (int k = 0; k < 128; k++)
    EXPECT_EQ(many.NewField(("f" + std::to_string(127 - k)).c_str()), k);
  EXPECT_EQ(many.NewField("extra"), -1);  // the table is full
  for (int k = 0; k < 128; k++) EXPECT_EQ(many.GetID(("f" + std::to_string(k)).c_str()), 127 - k);
  // Two kinds of miss: "f128" sorts between "f127" and "f13", while "a" sorts ahead of every
  // stored name.
  EXPECT_EQ(many.GetID("f128"), -1);
  EXPECT_EQ(many.GetID("a"), -1);

  // Names are interned: equal names of two schemas are one pointer.
  DBFieldID other;
  other.NewField("c");
  EXPECT_EQ(other.GetName(0), id.GetName(2));
}

TEST(FieldID, MapAndTranslate) {
  DBFieldID a, b, empty;
  for (const char *n : {"x", "y", "z"}) a.NewField(n);
  for (const char *n : {"z", "x", "w"}) b.NewField(n);
  int map[3];
  // The map is indexed by the ids of b and holds those of a: z is 0 in b and 2 in a, so map[0] is
  // 2, and w is unknown to a, so map[2] is -1. The result is true when the ids differ.
  EXPECT_TRUE(a.MapIDs(map, &b));
  EXPECT_EQ(map[0], 2);
  EXPECT_EQ(map[1], 0);
  EXPECT_EQ(map[2], -1);
  // False means the ids already agree, but the map is filled in all the same.
  EXPECT_FALSE(a.MapIDs(map, &a));
  EXPECT_EQ(map[2], 2);
  DBFieldID a2 = a;
  EXPECT_FALSE(a2.MapIDs(map, &a));
  EXPECT_TRUE(empty.MapIDs(map, &a));
  EXPECT_EQ(map[0], -1);
  EXPECT_EQ(a.XlateID(&b, 0), 2);
  EXPECT_EQ(a.XlateID(&b, 2), -1);
  // Id 3 does not exist in b; it gives -1 just as the unknown name w does.
  EXPECT_EQ(a.XlateID(&b, 3), -1);
  EXPECT_EQ(a.XlateID(&a2, 1), 1);
}

TEST(FieldSort, AddPushGet) {
  DBFieldSort s;
  EXPECT_TRUE(s.AddSort(3));
  EXPECT_TRUE(s.AddSort(0, true));
  EXPECT_FALSE(s.AddSort(3, true));  // already listed
  EXPECT_FALSE(s.AddSort(-1));
  // An ascending entry is stored as id + 1 and a descending one as ~id, so field 3 becomes 4 and
  // field 0 descending becomes -1. That leaves 0 free to end the list.
  EXPECT_EQ(s.order[0], 4);
  EXPECT_EQ(s.order[1], ~0);
  bool desc = false;
  EXPECT_EQ(s.GetSort(1, &desc), 0);
  EXPECT_TRUE(desc);
  EXPECT_EQ(s.GetSort(2), -1);
  // Pushing a field already listed moves it to the front with the new direction, so the count
  // stays at 2.
  EXPECT_TRUE(s.PushSort(0));
  EXPECT_EQ(s.GetSort(0, &desc), 0);
  EXPECT_FALSE(desc);
  EXPECT_EQ(s.GetSort(1), 3);
  EXPECT_EQ(s.GetNSort(), 2);
  // Only 10 to 22 fit after the two entries present, which makes 15; order[15] stays 0 as the end
  // mark.
  for (int k = 10; k < 30; k++) s.AddSort(k);
  EXPECT_EQ(s.GetNSort(), 15);
  EXPECT_EQ(s.order[15], 0);
  EXPECT_TRUE(s.PushSort(99, true));
  EXPECT_EQ(s.GetNSort(), 15);
  EXPECT_EQ(s.GetSort(0), 99);
  EXPECT_EQ(s.GetSort(14), 21);  // the last entry fell off
  EXPECT_EQ(s.GetSort(15), -1);
}

TEST(FieldInfo, DefinitionRules) {
  DBFieldInfo fi;
  std::string longdesc(80, 'd');
  EXPECT_EQ(fi.Field("A", DBDTint, longdesc.c_str(), 0xffff), 0);
  const DBFDetails *d = fi.GetDetails(0);
  // 16129 is 0x3f01: of the 16 bits given, only bit 0 and bits 8 to 13 are kept.
  EXPECT_EQ(d->flags, 16129);
  EXPECT_EQ(std::string(d->descrip), longdesc.substr(0, 63));
  EXPECT_EQ(d->DisplayFormat, &DBformatInteger);
  EXPECT_EQ(fi.Field("B", DBDTstring), 1);
  // Without a description the field's name stands in for it.
  EXPECT_STREQ(fi.GetDetails(1)->descrip, "B");
  EXPECT_EQ(fi.GetDetails(1)->DisplayFormat, &DBformatString);
  EXPECT_EQ(fi.Field("A", DBDTfloat), 0);  // redefinition keeps the id
  EXPECT_EQ(fi.GetDetails(0)->DisplayFormat, &DBformatFloat);
  EXPECT_EQ(fi.GetDetails(2), nullptr);

  auto custom = [](char *buf, int, const DBField &) -> char * { return buf; };
  DBFieldInfo src;
  src.Field("B", DBDTstring, nullptr, 0, custom);
  src.Field("A", DBDTint, nullptr, 0, custom);  // type differs: not copied
  // Formats are matched by name and type, not by id: B is field 0 in src but field 1 here.
  fi.CopyFormat(&src);
  EXPECT_NE(fi.GetDetails(1)->DisplayFormat, &DBformatString);
  EXPECT_EQ(fi.GetDetails(0)->DisplayFormat, &DBformatFloat);
}

TEST(DisplayFormat, DefaultRoutines) {
  DBField i, neg, f, s, empty;
  i.Set(12345L);
  neg.Set(-12345L);
  f.Set(3.14159265f);
  s.Set("abcdef");
  DBField bad;
  bad.dt = 9, bad.nv = 1;  // a botched type
  // The length counts the terminating null, so "12345" needs 6. An integer that does not fit
  // becomes a lone sign, "+" or "-", rather than misleading digits, whereas floats lose precision
  // and strings are cut.
  struct Case {
    DBDisplayFormat *fn;
    const DBField *f;
    int len;
    const char *want;  // null: returns none
    const char *buf;   // the buffer afterwards
  } cases[] = {
      {DBformatInteger, &i, 6, "12345", "12345"},
      {DBformatInteger, &i, 5, "+", "+"},
      {DBformatInteger, &neg, 6, "-", "-"},
      {DBformatInteger, &f, 10, nullptr, ""},
      {DBformatFloat, &f, 10, "3.14159", "3.14159"},
      {DBformatFloat, &f, 5, "3.14", "3.14"},
      {DBformatFloat, &f, 2, "3", "3"},
      {DBformatString, &s, 4, "abc", "abc"},
      {DBformatString, &empty, 4, nullptr, ""},
      {DBformatUnknown, &s, 10, "abcdef", "abcdef"},
      {DBformatUnknown, &i, 10, "12345", "12345"},
      {DBformatUnknown, &bad, 5, nullptr, "BADT"},
      {DBformatUnknown, &i, 1, nullptr, "untouched"},
  };
  for (const Case &c : cases) {
    // Refilled for each case, so that a routine that writes nothing can be told from one that
    // stores an empty string.
    char buf[16] = "untouched";
    char *r = c.fn(buf, c.len, *c.f);
    if (c.want)
      EXPECT_STREQ(r, c.want);
    else
      EXPECT_EQ(r, nullptr);
    EXPECT_STREQ(buf, c.buf);
  }
  EXPECT_EQ(DBformatString(nullptr, 10, s), nullptr);
  // Empties the field again, so that it is not destroyed holding a value of a type that does not
  // exist.
  bad.nv = 0;
}

TEST(FieldInfo, InfoBlockRoundTrip) {
  DBFieldInfo fi;
  fi.Field("File", DBDTstring, "File name", DBFDindex | 2048);
  fi.Field("Size", DBDTint, "Bytes", DBFDindex);
  fi.Field("Keys", DBDTstring, "", DBFDmulti);
  fi.Field("Gain", DBDTfloat, "Gain, in stops");
  fi.Field("Any", DBDTunknown, "Dropped when read");
  // Field 1 descending is written as ~1 = -2 and field 0 ascending as 1, followed by the closing
  // 0.
  fi.SortOrder().AddSort(1, true);
  fi.SortOrder().AddSort(0);
  std::stringstream ss;
  EXPECT_EQ(fi.WriteInfo(&ss, 1), 5);
  EXPECT_EQ(ss.str(),
            "\tSortOrder = -2 1 0\n"
            "\t\"File\",\t6144,\tstring,\t\"File name\"\n"
            "\t\"Size\",\t4096,\tint,\t\"Bytes\"\n"
            "\t\"Keys\",\t1,\tstring,\t\"\"\n"
            "\t\"Gain\",\t0,\tfloat,\t\"Gain, in stops\"\n"
            "\t\"Any\",\t0,\tunknown,\t\"Dropped when read\"\n");
  // Without the unknown field, the block reads back whole.
  std::string text = ss.str();
  // The cut is needed because ReadInfo rejects the type "unknown", which WriteInfo does write.
  text = text.substr(0, text.find("\t\"Any\"")) + "# a comment\n}\nNext";
  std::istringstream is(text);
  DBFieldInfo back;
  EXPECT_EQ(back.ReadInfo(&is), 4);
  EXPECT_EQ(back.GetNFields(), 4);
  for (int id = 0; id < 4; id++) {
    EXPECT_STREQ(back.GetName(id), fi.GetName(id));
    EXPECT_EQ(back.GetDetails(id)->dtype, fi.GetDetails(id)->dtype);
    EXPECT_EQ(back.GetDetails(id)->flags, fi.GetDetails(id)->flags);
    EXPECT_STREQ(back.GetDetails(id)->descrip, fi.GetDetails(id)->descrip);
  }
  EXPECT_EQ(back.SortOrder().GetSort(0), 1);
  // Reading stops just after the line with the closing brace, so whatever follows the block is
  // still in the stream.
  EXPECT_EQ(is.get(), 'N');
}

TEST(FieldInfo, InfoBlockErrors) {
  // A failure returns minus the number of fields read before it, but at least 1 in size: a fault
  // in the first or second field gives -1, and one in the third gives -2. Since many faults share
  // -1, the message is checked too.
  struct Case {
    const char *text;
    int want;
    const char *reason;
  } cases[] = {
      {"Other = 1\n", -1, "Expected sort order"},
      {"SortOrder = 0\n\"A\",\t0,\tint,\t\"a\"\n", -1, "Unexpected EOF"},
      {"SortOrder = 0\nx\n", -1, "Expected quote for field name"},
      {"SortOrder = 0\n\"\",\t0,\tint,\t\"a\"\n}\n", -1, "Missing field name"},
      {"SortOrder = 0\n\"A\",\t0,\tint,\t\"a\"\n\"A\",\t0,\tint,\t\"a\"\n}\n", -1,
       "Duplicate field"},
      {"SortOrder = 0\n\"A\",\tx,\tint,\t\"a\"\n}\n", -1, "Missing flags"},
      {"SortOrder = 0\n\"A\",\t0,\tbool,\t\"a\"\n}\n", -1, "Unknown data type"},
      {"SortOrder = 0\n\"A\",\t0,\tunknown,\t\"a\"\n}\n", -1, "Unknown data type"},
      {"SortOrder = 0\n\"A\",\t0,\tint\n", -1, "Missing data type"},
      {"SortOrder = 0\n\"A\",\t0,\tint,\t\t\t\t\t\t\t\t\"a\"\n}\n", -1,
       "Expected quote for field description"},
      {"SortOrder = 0\n\"A\",\t0,\tint,\t\"a\n}\n", -1, "Cannot read field description"},
      {"SortOrder = 0\n\"A\",\t0,\tint,\t\"a\"\n\"B\",\t0,\tint,\t\"b\"        x\n}\n", -1,
       "Syntax error after description"},
      {"SortOrder = 0\n\"A\",\t0,\tint,\t\"a\"\n\"B\",\t1,\tfloat,\t\"b\"\n\"C\",\t0,\tint\n", -2,
       "Missing data type"},
  };
  for (const Case &c : cases) {
    ResetMessages();
    std::istringstream is(c.text);
    DBFieldInfo fi;
    EXPECT_EQ(fi.ReadInfo(&is), c.want) << c.text;
    EXPECT_EQ(LastMessage(DMCdata), std::string(c.reason) + " in DBFieldInfo::ReadInfo") << c.text;
  }
  // A name over 63 characters cannot be read.
  std::istringstream is("SortOrder = 0\n\"" + std::string(64, 'n') + "\",\t0,\tint,\t\"a\"\n}\n");
  DBFieldInfo fi;
  EXPECT_EQ(fi.ReadInfo(&is), -1);
}

TEST(FieldInfo, NameLineSchemaTakesAnything) {
  std::istringstream is("A\tB_2\t\tC\n");
  DBFieldInfo fi;
  // A separator of 0 asks Read to find it in the line and store it here.
  char sep = 0;
  EXPECT_EQ(fi.Read(&is, &sep), 3);  // the empty name is skipped
  EXPECT_EQ(sep, '\t');
  EXPECT_EQ(fi.GetDetails(2)->dtype, DBDTunknown);
  EXPECT_TRUE(fi.GetDetails(2)->flags & DBFDmulti);
  std::istringstream given("A,B\n");
  sep = ',';  // a separator the caller gives is taken as it is
  EXPECT_EQ(fi.Read(&given, &sep), 2);
}

}  // namespace
