// The save options dialog (form SaveWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PSAVE_H
#define OSTRAVUE_PSAVE_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kSaveSig = FourCC("save");
enum : int {
  kSaveQualityLabel = 128,
  kSaveQuality = 129,
  kSaveOK = 130,
  kSaveCancel = 131,
};

constexpr PCode kSaveOptionSig = FourCC("optn");
enum : int {
  kSaveKeepPixels = 131,
  kSaveApplyCorrections = 132,
  kSaveAtZoom = 133,
  kSaveSelection = 134,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kSaveControls[] = {
    {kSaveSig, kSaveQualityLabel},
    {kSaveSig, kSaveQuality},
    {kSaveSig, kSaveOK},
    {kSaveSig, kSaveCancel},
    {kSaveOptionSig, kSaveKeepPixels},
    {kSaveOptionSig, kSaveApplyCorrections},
    {kSaveOptionSig, kSaveAtZoom},
    {kSaveOptionSig, kSaveSelection},
};

#endif
