// File operations and dialogs: linking and copying (onto itself without
// touching it; a failed copy leaving the old file), the paths of file
// references and of dialog replies (one item only), the filter that finds
// a record's file, the open dialogs' cancellation and type filter, and new
// catalogs with the uniqueness question answered each way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>

#include "catalog/pcontext.h"
#include "core/commands/pcodes.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pfilecmds.h"
#include "files/pfiles.h"
#include "opsfix.h"
#include "testutil.h"

using namespace opsfix;

namespace {

std::string Slurp(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

void Put(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  QVERIFY(f);
  QCOMPARE(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

struct stat Stat(const std::string &path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st;
}

// An image window that takes every image file, and counts.
struct StubImager : PImagerIface {
  std::vector<std::string> added;
  int presented = 0;
  int ImageCount() const override { return int(added.size()); }
  bool CloseImages(bool) override { return true; }
  bool SelectImage(bool) override { return false; }
  bool HasSelection() const override { return false; }
  void CheckLoadNeighbour(int) override {}
  bool AddImage(const char *path) override {
    added.push_back(path);
    return true;
  }
  void Present() override { ++presented; }
};

}  // namespace

class FilesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> home;
  ScriptedPlatform platform;
  ScriptedReport report;

  std::string F(const std::string &name) { return home->file(name); }

 private slots:
  void initTestCase() {
    home = std::make_unique<testutil::TempDir>();
    Start(&platform, &report, home->path().string());
  }
  void cleanupTestCase() { Stop(); }

  // Copies are byte for byte, in blocks (a file of several blocks and a
  // tail); a file copied onto itself, by its own name or another, is left
  // untouched.
  void copies() {
    std::string big;
    for (int i = 0; i < 3 * 8192 + 77; ++i) big += char(i * 31 + 7);
    Put(F("src.bin"), big);
    QVERIFY(copyFile(F("dst.bin").c_str(), F("src.bin").c_str()));
    QCOMPARE(Slurp(F("dst.bin")), big);
    QVERIFY(link(F("src.bin").c_str(), F("alias.bin").c_str()) == 0);
    const struct stat before = Stat(F("src.bin"));
    QVERIFY(copyFile(F("src.bin").c_str(), F("src.bin").c_str()));
    QVERIFY(copyFile(F("alias.bin").c_str(), F("src.bin").c_str()));
    const struct stat after = Stat(F("src.bin"));
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(Slurp(F("src.bin")), big);
  }

  void copyRefused_data() {
    QTest::addColumn<QString>("dst");
    QTest::addColumn<QString>("src");
    QTest::addColumn<int>("cls");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing source")
        << "out.bin"
        << "none.bin" << int(DMCresource) << "Cannot open file '%2' for reading";
    QTest::newRow("FIFO source, never read")
        << "out.bin"
        << "fifo" << int(DMCresource) << "Cannot open file '%2' for reading";
    QTest::newRow("folder source")
        << "out.bin"
        << "." << int(DMCresource) << "Cannot open file '%2' for reading";
    QTest::newRow("no such folder")
        << "nowhere/out.bin"
        << "src.bin" << int(DMCresource) << "Cannot open file '%1' for writing";
  }
  // The destination keeps what it held.
  void copyRefused() {
    QFETCH(QString, dst);
    QFETCH(QString, src);
    QFETCH(int, cls);
    QFETCH(QString, message);
    if (access(F("fifo").c_str(), F_OK) != 0) QVERIFY(mkfifo(F("fifo").c_str(), 0644) == 0);
    if (access(F("src.bin").c_str(), F_OK) != 0) Put(F("src.bin"), "source");
    const std::string d = F(dst.toStdString()), s = F(src.toStdString());
    Put(F("out.bin"), "old contents");
    QVERIFY(!copyFile(d.c_str(), s.c_str()));
    // %1 stands for the destination, %2 for the source.
    std::string want = message.toStdString();
    const size_t at = want.find('%');
    want.replace(at, 2, want[at + 1] == '1' ? d : s);
    QCOMPARE(Recorded(DMsgClass(cls)), want);
    QCOMPARE(Slurp(F("out.bin")), std::string("old contents"));
  }

  // A link replaces the destination: a hard link where it can be made.
  void links() {
    Put(F("l-src"), "linked");
    Put(F("l-dst"), "replaced");
    QVERIFY(linkFile(F("l-dst").c_str(), F("l-src").c_str()));
    QCOMPARE(Stat(F("l-dst")).st_ino, Stat(F("l-src")).st_ino);
    QVERIFY(linkFile(F("l-src").c_str(), F("l-src").c_str()));
    QCOMPARE(Slurp(F("l-src")), std::string("linked"));
  }

  void pathsOfReferences() {
    char buf[64];
    QCOMPARE(std::string(getPathFromRef(buf, sizeof buf, "/a/./b/../c.jpg")),
             std::string("/a/c.jpg"));
    // A reference without a leading slash names a volume.
    const char *v = getPathFromRef(buf, sizeof buf, "Disk/p.jpg");
    QVERIFY(v);
    QVERIFY(std::string(v).size() > std::string("/Disk/p.jpg").size());
    QVERIFY(std::string(v).find("/Disk/p.jpg") == std::string(v).size() - 11);
    QCOMPARE(getPathFromRef(buf, 8, "/a/long/path.jpg"), nullptr);
    QCOMPARE(Recorded(DMCparameter), "Pathname too long");
    QCOMPARE(getPathFromRef(buf, sizeof buf, ""), nullptr);
  }

  // Exactly one item: two give the message and no path.
  void dialogReplies() {
    char buf[256];
    std::string ref;
    PNavReply two{{F("a.jpg"), F("b.jpg")}};
    QCOMPARE(getNavPath(buf, sizeof buf, two, &ref, 0, 0), nullptr);
    QCOMPARE(Recorded(DMCinput), "Multiple files/folders selected");
    PNavReply none;
    QCOMPARE(getNavPath(buf, sizeof buf, none, &ref, 0, 0), nullptr);
    PNavReply blank{{""}};
    QCOMPARE(getNavPath(buf, sizeof buf, blank, &ref, 0, 0), nullptr);
    QCOMPARE(Recorded(DMCparameter), "Unrecognized file/folder type");
    PNavReply one{{F("a.jpg")}};
    QCOMPARE(std::string(getNavPath(buf, sizeof buf, one, &ref, 0, 0)), F("a.jpg"));
    QCOMPARE(ref, F("a.jpg"));
    // Through the open dialog: two files chosen yield no path.
    platform.answers = {{F("a.ctg"), F("b.ctg")}};
    QCOMPARE(openDialog(buf, sizeof buf, "Catalog", kTypeCatalog, kCreatorOstravue), nullptr);
    QCOMPARE(Recorded(DMCinput), "Multiple files/folders selected");
  }

  // The open dialog names its kind, filters by type unless the type is
  // "????", and reports a cancellation.
  void openDialogs() {
    char buf[256];
    platform.answers = {{F("x.ctg")}};
    QCOMPARE(std::string(openDialog(buf, sizeof buf, "Catalog", kTypeCatalog, kCreatorOstravue)),
             F("x.ctg"));
    QCOMPARE(platform.lastRequest.title, std::string("Open Catalog"));
    QCOMPARE(platform.lastRequest.suffixes, std::vector<std::string>{"ctg"});
    platform.answers = {{F("x.txt")}};
    QVERIFY(openDialog(buf, sizeof buf, nullptr, FourCC("TEXT"), kTypeAny));
    QCOMPARE(platform.lastRequest.title, std::string("Open File"));
    QVERIFY(platform.lastRequest.suffixes.empty());
    platform.answers = {};
    gConfirmResponse = kAnswerOK;
    QCOMPARE(openDialog(buf, sizeof buf, "Catalog", kTypeCatalog, kCreatorOstravue), nullptr);
    QCOMPARE(Recorded(DMCtrace), "Choose Catalog cancelled");
    QCOMPARE(gConfirmResponse, kAnswerCancel);
  }

  // Looking for a record's file: its own name always; another file only
  // when the record lacks size or hash, or both match.
  void recordFilter() {
    QVERIFY(WriteJpeg(F("orig.jpg"), 40, 30, 120));
    QVERIFY(copyFile(F("copy.jpg").c_str(), F("orig.jpg").c_str()));
    QVERIFY(WriteJpeg(F("other.jpg"), 40, 30, 30));
    DBRecord rec;
    QVERIFY(PgrokFile(&rec, F("orig.jpg").c_str()));
    QVERIFY(PimageMatchesRecord(F("orig.jpg"), rec));
    QVERIFY(PimageMatchesRecord(F("copy.jpg"), rec));
    QVERIFY(!PimageMatchesRecord(F("other.jpg"), rec));
    QVERIFY(!PimageMatchesRecord(F("src.bin"), rec));
    // A file of the record's name matches whatever it holds.
    Put(F("sub-orig.jpg"), "x");
    QVERIFY(mkdir(F("elsewhere").c_str(), 0755) == 0);
    Put(F("elsewhere/orig.jpg"), "different");
    QVERIFY(PimageMatchesRecord(F("elsewhere/orig.jpg"), rec));
    DBRecord bare;
    bare.Init(&PDBFInfo);
    bare.SetField(PDBFfile, "orig.jpg");
    QVERIFY(PimageMatchesRecord(F("other.jpg"), bare));
  }

  // chooseImage: the record's form names the file and where it was last
  // seen and starts there; the plain form opens images; Cancel says so.
  void chooseImages() {
    DBRecord rec;
    QVERIFY(PgrokFile(&rec, F("orig.jpg").c_str()));
    char buf[1025];
    platform.answers = {{F("copy.jpg")}};
    QVERIFY(chooseImage(buf, sizeof buf, &rec));
    QCOMPARE(std::string(buf), F("copy.jpg"));
    QCOMPARE(platform.lastRequest.title, std::string("Find Image"));
    QCOMPARE(platform.lastRequest.button, std::string("Choose"));
    QCOMPARE(platform.lastRequest.folder, home->path().string());
    QCOMPARE(platform.lastRequest.message,
             "Locate image 'orig.jpg' last seen in '" + home->path().string() + "'");
    QVERIFY(platform.lastRequest.accept && !platform.lastRequest.accept(F("other.jpg")));
    platform.answers = {{F("other.jpg")}};
    QVERIFY(chooseImage(buf, sizeof buf, nullptr));
    QCOMPARE(platform.lastRequest.title, std::string("Open Image"));
    QCOMPARE(platform.lastRequest.message, std::string("Choose image to open"));
    QVERIFY(platform.lastRequest.accept(F("other.jpg")));
    QVERIFY(!platform.lastRequest.accept(F("src.bin")));
    QVERIFY(!platform.lastRequest.accept(F("fifo")));
    platform.answers = {};
    QVERIFY(!chooseImage(buf, sizeof buf, nullptr));
    QCOMPARE(Recorded(DMCtrace), "Choose image cancelled");
    QCOMPARE(gConfirmResponse, kAnswerCancel);
  }

  void newCatalogs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("unique");  // -1: as a catalog made without asking
    QTest::newRow("OK: one record per file") << "one.ctg" << int(kAnswerOK) << 1;
    QTest::newRow("Multiple") << "many.ctg" << int(kAnswerOther) << 0;
    QTest::newRow("Cancel keeps the default") << "plain.ctg" << int(kAnswerCancel) << -1;
    QTest::newRow("no suffix typed") << "nosuffix" << int(kAnswerOK) << 1;
  }
  // The catalog is made and opened whatever the answer, and its header on
  // disk holds the setting.
  void newCatalogs() {
    QFETCH(QString, name);
    QFETCH(int, answer);
    QFETCH(int, unique);
    report.answer = PCode(answer);
    report.asked.clear();
    platform.saveAnswer = F(name.toStdString());
    newCatalog();
    QCOMPARE(report.asked,
             std::vector<std::string>{"Allow at most one catalog entry for each file?"});
    std::string path = F(name.toStdString());
    if (!name.endsWith(".ctg")) path += ".ctg";
    QVERIFY(gMainContext->Ready());
    QCOMPARE(std::string(gMainContext->DBName()),
             std::string(PgetFilename(path.c_str()))
                 .substr(0, std::string(PgetFilename(path.c_str())).size() - 4));
    QCOMPARE(appfix::RecentList().front(), path);
    bool expected = unique == 1;
    if (unique < 0) {
      PContext plain;
      QVERIFY(plain.OpenDB(F("default.ctg").c_str(), false));
      expected = plain.Unique();
      QVERIFY(plain.CloseDB());
    }
    invalidCatalog();
    PContext reread;
    QVERIFY(reread.OpenDB(path.c_str(), true));
    QCOMPARE(reread.Unique(), expected);
  }

  // A volume folder that appears after start-up is watched from then on:
  // a volume mounted in it reaches the application.
  void volumesMountedLater() {
    const std::string media = F("media"), root = media + "/user";
    platform.WatchVolumes({root});
    gVolumeInserted = false;
    QVERIFY(mkdir(media.c_str(), 0755) == 0);
    QTest::qWait(200);
    QVERIFY(mkdir(root.c_str(), 0755) == 0);
    QTest::qWait(200);
    QVERIFY(!gVolumeInserted);
    QVERIFY(mkdir((root + "/DISK").c_str(), 0755) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(gVolumeInserted, 10000);
  }

  // Images go to the image window, which then shows the first one; a
  // catalog after them opens and ends the request; "open" chooses one.
  void documentsToTheImageWindow() {
    StubImager imager;
    gImager = &imager;
    const std::string cat = F("docs.ctg");
    appfix::MakeCatalog(cat, {});
    QCOMPARE(openDocuments({F("orig.jpg"), F("other.jpg"), cat, F("copy.jpg")}), 3);
    QCOMPARE(imager.added,
             (std::vector<std::string>{F("orig.jpg"), F("other.jpg"), F("orig.jpg")}));
    QCOMPARE(imager.presented, 1);
    QVERIFY(gMainContext->Ready());
    imager.added.clear();
    platform.answers = {{F("copy.jpg")}};
    QVERIFY(PFileCommand(kCmdOpen));
    QCOMPARE(imager.added, std::vector<std::string>{F("copy.jpg")});
    QCOMPARE(imager.presented, 2);
    gImager = nullptr;
    // Without a catalog the empty pane says what to do first.
    invalidCatalog();
    QVERIFY(gBrowser->emptyText.find("File > New Catalog…") != std::string::npos);
    QVERIFY(gBrowser->emptyText.find("File > Open Folder…") != std::string::npos);
  }

  void newCatalogCancelled() {
    platform.saveAnswer.clear();
    newCatalog();
    QCOMPARE(Recorded(DMCtrace), "Save Catalog cancelled");
    QCOMPARE(gConfirmResponse, kAnswerCancel);
  }
};

QTEST_MAIN(FilesTest)
#include "files_test.moc"
