// One open image of the image window with the state of its view: zoom, pan,
// exposure and a selection. The window keeps its images in a circular,
// doubly linked ring and steps through it.
//
// Coordinates: frame (the display image's crop in square pixels, unoriented,
// W x H = the orientation's size); render (pixels of the unoriented render
// buffer, rWidth x rHeight); display (pixels of the oriented destination).
//
// Ring invariant: next->prev == this and prev->next == this; a lone image
// links to itself. Destroying a member destroys the whole ring unless it was
// unlinked first.
#ifndef OSTRAVUE_PIMAGERING_H
#define OSTRAVUE_PIMAGERING_H

#include "display/pdispimg.h"

// Exposure mode bits.
enum {
  ExpModeAuto = 1,   // histogram tone mapping; linear otherwise
  ExpModeLocal = 2,  // histogram of the visible part only; expMult follows it
  ExpModeHuman = 4   // human contrast limits and mesopic color
};

class PImageRing : public PDisplayImage {
 public:
  // The initial exposure mode of every view ("DisplayExposureFlags").
  static int defaultExpMode;

  explicit PImageRing(const char *path = nullptr, PImageRing *ring = nullptr);
  explicit PImageRing(const DBRecord &rec, PImageRing *ring = nullptr);
  ~PImageRing() override;

  const char *ClassName() const override { return "PImageRing"; }

  bool SetImage(const char *path);
  bool SetImage(const DBRecord &rec);

  // Ring operations.
  void JoinRing(PImageRing *other);
  PImageRing *Unlink();
  PImageRing *GetNext() const { return next; }
  PImageRing *GetPrev() const { return prev; }
  // Closes this image and destroys every other member; a ring of one remains.
  void Clean();

  void Reload();
  bool XYswapped() const { return ior.xyswap; }
  bool UpdateRec(const DBRecord &rec);
  // The orientation sized to the frame at the current zoom.
  bool GetOrient(POrient *out) const;

  // Zoom and pan.
  double GetZoom() const { return static_cast<double>(curZNum) / curZDenom; }
  void SetZoomRatio(int num, int denom);
  bool IsZoomToFit() const { return zoomNum < 1 || zoomDenom < 1; }
  void SetZoomToFit();
  void GetOffset(int *dx, int *dy) const;
  void SetOffset(int dx, int dy);

  // Exposure.
  int GetExposure(double *mult) const {
    if (mult) *mult = expMult;
    return expMode;
  }
  void SetExposureMode(int mode);
  void SetExposureMode(int bits, bool on) {
    SetExposureMode(on ? expMode | bits : expMode & ~bits);
  }
  void SetExposure(double mult);
  void CheckSettings();

  // Selection (display pixels, both corners inclusive).
  void SelectRect(int x0, int y0, int x1, int y1);
  void SelectAll();
  void ClearSelection() { srcrect = _ImgRect{0, 0, 0, 0}; }
  // 0 nothing, 1 part of the frame, -1 the whole frame.
  int SomeSelected() const;
  bool GetSelection(_ImgRect *out) const;
  bool GetOrigSelection(_ImgRect *out);
  double AvgLuminance() { return PDisplayImage::AvgLuminance(srcrect); }

  // Renders the visible part of the frame into dst (its size is the view's)
  // with the background pixel bg outside the frame; with redraw, only that
  // rectangle of dst. Unoriented.
  bool RenderImage(_ImgStruct *dst, const void *bg, const _ImgRect *redraw = nullptr);
  bool RenderSubimage(_ImgStruct *dst, const _ImgRect *redraw, const void *bg) {
    return RenderImage(dst, bg, redraw);
  }
  // As RenderImage, with the orientation applied.
  bool MapImage(_ImgStruct *dst, const void *bg, const _ImgRect *redraw = nullptr);
  void MapToSource(int *fx, int *fy, int rx, int ry) const;
  void MapToDest(int *rx, int *ry, int fx, int fy) const;
  // True when the file itself could stand for the render (savers copy it).
  bool RenderIsNoop();
  bool MapIsNoop();

 private:
  void SetDefaults();

  int zoomNum = 0, zoomDenom = 0;
  int curZNum = 1, curZDenom = 1;
  int xCent = 0, yCent = 0;
  int expMode = 1;
  double expMult = 1;
  _ImgRect srcrect{0, 0, 0, 0};
  PImageRing *prev, *next;
  bool changed = true;
  int rWidth = 0, rHeight = 0;
};

#endif
