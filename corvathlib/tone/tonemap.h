// Histogram tone mapping: turns high-dynamic-range pixels into display bytes.
//
// Each pixel is encoded as a logarithmic brightness (TMbright) plus three
// chroma bytes; brightnesses are gathered in a histogram, a brightness-to-
// display table is computed by histogram adjustment (optionally limited to
// what human contrast sensitivity can tell apart), and the table is applied.
//
// The library keeps global state: tone-mapping states form a stack and every
// operation works on its top, tmTop. A caller that owns a state makes it
// current with tmPush before a sequence of calls and removes it with tmPull
// afterwards. Typical use for one image:
//
//   tmInit -> tmSetSpace -> per scanline tmCvColors (or a byte converter such
//   as tmCvColrs) and tmAddHisto -> tmComputeMapping or tmFixedMapping ->
//   per scanline tmMapPixels -> tmDone
//
// Functions returning int return one of the tmErr codes below; every failure
// is recorded in tmLastError/tmLastFunction and, unless the current state has
// tmfQuiet, written to standard error as "function: message!".
//
// Single-threaded and not re-entrant: all state is global. The exceptions are
// the row functions with an explicit state (tmCvGraysOn, tmMapPixelsOn and
// tmCvColorsFastOn in tmfloat.h), which read only the state they are given.
#ifndef OSTRAVUE_TONEMAP_H
#define OSTRAVUE_TONEMAP_H

#include <cstdint>

#include "color/color.h"

// Encoded brightness: 128 * ln(L), L in cd/m2, rounded half away from zero.
typedef int16_t TMbright;

// Luminance below which a pixel has no brightness; such pixels are stored as
// TM_NOBRT. Every real brightness is at least TM_MINBRT; histogram and
// mapping code ignore anything below it.
constexpr double TM_NOLUM = 1.125352e-7;
constexpr int TM_NOBRT = -2049;
constexpr int TM_MINBRT = -2048;
constexpr int TM_MAXBRT = 32767;

// Histogram bins are 8 brightness units wide.
constexpr int TM_HISTSHIFT = 3;
inline int tmBin(int b) {
  return (b - TM_MINBRT) >> TM_HISTSHIFT;
}
inline int tmBinCenter(int i) {
  return (i << TM_HISTSHIFT) + TM_MINBRT + 4;
}

// Flag bits of tmStruct::flags.
enum {
  tmfHumanContrast = 0x01,  // ceilings and linear fallback follow human contrast thresholds
  tmfMesopic = 0x02,        // colors fade toward scotopic luminance below 5.62 cd/m2
  tmfLinear = 0x04,         // tmComputeMapping always maps linearly
  tmfGray = 0x80,           // black-and-white output, neutral chroma
  tmfQuiet = 0x100          // errors are recorded but not written to stderr
};
// Bits tmInit clears; they have no effect.
constexpr int TM_CLEARFLAGS = 0x08 | 0x10 | 0x20 | 0x40;

// Result codes; index into tmErrorMessage.
enum {
  tmErrNone = 0,
  tmErrNoMem = 1,
  tmErrBadArg = 2,
  tmErrNoMap = 3,
  tmErrMapFail = 4,
  tmErrBadFile = 5,
  tmErrConsist1 = 6,
  tmErrConsist2 = 7
};
constexpr int TM_NERRS = 8;

constexpr int TM_MAXPKGS = 8;

// One tone-mapping state.
// Invariant: histo is null or holds tmBin(hbrmax) - tmBin(hbrmin) + 1 counts;
// lumap is null or holds mbrmax - mbrmin + 1 entries.
struct tmStruct {
  int32_t flags;            // tmf* bits
  RGBPRIMP monpri;          // display primaries
  double mongam;            // display gamma
  COLOR clf;                // luminance coefficient of each display primary
  int32_t cdiv[3];          // chroma divisors, 256 * clf[c]^(1/mongam)
  RGBPRIMP inppri;          // input primaries; null for CIE XYZ input
  double inpsf;             // input scale factor into cd/m2
  COLORMAT cmat;            // input-to-display matrix, already scaled by inpsf
  TMbright hbrmin, hbrmax;  // histogram brightness range (empty when min > max)
  int32_t *histo;           // histogram counts, owned; null when none
  TMbright mbrmin, mbrmax;  // mapping table brightness range
  uint16_t *lumap;          // mapping table (display value * 256), owned; null when none
  tmStruct *tmprev;         // next state down the stack
  void *pd[TM_MAXPKGS];     // per-package private data, by package number
};

// A conversion package that keeps precomputed data per state.
struct tmPackage {
  void *(*Init)(tmStruct *tms);     // allocates the data, stores it in pd[], returns it or null
  void (*NewSpace)(tmStruct *tms);  // refreshes the data after a color-space change; may be null
  void (*Free)(void *data);         // releases the data
};

extern tmStruct *tmTop;
extern const tmPackage *tmPkg[TM_MAXPKGS];
extern int tmNumPkgs;
extern int tmLastError;
extern const char *tmLastFunction;
extern const char *const tmErrorMessage[TM_NERRS];
extern unsigned char tmMesofact[884];

// Creates a state and pushes it. A null monpri means stdprims; a gamval below
// 0.75 means 2.2. Returns null (without a code) when memory runs out.
tmStruct *tmInit(int flags, RGBPRIMP monpri, double gamval);

// Declares the input color space (null pri: CIE XYZ) and the factor that
// turns input values into cd/m2. REQUIRES: sf > 1e-12 and finite.
int tmSetSpace(RGBPRIMP pri, double sf);

// Encodes len colors into brightnesses ls and, unless cs is null, 3 chroma
// bytes per pixel in cs.
int tmCvColors(TMbright *ls, unsigned char *cs, const COLOR *scan, int len);

// Encodes len luminances (taken as cd/m2; inpsf is not applied).
int tmCvGrays(TMbright *ls, const float *scan, int len);

// tmCvGrays on an explicit state, touching no global: see tmMapPixelsOn.
int tmCvGraysOn(const tmStruct *tms, TMbright *ls, const float *scan, int len);

// Adds len brightnesses with weight wt to the histogram, widening its range;
// wt 0 widens the range only.
int tmAddHisto(const TMbright *ls, int len, int wt);

// Frees the histogram; the ranges stay and the next tmAddHisto starts anew.
void tmClearHisto();

// Builds the mapping table from the histogram by histogram adjustment, for a
// display of dynamic range Lddyn and maximum luminance Ldmax (cd/m2).
int tmComputeMapping(double gamval, double Lddyn, double Ldmax);

// Builds a linear table over the histogram range for exposure expmult.
int tmFixedMapping(double expmult, double gamval);

// Writes display pixels: 3 bytes per pixel, or 1 when cs is null.
// ps may be cs (in-place mapping).
int tmMapPixels(unsigned char *ps, const TMbright *ls, const unsigned char *cs, int len);

// tmMapPixels on an explicit state. It touches no global (no stack, no error
// record: a failure is only returned), so several threads may map rows of one
// state at once, as long as no one changes the state meanwhile; the mapping
// table is only read.
int tmMapPixelsOn(const tmStruct *tms, unsigned char *ps, const TMbright *ls,
                  const unsigned char *cs, int len);

// Stack management. tmPush moves tms to the top; tmPull unlinks it (1 when it
// was on the stack); tmPop removes the top; tmDup pushes a copy of the top;
// tmDone pulls and frees tms (null: the top).
int tmPush(tmStruct *tms);
int tmPull(tmStruct *tms);
tmStruct *tmPop();
tmStruct *tmDup();
void tmDone(tmStruct *tms);

// Fills tmMesofact once: entry b + 663 = int(256 (e^(b/128) - 0.00562) / 5.61438)
// for b = -663 .. 220.
void tmMkMesofact();

// Records err for func, writes it to stderr unless quiet, and returns err.
int tmErrorReturn(const char *func, int err);

// Human threshold contrast: the just-noticeable luminance difference at
// adaptation luminance La (cd/m2).
double htcontrs(double La);

// (Re)allocates the mapping table over the histogram range; 1 on success.
int tmNewMap();

// Package registration for the byte converters: returns the package number,
// or -1 when all TM_MAXPKGS slots are taken.
int tmRegisterPkg(const tmPackage *pkg);

// Package data of the current state for package number reg, created through
// its Init when absent; null when Init fails.
void *tmPkgData(int reg);

#endif
