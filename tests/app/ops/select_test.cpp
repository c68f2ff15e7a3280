// Choices in the selector lists as catalog searches, on Qt's offscreen
// platform with the real windows and a catalog of a few pictures: double
// clicks on one album and on two (and the current album that remains), a
// single click on a subject with nothing displayed, three adjacent events
// loaded by one date-range search and a filter, three events in two groups
// by per-event selectors, a year row, the highlighting of the selection's
// values, the lists rebuilt when a catalog opens and after an undo, and a
// folder view selecting its folder in the folders tab.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pselect.h"
#include "core/shell/pedit.h"
#include "core/views/browser/pbrowser.h"
#include "core/views/select/pfilelist.h"
#include "core/views/select/phierlist.h"
#include "core/views/select/pselectlist.h"
#include "db/dbsearch.h"
#include "testutil.h"

namespace {

struct Pic {
  const char *file;
  const char *subject;
  const char *date;
  std::vector<const char *> albums;
  std::vector<const char *> keywords;
};

// The January of 2023 holds, in order of beginning, the events Hike
// (Jan 2 to 6, its pictures two days apart), Alps (Jan 3 to 4), Other (Jan
// 10) and Lake (Jan 20); February holds Beach, and 2024 City.
const Pic kPics[] = {
    {"a.jpg", "Alps", "2023:01:03 10:00:00", {"Warm"}, {"k1"}},
    {"b.jpg", "Alps", "2023:01:04 10:00:00", {"Warm", "Cool"}, {"k2"}},
    {"c.jpg", "Lake", "2023:01:20 10:00:00", {"Cool"}, {}},
    {"d.jpg", "Beach", "2023:02:11 09:00:00", {}, {"k1"}},
    {"e.jpg", "City", "2024:03:05 12:00:00", {}, {}},
    {"f.jpg", "Other", "2023:01:10 08:00:00", {}, {}},
    {"g.jpg", "Hike", "2023:01:02 07:00:00", {}, {}},
    {"h.jpg", "Hike", "2023:01:04 07:00:00", {}, {}},
    {"i.jpg", "Hike", "2023:01:06 07:00:00", {}, {}},
};

DBRecord Record(const Pic &p, long hash) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, p.file);
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + hash);
  r.SetField(PDBFhashval, hash);
  r.SetField(PDBFsubject, p.subject);
  r.SetField(PDBFcapdate, p.date);
  if (!p.albums.empty()) {
    r.SetField(PDBFalbum, p.albums.data(), int(p.albums.size()));
    std::vector<long> pos(p.albums.size(), hash);
    r.SetField(PDBFposition, pos.data(), int(pos.size()));
  }
  if (!p.keywords.empty()) r.SetField(PDBFkeyword, p.keywords.data(), int(p.keywords.size()));
  return r;
}

// The file names of the displayed records, sorted.
std::vector<std::string> Shown() {
  std::vector<std::string> v;
  const DBRecordList &rl = gMainContext->rdisp;
  for (int i = 0; i < rl.GetSize(); ++i) {
    const DBField &f = PDBgetField(rl[i], PDBFfile);
    v.push_back(f.GetNV() ? static_cast<const char *>(f.GetPointer(0)) : "");
  }
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> SelectedFiles() {
  std::vector<std::string> v;
  for (int i = 0; gMainContext->NextSelected(&i); ++i)
    v.push_back(
        static_cast<const char *>(PDBgetField(gMainContext->rdisp[i], PDBFfile).GetPointer(0)));
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> Rows(PSelectListDrawer *d) {
  std::vector<std::string> v;
  for (int i = 0; i < d->listh->RowCount(); ++i) v.push_back(d->listh->RowText(i));
  return v;
}

std::vector<std::string> SelectedRows(PSelectListDrawer *d) {
  std::vector<std::string> v;
  for (int i = 0; i < d->listh->RowCount(); ++i)
    if (d->listh->RowSelected(i)) v.push_back(d->listh->RowText(i));
  return v;
}

// Selects exactly the named items of a set list.
void Choose(PSetListDrawer *d, std::vector<const char *> names) {
  d->SelectAll(false);
  for (const char *n : names) QVERIFY(d->SelectValue(n, true));
}

std::string loadedPath;
bool LoadFolder(const char *path) {
  loadedPath = path;
  return true;
}

}  // namespace

class SelectOpsTest : public QObject {
  Q_OBJECT
  testutil::TempDir home;
  std::string catalog;

 private slots:
  void initTestCase() {
    appfix::StartApp(home.path().string());
    catalog = home.path().string() + "/sel.ctg";
    std::vector<DBRecord> recs;
    long hash = 1;
    for (const Pic &p : kPics) recs.push_back(Record(p, hash++));
    appfix::MakeCatalog(catalog, recs);
    QVERIFY(openCatalogPath(catalog.c_str()));
  }
  void cleanupTestCase() { appfix::StopApp(); }

  void init() {
    gAlbum[0] = '\0';
    loadCatalogRecords();
    QCOMPARE(int(Shown().size()), int(std::size(kPics)));
  }

  // Opening the catalog filled the lists from its vocabulary.
  void listsFollowTheCatalog() {
    QCOMPARE(Rows(PsetList(kTabSubjects)),
             (std::vector<std::string>{"Alps", "Beach", "City", "Hike", "Lake", "Other"}));
    QCOMPARE(Rows(PsetList(kTabAlbums)), (std::vector<std::string>{"Cool", "Warm"}));
    QCOMPARE(Rows(PsetList(kTabKeywords)), (std::vector<std::string>{"k1", "k2"}));
    QCOMPARE(Rows(PtimelineList()), (std::vector<std::string>{"> 2023", "> 2024"}));
  }

  // Double clicks on albums: one album loads its records and becomes the
  // current album; two load the records of both, and a current album
  // remains only when at most one of the names differed from it.
  void albumDoubleClicks() {
    PSetListDrawer *albums = PsetList(kTabAlbums);
    Choose(albums, {"Warm"});
    RecordSetSel(albums, true);
    QCOMPARE(Shown(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    QCOMPARE(std::string(gAlbum), std::string("Warm"));
    QVERIFY(gMainContext->IsCatalogView());
    // Warm is current: only Cool differs, and becomes the current album.
    Choose(albums, {"Cool", "Warm"});
    RecordSetSel(albums, true);
    QCOMPARE(Shown(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    QCOMPARE(std::string(gAlbum), std::string("Cool"));
    // With no current album both differ: none remains.
    gAlbum[0] = '\0';
    Choose(albums, {"Cool", "Warm"});
    RecordSetSel(albums, true);
    QCOMPARE(Shown(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    QCOMPARE(std::string(gAlbum), std::string());
    // A single click selects among the records shown and leaves no album
    // current when it changed it.
    Choose(albums, {"Warm"});
    RecordSetSel(albums, false);
    QCOMPARE(SelectedFiles(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    QCOMPARE(std::string(gAlbum), std::string());
  }

  // Keywords and subjects search their own fields.
  void otherSetsSearchTheirFields() {
    Choose(PsetList(kTabKeywords), {"k1"});
    RecordSetSel(PsetList(kTabKeywords), true);
    QCOMPARE(Shown(), (std::vector<std::string>{"a.jpg", "d.jpg"}));
    loadCatalogRecords();
    Choose(PsetList(kTabSubjects), {"Lake"});
    RecordSetSel(PsetList(kTabSubjects), false);
    QCOMPARE(SelectedFiles(), (std::vector<std::string>{"c.jpg"}));
    QCOMPARE(int(Shown().size()), int(std::size(kPics)));
  }

  // A single click on a subject with nothing displayed selects nothing and
  // changes no list.
  void singleClickWithNothingShown() {
    gMainContext->ClearRecords();
    PSetListDrawer *subjects = PsetList(kTabSubjects), *albums = PsetList(kTabAlbums);
    Choose(albums, {"Cool"});
    Choose(subjects, {"Alps"});
    const std::vector<std::string> rowsBefore = Rows(subjects);
    RecordSetSel(subjects, false);
    QCOMPARE(gMainContext->TotalSelected(), 0);
    QCOMPARE(SelectedRows(subjects), (std::vector<std::string>{"Alps"}));
    QCOMPARE(SelectedRows(albums), (std::vector<std::string>{"Cool"}));
    QCOMPARE(Rows(subjects), rowsBefore);
  }

  // Three events in adjacent rows: one search of their span, filtered by
  // the events (the Hike pictures inside the span stay out); three events in
  // two groups: a selector per event.
  void timelineChoices() {
    PTimelineListDrawer *d = PtimelineList();
    d->Update();
    d->Toggle(d->GetFolder(0));
    d->Toggle(d->GetFolder(1));  // January
    QCOMPARE(Rows(d),
             (std::vector<std::string>{"v 2023", "  v January", "      Hike", "      Alps",
                                       "      Other", "      Lake", "  > February", "> 2024"}));
    struct Case {
      std::vector<int> rows;
      bool range;
      std::vector<std::string> files;
    } cases[] = {
        {{3, 4, 5}, true, {"a.jpg", "b.jpg", "c.jpg", "f.jpg"}},
        {{2, 4, 5}, false, {"c.jpg", "f.jpg", "g.jpg", "h.jpg", "i.jpg"}},
        {{3, 5}, false, {"a.jpg", "b.jpg", "c.jpg"}},
        // The year: every event of 2023.
        {{0}, true, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "f.jpg", "g.jpg", "h.jpg", "i.jpg"}},
    };
    for (const Case &c : cases) {
      loadCatalogRecords();
      d->SelectAll(false);
      for (int r : c.rows) QVERIFY(d->Select(r, true));
      DBSearch events;
      PTimelinePlan plan;
      QVERIFY(PplanTimeline(d, &events, &plan));
      QCOMPARE(plan.UseRange(), c.range);
      RecordTimelineSel(d, false);
      QCOMPARE(SelectedFiles(), c.files);
      RecordTimelineSel(d, true);
      QCOMPARE(Shown(), c.files);
      QVERIFY(gMainContext->IsCatalogView());
    }
    // The plan of the adjacent events spans their dates.
    d->SelectAll(false);
    for (int r : {3, 4, 5}) d->Select(r, true);
    DBSearch events;
    PTimelinePlan plan;
    QVERIFY(PplanTimeline(d, &events, &plan));
    QCOMPARE(plan.nevents, 3);
    QCOMPARE(std::string(plan.earliest), std::string("2023:01:03 10:00:00"));
    QCOMPARE(std::string(plan.latest), std::string("2023:01:20 10:00:00"));
    // Nothing selected: nothing to plan.
    d->SelectAll(false);
    QVERIFY(!PplanTimeline(d, &events, &plan));
  }

  // The set lists highlight the values of the browser's selection.
  void highlights() {
    gBrowser->SelectNone();
    for (const std::string s : {"b.jpg", "d.jpg"})
      for (int i = 0; i < gMainContext->rdisp.GetSize(); ++i)
        if (s ==
            static_cast<const char *>(PDBgetField(gMainContext->rdisp[i], PDBFfile).GetPointer(0)))
          gBrowser->Select(i, true);
    gBrowser->ShowSelection(false);
    QCOMPARE(SelectedRows(PsetList(kTabAlbums)), (std::vector<std::string>{"Cool", "Warm"}));
    QCOMPARE(SelectedRows(PsetList(kTabKeywords)), (std::vector<std::string>{"k1", "k2"}));
    QCOMPARE(SelectedRows(PsetList(kTabSubjects)), (std::vector<std::string>{"Alps", "Beach"}));
    QCOMPARE(SelectedRows(PsetList(kTabOwners)), std::vector<std::string>{});
    gBrowser->SelectNone();
    QCOMPARE(SelectedRows(PsetList(kTabAlbums)), std::vector<std::string>{});
  }

  // Undo and redo rebuild the lists from the catalog's sets (which keep
  // the values once used until the catalog is read again).
  void undoRebuildsTheLists() {
    gBrowser->SelectNone();
    gBrowser->Select(0, true);
    gBrowser->NewChange("Album");
    addAlbum("Zoo");
    QVERIFY(gBrowser->CompleteChange() > 0);
    QVERIFY(gMainContext->albmSet.InSet("Zoo"));
    PSetListDrawer *albums = PsetList(kTabAlbums);
    QCOMPARE(Rows(albums), (std::vector<std::string>{"Cool", "Warm"}));
    QVERIFY(undo());
    QCOMPARE(Rows(albums), (std::vector<std::string>{"Cool", "Warm", "Zoo"}));
    QVERIFY(redo());
    QCOMPARE(albums->listh->RowCount(), gMainContext->albmSet.GetSize());
    // Reading the catalog again forgets the values no record has.
    QVERIFY(undo());
    // Reloading verifies the selected records' files, whose pictures this
    // test never made: whatever it asks about them is cancelled.
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [] {
      PAppCancelDialogs();
      if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) d->reject();
    });
    answer.start(20);
    reloadRecords();
    answer.stop();
    QCOMPARE(Rows(albums), (std::vector<std::string>{"Cool", "Warm"}));
  }

  // A folder view selects its folder in the folders tab and shows the tab;
  // a double click on a folder loads it.
  void folders() {
    const std::string pics = home.path().string() + "/Pictures/trip";
    std::filesystem::create_directories(pics);
    loadingRecords();
    gMainContext->SetFolderView(pics.c_str());
    loadedRecords(0);
    PFileListDrawer *d = PfolderList();
    auto *f = dynamic_cast<PFileFolder *>(d->GetFolder(d->Solo()));
    QVERIFY(f);
    QCOMPARE(std::string(f->Path()), pics);
    QCOMPARE(gSelect->Selected(), int(kTabFolders));
    // Double-clicked: the folder goes to the loader; without one the
    // refusal is reported.
    gSelectHooks.loadFolder = LoadFolder;
    RecordFileSel(d, false);
    QVERIFY(loadedPath.empty());
    RecordFileSel(d, true);
    QCOMPARE(loadedPath, pics);
    gSelectHooks.loadFolder = nullptr;
    dmessage_record[DMCinput] = nullptr;
    RecordFileSel(d, true);
    QVERIFY(dmessage_record[DMCinput]);
    gSelect->Select(kTabSubjects);
  }
};

QTEST_MAIN(SelectOpsTest)
#include "select_test.moc"
