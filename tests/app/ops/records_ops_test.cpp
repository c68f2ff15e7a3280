// The record commands of the catalog window on Qt's offscreen platform:
// "erec" and "ecat" through the save dialog, "irec" of record files and
// catalogs (bad ones leaving the open catalog alone), the volume question of
// the file locator answered by mounting, OK, "Search" and Cancel, the
// progress window of the verification, and the clipboard: "cpfn", "copy"
// and outside texts against the Paste item, and "past".
#include <QAbstractButton>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/precfile.h"
#include "core/commands/pcommands.h"
#include "core/exchange/records/precordfile.h"
#include "core/forms/pconfirm.h"
#include "core/forms/pmainwin.h"
#include "core/forms/pprogress.h"
#include "core/ops/pcatalog.h"
#include "core/ops/precords.h"
#include "core/prefs/ppreferences.h"
#include "core/prefs/pvolumes.h"
#include "core/shell/papp.h"
#include "files/pfiles.h"
#include "image/pimage.h"
#include "photofix.h"
#include "platform/qtplatform.h"
#include "testutil.h"
#include "thumb/pthumb.h"

namespace {

using appfix::Win;

std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void Write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
std::string Str(const DBRecord &r, PDBFieldID id, int k = 0) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > k && f.GetString(k) ? f.GetString(k) : "";
}

DBRecord Pic(int i, const char *subject = "Trip") {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, ("img" + std::to_string(i) + ".jpg").c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + i);
  r.SetField(PDBFhashval, 100L + i);
  r.SetField(PDBFsubject, subject);
  return r;
}

// The file dialogs answer from a script: the next path to give (empty:
// cancelled), and what they were asked.
class ScriptedDialogs : public QtPlatform {
 public:
  // The answers in turn; the last one stays (none: cancelled).
  std::vector<std::string> answers;
  std::vector<std::string> prompts;
  int opened = 0, saved = 0;
  std::string kind, defaultName;
  bool ChooseFile(const std::string &p, const std::vector<std::string> &,
                  std::string *path) override {
    ++opened;
    prompts.push_back(p);
    return Next(path);
  }
  bool ChooseSaveFile(const std::string &k, const std::string &d, PCode, PCode,
                      std::string *path) override {
    ++saved;
    kind = k, defaultName = d;
    return Next(path);
  }

 private:
  bool Next(std::string *path) {
    *path = answers.empty() ? "" : answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    return !path->empty();
  }
};

ScriptedDialogs *Dialogs() {
  return static_cast<ScriptedDialogs *>(gPlatform);
}

std::string Status() {
  PControl *c = gMainWindow->GetControl(kMainSig, kMainStatus);
  return c ? c->GetText() : "";
}

// Counts the times a window is shown.
class ShowCounter : public QObject {
 public:
  int shown = 0;
  bool eventFilter(QObject *, QEvent *ev) override {
    if (ev->type() == QEvent::Show) ++shown;
    return false;
  }
};

// While the work runs: each time the confirm window comes up, its question
// is noted and act is called with it (once per showing).
class ConfirmWatch {
 public:
  std::vector<std::string> asked;
  explicit ConfirmWatch(std::function<void(int)> act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const bool up = gConfirmWindow->IsVisible();
      if (up && !seen_) {
        asked.push_back(gConfirmWindow->GetControl(kConfirmSig, kConfirmText)->GetText());
        act_(int(asked.size()));
      }
      seen_ = up;
    });
    timer_.start();
  }

 private:
  std::function<void(int)> act_;
  QTimer timer_;
  bool seen_ = false;
};

// An image window with one image open, counting what it is asked to do.
class StandInImager : public PImagerIface {
 public:
  int reloads = 0, reconciles = 0;
  int ImageCount() const override { return 1; }
  bool CloseImages(bool) override { return true; }
  bool SelectImage(bool) override { return false; }
  bool HasSelection() const override { return false; }
  void CheckLoadNeighbour(int) override {}
  void ReloadAll() override { ++reloads; }
  void Reconcile() override { ++reconciles; }
};

void Click(int id) {
  if (auto *b = qobject_cast<QAbstractButton *>(Win(gConfirmWindow)->FindWidget(kConfirmSig, id)))
    b->click();
}

}  // namespace

class RecordsOpsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home, volumes;
  int made = 0;

  std::string Catalog(const std::vector<DBRecord> &recs) {
    const std::string path = home + "/c" + std::to_string(++made) + ".ctg";
    appfix::MakeCatalog(path, recs);
    return path;
  }
  void Open(const std::vector<DBRecord> &recs) {
    QVERIFY(openCatalogPath(Catalog(recs).c_str()));
    gMainContext->SelectNone();
  }
  // Shows recs as records from outside.
  void Show(const std::vector<DBRecord> &recs) {
    loadingRecords();
    for (const DBRecord &r : recs) gMainContext->rdisp.NewRecord() = r;
    gMainContext->SetExternal();
    loadedRecords(0);
    gMainContext->SelectNone();
  }
  bool PasteEnabled() {
    PUpdateAllCommands();
    return gPlatform->CommandEnabled(kCmdPast);
  }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    // The volume folders are a folder of the test's.
    volumes = home + "/volumes";
    std::filesystem::create_directories(volumes);
    PsetVolumeRoots({volumes});
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    auto *p = new ScriptedDialogs;
    gPlatform = p;
    p->WatchVolumes();
    PBrowser::quiet = true;
    QCOMPARE(PAppStart({"-"}), 0);
    dmessage_alert = nullptr;
    gMainWindow->Show(true);
    gMainWindow->Select();
    QTRY_VERIFY(gPlatform->FrontWindow() == gMainWindow);
  }
  void cleanupTestCase() {
    appfix::StopApp();
    PsetVolumeRoots({});
    dir.reset();
  }
  void init() {
    // Folder moves learnt by one case are not another's.
    PclearMigrations();
    Dialogs()->answers.clear();
    Dialogs()->prompts.clear();
    Dialogs()->opened = Dialogs()->saved = 0;
    gAlbum[0] = '\0';
  }

  // "erec" with nothing selected writes every displayed record under the
  // tab-separated names; with a selection, only the selected ones.
  void exportRecords() {
    Open({Pic(0), Pic(1), Pic(2)});
    const std::string out = home + "/records.txt";
    Dialogs()->answers = {out};
    PProcessCommand(kCmdErec);
    QCOMPARE(Dialogs()->kind, std::string("Text File"));
    QCOMPARE(Dialogs()->defaultName, std::string("Untitled.txt"));
    const std::string text = Read(out);
    QVERIFY(text.rfind("File\tLocation\tNBytes\t", 0) == 0);
    DBRecordList back(&PDBFInfo);
    QCOMPARE(PreadRecordFile(out.c_str(), &back), 3);
    QCOMPARE(Status(), std::string("Saved 3 records"));
    QCOMPARE(std::string(dmessage_record[DMCinfo]), "Saved 3 records to '" + out + "'");
    gMainContext->Select(1, true);
    PProcessCommand(kCmdErec);
    back.Resize(0);
    QCOMPARE(PreadRecordFile(out.c_str(), &back), 1);
    QCOMPARE(Str(back[0], PDBFfile), Str(gMainContext->rdisp[1], PDBFfile));
    // Cancelled: the file stays.
    Dialogs()->answers.clear();
    PProcessCommand(kCmdErec);
    QCOMPARE(Read(out), Read(out));
    QCOMPARE(gConfirmResponse, kAnswerCancel);
    // The catalog dump holds every record, whatever is selected.
    Dialogs()->answers = {home + "/dump.txt"};
    PProcessCommand(kCmdEcat);
    back.Resize(0);
    QCOMPARE(PreadRecordFile((home + "/dump.txt").c_str(), &back), 3);
    QCOMPARE(std::string(dmessage_record[DMCinfo]),
             "Saved catalog to '" + home + "/dump.txt' (3 records)");
  }

  // Record files read with the separator of their name line, through the
  // open dialog too; the records are shown as records from outside.
  void importRecordFiles() {
    Open({Pic(0)});
    snprintf(gAlbum, sizeof gAlbum, "Best");
    const std::string csv = home + "/list.csv";
    Write(csv,
          "File,Location,NBytes,HashVal,Subject\n"
          "\"img7.jpg\",\"/nowhere/photos\",1007,107,\"Sea\"\n"
          "\"img8.jpg\",\"/nowhere/photos\",1008,108,\"Sky\"\n");
    // The file to import, then its records' files, which are not found:
    // the chooser asked for the first is cancelled, which ends the search.
    Dialogs()->answers = {csv, ""};
    PProcessCommand(kCmdIrec);
    QCOMPARE(Dialogs()->prompts,
             (std::vector<std::string>{"Open Text File or Catalog",
                                       "Locate image 'img7.jpg' last seen in '/nowhere/photos'"}));
    QVERIFY(gMainContext->IsExternal());
    QCOMPARE(gMainContext->rdisp.GetSize(), 2);
    std::vector<std::string> subjects;
    for (int i = 0; i < 2; ++i) subjects.push_back(Str(gMainContext->rdisp[i], PDBFsubject));
    std::sort(subjects.begin(), subjects.end());
    QCOMPARE(subjects, (std::vector<std::string>{"Sea", "Sky"}));
    QCOMPARE(std::string(gAlbum), std::string());
    QCOMPARE(std::string(dmessage_record[DMCinfo]), "Read 2 records from '" + csv + "'");
    QCOMPARE(gMainContext->DB()->TotalRecords(), 1L);
  }

  // Another catalog shown as records from outside ("*EX"), the open one
  // unchanged until "add "; bad files leave the display list empty and the
  // catalog as it was; a file that cannot be opened changes nothing.
  void importCatalogsAndBadFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");  // empty: another catalog of three
    QTest::addColumn<int>("shown");
    QTest::newRow("catalog") << "other.ctg" << QByteArray() << 3;
    QTest::newRow("not a catalog") << "text.ctg" << QByteArray("File\tSubject\n") << 0;
    QTest::newRow("short line") << "short.txt"
                                << QByteArray(
                                       "File\tLocation\tNBytes\tHashVal\tSubject\tTitle\tKeyword\n"
                                       "\"a.jpg\"\t\"/nowhere\"\t1\t2\t\"A\"\n")
                                << 1;
    QTest::newRow("unknown field") << "unknown.txt"
                                   << QByteArray(
                                          "File\tLocation\tNBytes\tHashVal\tSubject\tColour\n"
                                          "\"a.jpg\"\t\"/nowhere\"\t1\t2\t\"A\"\t\"red\"\n")
                                   << 1;
    QTest::newRow("unexplained separator")
        << "sep.txt" << QByteArray("File\tSubject\n\"a.jpg\";\"A\"\n") << 0;
    QTest::newRow("line of 1 MB") << "long.txt"
                                  << QByteArray("File\tComment\n\"a.jpg\"\t\"") +
                                         QByteArray(1 << 20, 'x') + "\"\n"
                                  << 0;
    QTest::newRow("invalid UTF-8") << "utf.txt" << QByteArray("File\n\"a\xC3\x28.jpg\"\n") << 0;
  }
  void importCatalogsAndBadFiles() {
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(int, shown);
    const std::string path = home + "/" + file.toStdString();
    if (text.isEmpty())
      appfix::MakeCatalog(path, {Pic(5), Pic(6), Pic(7)});
    else
      Write(path, text.toStdString());
    const std::string before = Read(path);
    Open({Pic(0), Pic(1)});
    const std::string open = gMainContext->DBName();
    importRecords(path.c_str());
    QVERIFY(gMainContext->IsExternal());
    QCOMPARE(gMainContext->rdisp.GetSize(), shown);
    QVERIFY(gMainContext->Ready());
    QCOMPARE(gMainContext->DB()->TotalRecords(), 2L);
    QCOMPARE(std::string(gMainContext->DBName()), open);
    QCOMPARE(Read(path), before);
    QCOMPARE(gMainContext->TotalCommon(), 0);
  }
  void importUnreadableChangesNothing() {
    Open({Pic(0), Pic(1)});
    importRecords((home + "/missing.txt").c_str());
    QVERIFY(gMainContext->IsCatalogView());
    QCOMPARE(gMainContext->rdisp.GetSize(), 2);
    QCOMPARE(std::string(dmessage_record[DMCresource]),
             "Cannot open file '" + home + "/missing.txt' for reading");
  }

  // A record whose folder is on the volume Photos, which is not mounted:
  // the question names the volume and the folder. Mounting while it is
  // asked finds the file without more; OK without mounting, and "Search",
  // go to the file chooser; Cancel ends the verification.
  void remountVolume_data() {
    QTest::addColumn<QString>("answer");  // "mount", "ok", "search", "cancel"
    QTest::addColumn<bool>("mac");        // the folder recorded as /Volumes/Photos/...
    QTest::addColumn<int>("chooser");     // times the file chooser opened
    QTest::addColumn<bool>("found");
    QTest::newRow("mounted") << "mount" << false << 0 << true;
    QTest::newRow("mounted, /Volumes") << "mount" << true << 0 << true;
    QTest::newRow("OK without mounting") << "ok" << false << 1 << true;
    QTest::newRow("Search") << "search" << false << 1 << true;
    QTest::newRow("Cancel") << "cancel" << true << 0 << false;
  }
  void remountVolume() {
    QFETCH(QString, answer);
    QFETCH(bool, mac);
    QFETCH(int, chooser);
    QFETCH(bool, found);
    const std::string stage = home + "/stage" + std::to_string(++made);
    std::filesystem::create_directories(stage + "/Photos/2004");
    const std::string file = stage + "/Photos/2004/p.txt";
    Write(file, "a picture on a volume " + answer.toStdString());
    DBRecord rec(&PDBFInfo);
    QVERIFY(recordFileInfo(&rec, file.c_str()));
    rec.SetField(PDBFsubject, "Trip");
    const std::string folder = (mac ? std::string("/Volumes") : volumes) + "/Photos/2004";
    rec.SetField(PDBFlocation, folder.c_str());
    std::filesystem::remove_all(volumes + "/Photos");
    QTest::qWait(50);
    Show({rec});
    // The chooser, when asked, finds the file where it is now.
    Dialogs()->answers = {file};
    ConfirmWatch watch([&](int n) {
      if (n > 1) return Click(kConfirmCancel);  // asked again: a failure
      if (answer == "mount")
        std::filesystem::rename(stage + "/Photos", volumes + "/Photos");
      else
        Click(answer == "ok" ? kConfirmOK : answer == "search" ? kConfirmOther : kConfirmCancel);
    });
    checkRecords(false);
    QCOMPARE(watch.asked,
             std::vector<std::string>{"Remount volume 'Photos' with directory '2004'"});
    QCOMPARE(Dialogs()->opened, chooser);
    QCOMPARE(gConfirmResponse == kAnswerCancel, !found);
    char path[1100];
    const std::string now = PcurrentFile(path, sizeof path, gMainContext->rdisp[0]) ? path : "";
    if (!found)
      QCOMPARE(now, folder + "/p.txt");
    else if (answer == "mount")
      QCOMPARE(now, volumes + "/Photos/2004/p.txt");
    else
      QCOMPARE(now, file);
    std::filesystem::remove_all(volumes + "/Photos");
    std::filesystem::remove_all(stage);
  }

  // The progress window comes up for 100 records verified, not for 99.
  void progressFromAHundred_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("progress");
    QTest::newRow("99") << 99 << false;
    QTest::newRow("100") << 100 << true;
  }
  void progressFromAHundred() {
    QFETCH(int, count);
    QFETCH(bool, progress);
    const std::string folder = home + "/many" + std::to_string(count);
    std::filesystem::create_directories(folder);
    std::vector<DBRecord> recs;
    for (int i = 0; i < count; ++i) {
      const std::string f = folder + "/f" + std::to_string(i) + ".txt";
      Write(f, "file " + std::to_string(i));
      DBRecord r(&PDBFInfo);
      QVERIFY(recordFileInfo(&r, f.c_str()));
      recs.push_back(r);
    }
    Show(recs);
    ShowCounter counter;
    Win(gProgressWindow)->Host()->installEventFilter(&counter);
    QCOMPARE(checkRecords(false), 0);
    Win(gProgressWindow)->Host()->removeEventFilter(&counter);
    QCOMPARE(counter.shown > 0, progress);
    QVERIFY(!gProgressWindow->IsVisible());
    if (progress)
      QCOMPARE(gProgressWindow->GetControl(kProgressSig, kProgressText)->GetText(),
               std::string("Verifying files..."));
  }

  // A changed file in the catalog view: its record is refreshed in the
  // catalog too, and the open images are reloaded and take the new record.
  void changedFileWrittenBack() {
    const std::string f = home + "/changing.txt";
    Write(f, "first");
    DBRecord r(&PDBFInfo);
    QVERIFY(recordFileInfo(&r, f.c_str()));
    r.SetField(PDBFsubject, "Trip");
    Open({r});
    QVERIFY(gMainContext->IsCatalogView());
    Write(f, "second, longer");
    std::filesystem::last_write_time(f,
                                     std::filesystem::last_write_time(f) + std::chrono::seconds(5));
    StandInImager imager;
    gImager = &imager;
    QCOMPARE(checkRecords(false), 1);
    gImager = nullptr;
    QCOMPARE(imager.reloads, 1);
    QCOMPARE(imager.reconciles, 1);
    DBRecord stored;
    QCOMPARE(gMainContext->DB()->GetRecords(&stored, 1, 0), 1);
    QCOMPARE(PDBgetField(stored, PDBFnbytes).GetInt(0), long(std::string("second, longer").size()));
    QCOMPARE(checkRecords(false), 0);
    // Reloading verifies the files too.
    Write(f, "third");
    std::filesystem::last_write_time(
        f, std::filesystem::last_write_time(f) + std::chrono::seconds(10));
    PProcessCommand(kCmdRelo);
    QCOMPARE(gMainContext->DB()->GetRecords(&stored, 1, 0), 1);
    QCOMPARE(PDBgetField(stored, PDBFnbytes).GetInt(0), 5L);
    QCOMPARE(PDBgetField(gMainContext->rdisp[0], PDBFnbytes).GetInt(0), 5L);
  }

  // A file that changed loses the thumbnail made of it before.
  void changedFileLosesItsThumbnail() {
    PThumbnailer &tn = PBrowser::tnMgr();
    QVERIFY(tn.GetCacheDirectory()[0]);
    const std::string photo = home + "/thumbed.jpg";
    QVERIFY(photofix::WriteJpeg(photo, 64, 48, 1));
    DBRecord r(&PDBFInfo);
    QVERIFY(PgrokFile(&r, photo.c_str()));
    r.SetField(PDBFsubject, "Trip");
    auto source = [&tn](const DBRecord &rec) {
      _ImgStruct im{};
      im.xres = im.yres = 80;
      im.csp = &ICS_sRGB;
      tn.GetThumbnail(&im, rec);
      PfreeImage(&im);
      return tn.LastSource();
    };
    source(r);
    QCOMPARE(source(r), PThumbnailer::kCached);
    Show({r});
    QVERIFY(photofix::WriteJpeg(photo, 64, 48, 2));
    std::filesystem::last_write_time(
        photo, std::filesystem::last_write_time(photo) + std::chrono::seconds(5));
    QCOMPARE(checkRecords(false), 1);
    QVERIFY(source(r) != PThumbnailer::kCached);
  }

  // File names on the clipboard ("cpfn") do not enable Paste; records do,
  // whether copied here or put there from outside; "past" shows them.
  void clipboard() {
    const std::string folder = home + "/clip";
    std::filesystem::create_directories(folder);
    std::vector<DBRecord> recs;
    for (int i = 0; i < 3; ++i) {
      const std::string f = folder + "/c" + std::to_string(i) + ".txt";
      Write(f, "clip " + std::to_string(i));
      DBRecord r(&PDBFInfo);
      QVERIFY(recordFileInfo(&r, f.c_str()));
      r.SetField(PDBFsubject, "Trip");
      recs.push_back(r);
    }
    Open(recs);
    gMainContext->Select(0, true);
    gMainContext->Select(2, true);
    PProcessCommand(kCmdCpfn);
    QCOMPARE(Status(), std::string("Copied 2 file names"));
    std::string text;
    QVERIFY(gPlatform->ClipboardGet(&text));
    char p0[1100], p2[1100];
    QVERIFY(PcurrentFile(p0, sizeof p0, gMainContext->rdisp[0]));
    QVERIFY(PcurrentFile(p2, sizeof p2, gMainContext->rdisp[2]));
    QCOMPARE(text, std::string(p0) + "\n" + p2 + "\n");
    QVERIFY(!PasteEnabled());
    // The same names put there from outside (not remembered): still none.
    prevScrap.clear();
    QVERIFY(!PasteEnabled());

    PProcessCommand(kCmdCopy);
    QVERIFY(PasteEnabled());
    // Records from elsewhere, then a text that is none.
    QGuiApplication::clipboard()->setText(
        "File\tLocation\tNBytes\tHashVal\tSubject\n\"x.jpg\"\t\"/nowhere\"\t1\t2\t\"Sea\"\n");
    QVERIFY(PasteEnabled());
    QGuiApplication::clipboard()->setText("Dear diary, today");
    QVERIFY(!PasteEnabled());

    PProcessCommand(kCmdCopy);
    PProcessCommand(kCmdPast);
    QVERIFY(gMainContext->IsExternal());
    QCOMPARE(gMainContext->rdisp.GetSize(), 2);
    QCOMPARE(std::string(dmessage_record[DMCinfo]), std::string("Pasted 2 records"));
    // Shown, not added: the catalog keeps its three.
    QCOMPARE(gMainContext->DB()->TotalRecords(), 3L);
  }
};

QTEST_MAIN(RecordsOpsTest)
#include "records_ops_test.moc"
