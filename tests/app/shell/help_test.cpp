// The Help command ("phlp") opens the help page of the window in front: the
// page beside the help index that belongs to that window, or the index when
// the window has none or its page is missing. The desktop's viewer is
// replaced by a handler that records the file asked for.
#include <sys/stat.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <fstream>
#include <memory>

#include "appfix.h"
#include "core/commands/pcodes.h"
#include "core/commands/pcommands.h"
#include "testutil.h"

// Takes the place of the desktop's viewer for file: URLs.
class ViewerStandIn : public QObject {
  Q_OBJECT
 public:
  QStringList opened;
 public slots:
  void open(const QUrl &url) { opened << url.toLocalFile(); }
};

class HelpTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  ViewerStandIn viewer;

  std::string Page(const char *name) const { return dir->file(std::string("help/") + name); }

  // The file the Help command asks the viewer to show, with w in front
  // ("not in front" when w never came to the front).
  QString HelpFor(PWindow *w) {
    w->Show(true);
    w->Select();
    if (!QTest::qWaitFor([w] { return gPlatform->FrontWindow() == w; }, 5000))
      return "not in front";
    viewer.opened.clear();
    PProcessCommand(kCmdPhlp);
    return viewer.opened.value(0);
  }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    appfix::StartApp(dir->path().string());
    QDesktopServices::setUrlHandler("file", &viewer, "open");
    QVERIFY(mkdir(dir->file("help").c_str(), 0700) == 0);
    // The image window's page is left out: its window gets the index.
    for (const char *p : {"index.html", "browser.html", "info-window.html"})
      std::ofstream(Page(p)) << "<html></html>\n";
    gHelpIndex = Page("index.html");
  }
  void cleanupTestCase() {
    QDesktopServices::unsetUrlHandler("file");
    appfix::StopApp();
  }

  void pageOfTheFrontWindow() {
    struct Case {
      PWindow *window;
      const char *page;
    } cases[] = {
        {gMainWindow, "browser.html"}, {gInfoWindow, "info-window.html"},
        {gImageWindow, "index.html"},  // its page is missing
        {gAboutWindow, "index.html"},  // no page of its own
        {gMainWindow, "browser.html"},
    };
    for (const Case &c : cases) QCOMPARE(HelpFor(c.window), QString::fromStdString(Page(c.page)));
    gInfoWindow->Show(false);
    gAboutWindow->Show(false);
    gImageWindow->Show(false);
  }

  // The project's own help pages: each main window has a page of its own
  // there, and every link between the pages leads to a page that exists.
  void theShippedPages() {
    const std::string saved = gHelpIndex;
    const QString docs = QStringLiteral(OSTRAVUE_SOURCE_DOCS);
    gHelpIndex = (docs + "/index.html").toStdString();
    for (PWindow *w : {gMainWindow, gImageWindow, gInfoWindow}) {
      const QString page = HelpFor(w);
      QVERIFY2(page.startsWith(docs + "/") && !page.endsWith("/index.html"),
               qPrintable(QString::fromStdString(w->Name()) + ": " + page));
    }
    gInfoWindow->Show(false);
    gImageWindow->Show(false);
    gHelpIndex = saved;

    const QRegularExpression href(R"(href="([^"#:]+)(#[^"]*)?")");
    for (const QFileInfo &f : QDir(docs).entryInfoList({"*.html"})) {
      QFile in(f.filePath());
      QVERIFY(in.open(QIODevice::ReadOnly));
      const QString text = QString::fromUtf8(in.readAll());
      for (auto it = href.globalMatch(text); it.hasNext();) {
        const QString target = it.next().captured(1);
        QVERIFY2(QFile::exists(docs + "/" + target), qPrintable(f.fileName() + " -> " + target));
      }
    }
  }

  // The keyboard page lists every key equivalent of the menus.
  void theKeyboardPage() {
    QFile in(QStringLiteral(OSTRAVUE_SOURCE_DOCS "/keyboard.html"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    QStringList missing;
    for (const PCommandInfo *ci = gCommandTable; ci->title; ++ci)
      if (ci->code && ci->keys && !text.contains(QString("<kbd>%1</kbd>").arg(ci->keys)))
        missing << QString("%1 (%2)").arg(ci->keys, QString::fromUtf8(ci->title));
    QVERIFY2(missing.isEmpty(), qPrintable("keys the keyboard page lacks: " + missing.join(", ")));
  }

  void noHelpPages() {
    const std::string saved = gHelpIndex;
    gHelpIndex.clear();
    QVERIFY(HelpFor(gMainWindow).isEmpty());
    QVERIFY(dmessage_record[DMCresource]);
    QVERIFY(strstr(dmessage_record[DMCresource], "Cannot open help pages"));
    gHelpIndex = saved;
  }
};

QTEST_MAIN(HelpTest)
#include "help_test.moc"
