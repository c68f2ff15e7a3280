#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pdbaccess.h"
#include "db/dbquery.h"
#include "testutil.h"

namespace {

// A catalog file opened through PDBAccess; reopening makes fresh objects.
struct Catalog {
  explicit Catalog(std::string p, bool readonly = false) : path(std::move(p)) { Open(readonly); }
  ~Catalog() { Shut(); }

  void Open(bool readonly = false) {
    if (!readonly) std::ofstream(path, std::ios::app | std::ios::binary);  // exists, maybe empty
    std::ios::openmode mode = std::ios::in | std::ios::binary;
    if (!readonly) mode |= std::ios::out;
    file = std::make_unique<std::fstream>(path, mode);
    hdr = std::make_unique<PDBHeader>();
    db = std::make_unique<PDBAccess>(hdr.get(), file.get(), readonly);
  }
  // Closes explicitly, or only destroys the access (which applies the
  // pending change and releases the blocks the same way).
  bool Shut(bool close = true) {
    bool ok = true;
    if (db && close) ok = db->Close();
    db.reset();
    hdr.reset();
    file.reset();
    return ok;
  }
  void Reopen(bool close = true) {
    Shut(close);
    Open();
  }
  PDBAccess &operator*() { return *db; }
  PDBAccess *operator->() { return db.get(); }

  std::string path;
  std::unique_ptr<std::fstream> file;
  std::unique_ptr<PDBHeader> hdr;
  std::unique_ptr<PDBAccess> db;
};

// A catalog record of picture id; variant changes a descriptive field only,
// so two variants of one id share their index fields.
DBRecord Pic(int id, int variant = 0) {
  DBRecord r(&PDBFInfo);
  char name[32];
  snprintf(name, sizeof name, "img%03d.jpg", id);
  r.SetField(PDBFfile, name);
  r.SetField(PDBFnbytes, 1000L + id);
  r.SetField(PDBFhashval, 7919L * id);
  std::string subj = "subject " + std::to_string(id % 5);
  r.SetField(PDBFsubject, subj.c_str());
  // A long text of its own, so that a few dozen records fill several blocks.
  std::string comment = std::to_string(id) + std::string(3000, static_cast<char>('a' + id % 26));
  r.SetField(PDBFcomment, comment.c_str());
  if (variant) {
    std::string kw1 = "kw" + std::to_string(variant), kw2 = "common";
    const char *kws[] = {kw1.c_str(), kw2.c_str()};
    r.SetField(PDBFkeyword, kws, 2);
  }
  return r;
}

// A record too big for any block: adding it fails.
DBRecord Huge() {
  DBRecord r = Pic(999);
  std::vector<std::string> words;
  for (int i = 0; i < 400; i++) words.push_back(std::string(200, 'a' + i % 26) + std::to_string(i));
  std::vector<const char *> p;
  for (const auto &w : words) p.push_back(w.c_str());
  r.SetField(PDBFkeyword, p.data(), static_cast<int>(p.size()));
  return r;
}

// Canonical text of the fields the tests set.
std::string Key(const DBRecord &r) {
  std::string k = PDBgetField(r, PDBFfile).GetString(0);
  k += "|" + std::to_string(PDBgetField(r, PDBFnbytes).GetInt(0));
  k += "|" + std::to_string(PDBgetField(r, PDBFhashval).GetInt(0));
  k += "|" + std::string(PDBgetField(r, PDBFsubject).GetString(0));
  const DBField &kw = PDBgetField(r, PDBFkeyword);
  for (int i = 0; i < kw.GetNV(); i++) k += std::string(i ? "," : "|") + kw.GetString(i);
  return k;
}

using Contents = std::multiset<std::string>;

// Every record of the catalog, read in batches (this applies the pending
// change first).
// When seen is given, it receives a copy of each record as read, with the
// tracker the database gave it.
Contents Read(PDBAccess &db, std::map<std::string, DBRecord> *seen = nullptr) {
  Contents c;
  // Locked to the catalog schema, so that the copies never refer to the
  // database's header, which goes when the catalog is closed.
  std::vector<DBRecord> out(16);
  for (DBRecord &r : out) r.Init(&PDBFInfo, true);
  for (int start = 0;;) {
    int got = db.GetRecords(out.data(), static_cast<int>(out.size()), start);
    if (got <= 0) break;
    for (int i = 0; i < got; i++) {
      c.insert(Key(out[i]));
      if (seen) seen->insert_or_assign(Key(out[i]), out[i]);
    }
    start += got;
  }
  EXPECT_EQ(static_cast<long>(c.size()), db.TotalRecords());
  return c;
}

// The records in the file itself, without applying the pending change.
Contents ReadFile(PDBAccess &db) {
  long n = db.DBAccess::TotalRecords();
  std::vector<DBRecord> out(static_cast<size_t>(std::max(n, 0L)), DBRecord(&PDBFInfo));
  int got = n > 0 ? db.DBAccess::GetRecords(out.data(), static_cast<int>(n), 0) : 0;
  Contents c;
  for (int i = 0; i < got; i++) c.insert(Key(out[i]));
  return c;
}

Contents Keys(std::initializer_list<DBRecord> recs) {
  Contents c;
  for (const auto &r : recs) c.insert(Key(r));
  return c;
}

const char *Name(const DBChangeList *c) {
  return c ? c->GetName() : "(none)";
}

// Logs every Restore and its own deletion.
struct Probe : PSnapshot {
  Probe(std::vector<std::string> *l, std::string t) : log(l), tag(std::move(t)) {}
  ~Probe() override { log->push_back(tag + " deleted"); }
  bool Restore(const DBChangeList *c, bool undo) override {
    log->push_back(tag + (undo ? " undo " : " redo ") + std::to_string(c->GetSize()));
    return true;
  }
  std::vector<std::string> *log;
  std::string tag;
};

class UndoTest : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  std::string path = dir.file("cat.ctg");
};

TEST_F(UndoTest, ReadAppliesPendingChangeAndUndoRedoMoveIt) {
  std::vector<std::string> log;  // outlives the catalog's snapshots
  Catalog db(path);
  ASSERT_TRUE(db->Checkpoint("A", new Probe(&log, "A")));
  ASSERT_EQ(db->AddRecords(std::vector<DBRecord>{Pic(1), Pic(2)}.data(), 2), 2);
  EXPECT_TRUE(ReadFile(*db).empty());  // not in the file yet
  EXPECT_EQ(db->TotalRecords(), 2);
  EXPECT_EQ(Read(*db), Keys({Pic(1), Pic(2)}));
  EXPECT_STREQ(Name(db->UndoName()), "A");
  EXPECT_EQ(db->RedoName(), nullptr);

  const DBChangeList *u = db->Undo();
  EXPECT_STREQ(Name(u), "A");
  EXPECT_TRUE(ReadFile(*db).empty());
  EXPECT_STREQ(Name(db->RedoName()), "A");
  EXPECT_EQ(db->UndoName(), nullptr);

  const DBChangeList *r = db->Redo();
  EXPECT_STREQ(Name(r), "A");
  EXPECT_EQ(db->Pending(), r);
  EXPECT_TRUE(ReadFile(*db).empty());  // pending again, applied by the next read
  EXPECT_EQ(Read(*db), Keys({Pic(1), Pic(2)}));
  EXPECT_EQ(log, (std::vector<std::string>{"A undo 2", "A redo 2"}));

  // A named checkpoint makes the undone change unreachable.
  ASSERT_NE(db->Undo(), nullptr);
  EXPECT_TRUE(db->Checkpoint("B"));
  EXPECT_EQ(db->RedoName(), nullptr);
  EXPECT_EQ(db->Redo(), nullptr);
  EXPECT_EQ(log.back(), "A deleted");
}

TEST_F(UndoTest, EmptyNamedChangeIsDroppedWithWarning) {
  Catalog db(path);
  ASSERT_TRUE(db->Checkpoint("A"));
  db->AddRecords(std::vector<DBRecord>{Pic(1)}.data(), 1);
  ASSERT_TRUE(db->Checkpoint("Empty one"));
  ASSERT_TRUE(db->Checkpoint());
  EXPECT_STREQ(dmessage_record[DMCwarning], "Empty change 'Empty one' ignored");
  EXPECT_STREQ(Name(db->UndoList()), "A");
  EXPECT_EQ(db->UndoList()->prev, nullptr);
  EXPECT_EQ(db->Pending(), nullptr);
}

TEST_F(UndoTest, ContinuationsAreUndoneAndRedoneWithTheirNamedChange) {
  std::vector<std::string> log;  // outlives the catalog's snapshots
  Catalog db(path);
  ASSERT_TRUE(db->Checkpoint("Base"));
  db->AddRecords(std::vector<DBRecord>{Pic(0)}.data(), 1);
  ASSERT_TRUE(db->Checkpoint("A", new Probe(&log, "A")));
  db->AddRecords(std::vector<DBRecord>{Pic(1)}.data(), 1);
  Read(*db);  // applies A; the next edits form an unnamed continuation
  DBRecord upd[] = {Pic(1), Pic(1, 1)};
  db->DeleteRecords(&upd[0], 1);
  db->AddRecords(&upd[1], 1);
  Read(*db);
  db->AddRecords(std::vector<DBRecord>{Pic(2)}.data(), 1);  // left pending
  EXPECT_EQ(db->GetNUnsynced(), 1);                         // what was applied was synced with it
  EXPECT_STREQ(Name(db->UndoName()), "A");

  EXPECT_STREQ(Name(db->Undo()), "A");
  EXPECT_EQ(Read(*db), Keys({Pic(0)}));
  EXPECT_STREQ(Name(db->UndoName()), "Base");
  EXPECT_EQ(log, (std::vector<std::string>{"A undo 4"}));

  EXPECT_STREQ(Name(db->Redo()), "A");
  EXPECT_EQ(db->RedoName(), nullptr);  // the whole change came back
  EXPECT_EQ(Read(*db), Keys({Pic(0), Pic(1, 1), Pic(2)}));
  EXPECT_EQ(log.back(), "A redo 4");  // restored while the change was whole

  // A later named change clears nothing that belongs to A.
  ASSERT_TRUE(db->Checkpoint("C"));
  EXPECT_EQ(Read(*db), Keys({Pic(0), Pic(1, 1), Pic(2)}));
  EXPECT_STREQ(Name(db->Undo()), "A");  // the empty C was dropped
  EXPECT_EQ(Read(*db), Keys({Pic(0)}));
}

TEST_F(UndoTest, TotalRecordsCountsPendingChange) {
  Catalog db(path);
  db->AddRecords(std::vector<DBRecord>{Pic(1), Pic(2), Pic(3)}.data(), 3);
  EXPECT_EQ(db->TotalRecords(), 3);
  ASSERT_TRUE(db->Checkpoint("del"));
  db->DeleteRecords(std::vector<DBRecord>{Pic(2)}.data(), 1);
  EXPECT_EQ(db->TotalRecords(), 2);
  EXPECT_EQ(db->DBAccess::TotalRecords(), 3);
  db->AddRecords(std::vector<DBRecord>{Pic(4), Pic(5)}.data(), 2);
  EXPECT_EQ(db->TotalRecords(), 4);
  EXPECT_EQ(db->GetNUnsynced(), 3);  // the 3 added were synced when applied
  ASSERT_TRUE(db->Sync());
  EXPECT_EQ(db->GetNUnsynced(), 0);
  EXPECT_EQ(db->TotalRecords(), 4);
}

TEST_F(UndoTest, SearchesSeePendingChange) {
  Catalog db(path);
  ASSERT_TRUE(db->Checkpoint("F"));
  DBRecord recs[] = {Pic(5), Pic(6), Pic(5, 1)};
  db->AddRecords(recs, 3);
  DBIndexFilter byIndex(recs[0]);  // both versions of picture 5
  std::vector<DBRecord> out(4, DBRecord(&PDBFInfo));
  int pos = 0;
  EXPECT_EQ(db->FindRecords(byIndex, out.data(), 4, &pos), 2);
  EXPECT_EQ(db->Pending(), nullptr);
  EXPECT_EQ(Keys({out[0], out[1]}), Keys({Pic(5), Pic(5, 1)}));
  db->DeleteRecords(&recs[2], 1);
  pos = 0;
  EXPECT_EQ(db->FindRecords(byIndex, out.data(), 4, &pos), 1);
}

// Code that holds the catalog as a plain database (a search, a record list)
// must see the pending change just the same.
TEST_F(UndoTest, SearchesThroughTheBaseClassSeePendingChange) {
  Catalog db(path);
  DBRecord recs[] = {Pic(5), Pic(6), Pic(5, 1)};
  db->AddRecords(recs, 2);
  ASSERT_TRUE(db->Checkpoint("F"));
  DBAccess &base = *db;
  DBIndexFilter byIndex(recs[0]);  // both versions of picture 5
  DBQuery byQuery(&PDBFInfo, false);
  byQuery.rlo.SetField(PDBFfile, "img005.jpg");
  std::vector<DBRecord> out(4, DBRecord(&PDBFInfo));
  auto byFilter = [&] {
    int pos = 0;
    return base.FindRecords(byIndex, out.data(), 4, &pos);
  };
  auto byExample = [&] {
    int pos = 0;
    return base.FindRecords(&byQuery, out.data(), 4, &pos);
  };
  // A pending addition.
  db->AddRecords(&recs[2], 1);
  ASSERT_NE(db->Pending(), nullptr);
  EXPECT_EQ(byFilter(), 2);
  EXPECT_EQ(db->Pending(), nullptr);
  EXPECT_EQ(Keys({out[0], out[1]}), Keys({Pic(5), Pic(5, 1)}));
  // A pending deletion, seen by either form of the search.
  ASSERT_TRUE(db->Checkpoint("G"));
  db->DeleteRecords(&recs[0], 1);
  ASSERT_NE(db->Pending(), nullptr);
  EXPECT_EQ(byExample(), 1);
  EXPECT_EQ(Key(out[0]), Key(Pic(5, 1)));
  ASSERT_NE(db->Undo(), nullptr);  // G back out: pending again as an undo
  EXPECT_EQ(byFilter(), 2);
}

TEST_F(UndoTest, DeletingMissingRecordIsNotUndoneIntoExistence) {
  Catalog db(path);
  db->AddRecords(std::vector<DBRecord>{Pic(1)}.data(), 1);
  ASSERT_TRUE(db->Checkpoint("D"));
  DBRecord gone[] = {Pic(1), Pic(1), Pic(7)};  // one stored copy of 1, none of 7
  db->DeleteRecords(gone, 3);
  EXPECT_TRUE(Read(*db).empty());
  EXPECT_STREQ(dmessage_record[DMCwarning], "Unable to delete 2 records in Checkpoint");
  EXPECT_STREQ(Name(db->Undo()), "D");
  EXPECT_EQ(Read(*db), Keys({Pic(1)}));
  EXPECT_STREQ(Name(db->Redo()), "D");
  EXPECT_TRUE(Read(*db).empty());
}

TEST_F(UndoTest, FailedAdditionLeavesFileUnchangedAndRetriesCleanly) {
  std::vector<std::string> log;  // outlives the catalog's snapshots
  Catalog db(path);
  db->AddRecords(std::vector<DBRecord>{Pic(1), Pic(2)}.data(), 2);
  ASSERT_TRUE(db->Checkpoint("Bad"));
  DBRecord edit[] = {Pic(1), Pic(3), Huge()};
  db->DeleteRecords(&edit[0], 1);
  db->AddRecords(&edit[1], 2);
  for (int attempt = 0; attempt < 3; attempt++) {
    EXPECT_FALSE(db->Checkpoint("Next", new Probe(&log, "N"))) << attempt;
    EXPECT_STREQ(dmessage_record[DMCdata], "Unable to add 1 records in Checkpoint");
    EXPECT_EQ(ReadFile(*db), Keys({Pic(1), Pic(2)})) << attempt;
    EXPECT_EQ(db->GetRecords(edit, 1, 0), 0);
  }
  EXPECT_EQ(log, std::vector<std::string>(3, "N deleted"));
  EXPECT_STREQ(Name(db->Undo()), "Bad");  // the failing change was pending
  EXPECT_EQ(Read(*db), Keys({Pic(1), Pic(2)}));
}

TEST_F(UndoTest, ReflectChangeAppliesChangeToRecordList) {
  Catalog db(path);
  ASSERT_TRUE(db->Checkpoint("Init"));
  db->AddRecords(std::vector<DBRecord>{Pic(1), Pic(2)}.data(), 2);
  ASSERT_TRUE(db->Checkpoint("R"));
  DBRecord edit[] = {Pic(1), Pic(1, 2), Pic(3)};
  db->DeleteRecords(&edit[0], 1);
  db->AddRecords(&edit[1], 2);
  ASSERT_TRUE(db->Checkpoint("S"));
  const DBChangeList *r = db->UndoList();
  ASSERT_STREQ(Name(r), "R");

  DBRecordList list(&PDBFInfo, 0);
  for (const DBRecord &x : {Pic(2), Pic(1), Pic(4), Pic(1)}) {
    list.Resize(list.GetSize() + 1);
    list[list.GetSize() - 1] = x;
  }
  // The later of the two copies of 1 is the one removed.
  ASSERT_TRUE(r->ReflectChange(&list, false));
  std::vector<std::string> got;
  for (int i = 0; i < list.GetSize(); i++) got.push_back(Key(list[i]));
  EXPECT_EQ(got, (std::vector<std::string>{Key(Pic(2)), Key(Pic(1)), Key(Pic(4)), Key(Pic(1, 2)),
                                           Key(Pic(3))}));
  ASSERT_TRUE(r->ReflectChange(&list, true));
  got.clear();
  for (int i = 0; i < list.GetSize(); i++) got.push_back(Key(list[i]));
  EXPECT_EQ(got, (std::vector<std::string>{Key(Pic(2)), Key(Pic(1)), Key(Pic(4)), Key(Pic(1))}));
  EXPECT_FALSE(r->ReflectChange(nullptr, true));
  DBChangeList empty(&PDBFInfo, "E");
  EXPECT_FALSE(empty.ReflectChange(&list, true));
}

TEST_F(UndoTest, CloseAppliesPendingChangeAndForgetsHistory) {
  {
    Catalog db(path);
    ASSERT_TRUE(db->Checkpoint("A"));
    db->AddRecords(std::vector<DBRecord>{Pic(1), Pic(2)}.data(), 2);
    ASSERT_TRUE(db->Checkpoint("B"));
    db->AddRecords(std::vector<DBRecord>{Pic(3)}.data(), 1);
    EXPECT_TRUE(db.Shut());
  }
  {
    Catalog db(path);
    EXPECT_EQ(db->UndoName(), nullptr);
    EXPECT_EQ(Read(*db), Keys({Pic(1), Pic(2), Pic(3)}));
    ASSERT_TRUE(db->Checkpoint("C"));
    db->DeleteRecords(std::vector<DBRecord>{Pic(2)}.data(), 1);
    db.Shut(false);  // destruction applies the change too
  }
  Catalog db(path, true);
  EXPECT_EQ(Read(*db), Keys({Pic(1), Pic(3)}));
  EXPECT_EQ(db->AddRecords(std::vector<DBRecord>{Pic(4)}.data(), 1), 0);
  EXPECT_STREQ(dmessage_record[DMCdata], "AddRecords called on read-only DB");
  EXPECT_EQ(db->TotalRecords(), 2);
}

TEST(DBChangeList, NameIsCutAndSnapshotOwned) {
  std::vector<std::string> log;
  {
    DBChangeList c(&PDBFInfo, "a name that is far longer than thirty-one characters",
                   new Probe(&log, "first"));
    EXPECT_EQ(strlen(c.GetName()), 31u);
    EXPECT_TRUE(c.Named());
    c.SetSnapshot(new Probe(&log, "second"));
    EXPECT_EQ(log, std::vector<std::string>{"first deleted"});
    EXPECT_TRUE(c.Restore(true));
    c.SetName(nullptr);
    EXPECT_FALSE(c.Named());
    DBChangeList bare(&PDBFInfo);
    EXPECT_TRUE(bare.Restore(false));
    EXPECT_EQ(bare.More(), nullptr);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"first deleted", "second undo 0", "second deleted"}));
}

// A small record of picture id in one of several versions that share its
// identity (file name, size and hash) and differ in the title.
DBRecord Version(int id, int version) {
  DBRecord r(&PDBFInfo);
  const std::string name = "v" + std::to_string(id) + ".jpg";
  const std::string title = "version " + std::to_string(version);
  r.SetField(PDBFfile, name.c_str());
  r.SetField(PDBFnbytes, 500L + id);
  r.SetField(PDBFhashval, 31L * id + 7);
  r.SetField(PDBFsubject, "Trip");
  r.SetField(PDBFtitle, title.c_str());
  return r;
}

// An edit of many records gives the pending change, record by record, the
// deletion of the stored version and the addition of the new one, as
// locating files with --update does. Each deletion looks among the change's
// additions for one to cancel; it may compare only additions that can be
// equal to it (same identity), never every addition made so far.
TEST_F(UndoTest, LongRunOfEditsComparesOnlyAdditionsThatCanBeEqual) {
  struct Case {
    const char *what;
    int files, versions;  // records edited: files x versions
  };
  const Case cases[] = {{"one record per file", 1200, 1}, {"three records per file", 400, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Catalog db(dir.file(std::string(c.what) + ".ctg"));
    ASSERT_TRUE(db->Checkpoint("Edit"));
    const int n = c.files * c.versions;
    const uint64_t before = DBrecordComparisons();
    for (int id = 0; id < c.files; id++) {
      for (int v = 0; v < c.versions; v++) {
        DBRecord stored = Version(id, v), edited = Version(id, 10 + v);
        ASSERT_EQ(db->DeleteRecords(&stored, 1), 1);
        ASSERT_EQ(db->AddRecords(&edited, 1), 1);
      }
    }
    const uint64_t used = DBrecordComparisons() - before;
    EXPECT_LE(used, uint64_t(2 * n)) << "comparisons for " << n << " edits";
    const DBChangeList *p = db->Pending();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->rdel.GetSize(), n);
    EXPECT_EQ(p->radd.GetSize(), n);

    // Deleting an addition of the change still cancels it, also after
    // additions of other records of the same file, and only once.
    DBRecord again = Version(0, 10);
    ASSERT_EQ(db->DeleteRecords(&again, 1), 1);
    EXPECT_EQ(p->radd.GetSize(), n - 1);
    EXPECT_EQ(p->rdel.GetSize(), n);
    ASSERT_EQ(db->DeleteRecords(&again, 1), 1);
    EXPECT_EQ(p->radd.GetSize(), n - 1);
    EXPECT_EQ(p->rdel.GetSize(), n + 1);  // a deletion from the file now
    for (int i = 0; i < p->radd.GetSize(); i++) EXPECT_FALSE(p->radd[i] == again) << i;
    // The rest still cancel after the list closed its gap.
    DBRecord last = Version(c.files - 1, 10 + c.versions - 1);
    ASSERT_EQ(db->DeleteRecords(&last, 1), 1);
    EXPECT_EQ(p->radd.GetSize(), n - 2);
  }
}

// ------------------------------------------------------------ model-based

// The expected catalog contents and user-level history, kept independently
// of PDBAccess: a change is a list of (added?, record key) steps.
struct Model {
  struct Change {
    std::string name;
    std::vector<std::pair<bool, std::string>> steps;
  };
  Contents contents;
  std::vector<Change> undo, redo;

  void Apply(const Change &c, bool forward) {
    if (forward) {
      for (const auto &[add, key] : c.steps) Step(add, key);
    } else {
      for (auto it = c.steps.rbegin(); it != c.steps.rend(); ++it) Step(!it->first, it->second);
    }
  }
  void Step(bool add, const std::string &key) {
    if (add) {
      contents.insert(key);
    } else {
      auto it = contents.find(key);
      ASSERT_NE(it, contents.end()) << key;
      contents.erase(it);
    }
  }
};

void RunModel(unsigned seed, const std::string &path, int nsteps) {
  std::mt19937 rng(seed);
  auto chance = [&](int pct) { return static_cast<int>(rng() % 100) < pct; };
  Catalog db(path);
  Model m;
  // Records by key, to build the deletion of a record the model holds.
  std::map<std::string, std::pair<int, int>> made;
  auto make = [&](int id, int variant) {
    DBRecord r = Pic(id, variant);
    made[Key(r)] = {id, variant};
    return r;
  };
  // Records as once read from the catalog: deleting through them passes
  // the database's trackers, stale ones too after the file was reopened.
  std::map<std::string, DBRecord> seen;
  auto deletion = [&](int id, int variant) {
    DBRecord r = make(id, variant);
    auto it = seen.find(Key(r));
    return it != seen.end() && chance(50) ? it->second : r;
  };
  auto pickStored = [&]() {
    auto it = m.contents.begin();
    std::advance(it, rng() % m.contents.size());
    return made.at(*it);
  };

  for (int step = 0; step < nsteps; step++) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
    int op = static_cast<int>(rng() % 100);
    if (op < 40) {
      std::string name = "change " + std::to_string(step);
      ASSERT_TRUE(db->Checkpoint(name.c_str()));
      m.redo.clear();
      m.undo.push_back({name, {}});
      auto record = [&](bool add, const DBRecord &r) {
        m.undo.back().steps.push_back({add, Key(r)});
        m.Step(add, Key(r));
      };
      int nedits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < nedits; e++) {
        int kind = static_cast<int>(rng() % 10);
        if (kind < 4 || m.contents.empty()) {  // add, often a duplicate
          DBRecord r = make(static_cast<int>(rng() % 30), static_cast<int>(rng() % 3));
          ASSERT_EQ(db->AddRecords(&r, 1), 1);
          record(true, r);
        } else if (kind < 7) {  // delete a stored record
          auto [id, variant] = pickStored();
          DBRecord r = deletion(id, variant);
          ASSERT_EQ(db->DeleteRecords(&r, 1), 1);
          record(false, r);
        } else if (kind < 9) {  // update: old version out, new one in
          auto [id, variant] = pickStored();
          DBRecord r[] = {deletion(id, variant), make(id, (variant + 1 + rng() % 2) % 3)};
          ASSERT_EQ(db->DeleteRecords(&r[0], 1), 1);
          ASSERT_EQ(db->AddRecords(&r[1], 1), 1);
          record(false, r[0]);
          record(true, r[1]);
        } else {  // delete one that is not stored: must change nothing
          DBRecord r = make(100 + static_cast<int>(rng() % 5), 0);
          ASSERT_EQ(db->DeleteRecords(&r, 1), 1);
          ASSERT_TRUE(db->Checkpoint());  // applied now, so counts agree again
        }
        if (chance(25)) {
          ASSERT_EQ(Read(*db), m.contents);  // splits the change
        }
      }
    } else if (op < 60) {
      const DBChangeList *want = db->UndoName();
      const DBChangeList *got = db->Undo();
      if (m.undo.empty()) {
        ASSERT_EQ(got, nullptr);
      } else {
        ASSERT_STREQ(Name(want), m.undo.back().name.c_str());
        ASSERT_STREQ(Name(got), m.undo.back().name.c_str());
        m.Apply(m.undo.back(), false);
        m.redo.push_back(m.undo.back());
        m.undo.pop_back();
      }
    } else if (op < 75) {
      const DBChangeList *want = db->RedoName();
      const DBChangeList *got = db->Redo();
      if (m.redo.empty()) {
        ASSERT_EQ(got, nullptr);
        ASSERT_EQ(want, nullptr);
      } else {
        ASSERT_STREQ(Name(want), m.redo.back().name.c_str());
        ASSERT_STREQ(Name(got), m.redo.back().name.c_str());
        m.Apply(m.redo.back(), true);
        m.undo.push_back(m.redo.back());
        m.redo.pop_back();
      }
    } else if (op < 85) {
      ASSERT_EQ(Read(*db, &seen), m.contents);
    } else if (op < 93) {
      ASSERT_TRUE(db->Sync());
      ASSERT_EQ(db->GetNUnsynced(), 0);
    } else if (op < 97) {
      db.Reopen(chance(50));
      ASSERT_TRUE(db->OK());
      m.undo.clear();
      m.redo.clear();
      ASSERT_EQ(db->UndoName(), nullptr);
    } else if (op < 99) {  // a change that cannot be stored, then taken back
      ASSERT_TRUE(db->Checkpoint("bad"));
      m.redo.clear();
      if (!m.contents.empty()) {
        auto [id, variant] = pickStored();
        DBRecord r = deletion(id, variant);
        ASSERT_EQ(db->DeleteRecords(&r, 1), 1);
      }
      DBRecord add[] = {make(static_cast<int>(rng() % 30), 0), Huge()};
      ASSERT_EQ(db->AddRecords(add, 2), 2);
      ASSERT_FALSE(db->Checkpoint());
      ASSERT_EQ(ReadFile(*db), m.contents);  // nothing of it reached the file
      ASSERT_STREQ(Name(db->Undo()), "bad");
      ASSERT_TRUE(db->Checkpoint(""));  // and out of reach of Redo
      ASSERT_EQ(db->RedoName(), nullptr);
    } else {
      ASSERT_TRUE(db->Checkpoint());
    }
    ASSERT_EQ(db->TotalRecords(), static_cast<long>(m.contents.size()));
    if (step % 50 == 49) {
      ASSERT_EQ(Read(*db), m.contents);
    }
  }
  db.Reopen();
  ASSERT_EQ(Read(*db), m.contents);
}

class UndoModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(UndoModelTest, RandomEditsMatchModel) {
  testutil::TempDir d;
  RunModel(GetParam(), d.file("model.ctg"), 2500);
}

INSTANTIATE_TEST_SUITE_P(Seeds, UndoModelTest, ::testing::Values(11u, 23u, 37u, 41u));

}  // namespace
