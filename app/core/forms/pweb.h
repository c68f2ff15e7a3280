// The web album dialog (form WebWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
//
// Options 4 to 12 of the options dialog are the check boxes "optn" 132 to
// 140; the three numbers are the controls 129 to 131 of signature "eweb".
#ifndef OSTRAVUE_PWEB_H
#define OSTRAVUE_PWEB_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kWebSig = FourCC("webw");
enum : int {
  kWebText = 128,
  kWebOK = 130,
  kWebCancel = 131,
};

constexpr PCode kWebControlSig = FourCC("eweb");
enum : int {
  kWebQuality = 129,   // JPEG quality of the images
  kWebSize = 130,      // the inline image's square box, pixels
  kWebMultiple = 131,  // the linked box as a multiple; 1 none, the maximum full size
};

constexpr PCode kWebOptionSig = FourCC("optn");
// Option n is check box 128 + n.
enum : int {
  kWebOptAuto = 4,          // exposure mode bit 1 (histogram tone mapping)
  kWebOptHuman = 5,         // exposure mode bit 4 (human contrast)
  kWebOptOriginals = 6,     // place and link the record's own files
  kWebOptTitle = 7,         // metadata: title
  kWebOptDate = 8,          // capture date
  kWebOptCaption = 9,       // caption in the current album
  kWebOptDescription = 10,  // subject, owner, keywords, comments
  kWebOptFile = 11,         // size, format, length
  kWebOptCamera = 12,       // source, exposure
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kWebControls[] = {
    {kWebSig, kWebText},
    {kWebSig, kWebOK},
    {kWebSig, kWebCancel},
    {kWebControlSig, kWebQuality},
    {kWebControlSig, kWebSize},
    {kWebControlSig, kWebMultiple},
    {kWebOptionSig, 128 + kWebOptAuto},
    {kWebOptionSig, 128 + kWebOptHuman},
    {kWebOptionSig, 128 + kWebOptOriginals},
    {kWebOptionSig, 128 + kWebOptTitle},
    {kWebOptionSig, 128 + kWebOptDate},
    {kWebOptionSig, 128 + kWebOptCaption},
    {kWebOptionSig, 128 + kWebOptDescription},
    {kWebOptionSig, 128 + kWebOptFile},
    {kWebOptionSig, 128 + kWebOptCamera},
};

#endif
