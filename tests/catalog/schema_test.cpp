// The catalog schema, the catalog header and the display routines of
// catalog fields.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "catalog/ostravue.h"
#include "db/dbaccess.h"
#include "testutil.h"

namespace {

// ---------------------------------------------------------------------------
// Schema

TEST(CatalogSchema, FieldsByIdNameTypeAndFlags) {
  // The one-letter names keep the table below narrow. Flags combine with bitwise or, so S | R | X
  // means shown in summary, required and indexed.
  constexpr int M = DBFDmulti, S = DBFDsummary, H = DBFDhidden, D = DBFDdescriptive,
                R = DBFDrequired, X = DBFDindex;
  struct Row {
    PDBFieldID id;
    const char *name;
    DBDataType type;
    int flags;
  };
  // The names, types and flags are part of every catalog file's header.
  const Row rows[] = {
      {PDBFfile, "File", DBDTstring, S | R | X},
      {PDBFlocation, "Location", DBDTstring, M | R},
      {PDBFnbytes, "NBytes", DBDTint, R | X},
      {PDBFhashval, "HashVal", DBDTint, H | R | X},
      {PDBFformat, "Format", DBDTstring, 0},
      {PDBFmodtime, "ModTime", DBDTint, H},
      {PDBFcapdate, "CapDate", DBDTstring, S},
      {PDBFsubject, "Subject", DBDTstring, S | D | R},
      {PDBFtitle, "Title", DBDTstring, S | D},
      {PDBFowner, "Owner", DBDTstring, D},
      {PDBFhistory, "History", DBDTstring, M},
      {PDBFalbum, "Album", DBDTstring, M | S | D},
      {PDBFposition, "Position", DBDTint, M | H | D},
      {PDBFcaption, "Caption", DBDTstring, M | D},
      {PDBFkeyword, "Keyword", DBDTstring, M | S | D},
      {PDBFcomment, "Comment", DBDTstring, M | S | D},
      {PDBFsource, "Source", DBDTint, 0},
      {PDBFmake, "Make", DBDTstring, 0},
      {PDBFmodel, "Model", DBDTstring, 0},
      {PDBFversion, "Version", DBDTstring, 0},
      {PDBFquality, "Quality", DBDTint, 0},
      {PDBFcrop, "Crop", DBDTint, M | H | D},
      {PDBForient, "Orient", DBDTint, H | D},
      {PDBFflip, "Flip", DBDTint, H | D},
      {PDBFredeye, "RedEye", DBDTint, M | H | D},
      {PDBFxsize, "XSize", DBDTint, 0},
      {PDBFysize, "YSize", DBDTint, 0},
      {PDBFxdensity, "XDensity", DBDTfloat, 0},
      {PDBFydensity, "YDensity", DBDTfloat, 0},
      {PDBFxangle, "XAngle", DBDTfloat, 0},
      {PDBFyangle, "YAngle", DBDTfloat, 0},
      {PDBFview, "View", DBDTstring, 0},
      {PDBFstonits, "StoNits", DBDTfloat, H},
      {PDBFexptime, "ExpTime", DBDTfloat, 0},
      {PDBFaperture, "Aperture", DBDTfloat, 0},
      {PDBFasa, "ASA", DBDTfloat, 0},
      {PDBFflash, "Flash", DBDTint, 0},
      {PDBFwhitebal, "WhiteBal", DBDTint, 0},
      {PDBFfocus, "Focus", DBDTfloat, 0},
  };
  // Both counts are pinned to PDBFend, so adding a field to the catalog fails here until the table
  // above gets a row for it.
  ASSERT_EQ(PDBFInfo.GetNFields(), int(PDBFend));
  ASSERT_EQ(std::size(rows), size_t(PDBFend));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The name is turned into an ID and the ID into details, so each row ties the name, the
    // number, the type and the flags together. A renamed or reordered field breaks at least one of
    // these links.
    EXPECT_EQ(PDBFInfo.GetID(r.name), int(r.id));
    const DBFDetails *d = PDBFInfo.GetDetails(r.id);
    // This has to be an ASSERT, because the lines after it dereference d.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dtype, r.type);
    // The whole flag word is compared, so an extra bit fails just as a missing one does.
    EXPECT_EQ(d->flags, r.flags);
    EXPECT_GT(strlen(d->descrip), 0u);
  }
  EXPECT_STREQ(PDBFInfo.GetDetails(PDBFcrop)->descrip, "Cropping rectangle");
}

TEST(CatalogSchema, DefaultSortOrderIsFileDateSubjectOwnerAscending) {
  const int want[] = {PDBFfile, PDBFcapdate, PDBFsubject, PDBFowner};
  for (int k = 0; k < 4; k++) {
    // Starting from true shows that GetSort really writes the direction; a call that left desc
    // alone would fail the check below.
    bool desc = true;
    EXPECT_EQ(PDBFInfo.SortOrder().GetSort(k, &desc), want[k]) << k;
    EXPECT_FALSE(desc) << k;
  }
  bool desc;
  // Four sort keys take positions 0 to 3, so position 4 is the first one past the end and gives
  // -1. desc is not read afterwards, which is why it can stay unset.
  EXPECT_EQ(PDBFInfo.SortOrder().GetSort(4, &desc), -1);

  // Records sort by file name first, then capture date.
  DBRecord a(&PDBFInfo), b(&PDBFInfo);
  // Equal file names force the comparison on to the capture date, where 2004 against 2003 makes a
  // the greater. Once b becomes z.jpg the file name decides alone, and a sorts first in spite of
  // its later date.
  a.SetField(PDBFfile, "same.jpg");
  b.SetField(PDBFfile, "same.jpg");
  a.SetField(PDBFcapdate, "2004:01:01 00:00:00");
  b.SetField(PDBFcapdate, "2003:01:01 00:00:00");
  EXPECT_GT(a.Compare(b), 0);
  b.SetField(PDBFfile, "z.jpg");
  EXPECT_LT(a.Compare(b), 0);
}

TEST(CatalogSchema, SearchSchemaCopiesFourCatalogFields) {
  // The order matters: each position here is that field's ID in the search schema, so Album is
  // field 2 there. GetFieldTranslatesByName relies on that number.
  const PDBFieldID ids[] = {PDBFsubject, PDBFcapdate, PDBFalbum, PDBFkeyword};
  ASSERT_EQ(PDBSFInfo.GetNFields(), 4);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(PDBSFInfo.GetName(i), PDBFInfo.GetName(ids[i]));
    const DBFDetails *s = PDBSFInfo.GetDetails(i);
    const DBFDetails *c = PDBFInfo.GetDetails(ids[i]);
    EXPECT_EQ(s->dtype, c->dtype);
    EXPECT_EQ(s->flags, c->flags);
    EXPECT_STREQ(s->descrip, c->descrip);
    // This compares the routine pointers themselves, so a search field must share the catalog
    // field's display routine and not merely have one that gives similar text.
    EXPECT_EQ(s->DisplayFormat, c->DisplayFormat);
  }
}

TEST(CatalogSchema, GetFieldTranslatesByName) {
  DBRecord search(&PDBSFInfo);
  const char *albums[] = {"Trip", "Family"};
  ASSERT_TRUE(search.SetField(2, albums, 2));
  // The ID passed in is the catalog's, while the record numbers its fields by the search schema.
  // The lookup therefore has to land on field 2, and the address check below shows that the result
  // refers to the record's own field and is not a copy.
  const DBField &f = PDBgetField(search, PDBFalbum);
  EXPECT_EQ(&f, &search[2]);
  EXPECT_EQ(f.GetNV(), 2);
  // A field the search schema lacks comes back as an empty field.
  EXPECT_EQ(PDBgetField(search, PDBFfile).GetNV(), 0);
  // A record without a schema has no fields at all.
  EXPECT_EQ(PDBgetField(DBRecord(), PDBFalbum).GetNV(), 0);

  DBRecord cat(&PDBFInfo);
  cat.SetField(PDBFnbytes, 1234L);
  // With a catalog record the translation leads back to the same field, so callers can use one
  // function for both kinds of record.
  EXPECT_EQ(PDBgetField(cat, PDBFnbytes).GetInt(0), 1234);
}

// ---------------------------------------------------------------------------
// Capture dates

// Seconds from 1980-01-01 to the given UTC calendar time, by the C library.
long Reference(int y, int mo, int d, int h, int mi, int s) {
  // Zeroing the struct matters because timegm also reads members that are not set here. tm_year
  // counts from 1900 and tm_mon from 0, hence the two subtractions.
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  struct tm e = {};
  e.tm_year = 80;
  // The month stays 0, which is January, but the day must be set: day 0 would mean 31 December
  // 1979 and shift every result by a day.
  e.tm_mday = 1;
  // timegm reads the fields as UTC, so the result does not depend on the time zone of the machine
  // running the tests.
  return long(timegm(&t) - timegm(&e));
}

// Zero padding makes the text 19 characters long for four-digit years, the only length the capture
// date cases accept.
std::string DateText(int y, int mo, int d, int h, int mi, int s) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

TEST(CatalogDates, SecondsSince1980) {
  struct Case {
    const char *date;
    long want;
  } cases[] = {
      {"1980:01:01 00:00:00", 0},
      {"1981:01:01 00:00:00", 366L * 86400},
      {"1984:03:01 00:00:00", 1521L * 86400},
      {"1980:01:01 01:02:03", 3723},
      {"1979:12:31 23:59:59", 0},   // before the epoch
      {"1980:01:01 00:00:0", 0},    // 18 characters
      {"1980:01:01 00:00:000", 0},  // 20 characters
      {"2004:13:01 00:00:00", 0},   // month
      {"2004:00:01 00:00:00", 0},
      {"2004:01:32 00:00:00", 0},  // day
      {"2004:01:00 00:00:00", 0},
      {"2004:01:01 24:00:00", 0},  // hour
      {"2004:01:01 00:60:00", 0},  // minute
      {"2004:01:01 00:00:60", 0},  // second
      {"2004-01-01 00:00:00", 0},  // not the colon form
      {"abcd:ef:gh ij:kl:mn", 0},
      {"", 0},
      {nullptr, 0},
  };
  // Zero is the answer both for the epoch itself and for rejected text, so a caller cannot tell
  // the two apart. For a worked case, 1984:03:01 is 366 + 3 * 365 days for the four years plus 31
  // + 29 for January and February, which makes 1521. A null date must be replaced in the message
  // because streaming a null char pointer is undefined.
  for (const Case &c : cases)
    EXPECT_EQ(PsecsFromDate(c.date), c.want) << (c.date ? c.date : "null");
}

// The year 2000 is a leap year because 400 divides it. 2100 is the first multiple of four after
// 1980 that is not one, so the loop has to stop before it.
TEST(CatalogDates, AgreesWithTheCalendarFrom1980To2099) {
  // Leap years are every fourth year in this span, as the routine assumes.
  for (int y = 1980; y < 2100; y += 1) {
    for (int mo = 1; mo <= 12; mo++) {
      // The remainders vary all the parts from month to month while staying in range; days run
      // from 1 to 28, so they exist in every month. For January 1980 they give 1980:01:04
      // 13:00:02.
      const int d = 1 + (y * 7 + mo * 3) % 28, h = (y + mo) % 24, mi = (y * mo) % 60,
                s = (y + 2 * mo) % 60;
      // An ASSERT stops at the first mismatch; an arithmetic error would otherwise report up to
      // 1440 failures.
      ASSERT_EQ(PsecsFromDate(DateText(y, mo, d, h, mi, s).c_str()), Reference(y, mo, d, h, mi, s))
          << DateText(y, mo, d, h, mi, s);
    }
    // The last second of the year reaches day 365 or 366, which the days up to 28 above never do.
    ASSERT_EQ(PsecsFromDate(DateText(y, 12, 31, 23, 59, 59).c_str()),
              Reference(y, 12, 31, 23, 59, 59));
  }
}

// ---------------------------------------------------------------------------
// Display routines

DBField StringField(const char *s) {
  DBField f;
  f.Set(s);
  return f;
}
// The typed helpers also serve to hand a routine a field of the wrong type, such as an integer
// where a date text is expected.
DBField IntField(long v) {
  DBField f;
  f.Set(v);
  return f;
}
DBField FloatField(float v) {
  DBField f;
  f.Set(v);
  return f;
}

using Formatter = char *(*)(char *, int, const DBField &);

// Runs fmt into a buffer of exactly len bytes whose neighbours are guarded,
// and returns the text, or "<none>" when the routine gave none (in which
// case the buffer must be empty).
std::string Show(Formatter fmt, const DBField &f, int len) {
  // The buffer sits between two guards of eight '#' characters. With len 20 the string has 36
  // bytes: 0 to 7 are guard, 8 to 27 the buffer, 28 to 35 guard again.
  std::string mem(size_t(len) + 16, '#');
  char *buf = mem.data() + 8;
  char *res = fmt(buf, len, f);
  EXPECT_EQ(mem.substr(0, 8), std::string(8, '#')) << "wrote before the buffer";
  EXPECT_EQ(mem.substr(size_t(len) + 8), std::string(8, '#')) << "wrote past the buffer";
  if (!res) {
    // With length 0 there is no byte to hold a terminator, and buf[0] would already be a guard
    // byte.
    if (len > 0) {
      EXPECT_EQ(buf[0], '\0') << "none with a non-empty buffer";
    }
    return "<none>";
  }
  // A routine that succeeds must return the caller's own buffer, not static or allocated storage.
  EXPECT_EQ(res, buf);
  // strnlen returns len when it finds no terminator inside the buffer. Even then the return below
  // stays within mem, because a std::string keeps a null after its last character.
  EXPECT_LT(strnlen(buf, size_t(len)), size_t(len)) << "unterminated";
  return buf;
}

TEST(CatalogFormat, DatePatternChosenByBufferLength) {
  const DBField afternoon = StringField("2004:03:05 15:07:09");
  struct Case {
    int len;
    const char *want;
  } cases[] = {
      // A pattern is used when its length leaves room for the terminator.
      {40, "March 5 2004 3:07:09p"},
      {22, "March 5 2004 3:07:09p"},
      {21, "March 5 2004 3:07p"},
      {19, "March 5 2004 3:07p"},
      {18, "3/05/2004 3:07p"},
      {16, "3/05/2004 3:07p"},
      {15, "3/05/04 15:07"},
      {14, "3/05/04 15:07"},
      {13, "3/05/2004"},
      {12, "3/05/2004"},
      {10, "3/05/2004"},
      {9, "3/05/04"},
      {8, "3/05/04"},
      {7, "3/04"},
      {6, "3/04"},
      {5, "3/04"},
      {4, ""},
      {3, ""},
      {2, ""},
      {1, "<none>"},
  };
  // The text has to fit with its terminator: "March 5 2004 3:07:09p" has 21 characters, so 22 is
  // enough and 21 drops the seconds. The shortest form, 3/04, is month and year. Lengths 4 to 2
  // still succeed but give empty text, whereas length 1 returns null.
  for (const Case &c : cases) EXPECT_EQ(Show(PDBformatDate, afternoon, c.len), c.want) << c.len;
}

TEST(CatalogFormat, DateElements) {
  struct Case {
    const char *date;
    int len;
    const char *want;
  } cases[] = {
      {"1999:12:25 00:05:00", 22, "Dec 25 1999 12:05:00a"},  // midnight is 12 a
      {"1999:09:01 12:00:00", 22, "Sept 1 1999 12:00:00p"},  // noon is 12 p
      {"1999:09:01 11:59:59", 22, "Sept 1 1999 11:59:59a"},
      {"2010:12:25 09:05:03", 15, "12/25/10 09:05"},
      {"2001:06:30 23:00:00", 17, "6/30/2001 11:00p"},
      {"2008:01:02 00:00:00", 6, "1/08"},
      {"2004:03:05 15:07:09", 0, "<none>"},
      {"1979:03:05 15:07:09", 30, "<none>"},  // not a valid date
      {"2004:03:05", 30, "<none>"},
  };
  // The length that counts is that of the finished text, so longer months, days or hours need more
  // room: "12/25/10 09:05" takes 15 bytes where "3/05/04 15:07" takes 14. That form uses a padded
  // 24-hour clock, while the forms ending in a or p leave the hour unpadded.
  for (const Case &c : cases)
    EXPECT_EQ(Show(PDBformatDate, StringField(c.date), c.len), c.want) << c.date;
  // An integer field and an empty field are both refused, not shown as some default date.
  EXPECT_EQ(Show(PDBformatDate, IntField(5), 30), "<none>");
  EXPECT_EQ(Show(PDBformatDate, DBField(), 30), "<none>");
}

TEST(CatalogFormat, Exposure) {
  struct Case {
    float t;
    int len;
    const char *want;
  } cases[] = {
      {2.5f, 20, "2.5 sec"},
      {2.5f, 8, "2.5 sec"},
      {2.5f, 7, "2.5"},
      {1.0f / 60, 20, "1/60 sec"},
      {1.0f / 60, 9, "1/60 sec"},
      {1.0f / 60, 8, "1/60"},
      {1.0f / 60, 7, "1/60"},
      {0.004f, 20, "1/250 sec"},
      {30.0f, 20, "30 sec"},
      {1.0f, 20, "1 sec"},
      {2.5f, 6, "<none>"},
      // Durations that have no reading as a time.
      {0.0f, 20, "<none>"},
      {-0.5f, 20, "<none>"},
      {1e-39f, 20, "<none>"},
  };
  // When the unit does not fit it is dropped: "2.5 sec" needs 8 bytes, so 7 gives "2.5". Length 6
  // is refused even though "2.5" would fit. Short times are shown as a rounded reciprocal, 0.004
  // becoming 1/250. For 1e-39f the reciprocal would be about 1e39, beyond the largest float of
  // about 3.4e38.
  for (const Case &c : cases)
    EXPECT_EQ(Show(PDBformatExposure, FloatField(c.t), c.len), c.want) << c.t << " in " << c.len;
  EXPECT_EQ(Show(PDBformatExposure, IntField(2), 20), "<none>");
}

TEST(CatalogFormat, ApertureFlashWhiteBalanceSource) {
  EXPECT_EQ(Show(PDBformatAperture, FloatField(5.6f), 20), "f-5.6");
  EXPECT_EQ(Show(PDBformatAperture, FloatField(11.0f), 20), "f-11");
  // "f-5.6" needs 6 bytes; the aperture is refused when space is short, since a cut number would
  // mislead.
  EXPECT_EQ(Show(PDBformatAperture, FloatField(5.6f), 4), "<none>");
  EXPECT_EQ(Show(PDBformatAperture, IntField(5), 20), "<none>");

  struct Case {
    Formatter fmt;
    long v;
    int len;
    const char *want;
  } cases[] = {
      {PDBformatFlash, 0, 20, "off"},
      {PDBformatFlash, 1, 20, "on"},
      {PDBformatFlash, 5, 20, "fail"},
      {PDBformatFlash, 7, 20, "on"},
      {PDBformatFlash, 3, 20, "UNKNOWN"},
      {PDBformatFlash, 5, 4, "fai"},
      {PDBformatFlash, 0, 3, "<none>"},
      {PDBformatWhiteBal, 0, 20, "auto"},
      {PDBformatWhiteBal, 3, 20, "incandescent"},
      {PDBformatWhiteBal, 19, 20, "Illum C"},
      {PDBformatWhiteBal, 22, 20, "7500K daylight"},
      {PDBformatWhiteBal, 255, 20, "other"},
      {PDBformatWhiteBal, 4, 20, "UNKNOWN"},
      {PDBformatWhiteBal, 21, 6, "6500K"},
      {PDBformatSource, 0, 20, "digital camera"},
      {PDBformatSource, 3, 40, "laser range finder"},
      {PDBformatSource, 5, 40, "rendering software"},
      {PDBformatSource, 6, 40, "UNKNOWN"},
      {PDBformatSource, -1, 40, "UNKNOWN"},
      {PDBformatSource, 2, 8, "flatbed"},
  };
  // Unlike the aperture, these names may be cut: "fail" in 4 bytes becomes "fai". There is still a
  // lower limit, as length 3 gives none. Codes with no name, whether in a gap, past the end or
  // negative, read UNKNOWN.
  for (const Case &c : cases) EXPECT_EQ(Show(c.fmt, IntField(c.v), c.len), c.want) << c.v;
  // A string holding "1" is not converted to a number; the field's type has to match.
  for (Formatter f : {PDBformatFlash, PDBformatWhiteBal, PDBformatSource}) {
    EXPECT_EQ(Show(f, StringField("1"), 20), "<none>");
    EXPECT_EQ(Show(f, DBField(), 20), "<none>");
  }
}

TEST(CatalogFormat, Folder) {
  const std::string path = "/Users/someone/Pictures/2004/Holiday/raw";  // 40 characters
  ASSERT_EQ(path.size(), 40u);
  const DBField f = StringField(path.c_str());
  EXPECT_EQ(Show(PDBformatFolder, f, 41), path);
  EXPECT_EQ(Show(PDBformatFolder, f, 100), path);
  // A path that is too long keeps its end, the part that tells folders apart. With len 20 the dots
  // take 3 bytes, the last 16 characters follow and the terminator fills the rest, giving
  // "...2004/Holiday/raw". With len 4 only the dots remain, and len 3 cannot hold even those.
  for (int len : {40, 20, 4}) {
    const std::string got = Show(PDBformatFolder, f, len);
    // The size must hold before the substr(3) below, which throws if the text is shorter than
    // three characters.
    ASSERT_EQ(got.size(), size_t(len - 1)) << len;
    EXPECT_EQ(got.substr(0, 3), "...");
    EXPECT_EQ(got.substr(3), path.substr(path.size() - size_t(len - 4)));
  }
  EXPECT_EQ(Show(PDBformatFolder, f, 3), "<none>");
  EXPECT_EQ(Show(PDBformatFolder, IntField(1), 30), "<none>");
}

TEST(CatalogFormat, RecordsUseTheFieldsRoutines) {
  // The routines are reached here through the record's schema, so this catches a field wired to
  // the wrong routine, which the direct calls in the earlier tests cannot.
  DBRecord r(&PDBFInfo);
  ASSERT_TRUE(r.SetField(PDBFcapdate, "2004:03:05 15:07:09"));
  ASSERT_TRUE(r.SetField(PDBFexptime, 0.004f));
  ASSERT_TRUE(r.SetField(PDBFaperture, 8.0f));
  ASSERT_TRUE(r.SetField(PDBFflash, 1L));
  ASSERT_TRUE(r.SetField(PDBFwhitebal, 10L));
  ASSERT_TRUE(r.SetField(PDBFsource, 1L));
  ASSERT_TRUE(r.SetField(PDBFlocation, "/a/b"));
  ASSERT_TRUE(r.SetField(PDBFnbytes, 42L));
  struct Case {
    PDBFieldID id;
    const char *want;
  } cases[] = {
      {PDBFcapdate, "March 5 2004 3:07:09p"},
      {PDBFexptime, "1/250 sec"},
      {PDBFaperture, "f-8"},
      {PDBFflash, "on"},
      {PDBFwhitebal, "flash"},
      {PDBFsource, "film"},
      {PDBFlocation, "/a/b"},
      {PDBFnbytes, "42"},
  };
  for (const Case &c : cases) {
    char buf[64];
    // buf is not initialised, so the test must stop here if nothing was written to it.
    ASSERT_NE(r.FormatField(c.id, buf, sizeof buf), nullptr) << c.want;
    EXPECT_STREQ(buf, c.want);
  }
}

// ---------------------------------------------------------------------------
// Catalog header

class CatalogHeader : public ::testing::Test {
 protected:
  // dir must be declared before path, because members are initialised in declaration order and
  // path is built from dir.
  testutil::TempDir dir;
  std::string path = dir.file("cat.ctg");

  std::fstream Open(bool create) {
    // Opening an fstream for both reading and writing fails if the file does not exist. The
    // temporary ofstream creates or empties it and closes at the end of the statement.
    if (create) std::ofstream(path, std::ios::binary | std::ios::trunc);
    return std::fstream(path, std::ios::in | std::ios::out | std::ios::binary);
  }
  // Call this once the writing stream is closed, since data still held in its buffer would not
  // show up here.
  std::string Contents() {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(CatalogHeader, NewCatalogHeaderIs22892Bytes) {
  {
    // The inner block closes the stream before the file is read back. The header is declared after
    // the stream, so it is destroyed first, while the stream it is attached to still exists.
    std::fstream fs = Open(true);
    PDBHeader h;
    ASSERT_EQ(h.Attach(&fs, false), 22892);
    EXPECT_EQ(h.GetSize(), 22892);
    EXPECT_TRUE(h.Unique());
    EXPECT_EQ(h.GetNFields(), int(PDBFend));
    EXPECT_EQ(h.GetNRecent(PDBLastSubjName), 0);
    ASSERT_TRUE(h.Sync());
  }
  const std::string text = Contents();
  ASSERT_EQ(text.size(), 22892u);
  // Calling rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("CTLG = {\nSoftware = \"Corvath Ostravue\"\n", 0), 0u);
  // The header records its own size as text, and that has to agree with both the file length and
  // the value Attach returns.
  EXPECT_NE(text.find("HeaderSize = 22892\n"), std::string::npos);
  EXPECT_NE(text.find("UniqueFiles = 1\n"), std::string::npos);
  // The catalog's variables come after the standard ones.
  EXPECT_LT(text.find("} // FieldInfo"), text.find("UniqueFiles"));

  std::fstream fs = Open(false);
  PDBHeader again;
  EXPECT_EQ(again.Attach(&fs, true), 22892);
  EXPECT_TRUE(again.CheckValues());
}

TEST_F(CatalogHeader, RecentListsAndUniqueSurviveReopening) {
  {
    std::fstream fs = Open(true);
    PDBHeader h;
    ASSERT_EQ(h.Attach(&fs, false), 22892);
    ASSERT_TRUE(h.Sync());
    // Sync clears the changed mark, so the next check shows that the insertion alone sets it
    // again.
    EXPECT_FALSE(h.HasChanged());
    ASSERT_TRUE(h.InsertRecent(PDBLastSubjName, "Older subject", 0));
    EXPECT_TRUE(h.HasChanged());
    ASSERT_TRUE(h.InsertRecent(PDBLastSubjName, "Newest", 0));
    ASSERT_TRUE(h.InsertRecent(PDBLastKeywName, "Grand Canyon", 0));
    ASSERT_TRUE(h.InsertRecent(PDBLastOwnrName, "Me", 0));
    ASSERT_TRUE(h.Sync());
    // The setting changes after a Sync, so the second Sync has to overwrite a header already in
    // the file. The reopening below must see this later state.
    h.SetUnique(false);
    EXPECT_TRUE(h.HasChanged());
    ASSERT_TRUE(h.Sync());
  }
  std::fstream fs = Open(false);
  PDBHeader h;
  ASSERT_EQ(h.Attach(&fs, false), 22892);
  EXPECT_FALSE(h.Unique());
  ASSERT_EQ(h.GetNRecent(PDBLastSubjName), 2);
  // The value inserted last comes first, so index 0 is the newest entry.
  EXPECT_STREQ(h.GetRecent(PDBLastSubjName, 0), "Newest");
  EXPECT_STREQ(h.GetRecent(PDBLastSubjName, 1), "Older subject");
  EXPECT_EQ(h.FindRecent(PDBLastSubjName, "Older subject"), 1);
  EXPECT_EQ(h.GetNRecent(PDBLastAlbmName), 0);
  EXPECT_STREQ(h.GetRecent(PDBLastKeywName, 0), "Grand Canyon");
  EXPECT_STREQ(h.GetRecent(PDBLastOwnrName, 0), "Me");
  EXPECT_EQ(h.GetNRecent("Software"), 1);  // a string variable too
  // -1 means that the name is not a string variable or does not exist, while an existing list
  // without entries gives 0, as for the albums above.
  EXPECT_EQ(h.GetNRecent("HeaderSize"), -1);
  EXPECT_EQ(h.GetNRecent("NoSuchList"), -1);

  EXPECT_FALSE(h.HasChanged());
  // Removing entry 0 moves the later ones down, so "Older subject" goes from index 1 to 0.
  ASSERT_TRUE(h.DeleteRecent(PDBLastSubjName, 0));
  EXPECT_TRUE(h.HasChanged());
  EXPECT_STREQ(h.GetRecent(PDBLastSubjName, 0), "Older subject");
}

TEST_F(CatalogHeader, UniqueSettingMissingFromTheFile) {
  {
    std::fstream fs = Open(true);
    PDBHeader h;
    ASSERT_EQ(h.Attach(&fs, false), 22892);
    ASSERT_TRUE(h.Sync());
  }
  // A catalog written without the setting (same header size).
  std::string text = Contents();
  const std::string line = "UniqueFiles = 1\n";
  const size_t at = text.find(line);
  // erase would throw if given npos, so the line must be found first.
  ASSERT_NE(at, std::string::npos);
  text.erase(at, line.size());
  // Sixteen newlines replace the sixteen characters removed, which keeps the file at 22892 bytes
  // and everything after the header region in place.
  text.append(line.size(), '\n');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  {
    std::fstream fs = Open(false);
    PDBHeader h;
    ASSERT_EQ(h.Attach(&fs, false), 22892);
    EXPECT_TRUE(h.Unique());  // unset counts as unique
    // The variable is absent from the file at this point, so this has to add it and not just
    // change a value. The last reopening shows that it was written.
    h.SetUnique(false);
    EXPECT_TRUE(h.HasChanged());
    ASSERT_TRUE(h.Sync());
  }
  std::fstream fs = Open(false);
  PDBHeader h;
  ASSERT_EQ(h.Attach(&fs, true), 22892);
  EXPECT_FALSE(h.Unique());
}

TEST_F(CatalogHeader, RecentListCapacityIsBounded) {
  std::fstream fs = Open(true);
  PDBHeader h;
  ASSERT_EQ(h.Attach(&fs, false), 22892);
  // Every insertion uses the same word and still counts as a new entry, so equal values are not
  // merged. Five take 305 bytes, and a sixth would need 366.
  const std::string word(60, 'k');
  int n = 0;
  while (h.InsertRecent(PDBLastOwnrName, word.c_str(), 0)) n++;
  // 320 bytes hold five values of 61 bytes with their terminators.
  EXPECT_EQ(n, 320 / 61);
  EXPECT_EQ(h.GetNRecent(PDBLastOwnrName), n);
  // A completely full list must still fit into the fixed header size when it is written.
  ASSERT_TRUE(h.Sync());
}

TEST_F(CatalogHeader, ForeignDatabaseDoesNotOpenAsCatalog) {
  {
    std::fstream fs = Open(true);
    DBHeader plain;  // a database of another kind: Software "(unknown)"
    // Only success matters here, so the size of a plain header is not pinned.
    ASSERT_GT(plain.Attach(&fs, false), 0);
    ASSERT_TRUE(plain.Sync());
  }
  std::fstream fs = Open(false);
  PDBHeader h;
  // Attach reports a refused file as 0, not as a negative number or an exception.
  EXPECT_EQ(h.Attach(&fs, true), 0);

  // The same with a catalog whose Software text was edited by one letter.
  {
    std::fstream nf = Open(true);
    PDBHeader cat;
    ASSERT_EQ(cat.Attach(&nf, false), 22892);
    ASSERT_TRUE(cat.Sync());
  }
  std::string text = Contents();
  const size_t at = text.find("Corvath Ostravue");
  ASSERT_NE(at, std::string::npos);
  // Replacing one character leaves the length and layout unchanged, so the software name is the
  // only thing that can cause the refusal.
  text[at] = 'K';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::fstream ef = Open(false);
  PDBHeader edited;
  EXPECT_EQ(edited.Attach(&ef, true), 0);
}

TEST_F(CatalogHeader, FilledCatalogReopensAsCatalog) {
  {
    std::fstream fs = Open(true);
    PDBHeader h;
    // The access object attaches the header itself, so there is no Attach call here. It works
    // through pointers to h and fs, and both must be declared first so that they outlive it.
    DBAccess db(&h, &fs, false);
    ASSERT_TRUE(db.IsOpen());
    for (int i = 0; i < 3; i++) {
      DBRecord r(&PDBFInfo);
      r.SetField(PDBFfile, ("img" + std::to_string(i) + ".jpg").c_str());
      r.SetField(PDBFnbytes, 1000L + i);
      r.SetField(PDBFhashval, 77L * i);
      r.SetField(PDBFcapdate, "2004:03:05 15:07:09");
      // Location and Subject carry the required flag but are not set, and the record is still
      // accepted.
      ASSERT_TRUE(db.AddRecord(r));
    }
    ASSERT_TRUE(h.InsertRecent(PDBLastAlbmName, "Holiday", 0));
    // The recent album was added without a Sync, so Close has to write the header as well as the
    // records.
    ASSERT_TRUE(db.Close());
  }
  // The first block follows the header region.
  EXPECT_EQ(std::filesystem::file_size(path), 22892u + 65548u);

  std::fstream fs = Open(false);
  PDBHeader h;
  DBAccess db(&h, &fs, true);
  ASSERT_TRUE(db.IsOpen());
  EXPECT_EQ(db.TotalRecords(), 3);
  EXPECT_STREQ(h.GetRecent(PDBLastAlbmName, 0), "Holiday");
  EXPECT_STREQ(h.GetSoftware(), CorvathSoftwareName);
  // The schema read from the file shows fields with the catalog's routines.
  DBRecord r;
  // r starts without a schema and takes it from the opened catalog. A routine pointer cannot be
  // carried over in a file, so the display routines must have been connected again when the
  // catalog was opened.
  ASSERT_EQ(db.GetRecords(&r, 1, 0), 1);
  char buf[32];
  ASSERT_NE(r.FormatField(PDBFcapdate, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "March 5 2004 3:07:09p");
}

}  // namespace
