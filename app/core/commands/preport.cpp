/*
 * Forwards status, alerts, progress and questions to the installed report; with none installed,
 * work simply continues and questions are answered Cancel.
 */
#include "core/commands/preport.h"

PReport *gReport = nullptr;

void PReportStatus(const char *msg, bool busy) {
  if (gReport) gReport->Status(msg, busy);
}

void PReportAlert(const char *msg) {
  if (gReport) gReport->Alert(msg);
}

bool PReportProgress(const char *msg, int pct) {
  return !gReport || gReport->Progress(msg, pct);
}

PCode PReportAsk(const char *msg, const char *cancelTitle) {
  return gReport ? gReport->Ask(msg, cancelTitle) : kAnswerCancel;
}
