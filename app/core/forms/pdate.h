// The capture-time dialog (form DateWindow).
// Its controls by signature and number, as the form names them
// ("sig_number"); the forms test checks every constant against the form.
#ifndef OSTRAVUE_PDATE_H
#define OSTRAVUE_PDATE_H

#include "core/toolkit/pfourcc.h"

constexpr PCode kDateSig = FourCC("date");
// The six offsets are text fields, from years (129) to seconds (134); the
// buttons issue "ok  " and "not!" and come after them.
enum : int {
  kDateText = 128,
  kDateYears = 129,
  kDateMonths = 130,
  kDateDays = 131,
  kDateHours = 132,
  kDateMinutes = 133,
  kDateSeconds = 134,
  kDateOK = 135,
  kDateCancel = 136,
};

// Every control above, for the forms test.
constexpr struct {
  PCode sig;
  int number;
} kDateControls[] = {
    {kDateSig, kDateText},    {kDateSig, kDateYears}, {kDateSig, kDateMonths},
    {kDateSig, kDateDays},    {kDateSig, kDateHours}, {kDateSig, kDateMinutes},
    {kDateSig, kDateSeconds}, {kDateSig, kDateOK},    {kDateSig, kDateCancel},
};

#endif
