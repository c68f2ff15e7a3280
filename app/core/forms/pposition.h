// The position dialog (form PositionWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PPOSITION_H
#define OSTRAVUE_PPOSITION_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kPositionSig = FourCC("posn");
enum : int {
  kPositionPrompt = 128,
  kPositionValue = 129,
  kPositionCount = 130,
  kPositionOK = 131,
  kPositionCancel = 132,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kPositionControls[] = {
    {kPositionSig, kPositionPrompt}, {kPositionSig, kPositionValue},
    {kPositionSig, kPositionCount},  {kPositionSig, kPositionOK},
    {kPositionSig, kPositionCancel},
};

#endif
