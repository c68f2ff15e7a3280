// How the work of commands and views speaks to the user: the status line,
// alerts, progress and questions. The shell implements it with its windows;
// tests put a fake of their own in gReport. While gReport is null, nothing
// is shown, progress never stops and every question is answered Cancel.
#ifndef OSTRAVUE_PREPORT_H
#define OSTRAVUE_PREPORT_H

#include "core/toolkit/pfourcc.h"

class PReport {
 public:
  virtual ~PReport() = default;
  // The status line of the catalog window; busy shows the spinning sign.
  virtual void Status(const char *msg, bool busy) = 0;
  // An alert with an OK button, shown at once.
  virtual void Alert(const char *msg) = 0;
  // Progress of a long task in percent; false when the user asked to stop.
  virtual bool Progress(const char *msg, int pct) = 0;
  // A question with OK and a cancel button titled cancelTitle (null: the
  // form's own): kAnswerOK or kAnswerCancel.
  virtual PCode Ask(const char *msg, const char *cancelTitle) = 0;
};

extern PReport *gReport;

// The calls above, safe while no report is installed.
void PReportStatus(const char *msg, bool busy = false);
void PReportAlert(const char *msg);
bool PReportProgress(const char *msg, int pct);
PCode PReportAsk(const char *msg, const char *cancelTitle = nullptr);

#endif
