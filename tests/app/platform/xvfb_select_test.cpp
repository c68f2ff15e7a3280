// The albums tab of the real ostravue on a virtual X server (Xvfb): four
// photographs of four colours in two albums, catalogued by ostravue-cli.
// With the whole catalog shown, the person clicks into the folders list,
// moves to the albums tab with Control-Tab and double-clicks the album
// "Warm"; the browser then shows exactly its two photographs (found on the
// screen by their cells and colours), and the catalog read back with
// ostravue-cli still holds every photograph in its album.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <map>
#include <memory>
#include <string>

#include "testutil.h"
#include "xvfbfix.h"

namespace {

using xvfbfix::Distance;

const QRgb kRed = qRgb(220, 40, 40), kGreen = qRgb(40, 200, 60), kBlue = qRgb(50, 70, 220),
           kYellow = qRgb(230, 200, 30);

int RunCli(const QStringList &args, QString *out = nullptr) {
  QProcess cli;
  cli.start(OSTRAVUE_CLI, args);
  if (!cli.waitForFinished(120000)) return -1;
  if (out) *out = QString::fromUtf8(cli.readAllStandardOutput());
  return cli.exitCode();
}

// The albums of each photograph as ostravue-cli dumps them, by file name.
std::map<QString, QString> DumpedAlbums(const std::string &catalog) {
  QString text;
  if (RunCli({"catalog", "dump", QString::fromStdString(catalog)}, &text) != 0) return {};
  const QStringList lines = text.split('\n');
  std::map<QString, QString> albums;
  if (lines.isEmpty()) return albums;
  const QStringList head = lines[0].split('\t');
  const int file = head.indexOf("File"), album = head.indexOf("Album");
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList f = lines[i].split('\t');
    if (file < 0 || album < 0 || f.size() <= std::max(file, album)) continue;
    QString a = f[album];
    a.remove('"');
    QString n = f[file];
    n.remove('"');
    albums[n] = a;
  }
  return albums;
}

// The top of the first white run of at least 20 pixels in column x below
// y0: the inside of a list; -1 when there is none.
int WhiteTop(const QImage &img, int x, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    int run = 0;
    while (y + run < y1 && img.pixel(x, y + run) == qRgb(255, 255, 255)) ++run;
    if (run >= 20) return y;
    y += run;
  }
  return -1;
}

}  // namespace

class XvfbSelectTest : public QObject {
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

  // Which of the colours the grid's cells show, and how many cells there
  // are.
  static QString CellColours(const QImage &img, int *ncells) {
    const std::vector<QRect> cells = xvfbfix::FindCells(img);
    *ncells = int(cells.size());
    QString seen;
    const std::pair<QRgb, char> names[] = {
        {kRed, 'r'}, {kGreen, 'g'}, {kBlue, 'b'}, {kYellow, 'y'}};
    for (const auto &n : names)
      for (const QRect &c : cells)
        if (xvfbfix::Near(img, c, n.first) * 4 * 3 > c.width() * c.height()) {
          seen += n.second;
          break;
        }
    return seen;
  }

 private slots:
  void initTestCase() {
    QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) QSKIP("Xvfb is not installed (scripts/install-deps installs xvfb)");
    const int display = xvfbfix::StartServer(server, xvfb);
    QVERIFY2(display >= 0, "no display number was free for Xvfb");
    dpy = QString(":%1").arg(display);
    qputenv("DISPLAY", dpy.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char arg0[] = "app_xvfb_select_test";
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

  void doubleClickAnAlbum() {
    xvfbfix::XInput input;
    if (!input.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    const QRgb colours[4] = {kRed, kGreen, kBlue, kYellow};
    for (int i = 0; i < 4; ++i)
      QVERIFY(
          xvfbfix::WriteFlatJpeg(pics + "/p" + std::to_string(i) + ".jpg", 400, 300, colours[i]));
    const QString catalog = QString::fromStdString(home.path().string() + "/albums.ctg");
    QCOMPARE(RunCli({"catalog", "add", catalog, QString::fromStdString(pics), "--subject", "Trip"}),
             0);
    // Warm: the red and the yellow one; Cool: the green and the blue one.
    for (const char *p : {"p0.jpg", "p3.jpg"})
      QCOMPARE(
          RunCli({"catalog", "set", catalog, "--where", QString("File=") + p, "--album", "Warm"}),
          0);
    for (const char *p : {"p1.jpg", "p2.jpg"})
      QCOMPARE(
          RunCli({"catalog", "set", catalog, "--where", QString("File=") + p, "--album", "Cool"}),
          0);
    const std::map<QString, QString> before = DumpedAlbums(catalog.toStdString());
    QCOMPARE(before.size(), size_t(4));
    QCOMPARE(before.at("p0.jpg"), QString("Warm"));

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
    app.start(OSTRAVUE_APP, {catalog});
    QVERIFY2(app.waitForStarted(10000), "ostravue did not start");

    // The whole catalog: four cells of four colours.
    QElapsedTimer t;
    t.start();
    QImage shot = Shot();
    int ncells = 0;
    QString seen;
    while (t.elapsed() < 60000) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue ended before showing its catalog");
      shot = Shot();
      seen = CellColours(shot, &ncells);
      if (ncells == 4 && seen == "rgby") break;
      QThread::msleep(250);
    }
    QCOMPARE(seen, QString("rgby"));
    QCOMPARE(ncells, 4);

    // The selector list: white inside, left of the browser (right of the
    // short names of its rows).
    const int x = 180;
    const int top = WhiteTop(shot, x, 30, 300);
    QVERIFY2(top > 0, "no selector list on the screen");
    // Into the folders list (below its rows), then two tabs on: the albums.
    input.Click(x, top + 300);
    QThread::msleep(200);
    for (int k = 0; k < 3; ++k) {
      QVERIFY(input.Chord({"Control_L", "Tab"}));
      QThread::msleep(150);
    }
    shot = Settled(app, shot);
    // The albums' rows, 16 pixels each: Cool, then Warm.
    const int listTop = WhiteTop(shot, x, 30, 300);
    QVERIFY(listTop > 0);
    input.Click(x, listTop + 16 + 8, 2);
    QImage now = Settled(app, shot);
    t.restart();
    while (t.elapsed() < 30000) {
      seen = CellColours(now, &ncells);
      if (ncells == 2 && seen == "ry") break;
      QThread::msleep(250);
      now = Shot();
    }
    QVERIFY2(now.save(QStringLiteral(OSTRAVUE_BUILD_DIR "/ostravue-xvfb-albums.png")),
             "cannot save the screenshot");
    QCOMPARE(seen, QString("ry"));
    QCOMPARE(ncells, 2);

    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // Loading the album changed no photograph's albums.
    QCOMPARE(DumpedAlbums(catalog.toStdString()), before);
  }
};

QTEST_APPLESS_MAIN(XvfbSelectTest)
#include "xvfb_select_test.moc"
