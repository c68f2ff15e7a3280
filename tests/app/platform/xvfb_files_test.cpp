// The real ostravue on a virtual X server (Xvfb), driven as a new user
// would drive it, by the keys of its menus: started with a folder of
// photographs, it shows them as thumbnails; New Catalog makes a catalog in
// the home folder (the save dialog's default name, the uniqueness question
// answered), Open Folder brings the folder back from the pictures folder
// where the dialog starts, and Add to Catalog stores the photographs with
// the subject proposed. ostravue-cli then reads the catalog back.
//
// A second case starts ostravue without documents and then starts it again
// with the folder: the second start hands the folder to the first and ends,
// and the first shows the photographs.
//
// Keys go through the X server's test extension, loaded at run time (the
// cases are skipped where its library is missing).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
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

const QRgb kColours[] = {qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(50, 70, 220)};

int Near(const QImage &img, QRgb c) {
  int n = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) {
      QRgb p = img.pixel(x, y);
      if (std::abs(qRed(p) - qRed(c)) + std::abs(qGreen(p) - qGreen(c)) +
              std::abs(qBlue(p) - qBlue(c)) <
          40)
        ++n;
    }
  return n;
}

bool ThumbnailsShown(const QImage &img) {
  for (QRgb c : kColours)
    if (Near(img, c) < 200) return false;
  return true;
}

// The catalog's dump: its header line and one line per record.
QStringList Dump(const std::string &catalog) {
  QProcess cli;
  cli.start(OSTRAVUE_CLI, {"catalog", "dump", QString::fromStdString(catalog)});
  if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {"dump failed"};
  QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n');
  lines.removeAll(QString());
  return lines;
}

// The values of column name in the records of a dump.
QStringList Column(const QStringList &dump, const QString &name) {
  QStringList out;
  if (dump.isEmpty()) return out;
  const int col = dump[0].split('\t').indexOf(name);
  for (int i = 1; i < dump.size(); ++i) {
    const QStringList f = dump[i].split('\t');
    QString v = col >= 0 && col < f.size() ? f[col] : "";
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    out << v;
  }
  out.sort();
  return out;
}

}  // namespace

class XvfbFilesTest : public QObject {
  Q_OBJECT

  QProcess server;
  QString dpy;
  std::unique_ptr<QGuiApplication> gui;

  QProcessEnvironment Env(const std::string &home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", dpy);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home));
    // The instance socket in a folder of this run's own.
    const QString run = QString::fromStdString(home) + "/run";
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", run);
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_STATE_HOME");
    env.remove("XDG_CACHE_HOME");
    env.remove("XDG_CONFIG_DIRS");
    return env;
  }

  void Launch(QProcess &app, const std::string &home, const QStringList &args) {
    app.setProcessEnvironment(Env(home));
    app.setWorkingDirectory(QString::fromStdString(home));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(OSTRAVUE_APP, args);
    QVERIFY2(app.waitForStarted(10000), "ostravue did not start");
  }

  static QImage Shot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  // Waits until the screen shows the photographs; the screen then.
  static QImage WaitForThumbnails(QProcess &app, int ms) {
    QElapsedTimer t;
    t.start();
    QImage shot = Shot();
    while (t.elapsed() < ms && app.state() == QProcess::Running && !ThumbnailsShown(shot)) {
      QThread::msleep(200);
      shot = Shot();
    }
    return shot;
  }

  // Waits until the screen differs from before and then holds still.
  static QImage Settled(QProcess &app, const QImage &before) {
    QElapsedTimer t;
    t.start();
    QImage now = Shot(), last;
    while (t.elapsed() < 20000 && app.state() == QProcess::Running && now == before) {
      QThread::msleep(100);
      now = Shot();
    }
    while (t.elapsed() < 30000 && app.state() == QProcess::Running && now != last) {
      last = now;
      QThread::msleep(400);
      now = Shot();
    }
    return now;
  }

  // Three photographs in the home's pictures folder.
  static std::string Pictures(const testutil::TempDir &home) {
    const std::string pics = home.path().string() + "/Pictures";
    if (!QDir().mkpath(QString::fromStdString(pics))) return std::string();
    for (int i = 0; i < 3; ++i)
      if (!WriteFlatJpeg(pics + "/p" + std::to_string(i) + ".jpg", 400, 300, kColours[i]))
        return std::string();
    return pics;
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
    static char arg0[] = "app_xvfb_files_test";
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

  void folderToCatalog() {
    XKeys keys;
    if (!keys.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home;
    const std::string pics = Pictures(home);
    QVERIFY(!pics.empty());
    QProcess app;
    Launch(app, home.path().string(), {QString::fromStdString(pics)});
    QImage shot = WaitForThumbnails(app, 60000);
    QVERIFY2(ThumbnailsShown(shot), "the folder's photographs never showed");

    // New Catalog: the save dialog's default name in the home folder, and
    // the uniqueness question answered OK. The empty catalog shows.
    QVERIFY(keys.Chord({"Control_L", "n"}));
    shot = Settled(app, shot);
    QVERIFY(keys.Chord({"Return"}));
    shot = Settled(app, shot);
    QVERIFY(keys.Chord({"Return"}));
    shot = Settled(app, shot);
    const std::string catalog = home.path().string() + "/Untitled.ctg";
    QVERIFY2(QFile::exists(QString::fromStdString(catalog)), "no catalog was made");
    QVERIFY(!ThumbnailsShown(shot));

    // Open Folder: the dialog starts in the pictures folder; choosing it
    // brings the photographs back.
    QVERIFY(keys.Chord({"Control_L", "Shift_L", "o"}));
    shot = Settled(app, shot);
    QVERIFY(keys.Chord({"Return"}));
    shot = WaitForThumbnails(app, 30000);
    QVERIFY2(ThumbnailsShown(shot), "the folder did not load from the folder dialog");

    // Add to Catalog, taking the subject proposed (the folder's name).
    QVERIFY(keys.Chord({"Control_L", "d"}));
    shot = Settled(app, shot);
    QVERIFY(keys.Chord({"Return"}));
    Settled(app, shot);
    QVERIFY(keys.Chord({"Control_L", "q"}));
    QVERIFY2(app.waitForFinished(60000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    const QStringList dump = Dump(catalog);
    QCOMPARE(Column(dump, "File"), (QStringList{"p0.jpg", "p1.jpg", "p2.jpg"}));
    QCOMPARE(Column(dump, "Subject"), (QStringList{"Pictures", "Pictures", "Pictures"}));
  }

  void handsPathsToTheRunningOne() {
    testutil::TempDir home;
    const std::string pics = Pictures(home);
    QVERIFY(!pics.empty());
    QProcess first;
    Launch(first, home.path().string(), {});
    QElapsedTimer t;
    t.start();
    const QString socketDir = QString::fromStdString(home.path().string()) + "/run/ostravue";
    while (t.elapsed() < 30000 && QDir(socketDir).entryList(QDir::System).isEmpty())
      QThread::msleep(100);
    QVERIFY2(!QDir(socketDir).entryList(QDir::System).isEmpty(), "the first start never listened");
    QVERIFY(!ThumbnailsShown(Shot()));

    // The second start, from another folder with a relative path, ends at
    // once and the first shows the folder.
    QProcess second;
    second.setProcessEnvironment(Env(home.path().string()));
    second.setWorkingDirectory(QString::fromStdString(home.path().string()));
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(OSTRAVUE_APP, {"Pictures"});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QImage shot = WaitForThumbnails(first, 30000);
    QVERIFY2(ThumbnailsShown(shot), "the running instance did not show the folder handed to it");
    QVERIFY(first.state() == QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
  }
};

QTEST_APPLESS_MAIN(XvfbFilesTest)
#include "xvfb_files_test.moc"
