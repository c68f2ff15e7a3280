// The record-changing rules: typed values, toggles, albums, captions, the
// manual order, time shifts, orientation and recent lists; then random
// edits made through the context, undone and redone against a model.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../image/msglog.h"
#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "testutil.h"

namespace {

// Holds a file name and nothing else, which is enough for rules that work on one field. Tests that
// add records to a catalog fill in further fields, because AddRecords drops incomplete ones.
DBRecord Rec(const char *name) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, name);
  return r;
}

// A field without values gives an empty list, so a cleared field compares equal to {}. Callers
// that take element [0] need a field that is known to be set.
std::vector<std::string> Texts(const DBRecord &r, PDBFieldID id) {
  std::vector<std::string> out;
  const DBField &f = PDBgetField(r, id);
  for (int i = 0; i < f.GetNV(); i++) out.emplace_back(f.GetString(i));
  return out;
}

std::vector<long> Numbers(const DBRecord &r, PDBFieldID id) {
  std::vector<long> out;
  const DBField &f = PDBgetField(r, id);
  for (int i = 0; i < f.GetNV(); i++) out.push_back(f.GetInt(i));
  return out;
}

// An empty list clears the field instead of passing a zero count and a pointer that may be null.
// The pointers in p borrow from the strings of v, which must stay alive during the call.
void SetTexts(DBRecord *r, PDBFieldID id, const std::vector<std::string> &v) {
  std::vector<const char *> p;
  for (const std::string &s : v) p.push_back(s.c_str());
  if (p.empty())
    r->ClearField(id);
  else
    r->SetField(id, p.data(), int(p.size()));
}

// Matches any part of a message, so a test can name the telling words and ignore what surrounds
// them.
bool Logged(MsgLog &log, const std::string &text) {
  for (const std::string &t : log.Texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

TEST(Edits, TypedValuesAreCleanedOrRefused) {
  // Blanks at the ends are trimmed, while a tab or control byte inside becomes "?". Length is
  // judged after trimming: the last case passes PEDIT_MAXTEXT + 2 bytes and is accepted. The
  // literal with \x01 is split because the "c" after it would otherwise be read as another hex
  // digit.
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"  Zürich \t", true, "Zürich"},
      {"東京", true, "東京"},
      {"Ελλάδα", true, "Ελλάδα"},
      {"a\tb\x01"
       "c\x7f",
       true, "a?b?c?"},
      {"", true, ""},
      {"   ", true, ""},
      {"caf\xe9", false, ""},           // Latin-1, not UTF-8
      {"\xc0\xaf", false, ""},          // overlong "/"
      {"\xed\xa0\x80", false, ""},      // a surrogate
      {"\xf4\x90\x80\x80", false, ""},  // above U+10FFFF
      {"\xe6\x9d\xb1\xe4", false, ""},  // a character cut short
      {"\x80x", false, ""},             // a stray continuation byte
      {std::string(PEDIT_MAXTEXT, 'x'), true, std::string(PEDIT_MAXTEXT, 'x')},
      {std::string(PEDIT_MAXTEXT + 1, 'x'), false, ""},
      {" " + std::string(PEDIT_MAXTEXT, 'x') + " ", true, std::string(PEDIT_MAXTEXT, 'x')},
  };
  for (const Case &c : cases) {
    // Cut to 20 bytes so that the cases as long as PEDIT_MAXTEXT do not flood a failure report.
    SCOPED_TRACE(c.in.substr(0, 20));
    MsgLog log;
    // Starts with text that no case expects, so an accepted empty value passes only if PcleanValue
    // really overwrites the output.
    std::string out = "stale";
    EXPECT_EQ(PcleanValue(&out, c.in.c_str(), "Title"), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
      EXPECT_TRUE(log.Texts().empty());
    } else {
      EXPECT_FALSE(log.Texts().empty());
    }
  }
}

TEST(Edits, SettingValuesFollowsTheFieldKind) {
  // The result tells whether the record changed, not whether the value was acceptable. Replacing
  // with "" clears title and owner but leaves the required subject alone and reports no change. An
  // added keyword goes to its sorted place ("c" between "b" and "d"), and adding one that is
  // present changes nothing.
  struct Case {
    PDBFieldID id;
    std::vector<std::string> before;
    const char *value;
    PValueOp op;
    bool changed;
    std::vector<std::string> after;
  } cases[] = {
      {PDBFtitle, {"Old"}, "New", PVOreplace, true, {"New"}},
      {PDBFtitle, {"Old"}, "", PVOreplace, true, {}},  // an empty title clears
      {PDBFtitle, {}, "", PVOreplace, false, {}},
      {PDBFtitle, {"Same"}, "Same", PVOreplace, false, {"Same"}},
      {PDBFowner, {"Ann"}, "", PVOreplace, true, {}},
      {PDBFsubject, {"Sea"}, "", PVOreplace, false, {"Sea"}},  // required: kept
      {PDBFsubject, {"Sea"}, "Hills", PVOreplace, true, {"Hills"}},
      {PDBFkeyword, {"b", "d"}, "c", PVOadd, true, {"b", "c", "d"}},
      {PDBFkeyword, {"b", "d"}, "d", PVOadd, false, {"b", "d"}},
      {PDBFkeyword, {"b", "d"}, "b", PVOremove, true, {"d"}},
      {PDBFkeyword, {"b"}, "b", PVOremove, true, {}},
      {PDBFkeyword, {"b"}, "x", PVOremove, false, {"b"}},
      {PDBFcomment, {}, "first", PVOadd, true, {"first"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(PDBFInfo.GetName(c.id)) + " " + c.value);
    DBRecord r = Rec("a.jpg");
    SetTexts(&r, c.id, c.before);
    EXPECT_EQ(PsetValue(&r, c.id, c.value, c.op), c.changed);
    EXPECT_EQ(Texts(r, c.id), c.after);
  }
}

// A keyword value item removes the keyword when every selected record has
// it, and otherwise adds it where it is missing and keeps it elsewhere.
TEST(Edits, KeywordToggle) {
  // Each inner list is the keywords of one record. In the second case the first record has "k" and
  // the second does not, so the operation is an add: the first stays {"k"} and the second becomes
  // {"a", "k"}.
  struct Case {
    std::vector<std::vector<std::string>> before;
    std::vector<std::vector<std::string>> after;
  } cases[] = {
      {{{"k"}, {"a", "k"}}, {{}, {"a"}}},
      {{{"k"}, {"a"}}, {{"k"}, {"a", "k"}}},
      {{{}, {}}, {{"k"}, {"k"}}},
      {{{"k"}}, {{}}},
  };
  for (const Case &c : cases) {
    std::vector<DBRecord> recs;
    for (const auto &kw : c.before) {
      recs.push_back(Rec("a.jpg"));
      SetTexts(&recs.back(), PDBFkeyword, kw);
    }
    // Pointers are collected after recs is complete, since push_back may move the records and
    // leave earlier pointers dangling.
    std::vector<const DBRecord *> ptrs;
    for (const DBRecord &r : recs) ptrs.push_back(&r);
    // The operation is chosen once, from the state before any edit, and then applied to all
    // records. Choosing it record by record would take "k" away from the first record of the mixed
    // case instead of keeping it.
    const PValueOp op = PtoggleOp(ptrs.data(), int(ptrs.size()), PDBFkeyword, "k");
    for (DBRecord &r : recs) PsetValue(&r, PDBFkeyword, "k", op);
    for (size_t i = 0; i < recs.size(); i++) EXPECT_EQ(Texts(recs[i], PDBFkeyword), c.after[i]);
  }
}

TEST(Edits, SharedValueOfASingleValuedField) {
  // Records without a subject do not count against a shared value: "Sea", none, "Sea" still shares
  // "Sea". An empty result stands both for differing values and for no value at all.
  struct Case {
    std::vector<const char *> subjects;  // null: none
    std::string shared;
  } cases[] = {
      {{"Sea", nullptr, "Sea"}, "Sea"},
      {{nullptr, "Sea"}, "Sea"},
      {{"Sea", "Hills"}, ""},
      {{nullptr, nullptr}, ""},
  };
  for (const Case &c : cases) {
    std::vector<DBRecord> recs;
    for (const char *s : c.subjects) {
      recs.push_back(Rec("a.jpg"));
      if (s) recs.back().SetField(PDBFsubject, s);
    }
    std::vector<const DBRecord *> ptrs;
    for (const DBRecord &r : recs) ptrs.push_back(&r);
    EXPECT_EQ(PsharedValue(ptrs.data(), int(ptrs.size()), PDBFsubject), c.shared);
  }
}

// Three value items and five subjects among the selection: only the common
// subject is shown, then recent subjects not shown yet, then unused items.
TEST(Edits, MenuValuesKeepCommonValuesWhenTooMany) {
  PDBHeader hdr;
  hdr.SetDefaults();
  ASSERT_TRUE(hdr.InsertRecent(PDBLastKeywName, "Sea", 0));
  ASSERT_TRUE(hdr.InsertRecent(PDBLastKeywName, "Zoo", 0));  // most recent first
  // In the first case five distinct values compete for three items, so just "Sea", held by both
  // records, is kept. "Zoo" follows from the recent list, where "Sea" is skipped as already shown,
  // and a disabled filler ends the menu. In the second case both values fit into four items: the
  // common "Sea" comes first and is checked, then "a" unchecked.
  struct Case {
    std::vector<std::vector<std::string>> values;
    int nitems;
    std::vector<std::string> texts;
    std::vector<bool> checked, enabled;
  } cases[] = {
      {{{"Sea", "a", "b"}, {"Sea", "c", "d"}},
       3,
       {"Sea", "Zoo", "recent value"},
       {true, false, false},
       {true, true, false}},
      {{{"a", "Sea"}, {"Sea"}},
       4,
       {"Sea", "a", "Zoo", "recent value"},
       {true, false, false, false},
       {true, true, true, false}},
  };
  for (const Case &c : cases) {
    std::vector<DBRecord> recs;
    for (const auto &v : c.values) {
      recs.push_back(Rec("a.jpg"));
      SetTexts(&recs.back(), PDBFkeyword, v);
    }
    std::vector<const DBRecord *> ptrs;
    for (const DBRecord &r : recs) ptrs.push_back(&r);
    const std::vector<PMenuValue> items =
        PmenuValues(ptrs.data(), int(ptrs.size()), PDBFkeyword, &hdr, PDBLastKeywName, c.nitems);
    // The menu has exactly nitems entries, fillers included. This stops the test before the loop
    // could index past the end.
    ASSERT_EQ(int(items.size()), c.nitems);
    for (int i = 0; i < c.nitems; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(items[i].text, c.texts[i]);
      EXPECT_EQ(items[i].checked, c.checked[i]);
      EXPECT_EQ(items[i].enabled, c.enabled[i]);
    }
  }
}

TEST(Edits, RecentListKeepsMostRecentFirstWithoutDuplicates) {
  // Using a value again moves it to the front and keeps the order of the rest: {"a", "b", "c"}
  // with "c" gives {"c", "a", "b"}. An empty value leaves the list alone.
  struct Case {
    std::vector<std::string> before;
    const char *value;
    std::vector<std::string> after;
  } cases[] = {
      {{}, "a", {"a"}},
      {{"a", "b"}, "a", {"a", "b"}},
      {{"a", "b", "c"}, "c", {"c", "a", "b"}},
      {{"a", "b", "c"}, "d", {"d", "a", "b"}},  // limit 3: the last leaves
      {{"a", "b"}, "", {"a", "b"}},
  };
  for (const Case &c : cases) {
    PDBHeader hdr;
    hdr.SetDefaults();
    // Each insertion goes in at index 0, so the list is filled from its end: inserting "c", "b",
    // "a" leaves "a", "b", "c".
    for (int i = int(c.before.size()) - 1; i >= 0; i--)
      ASSERT_TRUE(hdr.InsertRecent(PDBLastOwnrName, c.before[i].c_str(), 0));
    PupdateRecent(&hdr, PDBLastOwnrName, c.value, 3);
    std::vector<std::string> got;
    for (int i = 0; i < hdr.GetNRecent(PDBLastOwnrName); i++)
      got.emplace_back(hdr.GetRecent(PDBLastOwnrName, i));
    EXPECT_EQ(got, c.after) << c.value;
  }
}

// Three parallel lists: position i and caption i belong to album i. The last two may be shorter
// than the first, and an album past their end has no position or caption of its own.
struct AlbumRec {
  std::vector<std::string> albums;
  std::vector<long> positions;
  std::vector<std::string> captions;
};

// Empty lists leave their fields without values, so the cases can tell an absent position or
// caption from a stored 0 or "".
DBRecord WithAlbums(const AlbumRec &a) {
  DBRecord r = Rec("a.jpg");
  SetTexts(&r, PDBFalbum, a.albums);
  if (!a.positions.empty()) r.SetField(PDBFposition, a.positions.data(), int(a.positions.size()));
  SetTexts(&r, PDBFcaption, a.captions);
  return r;
}

void ExpectAlbums(const DBRecord &r, const AlbumRec &a) {
  EXPECT_EQ(Texts(r, PDBFalbum), a.albums);
  EXPECT_EQ(Numbers(r, PDBFposition), a.positions);
  EXPECT_EQ(Texts(r, PDBFcaption), a.captions);
}

TEST(Edits, AddingToAnAlbum) {
  // Album "X" is added at position next. With albums Y, Z, X and positions {4}, the gap at Z is
  // filled with 0 and X gets 7, giving {4, 0, 7}. A first caption that is not empty is copied to
  // the new album; otherwise the captions are padded up to the albums before it, and X gets none.
  struct Case {
    const char *what;
    AlbumRec before;
    long next;
    bool changed;
    AlbumRec after;
    long nextAfter;
  } cases[] = {
      {"first album", {}, 5, true, {{"X"}, {5}, {}}, 6},
      {"re-added: moves to the end",
       {{"X", "Y"}, {1, 2}, {}},
       9,
       true,
       {{"X", "Y"}, {9, 2}, {}},
       10},
      {"in it without a position",
       {{"Y", "Z", "X"}, {4}, {}},
       7,
       true,
       {{"Y", "Z", "X"}, {4, 0, 7}, {}},
       8},
      {"caption copied",
       {{"Y"}, {3}, {"Hello"}},
       0,
       true,
       {{"Y", "X"}, {3, 0}, {"Hello", "Hello"}},
       1},
      {"captions padded",
       {{"Y", "Z"}, {3, 4}, {}},
       0,
       true,
       {{"Y", "Z", "X"}, {3, 4, 0}, {"", ""}},
       1},
      {"empty first caption not copied",
       {{"Y", "Z"}, {3, 4}, {"", "b"}},
       2,
       true,
       {{"Y", "Z", "X"}, {3, 4, 2}, {"", "b"}},
       3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DBRecord r = WithAlbums(c.before);
    // A copy, because PaddAlbum advances the position it is given and the case must keep its
    // starting value.
    long next = c.next;
    EXPECT_EQ(PaddAlbum(&r, "X", &next), c.changed);
    ExpectAlbums(r, c.after);
    EXPECT_EQ(next, c.nextAfter);
  }
  // A record with the most albums handled takes no further one.
  AlbumRec full;
  for (int i = 0; i < PEDIT_MAXALBUMS; i++) full.albums.push_back("A" + std::to_string(i));
  DBRecord r = WithAlbums(full);
  long next = 3;
  // The refusal must not use up a position, and it must leave the shorter lists unpadded as well.
  EXPECT_FALSE(PaddAlbum(&r, "X", &next));
  EXPECT_EQ(next, 3);
  ExpectAlbums(r, full);
}

// Records already in an album, added again, go to its end in the order
// they are visited; the next position comes from the whole catalog.
TEST(Edits, ReAddingMovesRecordsToTheEndInOrder) {
  testutil::TempDir dir;
  const std::string path = dir.file("albums.ctg");
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
  // The first three belong to "X" and the 7 to "Other", so a search that ignored the album would
  // return 8 instead of 3.
  const long pos[] = {0, 1, 2, 7};
  for (int i = 0; i < 4; i++) {
    DBRecord r = Rec(("p" + std::to_string(i) + ".jpg").c_str());
    // AddRecords leaves out incomplete records, and a missing subject is enough for that, so each
    // record gets these fields before it is added.
    r.SetField(PDBFlocation, "/photos");
    r.SetField(PDBFnbytes, 100L + i);
    r.SetField(PDBFhashval, 10L + i);
    r.SetField(PDBFsubject, "Sea");
    r.SetField(PDBFalbum, i == 3 ? "Other" : "X");
    r.SetField(PDBFposition, pos[i]);
    ctx.rdisp.NewRecord() = r;
  }
  ASSERT_EQ(ctx.AddRecords(), 4);
  long next = PnextAlbumPosition(ctx.DB(), "X");
  EXPECT_EQ(next, 3);  // "Other"'s 7 does not count
  // An album that nobody uses and a missing catalog both start counting at 0.
  EXPECT_EQ(PnextAlbumPosition(ctx.DB(), "Nobody"), 0);
  EXPECT_EQ(PnextAlbumPosition(nullptr, "X"), 0);
  // Record 1 is visited before record 0, so it takes 3 and record 0 takes 4. These edits stay in
  // the working set, with no RecordChange, so the running position is carried in next and not
  // looked up in the catalog again.
  for (int i : {1, 0}) EXPECT_TRUE(PaddAlbum(&ctx.rdisp[i], "X", &next));
  EXPECT_EQ(Numbers(ctx.rdisp[1], PDBFposition), std::vector<long>{3});
  EXPECT_EQ(Numbers(ctx.rdisp[0], PDBFposition), std::vector<long>{4});
  EXPECT_EQ(next, 5);
  ASSERT_TRUE(ctx.CloseDB());
}

TEST(Edits, RemovingFromAnAlbum) {
  // Removal takes the entry at the album's index out of each list that reaches that far. In
  // "middle" index 1 leaves all three lists; in "short lists" X is at index 2, past the single
  // position and caption, so those two lists stay as they are.
  struct Case {
    const char *what;
    AlbumRec before;
    bool changed;
    AlbumRec after;
  } cases[] = {
      {"only album", {{"X"}, {4}, {"c"}}, true, {}},
      {"middle",
       {{"Y", "X", "Z"}, {1, 2, 3}, {"y", "x", "z"}},
       true,
       {{"Y", "Z"}, {1, 3}, {"y", "z"}}},
      {"short lists", {{"Y", "Z", "X"}, {1}, {"y"}}, true, {{"Y", "Z"}, {1}, {"y"}}},
      {"not in it", {{"Y"}, {1}, {}}, false, {{"Y"}, {1}, {}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DBRecord r = WithAlbums(c.before);
    EXPECT_EQ(PdelAlbum(&r, "X"), c.changed);
    ExpectAlbums(r, c.after);
  }
}

TEST(Edits, CaptionsBelongToTheirAlbum) {
  // Only Y has a caption; Z and X lie past the end of the caption list.
  DBRecord r = WithAlbums({{"Y", "Z", "X"}, {1, 2, 3}, {"y"}});
  std::string cap = "stale";
  EXPECT_TRUE(PcanCaption(r, "X"));
  EXPECT_FALSE(PcanCaption(r, "W"));
  EXPECT_FALSE(PcanCaption(r, ""));
  // Membership decides the result, not the presence of a caption: X is in the list, so the call
  // succeeds and replaces the stale text with "".
  EXPECT_TRUE(PgetCaption(r, "X", &cap));
  EXPECT_EQ(cap, "");
  EXPECT_FALSE(PgetCaption(r, "W", &cap));
  // X is the third album, so an empty caption is filled in for Z to keep the text at X's index.
  EXPECT_TRUE(PsetCaption(&r, "X", "at sea"));
  EXPECT_EQ(Texts(r, PDBFcaption), (std::vector<std::string>{"y", "", "at sea"}));
  EXPECT_FALSE(PsetCaption(&r, "X", "at sea"));  // unchanged
  EXPECT_FALSE(PsetCaption(&r, "W", "no"));
  EXPECT_TRUE(PgetCaption(r, "X", &cap));
  EXPECT_EQ(cap, "at sea");
  // An empty caption is a valid value: it counts as a change, and the album still reports a
  // caption afterwards, now "".
  EXPECT_TRUE(PsetCaption(&r, "X", ""));
  EXPECT_TRUE(PgetCaption(r, "X", &cap));
  EXPECT_EQ(cap, "");
}

TEST(Edits, MovingABlockWithinTheOrder) {
  // Entry i of order is the old index of the item that ends up at place i, and npos is the place
  // where the selected block starts. With {1, 3} moved to 3, the rest is 0, 2, 4 and the block
  // follows it: 0, 2, 4, 1, 3. When nothing moves or npos is out of range, order stays empty.
  struct Case {
    int n;
    std::vector<int> sel;
    int npos;
    bool changed;
    std::vector<int> order;
  } cases[] = {
      {5, {1, 3}, 0, true, {1, 3, 0, 2, 4}},
      {5, {1, 3}, 3, true, {0, 2, 4, 1, 3}},
      {5, {1, 3}, 1, true, {0, 1, 3, 2, 4}},  // same start, not one block
      {5, {1, 2}, 1, false, {}},              // already a block there
      {5, {0, 1, 2, 3, 4}, 0, false, {}},     // everything selected
      {5, {}, 0, false, {}},
      {5, {1}, 5, false, {}},  // past the last place
      {5, {4}, 0, true, {4, 0, 1, 2, 3}},
  };
  for (const Case &c : cases) {
    ABitMap sel(c.n);
    for (int i : c.sel) sel.Set(i);
    std::vector<int> order;
    EXPECT_EQ(PsetPosition(sel, c.n, c.npos, &order), c.changed);
    EXPECT_EQ(order, c.order);
  }
}

TEST(Edits, AdjustingCaptureTimes) {
  // Offsets are years, months, days, hours, minutes and seconds. Days and smaller units carry
  // through the calendar, leap days included, but a month shift keeps the day number even where
  // the month is too short: January 31 plus one month gives 2003:02:31. Short fields such as
  // "2003:3:1" are read and written back zero-padded; a month outside 1 to 12 or a missing time is
  // refused.
  struct Case {
    const char *date;
    PDateOffset off;
    const char *result;  // null: left alone
  } cases[] = {
      {"2004:02:28 23:30:00", {0, 0, 0, 1, 0, 0}, "2004:02:29 00:30:00"},
      {"2004:02:28 23:30:00", {0, 0, 1, 1, 0, 0}, "2004:03:01 00:30:00"},
      {"2003:01:31 10:00:00", {0, 1, 0, 0, 0, 0}, "2003:02:31 10:00:00"},
      {"2001:03:01 00:00:00", {0, 0, 0, 0, 0, -1}, "2001:02:28 23:59:59"},
      {"2000:01:01 00:00:00", {0, 0, 0, 0, 0, -1}, "1999:12:31 23:59:59"},
      {"1999:12:31 23:59:59", {0, 0, 0, 0, 0, 1}, "2000:01:01 00:00:00"},
      {"2003:11:15 12:00:00", {1, 3, 0, 0, 0, 0}, "2005:02:15 12:00:00"},
      {"2003:03:15 12:00:00", {0, -3, 0, 0, 0, 0}, "2002:12:15 12:00:00"},
      {"2003:03:15 12:00:00", {0, 0, 0, 0, -90, 0}, "2003:03:15 10:30:00"},
      {"2003:03:01 12:00:00", {0, 0, -366, 0, 0, 0}, "2002:02:28 12:00:00"},
      {"2003:03:01 12:00:00", {0, 0, 1461 * 3, 0, 0, 0}, "2015:03:01 12:00:00"},
      {"2003:3:1 1:2:3", {0, 0, 0, 0, 0, 1}, "2003:03:01 01:02:04"},
      {"2003:13:01 00:00:00", {0, 0, 0, 0, 0, 1}, nullptr},
      {"2003:00:01 00:00:00", {0, 0, 0, 0, 0, 1}, nullptr},
      {"2003:01:01", {0, 0, 0, 0, 0, 1}, nullptr},
      {"yesterday", {0, 0, 0, 0, 0, 1}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.date);
    std::string out;
    EXPECT_EQ(PadjustDate(c.date, c.off, &out), c.result != nullptr);
    if (c.result) {
      EXPECT_EQ(out, c.result);
    }
    // The record form must agree with the string form: it rewrites the field where that succeeds
    // and leaves the original text where it is refused.
    DBRecord r = Rec("a.jpg");
    r.SetField(PDBFcapdate, c.date);
    EXPECT_EQ(PadjustDateRecord(&r, c.off), c.result != nullptr);
    EXPECT_EQ(Texts(r, PDBFcapdate)[0], c.result ? c.result : c.date);
  }
  // A record without a capture date has nothing to shift and reports no change.
  DBRecord none = Rec("a.jpg");
  EXPECT_FALSE(PadjustDateRecord(&none, {0, 0, 1, 0, 0, 0}));
}

// A shift of many days in one go lands where as many one-day shifts do.
TEST(Edits, LongDayShiftsAgreeWithDayByDaySteps) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  for (int t = 0; t < 40; t++) {
    // From -3000 to 2999 days, some eight years either way, so many shifts cross several year ends
    // and leap days.
    const int days = int(rng() % 6000) - 3000;
    char start[32];
    // The day stops at 28 so that the start is a real date in every month, February included.
    std::snprintf(start, sizeof start, "%04d:%02d:%02d 06:00:00", 1990 + int(rng() % 30),
                  1 + int(rng() % 12), 1 + int(rng() % 28));
    std::string big, step = start;
    ASSERT_TRUE(PadjustDate(start, {0, 0, days, 0, 0, 0}, &big));
    // The input points into step, which is also the output, so this loop relies on PadjustDate
    // reading the whole date before it stores the result.
    for (int k = 0; k < (days < 0 ? -days : days); k++)
      ASSERT_TRUE(PadjustDate(step.c_str(), {0, 0, days < 0 ? -1 : 1, 0, 0, 0}, &step));
    EXPECT_EQ(big, step) << start << " " << days;
  }
}

TEST(Edits, RotationAndFlipComposition) {
  // Flip is 1 for horizontal and 2 for vertical, applied after the rotation. A turn by 90
  // therefore swaps the two: flipping horizontally and then turning equals turning and then
  // flipping vertically, so (0, 1) becomes (90, 2). Both flips together are half a turn, so 0
  // becomes 180 with flip 0.
  struct Case {
    long rot;  // -999: absent
    long flip;
    std::vector<uint32_t> cmds;
    long rotAfter, flipAfter;
  } cases[] = {
      {-999, -999, {PORcw90}, 90, 0},
      {0, 1, {PORcw90}, 90, 2},  // a horizontally flipped record turned
      {0, 2, {PORcc90}, -90, 1},
      {0, 0, {PORflhz, PORflvt}, 180, 0},   // both flips: half a turn
      {90, 0, {PORflvt, PORflhz}, 270, 0},  // the stored 270 is not folded back
      {270, 0, {PORcw90}, 0, 0},            // folded to -90 first
      {180, 0, {PORc180}, 0, 0},
      {-540, 1, {PORc180}, 0, 1},
      {0, 1, {PORflhz}, 0, 0},
  };
  for (const Case &c : cases) {
    DBRecord r = Rec("a.jpg");
    // An absent field is left out instead of stored as 0. PreorientRecord treats it as 0 and
    // writes both fields, as the first case expects.
    if (c.rot != -999) r.SetField(PDBForient, c.rot);
    if (c.flip != -999) r.SetField(PDBFflip, c.flip);
    for (uint32_t cmd : c.cmds) EXPECT_TRUE(PreorientRecord(&r, cmd));
    EXPECT_EQ(Numbers(r, PDBForient), std::vector<long>{c.rotAfter}) << c.rot << " " << c.flip;
    EXPECT_EQ(Numbers(r, PDBFflip), std::vector<long>{c.flipAfter}) << c.rot << " " << c.flip;
  }
  MsgLog log;
  DBRecord r = Rec("a.jpg");
  // An unknown command is reported and must not create an orientation field in a record that had
  // none.
  EXPECT_FALSE(PreorientRecord(&r, 0x61626364));
  EXPECT_TRUE(Logged(log, "Unrecognized command in reorientRecord"));
  EXPECT_EQ(r[PDBForient].GetNV(), 0);
}

// The model of a record: what the edits below change, kept apart from the
// catalog. The orientation is kept as the 2x2 matrix it stands for (flip
// after rotation), composed by matrix products, so that the rule table is
// checked against geometry rather than against itself.
struct Mat {
  int a, b, c, d;
  // The factor on the right acts first, so a new operation is multiplied on from the left.
  Mat operator*(const Mat &o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d};
  }
  bool operator==(const Mat &) const = default;
};
// With y pointing down, kCw takes (1, 0), to the right, to (0, 1), downwards, which is a clockwise
// quarter turn. Applying it twice gives kHalf.
const Mat kCw{0, -1, 1, 0}, kCcw{0, 1, -1, 0}, kHalf{-1, 0, 0, -1}, kFlipH{-1, 0, 0, 1},
    kFlipV{1, 0, 0, -1}, kOne{1, 0, 0, 1};

// Different stored forms of one orientation give the same matrix, so 270 and -90 compare equal
// here. The model thus checks what the picture looks like and not how the angle is written.
Mat OrientOf(const DBRecord &r) {
  const DBField &fr = PDBgetField(r, PDBForient), &ff = PDBgetField(r, PDBFflip);
  long rot = fr.GetNV() ? fr.GetInt(0) : 0;
  const long flip = ff.GetNV() ? ff.GetInt(0) : 0;
  // The remainder of a negative number is negative or zero in C++, so 360 is added before the
  // second remainder: -90 becomes 270, which is three clockwise turns.
  rot = ((rot % 360) + 360) % 360;
  EXPECT_EQ(rot % 90, 0);
  Mat m = kOne;
  for (long k = 0; k < rot / 90; k++) m = kCw * m;
  // Flips are multiplied on after the turns. The order matters for a quarter turn, but the two
  // flips may come in either order.
  if (flip & 1) m = kFlipH * m;
  if (flip & 2) m = kFlipV * m;
  return m;
}

// An empty title stands for none, and a set drops the order of the keywords, so neither detail can
// make the model disagree with a record.
struct ModelRec {
  std::string title;
  std::set<std::string> keywords;
  Mat orient = kOne;
  bool operator==(const ModelRec &) const = default;
};
using Model = std::map<std::string, ModelRec>;  // by file name

ModelRec Observe(const DBRecord &r) {
  ModelRec m;
  const std::vector<std::string> t = Texts(r, PDBFtitle);
  m.title = t.empty() ? "" : t[0];
  for (const std::string &k : Texts(r, PDBFkeyword)) m.keywords.insert(k);
  m.orient = OrientOf(r);
  return m;
}

// The working set and the catalog both hold exactly the model.
void ExpectModel(PContext &ctx, const Model &model) {
  // The maps are keyed by file name, so record order does not matter, but two records of the same
  // name would merge into one entry. The tests give each record a name of its own.
  Model work, stored;
  for (int i = 0; i < ctx.rdisp.GetSize(); i++) {
    const std::string name = Texts(ctx.rdisp[i], PDBFfile)[0];
    work[name] = Observe(ctx.rdisp[i]);
    // Each working record must still be linked to its stored version, or later edits of it could
    // not be compared with the catalog. A fatal failure here leaves this helper only; the calling
    // test goes on.
    ASSERT_NE(ctx.StoredVersion(i), nullptr) << name;
  }
  const long n = ctx.DB()->TotalRecords();
  // Read afresh from the catalog, so an edit that reached just the working set shows up as a
  // difference.
  DBRecordList all(&PDBFInfo, int(n));
  ctx.DB()->GetRecords(all.Array(), int(n), 0);
  for (int i = 0; i < n; i++) stored[Texts(all[i], PDBFfile)[0]] = Observe(all[i]);
  EXPECT_EQ(work, model);
  EXPECT_EQ(stored, model);
}

// Random edits through the context's change protocol, as the application
// makes them (a snapshot, the changed records marked, one RecordChange),
// mixed with undos and redos, checked after every step against a model
// with its own history; then the catalog is reopened and checked again.
TEST(Edits, RandomEditsUndosAndRedosAgreeWithAModel) {
  testutil::TempDir dir;
  const std::string path = dir.file("model.ctg");
  const int kRecs = 7;
  std::mt19937 rng(2027);
  // The rounds share one file, so the catalog holds 7, then 14, then 21 records.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    // history[now] is the expected state, the entries before it can be reached by undo and those
    // after it by redo.
    std::vector<Model> history(1);
    size_t now = 0;
    {
      PContext seed;
      ASSERT_TRUE(seed.OpenDB(path.c_str(), false));
      std::snprintf(seed.rsrc, sizeof seed.rsrc, "*EX");
      for (int i = 0; i < kRecs; i++) {
        const std::string name = "r" + std::to_string(round) + "_" + std::to_string(i) + ".jpg";
        DBRecord r = Rec(name.c_str());
        r.SetField(PDBFlocation, "/photos");
        r.SetField(PDBFnbytes, 100L + i);
        // The round is part of both hash and name, so no new record is taken for one stored in an
        // earlier round.
        r.SetField(PDBFhashval, 1000L * round + i);
        r.SetField(PDBFsubject, "Sea");
        seed.rdisp.NewRecord() = r;
        history[0][name] = ModelRec();
      }
      // Earlier rounds' records stay in the catalog; the model covers them.
      ASSERT_EQ(seed.AddRecords(), kRecs);
      ASSERT_TRUE(seed.CloseDB());
    }
    // The context that seeded the catalog is closed, and this one must start with nothing to undo:
    // with now at 0, the first Undo is expected to fail despite the earlier addition.
    PContext ctx;
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    const long total = ctx.DB()->TotalRecords();
    ctx.rdisp.Resize(int(total));
    ctx.DB()->GetRecords(ctx.rdisp.Array(), int(total), 0);
    ctx.SetCatalogView();
    // Each record was just read from the catalog, so each must find its stored version.
    ASSERT_EQ(ctx.Reconcile(), total);
    for (int i = 0; i < total; i++) {
      const std::string name = Texts(ctx.rdisp[i], PDBFfile)[0];
      // Records of earlier rounds start from whatever state they were left in. This round's keep
      // the blank ModelRec entered at seeding, so the first ExpectModel really tests them.
      if (!history[0].count(name)) history[0][name] = Observe(ctx.rdisp[i]);
    }
    ExpectModel(ctx, history[now]);
    for (int step = 0; step < 60; step++) {
      SCOPED_TRACE(step);
      // Of ten draws, 0 and 1 undo, 2 redoes, 3 to 5 set a title, 6 and 7 toggle a keyword, and 8
      // and 9 turn or flip.
      const int what = int(rng() % 10);
      if (what < 2) {
        const bool undone = ctx.Undo();
        EXPECT_EQ(undone, now > 0);
        if (undone) now--;
      } else if (what < 3) {
        const bool redone = ctx.Redo();
        EXPECT_EQ(redone, now + 1 < history.size());
        if (redone) now++;
      } else {
        const int n = ctx.rdisp.GetSize();
        ctx.SelectNone();
        for (int i = 0; i < n; i++)
          if (rng() % 2) ctx.Select(i, true);
        std::vector<int> sel;
        // NextSelected moves i to the next selected index at or after it, and the increment then
        // steps past that one. The selection may be empty, which makes the edit a change of
        // nothing.
        for (int i = 0; ctx.NextSelected(&i); i++) sel.push_back(i);
        Model next = history[now];
        // Taken before any record is touched, since it holds the state that an undo returns to. It
        // is handed to RecordChange below and not deleted here.
        auto *snap = new PCSnapshot(&ctx, true);
        // Marks the records an edit visited, even where the value came out the same; RecordChange
        // has to find out which ones really differ.
        ABitMap changeMap(static_cast<unsigned long>(n));
        const char *name = PEditSetName;
        if (what < 6) {  // a title, or none
          // One draw in three clears the title and the others pick from three texts, so edits that
          // change nothing come up often.
          const std::string t = rng() % 3 ? "T" + std::to_string(rng() % 3) : "";
          for (int i : sel) {
            changeMap.Set(static_cast<unsigned long>(i));
            PsetValue(&ctx.rdisp[i], PDBFtitle, t.c_str(), PVOreplace);
            next[Texts(ctx.rdisp[i], PDBFfile)[0]].title = t;
          }
        } else if (what < 8) {  // a keyword value item
          const std::string k(1, char('a' + rng() % 3));
          std::vector<const DBRecord *> recs;
          for (int i : sel) recs.push_back(&ctx.rdisp[i]);
          const PValueOp op = PtoggleOp(recs.data(), int(recs.size()), PDBFkeyword, k.c_str());
          // Worked out from the model before any keyword changes, as PtoggleOp does from the
          // records. Testing inside the editing loop would see keywords already erased.
          bool all = !sel.empty();
          for (int i : sel) all = all && next[Texts(ctx.rdisp[i], PDBFfile)[0]].keywords.count(k);
          for (int i : sel) {
            changeMap.Set(static_cast<unsigned long>(i));
            PsetValue(&ctx.rdisp[i], PDBFkeyword, k.c_str(), op);
            std::set<std::string> &kw = next[Texts(ctx.rdisp[i], PDBFfile)[0]].keywords;
            if (all)
              kw.erase(k);
            else
              kw.insert(k);
          }
        } else {  // a rotation or flip
          // Both arrays share one index: mats[c] is the geometry that command cmds[c] must
          // produce.
          const uint32_t cmds[] = {PORcw90, PORcc90, PORc180, PORflhz, PORflvt};
          const Mat mats[] = {kCw, kCcw, kHalf, kFlipH, kFlipV};
          const int c = int(rng() % 5);
          name = PEditOrientName;
          for (int i : sel) {
            changeMap.Set(static_cast<unsigned long>(i));
            EXPECT_TRUE(PreorientRecord(&ctx.rdisp[i], cmds[c]));
            ModelRec &m = next[Texts(ctx.rdisp[i], PDBFfile)[0]];
            m.orient = mats[c] * m.orient;
          }
        }
        const int changed = ctx.RecordChange(name, &changeMap, snap);
        ASSERT_GE(changed, 0);
        // An edit counts as a change exactly when the model changed. Setting the title a record
        // already has, or editing an empty selection, must return 0 and leave the undo history
        // alone.
        EXPECT_EQ(changed > 0, next != history[now]);
        if (changed > 0) {
          // A new change discards what could have been redone. With four states and now at 1, two
          // are kept, the new one is appended, and now becomes 2.
          history.resize(now + 1);
          history.push_back(next);
          now++;
          ASSERT_NE(ctx.DB()->UndoName(), nullptr);
          EXPECT_STREQ(ctx.DB()->UndoName()->GetName(), name);
        }
      }
      // Runs after refused undos and redos too, so a failed call that altered something is caught
      // at its own step.
      ExpectModel(ctx, history[now]);
    }
    ASSERT_TRUE(ctx.CloseDB());
    PContext again;
    ASSERT_TRUE(again.OpenDB(path.c_str(), false));
    const long n = again.DB()->TotalRecords();
    again.rdisp.Resize(int(n));
    again.DB()->GetRecords(again.rdisp.Array(), int(n), 0);
    again.SetCatalogView();
    ASSERT_EQ(again.Reconcile(), n);
    // Compared with history[now] and not with the newest entry, because changes that were undone
    // must not be in the file.
    ExpectModel(again, history[now]);
    ASSERT_TRUE(again.CloseDB());
  }
}

}  // namespace
