// The information window (form InfoWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PINFOWIN_H
#define OSTRAVUE_PINFOWIN_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kInfoSig = FourCC("info");
enum : int {
  kInfoTabs = 128,
  kInfoFileName = 129,
  kInfoRecordArrows = 130,
  kInfoApply = 131,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kInfoControls[] = {
    {kInfoSig, kInfoTabs},
    {kInfoSig, kInfoFileName},
    {kInfoSig, kInfoRecordArrows},
    {kInfoSig, kInfoApply},
};

#endif
