// The single running instance: where its socket lives (a private folder,
// one socket per preferences file), a later start's paths handed over and
// made absolute, requests that are not well formed dropped, a socket left
// behind by a crash replaced, and nobody listening told apart.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QTest>
#include <QThread>
#include <atomic>

#include "platform/qtinstance.h"
#include "testutil.h"

namespace {

// HandOver blocks until the instance answers, so it runs on a thread of its
// own while this one's event loop serves the instance.
QtInstance::HandOverResult HandOverFromThread(const std::string &socket,
                                              const std::vector<std::string> &paths) {
  std::atomic<int> result{-1};
  QThread *t = QThread::create([&] { result = QtInstance::HandOver(socket, paths); });
  t->start();
  // The instance's requests are served here meanwhile.
  while (!t->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t->wait();
  delete t;
  return QtInstance::HandOverResult(result.load());
}

}  // namespace

class InstanceTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;

 private slots:
  void initTestCase() { dir = std::make_unique<testutil::TempDir>(); }

  // The runtime folder's ostravue folder, made private; another
  // preferences file has another socket; a runtime folder that others may
  // enter is not used.
  void socketPaths() {
    const std::string run = dir->file("run");
    QVERIFY(mkdir(run.c_str(), 0700) == 0);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    const std::string a = QtInstance::SocketPath("/home/a/.config/ostravue/preferences");
    const std::string b = QtInstance::SocketPath("/home/b/.config/ostravue/preferences");
    QVERIFY(a.rfind(run + "/ostravue/instance-", 0) == 0);
    QVERIFY(a != b);
    struct stat st;
    QVERIFY(stat((run + "/ostravue").c_str(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QVERIFY(chmod((run + "/ostravue").c_str(), 0777) == 0);
    setenv("XDG_CACHE_HOME", dir->file("cache").c_str(), 1);
    QVERIFY(QtInstance::SocketPath("p").rfind(dir->file("cache") + "/ostravue/instance-", 0) == 0);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_RUNTIME_DIR");
  }

  void handsOver() {
    const std::string socket = dir->file("sock");
    QCOMPARE(HandOverFromThread(socket, {"x"}), QtInstance::kNobody);
    // A socket file left behind by a crash is replaced.
    {
      QFile stale(QString::fromStdString(socket));
      QVERIFY(stale.open(QIODevice::WriteOnly));
    }
    QtInstance instance;
    std::vector<std::vector<std::string>> got;
    QVERIFY(instance.Listen(socket, [&](std::vector<std::string> p) { got.push_back(p); }));
    const std::string odd = "/tmp/na\xefme with spaces.jpg";
    QCOMPARE(HandOverFromThread(socket, {"rel/a.jpg", odd}), QtInstance::kHandedOver);
    QTRY_COMPARE(got.size(), size_t(1));
    char cwd[4096];
    QVERIFY(getcwd(cwd, sizeof cwd));
    QCOMPARE(got[0], (std::vector<std::string>{std::string(cwd) + "/rel/a.jpg", odd}));
    QCOMPARE(HandOverFromThread(socket, {}), QtInstance::kHandedOver);
    QTRY_COMPARE(got.size(), size_t(2));
    QVERIFY(got[1].empty());

    // Requests that are not of the form are dropped unanswered.
    for (const QByteArray &bad :
         {QByteArray("HELLO\n"), QByteArray("OSTRAVUE-OPEN 1 -3\n"), QByteArray(100, 'x')}) {
      QLocalSocket s;
      s.connectToServer(QString::fromStdString(socket));
      QVERIFY(s.waitForConnected(3000));
      s.write(bad);
      s.flush();
      QTRY_VERIFY_WITH_TIMEOUT(s.state() == QLocalSocket::UnconnectedState, 5000);
      QVERIFY(s.readAll().isEmpty());
    }
    QTest::qWait(50);
    QCOMPARE(got.size(), size_t(2));
  }
};

QTEST_MAIN(InstanceTest)
#include "instance_test.moc"
