// The web album dialog (form WebWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PWEB_H
#define OSTRAVUE_PWEB_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kWebSig = FourCC("webw");
enum : int {
  kWebText = 128,
  kWebOK = 130,
  kWebCancel = 131,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kWebControls[] = {
    {kWebSig, kWebText},
    {kWebSig, kWebOK},
    {kWebSig, kWebCancel},
};

#endif
