// The browser's change protocol over a catalog context of its own: which
// marked records become one undo step, what a change leaves behind when
// nothing was edited, the calling-order assertions, and the hook that keeps
// the Undo and Redo items current.
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/views/browser/pbrowser.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

DBRecord Pic(int i) {
  DBRecord r(&PDBFInfo);
  const std::string name = "img" + std::to_string(i) + ".jpg";
  r.SetField(PDBFfile, name.c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + i);
  r.SetField(PDBFhashval, 100L + i);
  r.SetField(PDBFsubject, "Trip");
  r.SetField(PDBFcapdate, "2004:05:06 07:08:09");
  return r;
}

std::string Title(const DBRecord &r) {
  const DBField &f = PDBgetField(r, PDBFtitle);
  return f.GetNV() > 0 && f.GetString(0) ? f.GetString(0) : "";
}

int hookCalls = 0;
int abortCalls = 0;

}  // namespace

class ChangeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::unique_ptr<PContext> ctx;
  std::unique_ptr<PBrowser> br;

  // A catalog of four records shown in the catalog view.
  void OpenFour() {
    ctx = std::make_unique<PContext>();
    const std::string path = dir->file("four" + std::to_string(++opened) + ".ctg");
    QVERIFY(ctx->OpenDB(path.c_str(), false));
    ctx->SetExternal();
    for (int i = 0; i < 4; ++i) ctx->rdisp.NewRecord() = Pic(i);
    QCOMPARE(ctx->AddRecords(), 4);
    QCOMPARE(ctx->TotalCommon(), 4);
    QVERIFY(ctx->ClearUndo());  // the additions are no step of the tests
    QVERIFY(ctx->DB()->UndoName() == nullptr);
    ctx->SetCatalogView();
    br = std::make_unique<PBrowser>(ctx.get());
    br->undoChanged = [] { ++hookCalls; };
    hookCalls = 0;
  }
  int opened = 0;

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    dmessage_alert = nullptr;
    dmessage_abort = [] { ++abortCalls; };
    gPlatform = new QtPlatform;
  }
  void cleanupTestCase() {
    delete gPlatform;
    gPlatform = nullptr;
    dir.reset();
  }
  void cleanup() {
    br.reset();
    if (ctx) ctx->CloseDB();
    ctx.reset();
  }

  // Which records are marked and which of them are really edited decide
  // the count and whether an undo step is made.
  void completeCounts_data() {
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<QList<int>>("edited");
    QTest::addColumn<int>("changed");
    QTest::newRow("two edited") << QList<int>{1, 3} << QList<int>{1, 3} << 2;
    QTest::newRow("marked, one edited") << QList<int>{0, 2} << QList<int>{2} << 1;
    QTest::newRow("marked, none edited") << QList<int>{0, 1} << QList<int>{} << 0;
    QTest::newRow("none marked") << QList<int>{} << QList<int>{} << 0;
  }
  void completeCounts() {
    QFETCH(QList<int>, marked);
    QFETCH(QList<int>, edited);
    QFETCH(int, changed);
    OpenFour();
    br->NewChange("Set");
    QVERIFY(br->ChangeInProgress());
    QCOMPARE(br->ChangeName(), std::string("Set"));
    QCOMPARE(int(br->ChangeMap().Length()), 4);
    for (int i : marked) {
      DBRecord *r = br->ChangeRecord(i);
      QVERIFY(r == &ctx->rdisp[i]);
      if (edited.contains(i)) r->SetField(PDBFtitle, "Sunset");
    }
    QCOMPARE(int(br->ChangeMap().SumTotal()), int(marked.size()));
    QCOMPARE(br->CompleteChange(), changed);
    QVERIFY(!br->ChangeInProgress());
    QCOMPARE(hookCalls, changed > 0 ? 1 : 0);
    const DBChangeList *step = ctx->DB()->UndoName();
    QCOMPARE(step != nullptr, changed > 0);
    if (!step) return;
    QCOMPARE(std::string(step->GetName()), std::string("Set"));
    // Undo brings every display record back; redo edits them again.
    QVERIFY(ctx->Undo());
    for (int i = 0; i < 4; ++i) QCOMPARE(Title(ctx->rdisp[i]), std::string());
    QVERIFY(ctx->Redo());
    int titled = 0;
    for (int i = 0; i < 4; ++i) titled += Title(ctx->rdisp[i]) == "Sunset";
    QCOMPARE(titled, changed);
  }

  // Records of a folder that are not in the catalog change on the display
  // only: nothing reaches the catalog and no step is made.
  void folderRecordsChangeOnlyOnDisplay() {
    OpenFour();
    ctx->SetFolderView("/nowhere/photos");
    DBRecord &extra = ctx->rdisp.NewRecord();
    extra = Pic(9);
    br->NewChange("Set");
    br->ChangeRecord(4)->SetField(PDBFtitle, "Loose");
    QCOMPARE(br->CompleteChange(), 0);
    QCOMPARE(Title(ctx->rdisp[4]), std::string("Loose"));
    QVERIFY(ctx->DB()->UndoName() == nullptr);
    QCOMPARE(hookCalls, 0);
  }

  // Completing or dropping with no change in progress does nothing;
  // dropping forgets the marks so that the next change starts clean.
  void dropAndCompleteWithoutChange() {
    OpenFour();
    QCOMPARE(br->CompleteChange(), 0);
    br->NoChange();
    br->NewChange("Caption");
    br->ChangeRecord(0)->SetField(PDBFtitle, "Dropped");
    br->NoChange();
    QVERIFY(!br->ChangeInProgress());
    br->NewChange("Set");
    QCOMPARE(int(br->ChangeMap().SumTotal()), 0);
    br->NoChange();
  }

  // A broken calling order is reported as an assertion, and the change in
  // progress is kept as it was.
  void callingOrderAsserts_data() {
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QString>("message");
    QTest::newRow("begun twice") << true << "assertion failed ! (changeName == NULL)";
    QTest::newRow("record outside") << false << "assertion failed ! (changeName != NULL)";
  }
  void callingOrderAsserts() {
    QFETCH(bool, twice);
    QFETCH(QString, message);
    OpenFour();
    abortCalls = 0;
    if (twice) {
      br->NewChange("Set");
      br->ChangeRecord(2);
      br->NewChange("Reorient");
      QCOMPARE(br->ChangeName(), std::string("Set"));
      QCOMPARE(int(br->ChangeMap().SumTotal()), 1);
      br->NoChange();
    } else {
      QVERIFY(br->ChangeRecord(0) == nullptr);
    }
    QCOMPARE(abortCalls, 1);
    QCOMPARE(dmessage_last_class, DMCassert);
    QCOMPARE(QString(dmessage_record[DMCassert]), message);
  }
};

QTEST_MAIN(ChangeTest)
#include "change_test.moc"
