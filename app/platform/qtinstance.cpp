#include "platform/qtinstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/abspath.h"
#include "core/prefs/puserpaths.h"

namespace {

constexpr char kMagic[] = "OSTRAVUE-OPEN 1 ";
constexpr qint64 kMaxRequest = 4 << 20;  // bytes; far beyond any list of paths
constexpr int kWaitMs = 3000;            // to connect
constexpr int kAnswerMs = 30000;         // for a connected instance to answer

// The peer runs as this user.
bool SameUser(qintptr fd) {
  struct ucred cred = {};
  socklen_t len = sizeof cred;
  return fd >= 0 && getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
         cred.uid == getuid();
}

// folder exists as a real folder of the user's, closed to everybody else.
bool PrivateFolder(const std::string &folder) {
  if (!PmakeFolders(folder, 0700)) return false;
  struct stat st;
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

std::string Hash(const std::string &s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  char buf[20];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// The paths of a complete request in buf; false while it is incomplete (or
// malformed, with *bad set).
bool Parse(const QByteArray &buf, std::vector<std::string> *paths, bool *bad) {
  const int nl = buf.indexOf('\n');
  if (nl < 0) {
    *bad = buf.size() > 64;
    return false;
  }
  const QByteArray head = buf.left(nl);
  if (!head.startsWith(kMagic)) {
    *bad = true;
    return false;
  }
  bool ok = false;
  const long n = head.mid(int(sizeof kMagic - 1)).toLong(&ok);
  if (!ok || n < 0 || n > 100000) {
    *bad = true;
    return false;
  }
  paths->clear();
  int at = nl + 1;
  for (long k = 0; k < n; ++k) {
    const int end = buf.indexOf('\0', at);
    if (end < 0) return false;
    paths->emplace_back(buf.constData() + at, size_t(end - at));
    at = end + 1;
  }
  return true;
}

}  // namespace

QtInstance::QtInstance(QObject *parent) : QObject(parent) {}

std::string QtInstance::SocketPath(const std::string &prefs) {
  std::string folder;
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') folder = std::string(runtime) + "/ostravue";
  if (folder.empty() || !PrivateFolder(folder)) {
    const std::string cache = PxdgDir("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) return std::string();
    folder = cache + "/ostravue";
    if (!PrivateFolder(folder)) return std::string();
  }
  const std::string path = folder + "/instance-" + Hash(prefs);
  // The room of a socket address, less its terminator.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::string();
  return path;
}

QtInstance::HandOverResult QtInstance::HandOver(const std::string &socket,
                                                const std::vector<std::string> &paths) {
  if (socket.empty()) return kNobody;
  QLocalSocket s;
  s.connectToServer(QString::fromStdString(socket));
  if (!s.waitForConnected(kWaitMs)) return kNobody;
  // A socket in our private folder answered by somebody else is not ours.
  if (!SameUser(s.socketDescriptor())) return kNobody;
  QByteArray req = QByteArray(kMagic) + QByteArray::number(qlonglong(paths.size())) + '\n';
  for (const std::string &p : paths) {
    std::string abs = PabsolutePath(p);
    if (abs.empty()) abs = p;
    req.append(abs.data(), qsizetype(abs.size()));
    req.append('\0');
  }
  // From here on an instance is known to run: it may be busy (opening a
  // large catalog) and answer late, but it is never replaced.
  s.write(req);
  if (!s.waitForBytesWritten(kAnswerMs)) return kNoAnswer;
  while (s.bytesAvailable() < 1)
    if (!s.waitForReadyRead(kAnswerMs)) return kNoAnswer;
  return s.read(1) == "k" ? kHandedOver : kNoAnswer;
}

bool QtInstance::Listen(const std::string &socket,
                        std::function<void(std::vector<std::string>)> got) {
  if (socket.empty()) return false;
  receive = std::move(got);
  server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Nobody answered there: a socket left behind is stale.
  QLocalServer::removeServer(QString::fromStdString(socket));
  if (!server->listen(QString::fromStdString(socket))) return false;
  connect(server, &QLocalServer::newConnection, this, &QtInstance::Accept);
  return true;
}

void QtInstance::Accept() {
  while (QLocalSocket *s = server->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    if (!SameUser(s->socketDescriptor())) {
      s->abort();
      continue;
    }
    auto buf = std::make_shared<QByteArray>();
    connect(s, &QLocalSocket::readyRead, this, [this, s, buf] {
      buf->append(s->readAll());
      std::vector<std::string> paths;
      bool bad = buf->size() > kMaxRequest;
      if (bad || !Parse(*buf, &paths, &bad)) {
        if (bad) s->abort();
        return;
      }
      QObject::disconnect(s, &QLocalSocket::readyRead, this, nullptr);
      s->write("k");
      s->flush();
      s->disconnectFromServer();
      // The documents open from the event loop, after this handler.
      QTimer::singleShot(0, this, [this, paths] {
        if (receive) receive(paths);
      });
    });
  }
}
