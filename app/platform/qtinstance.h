// One running application per user and preferences file. The first start
// listens on a local socket; a later start hands its document paths to it
// (made absolute from the later start's folder) and ends, so that two
// instances never share the preferences and the catalog.
//
// The socket lives in a folder only the user can enter: the ostravue folder
// of $XDG_RUNTIME_DIR, else the application's folder of $XDG_CACHE_HOME,
// made with mode 0700 and refused unless it is a real folder owned by the
// user with no access for others. Its name carries a hash of the
// preferences path, so that runs with another HOME or XDG_CONFIG_HOME
// (tests, a second profile) stay apart. Both ends check that the peer runs
// as the same user (SO_PEERCRED) and drop it otherwise.
//
// The request, client to server:
//   "OSTRAVUE-OPEN 1 <n>\n" then n paths, each followed by a NUL byte;
// the server answers one byte "k" once it has taken the request.
#ifndef OSTRAVUE_QTINSTANCE_H
#define OSTRAVUE_QTINSTANCE_H

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

class QtInstance : public QObject {
 public:
  explicit QtInstance(QObject *parent = nullptr);
  // The socket's path for the preferences file prefs; "" when no private
  // folder can be had or the path would be too long for a socket.
  static std::string SocketPath(const std::string &prefs);
  // Hands paths to the instance listening at socket.
  enum HandOverResult {
    kNobody,      // nobody listens there (or it is not this user): start
    kHandedOver,  // the running instance took them
    kNoAnswer     // one listens but never answered: it is busy or stuck
  };
  static HandOverResult HandOver(const std::string &socket, const std::vector<std::string> &paths);
  // Listens at socket (a stale socket left by a crash is replaced); each
  // request's paths go to receive, from the event loop. False when the
  // socket cannot be made.
  bool Listen(const std::string &socket, std::function<void(std::vector<std::string>)> receive);

 private:
  void Accept();
  QLocalServer *server = nullptr;
  std::function<void(std::vector<std::string>)> receive;
};

#endif
