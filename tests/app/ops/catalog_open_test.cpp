// Opening catalogs in the application, on Qt's offscreen platform with the
// real windows: the recent-catalog list and its menu items, reopening the
// open catalog with its undo history, a recent catalog gone missing, and
// files that are no catalogs (foreign, empty, cut short), which are left
// exactly as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/ops/pcatalog.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/papp.h"
#include "core/views/browser/pbrowser.h"
#include "db/dbhdrlink.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

using appfix::MakeCatalog;
using appfix::Recent;
using appfix::RecentList;
using appfix::Win;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A complete record of a picture that needs no file.
DBRecord Pic(const std::string &name, long hash, const char *date) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, name.c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + hash);
  r.SetField(PDBFhashval, hash);
  r.SetField(PDBFsubject, "Trip");
  r.SetField(PDBFcapdate, date);
  return r;
}

std::string Date(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "2004:05:%02d 10:00:%02d", 28 - i / 60, 59 - i % 60);
  return buf;
}

std::string Name(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "img%03d.jpg", i);
  return buf;
}

// Makes a catalog of records through a context of its own.
std::vector<DBRecord> Pics(int n) {
  std::vector<DBRecord> v;
  for (int i = 0; i < n; ++i) v.push_back(Pic(Name(i), 100 + i, Date(i).c_str()));
  return v;
}

}  // namespace

class CatalogOpenTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  PBrowser *br = nullptr;
  std::string cat10;

  std::string Home() const { return dir->path().string(); }

  void Open(const std::string &path) {
    dmessage_last_class = DMCnerr;
    QVERIFY(openCatalogPath(path.c_str()));
  }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    appfix::StartApp(Home());
    br = gBrowser;
    QVERIFY(br && br->GetContext() == gMainContext);
    cat10 = Home() + "/ten.ctg";
    MakeCatalog(cat10, Pics(10));
  }

  void cleanupTestCase() {
    appfix::StopApp();
    dir.reset();
  }

  void init() {
    gAlbum[0] = '\0';
    dmessage_last_class = DMCnerr;
  }

  // ---- recent catalogs

  void recentCatalogs() {
    DBHeaderLink *hl = Recent();
    while (hl->nset > 0) hl->DeleteSVal(0);
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
      paths.push_back(Home() + "/r" + std::to_string(i) + ".ctg");
      MakeCatalog(paths.back(), Pics(1));
    }
    // Opening A, B, C gives C, B, A; "cat1" with C open opens B.
    Open(paths[0]);
    Open(paths[1]);
    Open(paths[2]);
    QCOMPARE(RecentList(), (std::vector<std::string>{paths[2], paths[1], paths[0]}));
    openCatalog(kCmdCat1);
    QCOMPARE(RecentList(), (std::vector<std::string>{paths[1], paths[2], paths[0]}));
    QCOMPARE(std::string(gMainContext->DBName()), std::string("r1"));
    // The menu items show the other catalogs' names.
    checkCatalogs();
    QCOMPARE(gPlatform->CommandText(FourCC("cat1")), std::string("r2.ctg"));
    QCOMPARE(gPlatform->CommandText(FourCC("cat3")), std::string("recent catalog"));
    QVERIFY(!gPlatform->CommandEnabled(FourCC("cat3")));
    // Never more than six, the oldest dropped.
    for (int i = 3; i < 8; ++i) Open(paths[size_t(i)]);
    std::vector<std::string> want = {paths[7], paths[6], paths[5], paths[4], paths[3], paths[1]};
    QCOMPARE(RecentList(), want);
    // Reopening the open catalog keeps its undo history.
    gMainContext->rdisp.NewRecord() = Pic("extra.jpg", 999, Date(1).c_str());
    gMainContext->SetExternal();
    QCOMPARE(gMainContext->AddRecords(), 1);
    Open(paths[7]);
    QCOMPARE(std::string(dmessage_record[DMCinfo]),
             std::string("Reopened catalog '") + paths[7] + "'");
    QVERIFY(gMainContext->Undo());
    // A recent catalog that went missing shows disabled; opening it says
    // so and leaves no catalog open.
    ::unlink(paths[6].c_str());
    checkCatalogs();
    QVERIFY(!gPlatform->CommandEnabled(FourCC("cat1")));
    QVERIFY(gPlatform->CommandEnabled(FourCC("cat2")));
    openCatalog(kCmdCat1);
    QCOMPARE(std::string(dmessage_record[DMCresource]),
             std::string("Missing catalog '") + paths[6] + "'");
    QVERIFY(!gMainContext->Ready());
    QCOMPARE(br->ListSize(), 0);
    QCOMPARE(Win(gMainWindow)->Host()->windowTitle(), QString("Ostravue"));
  }

  // ---- files that are not catalogs

  void foreignAndDamagedFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a picture") << QByteArray("\xFF\xD8\xFF\xE0 not really a catalog", 24);
    QTest::newRow("text") << QByteArray("Dear diary,\nno catalog here.\n");
    QTest::newRow("empty") << QByteArray();
  }
  void foreignAndDamagedFiles() {
    QFETCH(QByteArray, content);
    std::string path = Home() + "/foreign.ctg";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(content.data(), content.size());
    }
    struct stat before {};
    QCOMPARE(stat(path.c_str(), &before), 0);
    Open(cat10);
    dmessage_last_class = DMCnerr;
    QVERIFY(!openCatalogPath(path.c_str()));
    QVERIFY(!gMainContext->Ready());
    QCOMPARE(std::string(dmessage_record[DMCresource]),
             std::string("Missing catalog '") + path + "'");
    QVERIFY(dmessage_last_class <= DMCresource);
    struct stat after {};
    QCOMPARE(stat(path.c_str(), &after), 0);
    QCOMPARE(Slurp(path), content.toStdString());
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Nothing else beside it either.
    QVERIFY(!std::filesystem::exists(path + "-journal"));
    QCOMPARE(RecentList().front(), cat10);
  }

  void damagedCatalogIsLeftAlone() {
    // A real catalog with its header cut short.
    std::string path = Home() + "/cut.ctg";
    MakeCatalog(path, Pics(3));
    std::string bytes = Slurp(path);
    bytes.resize(300);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    QVERIFY(!openCatalogPath(path.c_str()));
    QVERIFY(!gMainContext->Ready());
    QCOMPARE(Slurp(path), bytes);
  }
};

QTEST_MAIN(CatalogOpenTest)
#include "catalog_open_test.moc"
