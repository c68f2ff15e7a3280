// The text input dialog (form InputWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PINPUT_H
#define OSTRAVUE_PINPUT_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kInputSig = FourCC("inpt");
enum : int {
  kInputPrompt = 128,
  kInputText = 129,
  kInputOK = 130,
  kInputCancel = 131,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kInputControls[] = {
    {kInputSig, kInputPrompt},
    {kInputSig, kInputText},
    {kInputSig, kInputOK},
    {kInputSig, kInputCancel},
};

#endif
