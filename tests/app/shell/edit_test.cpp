// The editing commands of the catalog window on Qt's offscreen platform with
// the real windows: the value menus filled from the selection, the keyword
// toggle, albums and their positions, prompts answered by queued events
// (empty title and subject, text in any language), the recent values, the
// Undo and Redo items and their texts, the status lines of the catalog and the folder view, and
// random sequences of edits, undos and redos against a model of the records.
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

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
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

using appfix::MakeCatalog;
using appfix::Win;

std::string Name(int i) {
  return "img" + std::to_string(i) + ".jpg";
}

DBRecord Pic(int i, const char *subject, std::vector<const char *> keywords) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, Name(i).c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + i);
  r.SetField(PDBFhashval, 100L + i);
  r.SetField(PDBFsubject, subject);
  r.SetField(PDBFcapdate, "2004:05:06 07:08:09");
  if (!keywords.empty()) r.SetField(PDBFkeyword, keywords.data(), int(keywords.size()));
  return r;
}

std::vector<std::string> Values(const DBRecord &r, PDBFieldID id) {
  std::vector<std::string> v;
  const DBField &f = PDBgetField(r, id);
  for (int i = 0; i < f.GetNV(); ++i) v.push_back(f.GetString(i) ? f.GetString(i) : "");
  return v;
}
std::string Value(const DBRecord &r, PDBFieldID id) {
  std::vector<std::string> v = Values(r, id);
  return v.empty() ? "" : v[0];
}

// The display record of file i.
const DBRecord &Rec(int i) {
  const int k = gMainContext->FindI(Pic(i, "", {}));
  if (k < 0) qFatal("no record %d", i);
  return gMainContext->rdisp[k];
}
void SelectFiles(const std::vector<int> &files) {
  gMainContext->SelectNone();
  for (int i : files) gMainContext->Select(gMainContext->FindI(Pic(i, "", {})), true);
}

std::string Status() {
  PControl *c = gMainWindow->GetControl(kMainSig, kMainStatus);
  return c ? c->GetText() : "";
}
std::string Text(PCode cmd) {
  return gPlatform->CommandText(cmd);
}

// Answers the next input prompt with text (OK) or cancels it.
void Answer(const QString &text, bool ok = true) {
  QTimer::singleShot(0, qApp, [text, ok] {
    auto *edit = qobject_cast<QLineEdit *>(Win(gInputWindow)->FindWidget(FourCC("inpt"), 129));
    if (edit) edit->setText(text);
    auto *b = qobject_cast<QAbstractButton *>(
        Win(gInputWindow)->FindWidget(FourCC("inpt"), ok ? 130 : 131));
    if (b) b->click();
  });
}

}  // namespace

class EditTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home;
  int made = 0;

  // A fresh catalog of the records, open in the catalog view.
  void Open(const std::vector<DBRecord> &recs) {
    const std::string path = home + "/c" + std::to_string(++made) + ".ctg";
    MakeCatalog(path, recs);
    QVERIFY(openCatalogPath(path.c_str()));
    QCOMPARE(gMainContext->rdisp.GetSize(), int(recs.size()));
  }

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

  // A keyword value item removes the keyword when every selected record
  // has it and adds it to the others when only some have it.
  void keywordToggle_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("after");  // keywords of files 0, 1, 2
    QTest::addColumn<int>("changed");
    QTest::newRow("all have it: removed")
        << QList<int>{0, 1} << "sea" << QStringList{"sun", "", "sea \u6771\u4eac"} << 2;
    QTest::newRow("some have it: added")
        << QList<int>{0, 1, 2} << "sun" << QStringList{"sea sun", "sea sun", "sea sun \u6771\u4eac"}
        << 2;
    QTest::newRow("utf-8 keyword removed")
        << QList<int>{2} << "\u6771\u4eac" << QStringList{"sea sun", "sea", "sea"} << 1;
  }
  void keywordToggle() {
    QFETCH(QList<int>, selected);
    QFETCH(QString, keyword);
    QFETCH(QStringList, after);
    QFETCH(int, changed);
    Open({Pic(0, "Trip", {"sea", "sun"}), Pic(1, "Trip", {"sea"}),
          Pic(2, "Trip", {"sea", "\u6771\u4eac"})});
    SelectFiles(std::vector<int>(selected.begin(), selected.end()));
    checkSettings(kCmdKeyw);
    const PCode items[] = {kCmdKey1, kCmdKey2, kCmdKey3, kCmdKey4, kCmdKey5,
                           kCmdKey6, kCmdKey7, kCmdKey8, kCmdKey9};
    PCode item = 0;
    for (PCode c : items)
      if (QString::fromStdString(Text(c)) == keyword) item = c;
    QVERIFY2(item, "the keyword is offered");
    QVERIFY(valueItemsEnabled(PMNkeyword) != 0);
    setField(item);
    for (int i = 0; i < 3; ++i) {
      // Compared as sets: the order of stored values is the catalog's.
      QString got;
      const std::vector<std::string> kv = Values(Rec(i), PDBFkeyword);
      for (const std::string &k : std::set<std::string>(kv.begin(), kv.end()))
        got += (got.isEmpty() ? "" : " ") + QString::fromStdString(k);
      QCOMPARE(got, after[i]);
    }
    QCOMPARE(Status(),
             "Changed " + std::to_string(changed) + (changed == 1 ? " record" : " records"));
    QCOMPARE(Text(kCmdUndo), std::string("Undo Set"));
  }

  // With more distinct subjects than value items only the common ones are
  // shown (none here), then the recent subjects, then "recent value"
  // dimmed; a subject all share is offered checked.
  void subjectMenu() {
    std::vector<DBRecord> recs;
    for (int i = 0; i < 9; ++i) recs.push_back(Pic(i, ("S" + std::to_string(i)).c_str(), {}));
    Open(recs);
    PDBHeader &hdr = gMainContext->Header();
    hdr.InsertRecent(PDBLastSubjName, "Old");
    hdr.InsertRecent(PDBLastSubjName, "Newer");
    gMainContext->SelectAll();
    checkSettings(kCmdSubj);
    QCOMPARE(Text(kCmdSub1), std::string("Newer"));
    QCOMPARE(Text(kCmdSub2), std::string("Old"));
    QCOMPARE(Text(kCmdSub3), std::string("recent value"));
    QCOMPARE(valueItemsEnabled(PMNsubject), (1u << 1) | (1u << 2));
    QVERIFY(!gPlatform->CommandChecked(kCmdSub1));
    SelectFiles({4});
    checkSettings(kCmdSubj);
    QCOMPARE(Text(kCmdSub1), std::string("S4"));
    QVERIFY(gPlatform->CommandChecked(kCmdSub1));
    SelectFiles({});
    checkSettings(kCmdSubj);
    QCOMPARE(valueItemsEnabled(PMNsubject), 0u);
  }

  // Prompted values: an empty title clears it, an empty subject changes
  // nothing, a cancelled prompt nothing either; text in any language is
  // stored as typed and enters the recent list.
  void promptedValues_data() {
    QTest::addColumn<uint>("cmd");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("status");
    QTest::newRow("title set") << uint(kCmdTitl) << "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1" << true
                               << "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1"
                               << "Trip"
                               << "Changed 2 records";
    QTest::newRow("empty title clears") << uint(kCmdTitl) << "" << true << ""
                                        << "Trip"
                                        << "Changed 2 records";
    QTest::newRow("empty subject: nothing") << uint(kCmdSubj) << "  " << true << "Old"
                                            << "Trip"
                                            << "";
    QTest::newRow("subject set") << uint(kCmdSubj) << "Z\u00fcrich" << true << "Old"
                                 << "Z\u00fcrich"
                                 << "Changed 2 records";
    QTest::newRow("cancelled") << uint(kCmdTitl) << "New" << false << "Old"
                               << "Trip"
                               << "";
  }
  void promptedValues() {
    QFETCH(uint, cmd);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QString, title);
    QFETCH(QString, subject);
    QFETCH(QString, status);
    DBRecord a = Pic(0, "Trip", {}), b = Pic(1, "Trip", {});
    a.SetField(PDBFtitle, "Old");
    b.SetField(PDBFtitle, "Old");
    Open({a, b, Pic(2, "Else", {})});
    SelectFiles({0, 1});
    showMessage("", false);
    Answer(typed, ok);
    setField(PCode(cmd));
    for (int i = 0; i < 2; ++i) {
      QCOMPARE(QString::fromStdString(Value(Rec(i), PDBFtitle)), title);
      QCOMPARE(QString::fromStdString(Value(Rec(i), PDBFsubject)), subject);
    }
    QCOMPARE(Value(Rec(2), PDBFsubject), std::string("Else"));
    QCOMPARE(QString::fromStdString(Status()), status);
    if (PCode(cmd) == kCmdSubj && !status.isEmpty()) {
      const char *recent = gMainContext->Header().GetRecent(PDBLastSubjName, 0);
      QCOMPARE(QString::fromUtf8(recent ? recent : ""), subject);
    }
  }

  // Albums through the album menu: adding records already in the album
  // moves them to its end in selection order; the value item of an album
  // every selected record is in takes them out, and out of their only album
  // the album, position and caption fields are cleared.
  void albums() {
    std::vector<DBRecord> recs;
    for (int i = 0; i < 3; ++i) {
      DBRecord r = Pic(i, "Trip", {});
      r.SetField(PDBFalbum, "Best");
      r.SetField(PDBFposition, long(i));
      r.SetField(PDBFcaption, ("c" + std::to_string(i)).c_str());
      recs.push_back(r);
    }
    Open(recs);
    auto Pos = [](int i) {
      const DBField &f = PDBgetField(Rec(i), PDBFposition);
      return f.GetNV() > 0 ? f.GetInt(0) : -1L;
    };
    SelectFiles({1, 0});
    Answer("Best");
    setField(kCmdAlbm);
    // Selection order is display order: file 0 then file 1.
    QCOMPARE(Pos(2), 2L);
    QCOMPARE(Pos(0), 3L);
    QCOMPARE(Pos(1), 4L);
    QCOMPARE(Status(), std::string("Changed 2 records"));
    SelectFiles({0, 2});
    checkSettings(kCmdAlbm);
    QCOMPARE(Text(kCmdAlb1), std::string("Best"));
    QVERIFY(gPlatform->CommandChecked(kCmdAlb1));
    setField(kCmdAlb1);
    for (int i : {0, 2}) {
      QVERIFY(Values(Rec(i), PDBFalbum).empty());
      QVERIFY(Values(Rec(i), PDBFcaption).empty());
      QCOMPARE(PDBgetField(Rec(i), PDBFposition).GetNV(), 0);
    }
    QCOMPARE(Values(Rec(1), PDBFalbum), std::vector<std::string>{"Best"});
    const char *recent = gMainContext->Header().GetRecent(PDBLastAlbmName, 0);
    QCOMPARE(std::string(recent ? recent : ""), std::string("Best"));
  }

  // Undo and redo: the items name the step, the status line says what was
  // done, and the records come back.
  void undoRedo() {
    Open({Pic(0, "Trip", {}), Pic(1, "Trip", {})});
    QVERIFY(!undoable(true));
    QCOMPARE(Text(kCmdUndo), std::string("Undo"));
    QCOMPARE(Text(kCmdRedo), std::string("Redo"));
    QVERIFY(!undo());
    gMainContext->SelectAll();
    Answer("Sunset");
    PProcessCommand(kCmdTitl);
    QCOMPARE(Value(Rec(1), PDBFtitle), std::string("Sunset"));
    QCOMPARE(Text(kCmdUndo), std::string("Undo Set"));
    QVERIFY(gPlatform->CommandEnabled(kCmdUndo));
    QVERIFY(!gPlatform->CommandEnabled(kCmdRedo));
    PProcessCommand(kCmdUndo);
    QCOMPARE(Status(), std::string("Undid Set"));
    QCOMPARE(Value(Rec(1), PDBFtitle), std::string());
    QCOMPARE(Text(kCmdRedo), std::string("Redo Set"));
    QCOMPARE(Text(kCmdUndo), std::string("Undo"));
    QVERIFY(gPlatform->CommandEnabled(kCmdRedo));
    QVERIFY(!gPlatform->CommandEnabled(kCmdUndo));
    PProcessCommand(kCmdRedo);
    QCOMPARE(Status(), std::string("Redid Set"));
    QCOMPARE(Value(Rec(0), PDBFtitle), std::string("Sunset"));
    QVERIFY(!undoable(false));
    QCOMPARE(Text(kCmdUndo), std::string("Can't Undo"));
    QVERIFY(!gPlatform->CommandEnabled(kCmdUndo));
  }

  // In a folder view, records that are not in the catalog change on the
  // display only and the status line says how to reach the catalog; with
  // nothing selected the command says so.
  void folderAndNoSelection() {
    Open({Pic(0, "Trip", {})});
    gMainContext->SetFolderView("/nowhere/photos");
    gMainContext->rdisp.NewRecord() = Pic(5, "Loose", {});
    SelectFiles({5});
    Answer("Found");
    setField(kCmdTitl);
    QCOMPARE(Value(Rec(5), PDBFtitle), std::string("Found"));
    QCOMPARE(Status(), std::string("Click 'Add' to affect Catalog"));
    gMainContext->SetCatalogView();
    SelectFiles({0});
    Answer("Trip");
    setField(kCmdSubj);
    QCOMPARE(Status(), std::string("No records changed"));
    SelectFiles({});
    setField(kCmdComm);
    QCOMPARE(Status(), std::string("No selection"));
  }

  // Random sets of titles, keyword toggles, undos and redos against a model
  // that keeps the history of every record's title and keywords.
  void randomEditsAgainstModel() {
    struct State {
      std::vector<std::string> title;
      std::vector<std::set<std::string>> keys;
      bool operator==(const State &) const = default;
    };
    const int n = 6;
    std::vector<DBRecord> recs;
    for (int i = 0; i < n; ++i) recs.push_back(Pic(i, "Trip", {}));
    Open(recs);
    auto Live = [&] {
      State s;
      for (int i = 0; i < n; ++i) {
        s.title.push_back(Value(Rec(i), PDBFtitle));
        std::vector<std::string> k = Values(Rec(i), PDBFkeyword);
        s.keys.emplace_back(k.begin(), k.end());
      }
      return s;
    };
    std::vector<State> done{Live()}, undone;
    std::mt19937 rng(28);
    const char *words[] = {"sea", "sun", "\u00e9t\u00e9"};
    for (int step = 0; step < 60; ++step) {
      const int what = int(rng() % 4);
      if (what == 2) {
        QCOMPARE(undo(), done.size() > 1);
        if (done.size() > 1) undone.push_back(done.back()), done.pop_back();
      } else if (what == 3) {
        QCOMPARE(redo(), !undone.empty());
        if (!undone.empty()) done.push_back(undone.back()), undone.pop_back();
      } else {
        std::vector<int> sel;
        for (int i = 0; i < n; ++i)
          if (rng() % 2) sel.push_back(i);
        if (sel.empty()) sel.push_back(int(rng() % n));
        SelectFiles(sel);
        State next = done.back();
        if (what == 0) {
          const std::string t = "T" + std::to_string(rng() % 3);
          Answer(QString::fromStdString(t));
          setField(kCmdTitl);
          for (int i : sel) next.title[size_t(i)] = t;
        } else {
          // The command item adds; the value items toggle.
          const std::string k = words[rng() % 3];
          for (int i : sel) next.keys[size_t(i)].insert(k);
          Answer(QString::fromStdString(k));
          setField(kCmdKeyw);
        }
        if (!(next == done.back())) {
          done.push_back(next);
          undone.clear();
        }
      }
      QVERIFY2(Live() == done.back(), ("step " + std::to_string(step)).c_str());
    }
  }
};

QTEST_MAIN(EditTest)
#include "edit_test.moc"
