// The image window end to end: the real ostravue on a virtual X server
// (Xvfb), driven by the mouse and keys through the X test extension, with a
// catalog made by ostravue-cli of three photographs written here. A double
// click on a thumbnail opens its photograph, whose pixels are found on the
// screen; "Actual Size" shrinks it to 1/1, "Rotate Clockwise" turns it
// (its left half comes on top), a rectangle dragged over it becomes its
// crop, and the catalog read back after quitting records the rotation and
// the crop. Then the three photographs open from the browser's
// selection, a slide show shows each of them once in turn and ends, and
// closing the three images hides the window.
#include <dlfcn.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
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

using xvfbfix::Distance;
using xvfbfix::StartServer;
using xvfbfix::XInput;

const QRgb kRed = qRgb(220, 40, 40), kBlue = qRgb(50, 70, 220), kGreen = qRgb(40, 200, 60),
           kYellow = qRgb(230, 200, 30);

// A w x h photograph: its left half in colour a, its right half in b.
bool WriteHalves(const std::string &path, int w, int h, QRgb a, QRgb b) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb c = x < w / 2 ? a : b;
      uint8_t *p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = uint8_t(qRed(c)), p[1] = uint8_t(qGreen(c)), p[2] = uint8_t(qBlue(c));
    }
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 95;
  wb.img = px.data();
  return JPEGwriteImage(path.c_str(), &wb) > 0;
}

// Pixels near colour c (every pixel counted), and their centre.
struct Area {
  int n = 0;
  double x = 0, y = 0;
};
Area Find(const QImage &img, QRgb c) {
  Area a;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (Distance(row[x], c) < 40) ++a.n, a.x += x, a.y += y;
  }
  if (a.n) a.x /= a.n, a.y /= a.n;
  return a;
}

// The catalog dump's column of field name, one value per record.
QStringList DumpedColumn(const std::string &catalog, const QString &field) {
  QProcess cli;
  cli.start(OSTRAVUE_CLI, {"catalog", "dump", QString::fromStdString(catalog)});
  if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {"dump failed"};
  const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n');
  if (lines.isEmpty()) return {};
  const int col = lines[0].split('\t').indexOf(field);
  QStringList v;
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList f = lines[i].split('\t');
    if (f.size() < 2) continue;
    v << (col >= 0 && col < f.size() ? f[col] : "");
  }
  return v;
}

}  // namespace

class XvfbImagerTest : public QObject {
  Q_OBJECT

  QProcess server;
  QString dpy;
  std::unique_ptr<QGuiApplication> gui;

  QImage Shot() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
  }

  // Waits (up to a minute) until done(shot) holds; the last shot.
  template <typename F>
  QImage WaitFor(QProcess &app, F done) {
    QElapsedTimer t;
    t.start();
    QImage s = Shot();
    while (t.elapsed() < 60000 && app.state() == QProcess::Running && !done(s)) {
      QThread::msleep(200);
      s = Shot();
    }
    return s;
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
    static char arg0[] = "app_xvfb_imager_test";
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

  void viewZoomRotateShowClose() {
    XInput in;
    if (!in.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    QVERIFY(WriteHalves(pics + "/a.jpg", 400, 300, kRed, kBlue));
    QVERIFY(WriteHalves(pics + "/b.jpg", 400, 300, kGreen, kGreen));
    QVERIFY(WriteHalves(pics + "/c.jpg", 400, 300, kYellow, kYellow));
    const std::string catalog = home.path().string() + "/trip.ctg";
    {
      QProcess cli;
      cli.start(OSTRAVUE_CLI,
                {"catalog", "add", QString::fromStdString(catalog), QString::fromStdString(pics)});
      QVERIFY(cli.waitForFinished(120000));
      QCOMPARE(cli.exitCode(), 0);
    }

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

    // The grid with the three thumbnails.
    QImage shot = WaitFor(app, [](const QImage &s) {
      return Find(s, kRed).n > 200 && Find(s, kGreen).n > 200 && Find(s, kYellow).n > 200;
    });
    const Area thumb = Find(shot, kRed);
    QVERIFY2(thumb.n > 200, "the thumbnails never appeared");
    QVERIFY2(thumb.n < 20000, "the red photograph is already large");

    // A double click opens the photograph: large on the screen, red on the
    // left and blue on the right.
    in.Click(int(thumb.x), int(thumb.y), 2);
    shot = WaitFor(app, [](const QImage &s) { return Find(s, kRed).n > 40000; });
    Area red = Find(shot, kRed), blue = Find(shot, kBlue);
    QVERIFY2(red.n > 40000, "the photograph did not open in the image window");
    QVERIFY(blue.n > 40000);
    QVERIFY(red.x < blue.x);
    const int fitted = red.n;

    // Actual size: one image pixel per screen pixel, 200 x 300 of red.
    QVERIFY(in.Chord({"Control_L", "equal"}));
    shot = WaitFor(app, [](const QImage &s) {
      const int n = Find(s, kRed).n;
      return n > 50000 && n < 70000;
    });
    red = Find(shot, kRed);
    QVERIFY2(red.n < fitted && std::abs(red.n - 60000) < 6000, "1/1 is not the picture's size");

    // Rotating clockwise brings the left half on top.
    QVERIFY(in.Chord({"Control_L", "bracketright"}));
    shot = WaitFor(app, [](const QImage &s) { return Find(s, kRed).y < Find(s, kBlue).y; });
    red = Find(shot, kRed), blue = Find(shot, kBlue);
    QVERIFY2(red.y < blue.y && std::abs(red.x - blue.x) < 20, "the picture did not turn");

    // A rectangle dragged across the middle of the red half, then "Crop":
    // the view keeps only red.
    in.Drag(int(red.x) - 40, int(red.y) - 25, int(red.x) + 40, int(red.y) + 25);
    QThread::msleep(300);
    QVERIFY(in.Chord({"Control_L", "k"}));
    shot = WaitFor(app, [](const QImage &s) { return Find(s, kBlue).n < 1000; });
    QVERIFY2(Find(shot, kBlue).n < 1000 && Find(shot, kRed).n > 2000,
             "the dragged region did not become the crop");

    // Closing the only image hides the window.
    QVERIFY(in.Chord({"Control_L", "w"}));
    shot = WaitFor(app, [](const QImage &s) { return Find(s, kBlue).n < 20000; });
    QVERIFY2(Find(shot, kBlue).n < 20000, "the image window stayed");

    // A slide show from the catalog window: with one record selected it
    // selects them all, opens the three and shows each in turn.
    const Area grid = Find(shot, kGreen);
    in.Click(int(grid.x), int(grid.y), 1);
    QThread::msleep(500);
    QVERIFY(in.Chord({"Control_L", "Shift_L", "s"}));
    // The show's options: OK.
    WaitFor(app, [](const QImage &s) {
      return Find(s, kGreen).n > 40000 || Find(s, kYellow).n > 40000 || Find(s, kRed).n > 40000;
    });
    QThread::msleep(500);
    QVERIFY(in.Chord({"Return"}));
    // Each photograph in turn, each once; the show ends on the last.
    std::vector<int> seen;
    QElapsedTimer t;
    t.start();
    const QRgb colours[3] = {kRed, kGreen, kYellow};
    while (t.elapsed() < 40000 && app.state() == QProcess::Running && seen.size() < 3) {
      const QImage s = Shot();
      for (int k = 0; k < 3; ++k)
        if (Find(s, colours[k]).n > 40000 && (seen.empty() || seen.back() != k)) seen.push_back(k);
      QThread::msleep(150);
    }
    QCOMPARE(seen.size(), size_t(3));
    QVERIFY(seen[0] != seen[1] && seen[1] != seen[2] && seen[0] != seen[2]);
    Shot().save(OSTRAVUE_BUILD_DIR "/imager-show.png");
    QThread::msleep(5000);
    for (int k = 0; k < 3; ++k)
      if (k != seen[2]) QVERIFY2(Find(Shot(), colours[k]).n < 40000, "the show did not end");

    for (int k = 0; k < 3; ++k) {
      QVERIFY(in.Chord({"Control_L", "w"}));
      QThread::msleep(400);
    }
    shot = WaitFor(app, [&](const QImage &s) {
      return Find(s, kGreen).n < 20000 && Find(s, kYellow).n < 20000 && Find(s, kRed).n < 20000;
    });
    QVERIFY2(Find(shot, kGreen).n < 20000 && Find(shot, kYellow).n < 20000,
             "closing every image did not hide the window");

    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // The rotation and the crop are in the catalog, on one record.
    const QStringList orient = DumpedColumn(catalog, "Orient");
    QCOMPARE(orient.size(), 3);
    QCOMPARE(orient.count("90"), 1);
    const QStringList crop = DumpedColumn(catalog, "Crop");
    QCOMPARE(crop.size(), 3);
    QCOMPARE(crop.count(""), 2);
    QCOMPARE(
        crop[orient.indexOf("90")].split(QRegularExpression("[ ,]+"), Qt::SkipEmptyParts).size(),
        4);
  }
};

QTEST_APPLESS_MAIN(XvfbImagerTest)
#include "xvfb_imager_test.moc"
