// The application shell on Qt's offscreen platform: start-up, command
// dispatch and enabling through the window and application handlers, the
// modal helpers answered by queued events, alerts, the status line, the
// idle timer, the main window's layout, and quitting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/commands/pidle.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/papp.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

// Plain fields drive what the command handlers see and record what they ask for. The tests set the
// counts directly; init installs the object as gBrowser and clears it.
class FakeBrowser : public PBrowser {
 public:
  int listed = 0, selected = 0, improveSteps = 0, improveCalls = 0, fieldsMode = 0;
  bool inAlbum = false;
  std::vector<int> fieldList;
  int denom = 0, redisplays = 0;
  int ListSize() const override { return listed; }
  int SelectedCount() const override { return selected; }
  bool SelectedInAlbum(const char *) const override { return inAlbum; }
  // Counts the call first, then reports work done while steps remain. With improveSteps = 2 the
  // calls return 1, 1, 0, so a run to the end makes three calls. The last call leaves the counter
  // at -1.
  int ImproveDisplay(bool) override { return ++improveCalls, improveSteps-- > 0 ? 1 : 0; }
  // Drops the list so that a test can tell which of the two setters ran last: a mode with an empty
  // list means this one.
  void SetDisplayFields(int which) override { fieldsMode = which, fieldList.clear(); }
  void SetDisplayFieldList(const int *ids, int n) override {
    // Mode 0 marks that an explicit list is in force. The ids are copied, so the caller's array
    // need not outlive the call.
    fieldsMode = 0, fieldList.assign(ids, ids + n);
  }
  int GetThumbDenominator() const override { return denom; }
  void SetThumbDenominator(int d) override { denom = d; }
  void Redisplay() override { ++redisplays; }
  void SelectAll() override { selected = listed; }
  void SelectNone() override { selected = 0; }
  void SelectInverse() override { selected = listed - selected; }
  // Clears the object in place, so gBrowser stays valid. A new field must be added here too, or
  // its value leaks from one test into the next.
  void Reset() {
    listed = selected = improveSteps = improveCalls = fieldsMode = 0;
    inAlbum = false;
    fieldList.clear();
    denom = redisplays = 0;
  }
};

class FakeImager : public PImagerIface {
 public:
  int images = 0, next = 0, prev = 0;
  bool allowClose = true, selection = false;
  int ImageCount() const override { return images; }
  // Refuses only when the caller asks and allowClose is off; a close without asking succeeds
  // whatever the flag says.
  bool CloseImages(bool ask) override { return !ask || allowClose; }
  bool SelectImage(bool) override { return images > 0; }
  bool HasSelection() const override { return selection; }
  void CheckLoadNeighbour(int dir) override { (dir > 0 ? next : prev)++; }
};

QtPlatform *Platform() {
  // The cast is unchecked. It holds because initTestCase makes gPlatform a QtPlatform before any
  // test runs.
  return static_cast<QtPlatform *>(gPlatform);
}
QtWindow *Win(PWindow *w) {
  return static_cast<QtWindow *>(w);
}
// The reference to an array of five takes only a four-letter literal with its terminator, so a
// signature of the wrong length does not compile.
QWidget *Widget(PWindow *w, const char (&sig)[5], int id) {
  return Win(w)->FindWidget(FourCC(sig), id);
}
QAbstractButton *Button(PWindow *w, const char (&sig)[5], int id) {
  // Gives null if the widget is not a button. Callers use the result directly, so the id must name
  // one.
  return qobject_cast<QAbstractButton *>(Widget(w, sig, id));
}

// Queues an action to run inside the next nested event loop.
void Later(std::function<void()> f) {
  // The modal helpers block until answered, so the answer has to be queued before the helper is
  // called. Lambdas may capture the test's locals by reference, since they run before the helper
  // returns.
  QTimer::singleShot(0, qApp, std::move(f));
}

// Null hides both windows, which leaves commands to the application handler alone.
void Front(PWindow *w) {
  if (!w) {
    gMainWindow->Show(false);
    gImageWindow->Show(false);
    return;
  }
  w->Select();
  // Activation arrives through the event loop, so this polls instead of checking once.
  QTRY_VERIFY(gPlatform->FrontWindow() == w);
}

std::string Recorded(DMsgClass c) {
  // A class with no message yet has a null entry, which std::string must not be built from.
  return dmessage_record[c] ? dmessage_record[c] : "";
}

}  // namespace

// Qt Test runs the slots in the order they are declared, with init before each test and each data
// row. The tests share one running application, so those that change lasting state put it back,
// and the one that quits comes last.
class ShellTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  FakeBrowser browser;
  FakeImager imager;
  // Ticks inside an alert's own event loop as well, which is how an alert raised in the middle of
  // a test gets answered while the test is blocked.
  QTimer alertClicker;
  // Runs on across tests; a test that checks it sets it to zero first.
  int alertsShown = 0;

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    // The environment has to be in place before PAppStart. XDG variables take precedence over
    // HOME, so they are removed to keep the preferences under the scratch directory, where
    // cleanupTestCase looks for them.
    setenv("HOME", dir->path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    gPlatform = new QtPlatform;
    QCOMPARE(PAppStart({}), 0);
    QVERIFY(gMainWindow && gImageWindow && gInfoWindow && gAlertWindow && gSaveWindow);
    QVERIFY(gMainWindow->IsVisible());
    QVERIFY(!gImageWindow->IsVisible());
    QCOMPARE(gThumbDenom, 4);  // medium thumbnails at start
    QVERIFY(Platform()->Action(FourCC("tmed"))->isChecked());
    // Answers every alert as soon as it shows.
    connect(&alertClicker, &QTimer::timeout, this, [this] {
      if (gAlertWindow && gAlertWindow->IsVisible()) {
        ++alertsShown;
        Button(gAlertWindow, "alrt", 130)->click();
      }
    });
    alertClicker.start(5);
  }

  void cleanupTestCase() {
    // The clicker reaches into gAlertWindow, so it stops before shutdown begins.
    alertClicker.stop();
    // Shutdown runs with no browser or imager installed, so it cannot call into the fakes.
    gBrowser = nullptr;
    gImager = nullptr;
    PAppShutdown();
    std::string prefs = dir->path().string() + "/.config/ostravue/preferences";
    QVERIFY(access(prefs.c_str(), R_OK) == 0);
    DonePreferences();
    // The platform goes last, after shutdown and the preferences are done with.
    delete gPlatform;
    gPlatform = nullptr;
  }

  void init() {
    gBrowser = &browser;
    gImager = &imager;
    browser.Reset();
    imager = FakeImager();
    gAlbum[0] = '\0';
    // An alert shows only if it is more severe than the last one. Without this reset, an alert in
    // one test would silence those that a later test counts.
    dmessage_last_class = gAlertLastClass = DMCnerr;
  }

  // front picks the window whose handler is asked first, or "none" for the application alone.
  // listed and selected go to the fake browser, images to the fake imager. Codes are four
  // characters, so "zin " and "dir " keep their trailing space.
  void enabling_data() {
    QTest::addColumn<QString>("front");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("images");
    QTest::addColumn<bool>("enabled");
    // Renaming in the main window takes exactly one selected record: 1 of 3 enables it, 2 of 3
    // does not.
    QTest::newRow("main renm one") << "main"
                                   << "renm" << 3 << 1 << 0 << true;
    QTest::newRow("main renm two") << "main"
                                   << "renm" << 3 << 2 << 0 << false;
    // Repositioning needs some records left unselected: 1 of 3 is enabled, 3 of 3 is not.
    QTest::newRow("main posn some") << "main"
                                    << "posn" << 3 << 1 << 0 << true;
    QTest::newRow("main posn all") << "main"
                                   << "posn" << 3 << 3 << 0 << false;
    // A show needs at least two items. Here the listed records count, though none is selected; in
    // the image window the images count instead.
    QTest::newRow("main show one") << "main"
                                   << "show" << 1 << 0 << 0 << false;
    QTest::newRow("main show two") << "main"
                                   << "show" << 2 << 0 << 0 << true;
    QTest::newRow("main erec none") << "main"
                                    << "erec" << 0 << 0 << 0 << false;
    QTest::newRow("main clos never") << "main"
                                     << "clos" << 3 << 1 << 0 << false;
    QTest::newRow("main tmed") << "main"
                               << "tmed" << 0 << 0 << 0 << true;
    QTest::newRow("main dele none") << "main"
                                    << "dele" << 3 << 0 << 0 << false;
    QTest::newRow("main zin") << "main"
                              << "zin " << 0 << 0 << 0 << true;
    QTest::newRow("image zin") << "image"
                               << "zin " << 0 << 0 << 1 << true;
    QTest::newRow("image zin none") << "image"
                                    << "zin " << 0 << 0 << 0 << false;
    QTest::newRow("image show two") << "image"
                                    << "show" << 0 << 0 << 2 << true;
    QTest::newRow("image crop none") << "image"
                                     << "crop" << 0 << 0 << 0 << false;
    // The main window does not rule on these two codes, so the answer comes from the application
    // handler behind it.
    QTest::newRow("main to app: catn") << "main"
                                       << "catn" << 0 << 0 << 0 << true;
    QTest::newRow("main to app: quit") << "main"
                                       << "quit" << 0 << 0 << 0 << true;
    QTest::newRow("image clos") << "image"
                                << "clos" << 0 << 0 << 1 << true;
    QTest::newRow("image posn two") << "image"
                                    << "posn" << 0 << 0 << 2 << true;
    QTest::newRow("image posn one") << "image"
                                    << "posn" << 0 << 0 << 1 << false;
    // The browser has records and a selection here, yet the thumbnail size stays disabled: the
    // front window decides, not the browser's state.
    QTest::newRow("image tmed") << "image"
                                << "tmed" << 5 << 1 << 1 << false;
    QTest::newRow("image renm record") << "image"
                                       << "renm" << 0 << 0 << 1 << true;
    QTest::newRow("image renm none") << "image"
                                     << "renm" << 0 << 0 << 0 << false;
    QTest::newRow("app tmed") << "none"
                              << "tmed" << 5 << 1 << 0 << false;
    QTest::newRow("app dir") << "none"
                             << "dir " << 0 << 0 << 0 << true;
    QTest::newRow("app elog") << "none"
                              << "elog" << 0 << 0 << 0 << true;
  }
  void enabling() {
    QFETCH(QString, front);
    QFETCH(QString, code);
    QFETCH(int, listed);
    QFETCH(int, selected);
    QFETCH(int, images);
    QFETCH(bool, enabled);
    browser.listed = listed;
    browser.selected = selected;
    imager.images = images;
    Front(front == "main" ? gMainWindow : front == "image" ? gImageWindow : nullptr);
    PCode c = FourCC(code.toStdString());
    PEvent ev = PUpdateCommandStatus(c);
    QCOMPARE(ev.enabled, enabled);
    // The menu item also needs its command built.
    QCOMPARE(Platform()->Action(c)->isEnabled(), enabled && PCommandBuilt(c));
    // A "none" row hides both windows, so the main one is selected again for whatever runs next.
    gMainWindow->Select();
  }

  // A code no handler rules on keeps its item as it is.
  void unruledCodeLeftAlone() {
    Front(gMainWindow);
    QAction *a = Platform()->Action(FourCC("z013"));
    PEvent ev = PUpdateCommandStatus(FourCC("z013"));
    QVERIFY(!ev.enabled);
    QVERIFY(!a->isEnabled());  // not built yet
  }

  // gThumbDenom is a divisor, so a smaller number means a larger picture: 8 small, 4 medium, 2
  // large, 1 preview, and 0 for the list view. The test relies on the medium size set at start-up.
  void thumbnailCommands() {
    Front(gMainWindow);
    auto checked = [](const char *c) {
      return Platform()->Action(FourCC(std::string(c)))->isChecked();
    };
    QCOMPARE(PProcessCommand(FourCC("tlrg")), int(PEShandled));
    QCOMPARE(gThumbDenom, 2);
    QCOMPARE(browser.denom, 2);
    QVERIFY(checked("tlrg") && !checked("tmed"));
    PProcessCommand(FourCC("tlrg"));  // the checked size again: list view
    QCOMPARE(gThumbDenom, 0);
    QVERIFY(!checked("tlrg"));
    PProcessCommand(FourCC("zout"));  // list view stays
    QCOMPARE(gThumbDenom, 0);
    PProcessCommand(FourCC("zin "));  // from the list: small thumbnails
    QCOMPARE(gThumbDenom, 8);
    QVERIFY(checked("tsml"));
    // From 8 the larger sizes are 4, 2 and 1, so three steps reach the top and the fourth must
    // stay at 1.
    PProcessCommand(FourCC("zin "));
    PProcessCommand(FourCC("zin "));
    PProcessCommand(FourCC("zin "));
    PProcessCommand(FourCC("zin "));
    QCOMPARE(gThumbDenom, 1);
    PProcessCommand(FourCC("zfit"));
    QCOMPARE(gThumbDenom, 1);
    QVERIFY(checked("tpvw"));
    // Puts back the medium size that the test began with.
    setThumbSize(FourCC("tmed"), false);
  }

  void displayFieldCommands() {
    Front(gMainWindow);
    auto checked = [](const char *c) {
      return Platform()->Action(FourCC(std::string(c)))->isChecked();
    };
    // The view handler leaves the event to the toolkit after acting.
    QCOMPARE(PProcessCommand(FourCC("vset")), int(PESnotHandled));
    // The file name is always in the list and "vset" adds seven more, giving 8.
    QCOMPARE(int(browser.fieldList.size()), 8);
    QCOMPARE(browser.fieldList[1], 7);  // subject follows the file name
    PProcessCommand(FourCC("vcap"));
    // The two groups add up: the file name, 7 from "vset" and 13 from "vcap" make 21 fields.
    QCOMPARE(int(browser.fieldList.size()), 1 + 7 + 13);
    QVERIFY(checked("vset") && checked("vcap"));
    PProcessCommand(FourCC("vall"));
    // "vall" excludes the groups and goes through SetDisplayFields. A second "vall" switches it
    // off again, which the browser sees as mode 9.
    QCOMPARE(browser.fieldsMode, 1);
    QVERIFY(checked("vall") && !checked("vset") && !checked("vcap"));
    PProcessCommand(FourCC("vall"));
    QCOMPARE(browser.fieldsMode, 9);
    QVERIFY(!checked("vall"));
  }

  void imageAndAppCommands() {
    imager.images = 1;
    Front(gImageWindow);
    alertsShown = 0;
    // The command counts as handled although all it does is report. The clicker answers the alert,
    // or this call would not return.
    QCOMPARE(PProcessCommand(FourCC("copy")), int(PEShandled));
    QCOMPARE(Recorded(DMCparameter), std::string("Image region copy unimplemented"));
    QCOMPARE(alertsShown, 1);
    // Not the image window's: the application shows the about box.
    QCOMPARE(PProcessCommand(FourCC("abtb")), int(PEShandled));
    QVERIFY(gAboutWindow->IsVisible());
    QTest::mouseClick(Win(gAboutWindow)->Canvas(), Qt::LeftButton);
    QVERIFY(!gAboutWindow->IsVisible());
    gImageWindow->Show(false);
    Front(gMainWindow);
    browser.selected = 0;
    alertsShown = 0;
    QCOMPARE(PProcessCommand(FourCC("info")), int(PEShandled));
    QCOMPARE(Recorded(DMCinput), std::string("No records selected"));
    QCOMPARE(alertsShown, 1);
    // Makes the fake turn down the close that quitting asks for, as a user would by cancelling.
    // The refusal must come back as PESuserCanceled and leave the application running for the
    // tests below.
    imager.allowClose = false;
    QCOMPARE(PProcessCommand(FourCC("quit")), int(PESuserCanceled));
    QCOMPARE(Recorded(DMCtrace), std::string("User cancelled application quit"));
  }

  void getInputAnswered_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("rlen");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("result");
    // Blanks at both ends go first, then the tab inside becomes a question mark, so "  a\tb  "
    // gives "a?b".
    QTest::newRow("trimmed, controls replaced") << "  a\tb  " << 130 << 16 << "ok  "
                                                << "a?b";
    // Text in any language is kept byte for byte; the limit counts bytes.
    QTest::newRow("utf-8 kept") << QString::fromUtf8("Z\u00fcrich \u6771\u4eac") << 130 << 16
                                << "ok  " << QString::fromUtf8("Z\u00fcrich \u6771\u4eac");
    // Six Greek letters take two bytes each, 12 in all. With the terminator that is 13, one more
    // than the limit of 12, so the answer is a cancel and the buffer keeps "old". The row above
    // needs 14 bytes plus one and fits in 16.
    QTest::newRow("utf-8 too long")
        << QString::fromUtf8("\u0395\u03bb\u03bb\u03ac\u03b4\u03b1") << 130 << 12 << "not!"
        << "old";
    QTest::newRow("too long") << "abcdef" << 130 << 4 << "not!"
                              << "old";
    // Cancelling still copies the typed text into the buffer, so a caller must go by the returned
    // code and not by the buffer.
    QTest::newRow("cancel") << "new" << 131 << 16 << "not!"
                            << "new";
  }
  void getInputAnswered() {
    QFETCH(QString, typed);
    QFETCH(int, button);
    QFETCH(int, rlen);
    QFETCH(QString, answer);
    QFETCH(QString, result);
    // Must be at least as large as the largest rlen in the rows, which is 16.
    char buf[16] = "old";
    QString shown;
    Later([&] {
      auto *edit = qobject_cast<QLineEdit *>(Widget(gInputWindow, "inpt", 129));
      // Records the text and the selected part together. "old|old" means that the preset is fully
      // selected, so typing replaces it.
      shown = edit->text() + "|" + edit->selectedText();
      edit->setText(typed);
      Button(gInputWindow, "inpt", button)->click();
    });
    PCode r = getInput(buf, rlen, "Title:");
    QCOMPARE(QString::fromStdString(FourCCText(r)), answer);
    QCOMPARE(shown, QString("old|old"));
    QCOMPARE(qobject_cast<QLabel *>(Widget(gInputWindow, "inpt", 128))->text(), QString("Title:"));
    QCOMPARE(QString(buf), result);
    QVERIFY(!gInputWindow->IsVisible());
    // A buffer without room is refused before the dialog opens. No answer is queued here, so a
    // dialog would wait for ever.
    QCOMPARE(getInput(buf, 0), PCode(-1));
  }

  void confirmAnswered() {
    Later([] { Button(gConfirmWindow, "cfrm", 131)->click(); });
    QCOMPARE(confirmDialog("Do you wish to save this image?", "Don't Save"), FourCC("othr"));
    QCOMPARE(Button(gConfirmWindow, "cfrm", 131)->text(), QString("Don't Save"));
    Later([] {
      // Without a text for the third button, the dialog hides it, even though the call before had
      // shown it.
      QVERIFY(Button(gConfirmWindow, "cfrm", 131)->isHidden());
      Button(gConfirmWindow, "cfrm", 129)->click();
    });
    QCOMPARE(confirmDialog(), kAnswerOK);
    QCOMPARE(qobject_cast<QLabel *>(Widget(gConfirmWindow, "cfrm", 128))->text(),
             QString("Are you sure?"));
    // A volume mounted meanwhile ends the wait: neither OK nor Cancel.
    Later([] {
      PEvent ev;
      ev.cls = PECvolume;
      ev.kind = PEKmounted;
      AppEventHandler(ev);
    });
    QCOMPARE(confirmDialog("Insert the disk"), PCode(0));
    QVERIFY(!gConfirmWindow->IsVisible());
    // The mount also makes the browser redisplay, once, counted from the zero set by init.
    QCOMPARE(browser.redisplays, 1);
    // Closing the window answers as Cancel.
    Later([] { Win(gConfirmWindow)->Host()->close(); });
    QCOMPARE(confirmDialog(), kAnswerCancel);
  }

  // Positions are zero-based in the code and one-based on screen: oldp 2 shows "3", and typing "3"
  // gives 2. An oldp outside the range, such as -1 or 9, presets "1".
  void positionAnswered_data() {
    QTest::addColumn<int>("oldp");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("result");
    QTest::newRow("third") << 2 << "3"
                           << "3" << 2;
    // A trailing blank is accepted, and 5 is the last of the five places, index 4.
    QTest::newRow("last") << -1 << "1"
                          << "5 " << 4;
    QTest::newRow("zero") << 9 << "1"
                          << "0" << -1;
    QTest::newRow("beyond") << 0 << "1"
                            << "6" << -1;
    QTest::newRow("not a digit") << 0 << "1"
                                 << "x2" << -1;
  }
  void positionAnswered() {
    QFETCH(int, oldp);
    QFETCH(QString, preset);
    QFETCH(QString, typed);
    QFETCH(int, result);
    QString shown;
    Later([&] {
      auto *edit = qobject_cast<QLineEdit *>(Widget(gPositionWindow, "posn", 129));
      shown = edit->text();
      edit->setText(typed);
      Button(gPositionWindow, "posn", 131)->click();
    });
    // The first argument is the highest index, not the count, so 4 gives the label "of 5".
    QCOMPARE(positionDialog(4, oldp), result);
    QCOMPARE(shown, preset);
    QCOMPARE(qobject_cast<QLabel *>(Widget(gPositionWindow, "posn", 130))->text(), QString("of 5"));
    // The test presses the same button in each row, so an invalid number alone turns the response
    // into Cancel.
    if (result < 0) QCOMPARE(gConfirmResponse, kAnswerCancel);
  }

  void positionWithoutPlaces() {
    // With a single place there is nothing to choose, so the call must return without a dialog; no
    // answer is queued.
    QCOMPARE(positionDialog(0, 0), -1);
    QVERIFY(!gPositionWindow->IsVisible());
  }

  void optionsAnswered() {
    // A bit in both masks closes its option. With every bit in both there is nothing to ask, and
    // the window never opens.
    QCOMPARE(optionsDialog(gSaveWindow, ~0u, ~0u, false), 0);
    QVERIFY(!gSaveWindow->IsVisible());
    // Option 3 preset on, 4 preset off, 5 closed, 6 open as it was.
    unsigned setM = 8 | 32, clrM = 16 | 32;
    Later([] {
      QVERIFY(!Button(gSaveWindow, "optn", 133)->isEnabled());
      QVERIFY(Button(gSaveWindow, "optn", 134)->isEnabled());
      Button(gSaveWindow, "optn", 134)->click();
      Button(gSaveWindow, "save", 130)->click();
    });
    // Option 3 was preset on and the click turns option 6 on, so the result is 8 + 64 = 72. The
    // closed option 5 adds nothing.
    QCOMPARE(optionsDialog(gSaveWindow, setM, clrM, true), 8 | 64);
    QVERIFY(!gSaveWindow->IsVisible());
    Later([] { Button(gSaveWindow, "save", 131)->click(); });
    QCOMPARE(optionsDialog(gSaveWindow, setM, clrM, false), -1);
  }

  void progressCancel() {
    QVERIFY(reportProgress("Adding records", 0));
    QVERIFY(gProgressWindow->IsVisible());
    // A null title keeps the one given at the start of the operation.
    QVERIFY(reportProgress(nullptr, 40));
    QCOMPARE(qobject_cast<QLabel *>(Widget(gProgressWindow, "prgs", 128))->text(),
             QString("Adding records"));
    // The click is delivered while the next report handles events, and that report returns false
    // to tell the caller to stop.
    Later([] { Button(gProgressWindow, "prgs", 130)->click(); });
    QVERIFY(!reportProgress(nullptr, 150));  // clamped to 100, cancelled
    QVERIFY(!gProgressWindow->IsVisible());
    QVERIFY(reportProgress("Again", 0));  // a new operation starts afresh
    QVERIFY(reportProgress("Again", 100));
  }

  // A termination request answers whatever dialog is up as Cancel, and a
  // running operation's progress report as "stop".
  void terminationCancelsDialogs() {
    // Each request answers what is up at that moment, so one is queued anew before every dialog.
    Later(PAppCancelDialogs);
    QCOMPARE(confirmDialog("Do you wish to save this image?", "Don't Save"), kAnswerCancel);
    QVERIFY(!gConfirmWindow->IsVisible());
    char buf[16] = "old";
    Later(PAppCancelDialogs);
    QCOMPARE(getInput(buf, sizeof buf), kAnswerCancel);
    QVERIFY(!gInputWindow->IsVisible());
    Later(PAppCancelDialogs);
    QCOMPARE(positionDialog(4, 1), -1);
    QVERIFY(reportProgress("Adding records", 0));
    Later(PAppCancelDialogs);
    QVERIFY(!reportProgress(nullptr, 50));
    QVERIFY(!gProgressWindow->IsVisible());
  }

  void oneAlertPerSeverity() {
    alertsShown = 0;
    DMESSAGE(DMCinput, "No such album");
    QCOMPARE(alertsShown, 1);
    QCOMPARE(qobject_cast<QLabel *>(Widget(gAlertWindow, "alrt", 128))->text(),
             QString("No such album"));
    // The same class again, or a milder one, raises no alert after the first. Only the more severe
    // DMCresource does, which brings the count to 2.
    DMESSAGE(DMCinput, "Still no album");
    DMESSAGE(DMCwarning, "Skipped one");
    QCOMPARE(alertsShown, 1);
    DMESSAGE(DMCresource, "Cannot open the catalog");
    QCOMPARE(alertsShown, 2);
    QCOMPARE(gAlertLastClass, DMCresource);
    QCOMPARE(postAlert(""), 0);
  }

  // A status message after a warning that was not alerted flashes the
  // warning first.
  void statusFlashesWarning() {
    auto *status = qobject_cast<QLabel *>(Widget(gMainWindow, "pict", 132));
    DMESSAGE(DMCwarning, "Skipped 2 files");
    QStringList seen;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
      // Notes the text only when it changes, so each entry is one phase of the flashing and not
      // one tick. showMessage runs events while it flashes, which lets the sampler fire.
      if (seen.isEmpty() || seen.last() != status->text()) seen << status->text();
    });
    sampler.start(10);
    showMessage("Added 3 records");
    sampler.stop();
    QCOMPARE(status->text(), QString("Added 3 records"));
    QVERIFY2(seen.count("Skipped 2 files") >= 4, qPrintable(seen.join('/')));
    QVERIFY(seen.count("") >= 4);
    QVERIFY(Widget(gMainWindow, "pict", 133)->isHidden());
    showMessage("Loading", true);
    QVERIFY(!Widget(gMainWindow, "pict", 133)->isHidden());
    // Forgets the earlier warning, so echoAction writes its text without flashing first. A count
    // of 1 gives the singular "record".
    dmessage_last_class = DMCnerr;
    echoAction("Added", 1);
    QCOMPARE(status->text(), QString("Added 1 record"));
    QCOMPARE(Recorded(DMCinfo), std::string("Added 1 record"));
  }

  void idleImprovementSequence() {
    // Two steps with work and a third that finds none make the three calls checked below. The
    // imager is then asked once for each neighbour before the sequence is done.
    browser.improveSteps = 2;
    imager.images = 3;
    idleImprovements(0.01);
    QVERIFY(idleTimerArmed());
    QTRY_COMPARE(gImproveWhat, ImproveDone);
    QCOMPARE(browser.improveCalls, 3);
    QCOMPARE(imager.next, 1);
    QCOMPARE(imager.prev, 1);
    QVERIFY(!idleTimerArmed());
    // Any event reaching a window handler cancels the timer.
    idleImprovements(5);
    QVERIFY(idleTimerArmed());
    PEvent ev;
    ev.cls = PECwindow;
    ev.kind = PEKgetMinSize;
    QCOMPARE(gMainWindow->SendEvent(ev), int(PEShandled));
    QCOMPARE(ev.minSize, gMainDrawer->minsize);
    QVERIFY(!idleTimerArmed());
  }

  void mainLayoutFollowsResize() {
    gMainDrawer->Show(true);
    PControl *tabs = gMainWindow->GetControl(FourCC("pict"), 128);
    PControl *status = gMainWindow->GetControl(FourCC("pict"), 132);
    PControl *add = gMainWindow->GetControl(FourCC("pict"), 138);
    // Bounds are read only after pending events and a redraw, since the layout is worked out
    // there.
    QApplication::processEvents();
    gMainDrawer->Redraw();
    PRect t0 = tabs->GetBounds(), s0 = status->GetBounds(), a0 = add->GetBounds();
    PRect w0 = gMainWindow->GetContentBounds();
    gMainWindow->SetContentSize(w0.Width() + 200, w0.Height() + 100);
    QApplication::processEvents();
    gMainDrawer->Redraw();
    PRect w1 = gMainWindow->GetContentBounds();
    // The growth is measured, not assumed to be 200 by 100, because the window may not get the
    // exact size it asked for.
    int dw = w1.Width() - w0.Width(), dh = w1.Height() - w0.Height();
    QVERIFY(dw > 0 && dh > 0);
    PRect t1 = tabs->GetBounds(), s1 = status->GetBounds(), a1 = add->GetBounds();
    // Extra height goes to the tabs and extra width to the status line, while the add button moves
    // along with the right edge.
    QCOMPARE(t1.Width(), t0.Width());
    QCOMPARE(t1.Height(), t0.Height() + dh);
    QCOMPARE(s1.Width(), s0.Width() + dw);
    QCOMPARE(a1.left, a0.left + dw);
    QCOMPARE(a1.top, a0.top);
    // Smaller than the layout allows, so the window must stop at the drawer's minimum size.
    gMainWindow->SetContentSize(200, 200);
    gMainDrawer->Redraw();
    PRect w2 = gMainWindow->GetContentBounds();
    QVERIFY(w2.Width() >= gMainDrawer->minsize.h && w2.Height() >= gMainDrawer->minsize.v);
    QVERIFY(gMainDrawer->minsize.v >= 425);
  }

  // A folder becomes the browser's source and ends the request (the
  // catalog after it is not tried); an image without an image window, and
  // a path that leads nowhere, are refused aloud.
  void documentsOpened() {
    const std::string folder = dir->path().string() + "/docs";
    QVERIFY(mkdir(folder.c_str(), 0755) == 0);
    // Clears what earlier tests recorded in this class, so that the empty record checked below
    // proves the missing catalog was not tried.
    dmessage_record[DMCresource] = nullptr;
    QCOMPARE(openDocuments({folder, "/nowhere/a.ctg"}), 0);
    QVERIFY(gMainContext->IsFolderView());
    QCOMPARE(std::string(gMainContext->SourceText()), folder);
    QCOMPARE(Recorded(DMCresource), "");
    const std::string image = folder + "/x.jpg";
    // Only the file's existence matters; it stays empty.
    QVERIFY(close(open(image.c_str(), O_CREAT | O_WRONLY, 0644)) == 0);
    // Stands for having no image window. init installs the fake again before the next test.
    gImager = nullptr;
    // The result is 0 for refused documents too, so only the recorded message tells them apart
    // from an opened one.
    QCOMPARE(openDocuments({image}), 0);
    QCOMPARE(Recorded(DMCinput), "Cannot open image '" + image + "': there is no image window");
    QCOMPARE(openDocuments({folder + "/gone.jpg"}), 0);
    QCOMPARE(Recorded(DMCinput),
             "Cannot open '" + folder + "/gone.jpg': No such file or directory");
  }

  // Closing the catalog window with no image window open quits.
  void closingMainWindowQuits() {
    gImageWindow->Show(false);
    // The window closes before the loop is running, so the request to quit must still take effect
    // once RunEventLoop starts.
    Win(gMainWindow)->Host()->close();
    QVERIFY(!gMainWindow->IsVisible());
    // If the quit never comes, the loop ends with 1 after three seconds and the comparison fails
    // instead of hanging.
    QTimer::singleShot(3000, qApp, [] { QCoreApplication::exit(1); });  // guard
    QCOMPARE(gPlatform->RunEventLoop(), 0);
  }
};

// Creates the application object before the test object, as the windows and the timers tied to
// qApp require.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
