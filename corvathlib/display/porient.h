// The display orientation of a catalog image: a rotation by a multiple of 90
// degrees and a mirror, kept as three flags over the unoriented size.
//
// Applying an orientation to a pixel (x, y) of the unoriented picture of size
// xres x yres: mirror x when hflip, mirror y when vflip, then swap the two
// coordinates when xyswap. Every rotation and flip is a composition of these
// three, so the flags alone describe the eight orientations.
#ifndef OSTRAVUE_PORIENT_H
#define OSTRAVUE_PORIENT_H

#include <cstdint>

class DBRecord;

class POrient {
 public:
  POrient() = default;
  // The orientation a catalog record asks for (see SetRecord).
  explicit POrient(const DBRecord *rec) { SetRecord(rec); }

  // Size 1 x 1 and no flags; with a record, its size ("XSize", "YSize"), its
  // rotation ("Orient", degrees clockwise) and its flips ("Flip": bit 1
  // horizontal, bit 2 vertical).
  void SetRecord(const DBRecord *rec);
  void SetOrigSize(int w, int h) {
    xres = w;
    yres = h;
  }
  // Turns by d degrees clockwise; only angles near 90, 180 or 270 (after
  // bringing d into 0..359) change anything.
  void RotateCW(int d);
  // Mirrors the oriented picture left to right (HFlip) or top to bottom.
  void HFlip();
  void VFlip();

  int GetWidth() const { return xyswap ? yres : xres; }
  int GetHeight() const { return xyswap ? xres : yres; }
  bool IsNoop() const { return !hflip && !vflip && !xyswap; }

  // Unoriented position to oriented position, and back.
  void MapToCorrect(int *xo, int *yo, int x, int y) const;
  void MapToOrig(int *xo, int *yo, int x, int y) const;

  int32_t xres = 1, yres = 1;  // the unoriented size
  bool hflip = false, vflip = false, xyswap = false;
};

#endif
