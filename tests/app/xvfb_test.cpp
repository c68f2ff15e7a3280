// Starts the real ostravue binary on a virtual X server (Xvfb) with a small
// catalog made by ostravue-cli from pictures written here, waits until its
// browser shows their thumbnails, saves a screenshot into the build folder
// and asks it to quit. Fails on a crash, on a window that never appears, on
// thumbnails that never show and on an unclean quit.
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
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"
#include "testutil.h"

namespace {

// The pictures' colours: flat fields that survive JPEG coding and box
// filtering, easy to find again in a screenshot.
const QRgb kColours[] = {qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(50, 70, 220),
                         qRgb(230, 200, 30)};

bool WriteFlatJpeg(const std::string &path, int w, int h, QRgb c) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < px.size(); i += 3)
    px[i] = uint8_t(qRed(c)), px[i + 1] = uint8_t(qGreen(c)), px[i + 2] = uint8_t(qBlue(c));
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = px.data();
  return JPEGwriteImage(path.c_str(), &wb) > 0;
}

// Pixels of the picture within a small distance of colour c.
int Near(const QImage &img, QRgb c) {
  int n = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) {
      QRgb p = img.pixel(x, y);
      if (std::abs(qRed(p) - qRed(c)) + std::abs(qGreen(p) - qGreen(c)) +
              std::abs(qBlue(p) - qBlue(c)) < 40)
        ++n;
    }
  return n;
}

bool AllThumbnailsShown(const QImage &img) {
  for (QRgb c : kColours)
    if (Near(img, c) < 200) return false;
  return true;
}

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
    // Four pictures, one of them upright, catalogued by the command line.
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    for (int i = 0; i < 4; ++i)
      QVERIFY(WriteFlatJpeg(pics + "/p" + std::to_string(i) + ".jpg", i == 3 ? 300 : 400,
                            i == 3 ? 400 : 300, kColours[i]));
    const std::string catalog = home.path().string() + "/trip.ctg";
    QProcess cli;
    cli.start(OSTRAVUE_CLI, {"catalog", "add", QString::fromStdString(catalog),
                             QString::fromStdString(pics), "--subject", "Trip"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);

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
    // The thumbnails: quick ones at once, real ones once the app is idle.
    while (t.elapsed() < 60000 && !AllThumbnailsShown(shot)) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue crashed after showing its window");
      QThread::msleep(250);
      shot = screen->grabWindow(0).toImage();
    }
    QString file = QStringLiteral(OSTRAVUE_BUILD_DIR "/ostravue-xvfb.png");
    QVERIFY2(shot.save(file), qPrintable("cannot save " + file));
    QVERIFY2(AllThumbnailsShown(shot), "the catalog's thumbnails never appeared");
    QVERIFY2(app.state() == QProcess::Running, "ostravue crashed after showing its thumbnails");

    // A termination request quits cleanly and saves the preferences.
    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const QString prefs =
        QString::fromStdString(home.path().string()) + "/.config/ostravue/preferences";
    QVERIFY(QFile::exists(prefs));
    // The catalog is remembered as the most recent one.
    QFile pf(prefs);
    QVERIFY(pf.open(QIODevice::ReadOnly));
    QVERIFY(pf.readAll().contains(QByteArray::fromStdString(catalog)));
  }
};

QTEST_APPLESS_MAIN(XvfbTest)
#include "xvfb_test.moc"
