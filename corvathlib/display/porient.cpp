/*
 * Builds the mirror and swap flags from a record's rotation and flips, turns or flips them further
 * on request, and maps pixel positions both ways through them.
 */
#include "display/porient.h"

#include "catalog/ostravue.h"
#include "db/dbrecord.h"

void POrient::SetRecord(const DBRecord *rec) {
  xres = yres = 1;
  hflip = vflip = xyswap = false;
  if (!rec) return;
  const long w = PDBgetField(*rec, PDBFxsize).GetInt();
  const long h = PDBgetField(*rec, PDBFysize).GetInt();
  if (w > 0 && h > 0) SetOrigSize(static_cast<int>(w), static_cast<int>(h));
  RotateCW(static_cast<int>(PDBgetField(*rec, PDBForient).GetInt()));
  const long flip = PDBgetField(*rec, PDBFflip).GetInt();
  if (flip & 1) HFlip();
  if (flip & 2) VFlip();
}

void POrient::RotateCW(int d) {
  d %= 360;
  if (d < 0) d += 360;
  if (d <= 45 || d >= 305) return;
  // A quarter turn is a top to bottom mirror followed by a swap: in a 4 x 3 picture, (0, 0) goes
  // to (2, 0).
  if (d < 136) {  // 90 degrees clockwise
    VFlip();
    xyswap = !xyswap;
  } else if (d < 226) {  // 180 degrees
    hflip = !hflip;
    vflip = !vflip;
  } else {  // 270 degrees
    HFlip();
    xyswap = !xyswap;
  }
}

void POrient::HFlip() {
  // After a swap, left to right on the screen runs along the unoriented y.
  if (xyswap)
    vflip = !vflip;
  else
    hflip = !hflip;
}

void POrient::VFlip() {
  if (xyswap)
    hflip = !hflip;
  else
    vflip = !vflip;
}

void POrient::MapToCorrect(int *xo, int *yo, int x, int y) const {
  if (hflip) x = xres - 1 - x;
  if (vflip) y = yres - 1 - y;
  if (xyswap) {
    *xo = y;
    *yo = x;
  } else {
    *xo = x;
    *yo = y;
  }
}

void POrient::MapToOrig(int *xo, int *yo, int x, int y) const {
  if (xyswap) {
    const int t = x;
    x = y;
    y = t;
  }
  if (hflip) x = xres - 1 - x;
  if (vflip) y = yres - 1 - y;
  *xo = x;
  *yo = y;
}
