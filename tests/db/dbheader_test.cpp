// Header variables (grammar, limits, string lists, writing) and the database
// header (defaults, magic, attach, change detection, sync, derived headers).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dbtestutil.h"
#include "testutil.h"

namespace {

using dbtest::LastMessage;
using dbtest::ResetMessages;

// Copies the values out, since the list keeps them in one shared buffer that later edits move. A
// negative nset, the mark of an unreadable value, gives an empty vector.
std::vector<std::string> Strings(const DBHeaderLink &l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.nset; i++) out.push_back(l.GetSVal(i));
  return out;
}

// Each new link takes the previous head as its successor, so the last one made, Unset, is the
// head. The expected text shows that writing runs the other way, from Names on.
TEST(HeaderLink, WritesEachType) {
  char names[64] = {};
  int ints[3] = {4, -5, 6};
  float floats[2] = {0.5f, 1e20f};
  DBHeaderLink *chain = new DBHeaderLink("Names", names, sizeof names);
  chain = new DBHeaderLink("Ints", ints, 3, chain);
  chain = new DBHeaderLink("Floats", floats, 2, chain);
  chain = new DBHeaderLink("Unset", ints, 3, chain);
  // SetVal finds the variable by the address of its storage, so it can be called on any chain that
  // holds the link. Repeated calls append; with their terminators the five strings take 5 + 10 +
  // 13 + 5 + 1 = 34 of the 64 bytes.
  for (const char *s : {"word", "two words", "say \"hi\" now", "it's", ""})
    EXPECT_TRUE(chain->SetVal(names, s));
  // The arrays were filled directly, without SetVal, so the number of values in use has to be set
  // by hand.
  chain->FindVar("Ints")->nset = 3;
  chain->FindVar("Floats")->nset = 2;
  std::ostringstream os;
  // The result counts values, not lines: 5 strings, 3 integers and 2 floats make 10, though only
  // seven lines come out. Unset has no values and writes no line.
  EXPECT_EQ(chain->WriteVars(&os, 1), 10);
  EXPECT_EQ(os.str(),
            "\tNames = word\n"
            "\tNames = \"two words\"\n"
            "\tNames = 'say \"hi\" now'\n"
            "\tNames = \"it's\"\n"
            "\tNames = \"\"\n"
            "\tInts = 4 -5 6\n"
            "\tFloats = 0.5 1e+20\n");
  EXPECT_EQ(chain->GetNSet(), 10);
  // The bound goes by capacity, not by the values set, so Unset adds its 93 as well: 93 + 90 + 68
  // + 93 = 344. A string variable counts its whole buffer once, a numeric one its name and a fixed
  // allowance per element.
  EXPECT_EQ(chain->GetMaxLength(), (5 + 64 + 24) + (4 + 26) * 3 + (6 + 28) * 2 + (5 + 26) * 3);
  // One unreadable variable turns the count of the whole chain into -1, whatever the others hold;
  // Clear takes that mark away too.
  chain->FindVar("Unset")->nset = -1;
  EXPECT_EQ(chain->GetNSet(), -1);
  chain->Clear();
  EXPECT_EQ(chain->GetNSet(), 0);
  EXPECT_EQ(chain->FindVar("ints"), nullptr);  // names are case-sensitive
  delete chain;
}

TEST(HeaderLink, ReadsValues) {
  char strs[40];
  int ints[3];
  float fl[2];
  struct Case {
    const char *text;  // the rest of a line after "Name = "
    DBDataType type;
    // What ReadVal returns: the number of values in the text, which may exceed the number kept, or
    // -1 for a refused line. "1 2 3 4 5" returns 5 while nset stays at the capacity of 3.
    int result;
    // The values left in storage, as text, so that one table serves all three types.
    std::vector<std::string> want;
  } cases[] = {
      {"1 2 3\n", DBDTint, 3, {"1", "2", "3"}},
      {"1 2 3 4 5\n", DBDTint, 5, {"1", "2", "5"}},  // full: the last one replaces
      {"7\r\n", DBDTint, 1, {"7"}},
      {"1 x\n", DBDTint, -1, {}},
      {"1.5\n", DBDTint, -1, {}},
      {"99999999999\n", DBDTint, -1, {}},
      {"2.5 -1e3\n", DBDTfloat, 2, {"2.5", "-1000"}},
      {"2.5f\n", DBDTfloat, -1, {}},
      {"bare 'single q' \"double q\"\n", DBDTstring, 3, {"bare", "single q", "double q"}},
      {"\"over\nthe line\" next\n", DBDTstring, 2, {"overthe line", "next"}},
      {"\"\"\n", DBDTstring, 1, {""}},
      {"\"never closed\nat all\n", DBDTstring, -1, {}},
  };
  for (const Case &c : cases) {
    DBHeaderLink *l;
    if (c.type == DBDTint)
      l = new DBHeaderLink("V", ints, 3);
    else if (c.type == DBDTfloat)
      l = new DBHeaderLink("V", fl, 2);
    else
      l = new DBHeaderLink("V", strs, sizeof strs);
    std::istringstream is(c.text);
    EXPECT_EQ(l->ReadVal(&is), c.result) << c.text;
    std::vector<std::string> got;
    // After a failure only nset is checked, as the storage then holds no values to rely on.
    if (c.result >= 0) {
      for (int i = 0; i < l->nset; i++) {
        std::ostringstream v;
        if (c.type == DBDTint)
          v << ints[i];
        else if (c.type == DBDTfloat)
          v << fl[i];
        else
          v << l->GetSVal(i);
        got.push_back(v.str());
      }
      EXPECT_EQ(got, c.want) << c.text;
    } else {
      EXPECT_EQ(l->nset, -1) << c.text;
    }
    delete l;
  }
}

TEST(HeaderLink, LongInputIsCutOrRefused) {
  char strs[8192];
  DBHeaderLink l("V", strs, sizeof strs);
  ResetMessages();
  std::istringstream longline(std::string(2000, 'x') + "\nV = ok\n");
  EXPECT_EQ(l.ReadVal(&longline), -1);
  EXPECT_EQ(LastMessage(DMCdata), "Could not read value for V in DB header");
  // A refused value must still leave the stream at the start of the next line, or the rest of the
  // long line would be taken for variables.
  EXPECT_EQ(longline.get(), 'V');  // the whole long line was consumed

  // A quoted value over several lines is cut to 4095 characters.
  std::string text = "\"";
  // Ten lines of 900 characters make 9000, and the line breaks inside quotes are dropped. The
  // buffer holds 8192 bytes, so the cut at 4095 comes from the reader's own limit and not from the
  // storage.
  for (int k = 0; k < 10; k++) text += std::string(900, 'a' + k) + "\n";
  text += "\"\n";
  std::istringstream quoted(text);
  EXPECT_EQ(l.ReadVal(&quoted), 1);
  EXPECT_EQ(strlen(l.GetSVal(0)), 4095u);

  // Variable names over 127 characters are refused.
  std::istringstream name(std::string(200, 'N') + " = 1\n");
  ResetMessages();
  EXPECT_EQ(l.ScanVar(&name), nullptr);
  EXPECT_EQ(LastMessage(DMCdata), "Variable name longer than 127 characters in DB header");
}

// ScanVar returns the link it has read, or null at a closing brace, at an error or at the end of
// the input. An unknown variable is only a warning: its value is skipped, braces and quotes
// included, and the scan goes on to V.
TEST(HeaderLink, ScanErrorsAndUnknownVariables) {
  int v[2] = {0, 0};
  struct Case {
    const char *text;
    bool found;
    DMsgClass cls;
    const char *msg;
  } cases[] = {
      {"", false, DMCdata, "Unexpected EOF in DB header"},
      {"  # comment\n// another\n  V = 3\n", true, DMCnerr, nullptr},
      {"}\nV = 3\n", false, DMCnerr, nullptr},
      {"9V = 3\n", false, DMCdata, "Unexpected character ('9') in DB header"},
      {"V 3\n", false, DMCdata, "Missing '=' in DB header assignment for V"},
      {"V =\nW = 1\n", false, DMCdata, "Missing value for V in DB header assignment"},
      {"V =  ", false, DMCdata, "Unexpected EOF in DB header"},
      {"Other = { a {\n \"}\" nested }\n  more\n} // Other\nV = 3\n", true, DMCwarning,
       "Unrecognized DB header variable: Other"},
      {"Other = 'quoted\nover lines' tail\nV = 3\n", true, DMCwarning,
       "Unrecognized DB header variable: Other"},
      {"Other = plain words\nV = 3\n", true, DMCwarning, "Unrecognized DB header variable: Other"},
      {"Other = { never closed\n", false, DMCdata, "Unexpected EOF in DB header"},
  };
  for (const Case &c : cases) {
    ResetMessages();
    DBHeaderLink l("V", v, 2);
    std::istringstream is(c.text);
    DBHeaderLink *got = l.ScanVar(&is);
    EXPECT_EQ(got == &l, c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(v[0], 3) << c.text;
      // Reset so that the next case cannot pass on the 3 left by this one.
      v[0] = 0;
    }
    if (c.msg) {
      EXPECT_EQ(LastMessage(c.cls), c.msg) << c.text;
    }
  }
  ResetMessages();
  // The quoted brace does not count and the inner pair closes itself, so the outer brace is still
  // open when the input ends.
  std::istringstream open("{ a \"}\" { b } \n");
  DBHeaderLink::SkipVal(&open);
  EXPECT_EQ(LastMessage(DMCwarning), "Expected '}' in DB header");
}

TEST(HeaderLink, StringListOperations) {
  char buf[16];
  DBHeaderLink l("L", buf, sizeof buf);
  EXPECT_TRUE(l.SetVal(buf, "abc"));
  EXPECT_TRUE(l.SetVal(buf, "de"));
  EXPECT_TRUE(l.SetVal(buf, "fgh"));  // 4 + 3 + 4 = 11 bytes
  EXPECT_EQ(Strings(l), (std::vector<std::string>{"abc", "de", "fgh"}));
  EXPECT_TRUE(l.SetVal(buf, "ijklmn"));  // does not fit at the end: replaces "fgh"?
  // 7 bytes fit from offset 7 (16 - 7 = 9) but not from 11: it takes the
  // place of "fgh" and the list ends there.
  EXPECT_EQ(Strings(l), (std::vector<std::string>{"abc", "de", "ijklmn"}));
  // The 19 characters are more than the buffer can hold, so 15 of them and the terminator remain
  // and the earlier values are gone.
  EXPECT_TRUE(l.SetVal(buf, "0123456789abcdefXYZ"));  // fills the buffer: cut, alone
  EXPECT_EQ(Strings(l), (std::vector<std::string>{"0123456789abcde"}));

  // Setting the count to zero is enough to empty the list; the bytes left in the buffer no longer
  // matter.
  l.nset = 0;
  EXPECT_TRUE(l.InsertSVal("b", 0));
  EXPECT_TRUE(l.InsertSVal("a", 0));
  // An index equal to the count appends. With three values then in the list, index 3 would still
  // be accepted but 4 is refused.
  EXPECT_TRUE(l.InsertSVal("c", 2));
  EXPECT_FALSE(l.InsertSVal("x", 4));
  EXPECT_TRUE(l.InsertSVal("long1", 1));
  EXPECT_FALSE(l.InsertSVal("toolong", 0));  // 6 + 5 + 8 > 16
  EXPECT_EQ(Strings(l), (std::vector<std::string>{"a", "long1", "b", "c"}));
  EXPECT_EQ(l.FindSVal("b"), 2);
  EXPECT_EQ(l.FindSVal("B"), -1);
  // Index 1 removes "long1" and -1 stands for the last value, here "c"; an index past the end is
  // refused and changes nothing.
  EXPECT_TRUE(l.DeleteSVal(1));
  EXPECT_TRUE(l.DeleteSVal(-1));
  EXPECT_FALSE(l.DeleteSVal(5));
  EXPECT_EQ(Strings(l), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l.GetSVal(2), nullptr);
  // The argument points into the buffer that the insertion shifts, so the value must survive the
  // move of its own bytes.
  EXPECT_TRUE(l.InsertSVal(l.GetSVal(1), 0));  // a value from the list itself
  EXPECT_EQ(Strings(l), (std::vector<std::string>{"b", "a", "b"}));

  int n[2];
  DBHeaderLink il("I", n, 2, nullptr);
  EXPECT_FALSE(il.InsertSVal("x", 0));
  EXPECT_TRUE(il.SetVal(n, 1));
  EXPECT_TRUE(il.SetVal(n, 2));
  // A full integer list behaves like a full string list: the new value replaces the last one,
  // leaving 1 and 3.
  EXPECT_TRUE(il.SetVal(n, 3));
  EXPECT_EQ(il.nset, 2);
  EXPECT_EQ(n[1], 3);
  EXPECT_FALSE(il.SetVal(buf, "x"));  // not storage of this chain
}

// A header as a catalog might derive it: a string list, an integer list and
// a record list in an opaque block.
class TestHeader : public DBHeader {
 public:
  // The links hold the addresses of members of this object, so the storage must stay in place as
  // long as the chain is used.
  TestHeader() {
    cams_fi.Field("Model", DBDTstring);
    cams_fi.Field("Gain", DBDTfloat, nullptr, DBFDmulti);
    cams.Init(&cams_fi, 0);
    hvars = new DBHeaderLink("Recent", recent, sizeof recent, hvars);
    hvars = new DBHeaderLink("Counts", counts, 4, hvars);
    hvars = new DBHeaderLink("Cameras", this, WriteCams, ReadCams, 4000, hvars);
  }
  // Syncs here, while the variables and the record list still exist. By the time the base
  // destructor runs they are destroyed, and writing them would read dead storage.
  ~TestHeader() override { Sync(); }
  // The camera block is written by a callback and has no values to count, so its nset is set to 1
  // to mark it as present. The constructor must have linked Cameras before this runs.
  void SetDefaults() override {
    DBHeader::SetDefaults();
    hvars->FindVar("Cameras")->nset = 1;
  }
  static int WriteCams(void *o, std::ostream *os, int) {
    return static_cast<TestHeader *>(o)->cams.Write(os, '|');
  }
  // Starts from an empty list, then expects the closing brace right after the records. The rest of
  // that line, such as a trailing comment, is skipped so that the scan resumes at the next
  // variable. Any failure returns -1.
  static int ReadCams(void *o, std::istream *is) {
    auto *h = static_cast<TestHeader *>(o);
    h->cams.Init(&h->cams_fi, 0);
    int n = h->cams.Read(is);
    if (n < 0 || is->get() != '}') return -1;
    is->ignore(1 << 20, '\n');
    return n;
  }
  char recent[256] = {};
  int counts[4] = {};
  // Declared before the list that points to it, so it is destroyed after the list.
  DBFieldInfo cams_fi;
  DBRecordList cams;
};

TEST(Header, DefaultsAndStandardSize) {
  DBHeader h;
  EXPECT_TRUE(h.ReadOnly());
  EXPECT_EQ(h.InfoSize(), 20919);
  std::stringstream empty;
  // Attach returns the header size, or 0 when it refuses the stream. An empty stream is accepted
  // only when it may be written, since a new header has to be stored in it.
  EXPECT_EQ(h.Attach(&empty, true), 0);  // read-only and empty: refused
  std::stringstream file;
  EXPECT_EQ(h.Attach(&file, false), 20919);
  EXPECT_STREQ(h.GetSoftware(), "(unknown)");
  EXPECT_FALSE(h.ReadOnly());
  // A new header counts as changed until the first Sync has written it.
  EXPECT_TRUE(h.HasChanged());
  EXPECT_EQ(h.NeedByteSwap(), h.BigEndianFile() != DBHeader::bigendian);
  EXPECT_TRUE(h.Sync());
  EXPECT_FALSE(h.HasChanged());
  std::string text = file.str();
  ASSERT_EQ(text.size(), 20919u);
  std::string want = std::string(DBHeader::magic) +
                     "Software = (unknown)\n"
                     "FieldSize = 8\n"
                     "FieldsPerBlock = 8192\n"
                     "BigEndian = " +
                     (DBHeader::bigendian ? "1" : "0") +
                     "\n"
                     "HeaderSize = 20919\n"
                     "FieldInfo = {\n"
                     "\tSortOrder = 0\n"
                     "} // FieldInfo\n"
                     "}\t// CTLG\n";
  EXPECT_EQ(text.substr(0, want.size()), want);
  // The rest of the region is padded with newlines, which leaves room for the header to grow
  // without moving the data behind it.
  EXPECT_EQ(text.find_first_not_of('\n', want.size()), std::string::npos);

  // The written header, with its empty schema, opens again.
  std::stringstream reopened(text);
  DBHeader again;
  EXPECT_EQ(again.Attach(&reopened, false), 20919);
  EXPECT_EQ(again.GetNFields(), 0);
  EXPECT_FALSE(again.HasChanged());

  DBHeader other;
  std::stringstream junk("not a database\n");
  EXPECT_EQ(other.Attach(&junk, false), 0);
  EXPECT_EQ(other.GetStream(), nullptr);
  EXPECT_EQ(junk.str(), "not a database\n");
}

TEST(Header, WriteParseRoundTripWithDerivedVariables) {
  testutil::TempDir dir;
  std::string path = dir.file("db.ctg");
  { std::ofstream create(path); }
  {
    // Opening for both input and output without truncation needs an existing file, hence the empty
    // one made above. The stream is declared before the header because the header's destructor
    // still syncs to it.
    std::fstream fs(path, std::ios::in | std::ios::out | std::ios::binary);
    TestHeader h;
    ASSERT_GT(h.Attach(&fs, false), 0);
    h.Field("File", DBDTstring, "File name", DBFDindex);
    h.Field("Keys", DBDTstring, "Keywords", DBFDmulti);
    h.Field("Size", DBDTint, "Bytes", 256);
    h.SortOrder().AddSort(2, true);
    h.GetVars()->SetVal(h.recent, "Summer 2026");
    h.GetVars()->SetVal(h.recent, "plain");
    h.GetVars()->SetVal(h.recent, "it's \"mixed\"");
    h.counts[0] = 3, h.counts[1] = -4;
    h.GetVars()->FindVar("Counts")->nset = 2;
    DBRecord &cam = h.cams.NewRecord();
    // Contains the '|' that WriteCams passes as separator, a tab and quotes, all of which must
    // come back unchanged.
    cam.SetField(0, "Model | X\t\"2\"");
    float gains[] = {1.0f, 2.5f};
    cam.SetField(1, gains, 2);
    EXPECT_TRUE(h.HasChanged());
    EXPECT_TRUE(h.Sync());
  }
  std::fstream fs(path, std::ios::in | std::ios::out | std::ios::binary);
  TestHeader h;
  // Attached read-only on a stream that could be written, so the refused Sync below is due to the
  // header's own flag.
  int size = h.Attach(&fs, true);
  EXPECT_EQ(size, h.InfoSize());
  EXPECT_EQ(h.GetNFields(), 3);
  EXPECT_EQ(h.GetID("Keys"), 1);
  EXPECT_EQ(h.GetDetails(2)->flags, 256);
  EXPECT_STREQ(h.GetDetails(0)->descrip, "File name");
  EXPECT_EQ(h.SortOrder().GetSort(0), 2);
  DBHeaderLink *recent = h.GetVars()->FindVar("Recent");
  // Both quote characters cannot be written: the double ones become single.
  EXPECT_EQ(Strings(*recent), (std::vector<std::string>{"Summer 2026", "plain", "it's 'mixed'"}));
  EXPECT_EQ(h.GetVars()->FindVar("Counts")->nset, 2);
  EXPECT_EQ(h.counts[1], -4);
  ASSERT_EQ(h.cams.GetSize(), 1);
  EXPECT_STREQ(h.cams[0][0].GetString(0), "Model | X\t\"2\"");
  EXPECT_FLOAT_EQ(h.cams[0][1].GetFloat(1), 2.5f);
  EXPECT_FALSE(h.HasChanged());
  EXPECT_TRUE(h.ReadOnly());
  h.Field("New", DBDTint);
  EXPECT_TRUE(h.HasChanged());
  EXPECT_FALSE(h.Sync());  // read-only
}

// A valid header text with a chosen body, padded to its HeaderSize.
std::string HeaderText(const std::string &body, int size) {
  // The size is written as given, even if the text is longer; padding is added only when there is
  // room. A size that is too small therefore makes a header that contradicts itself.
  std::string t =
      std::string(DBHeader::magic) + "Software = test\nFieldSize = 8\n" + body +
      "HeaderSize = " + std::to_string(size) +
      "\nFieldInfo = {\n\tSortOrder = 0\n\t\"A\",\t0,\tint,\t\"a\"\n} // FieldInfo\n}\t// CTLG\n";
  if (static_cast<int>(t.size()) < size) t.append(size - t.size(), '\n');
  return t;
}

TEST(Header, RefusesBadHeaders) {
  struct Case {
    std::string text;
    int want;
  } cases[] = {
      {HeaderText("FieldsPerBlock = 8192\n", 600), 600},
      {HeaderText("FieldsPerBlock = 4096\n", 600), 0},
      {HeaderText("FieldsPerBlock = 8192\nUnknown = {\n  \"x\" { y }\n}\n", 600), 600},
      {HeaderText("FieldsPerBlock = 8192\n", 100), 0},  // the text runs past HeaderSize
      {HeaderText("FieldsPerBlock = 8192\nFieldSize = 8 x\n", 600), 0},
      {std::string(DBHeader::magic) + "FieldSize = 8\n}\n", 0},  // no size, no schema
  };
  for (const Case &c : cases) {
    std::stringstream ss(c.text);
    DBHeader h;
    EXPECT_EQ(h.Attach(&ss, false), c.want) << c.text.substr(0, 200);
  }
}

TEST(Header, SyncWritesOnlyChangesAndRefusesOverflow) {
  std::string text = HeaderText("FieldsPerBlock = 8192\n", 0);
  // The first call, with size 0, only measures the text. A three-digit size takes two characters
  // more than that "0", so the second header fills its region exactly, with no padding left.
  text = HeaderText("FieldsPerBlock = 8192\n", static_cast<int>(text.size()) + 2);
  int size = static_cast<int>(text.size());
  std::stringstream ss(text);
  DBHeader h;
  ASSERT_EQ(h.Attach(&ss, false), size);
  // Mark the region: an unchanged header is not rewritten.
  ss.seekp(size - 1);
  // Overwrites the last byte of the region behind the header's back; a rewrite would replace the
  // mark.
  ss.put('#');
  EXPECT_TRUE(h.Sync());
  EXPECT_EQ(ss.str()[size - 1], '#');

  ResetMessages();
  DBHeader g;
  std::stringstream ss2(text);
  ASSERT_EQ(g.Attach(&ss2, false), size);
  g.Field("MuchLongerFieldName", DBDTstring, "with a description that does not fit");
  EXPECT_FALSE(g.Sync());
  EXPECT_EQ(LastMessage(DMCparameter), "Database header overflowed");
  // The overflow has to be noticed before the first byte goes out, or the old header would be lost
  // as well.
  EXPECT_EQ(ss2.str(), text);  // nothing was written
}

// Inputs found by fuzzing, kept as they were found.
std::string RegressionInput(const char *name) {
  // A file that cannot be opened gives an empty string, which is why the callers first assert that
  // there is input.
  std::ifstream in(std::filesystem::path(OSTRAVUE_TEST_SRC) / "regress" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Header, CutShortHeaderIsRefusedAndDestroyedSafely) {
  // A header text without its closing line whose HeaderSize (2) is smaller
  // than its text: it was taken, and the failing syncs of the destructors
  // then reached the derived header's variables after their destruction.
  std::string input = RegressionInput("header-short-size.txt");
  ASSERT_FALSE(input.empty());
  std::stringstream file(std::string(DBHeader::magic) + input);
  // Made on the heap so that the destructor runs at a chosen point, while the stream still exists.
  auto *h = new TestHeader;
  EXPECT_EQ(h->Attach(&file, false), 0);
  delete h;
}

TEST(Header, UnchangedHugeHeaderIsNotRewritten) {
  // A HeaderSize of 836883676 in a 200-byte file. Syncing a changed header
  // pads the region to that size (written in chunks); an unchanged one must
  // not be written at all, not even by the destructor.
  std::string input = RegressionInput("header-huge-size.txt");
  ASSERT_FALSE(input.empty());
  std::stringstream file(std::string(DBHeader::magic) + input);
  auto *h = new TestHeader;
  EXPECT_EQ(h->Attach(&file, false), 836883676);
  EXPECT_FALSE(h->HasChanged());
  EXPECT_TRUE(h->Sync());
  delete h;
  // Compared after the delete, so that the destructor's own Sync is covered too.
  EXPECT_EQ(file.str(), std::string(DBHeader::magic) + input);
}

TEST(Header, DerivedHeaderWhoseSyncFailsIsDestroyedSafely) {
  std::string text = HeaderText("FieldsPerBlock = 8192\n", 0);
  // Of the 80 extra bytes two go to the longer size number, which leaves 78 of padding.
  text = HeaderText("FieldsPerBlock = 8192\n", static_cast<int>(text.size()) + 80);
  std::stringstream file(text);
  auto *h = new TestHeader;
  ASSERT_GT(h->Attach(&file, false), 0);
  // Each value takes 26 bytes, so nine fit in the 256 of the buffer and later ones replace the
  // last. Written out, nine times 25 characters are far more than the padding can take.
  for (int k = 0; k < 20; k++) h->GetVars()->SetVal(h->recent, "a value that will not fit");
  EXPECT_FALSE(h->Sync());
  delete h;  // syncs again in its own destructor only
  EXPECT_EQ(file.str(), text);
}

TEST(HeaderLink, NulBytesMakeAValueUnreadable) {
  int v[2];
  DBHeaderLink l("V", v, 2);
  // The explicit length keeps the text from ending at the embedded NUL; the sixth byte is the
  // literal's own terminator.
  std::istringstream is(std::string("1\0 2\n", 6));
  EXPECT_EQ(l.ReadVal(&is), -1);
}

}  // namespace
