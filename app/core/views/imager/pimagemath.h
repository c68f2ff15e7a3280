// The arithmetic of the image window's controls, kept apart from the window
// so that it can be checked on its own: the zoom pop-up's values and their
// steps, the exposure arrows (thirds of a stop around 50), and which save
// options are open for an image and what a choice of them asks for.
#ifndef OSTRAVUE_PIMAGEMATH_H
#define OSTRAVUE_PIMAGEMATH_H

// Zoom pop-up values: 1 .. 6 reductions (1/8 .. 2/3), 7 fit the window,
// 8 .. 12 enlargements (1/1 .. 4/1).
enum { kZoomFirst = 1, kZoomFit = 7, kZoomLast = 12 };

// The ratio of value v (num/denom); false for fit or a value out of range.
bool PzoomRatio(int v, int *num, int *denom);
// The value nearest to zoom z: dir > 0 the largest step at or below z, dir
// < 0 the smallest step at or above it, dir 0 the nearest by the
// geometric midpoints. Never fit.
int PzoomNearest(double z, int dir);
// The value after n steps from value v (fit counts as the nearest step to
// zoom z in the direction of n); stops at the ends and skips fit.
int PzoomIncr(int v, double z, int n);

// Exposure arrows: v thirds of a stop around 50.
double PexposureOfArrows(int v);
int PexposureArrows(double mult);
// The stops of mult as the edit field shows them ("%+.1f").
void PexposureText(double mult, char *buf, int len);

// Save options (bit n is option n of the options window).
enum {
  kSaveOptKeep = 1 << 3,    // keep the stored pixels (no tone mapping)
  kSaveOptApply = 1 << 4,   // apply orientation, crop and red-eye corrections
  kSaveOptZoom = 1 << 5,    // save at the current zoom
  kSaveOptRegion = 1 << 6,  // save only the selected region
  kSaveOptAll = kSaveOptKeep | kSaveOptApply | kSaveOptZoom | kSaveOptRegion
};

// What the options window is offered for an image.
struct PSaveState {
  bool toneMapped = false;  // an HDR image shown through tone mapping
  bool corrected = false;   // orientation, crop or red-eye corrections apply
  double zoom = 1;          // the current zoom
  bool region = false;      // a region is selected
  bool lossy = false;       // the stored file is lossy (JPEG)
  int quality = 90;         // the quality wanted
  int storedQuality = -1;   // the record's quality, -1 when unknown
};

// The masks of optionsDialog: every option is in both masks (closed) unless
// it applies; an open option is preset on (setM) or off (clrM).
void PsaveOptionMasks(const PSaveState &s, unsigned *setM, unsigned *clrM);

// How a choice of options is carried out.
enum PSavePlan {
  PSPcopy,        // write the stored file again without rendering
  PSPrender,      // render with tone mapping (at 1:1 or the zoom)
  PSPstored,      // the stored pixels in the new form, crop cleared
  PSPstoredCrop,  // the stored pixels cropped and oriented, no tone mapping
  PSPnoResample,  // "Cannot resample HDR images (yet)"
  PSPunhandled    // "Unhandled save option (0x%x)"
};
struct PSaveChoice {
  PSavePlan plan = PSPunhandled;
  bool atZoom = false;  // render at the current zoom, else at 1:1
  // Crop and orientation applied to the pixels (every render shows the
  // image as the window does; the record then drops them).
  bool corrections = false;
};
// The plan for opts (a region already turned into a crop counts as option
// 4, as the region option implies it).
PSaveChoice PsavePlanFor(unsigned opts, const PSaveState &s);

#endif
