// The platform's driver of the monkey (core/shell/pmonkey.h): two timers on
// the interface thread. The step timer makes one random move while the
// application is idle at its top level; the answer timer, which also fires
// inside the nested loops of dialogs (Qt never re-enters a timer that is
// running, so the two are separate), answers whatever dialog is up.
#ifndef OSTRAVUE_QTMONKEY_H
#define OSTRAVUE_QTMONKEY_H

#include <QElapsedTimer>
#include <QTimer>
#include <memory>

#include "core/shell/pmonkey.h"

class QtPlatform;
class QWidget;
class QFileDialog;

class QtMonkey {
 public:
  // The monkey asked for by OSTRAVUE_MONKEY, started; null when the
  // variable is unset (or malformed, with a message).
  static std::unique_ptr<QtMonkey> FromEnvironment(QtPlatform *platform);
  QtMonkey(QtPlatform *platform, const PMonkeySettings &settings);
  ~QtMonkey();

 private:
  void Step();
  void Answer();
  bool Overtime() const;
  void AnswerFile(QFileDialog *fd);
  void AnswerDialog(QWidget *dlg);
  void ClickList();
  void ClickWindow();
  void PressKey();
  void Wheel();

  QtPlatform *platform;
  PMonkey monkey;
  QTimer stepTimer, answerTimer;
  QElapsedTimer clock;
  long saves = 0;
};

#endif
