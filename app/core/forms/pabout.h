// The about box (form AboutWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PABOUT_H
#define OSTRAVUE_PABOUT_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kAboutSig = FourCC("abou");
enum : int {
  kAboutText = 128,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kAboutControls[] = {
    {kAboutSig, kAboutText},
};

#endif
