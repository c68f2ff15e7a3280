// The catalog context: opening catalogs, the working set with the stored
// versions beside it, edits turned into undoable catalog changes, the
// vocabulary, and the periodic writing of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "../image/msglog.h"
#include "catalog/pcontext.h"
#include "testutil.h"

namespace {

bool Logged(MsgLog &log, const std::string &text) {
  for (const std::string &t : log.Texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

// Counts messages, not occurrences: each comparison adds 0 or 1, so a message holding the text
// twice still counts once.
int CountLogged(MsgLog &log, const std::string &text) {
  int n = 0;
  for (const std::string &t : log.Texts()) n += t.find(text) != std::string::npos;
  return n;
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A complete working record of a picture that needs no file.
DBRecord Pic(const char *name, long hash, const char *subject, const char *folder = "/photos") {
  // Size and hash both follow from the hash argument: hash 2 gives 1002 bytes. Two calls with the
  // same name and hash therefore describe the same picture, whatever their subject and folder. A
  // null subject leaves a required field unset, which makes the record incomplete for AddRecords.
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, name);
  r.SetField(PDBFlocation, folder);
  r.SetField(PDBFnbytes, 1000L + hash);
  r.SetField(PDBFhashval, hash);
  if (subject) r.SetField(PDBFsubject, subject);
  r.SetField(PDBFcapdate, "2004:05:06 07:08:09");
  return r;
}

// A missing value reads as an empty string, so callers can compare a field that was not set
// without checking its count first.
std::string S(const DBRecord &r, PDBFieldID id, int i = 0) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > i ? f.GetString(i) : "";
}

// The catalog's records' file names.
std::multiset<std::string> Files(PContext &ctx) {
  // A multiset keeps repeated names, so a picture stored twice would show up in the comparison.
  std::multiset<std::string> names;
  const long n = ctx.DB()->TotalRecords();
  DBRecordList all(&PDBFInfo, int(n));
  ctx.DB()->GetRecords(all.Array(), int(n), 0);
  for (int i = 0; i < n; i++) names.insert(S(all[i], PDBFfile));
  return names;
}

// Each test gets its own directory and a path at which no catalog exists yet. Seed writes a
// catalog and closes it, and OpenAll then loads it into a second context, so what the test sees
// has passed through the file. The ASSERT macros in both helpers return from the helper alone, and
// the test goes on after such a failure.
class Context : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  std::string path = dir.file("photos.ctg");

  // Adds records to a new catalog through a context and closes it.
  void Seed(std::initializer_list<DBRecord> recs, bool unique = true) {
    PContext ctx;
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    // Set before the records go in and before CloseDB, so the setting is stored in the catalog and
    // a later context reads it back.
    ctx.SetUnique(unique);
    std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
    // Nothing is selected here, and AddRecords then takes the whole working set. The count
    // expected below relies on that.
    for (const DBRecord &r : recs) ctx.rdisp.NewRecord() = r;
    ASSERT_EQ(ctx.AddRecords(), int(recs.size()));
    ASSERT_TRUE(ctx.CloseDB());
  }

  // Opens the catalog with the catalog itself as the working set.
  void OpenAll(PContext *ctx, bool readonly = false) {
    ASSERT_TRUE(ctx->OpenDB(path.c_str(), readonly));
    const long n = ctx->DB()->TotalRecords();
    // The working set must have n slots before GetRecords fills its array.
    ctx->rdisp.Resize(int(n));
    ctx->DB()->GetRecords(ctx->rdisp.Array(), int(n), 0);
    std::snprintf(ctx->rsrc, sizeof ctx->rsrc, "*DB");
    // Each working record came from the catalog, so each must find its stored version and the
    // number of links equals n.
    ASSERT_EQ(ctx->Reconcile(), n);
  }
};

TEST_F(Context, OpeningCreatesOnlyMissingFilesAndNeverEmptiesOthers) {
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  EXPECT_STREQ(ctx.DBName(), "photos");
  EXPECT_TRUE(ctx.Ready());
  EXPECT_FALSE(ctx.ReadOnly());
  EXPECT_TRUE(ctx.Unique());  // the catalog default
  EXPECT_EQ(ctx.DB()->TotalRecords(), 0);
  ASSERT_TRUE(ctx.CloseDB());
  EXPECT_STREQ(ctx.DBName(), "");
  EXPECT_FALSE(ctx.Ready());

  const std::string other = dir.file("notes.txt");
  // The file exists but is no catalog, so the open must fail even though writing was asked for,
  // and the text must survive.
  std::ofstream(other) << "precious words\n";
  MsgLog log;
  EXPECT_FALSE(ctx.OpenDB(other.c_str(), false));
  EXPECT_EQ(Slurp(other), "precious words\n");
  EXPECT_FALSE(ctx.OpenDB(dir.file("absent.ctg").c_str(), true));  // read-only: no creation
  EXPECT_NE(access(dir.file("absent.ctg").c_str(), F_OK), 0);
}

TEST_F(Context, ReadOnlyCatalogOpensWithWarningAndTakesNoChanges) {
  Seed({Pic("a.jpg", 1, "Sea")});
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // With privileges that ignore modes, the file is opened read-only on request.
  const bool modes = access(path.c_str(), W_OK) != 0;
  PContext ctx;
  MsgLog log;
  // For an ordinary user modes is true, so the open asks for writing and has to fall back to
  // reading with a warning. Where mode 0444 does not prevent writing, read-only is requested
  // outright and no warning is expected.
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), !modes));
  if (modes) {
    EXPECT_TRUE(Logged(log, "is read-only"));
  }
  EXPECT_TRUE(ctx.ReadOnly());
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
  // The record is complete, so the 0 from AddRecords is due to the read-only catalog and not to a
  // missing field.
  ctx.rdisp.NewRecord() = Pic("b.jpg", 2, "Sea");
  EXPECT_EQ(ctx.AddRecords(), 0);
  EXPECT_FALSE(ctx.Undo());
  EXPECT_EQ(ctx.DB()->TotalRecords(), 1);
}

TEST_F(Context, AddDropsIncompleteRecordsAndUndoTakesTheAddBack) {
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
  ctx.rdisp.NewRecord() = Pic("a.jpg", 1, "Sea");
  ctx.rdisp.NewRecord() = Pic("b.jpg", 2, nullptr);  // no subject
  ctx.rdisp.NewRecord() = Pic("c.jpg", 3, "Hills");
  ctx.rdisp.NewRecord() = Pic("d.jpg", 4, "Not chosen");
  for (int i = 0; i < 3; i++) ctx.Select(i, true);
  {
    MsgLog log;
    EXPECT_EQ(ctx.AddRecords(), 2);
    EXPECT_EQ(CountLogged(log, "Incomplete record not added to DB"), 1);
    EXPECT_EQ(ctx.Dropped(), 1);
    const std::vector<bool> stored = ctx.StoredFlags();
    EXPECT_EQ(stored, (std::vector<bool>{true, false, true, false}));
  }
  EXPECT_EQ(ctx.TotalCommon(), 2);
  EXPECT_TRUE(ctx.subjSet.InSet("Hills"));
  EXPECT_EQ(Files(ctx), (std::multiset<std::string>{"a.jpg", "c.jpg"}));
  // Adding again changes nothing: both are stored unchanged.
  EXPECT_EQ(ctx.AddRecords(), 0);

  ASSERT_NE(ctx.DB()->UndoName(), nullptr);
  EXPECT_STREQ(ctx.DB()->UndoName()->GetName(), "Add");
  ASSERT_TRUE(ctx.Undo());
  EXPECT_EQ(Files(ctx), std::multiset<std::string>{});
  EXPECT_EQ(ctx.TotalCommon(), 0);  // the state from before the add
  EXPECT_EQ(ctx.rdisp.GetSize(), 4);
  ASSERT_TRUE(ctx.Redo());
  EXPECT_EQ(Files(ctx), (std::multiset<std::string>{"a.jpg", "c.jpg"}));
  EXPECT_EQ(ctx.TotalCommon(), 2);
  ASSERT_TRUE(ctx.CloseDB());

  PContext again;
  OpenAll(&again);
  EXPECT_EQ(again.rdisp.GetSize(), 2);
  EXPECT_TRUE(again.subjSet.InSet("Sea"));
  ASSERT_NE(again.timeline.FirstEvent(), nullptr);
}

TEST_F(Context, EditsBecomeUndoableChanges) {
  Seed({Pic("a.jpg", 1, "Sea"), Pic("b.jpg", 2, "Sea")});
  PContext ctx;
  OpenAll(&ctx);
  // The probe has no subject and still finds the record, so the subject plays no part in this
  // match.
  const int i = ctx.FindI(Pic("b.jpg", 2, nullptr));
  ASSERT_GE(i, 0);
  // The snapshot saves the state before the edit.
  auto *snap = new PCSnapshot(&ctx, true);
  ctx.rdisp[i].SetField(PDBFtitle, "Evening");
  // One record differs from its stored version, hence 1. The change also updates the stored
  // version, which is why the second call finds nothing to record and returns 0.
  EXPECT_EQ(ctx.RecordChange("Title", nullptr, snap), 1);
  EXPECT_EQ(S(*ctx.StoredVersion(i), PDBFtitle), "Evening");
  EXPECT_EQ(ctx.RecordChange("Title", nullptr, nullptr), 0);  // nothing differs now
  ASSERT_TRUE(ctx.Undo());
  // The index is looked up again instead of reusing i, so the test does not depend on Undo keeping
  // the order.
  const int j = ctx.FindI(Pic("b.jpg", 2, nullptr));
  ASSERT_GE(j, 0);
  EXPECT_EQ(S(ctx.rdisp[j], PDBFtitle), "");
  EXPECT_EQ(S(*ctx.StoredVersion(j), PDBFtitle), "");
  ASSERT_TRUE(ctx.CloseDB());
  PContext check;
  OpenAll(&check);
  for (int k = 0; k < check.rdisp.GetSize(); k++) EXPECT_EQ(S(check.rdisp[k], PDBFtitle), "");
}

TEST_F(Context, DeleteAndUndoBringRecordsBackLinked) {
  Seed({Pic("a.jpg", 1, "Sea"), Pic("b.jpg", 2, "Sea"), Pic("c.jpg", 3, "Sea")});
  PContext ctx;
  OpenAll(&ctx);
  ctx.Select(0, true);
  ctx.Select(2, true);
  EXPECT_EQ(ctx.TotalSelected(), 2);
  // With true the records leave both the catalog and the working set: 3 - 2 leaves one in each.
  // The result counts catalog records removed, so the call with false further down returns 0.
  EXPECT_EQ(ctx.DeleteRecords(true), 2);
  EXPECT_EQ(ctx.rdisp.GetSize(), 1);
  EXPECT_EQ(ctx.TotalCommon(), 1);
  EXPECT_EQ(ctx.DB()->TotalRecords(), 1);
  ASSERT_TRUE(ctx.Undo());
  EXPECT_EQ(ctx.DB()->TotalRecords(), 3);
  EXPECT_EQ(ctx.rdisp.GetSize(), 3);
  EXPECT_EQ(ctx.TotalCommon(), 3);
  // Having the records back is not enough; each must be linked to its stored version again, or
  // later edits would have nothing to be compared with.
  for (int i = 0; i < 3; i++) EXPECT_NE(ctx.StoredVersion(i), nullptr) << i;
  EXPECT_EQ(ctx.TotalSelected(), 2);  // the selection from before the delete
  // Removing from the working set only leaves the catalog alone.
  ctx.SelectNone();
  ctx.Select(1, true);
  EXPECT_EQ(ctx.DeleteRecords(false), 0);
  EXPECT_EQ(ctx.DB()->TotalRecords(), 3);
  EXPECT_EQ(ctx.rdisp.GetSize(), 2);
}

TEST_F(Context, UniqueFilesDecideWhatIdentifiesARecord) {
  for (bool unique : {true, false}) {
    SCOPED_TRACE(unique ? "unique" : "not unique");
    // The catalog of the first pass must go, or Seed would open it again with its old record and
    // setting instead of creating a new one. In the first pass there is no file and the call
    // simply fails.
    unlink(path.c_str());
    Seed({Pic("a.jpg", 1, "Sea")}, unique);
    PContext ctx;
    ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
    EXPECT_EQ(ctx.Unique(), unique);
    std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "/photos");
    // Name, size, hash, folder and date equal the stored record's and the subject alone differs.
    // With unique files that is still the same record, giving one link; without them it is another
    // record, giving none.
    ctx.rdisp.NewRecord() = Pic("a.jpg", 1, "Mountains");
    EXPECT_EQ(ctx.Reconcile(), unique ? 1 : 0);
    EXPECT_EQ(ctx.StoredVersion(0) != nullptr, unique);
  }
}

TEST_F(Context, BrowsedRecordsMatchingTwoStoredOnesLinkBothAndFillFields) {
  // Both records describe the same file, with size 1001 and hash 1, but differ in subject, folder
  // and keyword. Seeding with unique off keeps them as two stored records.
  DBRecord first = Pic("a.jpg", 1, "Sea"), second = Pic("a.jpg", 1, "Harbour", "/old");
  first.SetField(PDBFkeyword, "blue");
  second.SetField(PDBFkeyword, "boats");
  Seed({first, second}, false);
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  ASSERT_EQ(ctx.DB()->TotalRecords(), 2);
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "/photos");
  ctx.rdisp.NewRecord() = Pic("a.jpg", 1, nullptr);
  EXPECT_EQ(ctx.Reconcile(), 2);
  // There is one working record but the total is 2, so it counts the linked stored records.
  EXPECT_EQ(ctx.TotalCommon(), 2);
  const DBRecord &w = ctx.rdisp[0];
  // Either stored subject may win, so the test asks just for a filled field. The multi-valued
  // fields are united: "blue" and "boats" give two keywords, and "/photos" and "/old" give two
  // locations, with the shared "/photos" counted once.
  EXPECT_NE(S(w, PDBFsubject), "");  // filled from the catalog
  EXPECT_EQ(PDBgetField(w, PDBFkeyword).GetNV(), 2);
  EXPECT_EQ(PDBgetField(w, PDBFlocation).GetNV(), 2);  // the union of locations
}

TEST_F(Context, ImportedDuplicatesBecomeOneRecord) {
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
  ctx.rdisp.NewRecord() = Pic("a.jpg", 1, "Sea", "/one");
  ctx.rdisp.NewRecord() = Pic("b.jpg", 2, "Sea");
  ctx.rdisp.NewRecord() = Pic("a.jpg", 1, "Sea", "/two");
  DBRecord nameless = Pic("x.jpg", 5, "Sea");
  nameless.ClearField(PDBFfile);
  ctx.rdisp.NewRecord() = nameless;
  MsgLog log;
  EXPECT_EQ(ctx.Reconcile(), 0);
  EXPECT_TRUE(Logged(log, "Duplicate image 'a.jpg' ignored"));
  EXPECT_TRUE(Logged(log, "Ignoring record w/o file name"));
  EXPECT_EQ(ctx.Dropped(), 1);  // the merged duplicate is not counted
  ASSERT_EQ(ctx.rdisp.GetSize(), 2);
  EXPECT_EQ(S(ctx.rdisp[0], PDBFfile), "a.jpg");
  EXPECT_EQ(PDBgetField(ctx.rdisp[0], PDBFlocation).GetNV(), 2);
}

TEST_F(Context, SelectionOperations) {
  // The selection belongs to the state alone, so no catalog is opened here.
  PContextState st;
  for (int i = 0; i < 5; i++) st.rdisp.NewRecord() = Pic(("p" + std::to_string(i)).c_str(), i, "S");
  EXPECT_EQ(st.TotalSelected(), 0);
  st.Select(7, true);  // outside: ignored, but a map now exists
  EXPECT_EQ(st.TotalSelected(), 0);
  st.Select(1, true);
  st.Select(3, true);
  // A negative start is allowed and finds the first selected record. When nothing is found, the
  // index ends at the number of records, as the start at 4 shows with 5.
  int i = -4;
  ASSERT_TRUE(st.NextSelected(&i));
  EXPECT_EQ(i, 1);
  i = 2;
  ASSERT_TRUE(st.NextSelected(&i));
  EXPECT_EQ(i, 3);
  i = 4;
  EXPECT_FALSE(st.NextSelected(&i));
  EXPECT_EQ(i, 5);
  // Records 1 and 3 were selected, so the inverse is 0, 2 and 4.
  st.SelectInverse();
  EXPECT_EQ(st.TotalSelected(), 3);
  st.SelectNone();
  st.SelectInverse();
  EXPECT_EQ(st.TotalSelected(), 5);
}

TEST_F(Context, TransferFieldsFillsAndUnitesOnlyWhereItShould) {
  DBRecord dst = Pic("a.jpg", 1, "Mine", "/new");
  DBRecord src = Pic("a.jpg", 1, "Theirs", "/old");
  src.SetField(PDBFtitle, "Stored title");
  EXPECT_TRUE(PContextState::TransferFields(&dst, src));
  EXPECT_EQ(S(dst, PDBFsubject), "Mine");  // filled fields stay
  EXPECT_EQ(S(dst, PDBFtitle), "Stored title");
  EXPECT_EQ(PDBgetField(dst, PDBFlocation).GetNV(), 2);
  // The result tells whether anything changed. The first call already filled the title and added
  // "/old", so repeating it must report false.
  EXPECT_FALSE(PContextState::TransferFields(&dst, src));  // nothing new
  EXPECT_FALSE(PContextState::TransferFields(nullptr, src));
}

// Every checkpoint is a sync point: the changes before it reach the file, and
// only the pending change stays unwritten.
TEST_F(Context, EveryCheckpointWritesTheChangesBeforeIt) {
  PContext ctx;
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
  auto last = Slurp(path);
  for (int n = 0; n < 8; n++) {
    ctx.rdisp.NewRecord() = Pic(("p" + std::to_string(n) + ".jpg").c_str(), n + 10, "S");
    // Clearing first leaves just the newest record chosen for this add.
    ctx.SelectNone();
    ctx.Select(n, true);
    ASSERT_EQ(ctx.AddRecords(), 1);
    const auto now = Slurp(path);
    // The first add has no earlier addition waiting to be written, so there is nothing to compare
    // yet.
    if (n > 0) {
      EXPECT_NE(now, last) << n;  // the previous addition was written
    }
    last = now;
    EXPECT_EQ(ctx.DB()->GetNUnsynced(), 1);  // this one is pending
  }
  ctx.SelectNone();
  for (int n = 0; n < 40; n++)
    ctx.rdisp.NewRecord() = Pic(("q" + std::to_string(n) + ".jpg").c_str(), n + 100, "S");
  for (int n = 8; n < 48; n++) ctx.Select(n, true);
  ASSERT_EQ(ctx.AddRecords(), 40);
  // The last single add was still pending before this call. The count is 40 and not 41 because the
  // checkpoint of this add wrote it out.
  EXPECT_EQ(ctx.DB()->GetNUnsynced(), 40);
  // Without a name or snapshot a checkpoint still writes what is pending, so nothing stays
  // unsynced.
  EXPECT_TRUE(ctx.Checkpoint(nullptr, nullptr));
  EXPECT_EQ(ctx.DB()->GetNUnsynced(), 0);
}

// Undoing and redoing an edit of every record of the catalog's own working
// set puts each record back in both lists and relinks it: the work must
// grow with the records, each compared with those of its own identity, not
// with every other record.
TEST_F(Context, UndoAndRedoOfAnEditOfEveryRecordStayLinear) {
  for (const int n : {150, 600}) {
    SCOPED_TRACE(n);
    path = dir.file("all" + std::to_string(n) + ".ctg");
    {
      PContext seed;
      ASSERT_TRUE(seed.OpenDB(path.c_str(), false));
      std::snprintf(seed.rsrc, sizeof seed.rsrc, "*EX");
      for (int i = 0; i < n; i++) {
        const std::string name = "p" + std::to_string(i) + ".jpg";
        seed.rdisp.NewRecord() = Pic(name.c_str(), i + 1, "Sea");
      }
      ASSERT_EQ(seed.AddRecords(), n);
      ASSERT_TRUE(seed.CloseDB());
    }
    PContext ctx;
    OpenAll(&ctx);
    for (int i = 0; i < n; i++) ctx.rdisp[i].SetField(PDBFtitle, "Edited");
    ASSERT_EQ(ctx.RecordChange("Title", nullptr, new PCSnapshot(&ctx, false)), n);

    const uint64_t before = DBrecordComparisons();
    ASSERT_TRUE(ctx.Undo());
    ASSERT_EQ(ctx.rdisp.GetSize(), n);
    ASSERT_EQ(ctx.TotalCommon(), n);
    for (int i = 0; i < n; i++) {
      ASSERT_NE(ctx.StoredVersion(i), nullptr) << i;
      EXPECT_EQ(S(ctx.rdisp[i], PDBFtitle), "") << i;
    }
    ASSERT_TRUE(ctx.Redo());
    const uint64_t used = DBrecordComparisons() - before;
    ASSERT_EQ(ctx.TotalCommon(), n);
    for (int i = 0; i < n; i++) {
      ASSERT_NE(ctx.StoredVersion(i), nullptr) << i;
      EXPECT_EQ(S(*ctx.StoredVersion(i), PDBFtitle), "Edited") << i;
    }
    // StoredVersion itself compares nothing; the bound is a few passes.
    EXPECT_LE(used, uint64_t(12 * n)) << "comparisons for " << n << " records";
    ASSERT_TRUE(ctx.CloseDB());
  }
}

// An undo keeps the links of the records it did not change and links the
// ones it put back. Two records of the same file and subject that differ in
// the title (in a catalog whose files need not be unique) must each keep
// their own stored version through an undo and a redo of an edit of another
// record.
TEST_F(Context, UndoKeepsEachUntouchedRecordsOwnStoredVersion) {
  DBRecord one = Pic("a.jpg", 1, "Sea"), two = Pic("a.jpg", 1, "Sea"),
           other = Pic("b.jpg", 2, "Sea");
  one.SetField(PDBFtitle, "one");
  two.SetField(PDBFtitle, "two");
  Seed({one, two, other}, false);
  PContext ctx;
  OpenAll(&ctx);
  ASSERT_EQ(ctx.TotalCommon(), 3);
  int b = -1;
  for (int i = 0; i < 3; i++)
    if (S(ctx.rdisp[i], PDBFfile) == "b.jpg") b = i;
  ASSERT_GE(b, 0);
  ctx.rdisp[b].SetField(PDBFtitle, "Edited");
  ASSERT_EQ(ctx.RecordChange("Title", nullptr, new PCSnapshot(&ctx, false)), 1);
  for (const bool undo : {true, false}) {
    SCOPED_TRACE(undo ? "undo" : "redo");
    ASSERT_TRUE(undo ? ctx.Undo() : ctx.Redo());
    ASSERT_EQ(ctx.rdisp.GetSize(), 3);
    ASSERT_EQ(ctx.TotalCommon(), 3);
    for (int i = 0; i < 3; i++) {
      const DBRecord *stored = ctx.StoredVersion(i);
      ASSERT_NE(stored, nullptr) << i;
      EXPECT_EQ(S(*stored, PDBFtitle), S(ctx.rdisp[i], PDBFtitle)) << i;
    }
  }
}

// A caller that never shows the vocabulary (a command-line run) does not
// pay for collecting it on edits and additions either.
TEST_F(Context, WithoutVocabularyEditsAndAdditionsLeaveTheSetsEmpty) {
  Seed({Pic("a.jpg", 1, "Sea")});
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  OpenAll(&ctx);
  ctx.rdisp[0].SetField(PDBFsubject, "Hills");
  EXPECT_EQ(ctx.RecordChange("Subject", nullptr, nullptr), 1);
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
  ctx.rdisp.NewRecord() = Pic("b.jpg", 2, "Lakes");
  ctx.Select(1, true);
  EXPECT_EQ(ctx.AddRecords(), 1);
  EXPECT_FALSE(ctx.subjSet.InSet("Hills"));
  EXPECT_FALSE(ctx.subjSet.InSet("Lakes"));
  EXPECT_EQ(ctx.timeline.FirstEvent(), nullptr);
  ASSERT_TRUE(ctx.CloseDB());
  PContext again;
  OpenAll(&again);
  EXPECT_TRUE(again.subjSet.InSet("Hills"));
  EXPECT_TRUE(again.subjSet.InSet("Lakes"));
}

// Adding a few files to a large catalog of unique files looks each file up
// by its identity: only the blocks that hold one of them, and the one block
// taking the new records, are loaded, whatever the size of the catalog.
// The uniqueness rule stays: the same file under another subject is
// already present.
TEST_F(Context, AddingToALargeUniqueCatalogLoadsOnlyTheBlocksItNeeds) {
  const int n = 400;
  const std::string text(3000, 'x');  // with a number of its own: some twenty records to a block
  {
    PContext seed;
    ASSERT_TRUE(seed.OpenDB(path.c_str(), false));
    std::snprintf(seed.rsrc, sizeof seed.rsrc, "*EX");
    for (int i = 0; i < n; i++) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      DBRecord r = Pic(name.c_str(), i + 1, "Sea");
      r.SetField(PDBFcomment, (std::to_string(i) + text).c_str());
      seed.rdisp.NewRecord() = r;
    }
    ASSERT_EQ(seed.AddRecords(), n);
    ASSERT_TRUE(seed.CloseDB());
  }
  PContext ctx;
  ctx.SetCollectVocabulary(false);
  ASSERT_TRUE(ctx.OpenDB(path.c_str(), false));
  ASSERT_TRUE(ctx.Unique());
  auto loads = [&] {
    long k = 0;
    for (DBAccess *b = ctx.DB(); b; b = b->Next()) k += b->NumRestores();
    return k;
  };
  int blocks = 0;
  for (DBAccess *b = ctx.DB(); b; b = b->Next()) blocks++;
  ASSERT_GE(blocks, 10);
  std::snprintf(ctx.rsrc, sizeof ctx.rsrc, "*EX");
  ctx.rdisp.NewRecord() = Pic("new1.jpg", 5001, "Hills");
  ctx.rdisp.NewRecord() = Pic("p7.jpg", 8, "Other subject");  // stored already
  ctx.rdisp.NewRecord() = Pic("new2.jpg", 5002, "Hills");
  EXPECT_EQ(ctx.Reconcile(), 1);
  EXPECT_EQ(ctx.TotalCommon(), 1);
  EXPECT_EQ(ctx.StoredFlags(), (std::vector<bool>{false, true, false}));
  EXPECT_LE(loads(), 1) << "blocks loaded of " << blocks;
  ctx.Select(0, true);
  ctx.Select(2, true);
  EXPECT_EQ(ctx.AddRecords(), 2);
  ASSERT_TRUE(ctx.SyncDB());
  EXPECT_LE(loads(), 2) << "blocks loaded of " << blocks;
  ASSERT_TRUE(ctx.CloseDB());

  PContext check;
  OpenAll(&check);
  EXPECT_EQ(check.rdisp.GetSize(), n + 2);
  EXPECT_EQ(Files(check).count("p7.jpg"), 1u);
  EXPECT_EQ(Files(check).count("new2.jpg"), 1u);
}

}  // namespace
