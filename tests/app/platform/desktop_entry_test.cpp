// The desktop entry (app/desktop/ostravue.desktop) started as a desktop's
// launcher starts it: its Exec line split into words and its %F field code
// replaced by the files chosen, one argument each, with no shell between.
// The real ostravue (on Qt's offscreen platform, in the C locale) must open
// the catalog whose folder and name hold blanks and characters outside
// ASCII: its log says so, and the preferences written when it is asked to
// end (SIGTERM) name the catalog as the recent one.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <string>

#include "appfix.h"
#include "testutil.h"

namespace {

QByteArray Slurp(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The Exec value of the entry's [Desktop Entry] group.
QString ExecLine() {
  const QList<QByteArray> lines = Slurp(OSTRAVUE_DESKTOP_ENTRY).split('\n');
  for (const QByteArray &l : lines)
    if (l.startsWith("Exec=")) return QString::fromUtf8(l.mid(5));
  return QString();
}

// A liveness limit for a slow (sanitized, loaded) machine, not a measure of
// speed.
constexpr int kDeadlineMs = 60000;

}  // namespace

class DesktopEntryTest : public QObject {
  Q_OBJECT

 private slots:
  void opensNamesWithBlanksAndNonAscii_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("blanks") << "My Pictures"
                            << "summer trip.ctg";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Fotky 2026 – Ostrava")
                               << QString::fromUtf8("výlet na Lysou horu ž.ctg");
    QTest::newRow("apostrophe, dollar, brackets") << "it's $HOME"
                                                  << "[best] of 2026.ctg";
  }
  void opensNamesWithBlanksAndNonAscii() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    const QString exec = ExecLine();
    // The launcher's part: words split at blanks, %F replaced by the files.
    QStringList words = exec.split(' ', Qt::SkipEmptyParts);
    QVERIFY2(words.size() == 2 && words[1] == "%F", qPrintable("Exec=" + exec));

    testutil::TempDir home;
    const QString h = QString::fromStdString(home.path().string());
    const QString dir = h + "/" + folder;
    QVERIFY(QDir().mkpath(dir));
    const QString catalog = dir + "/" + name;
    appfix::MakeCatalog(catalog.toStdString(), {});
    QVERIFY(QFile::exists(catalog));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", h);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LC_ALL", "C");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_STATE_HOME");
    env.remove("XDG_CACHE_HOME");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(OSTRAVUE_APP, {catalog});  // words[0] is the installed name of this binary
    QVERIFY2(app.waitForStarted(kDeadlineMs), "ostravue did not start");
    auto stop = qScopeGuard([&] {
      if (app.state() != QProcess::NotRunning) {
        app.kill();
        app.waitForFinished(kDeadlineMs);
      }
    });

    const QString log = h + "/.local/state/ostravue/ostravue.log";
    // "Opened catalog", or "Opened new catalog" for one without records.
    const QByteArray opened = "catalog '" + catalog.toUtf8() + "'";
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kDeadlineMs && !Slurp(log).contains(opened)) {
      QVERIFY2(app.state() == QProcess::Running, "ostravue ended before it was asked to");
      QThread::msleep(20);
    }
    QVERIFY2(Slurp(log).contains(opened), Slurp(log).constData());
    QCOMPARE(::kill(pid_t(app.processId()), SIGTERM), 0);
    QVERIFY2(app.waitForFinished(kDeadlineMs), "ostravue did not end on the request");
    QCOMPARE(app.exitCode(), 0);
    const QByteArray prefs = Slurp(h + "/.config/ostravue/preferences");
    QVERIFY2(prefs.contains("RecentCatalog = \"" + catalog.toUtf8() + "\"\n"), prefs.constData());
  }
};

QTEST_APPLESS_MAIN(DesktopEntryTest)
#include "desktop_entry_test.moc"
