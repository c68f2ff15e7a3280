// Scanning folders and loading them into the browser: which entries reach
// the routines (special files never, links only when they lead to a file
// or folder, no dot-files, no names that are not UTF-8), counting images
// and subfolders, a folder that cannot be read, a folder of 20,000
// entries, loads that are cancelled or replaced by another while they
// run, and the thumbnails of a load following their records into the
// sorted display.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <set>

#include "../views/browser/cellpixels.h"
#include "catalog/pcontext.h"
#include "core/commands/pcodes.h"
#include "core/forms/pmainwin.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pfolder.h"
#include "core/views/browser/pbrowser.h"
#include "opsfix.h"
#include "testutil.h"

using namespace opsfix;
using appfix::Win;

namespace {

struct Seen {
  std::vector<std::string> files, folders;
  int stopAfter = -1;  // files, then the routine answers false
};

bool OnFile(const PFileSpec &e, void *p) {
  auto *s = static_cast<Seen *>(p);
  s->files.push_back(e.name);
  return s->stopAfter < 0 || int(s->files.size()) < s->stopAfter;
}

bool OnFolder(const PFileSpec &e, void *p) {
  static_cast<Seen *>(p)->folders.push_back(e.name);
  return true;
}

void Touch(const std::string &path, const char *text = "") {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  QVERIFY(fd >= 0);
  QCOMPARE(write(fd, text, strlen(text)), ssize_t(strlen(text)));
  close(fd);
}

std::string FileOf(const DBRecord &rec) {
  const DBField &f = PDBgetField(rec, PDBFfile);
  return f.GetNV() > 0 ? static_cast<const char *>(f.GetPointer(0)) : "";
}

}  // namespace

class FolderTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> home;
  ScriptedPlatform platform;
  ScriptedReport report;
  int boundSocket = -1;

  // A folder of every kind of entry a scan meets, in dir.
  void MakeBadFolder(const std::string &dir) {
    QVERIFY(mkdir(dir.c_str(), 0755) == 0);
    QVERIFY(WriteJpeg(dir + "/a.jpg", 64, 48, 200));
    QVERIFY(WriteJpeg(dir + "/b.jpg", 48, 64, 100));
    Touch(dir + "/fake.jpg", "not a picture at all");
    Touch(dir + "/notes.txt", "text");
    Touch(dir + "/.hidden.jpg");
    QVERIFY(mkfifo((dir + "/fifo.jpg").c_str(), 0644) == 0);
    QVERIFY(symlink("nowhere.jpg", (dir + "/broken.jpg").c_str()) == 0);
    QVERIFY(symlink("self.jpg", (dir + "/self.jpg").c_str()) == 0);
    QVERIFY(symlink("a.jpg", (dir + "/link.jpg").c_str()) == 0);
    Touch(dir + "/bad\xff\xfename.jpg");
    QVERIFY(WriteJpeg(dir + "/\xc3\xa9t\xc3\xa9.jpg", 32, 24, 150));  // "été.jpg" is UTF-8
    QVERIFY(mkdir((dir + "/sub").c_str(), 0755) == 0);
    // A socket, bound in place (its path must fit a socket address).
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    const std::string sock = dir + "/sock.jpg";
    if (sock.size() < sizeof sa.sun_path) {
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sock.c_str());
      boundSocket = socket(AF_UNIX, SOCK_STREAM, 0);
      QVERIFY(bind(boundSocket, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0);
    }
  }

 private slots:
  void initTestCase() {
    home = std::make_unique<testutil::TempDir>();
    Start(&platform, &report, home->path().string());
    MakeBadFolder(home->file("bad"));
  }
  void cleanupTestCase() {
    if (boundSocket >= 0) close(boundSocket);
    Stop();
  }
  void init() { report.onStatus = nullptr; }

  // Special files, broken links, link loops and names that are not UTF-8
  // reach no routine; dot-files are not even counted; a link to a file is
  // a file.
  void scanSkipsBadEntries() {
    Seen s;
    const int n = scanFolder(home->file("bad").c_str(), nullptr, OnFile, OnFolder, &s);
    const int sockets = boundSocket >= 0 ? 1 : 0;
    QCOMPARE(n, 11 + sockets);  // every entry but the dot-file
    QCOMPARE(s.files, (std::vector<std::string>{"a.jpg", "b.jpg", "fake.jpg", "link.jpg",
                                                "notes.txt", "\xc3\xa9t\xc3\xa9.jpg"}));
    QCOMPARE(s.folders, std::vector<std::string>{"sub"});
    QVERIFY(Recorded(DMCinfo).find("Skipped " + std::to_string(4 + sockets) + " entries") == 0);
  }

  // A routine answering false ends the scan; a missing routine skips its
  // entries.
  void scanStopsAndSkips() {
    Seen s;
    s.stopAfter = 2;
    scanFolder(home->file("bad").c_str(), nullptr, OnFile, nullptr, &s);
    QCOMPARE(s.files, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    QVERIFY(s.folders.empty());
  }

  // A folder that cannot be opened is -1 with the system's message; the
  // reference form names the same folder.
  void scanUnreadable() {
    Seen s;
    QCOMPARE(scanFolder(home->file("bad/notes.txt").c_str(), nullptr, OnFile, OnFolder, &s), -1);
    QCOMPARE(Recorded(DMCsystem), "FSOpenIterator failed!");
    const int sockets = boundSocket >= 0 ? 1 : 0;
    QCOMPARE(scanFolder(nullptr, home->file("bad").c_str(), OnFile, OnFolder, &s), 11 + sockets);
  }

  void sniff_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("folders");
    QTest::newRow("dot-file and one subfolder") << "dots" << 0 << 1;
    QTest::newRow("every kind of entry") << "bad" << 4 << 1;  // a, b, the link to a, été
    QTest::newRow("empty") << "empty" << 0 << 0;
  }
  void sniff() {
    QFETCH(QString, folder);
    QFETCH(int, images);
    QFETCH(int, folders);
    const std::string dots = home->file("dots");
    if (access(dots.c_str(), F_OK) != 0) {
      QVERIFY(mkdir(dots.c_str(), 0755) == 0);
      Touch(dots + "/.DS_Store", "x");
      QVERIFY(mkdir((dots + "/sub").c_str(), 0755) == 0);
      QVERIFY(mkdir(home->file("empty").c_str(), 0755) == 0);
    }
    int nimg = -1, ndir = -1;
    sniffFolder(home->file(folder.toStdString()).c_str(), nullptr, &nimg, &ndir);
    QCOMPARE(nimg, images);
    QCOMPARE(ndir, folders);
  }

  // 20,000 entries are all looked at, and the scan ends.
  void manyEntries() {
    const std::string dir = home->file("many");
    QVERIFY(mkdir(dir.c_str(), 0755) == 0);
    for (int i = 0; i < 20000; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/f%05d.jpg", i);
      const int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
      QVERIFY(fd >= 0);
      close(fd);
    }
    int nimg = -1, ndir = -1;
    QCOMPARE(sniffFolder(dir.c_str(), nullptr, &nimg, &ndir), 20000);
    QCOMPARE(nimg, 0);
    QCOMPARE(ndir, 0);
  }

  // The readable images become display records of the folder view, filled
  // from their files.
  void loadsImages() {
    const std::string dir = home->file("bad");
    QCOMPARE(loadFolder((dir + "/").c_str(), nullptr), 11 + (boundSocket >= 0 ? 1 : 0));
    QVERIFY(gMainContext->IsFolderView());
    QCOMPARE(std::string(gMainContext->SourceText()), dir);
    DBRecordList &rl = gMainContext->rdisp;
    QCOMPARE(rl.GetSize(), 4);
    std::multiset<std::string> names;
    for (int i = 0; i < rl.GetSize(); ++i) {
      const DBField &f = PDBgetField(rl[i], PDBFfile);
      names.insert(static_cast<const char *>(f.GetPointer(0)));
      QCOMPARE(PDBgetField(rl[i], PDBFlocation).GetNV(), 1);
      QVERIFY(PDBgetField(rl[i], PDBFhashval).GetNV() == 1);
      const long w = PDBgetField(rl[i], PDBFxsize).GetInt();
      QVERIFY(w == 48 || w == 64 || w == 32);
    }
    // An empty folder says so in the pane.
    QCOMPARE(loadFolder(home->file("empty").c_str(), nullptr), 0);
    QCOMPARE(gBrowser->emptyText, "No images in '" + home->file("empty") + "'");
    QCOMPARE(names,
             (std::multiset<std::string>{"a.jpg", "b.jpg", "link.jpg", "\xc3\xa9t\xc3\xa9.jpg"}));
    QVERIFY(!PfolderLoading());
  }

  // Cancel while the folder loads (the Reload button, titled Cancel
  // meanwhile): the records read so far stay, the load ends and says so,
  // and the button is Reload again.
  void cancelled() {
    const std::string dir = home->file("bad");
    PControl *reload = gMainWindow->GetControl(kMainSig, kMainReload);
    QVERIFY(reload);
    std::string titleDuring;
    report.onStatus = [&](const char *msg) {
      if (strncmp(msg, "Scanning... ", 12) != 0 || !titleDuring.empty()) return;
      titleDuring = Win(gMainWindow)
                        ->FindWidget(kMainSig, kMainReload)
                        ->property("text")
                        .toString()
                        .toStdString();
      QVERIFY(PCatalogCommand(kCmdRelo));
    };
    loadFolder(dir.c_str(), nullptr);
    QCOMPARE(titleDuring, std::string("Cancel"));
    QCOMPARE(gMainContext->rdisp.GetSize(), 1);
    QCOMPARE(Recorded(DMCtrace), "Loading folder '" + dir + "' cancelled");
    QVERIFY(!PfolderLoading());
    QCOMPARE(Win(gMainWindow)->FindWidget(kMainSig, kMainReload)->property("text").toString(),
             QString("Reload"));
  }

  // A folder asked for while another loads replaces it once it stops.
  void replacedWhileLoading() {
    const std::string first = home->file("bad"), second = home->file("two");
    QVERIFY(mkdir(second.c_str(), 0755) == 0);
    QVERIFY(WriteJpeg(second + "/only.jpg", 32, 32, 50));
    bool asked = false;
    report.onStatus = [&](const char *msg) {
      if (!asked && !strncmp(msg, "Scanning... ", 12)) {
        asked = true;
        QCOMPARE(loadFolder(second.c_str(), nullptr), 0);
      }
    };
    loadFolder(first.c_str(), nullptr);
    QVERIFY(asked);
    QCOMPARE(std::string(gMainContext->SourceText()), second);
    QCOMPARE(gMainContext->rdisp.GetSize(), 1);
  }

  // A folder of more photographs than a page, each of its own shade, whose
  // thumbnails are in the cache (so that every record's quick thumbnail is
  // its own); scanned in name order.
  std::string ShadesFolder() {
    const std::string dir = home->file("shades");
    if (access(dir.c_str(), F_OK) == 0) return dir;
    [&] {
      QVERIFY(mkdir(dir.c_str(), 0755) == 0);
      for (int i = 0; i < 60; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/p%02d.jpg", i);
        QVERIFY(WriteJpeg(dir + name, 24, 16, uint8_t(8 + 4 * i)));
      }
      gMainWindow->SetContentSize(1280, 900);
      QApplication::processEvents();
      QVERIFY(loadFolder(dir.c_str(), nullptr) == 60);
      QVERIFY(cellpixels::CacheAll(gMainContext->rdisp));
    }();
    return dir;
  }

  void sortedKeepsThumbnails_data() {
    QTest::addColumn<int>("sortCmd");
    QTest::addColumn<int>("reverse");
    QTest::addColumn<QString>("first");  // the first record shown
    QTest::newRow("in scan order") << int(kCmdSman) << 0 << "p00.jpg";
    QTest::newRow("reversed by name") << int(kCmdSfil) << 1 << "p59.jpg";
  }
  // The first page's thumbnails are made as the page fills during the
  // scan; when the finished list is shown in its sort order, each record
  // on the page keeps the one it had, wherever it now is, and only the
  // records new to the page get one. Each cell shows its own record's.
  void sortedKeepsThumbnails() {
    QFETCH(int, sortCmd);
    QFETCH(int, reverse);
    QFETCH(QString, first);
    const std::string dir = ShadesFolder();
    sortRecords(PCode(sortCmd), reverse);
    PBrowser *br = gBrowser;
    QVERIFY(br && br->GetThumbDenominator() > 0);
    const long before = br->QuickThumbsMade();
    QCOMPARE(loadFolder(dir.c_str(), nullptr), 60);
    const DBRecordList &rl = gMainContext->rdisp;
    const int cells = br->VisibleCells();
    QVERIFY2(cells >= 8 && cells < 60, "the page holds some but not all of the photographs");
    QCOMPARE(QString::fromStdString(FileOf(rl[br->TopIndex()])), first);
    // The scan filled the page with p00 onwards; the records shown now
    // that were not among them are the only ones made again.
    std::set<std::string> shownEver;
    for (int i = 0; i < cells; ++i) {
      char name[32];
      snprintf(name, sizeof name, "p%02d.jpg", i);
      shownEver.insert(name);
    }
    std::set<cellpixels::Pixels> distinct;
    for (int k = 0; k < cells; ++k) {
      const DBRecord &rec = rl[br->TopIndex() + k];
      shownEver.insert(FileOf(rec));
      const cellpixels::Pixels got = cellpixels::Cell(k);
      QVERIFY2(
          !got.rgb.empty() && got == cellpixels::Quick(rec),
          ("cell " + std::to_string(k) + " shows another thumbnail than " + FileOf(rec)).c_str());
      QVERIFY(br->CellIsFinal(k));
      distinct.insert(got);
    }
    QCOMPARE(int(distinct.size()), cells);  // every cell's thumbnail is its own
    QCOMPARE(br->QuickThumbsMade() - before, long(shownEver.size()));
    sortRecords(kCmdSman, 0);
  }

  // A record whose fields changed since its thumbnail was made gets a new
  // one on the next sorted display; the others keep theirs.
  void changedRecordRemade() {
    const std::string dir = ShadesFolder();
    sortRecords(kCmdSman, 0);
    QCOMPARE(loadFolder(dir.c_str(), nullptr), 60);
    PBrowser *br = gBrowser;
    DBRecordList &rl = gMainContext->rdisp;
    QVERIFY(br->VisibleCells() > 3);
    const long before = br->QuickThumbsMade();
    QVERIFY(rl[2].SetField(rl.GetFieldInfo()->XlateID(&PDBFInfo, PDBFtitle), "Changed"));
    br->RedisplaySorted();
    QCOMPARE(br->QuickThumbsMade() - before, 1L);
    QVERIFY(cellpixels::Cell(2) == cellpixels::Quick(rl[2]));
    // A plain redisplay makes every thumbnail anew.
    br->Redisplay();
    QCOMPARE(br->QuickThumbsMade() - before, 1L + br->VisibleCells());
  }

  // "dir ": the folder dialog starts in the pictures folder (when there is
  // one); cancelling it says so and answers Cancel.
  void chooseFolder() {
    platform.answers = {{home->file("two")}};
    chooseImageFolder();
    QVERIFY(platform.lastRequest.folders);
    QCOMPARE(platform.lastRequest.folder, platform.PicturesFolder());
    QCOMPARE(Recorded(DMCinfo), "Loaded folder '" + home->file("two") + "' (1 images)");
    platform.answers = {};
    chooseImageFolder();
    QCOMPARE(gConfirmResponse, kAnswerCancel);
    QCOMPARE(Recorded(DMCtrace), "Choose folder cancelled");
  }
};

QTEST_MAIN(FolderTest)
#include "folder_test.moc"
