// The progress window (form ProgressWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PPROGRESS_H
#define OSTRAVUE_PPROGRESS_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kProgressSig = FourCC("prgs");
enum : int {
  kProgressText = 128,
  kProgressBar = 129,
  kProgressCancel = 130,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kProgressControls[] = {
    {kProgressSig, kProgressText},
    {kProgressSig, kProgressBar},
    {kProgressSig, kProgressCancel},
};

#endif
