// Starts the real ostravue binary on a virtual X server (Xvfb) with a small
// catalog made by ostravue-cli from pictures written here, waits until its
// browser shows their thumbnails, saves a screenshot into the build folder
// and asks it to quit. Fails on a crash, on a window that never appears, on
// thumbnails that never show and on an unclean quit.
//
// A second case opens a catalog of a few dozen photographs of every kind
// (with and without an EXIF preview, baseline and progressive, 4:4:4 and
// 4:2:0, portrait and landscape, up to 20 megapixels) and, without ever
// moving the mouse, waits until every visible cell of the grid shows its
// photograph's own colour: neither the generic icon nor the preview.
//
// Another leaves the application alone on a catalog of 300 photographs
// until the command line finds every thumbnail in the cache.
//
// A third case edits by the keyboard alone, as a person would: select all,
// set a title, undo, redo and quit, then reads the catalog back with
// ostravue-cli. The keys are sent through the X server's test extension,
// loaded at run time (the case is skipped where the library is missing).
//
// A fourth case pastes by the keyboard the records another catalog exported
// with ostravue-cli (the record file put on the clipboard, as a spreadsheet
// or another copy of the program would), adds them with Ctrl+D and reads
// the catalog back.
// A fifth exports a web album by the keyboard and compares the page with
// the one ostravue-cli writes for the same catalog.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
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
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"
#include "testutil.h"
#include "xvfbfix.h"

namespace {

using xvfbfix::Distance;
using xvfbfix::FindCells;
using xvfbfix::StartServer;
using xvfbfix::WriteFlatJpeg;
using XKeys = xvfbfix::XInput;

// The pictures' colours: flat fields that survive JPEG coding and box
// filtering, easy to find again in a screenshot.
const QRgb kColours[] = {qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(50, 70, 220),
                         qRgb(230, 200, 30)};

std::vector<uint8_t> Flat(int w, int h, QRgb c) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < px.size(); i += 3)
    px[i] = uint8_t(qRed(c)), px[i + 1] = uint8_t(qGreen(c)), px[i + 2] = uint8_t(qBlue(c));
  return px;
}

// Pixels of the picture within a small distance of colour c.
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

// A photograph of the mixed catalog: how it is coded and what it carries.
struct Photo {
  int w, h;
  bool progressive;
  bool full;     // 4:4:4 (else 4:2:0)
  bool preview;  // an EXIF preview of kPreview's colour
  bool library;  // written by the library's writer (baseline 4:2:0)
};

// The colour of every EXIF preview: far from every photograph's colour, so
// a cell that still shows its preview is told from one that shows the
// picture.
const QRgb kPreview = qRgb(58, 133, 208);

// Photograph colours: points of a coarse colour cube (no grays, nothing
// near the cells' shadow and faces), at least 75 apart in one component.
std::vector<QRgb> PhotoColours() {
  const int levels[] = {20, 95, 170, 245};
  const QRgb ui[] = {qRgb(255, 255, 255), qRgb(240, 240, 240), qRgb(176, 216, 255), qRgb(0, 0, 64),
                     qRgb(0, 0, 0)};
  std::vector<QRgb> v;
  for (int r : levels)
    for (int g : levels)
      for (int b : levels) {
        if (r == g && g == b) continue;
        QRgb c = qRgb(r, g, b);
        bool nearUi = false;
        for (QRgb u : ui) nearUi = nearUi || Distance(c, u) < 90;
        if (!nearUi) v.push_back(c);
      }
  return v;
}

// Encodes px (w x h RGB) with libjpeg: baseline or progressive, 4:4:4 or
// 4:2:0, with an APP1 marker when app1 is not empty.
bool EncodeJpeg(const std::string &path, const std::vector<uint8_t> &px, int w, int h,
                bool progressive, bool full, const std::string &app1) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  const int sampling = full ? 1 : 2;
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = sampling;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (!app1.empty())
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(app1.data()),
                      unsigned(app1.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&px[size_t(c.next_scanline) * size_t(w) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// An EXIF block whose second directory holds a JPEG preview:
//   "Exif\0\0", then a little-endian TIFF structure:
//   header (8) | IFD0: 1 entry (orientation 1), link to IFD1 |
//   IFD1: compression 6, preview offset (513), preview length (514), no
//   link | the preview's JPEG bytes
std::string ExifWithPreview(const std::string &jpeg) {
  std::string t;
  auto u16 = [&t](uint32_t v) { t += char(v & 0xff), t += char((v >> 8) & 0xff); };
  auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    u16(tag), u16(type), u32(1);
    if (type == 3)
      u16(value), u16(0);
    else
      u32(value);
  };
  t += "II";
  u16(42), u32(8);
  const uint32_t ifd1 = 8 + 2 + 12 + 4;
  u16(1), entry(274, 3, 1), u32(ifd1);
  const uint32_t data = ifd1 + 2 + 3 * 12 + 4;
  u16(3), entry(259, 3, 6), entry(513, 4, data), entry(514, 4, uint32_t(jpeg.size())), u32(0);
  t += jpeg;
  return std::string("Exif\0\0", 6) + t;
}

std::string Slurp(const std::string &path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

bool WritePhoto(const std::string &path, const Photo &p, QRgb c, const std::string &dir) {
  std::vector<uint8_t> px = Flat(p.w, p.h, c);
  if (p.library) {
    _ImgWriteBuf wb{};
    wb.xres = p.w, wb.yres = p.h, wb.rowsize = p.w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
    wb.info.flags = IIFquality, wb.info.quality = 90;
    wb.img = px.data();
    return JPEGwriteImage(path.c_str(), &wb) > 0;
  }
  std::string app1;
  if (p.preview) {
    const int pw = p.w >= p.h ? 160 : 120, ph = p.w >= p.h ? 120 : 160;
    const std::string small = dir + "/preview.jpg";
    if (!EncodeJpeg(small, Flat(pw, ph, kPreview), pw, ph, false, false, "")) return false;
    app1 = ExifWithPreview(Slurp(small));
    QFile::remove(QString::fromStdString(small));
  }
  return EncodeJpeg(path, px, p.w, p.h, p.progressive, p.full, app1);
}

// A grid cell found on the screen: the box of its picture.
// The photograph colour that covers most of the box, and how much of the
// box it covers (0 to 1); -1 when none covers any of it.
int BestColour(const QImage &img, const QRect &box, const std::vector<QRgb> &colours,
               double *share) {
  std::vector<int> count(colours.size());
  int samples = 0;
  for (int y = box.top(); y <= box.bottom(); y += 2)
    for (int x = box.left(); x <= box.right(); x += 2, ++samples)
      for (size_t i = 0; i < colours.size(); ++i)
        if (Distance(img.pixel(x, y), colours[i]) < 40) ++count[i];
  int best = -1;
  for (size_t i = 0; i < colours.size(); ++i)
    if (count[i] > 0 && (best < 0 || count[i] > count[size_t(best)])) best = int(i);
  *share = best < 0 || samples == 0 ? 0 : double(count[size_t(best)]) / samples;
  return best;
}

// How many of the cells show a photograph over at least a third of their
// box, each a different one; the description of the first cell that does
// not, in *why.
int CellsShowingPhotos(const QImage &img, const std::vector<QRect> &cells,
                       const std::vector<QRgb> &colours, QString *why) {
  QSet<int> seen;
  int good = 0;
  why->clear();
  for (const QRect &c : cells) {
    double share = 0;
    const int best = BestColour(img, c, colours, &share);
    if (best >= 0 && share >= 1.0 / 3 && !seen.contains(best)) {
      seen.insert(best);
      ++good;
    } else if (why->isEmpty()) {
      *why = QString("cell at %1,%2 shows colour %3 over %4 of its box")
                 .arg(c.left())
                 .arg(c.top())
                 .arg(best)
                 .arg(share);
    }
  }
  return good;
}

// The values of a column of the records that ostravue-cli dumps from
// catalog.
QStringList DumpedColumn(const std::string &catalog, const QString &column) {
  QProcess cli;
  cli.start(OSTRAVUE_CLI, {"catalog", "dump", QString::fromStdString(catalog)});
  if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {"dump failed"};
  const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n');
  if (lines.isEmpty()) return {};
  const int col = lines[0].split('\t').indexOf(column);
  QStringList titles;
  for (int i = 1; i < lines.size(); ++i) {
    const QStringList f = lines[i].split('\t');
    if (f.size() < 2) continue;
    // Text values are dumped in double quotes.
    QString v = col >= 0 && col < f.size() ? f[col] : "";
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    titles << v;
  }
  return titles;
}

QStringList DumpedTitles(const std::string &catalog) {
  return DumpedColumn(catalog, "Title");
}

}  // namespace

class XvfbTest : public QObject {
  Q_OBJECT

  QProcess server;
  QString dpy;
  std::unique_ptr<QGuiApplication> gui;

  // Catalogs the folder pics into catalog with ostravue-cli.
  static void Catalog(const std::string &catalog, const std::string &pics) {
    QProcess cli;
    cli.start(OSTRAVUE_CLI, {"catalog", "add", QString::fromStdString(catalog),
                             QString::fromStdString(pics), "--subject", "Trip"});
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitCode(), 0);
  }

  // Starts ostravue on the catalog with home as its home folder.
  void Launch(QProcess &app, const std::string &home, const std::string &catalog) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", dpy);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", QString::fromStdString(home));
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_STATE_HOME");
    env.remove("XDG_CACHE_HOME");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(OSTRAVUE_APP, {QString::fromStdString(catalog)});
    QVERIFY2(app.waitForStarted(10000), "ostravue did not start");
  }

  QImage Shot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  // Waits until the main window shows (many colours on the screen).
  void WaitForWindow(QProcess &app, QElapsedTimer &t, QImage *shot) {
    while (t.elapsed() < 60000) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue ended before its window appeared");
      *shot = Shot();
      if (Colours(*shot) >= 8) break;
      QThread::msleep(250);
    }
    QVERIFY2(Colours(*shot) >= 8, "the main window never appeared");
  }

  // Waits until the screen differs from before and then holds still for a
  // moment (two looks alike in a row); the screen then.
  QImage Settled(QProcess &app, const QImage &before) {
    QElapsedTimer t;
    t.start();
    QImage now = Shot(), last;
    while (t.elapsed() < 60000 && app.state() == QProcess::Running && now == before) {
      QThread::msleep(100);
      now = Shot();
    }
    while (t.elapsed() < 60000 && app.state() == QProcess::Running && now != last) {
      last = now;
      QThread::msleep(300);
      now = Shot();
    }
    return now;
  }

  // A termination request quits cleanly.
  static void Quit(QProcess &app) {
    app.terminate();
    QVERIFY2(app.waitForFinished(30000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
  }

 private slots:
  void initTestCase() {
    QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty()) QSKIP("Xvfb is not installed (scripts/install-deps installs xvfb)");
    const int display = StartServer(server, xvfb);
    QVERIFY2(display >= 0, "no display number was free for Xvfb");
    dpy = QString(":%1").arg(display);
    // This process looks at the same server to take the pictures.
    qputenv("DISPLAY", dpy.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char arg0[] = "app_xvfb_test";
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

  void startsAndQuits() {
    testutil::TempDir home;
    // Four pictures, one of them upright, catalogued by the command line.
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    for (int i = 0; i < 4; ++i)
      QVERIFY(WriteFlatJpeg(pics + "/p" + std::to_string(i) + ".jpg", i == 3 ? 300 : 400,
                            i == 3 ? 400 : 300, kColours[i]));
    const std::string catalog = home.path().string() + "/trip.ctg";
    Catalog(catalog, pics);

    QProcess app;
    Launch(app, home.path().string(), catalog);
    QImage shot;
    QElapsedTimer t;
    t.start();
    WaitForWindow(app, t, &shot);
    // The thumbnails: quick ones at once, real ones once the app is idle.
    while (t.elapsed() < 60000 && !AllThumbnailsShown(shot)) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue crashed after showing its window");
      QThread::msleep(250);
      shot = Shot();
    }
    QString file = QStringLiteral(OSTRAVUE_BUILD_DIR "/ostravue-xvfb.png");
    QVERIFY2(shot.save(file), qPrintable("cannot save " + file));
    QVERIFY2(AllThumbnailsShown(shot), "the catalog's thumbnails never appeared");
    QVERIFY2(app.state() == QProcess::Running, "ostravue crashed after showing its thumbnails");

    // A termination request quits cleanly and saves the preferences.
    Quit(app);
    const QString prefs =
        QString::fromStdString(home.path().string()) + "/.config/ostravue/preferences";
    QVERIFY(QFile::exists(prefs));
    // The catalog is remembered as the most recent one.
    QFile pf(prefs);
    QVERIFY(pf.open(QIODevice::ReadOnly));
    QVERIFY(pf.readAll().contains(QByteArray::fromStdString(catalog)));
  }

  // A catalog of 300 photographs in a window that shows a page of them:
  // left alone, the application makes every record's thumbnail, on every
  // core, without being asked (the command line then finds them all in the
  // cache).
  void fillsTheThumbnailCacheWhileIdle() {
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Many";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    for (int i = 0; i < 300; ++i)
      QVERIFY(WriteFlatJpeg(pics + "/m" + std::to_string(i) + ".jpg", 480, 320,
                            qRgb(20 + i % 200, 40 + (i * 7) % 180, 60 + (i * 13) % 160)));
    const std::string catalog = home.path().string() + "/many.ctg";
    Catalog(catalog, pics);
    const QString cache =
        QString::fromStdString(home.path().string()) + "/.cache/ostravue/thumbnails";
    QProcess app;
    Launch(app, home.path().string(), catalog);
    QImage shot;
    QElapsedTimer t;
    t.start();
    WaitForWindow(app, t, &shot);
    // Ask the cache (without making anything) until every record is there.
    int cached = 0;
    while (t.elapsed() < 180000 && cached < 300) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue crashed while filling the cache");
      QThread::msleep(1000);
      QProcess cli;
      cli.start(OSTRAVUE_CLI, {"thumbs", QString::fromStdString(catalog), "--cache", cache,
                               "--no-make", "--json"});
      QVERIFY(cli.waitForFinished(60000));
      if (cli.exitCode() != 0) continue;  // the cache may not exist yet
      cached = QString::fromUtf8(cli.readAllStandardOutput()).count("\"cached\"");
    }
    QCOMPARE(cached, 300);
    Quit(app);
    QProcess cli;
    cli.start(OSTRAVUE_CLI,
              {"thumbs", QString::fromStdString(catalog), "--cache", cache, "--json"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).count("\"cached\""), 300);
  }

  // Select all, set two titles, undo both, redo one and quit by the
  // keyboard; the catalog then holds the title redone in every record.
  void editsByKeys() {
    XKeys keys;
    if (!keys.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    for (int i = 0; i < 4; ++i)
      QVERIFY(WriteFlatJpeg(pics + "/p" + std::to_string(i) + ".jpg", 400, 300, kColours[i]));
    const std::string catalog = home.path().string() + "/keys.ctg";
    Catalog(catalog, pics);
    QCOMPARE(DumpedTitles(catalog), (QStringList{"", "", "", ""}));

    QProcess app;
    Launch(app, home.path().string(), catalog);
    QImage shot;
    QElapsedTimer t;
    t.start();
    WaitForWindow(app, t, &shot);
    while (t.elapsed() < 60000 && !AllThumbnailsShown(shot)) {
      QThread::msleep(250);
      shot = Shot();
    }
    QVERIFY2(AllThumbnailsShown(shot), "the catalog's thumbnails never appeared");
    // The pointer rests on the browser, where the keys are meant to go.
    const std::vector<QRect> cells = FindCells(shot);
    QVERIFY(!cells.empty());
    keys.MovePointer(cells[0].center().x(), cells[0].center().y());
    QVERIFY(keys.Chord({"Control_L", "a"}));
    const QImage selected = Settled(app, shot);
    // Two titles, each through the prompt, which comes up and takes the
    // keyboard before the title is typed (its preset text selected).
    QImage now = selected;
    for (const char *title : {"sunset", "dusk"}) {
      QVERIFY(keys.Chord({"Control_L", "t"}));
      Settled(app, now);
      QVERIFY(keys.Type(title));
      QVERIFY(keys.Chord({"Return"}));
      now = Settled(app, Shot());
    }
    // Both undone, the first redone: a step undone or redone in vain would
    // leave "dusk" or no title.
    QVERIFY(keys.Chord({"Control_L", "z"}));
    QVERIFY(keys.Chord({"Control_L", "z"}));
    QVERIFY(keys.Chord({"Control_L", "Shift_L", "z"}));
    QVERIFY(keys.Chord({"Control_L", "q"}));
    QVERIFY2(app.waitForFinished(60000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(DumpedTitles(catalog), (QStringList{"sunset", "sunset", "sunset", "sunset"}));
  }

  // Records of another catalog, exported by ostravue-cli and put on the
  // clipboard, are pasted with Ctrl+V (shown, not added), then added with
  // Ctrl+D. This process owns the clipboard, so it keeps serving its events
  // (qWait) whenever the application may read it.
  void pastesExportedRecordsByKeys() {
    XKeys keys;
    if (!keys.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home;
    const std::string root = home.path().string();
    for (const char *f : {"/A", "/B"}) QVERIFY(QDir().mkpath(QString::fromStdString(root + f)));
    for (int i = 0; i < 2; ++i) {
      QVERIFY(WriteFlatJpeg(root + "/A/a" + std::to_string(i) + ".jpg", 400, 300, kColours[i]));
      QVERIFY(WriteFlatJpeg(root + "/B/b" + std::to_string(i) + ".jpg", 400, 300, kColours[i + 2]));
    }
    const std::string a = root + "/a.ctg", b = root + "/b.ctg", list = root + "/b.txt";
    Catalog(a, root + "/A");
    Catalog(b, root + "/B");
    QProcess cli;
    cli.start(OSTRAVUE_CLI,
              {"catalog", "export", QString::fromStdString(b), QString::fromStdString(list)});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QFile lf(QString::fromStdString(list));
    QVERIFY(lf.open(QIODevice::ReadOnly));
    const QString records = QString::fromUtf8(lf.readAll());

    QProcess app;
    Launch(app, root, a);
    auto shows = [](const QImage &img, int from) {
      return Near(img, kColours[from]) >= 200 && Near(img, kColours[from + 1]) >= 200;
    };
    QImage shot;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && app.state() == QProcess::Running && !shows(shot = Shot(), 0))
      QTest::qWait(250);
    QVERIFY2(shows(shot, 0), "the catalog's thumbnails never appeared");
    QGuiApplication::clipboard()->setText(records);
    const std::vector<QRect> cells = FindCells(shot);
    QVERIFY(!cells.empty());
    keys.MovePointer(cells[0].center().x(), cells[0].center().y());
    // Any command updates the items, the Paste item from the clipboard.
    QVERIFY(keys.Chord({"Control_L", "a"}));
    QTest::qWait(1000);
    QVERIFY(keys.Chord({"Control_L", "Shift_L", "a"}));
    QTest::qWait(1000);
    QVERIFY(keys.Chord({"Control_L", "v"}));
    t.restart();
    while (t.elapsed() < 60000 && app.state() == QProcess::Running && !shows(shot = Shot(), 2))
      QTest::qWait(250);
    QVERIFY2(shows(shot, 2), "the pasted records never appeared");
    // Shown only: the catalog still holds its own two.
    QVERIFY(keys.Chord({"Control_L", "d"}));
    QTest::qWait(1500);
    QVERIFY(keys.Chord({"Control_L", "q"}));
    QVERIFY2(app.waitForFinished(60000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QStringList files = DumpedColumn(a, "File");
    files.sort();
    QCOMPARE(files, (QStringList{"a0.jpg", "a1.jpg", "b0.jpg", "b1.jpg"}));
  }

  // Export Web Album by the keyboard: the save dialog's proposed name in the
  // working folder, the web window's options as they come, then quit; the
  // page and its images are those ostravue-cli export web writes for the
  // same catalog.
  void exportsAWebAlbumByKeys() {
    XKeys keys;
    if (!keys.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Pictures",
                      site = home.path().string() + "/site";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    QVERIFY(QDir().mkpath(QString::fromStdString(site)));
    for (int i = 0; i < 4; ++i)
      QVERIFY(WriteFlatJpeg(pics + "/w" + std::to_string(i) + ".jpg", 1200 - 200 * i, 600,
                            kColours[i]));
    const std::string catalog = home.path().string() + "/web.ctg";
    Catalog(catalog, pics);

    QProcess app;
    app.setWorkingDirectory(QString::fromStdString(site));
    Launch(app, home.path().string(), catalog);
    QImage shot;
    QElapsedTimer t;
    t.start();
    WaitForWindow(app, t, &shot);
    while (t.elapsed() < 60000 && !AllThumbnailsShown(shot)) {
      QThread::msleep(250);
      shot = Shot();
    }
    QVERIFY2(AllThumbnailsShown(shot), "the catalog's thumbnails never appeared");
    const std::vector<QRect> cells = FindCells(shot);
    QVERIFY(!cells.empty());
    keys.MovePointer(cells[0].center().x(), cells[0].center().y());
    // The save dialog, answered with its proposed name; then the web window.
    QVERIFY(keys.Chord({"Control_L", "Shift_L", "e"}));
    QImage now = Settled(app, shot);
    QVERIFY(keys.Chord({"Return"}));
    now = Settled(app, now);
    QVERIFY(keys.Chord({"Return"}));
    const QString page = QString::fromStdString(site + "/Untitled.htm");
    QByteArray html;
    while (t.elapsed() < 120000 && !html.endsWith("</HTML>\n")) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue ended while exporting");
      QThread::msleep(250);
      QFile f(page);
      if (f.open(QIODevice::ReadOnly)) html = f.readAll();
    }
    QVERIFY2(html.endsWith("</HTML>\n"), "the page was never written");
    QVERIFY(keys.Chord({"Control_L", "q"}));
    QVERIFY2(app.waitForFinished(60000), "ostravue did not quit");
    QCOMPARE(app.exitCode(), 0);

    // The same catalog through the command line, with the window's defaults.
    QProcess cli;
    const QString other = QString::fromStdString(home.path().string() + "/cli/album.html");
    QVERIFY(QDir().mkpath(QString::fromStdString(home.path().string() + "/cli")));
    cli.start(OSTRAVUE_CLI, {"export", "web", QString::fromStdString(catalog), other});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QFile f(other);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Up to the foot, whose date may differ.
    const auto body = [](const QByteArray &b) {
      return b.left(b.indexOf("\n<P>\n<i>Page created"));
    };
    QCOMPARE(body(html), body(f.readAll()));
    QCOMPARE(html.count("<IMG src=\"img/i_w"), 4);
    const QStringList images = QDir(QString::fromStdString(site + "/img")).entryList(QDir::Files);
    QCOMPARE(
        images,
        QDir(QString::fromStdString(home.path().string() + "/cli/img")).entryList(QDir::Files));
    QCOMPARE(images.size(), 8);
  }

  // More photographs than the grid draws between two looks at the event
  // queue: every visible cell gets its real thumbnail while the user does
  // nothing at all, whatever the kind of file.
  void everyVisibleCellGetsItsThumbnail() {
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    const std::vector<QRgb> colours = PhotoColours();
    // The kinds, in turn.
    const Photo kinds[] = {
        {5472, 3648, false, false, true, false},  // 20 megapixels, preview
        {3648, 5472, true, false, false, false},  // 20 megapixels, progressive
        {800, 600, false, false, false, true},    // the library's writer
        {640, 480, false, true, true, false},     // 4:4:4 with a preview
        {480, 640, true, true, false, false},     // portrait, progressive 4:4:4
        {1024, 768, true, false, true, false},    // progressive with a preview
        {600, 800, false, false, true, false},    // portrait with a preview
        {720, 480, false, true, false, false},    // 4:4:4, 3:2
    };
    const int nphotos = 42;
    QVERIFY(int(colours.size()) >= nphotos);
    for (int i = 0; i < nphotos; ++i) {
      char name[32];
      snprintf(name, sizeof name, "/p%02d.jpg", i);
      const Photo &p = kinds[size_t(i) % std::size(kinds)];
      // Only the first two are of full size: the others of their kind are
      // a quarter as wide, to keep the test quick.
      const int div = i < 2 || p.w * p.h < 4000000 ? 1 : 4;
      const Photo q{p.w / div, p.h / div, p.progressive, p.full, p.preview, p.library};
      QVERIFY(WritePhoto(pics + name, q, colours[size_t(i)], home.path().string()));
    }
    const std::string catalog = home.path().string() + "/mixed.ctg";
    Catalog(catalog, pics);

    QProcess app;
    Launch(app, home.path().string(), catalog);
    QImage shot;
    QElapsedTimer t;
    t.start();
    WaitForWindow(app, t, &shot);
    // A generous deadline: only thumbnails that never come fail.
    std::vector<QRect> cells;
    int good = 0;
    QString why;
    while (t.elapsed() < 120000) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue crashed while showing thumbnails");
      cells = FindCells(shot);
      good = CellsShowingPhotos(shot, cells, colours, &why);
      if (cells.size() > 10 && good == int(cells.size())) break;
      QThread::msleep(500);
      shot = Shot();
    }
    QString file = QStringLiteral(OSTRAVUE_BUILD_DIR "/ostravue-xvfb-mixed.png");
    QVERIFY2(shot.save(file), qPrintable("cannot save " + file));
    // More cells than the grid fills between two looks at the events.
    QVERIFY2(cells.size() > 10, qPrintable(QString("only %1 cells found").arg(cells.size())));
    QVERIFY2(good == int(cells.size()),
             qPrintable(QString("%1 of %2 cells show their photograph; %3")
                            .arg(good)
                            .arg(cells.size())
                            .arg(why)));
    Quit(app);
  }
};

QTEST_APPLESS_MAIN(XvfbTest)
#include "xvfb_test.moc"
