// ostravue: the desktop application. Sets up Qt and the platform layer and
// hands over to the application shell; the shell's start-up opens the
// windows, reads the preferences and opens the documents given.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/papp.h"
#include "core/ppreferences.h"
#include "platform/qtplatform.h"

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

// A termination signal quits through the event loop, so that the
// preferences are saved as on any other quit.
static int signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed. It only writes a byte, which write may do
// there, and leaves the quitting to the notifier in main.
static void OnSignal(int) {
  char c = 1;
  ssize_t r = write(signalPipe[1], &c, 1);
  (void)r;
}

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
  // Answered before QApplication is made, so that both options work without a display.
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

  // Declared after app and therefore destroyed before it. gPlatform must be set before PAppStart,
  // since the application's logic reaches the platform through it.
  QtPlatform platform;
  gPlatform = &platform;
  gAboutText =
      "Ostravue " OSTRAVUE_VERSION "\nA photo cataloguer and viewer with first-class HDR support.";
  gHelpIndex = HelpIndex(QApplication::applicationDirPath());

  // The handlers are installed only once the pipe and its notifier exist. If pipe2 fails, the
  // signals keep their previous action.
  if (pipe2(signalPipe, O_CLOEXEC) == 0) {
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
      char c;
      // Takes the byte out of the pipe; left there, it would make the notifier fire again and
      // again.
      ssize_t r = read(signalPipe[0], &c, 1);
      (void)r;
      if (gPlatform) gPlatform->QuitEventLoop();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
  }

  std::vector<std::string> args;
  // Read from Qt instead of argv, because QApplication removes the options it handles itself.
  QStringList qargs = QApplication::arguments();
  for (int i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());

  int status = PAppStart(args);
  // A non-zero status skips the event loop but still goes through the shutdown below.
  if (status == 0) {
    platform.WatchVolumes();
    platform.RunEventLoop();
  }
  PAppShutdown();
  // Comes after PAppShutdown because it closes the log and deletes the preference chain, without
  // which SavePreferences returns false.
  DonePreferences();
  gPlatform = nullptr;
  return status;
}
