/*
 * Converts between the values of the image window's controls and real zooms and exposures, and
 * settles how a save is carried out, using only its arguments and constant tables. A zoom value
 * indexes kRatios, while kSteps lists the real steps in rising order, so that stepping moves an
 * index in kSteps and passes over fit. For a save, PsaveOptionMasks tells which options are open,
 * and PsavePlanFor turns the chosen bits into a plan.
 */
#include "core/views/imager/pimagemath.h"

#include <cmath>
#include <cstdio>

namespace {

struct Ratio {
  int num, denom;
};
// Values 1 .. 12; 7 (fit) has none.
const Ratio kRatios[kZoomLast + 1] = {{0, 0}, {1, 8}, {1, 6}, {1, 4}, {1, 3}, {1, 2}, {2, 3},
                                      {0, 0}, {1, 1}, {3, 2}, {2, 1}, {3, 1}, {4, 1}};
// The steps in order, without fit.
const int kSteps[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
const int kNSteps = sizeof kSteps / sizeof kSteps[0];
// The midpoints between neighbouring steps (nearest without direction).
const double kMidpoints[kNSteps - 1] = {0.145, 0.204, 0.287, 0.406, 0.579,
                                        0.819, 1.22,  1.73,  2.45,  3.46};

// Here k is a place in kSteps, not a zoom value, so the zero denominator of fit is never reached.
double StepZoom(int k) {
  const Ratio &r = kRatios[kSteps[k]];
  return double(r.num) / r.denom;
}

int StepIndex(int v) {
  for (int k = 0; k < kNSteps; ++k)
    if (kSteps[k] == v) return k;
  return -1;
}

}  // namespace

bool PzoomRatio(int v, int *num, int *denom) {
  if (v < kZoomFirst || v > kZoomLast || v == kZoomFit) return false;
  *num = kRatios[v].num;
  *denom = kRatios[v].denom;
  return true;
}

int PzoomNearest(double z, int dir) {
  // A tolerance keeps a zoom that is a step (2/3 computed as a ratio of
  // sizes) on that step.
  const double eps = 1e-6;
  // For zoom 0.6, dir 1 gives value 5 (1/2) and dir -1 gives value 6 (2/3). A zoom beyond the
  // table gets the step at that end.
  if (dir > 0) {
    int best = 0;
    for (int k = 0; k < kNSteps; ++k)
      if (StepZoom(k) <= z * (1 + eps)) best = k;
    return kSteps[best];
  }
  if (dir < 0) {
    for (int k = 0; k < kNSteps; ++k)
      if (StepZoom(k) >= z * (1 - eps)) return kSteps[k];
    return kSteps[kNSteps - 1];
  }
  int k = 0;
  while (k < kNSteps - 1 && z >= kMidpoints[k]) ++k;
  return kSteps[k];
}

int PzoomIncr(int v, double z, int n) {
  // Rounding against the direction of travel keeps the first step from skipping one: from fit at
  // 0.6 with n = 1, it starts at 1/2 and lands on 2/3.
  if (v == kZoomFit || StepIndex(v) < 0) v = PzoomNearest(z, n);
  int k = StepIndex(v) + n;
  if (k < 0) k = 0;
  if (k >= kNSteps) k = kNSteps - 1;
  return kSteps[k];
}

double PexposureOfArrows(int v) {
  return std::pow(2.0, (v - 50) / 3.0);
}

int PexposureArrows(double mult) {
  // Written as a negation so that NaN also gives 50.
  if (!(mult > 0)) return 50;
  // The half rounds to the nearest third of a stop: a factor of 2 gives 53.5, hence 53.
  return int(std::floor(3 * std::log2(mult) + 50.5));
}

void PexposureText(double mult, char *buf, int len) {
  std::snprintf(buf, size_t(len), "%+.1f", mult > 0 ? std::log2(mult) : 0.0);
}

void PsaveOptionMasks(const PSaveState &s, unsigned *setM, unsigned *clrM) {
  unsigned set = kSaveOptAll, clr = kSaveOptAll;
  if (s.toneMapped) clr &= ~kSaveOptKeep;  // open, preset on
  if (s.corrected) set &= ~kSaveOptApply;  // open, preset off
  if (s.zoom < 0.9 || s.zoom > 1.1) set &= ~kSaveOptZoom;
  if (s.region) set &= ~kSaveOptRegion;
  *setM = set;
  *clrM = clr;
}

PSaveChoice PsavePlanFor(unsigned opts, const PSaveState &s) {
  PSaveChoice c;
  // From here on a region is just a crop to apply.
  if (opts & kSaveOptRegion) opts = (opts & ~kSaveOptRegion) | kSaveOptApply;
  const bool keep = opts & kSaveOptKeep, apply = opts & kSaveOptApply, zoom = opts & kSaveOptZoom;
  // An unknown bit leaves the default plan, PSPunhandled.
  if (opts & ~unsigned(kSaveOptAll)) return c;
  if (keep && zoom) {
    c.plan = PSPnoResample;
  } else if (keep) {
    c.plan = apply ? PSPstoredCrop : PSPstored;
    c.corrections = apply;
  } else if (apply || zoom) {
    c.plan = PSPrender;
    c.atZoom = zoom;
    c.corrections = true;
  } else if (s.lossy && !s.toneMapped && s.storedQuality >= 0 && s.quality <= s.storedQuality) {
    c.plan = PSPcopy;
  } else {
    // Rendered at 1:1 as the window shows it.
    c.plan = PSPrender;
    c.corrections = true;
  }
  return c;
}
