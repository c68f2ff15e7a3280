// The selector lists on Qt's offscreen platform, in the real catalog
// window: the rows the tree lists show (the timeline's years, months and
// events; the folders under "Root", "Home" and the volumes), opening a node
// by a click in its disclosure zone, the sniffing of folders (subfolders,
// images, unreadable folders, more than 256 subfolders, scans that let the
// events run), finding a folder by its path, and the set lists' selection
// and scroll position.
#include <sys/stat.h>
#include <unistd.h>

#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/pcontext.h"
#include "catalog/ptimeline.h"
#include "core/forms/pmainwin.h"
#include "core/ops/pselect.h"
#include "core/views/select/pfilelist.h"
#include "core/views/select/phierlist.h"
#include "core/views/select/pselectlist.h"
#include "testutil.h"

namespace {

std::vector<std::string> Rows(PSelectListDrawer *d) {
  std::vector<std::string> v;
  for (int i = 0; i < d->listh->RowCount(); ++i) v.push_back(d->listh->RowText(i));
  return v;
}

void Mkdir(const std::string &p) {
  std::filesystem::create_directories(p);
}

void Touch(const std::string &p) {
  std::ofstream(p) << "x";
}

// The action routine's calls, by a stand-in routine.
int actions = 0;
bool lastLoad = false;
void Count(PSelectListDrawer *, bool load) {
  ++actions;
  lastLoad = load;
}

// A click on row of d at h pixels from the list's left edge, as the list
// reports it.
void Click(PSelectListDrawer *d, int row, int h, int clicks = 1) {
  PEvent ev;
  ev.cls = PECcontrol;
  ev.kind = PEKhit;
  ev.where = PPoint{d->extent.top + row * PControl::kPListRowHeight + 4, d->extent.left + h};
  ev.clickCount = clicks;
  ev.value = row;
  d->ListHit(ev);
}

QListWidget *ListWidget(int number) {
  return appfix::Win(gMainWindow)
      ->Canvas()
      ->findChild<QListWidget *>(QString("pict_%1").arg(number));
}

}  // namespace

class SelectTest : public QObject {
  Q_OBJECT
  testutil::TempDir home;
  testutil::TempDir volumes;  // the volume folders, outside HOME

 private slots:
  void initTestCase() { appfix::StartApp(home.path().string()); }
  void cleanupTestCase() { appfix::StopApp(); }

  void init() {
    gMainContext->timeline.KillTime();
    if (PtimelineList()) PtimelineList()->Update();
  }

  // Control-Tab in a list moves to the next tab, whose list the tab
  // control then shows.
  void tabsByKeyboard() {
    QListWidget *l = ListWidget(kMainFolderList);
    auto *tabs = appfix::Win(gMainWindow)->Canvas()->findChild<QTabWidget *>("pict_128");
    QVERIFY(tabs);
    gSelect->Select(kTabFolders);
    l->setFocus();
    QTest::keyClick(l, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(gSelect->Selected(), int(kTabTimeline));
    QVERIFY(PtimelineList()->visible);
    QVERIFY(!PfolderList()->visible);
    QVERIFY(ListWidget(kMainTimelineList)->isVisibleTo(tabs));
    gSelect->Select(kTabFolders);
  }

  void sixListsInTheirTabs() {
    QVERIFY(PfolderList());
    QVERIFY(PtimelineList());
    const PDBFieldID fields[4] = {PDBFsubject, PDBFalbum, PDBFkeyword, PDBFowner};
    for (int tab = kTabSubjects; tab <= kTabOwners; ++tab) {
      QVERIFY(PsetList(tab));
      QCOMPARE(PsetList(tab)->field, fields[tab - kTabSubjects]);
    }
    // Each list is its tab's control, with an accessible name.
    for (int k = 0; k < 6; ++k) {
      QListWidget *l = ListWidget(kMainFolderList + k);
      QVERIFY(l);
      QVERIFY(!l->accessibleName().isEmpty());
    }
  }

  // Years, then months and events as they open; the event rows show their
  // subjects, a year row covers all events of its year.
  void timelineRows() {
    PTimeline &tl = gMainContext->timeline;
    QVERIFY(tl.InsertEvent("Alps", "2023:01:03 10:00:00"));
    QVERIFY(tl.InsertEvent("Alps", "2023:01:04 10:00:00"));
    QVERIFY(tl.InsertEvent("Lake", "2023:01:20 10:00:00"));
    QVERIFY(tl.InsertEvent("Beach", "2023:02:11 09:00:00"));
    QVERIFY(tl.InsertEvent("City", "2024:03:05 12:00:00"));
    PTimelineListDrawer *d = PtimelineList();
    d->Update();
    QCOMPARE(Rows(d), (std::vector<std::string>{"> 2023", "> 2024"}));
    auto *y2023 = dynamic_cast<PTimelineFolder *>(d->GetFolder(0));
    QVERIFY(y2023);
    QCOMPARE(int(y2023->tres), int(PTFRyear));
    int covered = 0;
    for (const PTimeline *ev = y2023->start; ev != y2023->End(); ev = ev->NextEvent()) ++covered;
    QCOMPARE(covered, 3);
    // Months and events are made only when their parents open.
    QVERIFY(!y2023->built);
    d->Toggle(y2023);
    QCOMPARE(Rows(d),
             (std::vector<std::string>{"v 2023", "  > January", "  > February", "> 2024"}));
    d->Toggle(d->GetFolder(1));
    QCOMPARE(Rows(d), (std::vector<std::string>{"v 2023", "  v January", "      Alps", "      Lake",
                                                "  > February", "> 2024"}));
    // Rebuilt (after a change of the catalog), the open nodes stay open.
    d->Update();
    QCOMPARE(d->GetNItems(), 6);
    // The months' names.
    const char *names[] = {"January", "February", "March",     "April",   "May",      "June",
                           "July",    "August",   "September", "October", "November", "December"};
    for (int m = 1; m <= 12; ++m) QCOMPARE(PTFmonthName(m), names[m - 1]);
    QCOMPARE(PTFmonthName(13), "");
    // An event has no children; making one is a broken invariant.
    auto *event = dynamic_cast<PTimelineFolder *>(d->GetFolder(2));
    QCOMPARE(int(event->tres), int(PTFRevent));
    QVERIFY(!event->GetChildren());
    void (*exitHook)(int) = dmessage_exit;
    void (*abortHook)() = dmessage_abort;
    dmessage_exit = [](int) {};
    dmessage_abort = [] {};
    dmessage_record[DMCassert] = nullptr;
    { PTimelineFolder bad(event, PTFRevent, event->start, event->End()); }
    dmessage_exit = exitHook;
    dmessage_abort = abortHook;
    QVERIFY(dmessage_record[DMCassert]);
    QCOMPARE(dmessage_record[DMCassert], "assertion failed ! (par->tres < PTFRevent)");
  }

  // Many events open year by year: rebuilding makes a node per year only.
  void manyEventsOpenYearByYear() {
    PTimeline &tl = gMainContext->timeline;
    // 10,000 events over 20 years, half a day apart, of seven subjects in
    // turn (so a subject comes back after three and a half days and no two
    // events merge), made in order of time.
    const int nevents = 10000;
    for (int i = 0; i < nevents; ++i) {
      const int slot = i % 500;
      char date[32], subject[8];
      snprintf(date, sizeof date, "%04d:%02d:%02d %02d:00:00", 2000 + i / 500, 1 + slot / 42,
               1 + slot % 42 / 2, slot % 2 * 12);
      snprintf(subject, sizeof subject, "S%d", i % 7);
      QVERIFY(tl.InsertEvent(subject, date));
    }
    int count = 0;
    for (const PTimeline *ev = tl.FirstEvent(); ev; ev = ev->NextEvent()) ++count;
    QCOMPARE(count, nevents);
    PTimelineListDrawer *d = PtimelineList();
    d->Update();
    QCOMPARE(d->GetNItems(), 20);
    for (int i = 0; i < 20; ++i) {
      QVERIFY(!d->GetFolder(i)->built);
      QCOMPARE(d->GetFolder(i)->child, nullptr);
    }
    d->Toggle(d->GetFolder(5));
    QCOMPARE(d->GetNItems(), 20 + 12);
    QCOMPARE(Rows(d)[5], std::string("v 2005"));
    QCOMPARE(Rows(d)[6], std::string("  > January"));
    QVERIFY(!d->GetFolder(6)->built);
  }

  // The click rule: a single click within 30 pixels from 10 pixels left of
  // the node's indentation opens or closes it; any other click (or a
  // double click) runs the action.
  void clickRule() {
    PTimeline &tl = gMainContext->timeline;
    QVERIFY(tl.InsertEvent("Alps", "2023:01:03 10:00:00"));
    QVERIFY(tl.InsertEvent("City", "2024:03:05 12:00:00"));
    PTimelineListDrawer *d = PtimelineList();
    d->Update();
    PSelectListDrawer::Action keep = d->act;
    d->act = Count;
    actions = 0;
    Click(d, 0, 5);  // depth 0: the zone is [-10, 20)
    QCOMPARE(actions, 0);
    QCOMPARE(d->listh->RowText(0), std::string("v 2023"));
    Click(d, 1, 10 + 4);  // the month at depth 1: [0, 30)
    QCOMPARE(actions, 0);
    QCOMPARE(d->listh->RowText(1), std::string("  v January"));
    Click(d, 1, 40);  // right of the zone
    QCOMPARE(actions, 1);
    QVERIFY(!lastLoad);
    Click(d, 0, 5, 2);  // a double click in the zone: the action, loading
    QCOMPARE(actions, 2);
    QVERIFY(lastLoad);
    QCOMPARE(d->listh->RowText(0), std::string("v 2023"));
    Click(d, 2, 25);  // an event has nothing to open
    QCOMPARE(actions, 3);
    // A selected node stays selected when a node above it closes.
    d->SelectOnly({3});
    QCOMPARE(d->listh->RowText(3), std::string("> 2024"));
    d->Toggle(d->GetFolder(0));
    QCOMPARE(d->listh->RowText(1), std::string("> 2024"));
    QCOMPARE(d->Solo(), 1);
    d->act = keep;
  }

  // A list left on events that are gone (a change that did not rebuild
  // it) rebuilds itself at the next click instead of following them.
  void staleTimelineRebuildsAtAClick() {
    PTimeline &tl = gMainContext->timeline;
    QVERIFY(tl.InsertEvent("Alps", "2023:01:03 10:00:00"));
    QVERIFY(tl.InsertEvent("City", "2024:03:05 12:00:00"));
    PTimelineListDrawer *d = PtimelineList();
    d->Update();
    d->Toggle(d->GetFolder(0));
    d->Toggle(d->GetFolder(1));
    QCOMPARE(d->GetNItems(), 4);
    QVERIFY(d->Fresh());
    // One event, in the timeline's own node: the others are gone.
    tl.KillTime();
    QVERIFY(tl.InsertEvent("Lake", "2022:05:01 10:00:00"));
    QVERIFY(!d->Fresh());
    PSelectListDrawer::Action keep = d->act;
    d->act = Count;
    actions = 0;
    Click(d, 2, 40);
    QCOMPARE(actions, 0);
    QCOMPARE(Rows(d), (std::vector<std::string>{"> 2022"}));
    QVERIFY(d->Fresh());
    d->act = keep;
  }

  // A click the Qt list takes reaches the drawer after the list selected
  // the row: once single, and a double click once more with the flag.
  void qtClicksReachTheAction() {
    PTimeline &tl = gMainContext->timeline;
    QVERIFY(tl.InsertEvent("Alps", "2023:01:03 10:00:00"));
    QVERIFY(tl.InsertEvent("City", "2024:03:05 12:00:00"));
    PTimelineListDrawer *d = PtimelineList();
    d->Update();
    gSelect->Select(kTabTimeline);
    QListWidget *l = ListWidget(kMainTimelineList);
    l->resize(200, 300);
    PSelectListDrawer::Action keep = d->act;
    d->act = Count;
    actions = 0;
    const QRect r = l->visualItemRect(l->item(1));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(150, r.center().y()));
    QCOMPARE(actions, 1);
    QCOMPARE(d->Solo(), 1);
    QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, QPoint(150, r.center().y()));
    QVERIFY(lastLoad);
    QCOMPARE(d->Solo(), 1);
    d->act = keep;
  }

  // Folders: the roots, sorting without regard to case, the marks of
  // subfolders and images, an unreadable folder, at most 256 children.
  void folderRows() {
    const std::string h = home.path().string();
    Mkdir(h + "/Pictures/b");
    Mkdir(h + "/Pictures/A/inner");
    Mkdir(h + "/Pictures/c");
    Touch(h + "/Pictures/A/x.JPG");
    Touch(h + "/Pictures/c/notes.txt");
    Mkdir(h + "/Pictures/.hidden");
    Mkdir(h + "/Pictures/locked/deep");
    Touch(h + "/Pictures/locked/y.jpg");
    const std::string v = volumes.path().string();
    Mkdir(v + "/DiskA/sub");
    Touch(v + "/DiskA/sub/p.tif");
    chmod((h + "/Pictures/locked").c_str(), 0);
    PFileListDrawer *d = PfolderList();
    d->volumeRoots = {v};
    d->Update();
    std::vector<std::string> rows = Rows(d);
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(rows[0], std::string("> Root"));
    QCOMPARE(rows[1], std::string("> Home"));
    QCOMPARE(rows[2], std::string("> DiskA"));
    QVERIFY(d->SelectFolder(h + "/Pictures"));
    const int at = d->Solo();
    QVERIFY2(at >= 0, "no row selected");
    // The folder found is shown closed, the folders on the way open.
    QCOMPARE(d->listh->RowText(at - 1), std::string("v Home"));
    QCOMPARE(d->listh->RowText(at), std::string("  > Pictures"));
    d->Toggle(d->GetFolder(at));
    rows = Rows(d);
    QCOMPARE(rows[size_t(at)], std::string("  v Pictures"));
    const bool root = geteuid() == 0;  // root reads every folder
    std::vector<std::string> kids(rows.begin() + at + 1, rows.begin() + at + 5);
    QCOMPARE(kids, (std::vector<std::string>{"    > *A", "      b", "      c",
                                             root ? "    > *locked" : "      locked"}));
    if (!root) {
      PHFolder *locked = d->GetFolder(at + 4);
      QVERIFY(!locked->GetChildren());
      QVERIFY(!locked->hasChild);
    }
    chmod((h + "/Pictures/locked").c_str(), 0755);
    // A folder gone since it was listed reads as one without children, and
    // is no longer valid.
    PHFolder *b = d->GetFolder(at + 2);
    QCOMPARE(b->GetName(), "b");
    QVERIFY(b->Valid());
    std::filesystem::remove_all(h + "/Pictures/b");
    QVERIFY(!b->Valid());
    QVERIFY(!b->GetChildren());
    QVERIFY(!b->hasChild);
    // More than 256 subfolders: the first 256 by name.
    for (int i = 0; i < 300; ++i) Mkdir(h + "/many/f" + std::to_string(1000 + i));
    QVERIFY(d->SelectFolder(h + "/many/f1255"));
    QVERIFY(!d->SelectFolder(h + "/many/f1256"));
    int kidsOfMany = 0;
    for (PHFolder *c = dynamic_cast<PFileListDrawer *>(d)->Root("Home")->child; c; c = c->sibling)
      if (std::string(c->GetName()) == "many")
        for (PHFolder *k = c->child; k; k = k->sibling) ++kidsOfMany;
    QCOMPARE(kidsOfMany, 256);
    // A folder whose path is longer than a node holds is not listed.
    std::string deep = h + "/deep";
    while (deep.size() < PFileFolder::kPathSize - 100) deep += "/" + std::string(90, 'd');
    Mkdir(deep + "/" + std::string(120, 'x'));
    QVERIFY(d->SelectFolder(deep));
    QVERIFY(!d->GetFolder(d->Solo())->GetChildren());
  }

  // A path under HOME is found under "Home", one under a volume folder
  // under its volume, any other under "Root".
  void folderByPath() {
    const std::string h = home.path().string();
    Mkdir(h + "/Pictures/trip");
    const std::string v = volumes.path().string();
    Mkdir(v + "/DiskB/raw");
    PFileListDrawer *d = PfolderList();
    d->volumeRoots = {v};
    d->Update();
    struct Case {
      std::string path;
      const char *root;
    } cases[] = {
        {h + "/Pictures/trip", "Home"},
        {h + "/Pictures/trip/", "Home"},
        {v + "/DiskB/raw", "DiskB"},
        {v + "/DiskB", "DiskB"},
        {"/tmp", "Root"},
    };
    for (const Case &c : cases) {
      QVERIFY2(d->SelectFolder(c.path), c.path.c_str());
      PHFolder *f = d->GetFolder(d->Solo());
      QVERIFY(f);
      while (f->parent) f = f->parent;
      QCOMPARE(f->GetName(), c.root);
      QVERIFY(d->listh->RowSelected(d->Solo()));
    }
    QVERIFY(!d->SelectFolder(h + "/no/such/folder"));
    // A folder under the volume folders that is no volume of the list.
    Mkdir(v + "/DiskC");
    QVERIFY(!d->SelectFolder(v + "/DiskC"));
  }

  // A folder of thousands of entries is read in steps between events.
  void largeFoldersLetEventsRun() {
    const std::string h = home.path().string();
    Mkdir(h + "/big/inside");
    for (int i = 0; i < 3000; ++i) Touch(h + "/big/inside/n" + std::to_string(i) + ".txt");
    PFileListDrawer *d = PfolderList();
    std::function<void()> keep = d->breathe;
    int breaths = 0, busy = 0;
    d->breathe = [&] {
      ++breaths;
      busy += d->researching > 0;
      // While a scan runs the list is not rebuilt under it.
      const int before = d->GetNItems();
      d->Update();
      QCOMPARE(d->GetNItems(), before);
    };
    QVERIFY(d->SelectFolder(h + "/big/inside"));
    d->breathe = keep;
    QVERIFY(breaths >= 3000 / PFileListDrawer::kScanStep);
    QCOMPARE(busy, breaths);
    QCOMPARE(d->researching, 0);
  }

  // The set lists: the rows follow the set, the selection is read back
  // from the list, Solo, and a rebuild keeps the scroll position.
  void setListSelection() {
    PStringSet &owners = gMainContext->ownrSet;
    for (int i = 0; i < 200; ++i) owners.Insert(("owner" + std::to_string(1000 + i)).c_str());
    PSetListDrawer *d = PsetList(kTabOwners);
    d->Update();
    QCOMPARE(d->listh->RowCount(), 200);
    QCOMPARE(d->listh->RowText(3), std::string("owner1003"));
    QVERIFY(!d->Select(200, true));
    QVERIFY(!d->Select(-1, true));
    QCOMPARE(d->Solo(), -1);
    QVERIFY(d->Select(7, true));
    QCOMPARE(d->Solo(), 7);
    QVERIFY(d->Select(9, true));
    QCOMPARE(d->Solo(), -1);
    QCOMPARE(d->GetSelection().SumTotal(), 2UL);
    d->SelectAll(false);
    QCOMPARE(d->GetSelection().SumTotal(), 0UL);
    gSelect->Select(kTabOwners);
    ListWidget(kMainOwnerList)->resize(200, 300);
    d->listh->SetTopRow(50);
    QCOMPARE(d->listh->TopRow(), 50);
    owners.Insert("owner0000");
    d->Update();
    QCOMPARE(d->listh->RowCount(), 201);
    QCOMPARE(d->listh->TopRow(), 50);
    owners.Clear();
    d->Update();
    QCOMPARE(d->GetSelection().Length(), 0UL);
  }
};

QTEST_MAIN(SelectTest)
#include "select_test.moc"
