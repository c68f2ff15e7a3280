// The image window (form ImageWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PIMAGEWIN_H
#define OSTRAVUE_PIMAGEWIN_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kImageSig = FourCC("imag");
enum : int {
  kImageFileArrows = 128,
  kImageFileText = 129,
  kImageZoom = 130,
  kImageTitleEdit = 131,
  kImageExposureEdit = 132,
  kImageExposureArrows = 133,
  kImageExposureAuto = 134,
  kImageExposureHuman = 135,
  kImageExposureLocal = 136,
  kImageDataText = 137,
  kImageClose = 138,
  kImageTitle = 139,
  kImageCaption = 140,
  kImageCrop = 141,
  kImageRedEye = 142,
  kImageSave = 143,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kImageControls[] = {
    {kImageSig, kImageFileArrows},    {kImageSig, kImageFileText},
    {kImageSig, kImageZoom},          {kImageSig, kImageTitleEdit},
    {kImageSig, kImageExposureEdit},  {kImageSig, kImageExposureArrows},
    {kImageSig, kImageExposureAuto},  {kImageSig, kImageExposureHuman},
    {kImageSig, kImageExposureLocal}, {kImageSig, kImageDataText},
    {kImageSig, kImageClose},         {kImageSig, kImageTitle},
    {kImageSig, kImageCaption},       {kImageSig, kImageCrop},
    {kImageSig, kImageRedEye},        {kImageSig, kImageSave},
};

#endif
