// The slide show dialog (form ShowWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PSHOW_H
#define OSTRAVUE_PSHOW_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kShowSig = FourCC("show");
enum : int {
  kShowSecondsLabel = 128,
  kShowSeconds = 129,
  kShowOK = 130,
  kShowCancel = 131,
};

constexpr PCode kShowOptionSig = FourCC("optn");
enum : int {
  kShowShuffle = 130,
  kShowRepeat = 131,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kShowControls[] = {
    {kShowSig, kShowSecondsLabel}, {kShowSig, kShowSeconds},       {kShowSig, kShowOK},
    {kShowSig, kShowCancel},       {kShowOptionSig, kShowShuffle}, {kShowOptionSig, kShowRepeat},
};

#endif
