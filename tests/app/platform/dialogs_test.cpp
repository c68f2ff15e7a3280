// The prompts, alerts and option windows are dialogs of the window they
// ask for: flagged as dialogs, window-modal, transient for that window and
// centred on it while shown; Return and Escape answer with the default and
// the cancel button; once closed, the keyboard focus is back in the window
// that asked.
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>

#include "catalog/pcontext.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/papp.h"
#include "platform/qtplatform.h"
#include "testutil.h"

namespace {

QtWindow *Win(PWindow *w) {
  return static_cast<QtWindow *>(w);
}

void Later(std::function<void()> f) {
  QTimer::singleShot(0, qApp, std::move(f));
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    setenv("HOME", dir->path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    gPlatform = new QtPlatform;
    PBrowser::quiet = true;
    QCOMPARE(PAppStart({"-"}), 0);
    dmessage_alert = nullptr;
  }

  void cleanupTestCase() {
    PAppShutdown();
    DonePreferences();
    delete gMainContext;
    gMainContext = nullptr;
    delete gPlatform;
    gPlatform = nullptr;
    dir.reset();
  }

  void init() {
    gMainWindow->Select();
    QTRY_VERIFY(gPlatform->FrontWindow() == gMainWindow);
  }

  // Each dialog shown over the catalog window is its modal dialog there.
  void dialogOfItsWindow_data() {
    QTest::addColumn<QString>("form");
    for (const char *f :
         {"InputWindow", "ConfirmWindow", "PositionWindow", "ProgressWindow", "SaveWindow",
          "HDRWindow", "DateWindow", "WebWindow", "ShowWindow", "AlertWindow"})
      QTest::newRow(f) << QString(f);
  }
  void dialogOfItsWindow() {
    QFETCH(QString, form);
    PWindow *dialogs[] = {gInputWindow, gConfirmWindow, gPositionWindow, gProgressWindow,
                          gSaveWindow,  gHDRWindow,     gDateWindow,     gWebWindow,
                          gShowWindow,  gAlertWindow};
    QtWindow *d = nullptr;
    for (PWindow *w : dialogs)
      if (Win(w)->Host()->objectName() == form) d = Win(w);
    QVERIFY(d);
    QMainWindow *host = d->Host(), *main = Win(gMainWindow)->Host();
    QVERIFY(host->windowFlags() & Qt::Dialog);
    QCOMPARE(host->windowModality(), Qt::WindowModal);
    d->Show(true);
    QVERIFY(host->isVisible());
    QVERIFY(host->windowHandle());
    QCOMPARE(host->windowHandle()->transientParent(), main->windowHandle());
    QCOMPARE(host->frameGeometry().center(), main->frameGeometry().center());
    d->Show(false);
    QVERIFY(!host->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), main);
  }

  // The catalog and image windows, the information window and the about
  // box stay windows of their own.
  void windowsStayWindows() {
    for (PWindow *w : {gMainWindow, gImageWindow, gInfoWindow, gAboutWindow}) {
      QVERIFY(!Win(w)->IsDialog());
      QCOMPARE(Win(w)->Host()->windowModality(), Qt::NonModal);
    }
  }

  // Return presses the default button, Escape the cancel button, and the
  // focus comes back to the widget of the asking window that had it.
  void returnAndEscape_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("answer");
    QTest::newRow("Return") << int(Qt::Key_Return) << uint(kAnswerOK);
    QTest::newRow("Enter") << int(Qt::Key_Enter) << uint(kAnswerOK);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << uint(kAnswerCancel);
  }
  void returnAndEscape() {
    QFETCH(int, key);
    QFETCH(uint, answer);
    QMainWindow *main = Win(gMainWindow)->Host();
    QWidget *focus = Win(gMainWindow)->FindWidget(FourCC("pict"), 134);
    QVERIFY(focus);
    focus->setFocusPolicy(Qt::StrongFocus);
    focus->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focus);
    QMainWindow *asked = Win(gConfirmWindow)->Host();
    Later([&] {
      QTRY_VERIFY(asked->isVisible());
      QTRY_COMPARE(QApplication::activeWindow(), asked);
      QTest::keyClick(asked, Qt::Key(key));
    });
    QCOMPARE(uint(confirmDialog("Go on?")), answer);
    QVERIFY(!asked->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), main);
    QTRY_COMPARE(QApplication::focusWidget(), focus);
  }

  // A text prompt: Return answers OK with the text typed.
  void inputReturn() {
    QMainWindow *asked = Win(gInputWindow)->Host();
    Later([&] {
      QTRY_VERIFY(asked->isVisible());
      QTRY_COMPARE(QApplication::activeWindow(), asked);
      auto *field = qobject_cast<QLineEdit *>(Win(gInputWindow)->FindWidget(FourCC("inpt"), 129));
      QVERIFY(field);
      field->setText("Spring");
      QTest::keyClick(asked, Qt::Key_Return);
    });
    char resp[64] = "";
    QCOMPARE(getInput(resp, sizeof resp, "Title"), kAnswerOK);
    QCOMPARE(std::string(resp), "Spring");
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
