// The text form of fields: writing, reading with every rule of the grammar,
// and round trips.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dbtestutil.h"

namespace {

using dbtest::Text;

// Sends fields through string streams in both directions and checks the text, the stream state and
// the character left behind. Reading is table-driven; each case starts from a field that already
// has a value and ends by looking at the next character, which shows exactly where the reader
// stopped. Limits and round trips follow, the latter comparing a field with what is read back from
// its own text.
std::vector<std::string> Values(const DBField &f) {
  std::vector<std::string> out;
  for (int i = 0; i < f.GetNV(); i++) out.push_back(f.GetString(i));
  return out;
}

TEST(FieldText, Writes) {
  DBField i;
  long iv[] = {1, 2, 3};
  i.Set(iv, 3);
  EXPECT_EQ(Text(i), "1,2,3");
  DBField f(1.5f);
  EXPECT_EQ(Text(f), "1.500000e+00");
  DBField s;
  s.Set("q\"t\tb\\n\nr\r");
  EXPECT_EQ(Text(s), "\"q\\\"t\\tb\\\\n\\nr\\r\"");
  EXPECT_EQ(Text(DBField()), "");

  // The stream's own float format is restored.
  std::ostringstream os;
  // The field is written in its fixed form despite this precision, and the plain number after it
  // must still come out with three digits.
  os.precision(3);
  os << f << ' ' << 2.0 / 3;
  EXPECT_EQ(os.str(), "1.500000e+00 0.667");
}

struct ReadCase {
  const char *text;
  // A value that runs into the end of the stream is kept although the fail state is set, so this
  // can be false with values present.
  bool ok;                        // fail state not set
  DBDataType dt;                  // when ok
  std::vector<std::string> want;  // values when ok (GetString form)
  int next;                       // the next character left in the stream
};

TEST(FieldText, ReadsEveryRule) {
  const ReadCase cases[] = {
      {"1,2.5\n", true, DBDTfloat, {"1.0000000e+00", "2.5000000e+00"}, '\n'},
      {"1, 2.5\n", false, DBDTunknown, {}, ' '},
      {"\"\"\t", true, DBDTstring, {""}, '\t'},
      {"-12,+3\t", true, DBDTint, {"-12", "3"}, '\t'},
      {".5e1\n", true, DBDTfloat, {"5.0000000e+00"}, '\n'},
      {"7E2\n", true, DBDTfloat, {"7.0000000e+02"}, '\n'},
      {"\"a\\tb\\\\c\\\"d\\x\"\n", true, DBDTstring, {"a\tb\\c\"dx"}, '\n'},
      {"\"line\\\none\"\n", true, DBDTstring, {"lineone"}, '\n'},    // continuation
      {"\"line\\\r\none\"\n", true, DBDTstring, {"lineone"}, '\n'},  // CR then LF
      {"\"a\",\"b\"}", true, DBDTstring, {"a", "b"}, '}'},
      {"\"a\",1\n", false, DBDTunknown, {}, '1'},
      {"3,\n", false, DBDTunknown, {}, '\n'},
      {"abc\n", false, DBDTunknown, {}, 'a'},
      {"\tx", false, DBDTunknown, {}, '\t'},
      {"", false, DBDTunknown, {}, EOF},
      {"\"open", false, DBDTstring, {"open"}, EOF},  // value kept, stream failed at the end
      {"5", false, DBDTint, {"5"}, EOF},
  };
  for (const ReadCase &c : cases) {
    std::istringstream is(c.text);
    DBField f;
    // The old value shows that a refused read empties the field instead of leaving it as it was.
    f.Set("previous");
    is >> f;
    EXPECT_EQ(!is.fail(), c.ok) << c.text;
    if (c.ok || c.dt != DBDTunknown) {
      EXPECT_EQ(f.GetDT(), c.dt) << c.text;
      EXPECT_EQ(Values(f), c.want) << c.text;
    } else {
      EXPECT_EQ(f.GetNV(), 0) << c.text;
    }
    // A failed stream returns EOF from get, so the state is cleared before looking at the next
    // character.
    is.clear();
    EXPECT_EQ(is.get(), c.next) << c.text;
  }
}

TEST(FieldText, ValueAndBufferLimits) {
  // 512 values are read; a comma after the 512th is left with the fail state.
  std::string text;
  // Writes 0 to 512, one value more than a field can take.
  for (int k = 0; k < 513; k++) text += (k ? "," : "") + std::to_string(k);
  text += "\n";
  std::istringstream is(text);
  DBField f;
  is >> f;
  EXPECT_TRUE(is.fail());
  EXPECT_EQ(f.GetNV(), 512);
  EXPECT_EQ(f.GetInt(511), 511);
  is.clear();
  EXPECT_EQ(is.get(), ',');

  // A value that overflows the 8192-byte buffer is dropped.
  std::string big = "\"short\",\"" + std::string(9000, 'x') + "\"\n";
  std::istringstream bs(big);
  DBField g;
  bs >> g;
  EXPECT_TRUE(bs.fail());
  // The value before the oversized one survives.
  EXPECT_EQ(Values(g), (std::vector<std::string>{"short"}));

  std::string digits(10000, '7');
  std::istringstream ds(digits);
  // The only value is too long, so nothing is stored, and "short" from the read before is gone
  // too.
  ds >> g;
  EXPECT_TRUE(ds.fail());
  EXPECT_EQ(g.GetNV(), 0);
}

TEST(FieldText, RoundTripsAllTypesAndAwkwardStrings) {
  std::vector<DBField> fields(7);
  // The smallest 32-bit int is written as a subtraction because the literal 2147483648 need not
  // fit a long.
  long iv[] = {0, -2147483647L - 1, 2147483647L, 42};
  fields[0].Set(iv, 4);
  float fv[] = {0.0f, -1.25e-30f, 3.4e38f, 1.0f / 3};
  fields[1].Set(fv, 4);
  const char *awkward[] = {
      "",           "\"",     "\\",       "a\tb",         "line\nbreak", "cr\r\nlf",  "\\n",
      "trailing\\", "comma,", "'single'", "\x01\x7f\xe9", "}",           "  spaced  "};
  fields[2].Set(awkward, static_cast<int>(sizeof awkward / sizeof *awkward));
  fields[3].Set("one");
  fields[4].Set(-5L);
  fields[5].Set(6.02e23f);
  fields[6].Set("\"\"");
  for (DBField &f : fields) {
    std::stringstream ss;
    // The newline matters: a value that ends at the end of the stream would set the fail state.
    ss << f << '\n';
    DBField back;
    ss >> back;
    EXPECT_FALSE(ss.fail()) << Text(f);
    EXPECT_EQ(back, f) << Text(f);
    // Seven significant digits do not pin down every float, so floats are compared by value alone.
    if (f.GetDT() != DBDTfloat) {
      EXPECT_EQ(Text(back), Text(f));
    }
    EXPECT_EQ(ss.get(), '\n');
  }
}

}  // namespace
