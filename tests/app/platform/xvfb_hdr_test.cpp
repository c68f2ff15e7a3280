// Making an HDR picture from the catalog in the real ostravue on a virtual
// X server (Xvfb): a catalog of five bracketed exposures of a synthetic
// scene (JPEG files with the camera, time, exposure time, aperture and ISO
// in EXIF), selected with the mouse (a click on the first, a shift-click on
// the last) and "Make HDR Image…" chosen by its key at once; the options
// window is accepted as it comes, and the tone-mapped picture shows in the
// image window while its temporary floating-point TIFF is in the
// application's temporary folder. Closing it by its key asks whether to
// save it; "Don't Save", pressed from the keyboard, deletes the temporary
// picture and hides the window. The keys come right after what changed
// their commands' state (a selection made by the mouse, a window brought to
// the front), with no menu opened in between.
#include <dirent.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "synthbracket.h"
#include "testutil.h"
#include "tiffbuild.h"
#include "xvfbfix.h"

using namespace xvfbfix;

namespace {

// An EXIF block (APP1 payload) with camera, date, exposure time 1/den,
// f/8 and ISO 100.
std::string ExifBlock(uint32_t den) {
  tiffbuild::Builder b(true);
  int d0 = b.AddIfd(), ex = b.AddIfd(false);
  b.Ascii(d0, 271, "Synth");
  b.Ascii(d0, 272, "Bracket 1");
  b.Ascii(d0, 305, "1.0");
  b.Link(d0, 34665, ex);
  b.Rational(ex, 33434, 1, den);
  b.Rational(ex, 33437, 8, 1);
  b.Short(ex, 34855, {100});
  b.Ascii(ex, 36867, "2026:12:15 10:11:12");
  return std::string("Exif\0\0", 6) + b.Build();
}

bool WriteExposure(const std::string &path, int k) {
  const int w = 400, h = 300;
  std::vector<uint8_t> px = synth::Expose(w, h, std::exp2(2.0 * k), 0, 0);
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = 3 * w, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 97;
  wb.img = px.data();
  if (IWInterfaceJPEG.WriteImage(path.c_str(), &wb) <= 0) return false;
  std::ifstream in(path, std::ios::binary);
  std::string jpg((std::istreambuf_iterator<char>(in)), {});
  const std::string exif = ExifBlock(60u << (2 * k));
  const size_t len = exif.size() + 2;
  std::string seg = "\xFF\xE1";
  seg += char(len >> 8);
  seg += char(len & 0xFF);
  jpg.insert(2, seg + exif);
  std::ofstream(path, std::ios::binary) << jpg;
  return true;
}

int TempPictures(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) n += std::string(e->d_name).rfind("ostravue-hdr-", 0) == 0;
    closedir(d);
  }
  return n;
}

int Colours(const QImage &img) {
  QSet<QRgb> seen;
  for (int y = 0; y < img.height(); y += 5)
    for (int x = 0; x < img.width(); x += 5) seen.insert(img.pixel(x, y));
  return seen.size();
}

}  // namespace

class XvfbHdrTest : public QObject {
  Q_OBJECT

  QProcess server;
  QString dpy;
  std::unique_ptr<QGuiApplication> gui;

  QImage Shot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  void Settle() {
    QImage last, now = Shot();
    QElapsedTimer t;
    t.start();
    QThread::msleep(300);
    while (t.elapsed() < 30000 && now != last) {
      last = now;
      QThread::msleep(300);
      now = Shot();
    }
  }

  // Waits up to 60 seconds for cond.
  template <class F>
  bool Within(QProcess &app, F cond) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && app.state() == QProcess::Running) {
      if (cond()) return true;
      QThread::msleep(250);
    }
    return cond();
  }

 private slots:
  void initTestCase() {
#ifndef OSTRAVUE_HAVE_IMAGER
    QSKIP("the image window's controller is not part of this build (app/core/views/imager)");
#endif
    QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) QSKIP("Xvfb is not installed (scripts/install-deps installs xvfb)");
    const int display = StartServer(server, xvfb);
    QVERIFY2(display >= 0, "no display number was free for Xvfb");
    dpy = QString(":%1").arg(display);
    qputenv("DISPLAY", dpy.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char arg0[] = "app_xvfb_hdr_test";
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

  void fiveExposures() {
    XInput in;
    if (!in.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home, tmp;
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    for (int k = 0; k < 5; ++k) QVERIFY(WriteExposure(pics + "/e" + std::to_string(k) + ".jpg", k));
    const std::string catalog = home.path().string() + "/bracket.ctg";
    QProcess cli;
    cli.start(OSTRAVUE_CLI, {"catalog", "add", QString::fromStdString(catalog),
                             QString::fromStdString(pics), "--subject", "Bracket"});
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitCode(), 0);

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", dpy);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("TMPDIR", QString::fromStdString(tmp.path().string()));
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_STATE_HOME");
    env.remove("XDG_CACHE_HOME");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(OSTRAVUE_APP, {QString::fromStdString(catalog)});
    QVERIFY2(app.waitForStarted(10000), "ostravue did not start");
    QVERIFY2(Within(app, [&] { return FindCells(Shot()).size() == 5; }),
             "the five exposures never showed");
    const std::vector<QRect> cells = FindCells(Shot());
    in.Click(cells.front().center().x(), cells.front().center().y());
    QThread::msleep(300);
    QVERIFY(in.Key("Shift_L", true));
    in.Click(cells.back().center().x(), cells.back().center().y());
    QVERIFY(in.Key("Shift_L", false));
    Settle();
    const QImage before = Shot();
    QVERIFY(in.Chord({"Control_L", "Shift_L", "h"}));
    Settle();
    // The options window, as it comes.
    QVERIFY(in.Chord({"Return"}));
    QVERIFY2(Within(app, [&] { return TempPictures(tmp.path().string()) == 1; }),
             "no temporary HDR picture was made");
    Settle();
    const QImage shown = Shot();
    shown.save(QStringLiteral(OSTRAVUE_BUILD_DIR "/ostravue-xvfb-hdr.png"));
    QVERIFY2(shown != before && Colours(shown) > Colours(before),
             "the image window shows no picture");

    // Closing the picture asks whether to save it; Tab brings the keyboard
    // focus to the question's first button, "Don't Save", and the space bar
    // presses it: the temporary file goes and the window hides.
    QVERIFY(in.Chord({"Control_L", "w"}));
    Settle();
    QVERIFY2(TempPictures(tmp.path().string()) == 1, "closing did not ask first");
    QVERIFY(in.Chord({"Tab"}));
    QThread::msleep(200);
    QVERIFY(in.Chord({"space"}));
    QVERIFY2(Within(app, [&] { return TempPictures(tmp.path().string()) == 0; }),
             "\"Don't Save\" did not delete the temporary picture");
    Settle();
    QVERIFY2(Colours(Shot()) < Colours(shown), "the image window stayed");
    QCOMPARE(app.state(), QProcess::Running);

    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "ostravue did not quit");
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(TempPictures(tmp.path().string()), 0);
  }
};

QTEST_APPLESS_MAIN(XvfbHdrTest)
#include "xvfb_hdr_test.moc"
