// The HDR builder: two to twenty bracketed 24-bit RGB exposures of one scene,
// each described by a catalog record, merged into one linear floating-point
// RGB picture.
//
// The builder (PHDImageMaker) orders the exposures by their calibration (the
// record's sample-to-nits factor, "StoNits"), measures per-channel statistics
// and a map of usable pixels for each, aligns each exposure to its
// neighbour with median-threshold bitmaps (phdalign.cpp), samples small
// uniform patches across the exposures, fits the camera response per channel
// as a polynomial of degree 1 to 5 (optionally refining the exposure ratios
// with it), and inverts the curve through a weighted sum over all exposures.
//
// Everything is lazy: each query that needs the solution (GetPolynomial,
// GetResponse, GetStoNits, GetHDImage) first calls Compute, which solves only
// what solveFlags asks and haveSoln still lacks.
//
// Usual order of calls:
//
//   PHDImageMaker hm;
//   for each exposure: hm.NewCacheImage()->SetImage(record, quiet);
//   hm.SetResponse(known);           // optional: the curve is not fitted
//   hm.solveFlags = HDSoffsets | ...; hm.reportProgress = cb;
//   _ImgStruct out{}; out.xres = w; out.yres = h; out.csp = &ICS_RGB709;
//   hm.GetHDImage(&out);             // relative to GetStoNits(-1)
//
// Pixel codes are 8-bit values v = 0..255; the response polynomials take the
// normalized value x = (v + 0.5) / 256 and satisfy f(1) = 1.
//
// Exposure *positions* 0..nipi-1 order the exposures by increasing stonits:
// position 0 is the brightest picture, the last the darkest. The solver and
// the patch set work on positions; ipi is addressed through ord.
//
// Single-threaded. Patch search draws from the patch set's own generator,
// seeded alike for every patch set, so a build repeats its draws whatever
// else in the process uses the runtime's rand().
#ifndef OSTRAVUE_PHDRIMG_H
#define OSTRAVUE_PHDRIMG_H

#include <cstdint>
#include <random>
#include <string>

#include "base/bitmap.h"
#include "db/dbrecord.h"
#include "db/dbschema.h"
#include "files/pcacheimg.h"
#include "image/imgreader.h"
#include "image/pimage.h"

enum { HDR_MAXEXP = 20, HDR_MAXPATCH = 400, HDR_PATCHSIZE = 12 };

// Solve bits of PHDImageMaker::solveFlags and haveSoln.
enum { HDSresponse = 1, HDSexposures = 2, HDSoffsets = 4 };

// --- Camera-response records ----------------------------------------------

// The camera-response schema: "Make", "Model", "Version" (strings), then
// "Red", "Green", "Blue" (several floats: the polynomial's coefficients,
// lowest order first).
class CDBFieldInfo : public DBFieldInfo {
 public:
  CDBFieldInfo();
};
extern const CDBFieldInfo CDBFInfo;

// --- Response polynomials ---------------------------------------------------

struct PPolynomial {
  int32_t degree = -1;  // 0..5; -1 means no polynomial
  double coef[6] = {};  // lowest order first

  double Eval(double x) const;
  double Deriv(double x) const;
  // Stores degree + 1 floats, coef[0] first; false without a polynomial.
  bool Get(DBField *f) const;
  // Takes 1 to 6 floats as the coefficients; false (degree -1) otherwise.
  bool Set(const DBField &f);

  static const PPolynomial linearPoly1;  // f(x) = x
};

// True when p1 and p2 have one degree and agree at the 256 codes within eps
// relative to p1 (or eps squared absolute where p1 is at most eps).
bool samePoly(const PPolynomial &p1, const PPolynomial &p2, double eps);

// One candidate solution: a curve per channel and a correction per exposure
// position.
struct PHDSoln {
  PPolynomial ply[3];
  float expadj[HDR_MAXEXP];
  PHDSoln() { Init(); }
  void Init();
};

// --- Patches -----------------------------------------------------------------

struct PPatch {
  uint8_t avg[3];  // mean red, green, blue code
  uint8_t valid;   // 1 when avg holds a measurement
};

// Samples shared by all exposures: pval[p][e] is patch p seen in the e-th
// exposure added to the set; ppos[p] its rectangle in the common frame.
struct PPatchSet {
  PPatch pval[HDR_MAXPATCH][HDR_MAXEXP] = {};
  _ImgRect ppos[HDR_MAXPATCH];
  int32_t pcount = 0;
  int32_t nexp = 0;
  // Where patch candidates are drawn from, seeded alike for every set;
  // std::minstd_rand's sequence is fixed by the standard, so results agree
  // across platforms.
  static constexpr uint32_t kPatchSeed = 1;
  std::minstd_rand draws{kPatchSeed};
};

// (54 r + 183 g + 18 b) >> 8.
int rgb_bright(const uint8_t rgb[3]);
// True unless the rectangles are apart; touching counts as overlapping.
bool patchOverlap(const _ImgRect &r1, const _ImgRect &r2);

// Gauss-Jordan elimination with partial pivoting on the dim x dim system
// a x = b (a row-major). False for a singular system (a zero pivot).
bool GJsolveLinearEq(int dim, const double *a, const double *b, double *x);

// --- Exposures ---------------------------------------------------------------

class PHDExposure {
 public:
  PHDExposure();
  ~PHDExposure();
  PHDExposure(const PHDExposure &) = delete;
  PHDExposure &operator=(const PHDExposure &) = delete;

  // Pins imr: a view of the whole cached picture in the reader's own
  // encoding, decoded on the cached picture's first use and again only when
  // the memory budget dropped it in between. False, leaving it unpinned,
  // when it cannot.
  bool Ready();
  void Release();

  // The open reader's picture size, encoding and file; 0, null and "" while
  // no image is set.
  int32_t Width() const { return pci.Ready() ? pci.GetReader()->xres : 0; }
  int32_t Height() const { return pci.Ready() ? pci.GetReader()->yres : 0; }
  const _ImgColorSpace *ColorSpace() const { return pci.Ready() ? &pci.GetReader()->cs : nullptr; }
  const char *FileName() const { return pci.Ready() ? pci.GetReader()->file : ""; }

  bool Usable(int x, int y) const { return usepix.Check(x, y); }
  bool UnderRange(const uint8_t *rgb) const;
  bool OverRange(const uint8_t *rgb) const;

  // Statistics and usability map, once; false for a picture that is not
  // 24-bit RGB or cannot be loaded.
  bool ComputeUsability();
  // Offset of this exposure from that of its neighbour (phdalign.cpp).
  bool ComputeOffset(PHDExposure *that);
  // Measures the known patches and adds new ones; the number added, or -1
  // (ps unchanged) when the picture cannot be loaded.
  int Add2Patches(PPatchSet *ps);
  // Mean codes of rect (common frame) in this picture; false when the
  // clipped area is 72 pixels or fewer or holds an unusable pixel.
  // REQUIRES: pinned.
  bool AvgPatch(uint8_t rgb[3], const _ImgRect &rect) const;
  // Looks for a new uniform patch brighter than lvl, drawing candidates
  // from ps->draws. REQUIRES: pinned.
  bool NewLightPatch(uint8_t rgb[3], _ImgRect *rect, PPatchSet *ps, int lvl) const;

  PCacheImage pci;             // the exposure's file, reader and catalog record
  int32_t xoff = 0, yoff = 0;  // common (x, y) is this picture's (x + xoff, y + yoff)
  ABitMap2 usepix;
  float stonits = 0;
  _ImgStruct imr{};
  int32_t refCount = 0;
  int16_t minv[3], pct17[3], median[3], pct83[3], maxv[3];
};

// --- Alignment (phdalign.cpp) ---------------------------------------------

// Best shift of A against B: A's content at p shows at p + shift in B.
// Searches +-1 pixel per pyramid level, with `limit` levels below this one.
bool shiftImage(int shift[2], const _ImgStruct *A, const _ImgStruct *B, int tA, int tB, int limit);
// dest = half-size 8-bit gray of source (green, or gray), 2 x 2 averages.
bool shrinkImage(_ImgStruct *dest, const _ImgStruct *source);
// bitmap: value > t; bandgap: value outside t - 3 .. t + 3.
bool thresholdImage(ABitMap2 *bitmap, ABitMap2 *bandgap, const _ImgStruct *image, int t);
// Lowers *limit for a threshold near the ends of the value range; false
// when the threshold is too near one end to align at all.
bool limitShift(int *limit, int vmin, int vthrsh, int vmax);

// --- The builder -------------------------------------------------------------

class PHDImageMaker {
 public:
  PHDImageMaker();
  ~PHDImageMaker() = default;
  PHDImageMaker(const PHDImageMaker &) = delete;
  PHDImageMaker &operator=(const PHDImageMaker &) = delete;

  // The next free exposure's cached picture after resetting the solution
  // (the caller loads it with SetImage); null when HDR_MAXEXP exposures are
  // present.
  PCacheImage *NewCacheImage();
  const PCacheImage *GetCacheImage(int i) const;
  int GetNI() const { return nipi; }

  void ClearSoln(int bits);
  bool Compute();

  const PPolynomial *GetPolynomial(int i);
  bool GetResponse(float resp[256], int i, float der[256] = nullptr);
  float GetStoNits(int i);
  bool GetHDImage(_ImgStruct *ims);

  bool GetResponse(DBRecord *crp);
  bool SetResponse(const DBRecord &cr);

  // Largest exposure correction allowed between exposures i1 and i0 (adding
  // order), from what their records say of exposure time and aperture.
  double MaxExpAdj(int i1, int i0) const;

  // The exposure at adding index i and its offset, for callers that report
  // the alignment; null out of range.
  const PHDExposure *GetExposure(int i) const { return i >= 0 && i < nipi ? &ipi[i] : nullptr; }
  // Best RMS error of the last response fit; negative when none was made.
  double FitError() const { return fitErr; }
  // Whether the last Compute or GetHDImage ended because reportProgress
  // answered 0.
  bool WasCancelled() const { return cancelled; }
  // Position of exposure i (adding order) after sorting; -1 while unsorted.
  int Position(int i) const { return i >= 0 && i < nipi && ord[0] >= 0 ? iord[i] : -1; }

  int32_t solveFlags;
  int32_t haveSoln;
  int (*reportProgress)(const char *msg, int percent);

 private:
  bool SortExp();
  bool Cancelled(const char *msg, int percent, const char *trace);
  bool FindExposures(PHDSoln *sl, const PPatchSet *ps);
  bool FindPoly(PHDSoln *sl, int n, const PPatchSet *ps);
  bool FindSoln(PHDSoln *sl, int n, const PPatchSet *ps);
  double CompErr(const PHDSoln *sl, const PPatchSet *ps) const;
  PHDExposure &At(int k) { return ipi[ord[k]]; }
  const PHDExposure &At(int k) const { return ipi[ord[k]]; }

  PHDExposure ipi[HDR_MAXEXP];
  int32_t nipi;
  int32_t ord[HDR_MAXEXP];
  int32_t iord[HDR_MAXEXP];
  PHDSoln soln;
  double fitErr = -1;
  bool cancelled = false;
};

#endif
