// The confirmation dialog (form ConfirmWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PCONFIRM_H
#define OSTRAVUE_PCONFIRM_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kConfirmSig = FourCC("cfrm");
enum : int {
  kConfirmText = 128,
  kConfirmOK = 129,
  kConfirmCancel = 130,
  kConfirmOther = 131,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kConfirmControls[] = {
    {kConfirmSig, kConfirmText},
    {kConfirmSig, kConfirmOK},
    {kConfirmSig, kConfirmCancel},
    {kConfirmSig, kConfirmOther},
};

#endif
