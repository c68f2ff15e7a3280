// The HDR dialog (form HDRWindow): the camera's name and the four build
// options of the HDR command, option n being check box "optn" 128 + n.
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PHDR_H
#define OSTRAVUE_PHDR_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kHDRSig = FourCC("mhdr");
enum : int {
  kHDRText = 128,
  kHDRCamera = kHDRText,  // the camera label: make and model
  kHDROK = 130,
  kHDRCancel = 131,
};

constexpr PCode kHDROptionSig = FourCC("optn");
enum : int {
  kHDRUseResponse = 131,    // option 3
  kHDRStoreResponse = 132,  // option 4
  kHDRAlign = 133,          // option 5
  kHDRExposures = 134,      // option 6
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kHDRControls[] = {
    {kHDRSig, kHDRText},
    {kHDRSig, kHDROK},
    {kHDRSig, kHDRCancel},
    {kHDROptionSig, kHDRUseResponse},
    {kHDROptionSig, kHDRStoreResponse},
    {kHDROptionSig, kHDRAlign},
    {kHDROptionSig, kHDRExposures},
};

#endif
