// Starts the real ostravue binary on a virtual X server (Xvfb), waits for
// its main window, saves a screenshot into the build folder and asks it to
// quit. Fails on a crash, on a window that never appears, on an empty
// picture and on an unclean quit.
#include <signal.h>
#include <sys/stat.h>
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

#include "testutil.h"

namespace {

// Distinct colours among a sample of the picture's pixels.
int Colours(const QImage &img) {
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 7) seen.insert(img.pixel(x, y));
  return seen.size();
}

}  // namespace

class XvfbTest : public QObject {
  Q_OBJECT

 private slots:
  void startsAndQuits() {
    QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) QSKIP("Xvfb is not installed (scripts/install-deps installs xvfb)");

    // A free display: the first number whose server comes up.
    QProcess server;
    int display = -1;
    for (int n = 90 + getpid() % 50; n < 200 && display < 0; ++n) {
      QString sock = QString("/tmp/.X11-unix/X%1").arg(n);
      if (QFile::exists(sock) || QFile::exists(QString("/tmp/.X%1-lock").arg(n))) continue;
      server.start(xvfb,
                   {QString(":%1").arg(n), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
      if (!server.waitForStarted(5000)) QFAIL("Xvfb did not start");
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 10000 && server.state() == QProcess::Running && !QFile::exists(sock))
        QThread::msleep(50);
      if (server.state() == QProcess::Running && QFile::exists(sock))
        display = n;
      else
        server.waitForFinished(2000);
    }
    QVERIFY2(display >= 0, "no display number was free for Xvfb");
    auto stopServer = qScopeGuard([&] {
      server.terminate();
      server.waitForFinished(5000);
    });
    QString dpy = QString(":%1").arg(display);

    testutil::TempDir home;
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
    app.start(OSTRAVUE_APP, {});
    QVERIFY2(app.waitForStarted(10000), "ostravue did not start");

    // This process looks at the same server to take the pictures.
    qputenv("DISPLAY", dpy.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char arg0[] = "app_xvfb_test";
    char *argv[] = {arg0, nullptr};
    QGuiApplication gui(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);

    QImage shot;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue ended before its window appeared");
      shot = screen->grabWindow(0).toImage();
      if (Colours(shot) >= 8) break;
      QThread::msleep(250);
    }
    QVERIFY2(Colours(shot) >= 8, "the main window never appeared");
    QThread::msleep(1000);  // let it finish drawing
    QVERIFY2(app.state() == QProcess::Running, "ostravue crashed after showing its window");
    shot = screen->grabWindow(0).toImage();
    QString file = QStringLiteral(OSTRAVUE_BUILD_DIR "/ostravue-xvfb.png");
    QVERIFY2(shot.save(file), qPrintable("cannot save " + file));
    QVERIFY2(Colours(shot) >= 8, "the screenshot is empty");

    // A termination request quits cleanly and saves the preferences.
    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(QFile::exists(QString::fromStdString(home.path().string()) +
                          "/.config/ostravue/preferences"));
  }
};

QTEST_APPLESS_MAIN(XvfbTest)
#include "xvfb_test.moc"
