// The recent-catalog list keeps one absolute entry per catalog file: a
// catalog opened under a relative name opens again from any folder, and one
// catalog reached under several names (relative, "./", "a/../", a symbolic
// link, a hard link, doubled slashes) is one entry whose undo history stays
// when it is opened again under another of them.
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/ops/pcatalog.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/papp.h"
#include "db/dbhdrlink.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

using appfix::Recent;
using appfix::RecentList;

DBRecord Pic(int i) {
  DBRecord r(&PDBFInfo);
  std::string name = "img" + std::to_string(i) + ".jpg";
  r.SetField(PDBFfile, name.c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + i);
  r.SetField(PDBFhashval, 100L + i);
  r.SetField(PDBFsubject, "Trip");
  r.SetField(PDBFcapdate, "2004:05:06 07:08:09");
  return r;
}

// A catalog of n records, made through a context of its own.
void MakeCatalog(const std::string &path, int n) {
  PContext ctx;
  QVERIFY(ctx.OpenDB(path.c_str(), false));
  ctx.SetExternal();
  for (int i = 0; i < n; ++i) ctx.rdisp.NewRecord() = Pic(i);
  QCOMPARE(ctx.AddRecords(), n);
  QVERIFY(ctx.CloseDB());
}

long Records() {
  return gMainContext->Ready() ? gMainContext->DB()->TotalRecords() : -1;
}

}  // namespace

class RecentTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home, startFolder;

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    char *cwd = getcwd(nullptr, 0);
    startFolder = cwd ? cwd : "/";
    free(cwd);
    appfix::StartApp(home);
    QVERIFY(mkdir((home + "/a").c_str(), 0700) == 0);
    QVERIFY(mkdir((home + "/b").c_str(), 0700) == 0);
    QVERIFY(mkdir((home + "/sub").c_str(), 0700) == 0);
    // Two catalogs of one name in two folders, told apart by their sizes.
    MakeCatalog(home + "/a/trip.ctg", 1);
    MakeCatalog(home + "/b/trip.ctg", 3);
    MakeCatalog(home + "/other.ctg", 2);
    QVERIFY(symlink((home + "/a/trip.ctg").c_str(), (home + "/link.ctg").c_str()) == 0);
    QVERIFY(link((home + "/a/trip.ctg").c_str(), (home + "/hard.ctg").c_str()) == 0);
    // A link to a folder elsewhere: "far/.." is not home to the system.
    QVERIFY(symlink((home + "/sub").c_str(), (home + "/a/far").c_str()) == 0);
  }

  void cleanupTestCase() {
    QVERIFY(chdir(startFolder.c_str()) == 0);
    appfix::StopApp();
    dir.reset();
  }

  void init() {
    QVERIFY(chdir(home.c_str()) == 0);
    invalidCatalog();
    DBHeaderLink *hl = Recent();
    while (hl->nset > 0) hl->DeleteSVal(0);
    dmessage_last_class = DMCnerr;
  }

  // A catalog named relative to one folder opens again from another folder
  // that holds a catalog of the same name.
  void relativeNameOpensFromAnywhere() {
    QVERIFY(chdir((home + "/a").c_str()) == 0);
    QVERIFY(openCatalogPath("trip.ctg"));
    QCOMPARE(Records(), 1L);
    QVERIFY(openCatalogPath("../other.ctg"));
    QCOMPARE(RecentList(), (std::vector<std::string>{home + "/other.ctg", home + "/a/trip.ctg"}));
    QVERIFY(chdir((home + "/b").c_str()) == 0);
    openCatalog(FourCC("cat1"));
    QCOMPARE(Records(), 1L);
    QCOMPARE(RecentList(), (std::vector<std::string>{home + "/a/trip.ctg", home + "/other.ctg"}));
  }

  // Each name of home/a/trip.ctg, opened after that catalog and another one,
  // leaves one entry for it (under the name used last), and the catalog
  // open under one name is reopened, undo history and all, under another.
  void oneEntryPerFile_data() {
    QTest::addColumn<QString>("name");    // from home
    QTest::addColumn<QString>("stored");  // under home
    QTest::newRow("relative") << "a/trip.ctg"
                              << "/a/trip.ctg";
    QTest::newRow("dot") << "./a/./trip.ctg"
                         << "/a/trip.ctg";
    QTest::newRow("dot dot") << "sub/../a/trip.ctg"
                             << "/a/trip.ctg";
    QTest::newRow("doubled slashes") << "a//trip.ctg"
                                     << "/a/trip.ctg";
    QTest::newRow("symbolic link, kept as named") << "link.ctg"
                                                  << "/link.ctg";
    QTest::newRow("hard link") << "hard.ctg"
                               << "/hard.ctg";
    // Folding "far/.." would name home/a/trip.ctg, not the file meant.
    QTest::newRow("dot dot after a link") << "a/far/../a/trip.ctg"
                                          << "/a/trip.ctg";
  }
  void oneEntryPerFile() {
    QFETCH(QString, name);
    QFETCH(QString, stored);
    const std::string canonical = home + "/a/trip.ctg", other = home + "/other.ctg";
    QVERIFY(openCatalogPath(canonical.c_str()));
    QVERIFY(openCatalogPath(other.c_str()));
    QVERIFY(openCatalogPath(name.toStdString().c_str()));
    QCOMPARE(Records(), 1L);
    QCOMPARE(RecentList(), (std::vector<std::string>{home + stored.toStdString(), other}));

    // An undoable change, then the same catalog under its plain name.
    gMainContext->rdisp.NewRecord() = Pic(7);
    gMainContext->SetExternal();
    QCOMPARE(gMainContext->AddRecords(), 1);
    QVERIFY(openCatalogPath(canonical.c_str()));
    QCOMPARE(std::string(dmessage_record[DMCinfo]),
             std::string("Reopened catalog '") + canonical + "'");
    QCOMPARE(RecentList().size(), size_t(2));
    QVERIFY(gMainContext->Undo());
    QCOMPARE(Records(), 1L);
  }

  // A list that already names one catalog twice (under two names) keeps one
  // entry once the catalog is opened.
  void duplicatesFolded() {
    const std::string canonical = home + "/a/trip.ctg";
    DBHeaderLink *hl = Recent();
    QVERIFY(hl->InsertSVal((home + "/hard.ctg").c_str(), 0));
    QVERIFY(hl->InsertSVal((home + "/link.ctg").c_str(), 0));
    QVERIFY(hl->InsertSVal((home + "/other.ctg").c_str(), 0));
    QVERIFY(openCatalogPath(canonical.c_str()));
    QCOMPARE(RecentList(), (std::vector<std::string>{canonical, home + "/other.ctg"}));
  }
};

QTEST_MAIN(RecentTest)
#include "recent_test.moc"
