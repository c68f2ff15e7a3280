// The information window end to end: the real ostravue binary on a virtual
// X server (Xvfb) with a catalog of two pictures made by ostravue-cli. By
// the keyboard alone, as a person would: select all, open the information
// window, press its Keyword button (Alt+K), type a keyword into the add
// place and press Return; then quit and read the catalog back with
// ostravue-cli: exactly one record, the one shown, has the new keyword.
//
// The keys are sent through the X server's test extension, loaded at run
// time (the case is skipped where the library or Xvfb is missing).
#include <dlfcn.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"
#include "testutil.h"
#include "xvfbfix.h"

namespace {

using xvfbfix::StartServer;
using xvfbfix::WriteFlatJpeg;
using XKeys = xvfbfix::XInput;

// The catalog's records as ostravue-cli dumps them: for each, the file
// name and the keyword column's text.
QList<QPair<QString, QString>> DumpedKeywords(const std::string &catalog) {
  QProcess cli;
  cli.start(OSTRAVUE_CLI, {"catalog", "dump", QString::fromStdString(catalog)});
  if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {{"dump failed", ""}};
  const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n');
  if (lines.isEmpty()) return {};
  const QStringList names = lines[0].split('\t');
  const int file = names.indexOf("File"), keyword = names.indexOf("Keyword");
  QList<QPair<QString, QString>> out;
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList f = lines[i].split('\t');
    if (f.size() < 2) continue;
    out.append({file >= 0 && file < f.size() ? f[file] : "",
                keyword >= 0 && keyword < f.size() ? f[keyword] : ""});
  }
  return out;
}

int Colours(const QImage &img) {
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 7) seen.insert(img.pixel(x, y));
  return seen.size();
}

}  // namespace

class XvfbInfoTest : public QObject {
  Q_OBJECT

  QProcess server;
  QString dpy;
  std::unique_ptr<QGuiApplication> gui;

  QImage Shot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  // Waits until the screen differs from before and then holds still for a
  // moment; the screen then.
  QImage Settled(QProcess &app, const QImage &before) {
    QElapsedTimer t;
    t.start();
    QImage now = Shot(), last;
    while (t.elapsed() < 30000 && app.state() == QProcess::Running && now == before) {
      QThread::msleep(100);
      now = Shot();
    }
    while (t.elapsed() < 30000 && app.state() == QProcess::Running && now != last) {
      last = now;
      QThread::msleep(300);
      now = Shot();
    }
    return now;
  }

  // The number of visible windows on the server whose title is title
  // (xdotool, which the test set-up installs); -1 when it cannot be asked.
  int VisibleWindows(const char *title) {
    QProcess q;
    q.start("xdotool", {"search", "--onlyvisible", "--name", QString("^%1$").arg(title)});
    if (!q.waitForFinished(10000) || q.exitStatus() != QProcess::NormalExit) return -1;
    const QByteArray out = q.readAllStandardOutput().trimmed();
    return out.isEmpty() ? 0 : int(out.count('\n')) + 1;
  }

 private slots:
  void initTestCase() {
    QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) QSKIP("Xvfb is not installed (scripts/install-deps installs xvfb)");
    const int display = StartServer(server, xvfb);
    QVERIFY2(display >= 0, "no display number was free for Xvfb");
    dpy = QString(":%1").arg(display);
    qputenv("DISPLAY", dpy.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char arg0[] = "app_xvfb_info_test";
    static char *argv[] = {arg0, nullptr};
    gui = std::make_unique<QGuiApplication>(argc, argv);
    QVERIFY(QGuiApplication::primaryScreen());
  }

  void cleanupTestCase() {
    gui.reset();
    if (server.state() != QProcess::NotRunning) {
      server.terminate();
      server.waitForFinished(5000);
    }
  }

  void setsAKeyword() {
    XKeys keys;
    if (!keys.Ready()) QSKIP("the X test extension's library is not installed");
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
      QSKIP("xdotool is not installed (scripts/install-deps installs it)");
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    QVERIFY(WriteFlatJpeg(pics + "/p0.jpg", 400, 300, qRgb(220, 40, 40)));
    QVERIFY(WriteFlatJpeg(pics + "/p1.jpg", 400, 300, qRgb(40, 200, 60)));
    const std::string catalog = home.path().string() + "/info.ctg";
    {
      QProcess cli;
      cli.start(OSTRAVUE_CLI, {"catalog", "add", QString::fromStdString(catalog),
                               QString::fromStdString(pics), "--subject", "Trip"});
      QVERIFY(cli.waitForFinished(120000));
      QCOMPARE(cli.exitCode(), 0);
    }
    for (const auto &r : DumpedKeywords(catalog))
      QVERIFY2(r.second.isEmpty(), qPrintable(r.second));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", dpy);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_STATE_HOME");
    env.remove("XDG_CACHE_HOME");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(OSTRAVUE_APP, {QString::fromStdString(catalog)});
    QVERIFY2(app.waitForStarted(10000), "ostravue did not start");
    QElapsedTimer t;
    t.start();
    QImage shot;
    while (t.elapsed() < 60000 && app.state() == QProcess::Running && Colours(shot = Shot()) < 8)
      QThread::msleep(250);
    QVERIFY2(Colours(shot) >= 8, "the main window never appeared");
    shot = Settled(app, QImage());
    // The keys go to the window under the pointer: first the catalog
    // window's browser, then the information window that opens over it.
    keys.MovePointer(600, 400);
    QVERIFY(keys.Chord({"Control_L", "a"}));
    shot = Settled(app, shot);
    QVERIFY(keys.Chord({"Control_L", "Shift_L", "i"}));
    shot = Settled(app, shot);
    keys.MovePointer(200, 300);
    QVERIFY(keys.Chord({"Alt_L", "k"}));
    shot = Settled(app, shot);
    QVERIFY(keys.Type("harbour"));
    QVERIFY(keys.Chord({"Return"}));
    shot = Settled(app, shot);
    // The information window has no menus, yet takes the commands' keys
    // while it is in front: Close Image (Ctrl+W) closes it.
    QCOMPARE(VisibleWindows("Information"), 1);
    QVERIFY(keys.Chord({"Control_L", "w"}));
    Settled(app, shot);
    QCOMPARE(VisibleWindows("Information"), 0);
    QVERIFY2(app.state() == QProcess::Running, "ostravue ended while editing");
    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    int with = 0;
    for (const auto &r : DumpedKeywords(catalog))
      if (r.second.contains("harbour")) ++with;
    QCOMPARE(with, 1);
  }
};

QTEST_APPLESS_MAIN(XvfbInfoTest)
#include "xvfb_info_test.moc"
