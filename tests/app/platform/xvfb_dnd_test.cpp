// Reordering records by a real mouse drag: the real ostravue on a virtual X
// server (Xvfb) shows a catalog of five flat-coloured pictures; the second
// and third are selected by clicks, pressed on and dragged with the mouse
// (through the X server's test extension) to the insertion point before
// the fifth, where the button is let go. The grid then shows the order 1,
// 4, 2, 3, 5. Put into a new album by the keyboard in that order and quit,
// the catalog read back with ostravue-cli holds the album positions of
// that order.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"
#include "xvfbfix.h"

using namespace xvfbfix;

namespace {

const std::vector<QRgb> kColours = {qRgb(220, 40, 40), qRgb(40, 200, 60), qRgb(50, 70, 220),
                                    qRgb(230, 200, 30), qRgb(200, 60, 210)};

}  // namespace

class XvfbDndTest : public QObject {
  Q_OBJECT

  QProcess server;
  QString dpy;
  std::unique_ptr<QGuiApplication> gui;

  QImage Shot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

  // The colours of the cells shown, in reading order, once all five show
  // and the screen holds still.
  std::vector<int> Order(QProcess &app, QImage *shot) {
    QElapsedTimer t;
    t.start();
    std::vector<int> order, last;
    while (t.elapsed() < 60000 && app.state() == QProcess::Running) {
      *shot = Shot();
      order.clear();
      for (const QRect &c : FindCells(*shot)) order.push_back(CellColour(*shot, c, kColours));
      if (order.size() == 5 && std::count(order.begin(), order.end(), -1) == 0 && order == last)
        return order;
      last = order;
      QThread::msleep(300);
    }
    return order;
  }

  // Waits for the screen to hold still after a change.
  void Settle() {
    QImage last, now = Shot();
    QElapsedTimer t;
    t.start();
    QThread::msleep(300);
    while (t.elapsed() < 20000 && now != last) {
      last = now;
      QThread::msleep(300);
      now = Shot();
    }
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
    static char arg0[] = "app_xvfb_dnd_test";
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

  void reorderByMouse() {
    XInput in;
    if (!in.Ready()) QSKIP("the X test extension's library is not installed");
    testutil::TempDir home;
    const std::string pics = home.path().string() + "/Pictures";
    QVERIFY(QDir().mkpath(QString::fromStdString(pics)));
    for (int i = 0; i < 5; ++i)
      QVERIFY(WriteFlatJpeg(pics + "/p" + std::to_string(i + 1) + ".jpg", 400, 300, kColours[i]));
    const std::string catalog = home.path().string() + "/five.ctg";
    QProcess cli;
    cli.start(OSTRAVUE_CLI, {"catalog", "add", QString::fromStdString(catalog),
                             QString::fromStdString(pics), "--subject", "Trip"});
    QVERIFY(cli.waitForFinished(120000));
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

    QImage shot;
    const std::vector<int> before = Order(app, &shot);
    QCOMPARE(int(before.size()), 5);
    const std::vector<QRect> cells = FindCells(shot);
    // Display places 1 and 2 (counting from 0) selected, then dragged to
    // the left edge of place 4.
    in.Click(cells[1].center().x(), cells[1].center().y());
    QThread::msleep(300);
    QVERIFY(in.Key("Shift_L", true));
    in.Click(cells[2].center().x(), cells[2].center().y());
    QVERIFY(in.Key("Shift_L", false));
    Settle();
    QPoint from = cells[1].center(), to(cells[4].left() + 4, cells[4].top() + 20);
    in.MovePointer(from.x(), from.y());
    QThread::msleep(100);
    in.Button(true);
    QThread::msleep(200);
    for (int k = 1; k <= 20; ++k) {
      in.MovePointer(from.x() + (to.x() - from.x()) * k / 20,
                     from.y() + (to.y() - from.y()) * k / 20);
      QThread::msleep(50);
    }
    QThread::msleep(300);
    in.Button(false);
    Settle();
    const std::vector<int> after = Order(app, &shot);
    shot.save(QStringLiteral(OSTRAVUE_BUILD_DIR "/ostravue-xvfb-dnd.png"));
    QCOMPARE(after, (std::vector<int>{before[0], before[3], before[1], before[2], before[4]}));

    // Everything into the album "moved", in the order shown, then quit.
    QVERIFY(in.Chord({"Control_L", "a"}));
    Settle();
    QVERIFY(in.Chord({"Alt_L", "a"}));
    QThread::msleep(400);
    QVERIFY(in.Chord({"Up"}));
    QVERIFY(in.Chord({"Return"}));
    Settle();
    QVERIFY(in.Type("moved"));
    QVERIFY(in.Chord({"Return"}));
    Settle();
    QVERIFY(in.Chord({"Control_L", "q"}));
    QVERIFY2(app.waitForFinished(60000), "ostravue did not quit");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    const std::vector<QStringList> rows = Dump(catalog);
    QVERIFY(rows.size() == 6);
    const int file = int(rows[0].indexOf("File")), album = int(rows[0].indexOf("Album")),
              position = int(rows[0].indexOf("Position"));
    QVERIFY(file >= 0 && album >= 0 && position >= 0);
    std::map<int, int> byPosition;  // album position -> colour
    for (size_t r = 1; r < rows.size(); ++r) {
      QCOMPARE(rows[r][album], QString("moved"));
      const int colour = rows[r][file].mid(1, 1).toInt() - 1;
      byPosition[rows[r][position].toInt()] = colour;
    }
    std::vector<int> stored;
    for (const auto &p : byPosition) stored.push_back(p.second);
    QCOMPARE(stored, after);
  }
};

QTEST_APPLESS_MAIN(XvfbDndTest)
#include "xvfb_dnd_test.moc"
