// The real ostravue on a virtual X server, driven at random by its monkey
// (OSTRAVUE_MONKEY) over a catalog of 200 photographs of every format: the
// run ends by itself and cleanly, the catalog opens and passes its checks,
// and the catalog's dump after the run is the dump before it with exactly
// the record lines the monkey's log says went and came.
//
// OSTRAVUE_MONKEY_TEST_SEED and OSTRAVUE_MONKEY_TEST_SECONDS change the
// fixed seed (1) and length (60 s) for a longer run by hand, and
// OSTRAVUE_MONKEY_TEST_KEEP names a file the run's log is copied to (a run
// longer than a few minutes also needs QTEST_FUNCTION_TIMEOUT raised).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/shell/pmonkey.h"
#include "image/imgwriter.h"
#include "testutil.h"
#include "xvfbfix.h"

namespace {

// Gives the JPEG at path an EXIF block (after its start marker): the
// camera's make and a capture time of its own.
bool AddExif(const std::string &path, int n) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray jpeg = f.readAll();
  f.close();
  if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8) return false;
  QByteArray t;  // the TIFF structure, little-endian
  auto u16 = [&t](int v) { t.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
  auto u32 = [&u16](int v) { u16(v & 0xFFFF), u16(v >> 16 & 0xFFFF); };
  auto entry = [&](int tag, int type, int count, int value) {
    u16(tag), u16(type), u32(count), u32(value);
  };
  t.append("II"), u16(42), u32(8);
  u16(2), entry(0x010F, 2, 8, 38), entry(0x8769, 4, 1, 46), u32(0);  // IFD0, 8..38
  t.append("Monkey!", 8);                                            // 38..46
  u16(1), entry(0x9003, 2, 20, 64), u32(0);                          // EXIF IFD, 46..64
  const QByteArray when =
      QString::asprintf("2020:05:06 07:%02d:%02d", n / 60 % 60, n % 60).toLatin1();
  t.append(when.constData(), 20);  // with its terminating zero
  QByteArray app1("\xFF\xE1", 2);
  const int len = 2 + 6 + int(t.size());
  app1.append(char(len >> 8)).append(char(len & 0xFF)).append("Exif\0\0", 6).append(t);
  jpeg.insert(2, app1);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(jpeg) == jpeg.size();
}

// A small picture in one of the formats, its pixels a gradient of its own.
struct Kind {
  const char *suffix;
  const _ImgWriterInterface *writer;
  const _ImgColorSpace *csp;
  int bytes;  // per sample
  int channels;
  bool exif;  // a JPEG given an EXIF block after writing
};
const Kind kKinds[] = {
    {"jpg", &IWInterfaceJPEG, &ICS_sRGB, 1, 3, false},
    {"jpg", &IWInterfaceJPEG, &ICS_sRGB, 1, 3, true},
    {"tif", &IWInterfaceTIFF, &ICS_sRGB, 1, 3, false},
    {"tif", &IWInterfaceTIFF, &ICS_Y16, 2, 1, false},
    {"tif", &IWInterfaceTIFF, &ICS_RGB709, 4, 3, false},
    {"hdr", &IWInterfaceRad, &ICS_RGB709, 4, 3, false},
    {"exr", &IWInterfaceEXR, &ICS_RGB709, 4, 3, false},
};

bool WritePicture(const std::string &path, const Kind &k, int n) {
  const int w = 48 + n % 5 * 8, h = 32 + n % 3 * 8;
  std::vector<uint8_t> px(size_t(w) * size_t(h) * size_t(k.channels) * size_t(k.bytes));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < k.channels; ++c) {
        const double v = double((x * 5 + y * 3 + c * 40 + n * 17) % 256) / 255;
        const size_t at = ((size_t(y) * size_t(w) + size_t(x)) * size_t(k.channels) + size_t(c)) *
                          size_t(k.bytes);
        if (k.bytes == 1) {
          px[at] = uint8_t(v * 255);
        } else if (k.bytes == 2) {
          const uint16_t s = uint16_t(v * 65535);
          memcpy(&px[at], &s, 2);
        } else {
          const float f = float(v * 4);
          memcpy(&px[at], &f, 4);
        }
      }
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * k.channels * k.bytes, wb.pixAspect = 1;
  wb.csp = k.csp;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = px.data();
  if (k.writer->WriteImage(path.c_str(), &wb) <= 0) return false;
  return !k.exif || AddExif(path, n);
}

// The dump's lines, counted; empty when the dump failed.
std::map<std::string, int> Dump(const QString &catalog, bool *ok) {
  QProcess cli;
  cli.start(OSTRAVUE_CLI, {"catalog", "dump", catalog});
  *ok = cli.waitForFinished(120000) && cli.exitStatus() == QProcess::NormalExit &&
        cli.exitCode() == 0;
  std::map<std::string, int> lines;
  for (const QByteArray &l : cli.readAllStandardOutput().split('\n'))
    if (!l.isEmpty()) ++lines[l.toStdString()];
  return lines;
}

int EnvNumber(const char *name, int fallback) {
  const QByteArray v = qgetenv(name);
  bool ok = false;
  const int n = v.toInt(&ok);
  return ok && n > 0 ? n : fallback;
}

}  // namespace

class XvfbMonkeyTest : public QObject {
  Q_OBJECT

  QProcess server;
  QString dpy;

 private slots:
  // The variable's form: a malformed one starts no monkey.
  void parsesItsVariable() {
    struct Case {
      const char *text;
      bool ok;
      uint64_t seed;
      double seconds;
      const char *log;
    };
    const Case cases[] = {
        {"1:60", true, 1, 60, ""},
        {"42:0.5:/tmp/m.log", true, 42, 0.5, "/tmp/m.log"},
        {"7:30:/a:b", true, 7, 30, "/a:b"},  // the log may hold colons
        {"", false, 0, 0, ""},
        {"1", false, 0, 0, ""},
        {":60", false, 0, 0, ""},
        {"x:60", false, 0, 0, ""},
        {"1:", false, 0, 0, ""},
        {"1:0", false, 0, 0, ""},
        {"1:-5", false, 0, 0, ""},
        {"1:60s", false, 0, 0, ""},
        {"1:nan", false, 0, 0, ""},
        {"1:1e9", false, 0, 0, ""},
    };
    for (const Case &c : cases) {
      PMonkeySettings settings;
      QCOMPARE(PMonkeyParse(c.text, &settings), c.ok);
      if (!c.ok) continue;
      QCOMPARE(settings.seed, c.seed);
      QCOMPARE(settings.seconds, c.seconds);
      QCOMPARE(settings.log, std::string(c.log));
    }
    QVERIFY(!PMonkeyParse(nullptr, nullptr));
  }

  void initTestCase() {
    QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) QSKIP("Xvfb is not installed (scripts/install-deps installs xvfb)");
    const int display = xvfbfix::StartServer(server, xvfb);
    QVERIFY2(display >= 0, "no display number was free for Xvfb");
    dpy = QString(":%1").arg(display);
  }

  void cleanupTestCase() {
    if (server.state() != QProcess::NotRunning) {
      server.terminate();
      server.waitForFinished(5000);
    }
  }

  void randomRunKeepsTheCatalog() {
    testutil::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    const QString pics = root + "/pics", home = root + "/home", run = home + "/run";
    const QString catalog = root + "/photos.ctg", log = root + "/monkey.log";
    QVERIFY(QDir().mkpath(pics) && QDir().mkpath(run));
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const int nkinds = int(sizeof kKinds / sizeof *kKinds);
    for (int n = 0; n < 200; ++n) {
      const Kind &k = kKinds[n % nkinds];
      const std::string path =
          pics.toStdString() + "/p" + std::to_string(1000 + n) + "." + k.suffix;
      QVERIFY2(WritePicture(path, k, n), path.c_str());
    }
    QProcess add;
    add.start(OSTRAVUE_CLI, {"catalog", "add", catalog, pics, "--subject", "Monkey"});
    QVERIFY(add.waitForFinished(300000));
    QCOMPARE(add.exitCode(), 0);
    bool ok = false;
    std::map<std::string, int> before = Dump(catalog, &ok);
    QVERIFY(ok);
    QCOMPARE(before.size(), size_t(201));  // the name line and the records

    const int seed = EnvNumber("OSTRAVUE_MONKEY_TEST_SEED", 1);
    const int seconds = EnvNumber("OSTRAVUE_MONKEY_TEST_SECONDS", 60);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", dpy);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", run);
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_DIRS"})
      env.remove(v);
    env.insert("OSTRAVUE_MONKEY", QString("%1:%2:%3").arg(seed).arg(seconds).arg(log));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(home);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(OSTRAVUE_APP, {catalog});
    QVERIFY2(app.waitForStarted(10000), "ostravue did not start");
    // The monkey ends the run itself; a dialog it cannot leave ends it two
    // minutes after its time, logged.
    const bool ended = app.waitForFinished((seconds + 300) * 1000);
    if (!ended) {
      app.kill();
      app.waitForFinished(5000);
    }
    if (const QByteArray keep = qgetenv("OSTRAVUE_MONKEY_TEST_KEEP"); !keep.isEmpty()) {
      QFile::remove(QString::fromLocal8Bit(keep));
      QFile::copy(log, QString::fromLocal8Bit(keep));
    }
    QVERIFY2(ended, "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    // The log: every step, the records changed, and the closing counts.
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    std::map<std::string, int> expected = before;
    QString done;
    bool tracked = false;
    for (const QByteArray &l : f.readAll().split('\n')) {
      const std::string line = l.toStdString();
      QVERIFY2(!l.startsWith("stuck"), line.c_str());
      if (l.startsWith("catalog ")) tracked = true;
      if (l.startsWith("done ")) done = QString::fromUtf8(l);
      if (l.startsWith("rec+ ")) ++expected[line.substr(5)];
      if (l.startsWith("rec- ")) {
        auto it = expected.find(line.substr(5));
        QVERIFY2(it != expected.end() && it->second > 0, ("went twice: " + line).c_str());
        if (--it->second == 0) expected.erase(it);
      }
    }
    QVERIFY2(tracked, "the monkey did not see the catalog");
    QVERIFY2(!done.isEmpty(), "the monkey's log has no closing line");
    qInfo("%s", qPrintable(done));
    QVERIFY2(done.section(' ', 2, 2).toLong() > 0, "the monkey issued no command");

    QProcess stats;
    stats.start(OSTRAVUE_CLI, {"catalog", "stats", catalog});
    QVERIFY(stats.waitForFinished(120000));
    QCOMPARE(stats.exitCode(), 0);
    const std::map<std::string, int> after = Dump(catalog, &ok);
    QVERIFY(ok);
    // Every difference, either way, named.
    for (const auto &[line, n] : after) {
      auto it = expected.find(line);
      QVERIFY2(it != expected.end() && it->second == n,
               ("unlogged or miscounted: " + line).c_str());
    }
    for (const auto &[line, n] : expected)
      QVERIFY2(after.count(line), ("logged but missing: " + line).c_str());
  }
};

QTEST_APPLESS_MAIN(XvfbMonkeyTest)
#include "xvfb_monkey_test.moc"
