// The capture-time dialog (form DateWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PDATE_H
#define OSTRAVUE_PDATE_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kDateSig = FourCC("date");
enum : int {
  kDateText = 128,
  kDateOK = 130,
  kDateCancel = 131,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kDateControls[] = {
    {kDateSig, kDateText},
    {kDateSig, kDateOK},
    {kDateSig, kDateCancel},
};

#endif
