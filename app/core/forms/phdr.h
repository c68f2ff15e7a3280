// The HDR dialog (form HDRWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PHDR_H
#define OSTRAVUE_PHDR_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kHDRSig = FourCC("mhdr");
enum : int {
  kHDRText = 128,
  kHDROK = 130,
  kHDRCancel = 131,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kHDRControls[] = {
    {kHDRSig, kHDRText},
    {kHDRSig, kHDROK},
    {kHDRSig, kHDRCancel},
};

#endif
