// Termination requests to the real ostravue binary (on Qt's offscreen
// platform): SIGTERM, SIGINT and SIGHUP end the run cleanly, also while a
// modal alert waits for an answer: the process exits with status 0, the
// preferences are written (naming the catalog that was open) and the
// catalog is closed. The alert is the one start-up raises for a catalog
// named on the command line that does not exist (or is no catalog); the
// log line written just before it shows tells the test that it is up.
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <memory>
#include <string>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "testutil.h"

namespace {

// A catalog of one record, made through a context of its own.
void MakeCatalog(const std::string &path) {
  PContext ctx;
  QVERIFY(ctx.OpenDB(path.c_str(), false));
  ctx.SetExternal();
  DBRecord &r = ctx.rdisp.NewRecord();
  r = DBRecord(&PDBFInfo);
  r.SetField(PDBFfile, "img.jpg");
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L);
  r.SetField(PDBFhashval, 100L);
  r.SetField(PDBFsubject, "Trip");
  r.SetField(PDBFcapdate, "2004:05:06 07:08:09");
  QCOMPARE(ctx.AddRecords(), 1);
  QVERIFY(ctx.CloseDB());
}

QByteArray Slurp(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Generous: a liveness limit for a slow (sanitized, loaded) machine, not a
// measure of speed.
constexpr int kDeadlineMs = 60000;

}  // namespace

class TerminateTest : public QObject {
  Q_OBJECT

 private slots:
  // first: a document named before the catalog ("" for none); ready: the
  // log line (with that document's path) written just before its alert.
  void endsCleanly_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("ready");
    QTest::newRow("SIGTERM, alert up") << int(SIGTERM) << "gone.ctg"
                                       << "Missing catalog '%1'";
    QTest::newRow("SIGINT, alert up") << int(SIGINT) << "gone.ctg"
                                      << "Missing catalog '%1'";
    QTest::newRow("SIGHUP, alert up") << int(SIGHUP) << "gone.ctg"
                                      << "Missing catalog '%1'";
    // A file that is no catalog: one alert, then (after the request) a
    // second, more severe one saying it is missing.
    QTest::newRow("SIGTERM, a second alert after it") << int(SIGTERM) << "foreign.ctg"
                                                      << "Not a catalog: %1";
    QTest::newRow("SIGTERM, no dialog") << int(SIGTERM) << ""
                                        << "Opened catalog '%1'";
  }
  void endsCleanly() {
    QFETCH(int, sig);
    QFETCH(QString, first);
    QFETCH(QString, ready);
    testutil::TempDir home;
    const std::string catalog = home.file("trip.ctg");
    MakeCatalog(catalog);
    const QString h = QString::fromStdString(home.path().string());
    const QString log = h + "/.local/state/ostravue/ostravue.log";
    const QString prefs = h + "/.config/ostravue/preferences";
    QStringList args;
    if (!first.isEmpty()) args << h + "/" + first;
    if (first.startsWith("foreign")) {
      QFile text(args.back());
      QVERIFY(text.open(QIODevice::WriteOnly));
      text.write("Dear diary,\nno catalog here.\n");
    }
    args << QString::fromStdString(catalog);
    const QByteArray readyLine = ready.arg(args.front()).toUtf8();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", h);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_STATE_HOME");
    env.remove("XDG_CACHE_HOME");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(OSTRAVUE_APP, args);
    QVERIFY2(app.waitForStarted(kDeadlineMs), "ostravue did not start");
    auto stop = qScopeGuard([&] {
      if (app.state() != QProcess::NotRunning) {
        app.kill();
        app.waitForFinished(kDeadlineMs);
      }
    });

    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kDeadlineMs && !Slurp(log).contains(readyLine)) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue ended before it was asked to");
      QThread::msleep(20);
    }
    QVERIFY2(Slurp(log).contains(readyLine), readyLine.constData());
    QVERIFY(!QFile::exists(prefs));
    QCOMPARE(::kill(pid_t(app.processId()), sig), 0);

    QVERIFY2(app.waitForFinished(kDeadlineMs), "ostravue did not end on the request");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const QByteArray written = Slurp(prefs);
    QVERIFY2(written.startsWith("OstravuePreferences = {\n"), written.constData());
    QVERIFY(written.contains("RecentCatalog = " + QByteArray::fromStdString(catalog) + "\n"));
    const QByteArray logged = Slurp(log);
    QVERIFY(logged.contains("Wrote preferences to '" + prefs.toUtf8() + "'"));
    QVERIFY(logged.contains("Closing database 'trip'..."));
    if (first.startsWith("foreign"))
      QVERIFY(logged.contains("Missing catalog '" + args.front().toUtf8() + "'"));
  }
};

QTEST_APPLESS_MAIN(TerminateTest)
#include "terminate_test.moc"
