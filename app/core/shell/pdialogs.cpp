// Modal helpers, the alert routine and the status line. Each helper shows
// its window and spins a nested event loop until the window is hidden; the
// dialog windows' handler stores the code of the button pressed in
// gConfirmResponse and hides the window.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/pedits.h"
#include "core/commands/pidle.h"
#include "core/forms/palert.h"
#include "core/forms/pconfirm.h"
#include "core/forms/pdate.h"
#include "core/forms/pinput.h"
#include "core/forms/pmainwin.h"
#include "core/forms/pposition.h"
#include "core/forms/pprogress.h"
#include "core/forms/psave.h"
#include "core/forms/pshow.h"
#include "core/shell/papp.h"

// The check boxes of an options window: "optn" 128 + n for option bit n.
constexpr PCode kOptionSig = kSaveOptionSig;
static_assert(kSaveOptionSig == kShowOptionSig);

static PControl *Ctl(PWindow *w, PCode sig, int id) {
  return w ? w->GetControl(sig, id) : nullptr;
}

bool finishDialog(PWindow *wind) {
  gVolumeInserted = false;
  if (!wind) return false;
  while (wind->IsVisible()) {
    if (checkEvents(-1) <= 0) return false;
    if (gVolumeInserted) return false;
  }
  return true;
}

// Shows a dialog and waits until it has been answered; a wait cut short by
// a mounted volume waits again.
static void WaitAnswered(PWindow *w) {
  // The window that was in front gets the keyboard back once the dialog is
  // answered, so that the keys after it reach the window they were for.
  PWindow *front = gPlatform ? gPlatform->FrontWindow() : nullptr;
  w->Show(true);
  w->Select();
  while (gPlatform && !finishDialog(w) && w->IsVisible()) {
  }
  if (front && front != w && front->IsVisible()) front->Select();
}

PCode getInput(char *resp, int rlen, const char *msg) {
  if (!resp || rlen <= 0) return PCode(-1);
  PWindow *w = gInputWindow;
  PControl *prompt = Ctl(w, kInputSig, kInputPrompt), *field = Ctl(w, kInputSig, kInputText);
  if (!prompt || !field) {
    DMESSAGE(DMCresource, "Missing input window");
    return kAnswerCancel;
  }
  prompt->SetText(msg ? msg : "Enter value");
  field->SetText(resp);
  w->Show(true);
  field->Focus(true);
  WaitAnswered(w);
  // Any UTF-8 text is taken, trimmed, with control characters shown as
  // "?"; bytes that are not UTF-8, or a text longer than the buffer, are
  // refused with a message and the buffer keeps what it held.
  std::string text;
  if (!PcleanValue(&text, field->GetText().c_str(), "Input")) {
    gConfirmResponse = kAnswerCancel;
  } else if (text.size() + 1 > size_t(rlen)) {
    DMESSAGEF(DMCinput, "Input too long (%d bytes, at most %d)", int(text.size()), rlen - 1);
    gConfirmResponse = kAnswerCancel;
  } else {
    memcpy(resp, text.c_str(), text.size() + 1);
  }
  return gConfirmResponse;
}

bool dateDialog(const char *text, int off[6]) {
  PWindow *w = gDateWindow;
  PControl *label = Ctl(w, kDateSig, kDateText);
  PControl *fields[6];
  for (int k = 0; k < 6; ++k) fields[k] = Ctl(w, kDateSig, kDateYears + k);
  if (!label || !fields[0] || !fields[5]) {
    DMESSAGE(DMCresource, "Missing date window");
    return false;
  }
  label->SetText(text ? text : "");
  for (PControl *f : fields)
    if (f) f->SetText("");
  gConfirmResponse = kAnswerCancel;
  WaitAnswered(w);
  if (gConfirmResponse != kAnswerOK) return false;
  // An empty or non-numeric field counts as no offset.
  for (int k = 0; k < 6; ++k) off[k] = fields[k] ? atoi(fields[k]->GetText().c_str()) : 0;
  return true;
}

PCode confirmDialog(const char *msg, const char *cbut) {
  PWindow *w = gConfirmWindow;
  PControl *text = Ctl(w, kConfirmSig, kConfirmText), *third = Ctl(w, kConfirmSig, kConfirmOther);
  if (!text) {
    DMESSAGE(DMCresource, "Missing confirm window");
    return 0;
  }
  text->SetText(msg ? msg : "Are you sure?");
  if (third) {
    if (cbut) third->SetTitle(cbut);
    third->SetVisible(cbut != nullptr);
  }
  w->Show(true);
  w->Select();
  if (finishDialog(w)) return gConfirmResponse;
  w->Show(false);
  return 0;
}

int positionDialog(int npos, int oldp) {
  if (npos <= 0) return -1;
  PWindow *w = gPositionWindow;
  PControl *field = Ctl(w, kPositionSig, kPositionValue),
           *label = Ctl(w, kPositionSig, kPositionCount);
  if (!field || !label) {
    DMESSAGE(DMCresource, "Missing position window");
    return -1;
  }
  int shown = oldp < 0 || oldp > npos ? 1 : oldp + 1;
  field->SetText(std::to_string(shown));
  char buf[32];
  snprintf(buf, sizeof buf, "of %d", npos + 1);
  label->SetText(buf);
  w->Show(true);
  field->Focus(true);
  WaitAnswered(w);
  if (gConfirmResponse == kAnswerCancel) return -1;
  std::string text = field->GetText().substr(0, 32);
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) {
    gConfirmResponse = kAnswerCancel;
    return -1;
  }
  long v = strtol(text.c_str(), nullptr, 10) - 1;
  if (v < 0 || v > npos) {
    gConfirmResponse = kAnswerCancel;
    return -1;
  }
  return int(v);
}

int optionsDialog(PWindow *wind, unsigned setM, unsigned clrM, bool showAlways) {
  if (!wind) return -1;
  unsigned open = ~(setM & clrM);
  if (!open && !showAlways) return 0;
  for (int n = 0; n < 32; ++n) {
    unsigned bit = 1u << n;
    PControl *box = Ctl(wind, kOptionSig, 128 + n);
    if (!box) {
      open &= ~bit;
      continue;
    }
    if (open & bit) {
      box->SetEnabled(true);
      if (clrM & bit)
        box->SetValue(0);
      else if (setM & bit)
        box->SetValue(1);
    } else {
      box->SetEnabled(false);
    }
  }
  if (!open && !showAlways) return 0;
  WaitAnswered(wind);
  if (gConfirmResponse == kAnswerCancel) return -1;
  unsigned result = 0;
  for (int n = 0; n < 32; ++n)
    if (open & (1u << n))
      if (PControl *box = Ctl(wind, kOptionSig, 128 + n); box && box->GetValue()) result |= 1u << n;
  return int(result);
}

bool reportProgress(const char *msg, int pct) {
  static std::string lastMsg;
  PWindow *w = gProgressWindow;
  if (pct < 0) pct = 0;
  if (pct > 100) pct = 100;
  if (PControl *text = Ctl(w, kProgressSig, kProgressText); text && msg && lastMsg != msg) {
    text->SetText(msg);
    lastMsg = msg;
  }
  if (PControl *bar = Ctl(w, kProgressSig, kProgressBar)) {
    bar->SetValue(pct);
    bar->Redraw();
  }
  if (w) w->Show(true);
  if (pct == 0) {
    gConfirmResponse = kAnswerOK;
    checkEvents(0);
  } else if (pct == 100) {
    checkEvents(0.2);
    if (w) w->Show(false);
  } else {
    checkEvents(0);
  }
  return gConfirmResponse != kAnswerCancel;
}

int postAlert(const char *msg) {
  if (!msg || !*msg) return 0;
  if (!(dmessage_last_class < gAlertLastClass)) return 0;
  PWindow *w = gAlertWindow;
  PControl *text = Ctl(w, kAlertSig, kAlertText);
  // Not while the alert window itself is up, nor before it exists: the
  // message then stays recorded and logged.
  if (!text || w->IsVisible()) return 0;
  text->SetText(msg);
  WaitAnswered(w);
  gAlertLastClass = dmessage_last_class;
  return 1;
}

void showMessage(const char *msg, bool spinning) {
  PControl *status = Ctl(gMainWindow, kMainSig, kMainStatus),
           *spinner = Ctl(gMainWindow, kMainSig, kMainSpinner);
  DMsgClass cls = dmessage_last_class;
  if (status && !spinning && cls <= DMCwarning && !(dmessage_class_done[cls] & DMFalert) &&
      dmessage_record[cls]) {
    std::string flash = dmessage_record[cls];
    for (int i = 0; i < 6; ++i) {
      status->SetText("");
      checkEvents(0.1);
      status->SetText(flash);
      checkEvents(0.1);
    }
    checkEvents(3);
    // Shown once: later status lines (of this command, or of the opening
    // sequence, which is no command) no longer flash it.
    dmessage_last_class = DMCnerr;
  }
  if (status) status->SetText(msg ? msg : "");
  if (spinner) spinner->SetVisible(spinning);
}

void echoAction(const char *act, int nrecs) {
  char buf[256];
  if (nrecs == 1)
    snprintf(buf, sizeof buf, "%s 1 record", act);
  else
    snprintf(buf, sizeof buf, "%s %d records", act, nrecs);
  showMessage(buf, false);
  DMESSAGE(DMCinfo, buf);
}

namespace {

class ShellReport : public PReport {
 public:
  void Status(const char *msg, bool busy) override { showMessage(msg, busy); }
  void Alert(const char *msg) override {
    PControl *text = Ctl(gAlertWindow, kAlertSig, kAlertText);
    if (!text || !msg || !*msg || gAlertWindow->IsVisible()) return;
    text->SetText(msg);
    WaitAnswered(gAlertWindow);
  }
  bool Progress(const char *msg, int pct) override { return reportProgress(msg, pct); }
  PCode Ask(const char *msg, const char *cancelTitle) override {
    return confirmDialog(msg, cancelTitle);
  }
};

}  // namespace

PReport *PShellReport() {
  static ShellReport report;
  return &report;
}
