// ostravue: the desktop application. Sets up Qt and the platform layer and
// hands over to the application shell; the shell's start-up opens the
// windows, reads the preferences and opens the documents given.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/commands/pcommands.h"
#include "core/prefs/ppreferences.h"
#include "core/prefs/puserpaths.h"
#include "core/shell/globals/pglobals.h"
#include "core/shell/papp.h"
#include "platform/qtinstance.h"
#include "platform/qtmonkey.h"
#include "platform/qtplatform.h"
#include "thumb/ptworker.h"

static const char kUsage[] =
    "Usage: ostravue [PATH...]\n"
    "A photo cataloguer and viewer with first-class HDR support.\n"
    "\n"
    "Paths name documents to open: catalogs (.ctg), folders of images, or\n"
    "image files (JPEG, TIFF, Radiance, OpenEXR). An argument beginning with\n"
    "'-' makes Ostravue ignore its arguments.\n"
    "\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Files: preferences in $XDG_CONFIG_HOME/ostravue/preferences, the error\n"
    "log in $XDG_STATE_HOME/ostravue/ostravue.log, thumbnails in\n"
    "$XDG_CACHE_HOME/ostravue/thumbnails.\n";

// Termination requests from the system (SIGTERM at logout, SIGINT, SIGHUP)
// end the run as a quit does: the dialog that is up, if any, is answered as
// Cancel, and the shut-down writes the preferences and syncs and closes the
// catalog. The handler only writes one byte to a socket pair (which is
// async-signal-safe); the event loop reads it through a QSocketNotifier and
// does the rest on the interface thread.
namespace {

int termSocket[2] = {-1, -1};  // [0] written by the handler, [1] read by the loop

void OnTerminationSignal(int) {
  const int saved = errno;
  const char c = 1;
  // Non-blocking: a full socket already holds a request.
  ssize_t r = write(termSocket[0], &c, 1);
  (void)r;
  errno = saved;
}

// The platform once a termination was requested: every nested loop first
// answers the dialogs that are up as Cancel (one shown since included),
// then handles what is pending without waiting, and counts as a round that
// handled something, so that each dialog's wait ends as answered and no
// wait outlasts the request.
class AppPlatform : public QtPlatform {
 public:
  int ProcessEvents(double maxwait) override {
    if (!terminating) return QtPlatform::ProcessEvents(maxwait);
    PAppCancelDialogs();
    const int n = QtPlatform::ProcessEvents(0);
    return n > 0 ? n : 1;
  }
  void Terminate() {
    terminating = true;
    PAppCancelDialogs();
    QuitEventLoop();
  }

 private:
  bool terminating = false;
};

// SIGHUP and SIGINT that were ignored when the program started (nohup, a
// background job) stay ignored.
bool CatchTermination(AppPlatform *platform, QObject *parent) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, termSocket) != 0)
    return false;
  auto *notifier = new QSocketNotifier(termSocket[1], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [platform] {
    char buf[64];
    while (read(termSocket[1], buf, sizeof buf) > 0) {
    }
    platform->Terminate();
  });
  struct sigaction sa = {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old = {};
    if (sig != SIGTERM && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  return true;
}

}  // namespace

// Prefers the help installed beside the program's folder, then the one in the source tree; empty
// when neither exists. canonicalFilePath removes the ".." from the result.
static std::string HelpIndex(const QString &appDir) {
  QFileInfo installed(appDir + "/../share/ostravue/help/index.html");
  if (installed.exists()) return installed.canonicalFilePath().toStdString();
  QFileInfo source(QStringLiteral(OSTRAVUE_SOURCE_DOCS "/index.html"));
  if (source.exists()) return source.canonicalFilePath().toStdString();
  return std::string();
}

int main(int argc, char **argv) {
  // Started by the application itself to render thumbnails in the
  // background: no window, requests on standard input, replies on standard
  // output, until the input ends.
  if (argc == 2 && !strcmp(argv[1], "--thumbnail-worker")) {
    dmessage_stderr_quietest = DMCwarning;
    PTserveRequests(0, 1);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (!strcmp(argv[i], "--version")) {
      printf("ostravue %s\n", OSTRAVUE_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ostravue"));
  QApplication::setApplicationDisplayName(QStringLiteral("Ostravue"));
  QApplication::setApplicationVersion(QStringLiteral(OSTRAVUE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("ostravue"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/ostravue.svg")));
  // Closing the catalog window is a command of its own (it may quit).
  QApplication::setQuitOnLastWindowClosed(false);

  AppPlatform platform;
  gPlatform = &platform;
  gAboutText =
      "Ostravue " OSTRAVUE_VERSION "\nA photo cataloguer and viewer with first-class HDR support.";
  gHelpIndex = HelpIndex(QApplication::applicationDirPath());

  if (!CatchTermination(&platform, &app))
    fprintf(stderr, "ostravue: termination signals will not save the preferences (%s)\n",
            strerror(errno));

  // The arguments as given, bytes and all: a file name need not be UTF-8.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);

  // One instance per user and preferences file: a later start hands its
  // documents to the one running (an argument beginning with "-" hands
  // none over, and only brings it to the front) and ends.
  const bool ignoreArgs = !args.empty() && !args[0].empty() && args[0][0] == '-';
  const std::string socket = QtInstance::SocketPath(PpreferencesPath());
  switch (QtInstance::HandOver(socket, ignoreArgs ? std::vector<std::string>() : args)) {
    case QtInstance::kHandedOver:
      gPlatform = nullptr;
      return 0;
    case QtInstance::kNoAnswer:
      fprintf(stderr,
              "ostravue: another Ostravue runs for these preferences but does not answer\n");
      gPlatform = nullptr;
      return 1;
    case QtInstance::kNobody:
      break;
  }
  QtInstance instance;
  if (!instance.Listen(socket, [](std::vector<std::string> paths) {
        if (gMainWindow) gMainWindow->Select();
        if (!paths.empty()) openDocuments(paths);
        PUpdateAllCommands();
      }))
    fprintf(stderr, "ostravue: later starts will not hand their documents to this one\n");

  int status = PAppStart(args);
  // The test mode that drives the application at random (null normally).
  std::unique_ptr<QtMonkey> monkey;
  if (status == 0) {
    platform.WatchVolumes();
    monkey = QtMonkey::FromEnvironment(&platform);
    platform.RunEventLoop();
  }
  PAppShutdown();
  DonePreferences();
  gPlatform = nullptr;
  return status;
}
