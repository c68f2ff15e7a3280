// The information window on Qt's offscreen platform with the real windows:
// the keyword add place and Return appending a keyword as one "Set" step,
// clearing one of several keywords, the only subject kept, a title set
// while the browser is sorted by title, the record arrows, captions paired
// with their albums, the enabling of rotation and of the record commands,
// a record shown on its own, and typed values that are refused (numbers
// that are not numbers, texts too long) with the old value shown again.
#include <QAbstractButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/pedits.h"
#include "core/commands/pcodes.h"
#include "core/forms/pinfowin.h"
#include "core/ops/pcatalog.h"
#include "core/shell/pinfoedit.h"
#include "files/pfiles.h"
#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

using appfix::MakeCatalog;
using appfix::Win;

DBRecord Pic(int i, const char *subject, std::vector<const char *> keywords,
             const char *title = nullptr) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, ("img" + std::to_string(i) + ".jpg").c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + i);
  r.SetField(PDBFhashval, 100L + i);
  r.SetField(PDBFsubject, subject);
  r.SetField(PDBFquality, 90L);
  r.SetField(PDBFaperture, 4.0f);
  if (title) r.SetField(PDBFtitle, title);
  if (!keywords.empty()) r.SetField(PDBFkeyword, keywords.data(), int(keywords.size()));
  return r;
}

std::vector<std::string> Values(const DBRecord &r, PDBFieldID id) {
  std::vector<std::string> v;
  const DBField &f = PDBgetField(r, id);
  for (int i = 0; i < f.GetNV(); ++i) v.push_back(f.GetString(i) ? f.GetString(i) : "");
  return v;
}

PInfoEditWindow *Info() {
  return static_cast<PInfoEditWindow *>(gInfo);
}

QWidget *Widget(PCode sig, int id) {
  return Win(gInfoWindow)->FindWidget(sig, id);
}
QLineEdit *Edit(PCode sig, int id) {
  return qobject_cast<QLineEdit *>(Widget(sig, id));
}
// A click with the mouse, which takes the keyboard focus to the button.
void Click(PCode sig, int id) {
  auto *b = qobject_cast<QAbstractButton *>(Widget(sig, id));
  QVERIFY(b && b->isVisible() && b->isEnabled());
  QTest::mouseClick(b, Qt::LeftButton);
}
// Types text into the field as a person would, replacing what is selected,
// and presses Return there.
void TypeAndReturn(PCode sig, int id, const QString &text) {
  QLineEdit *e = Edit(sig, id);
  QVERIFY(e);
  if (!text.isEmpty())
    QTest::keyClicks(e, text);
  else
    QTest::keyClick(e, Qt::Key_Backspace);
  QTest::keyClick(e, Qt::Key_Return);
}

std::string UndoName() {
  const DBChangeList *u = gMainContext->DB()->UndoName();
  return u ? u->GetName() : "";
}

// The display index of file i.
int Index(int i) {
  return gMainContext->FindI(Pic(i, "", {}));
}

}  // namespace

class InfoTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string home;
  int made = 0;

  // A fresh catalog of the records in the catalog view, record `shown`
  // alone selected and shown in the window, which is in front.
  void Open(const std::vector<DBRecord> &recs, int shown = 0) {
    const std::string path = home + "/c" + std::to_string(++made) + ".ctg";
    MakeCatalog(path, recs);
    QVERIFY(openCatalogPath(path.c_str()));
    QCOMPARE(gMainContext->rdisp.GetSize(), int(recs.size()));
    const int at = gMainContext->FindI(recs[size_t(shown)]);
    gMainContext->SelectNone();
    gMainContext->Select(at, true);
    QVERIFY(Info()->ShowInfo(gBrowser, gMainContext, at, true));
    QVERIFY(QTest::qWaitForWindowActive(Win(gInfoWindow)->Host()));
    Info()->tabDrawer->Select(kInfoTabSet);
  }
  const DBRecord &Shown() { return gMainContext->rdisp[Info()->LinkedIndex()]; }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    home = dir->path().string();
    appfix::StartApp(home);
    QVERIFY(gInfo && gInfoWindow);
    QVERIFY(!gInfoWindow->IsVisible());
    gMainWindow->Show(true);
  }
  void cleanupTestCase() {
    appfix::StopApp();
    dir.reset();
  }

  // The keyword button of a record with two keywords shows the add place
  // selected; a word typed there and Return append it as the third
  // keyword, one undoable "Set" step.
  void keywordAddPlace() {
    Open({Pic(0, "Trip", {"beach", "sea"}), Pic(1, "Trip", {})});
    Click(kISetSig, kISetKeywordButton);
    QLineEdit *e = Edit(kISetSig, kISetKeyword);
    QCOMPARE(e->text(), QString("(Add Keyword)"));
    QCOMPARE(e->selectedText(), e->text());
    QVERIFY(e->hasFocus());
    QVERIFY(Info()->IsDefaultButton(kISetSig, kISetKeywordButton));
    TypeAndReturn(kISetSig, kISetKeyword, "harbour");
    QCOMPARE(Values(Shown(), PDBFkeyword), (std::vector<std::string>{"beach", "sea", "harbour"}));
    QCOMPARE(UndoName(), std::string("Set"));
    QCOMPARE(e->text(), QString("harbour"));
    // One step: undoing it gives the two keywords back.
    QVERIFY(gMainContext->Undo());
    QVERIFY(UndoName() != "Set");
    const int k = Index(0);
    QCOMPARE(Values(gMainContext->rdisp[k], PDBFkeyword),
             (std::vector<std::string>{"beach", "sea"}));
  }

  // Clearing the second of three keywords leaves two, the third now second;
  // the arrows then stand at the add place.
  void clearSecondKeyword() {
    Open({Pic(0, "Trip", {"a", "b", "c"})});
    // The field has the keyboard focus, which the arrows take away.
    QLineEdit *e = Edit(kISetSig, kISetKeyword);
    e->setFocus();
    qobject_cast<QSpinBox *>(Widget(kISetSig, kISetKeywordArrows))->stepUp();
    QCOMPARE(e->text(), QString("b"));
    QVERIFY(Info()->IsDefaultButton(kISetSig, kISetKeywordButton));
    TypeAndReturn(kISetSig, kISetKeyword, "");
    QCOMPARE(Values(Shown(), PDBFkeyword), (std::vector<std::string>{"a", "c"}));
    QCOMPARE(Info()->ControlIndex(kISetSig, kISetKeywordArrows), 2);
  }

  // The only subject of a record is never cleared: nothing changes and the
  // subject is shown again.
  void onlySubjectKept() {
    Open({Pic(0, "Trip", {})});
    Click(kISetSig, kISetSubjectButton);
    QCOMPARE(Edit(kISetSig, kISetSubject)->text(), QString("Trip"));
    TypeAndReturn(kISetSig, kISetSubject, "");
    QCOMPARE(Values(Shown(), PDBFsubject), (std::vector<std::string>{"Trip"}));
    QCOMPARE(Edit(kISetSig, kISetSubject)->text(), QString("Trip"));
    QCOMPARE(UndoName(), std::string(""));
    // A subject typed over it is stored.
    Click(kISetSig, kISetSubjectButton);
    TypeAndReturn(kISetSig, kISetSubject, "Harbour");
    QCOMPARE(Values(Shown(), PDBFsubject), (std::vector<std::string>{"Harbour"}));
    // Return again with the same text stores nothing: still one step.
    QVERIFY(gMainContext->Undo());
    QCOMPARE(Values(gMainContext->rdisp[Index(0)], PDBFsubject),
             (std::vector<std::string>{"Trip"}));
    QVERIFY(gMainContext->Redo());
    gMainContext->SelectNone();
    gMainContext->Select(Index(0), true);
    QVERIFY(Info()->ShowInfo(gBrowser, gMainContext, Index(0), false));
    QCOMPARE(Edit(kISetSig, kISetSubject)->text(), QString("Harbour"));
    Click(kISetSig, kISetSubjectButton);
    QTest::keyClick(Edit(kISetSig, kISetSubject), Qt::Key_Return);
    QVERIFY(gMainContext->Undo());
    QCOMPARE(Values(gMainContext->rdisp[Index(0)], PDBFsubject),
             (std::vector<std::string>{"Trip"}));
  }

  // A title set while the browser is sorted by title re-sorts the browser;
  // the record keeps its selection and the window keeps it.
  void titleResorts() {
    Open({Pic(0, "Trip", {}, "alpha"), Pic(1, "Trip", {}, "beta"), Pic(2, "Trip", {}, "gamma")});
    gBrowser->SortDisplay(PDBFtitle, false);
    gMainContext->Select(Index(0), true);
    QVERIFY(Info()->ShowInfo(gBrowser, gMainContext, Index(0), false));
    QCOMPARE(Index(0), 0);
    Click(kISetSig, kISetTitleButton);
    TypeAndReturn(kISetSig, kISetTitle, "zeta");
    QCOMPARE(Index(0), 2);
    QVERIFY(gMainContext->IsSelected(2));
    QCOMPARE(gMainContext->TotalSelected(), 1);
    QCOMPARE(Info()->LinkedIndex(), 2);
    QVERIFY(Info()->LoneLinked());
    QCOMPARE(Values(gMainContext->rdisp[2], PDBFtitle), (std::vector<std::string>{"zeta"}));
  }

  // The record arrows step through the selected records, wrapping, in the
  // direction of the step; with one record selected they show it again.
  void recordArrows_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("steps");  // one-step clicks, negative: down
    QTest::addColumn<int>("shown");  // file shown after them
    QTest::newRow("one selected, up") << QList<int>{1} << 1 << 1;
    QTest::newRow("one selected, down") << QList<int>{1} << -1 << 1;
    QTest::newRow("next selected, passing over others") << QList<int>{1, 3} << 1 << 3;
    QTest::newRow("wraps at the end") << QList<int>{1, 3} << 2 << 1;
    QTest::newRow("down wraps at the start") << QList<int>{1, 3} << -1 << 3;
  }
  void recordArrows() {
    QFETCH(QList<int>, selected);
    QFETCH(int, steps);
    QFETCH(int, shown);
    Open({Pic(0, "T", {}), Pic(1, "T", {}), Pic(2, "T", {}), Pic(3, "T", {})}, selected[0]);
    for (int i : selected) gMainContext->Select(Index(i), true);
    auto *arrows = qobject_cast<QSpinBox *>(Widget(kInfoSig, kInfoRecordArrows));
    QVERIFY(arrows);
    for (int k = 0; k < std::abs(steps); ++k) steps > 0 ? arrows->stepUp() : arrows->stepDown();
    QCOMPARE(Info()->LinkedIndex(), Index(shown));
    QCOMPARE(Info()->ControlIndex(kInfoSig, kInfoRecordArrows), 0);
  }

  // Rotation and flip are enabled only while the picture tab shows; a
  // rotation there is one "Reorient" step on the record.
  void rotationOnPictureTab() {
    Open({Pic(0, "Trip", {})});
    const PCode rotations[] = {kCmdCw90, kCmdCc90, kCmdC180, kCmdFlhz, kCmdFlvt};
    for (int tab : {kInfoTabSet, kInfoTabFile, kInfoTabOrigin, kInfoTabNotes, kInfoTabPicture}) {
      Info()->tabDrawer->Select(tab);
      for (PCode c : rotations) {
        PEvent ev;
        ev.kind = PEKupdateStatus;
        ev.command = c;
        QCOMPARE(Info()->HandleCommandUpdate(ev), int(PEShandled));
        QCOMPARE(ev.enabled, tab == kInfoTabPicture);
      }
    }
    Click(kIPicSig, kIPicFirst);  // "cw90"
    QCOMPARE(PDBgetField(Shown(), PDBForient).GetInt(), 90L);
    QCOMPARE(UndoName(), std::string("Reorient"));
  }

  // The record commands follow the lone selected record; the commands of
  // the whole selection are never enabled here.
  void enabling() {
    Open({Pic(0, "Trip", {}), Pic(1, "Trip", {})});
    auto enabled = [](PCode c) {
      PEvent ev;
      ev.kind = PEKupdateStatus;
      ev.command = c;
      return Info()->HandleCommandUpdate(ev) == PEShandled && ev.enabled;
    };
    for (PCode c : {kCmdTitl, kCmdComm, kCmdDate, kCmdRenm, kCmdClos, kCmdSubj})
      QVERIFY2(enabled(c), FourCCText(c).c_str());
    for (PCode c : {kCmdDele, kCmdCut, kCmdSall, kCmdPosn, kCmdVall, kCmdShow, kCmdCptn})
      QVERIFY2(!enabled(c), FourCCText(c).c_str());
    gMainContext->Select(Index(1), true);  // two selected: not the lone record
    for (PCode c : {kCmdTitl, kCmdComm, kCmdDate, kCmdRenm})
      QVERIFY2(!enabled(c), FourCCText(c).c_str());
    QVERIFY(enabled(kCmdClos));
  }

  // The caption beside an album is that album's: missing, it is the add
  // place; stored beyond the end, the captions are padded; an empty text
  // leaves an empty caption.
  void captionsPaired() {
    DBRecord r = Pic(0, "Trip", {});
    const char *albums[] = {"Alps", "Coast"};
    const long positions[] = {0, 0};
    r.SetField(PDBFalbum, albums, 2);
    r.SetField(PDBFposition, positions, 2);
    r.SetField(PDBFcaption, "Snow");
    Open({r});
    QCOMPARE(Edit(kISetSig, kISetCaption)->text(), QString("Snow"));
    Info()->SetControlIndex(kISetSig, kISetAlbumArrows, 1);
    Info()->Issue(kInfoCptn);
    QCOMPARE(Edit(kISetSig, kISetAlbum)->text(), QString("Coast"));
    QCOMPARE(Edit(kISetSig, kISetCaption)->text(), QString("(Add Caption)"));
    TypeAndReturn(kISetSig, kISetCaption, "Waves");
    QCOMPARE(Values(Shown(), PDBFcaption), (std::vector<std::string>{"Snow", "Waves"}));
    Info()->SetControlIndex(kISetSig, kISetAlbumArrows, 0);
    Click(kISetSig, kISetCaptionButton);
    TypeAndReturn(kISetSig, kISetCaption, "");
    QCOMPARE(Values(Shown(), PDBFcaption), (std::vector<std::string>{"", "Waves"}));
    QCOMPARE(Values(Shown(), PDBFalbum), (std::vector<std::string>{"Alps", "Coast"}));
  }

  // Typed values the field does not take are refused with a message; the
  // record keeps its value, which is shown again, and no step is recorded.
  void refusedValues_data() {
    QTest::addColumn<uint>("sig");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    QTest::newRow("integer, not a number")
        << uint(kIFilSig) << int(kIFilQuality) << int(PDBFquality) << "high";
    QTest::newRow("integer, trailing text")
        << uint(kIFilSig) << int(kIFilQuality) << int(PDBFquality) << "90%";
    QTest::newRow("real, not a number")
        << uint(kIOrgSig) << int(kIOrgFirst + 5) << int(PDBFaperture) << "f/2";
    QTest::newRow("text too long")
        << uint(kISetSig) << int(kISetTitle) << int(PDBFtitle) << QString(PEDIT_MAXTEXT + 1, 'x');
  }
  void refusedValues() {
    QFETCH(uint, sig);
    QFETCH(int, control);
    QFETCH(int, field);
    QFETCH(QString, typed);
    Open({Pic(0, "Trip", {}, "Old")});
    const DBRecord before = Shown();
    const QString shown = Edit(sig, control)->text();
    QVERIFY(!shown.isEmpty());
    dmessage_last_class = DMCnerr;
    Edit(sig, control)->setText(typed);
    QVERIFY(!Info()->SetField(sig, control, field, 0));
    QCOMPARE(dmessage_last_class, DMCinput);
    QVERIFY(Shown() == before);
    QCOMPARE(Edit(sig, control)->text(), shown);
    QCOMPARE(UndoName(), std::string(""));
  }

  // Numbers that read as numbers are stored by type; a text that is not
  // valid Unicode reaches the record as valid UTF-8 only.
  void valuesStored() {
    Open({Pic(0, "Trip", {})});
    Edit(kIFilSig, kIFilQuality)->setText(" 75 ");
    QVERIFY(Info()->SetField(kIFilSig, kIFilQuality, PDBFquality, 0));
    QCOMPARE(PDBgetField(Shown(), PDBFquality).GetInt(), 75L);
    Edit(kIOrgSig, kIOrgFirst + 5)->setText("2.8");
    QVERIFY(Info()->SetField(kIOrgSig, kIOrgFirst + 5, PDBFaperture, 0));
    QCOMPARE(PDBgetField(Shown(), PDBFaperture).GetFloat(), 2.8f);
    Edit(kISetSig, kISetTitle)->setText(QString("bad ") + QChar(0xD800) + " half");
    QVERIFY(Info()->SetField(kISetSig, kISetTitle, PDBFtitle, 0));
    const QByteArray stored = QByteArray(PDBgetField(Shown(), PDBFtitle).GetString(0));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString back = utf8(stored);
    QVERIFY(!utf8.hasError());
    QVERIFY(back.startsWith("bad ") && back.endsWith(" half"));
  }

  // The picture tab shows the record's thumbnail centred, turned by the
  // record's rotation: a landscape picture is drawn wider than tall, and
  // taller than wide once turned by a quarter.
  void picture_data() {
    QTest::addColumn<long>("orient");
    QTest::addColumn<bool>("wide");
    QTest::newRow("as taken") << 0L << true;
    QTest::newRow("quarter turn") << 90L << false;
  }
  void picture() {
    QFETCH(long, orient);
    QFETCH(bool, wide);
    const std::string path = home + "/red" + std::to_string(orient) + ".jpg";
    std::vector<uint8_t> px(300 * 200 * 3);
    for (size_t i = 0; i < px.size(); i += 3) px[i] = 230, px[i + 1] = 20, px[i + 2] = 20;
    _ImgWriteBuf wb{};
    wb.xres = 300, wb.yres = 200, wb.rowsize = 300 * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
    wb.img = px.data();
    QVERIFY(JPEGwriteImage(path.c_str(), &wb) > 0);
    DBRecord r(&PDBFInfo);
    QVERIFY(PgrokFile(&r, path.c_str()));
    r.SetField(PDBFsubject, "Red");
    r.SetField(PDBForient, orient);
    Open({r});
    Info()->tabDrawer->Select(kInfoTabPicture);
    QTest::qWait(50);
    const PRect area = Info()->picture->PictureArea();
    const QImage &img = Win(gInfoWindow)->Canvas()->Backing();
    int left = area.right, right = area.left, top = area.bottom, bottom = area.top;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        const QRgb c = img.pixel(x, y);
        if (qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
      }
    QVERIFY2(right > left && bottom > top, "no picture drawn");
    QCOMPARE(right - left > bottom - top, wide);
    // Centred (within the rounding of halving the difference).
    QVERIFY(std::abs((left + right) - (area.left + area.right)) <= 2);
    QVERIFY(std::abs((top + bottom) - (area.top + area.bottom)) <= 2);
    Info()->tabDrawer->Select(kInfoTabSet);
  }

  // A record shown on its own (not in the browser) cannot be edited; a
  // rotation changes only the window's copy.
  void recordOnItsOwn() {
    Open({Pic(0, "Trip", {"sea"})});
    DBRecord own = Pic(7, "Elsewhere", {"sky"});
    gInfo->ShowInfo(&own);
    QVERIFY(!Info()->Linked());
    QCOMPARE(Edit(kISetSig, kISetSubject)->text(), QString("Elsewhere"));
    QCOMPARE(Win(gInfoWindow)->FindWidget(kInfoSig, kInfoFileName)->property("text").toString(),
             QString("img7.jpg"));
    Info()->Issue(kCmdTitl);
    QVERIFY(!Info()->IsDefaultButton(kISetSig, kISetTitleButton));
    Edit(kISetSig, kISetTitle)->setText("New");
    QVERIFY(!Info()->SetField(kISetSig, kISetTitle, PDBFtitle, 0));
    QVERIFY(Info()->Reorient(kCmdCw90));
    QCOMPARE(PDBgetField(Info()->irec, PDBForient).GetInt(), 90L);
    QCOMPARE(PDBgetField(own, PDBForient).GetNV(), 0);
    QCOMPARE(UndoName(), std::string(""));
  }
};

QTEST_MAIN(InfoTest)
#include "info_test.moc"
