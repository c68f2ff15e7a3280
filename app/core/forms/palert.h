// The alert window (form AlertWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PALERT_H
#define OSTRAVUE_PALERT_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kAlertSig = FourCC("alrt");
enum : int {
  kAlertText = 128,
  kAlertShowLog = 129,
  kAlertOK = 130,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kAlertControls[] = {
    {kAlertSig, kAlertText},
    {kAlertSig, kAlertShowLog},
    {kAlertSig, kAlertOK},
};

#endif
