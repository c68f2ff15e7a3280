// What the tests of the file and folder operations share: a platform whose
// file dialogs answer from a script, a report that answers questions from
// a script and records status lines, small JPEG files, and starting the
// application on them.
#ifndef OSTRAVUE_TESTS_OPSFIX_H
#define OSTRAVUE_TESTS_OPSFIX_H

#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "appfix.h"
#include "core/commands/preport.h"
#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"

namespace opsfix {

// File dialogs answered by the test: the next answer is the list of paths
// chosen (empty: cancelled); the last dialog's description is kept.
class ScriptedPlatform : public QtPlatform {
 public:
  std::vector<std::vector<std::string>> answers;
  PFileDialogRequest lastRequest;
  int dialogs = 0;
  std::string saveAnswer;  // ChooseSaveFile's path ("" cancels)
  bool ChooseItems(const PFileDialogRequest &req, std::vector<std::string> *paths) override {
    lastRequest = req;
    ++dialogs;
    if (answers.empty()) return false;
    *paths = answers.front();
    answers.erase(answers.begin());
    return !paths->empty();
  }
  bool ChooseSaveFile(const std::string &, const std::string &, PCode, PCode,
                      std::string *path) override {
    ++dialogs;
    *path = saveAnswer;
    return !saveAnswer.empty();
  }
};

// Questions answered with answer; each status line goes to onStatus.
class ScriptedReport : public PReport {
 public:
  PCode answer = kAnswerCancel;
  std::vector<std::string> asked;
  std::function<void(const char *)> onStatus;
  void Status(const char *msg, bool) override {
    if (onStatus) onStatus(msg);
  }
  void Alert(const char *) override {}
  bool Progress(const char *, int) override { return true; }
  PCode Ask(const char *msg, const char *) override {
    asked.push_back(msg);
    return answer;
  }
};

inline bool WriteJpeg(const std::string &path, int w, int h, uint8_t shade) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3, shade);
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = px.data();
  return JPEGwriteImage(path.c_str(), &wb) > 0;
}

// Starts the application on platform with home as HOME (as StartApp does),
// with report in place of the shell's.
inline void Start(ScriptedPlatform *platform, ScriptedReport *report, const std::string &home) {
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_CACHE_HOME");
  gPlatform = platform;
  PBrowser::quiet = false;
  QCOMPARE(PAppStart({"-"}), 0);
  dmessage_alert = nullptr;
  gReport = report;
}

inline void Stop() {
  PAppShutdown();
  DonePreferences();
  delete gMainContext;
  gMainContext = nullptr;
  gPlatform = nullptr;
}

inline std::string Recorded(DMsgClass c) {
  return dmessage_record[c] ? dmessage_record[c] : "";
}

}  // namespace opsfix

#endif
