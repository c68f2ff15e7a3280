// The record commands of the catalog window on Qt's offscreen platform:
// rotating and flipping, captions in the current album, moving a block in
// the manual order, copy, cut, clear and delete (with "Just Cut"), and
// adding a folder's records with the subject prompt.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../db/dbsimfs.h"
#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/forms/pmainwin.h"
#include "core/ops/pcatalog.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/papp.h"
#include "core/shell/pedit.h"
#include "files/pfiles.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

using appfix::Win;

std::string Name(int i) {
  return "img" + std::to_string(i) + ".jpg";
}

DBRecord Pic(int i, const char *subject = "Trip") {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, Name(i).c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + i);
  r.SetField(PDBFhashval, 100L + i);
  if (subject) r.SetField(PDBFsubject, subject);
  r.SetField(PDBFcapdate, "2004:05:06 07:08:09");
  return r;
}

std::string Value(const DBRecord &r, PDBFieldID id, int k = 0) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > k && f.GetString(k) ? f.GetString(k) : "";
}
long Int(const DBRecord &r, PDBFieldID id) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > 0 ? f.GetInt(0) : 0;
}

int Index(int file) {
  return gMainContext->FindI(Pic(file));
}
void SelectFiles(const std::vector<int> &files) {
  gMainContext->SelectNone();
  for (int i : files) gMainContext->Select(Index(i), true);
}
std::vector<std::string> Order() {
  std::vector<std::string> v;
  for (int i = 0; i < gMainContext->rdisp.GetSize(); ++i)
    v.push_back(Value(gMainContext->rdisp[i], PDBFfile));
  return v;
}

std::string Status() {
  PControl *c = gMainWindow->GetControl(kMainSig, kMainStatus);
  return c ? c->GetText() : "";
}

// Presses button id of the dialog form sig when it next waits; types text
// into field when one is given.
void Press(PWindow *w, const char *sig, int id, int field = 0, const QString &text = {}) {
  QTimer::singleShot(0, qApp, [w, sig, id, field, text] {
    if (field)
      if (auto *e = qobject_cast<QLineEdit *>(Win(w)->FindWidget(FourCC(sig), field)))
        e->setText(text);
    if (auto *b = qobject_cast<QAbstractButton *>(Win(w)->FindWidget(FourCC(sig), id))) b->click();
  });
}

}  // namespace

class RecordsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home;
  int made = 0;
  std::string path;

  void Open(const std::vector<DBRecord> &recs) {
    path = home + "/c" + std::to_string(++made) + ".ctg";
    {
      PContext ctx;
      QVERIFY(ctx.OpenDB(path.c_str(), false));
      ctx.SetExternal();
      for (const DBRecord &r : recs) ctx.rdisp.NewRecord() = r;
      QCOMPARE(ctx.AddRecords(), int(recs.size()));
      QVERIFY(ctx.CloseDB());
    }
    QVERIFY(openCatalogPath(path.c_str()));
    sortRecords(kCmdSfil, 0);
  }
  // The records in the catalog file, once what is pending is written.
  int Stored() {
    if (!gMainContext->DB() || !gMainContext->SyncDB()) return -1;
    return gMainContext->DB()->NRecords();
  }

  // ---- slots

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    appfix::StartApp(home);
    gMainWindow->Show(true);
    gMainWindow->Select();
  }
  void cleanupTestCase() {
    appfix::StopApp();
    dir.reset();
  }
  void init() { gAlbum[0] = '\0'; }

  // Rotations and flips in sequence, from a stored rotation and flip.
  void reorientSequences_data() {
    QTest::addColumn<int>("orient");
    QTest::addColumn<int>("flip");
    QTest::addColumn<QStringList>("cmds");
    QTest::addColumn<int>("orientAfter");
    QTest::addColumn<int>("flipAfter");
    QTest::newRow("flipped horizontally, turned") << 0 << 1 << QStringList{"cw90"} << 90 << 2;
    QTest::newRow("both flips: half turn") << 0 << 0 << QStringList{"flhz", "flvt"} << 180 << 0;
    QTest::newRow("past half a turn") << 270 << 0 << QStringList{"cc90"} << -180 << 0;
    QTest::newRow("half turn kept") << 90 << 2 << QStringList{"c180"} << 270 << 2;
  }
  void reorientSequences() {
    QFETCH(int, orient);
    QFETCH(int, flip);
    QFETCH(QStringList, cmds);
    QFETCH(int, orientAfter);
    QFETCH(int, flipAfter);
    DBRecord r = Pic(0);
    r.SetField(PDBForient, long(orient));
    r.SetField(PDBFflip, long(flip));
    Open({r, Pic(1)});
    SelectFiles({0});
    for (const QString &c : cmds) PProcessCommand(FourCC(c.toLatin1().constData()));
    QCOMPARE(Int(gMainContext->rdisp[Index(0)], PDBForient), long(orientAfter));
    QCOMPARE(Int(gMainContext->rdisp[Index(0)], PDBFflip), long(flipAfter));
    QCOMPARE(Status(), std::string("Reoriented 1 record"));
    QCOMPARE(gPlatform->CommandText(kCmdUndo), std::string("Undo Reorient"));
  }

  // Captions in the current album: set, cleared, unchanged.
  void captions() {
    DBRecord r = Pic(0);
    const char *albums[] = {"Best", "Other"};
    r.SetField(PDBFalbum, albums, 2);
    Open({r, Pic(1)});
    snprintf(gAlbum, sizeof gAlbum, "Other");
    SelectFiles({0});
    QVERIFY(canCaption());
    setCaption("At the sea");
    QCOMPARE(Status(), std::string("Captioned 1 record"));
    char cap[64];
    QCOMPARE(std::string(getCaption(cap, sizeof cap)), std::string("At the sea"));
    QCOMPARE(Value(gMainContext->rdisp[Index(0)], PDBFcaption, 0), std::string());
    setCaption("");
    QCOMPARE(Status(), std::string("Uncaptioned 1 record"));
    // Not in the album: nothing, and nothing asked.
    SelectFiles({1});
    QVERIFY(!canCaption());
    QVERIFY(getCaption(cap, sizeof cap) == nullptr);
    showMessage("", false);
    setCaption("Never");
    QCOMPARE(Status(), std::string());
  }

  // Moving a block: nothing with every record selected or with a block
  // already in place; otherwise the block takes the place, in order.
  void positions_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("npos");
    QTest::addColumn<QString>("order");  // files, as digits
    QTest::newRow("all selected") << QList<int>{0, 1, 2, 3} << 0 << "0123";
    QTest::newRow("block in place") << QList<int>{1, 2} << 1 << "0123";
    QTest::newRow("block to front") << QList<int>{2, 3} << 0 << "2301";
    QTest::newRow("scattered to end") << QList<int>{0, 2} << 2 << "1302";
  }
  void positions() {
    QFETCH(QList<int>, selected);
    QFETCH(int, npos);
    QFETCH(QString, order);
    Open({Pic(0), Pic(1), Pic(2), Pic(3)});
    SelectFiles(std::vector<int>(selected.begin(), selected.end()));
    setPosition(npos);
    std::string want;
    for (QChar c : order) want += Name(c.digitValue()) + " ";
    std::string got;
    for (const std::string &s : Order()) got += s + " ";
    QCOMPARE(got, want);
  }

  // Copy, cut, clear and delete with "Just Cut" on the catalog view.
  void clipboardAndDeletion_data() {
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<int>("button");  // confirmation button for "dele"
    QTest::addColumn<int>("shown");   // records displayed after
    QTest::addColumn<int>("stored");  // records in the catalog after
    QTest::addColumn<bool>("clip");   // the clipboard holds the records
    QTest::addColumn<QString>("status");
    QTest::newRow("copy") << "copy" << 0 << 3 << 3 << true << "Copied 2 records";
    QTest::newRow("cut") << "cut " << 0 << 1 << 1 << true << "Deleted 2 records";
    QTest::newRow("clear: display only") << "clea" << 0 << 1 << 3 << false << "No records changed";
    QTest::newRow("delete, just cut") << "dele" << 131 << 1 << 1 << true << "Deleted 2 records";
    QTest::newRow("delete cancelled") << "dele" << 130 << 3 << 3 << false << "";
  }
  void clipboardAndDeletion() {
    QFETCH(QString, cmd);
    QFETCH(int, button);
    QFETCH(int, shown);
    QFETCH(int, stored);
    QFETCH(bool, clip);
    QFETCH(QString, status);
    Open({Pic(0), Pic(1), Pic(2)});
    gPlatform->ClipboardClear();
    SelectFiles({0, 2});
    showMessage("", false);
    if (button) Press(gConfirmWindow, "cfrm", button);
    clipRecords(FourCC(cmd.toLatin1().constData()));
    QCOMPARE(gMainContext->rdisp.GetSize(), shown);
    QCOMPARE(Stored(), stored);
    QCOMPARE(QString::fromStdString(Status()), status);
    std::string text;
    const bool got = gPlatform->ClipboardGet(&text) && !text.empty();
    QCOMPARE(got, clip);
    if (clip) {
      // The name line, then one line per record, tab-separated.
      QVERIFY(text.rfind("File\t", 0) == 0 || text.find("\tFile\t") != std::string::npos);
      QVERIFY(text.find(Name(0)) != std::string::npos);
      QVERIFY(text.find(Name(2)) != std::string::npos);
      QVERIFY(text.find(Name(1)) == std::string::npos);
      QCOMPARE(prevScrap, text);
    }
    if (stored < 3) {
      QCOMPARE(gPlatform->CommandText(kCmdUndo), std::string("Undo Delete"));
      QVERIFY(undo());
      QCOMPARE(Stored(), 3);
    }
  }

  // Capture times shifted through the date window: carries across the
  // month and year ends, no day correction after a month shift, and a date
  // that does not read as one left alone.
  void captureTimes_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QStringList>("offsets");  // years .. seconds
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("status");
    QTest::newRow("hour into leap day")
        << "2004:02:28 23:30:00" << QStringList{"", "", "", "1", "", ""} << "2004:02:29 00:30:00"
        << "Adjusted 1 record";
    QTest::newRow("day and hour into March")
        << "2004:02:28 23:30:00" << QStringList{"", "", "1", "1", "", ""} << "2004:03:01 00:30:00"
        << "Adjusted 1 record";
    QTest::newRow("month, day kept")
        << "2003:01:31 10:00:00" << QStringList{"0", "1", "", "", "", ""} << "2003:02:31 10:00:00"
        << "Adjusted 1 record";
    QTest::newRow("second back over February")
        << "2001:03:01 00:00:00" << QStringList{"", "", "", "", "", "-1"} << "2001:02:28 23:59:59"
        << "Adjusted 1 record";
    QTest::newRow("not a date") << "sometime" << QStringList{"", "", "", "1", "", ""} << "sometime"
                                << "No records changed";
  }
  void captureTimes() {
    QFETCH(QString, date);
    QFETCH(QStringList, offsets);
    QFETCH(QString, after);
    QFETCH(QString, status);
    DBRecord r = Pic(0);
    r.SetField(PDBFcapdate, date.toStdString().c_str());
    DBRecord undated = Pic(1);
    undated.SetField(PDBFcapdate, "x");  // not a date: skipped
    Open({r, undated});
    SelectFiles({0, 1});
    QString shown;
    QTimer::singleShot(0, qApp, [&] {
      if (auto *l = qobject_cast<QLabel *>(Win(gDateWindow)->FindWidget(FourCC("date"), 128)))
        shown = l->text();
      for (int k = 0; k < 6; ++k)
        if (auto *e =
                qobject_cast<QLineEdit *>(Win(gDateWindow)->FindWidget(FourCC("date"), 129 + k)))
          e->setText(offsets[k]);
      qobject_cast<QAbstractButton *>(Win(gDateWindow)->FindWidget(FourCC("date"), 135))->click();
    });
    PProcessCommand(kCmdDate);
    QCOMPARE(shown, QString("2 records selected"));
    QCOMPARE(QString::fromStdString(Value(gMainContext->rdisp[Index(0)], PDBFcapdate)), after);
    QCOMPARE(QString::fromStdString(Status()), status);
  }

  // Renaming the lone record's file: refusals leave file and record alone;
  // a rename renames the copy at the record's earlier location too and
  // clears the undo history.
  void renames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("file");  // the record's file name after
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("cls");
    QTest::newRow("renamed") << "b.jpg"
                             << "b.jpg"
                             << "" << int(DMCnerr);
    QTest::newRow("slash") << "x/b.jpg"
                           << "a.jpg"
                           << "Cannot move files (use Finder)" << int(DMCinput);
    QTest::newRow("exists") << "c.jpg"
                            << "a.jpg"
                            << "File 'c.jpg' already exists (not renamed)" << int(DMCinput);
    QTest::newRow("unchanged") << "a.jpg"
                               << "a.jpg"
                               << "" << int(DMCnerr);
  }
  void renames() {
    QFETCH(QString, typed);
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(int, cls);
    const std::string now = home + "/now" + std::to_string(made), before = now + "-old";
    QVERIFY(QDir().mkpath(QString::fromStdString(now)));
    QVERIFY(QDir().mkpath(QString::fromStdString(before)));
    for (const std::string &f : {now + "/a.jpg", before + "/a.jpg", now + "/c.jpg"}) {
      QFile out(QString::fromStdString(f));
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(f.rfind("c.jpg") == f.size() - 5 ? "other" : "picture bytes");
    }
    DBRecord r(&PDBFInfo);
    QVERIFY(recordFileInfo(&r, (before + "/a.jpg").c_str()));
    recordFilePath(&r, (now + "/a.jpg").c_str());  // the current folder first
    r.SetField(PDBFsubject, "Trip");
    Open({r, Pic(1)});
    gMainContext->SelectNone();
    gMainContext->Select(gMainContext->FindI(r), true);
    dmessage_last_class = DMCnerr;
    for (DMsgClass c : {DMCinput, DMCinfo}) dmessage_record[c] = nullptr;
    Press(gInputWindow, "inpt", 130, 129, typed);
    PProcessCommand(kCmdRenm);
    int k = 0;
    QVERIFY(gMainContext->NextSelected(&k));
    QCOMPARE(QString::fromStdString(Value(gMainContext->rdisp[k], PDBFfile)), file);
    if (cls != DMCnerr) {
      QCOMPARE(int(dmessage_last_class), cls);
      QCOMPARE(QString(dmessage_record[cls]), message);
    }
    const bool renamed = file != "a.jpg";
    QCOMPARE(QFile::exists(QString::fromStdString(now + "/b.jpg")), renamed);
    QCOMPARE(QFile::exists(QString::fromStdString(before + "/b.jpg")), renamed);
    QCOMPARE(QFile::exists(QString::fromStdString(now + "/a.jpg")), !renamed);
    if (renamed) {
      QCOMPARE(Status(), std::string("Renamed 1 record"));
      // The undo history is gone: nothing to take back, the item dimmed.
      QVERIFY(gMainContext->DB()->UndoName() == nullptr);
      QVERIFY(!gPlatform->CommandEnabled(kCmdUndo));
    }
  }

  // A folder's records without a subject get the one typed; the view turns
  // into the catalog view once all are in the catalog.
  void addWithSubject() {
    Open({Pic(0)});
    gMainContext->SetFolderView((home + "/Holiday").c_str());
    gMainContext->rdisp.NewRecord() = Pic(5, nullptr);
    gMainContext->rdisp.NewRecord() = Pic(6, "Beach");
    gMainContext->SelectNone();
    QString prompt;
    QTimer::singleShot(0, qApp, [&] {
      auto *e = qobject_cast<QLineEdit *>(Win(gInputWindow)->FindWidget(FourCC("inpt"), 129));
      prompt = e->text();
      e->setText("Holiday 2004");
      qobject_cast<QAbstractButton *>(Win(gInputWindow)->FindWidget(FourCC("inpt"), 130))->click();
    });
    addRecords();
    QCOMPARE(prompt, QString("Holiday"));
    QCOMPARE(Status(), std::string("Added 2 records"));
    QCOMPARE(Stored(), 3);
    QVERIFY(gMainContext->IsCatalogView());
    QCOMPARE(Value(gMainContext->rdisp[Index(5)], PDBFsubject), std::string("Holiday 2004"));
    QCOMPARE(Value(gMainContext->rdisp[Index(6)], PDBFsubject), std::string("Beach"));
  }

  // A catalog write that fails while records are added or deleted closes
  // the catalog; what was synced before stays in the file.
  void databaseFailureClosesTheCatalog_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("add") << "add ";
    QTest::newRow("cut") << "cut ";
  }
  void databaseFailureClosesTheCatalog() {
    QFETCH(QString, command);
    Open({Pic(0), Pic(1), Pic(2)});
    // The same catalog again, through a disk that can fail.
    simfs::SimFS disk;
    {
      std::ifstream in(path, std::ios::binary);
      simfs::SimFS::Node &n = disk.files[path];
      n.cur.assign(std::istreambuf_iterator<char>(in), {});
      n.dur = n.cur;
      n.curExists = n.durExists = true;
    }
    gMainContext->CloseDB();
    gMainContext->SetFileSystem(&disk);
    const bool opened = openCatalogPath(path.c_str());
    gMainContext->SetFileSystem(nullptr);
    QVERIFY(opened);
    QCOMPARE(gMainContext->rdisp.GetSize(), 3);
    // An edit waits to be written with the next change.
    SelectFiles({0});
    gMainContext->rdisp[Index(0)].SetField(PDBFtitle, "Pending");
    QCOMPARE(gMainContext->RecordChange("Set", nullptr, nullptr), 1);
    disk.failAt = disk.ops;
    disk.failOnward = true;
    dmessage_last_class = DMCnerr;
    if (command == "add ") {
      gMainContext->SetFolderView((home + "/More").c_str());
      gMainContext->rdisp.NewRecord() = Pic(7);
      gMainContext->SelectNone();
      addRecords();
    } else {
      SelectFiles({1});
      clipRecords(kCmdCut);
    }
    QVERIFY(!gMainContext->Ready());
    QVERIFY(dmessage_last_class <= DMCdata);  // reported, and nothing milder
    disk.Restart();
    PContext back;
    back.SetFileSystem(&disk);
    QVERIFY(back.OpenDB(path.c_str(), true));
    QCOMPARE(int(back.DB()->TotalRecords()), 3);
    back.CloseDB();
    QVERIFY(openCatalogPath(path.c_str()));
  }
};

QTEST_MAIN(RecordsTest)
#include "records_test.moc"
