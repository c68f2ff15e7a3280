// Tone-mapping states, the state stack, pixel encoding and the histogram.
// The mapping table itself is built in tmapping.cpp.
#include "tone/tonemap.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns scene colors or luminances into logarithmic brightnesses and chroma bytes, and counts the
// brightnesses in a histogram that belongs to the current state. The public calls work on tmTop,
// the head of a linked stack, apart from tmCvGraysOn, which takes its state as an argument. tmInit
// sets up coefficients and divisors, tmSetSpace recomputes them for the input space, and the
// converters then read them, so the space must be set before pixels are encoded. Registered
// packages hang their own tables on each state, created on first use and refreshed when the space
// changes.
tmStruct *tmTop = nullptr;
const tmPackage *tmPkg[TM_MAXPKGS];
int tmNumPkgs = 0;
int tmLastError = tmErrNone;
const char *tmLastFunction = nullptr;
unsigned char tmMesofact[884];

// Entries follow the order of the tmErr codes, which index this table directly.
const char *const tmErrorMessage[TM_NERRS] = {
    "no error",
    "out of memory",
    "illegal argument value",
    "invalid tone mapping",
    "cannot compute tone mapping",
    "file cannot be opened or is the wrong type",
    "code consistency error 1",
    "code consistency error 2",
};

// Only the pointer func is kept in tmLastFunction, so it must outlive the call; callers here pass
// literals or static arrays. Without a current state there is no quiet flag to consult, and the
// message is printed.
int tmErrorReturn(const char *func, int err) {
  tmLastFunction = func;
  tmLastError = err;
  if (tmTop && (tmTop->flags & tmfQuiet)) return err;
  const char *msg = (err >= 0 && err < TM_NERRS) ? tmErrorMessage[err] : "unknown error";
  fprintf(stderr, "%s: %s!\n", func ? func : "tonemap", msg);
  return err;
}

// Chroma divisor of a primary with luminance coefficient clf. Coefficients
// at or below 0.001 (including negative ones from odd primaries) get 1 so
// that tmMapPixels never divides by zero.
static int32_t chromaDivisor(double clf, double gam) {
  if (clf <= 0.001) return 1;
  return static_cast<int32_t>(256.0 * pow(clf, 1.0 / gam));
}

// Must run again whenever clf or mongam changes. A neutral pixel's chroma byte is computed by the
// same formula as the divisor, so the two cancel in mapping: clf 0.25 at gamma 2 gives 128 for
// both.
static void setDivisors(tmStruct *tms) {
  for (int c = 0; c < 3; c++) tms->cdiv[c] = chromaDivisor(tms->clf[c], tms->mongam);
}

// calloc leaves histo, lumap and all pd slots null, which the rest of the code reads as "not there
// yet". The state stores the monpri pointer, not a copy, so the array must outlive the state.
tmStruct *tmInit(int flags, RGBPRIMP monpri, double gamval) {
  tmStruct *tms = static_cast<tmStruct *>(calloc(1, sizeof(tmStruct)));
  if (!tms) return nullptr;
  tms->flags = flags & ~TM_CLEARFLAGS;
  if (!monpri || monpri == stdprims || (tms->flags & tmfGray)) {
    tms->monpri = stdprims;
    for (int c = 0; c < 3; c++) tms->clf[c] = rgb2xyzmat[1][c];
  } else {
    COLORMAT m;
    comprgb2xyzWBmat(m, monpri);
    tms->monpri = monpri;
    for (int c = 0; c < 3; c++) tms->clf[c] = m[1][c];
  }
  tms->mongam = gamval < 0.75 ? 2.2 : gamval;
  setDivisors(tms);
  // Input starts out equal to the display space, so tmCvColors only scales by 179; cmat holds the
  // same scaling as a diagonal matrix.
  tms->inppri = tms->monpri;
  tms->inpsf = 179.0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) tms->cmat[i][j] = i == j ? 179.0f : 0.0f;
  // Minimum above maximum marks both ranges as empty.
  tms->hbrmin = tms->mbrmin = 1;
  tms->hbrmax = tms->mbrmax = 0;
  tms->tmprev = tmTop;
  tmTop = tms;
  return tms;
}

// The comparisons are negated so that a NaN coordinate counts as different.
static bool samePrims(RGBPRIMP a, RGBPRIMP b) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 2; j++)
      if (!(a[i][j] < b[i][j] + 1e-5 && b[i][j] < a[i][j] + 1e-5)) return false;
  return true;
}

int tmSetSpace(RGBPRIMP pri, double sf) {
  static const char funcName[] = "tmSetSpace";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  // A non-finite factor (from an exposure of 0 in a file header, say) would
  // make every brightness undefined; it is refused like a non-positive one.
  if (!(sf > 1e-12) || !std::isfinite(sf)) return tmErrorReturn(funcName, tmErrBadArg);
  // An unchanged space returns early, which spares the packages a rebuild of their tables.
  if (pri == tmTop->inppri && sf > tmTop->inpsf - 1e-5 && sf < tmTop->inpsf + 1e-5)
    return tmErrNone;
  tmTop->inppri = pri;
  tmTop->inpsf = sf;
  // Gray output adopts the input primaries as its own, so tmCvColors takes its direct path and
  // needs no matrix. For XYZ input, Y alone is the luminance, hence the coefficients 0, 1, 0.
  if (tmTop->flags & tmfGray) {
    tmTop->monpri = tmTop->inppri;
    if (!tmTop->inppri) {
      tmTop->clf[0] = 0.0f;
      tmTop->clf[1] = 1.0f;
      tmTop->clf[2] = 0.0f;
    } else {
      COLORMAT m;
      comprgb2xyzWBmat(m, tmTop->monpri);
      for (int c = 0; c < 3; c++) tmTop->clf[c] = m[1][c];
    }
  } else if (!tmTop->inppri) {
    compxyz2rgbWBmat(tmTop->cmat, tmTop->monpri);
  } else {
    // tmCvColors compares the pointers, so nearly equal primaries are replaced by the display's
    // own pointer to select the direct path.
    if (tmTop->inppri != tmTop->monpri && samePrims(tmTop->inppri, tmTop->monpri))
      tmTop->inppri = tmTop->monpri;  // no transform needed
    comprgb2rgbWBmat(tmTop->cmat, tmTop->inppri, tmTop->monpri);
  }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) tmTop->cmat[i][j] *= static_cast<float>(tmTop->inpsf);
  setDivisors(tmTop);
  // Comes last because a NewSpace may read the coefficients, matrix and divisors set above.
  // Packages without data on this state are skipped; their Init will run later.
  for (int i = tmNumPkgs; i--;)
    if (tmTop->pd[i] && tmPkg[i]->NewSpace) tmPkg[i]->NewSpace(tmTop);
  return tmErrNone;
}

// 128 ln(lum), rounded half away from zero, for lum >= TM_NOLUM; saturated at
// the largest TMbright so that enormous inputs cannot overflow.
static TMbright encodeBrightness(double lum) {
  // The cast truncates toward zero, so half is added or subtracted first: luminance 10 gives
  // 294.73 and becomes 295, 0.1 becomes -295. TM_NOLUM itself lands on TM_MINBRT.
  double d = 128.0 * log(lum);
  if (d >= TM_MAXBRT) return TM_MAXBRT;
  return static_cast<TMbright>(d > 0 ? d + 0.5 : d - 0.5);
}

// Chroma byte of relative primary luminance r.
static unsigned char chromaByte(double r, double gam) {
  // A ratio of 1 would give 256, which does not fit in a byte.
  if (r >= 0.999) return 255;
  if (!(r > 0.0)) return 0;  // also catches NaN
  return static_cast<unsigned char>(256.0 * pow(r, 1.0 / gam));
}

int tmCvColors(TMbright *ls, unsigned char *cs, const COLOR *scan, int len) {
  static const char funcName[] = "tmCvColors";
  static const COLOR cmin = {1e-6f, 1e-6f, 1e-6f};
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ls || !scan || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  tmStruct *t = tmTop;
  const bool direct = t->inppri == t->monpri;
  const float sf = static_cast<float>(t->inpsf);
  for (int i = len; i--;) {
    COLOR cmon;
    if (direct) {
      for (int c = 0; c < 3; c++) cmon[c] = scan[i][c] * sf;
    } else {
      // cmat already contains the input scale factor, so only the direct branch multiplies by sf.
      colortrans(cmon, t->cmat, scan[i]);
    }
    double lum = t->clf[0] * cmon[0] + t->clf[1] * cmon[1] + t->clf[2] * cmon[2];
    // Whether the pixel has a brightness at all is decided before the gamut
    // clip: the clip lifts black to the lower bound (1e-6), which would
    // otherwise give black a brightness and put it into the histogram.
    const bool dark = !(lum >= TM_NOLUM);
    // Clipping can change the color, so the luminance is recomputed to keep the chroma ratios
    // below consistent with it.
    if (clipgamut(cmon, lum, 1, cmin, cwhite))
      lum = t->clf[0] * cmon[0] + t->clf[1] * cmon[1] + t->clf[2] * cmon[2];
    if (dark || !(lum >= TM_NOLUM)) {
      ls[i] = TM_NOBRT;
      // Gives the chroma division below a positive divisor even for black.
      lum = TM_NOLUM;
    } else {
      ls[i] = encodeBrightness(lum);
    }
    if (!cs) continue;
    // d rises from 0 at 0.00562 to 1 at 5.62 and blends the color with the gray value slum;
    // luminance 2.81281 gives d = 0.5, an equal mix. Below the lower limit only slum remains.
    if ((t->flags & tmfMesopic) && lum < 5.62) {
      float slum = 0.062f * cmon[0] + 0.608f * cmon[1] + 0.33f * cmon[2];
      if (lum < 0.00562) {
        cmon[0] = cmon[1] = cmon[2] = slum;
      } else {
        double d = (lum - 0.00562) / 5.61438;
        for (int c = 0; c < 3; c++) {
          double v = (t->flags & tmfGray) ? d * lum : d * cmon[c];
          cmon[c] = static_cast<float>(v + (1.0 - d) * slum);
        }
      }
    } else if (t->flags & tmfGray) {
      cmon[0] = cmon[1] = cmon[2] = static_cast<float>(lum);
    }
    // Each byte encodes the share of the pixel's luminance that this primary carries, not the
    // primary's absolute value.
    for (int c = 0; c < 3; c++) cs[3 * i + c] = chromaByte(t->clf[c] * cmon[c] / lum, t->mongam);
  }
  return tmErrNone;
}

int tmCvGrays(TMbright *ls, const float *scan, int len) {
  static const char funcName[] = "tmCvGrays";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ls || !scan || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  return tmCvGraysOn(tmTop, ls, scan, len);
}

// Reports failures only through the return value, leaving tmLastError alone. A NaN fails the
// comparison and becomes TM_NOBRT.
int tmCvGraysOn(const tmStruct *tms, TMbright *ls, const float *scan, int len) {
  if (!tms) return tmErrNoMap;
  if (!ls || !scan || len < 0) return tmErrBadArg;
  for (int i = len; i--;) ls[i] = scan[i] >= TM_NOLUM ? encodeBrightness(scan[i]) : TM_NOBRT;
  return tmErrNone;
}

int tmAddHisto(const TMbright *ls, int len, int wt) {
  static const char funcName[] = "tmAddHisto";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (len < 0 || (len > 0 && !ls)) return tmErrorReturn(funcName, tmErrBadArg);
  if (len == 0) return tmErrNone;
  tmStruct *t = tmTop;
  int oldorig = 0, oldlen = 0;
  if (!t->histo) {
    // Seeds the range with the last measurable brightness; i ends at -1 when there is none.
    int i = len;
    while (i-- && ls[i] < TM_MINBRT) {
    }
    if (i < 0) return tmErrNone;  // nothing measurable
    t->hbrmin = t->hbrmax = ls[i];
  } else {
    // The old origin and length must be taken before the range widens, since they say where the
    // existing counts belong.
    oldorig = tmBin(t->hbrmin);
    oldlen = tmBin(t->hbrmax) - oldorig + 1;
  }
  for (int i = len; i--;) {
    if (ls[i] < TM_MINBRT) continue;
    if (ls[i] < t->hbrmin)
      t->hbrmin = ls[i];
    else if (ls[i] > t->hbrmax)
      t->hbrmax = ls[i];
  }
  const int horig = tmBin(t->hbrmin);
  const int newlen = tmBin(t->hbrmax) - horig + 1;
  // A range can widen within its end bins without needing new storage. With range 0 to 7 (bin 256
  // alone), adding -1 brings in bin 255: the new array has two bins and the old count moves to
  // offset 1.
  if (newlen > oldlen) {
    int32_t *h = static_cast<int32_t *>(calloc(newlen, sizeof(int32_t)));
    if (!h) return tmErrorReturn(funcName, tmErrNoMem);
    if (oldlen) {
      memcpy(h + (oldorig - horig), t->histo, oldlen * sizeof(int32_t));
      free(t->histo);
    }
    t->histo = h;
  }
  if (wt == 0) return tmErrNone;
  for (int i = len; i--;)
    if (ls[i] >= TM_MINBRT) t->histo[tmBin(ls[i]) - horig] += wt;
  return tmErrNone;
}

// The null pointer, not the range, tells tmAddHisto to start afresh.
void tmClearHisto() {
  if (!tmTop || !tmTop->histo) return;
  free(tmTop->histo);
  tmTop->histo = nullptr;
}

void tmMkMesofact() {
  // The last entry works out to 254, so nonzero means the table is filled. Entries are the blend
  // weight d of tmCvColors, scaled by 256.
  if (tmMesofact[883]) return;
  for (int b = -663; b <= 220; b++)
    tmMesofact[b + 663] = static_cast<unsigned char>(256.0 * (exp(b / 128.0) - 0.00562) / 5.61438);
}

int tmPush(tmStruct *tms) {
  if (!tms) return tmErrorReturn("tmPush", tmErrBadArg);
  if (tms == tmTop) return tmErrNone;
  // Unlinks a state that sits deeper in the stack, as linking it a second time would close the
  // list into a loop.
  tmPull(tms);
  tms->tmprev = tmTop;
  tmTop = tms;
  return tmErrNone;
}

int tmPull(tmStruct *tms) {
  if (!tms || !tmTop) return 0;
  if (tms == tmTop) {
    tmTop = tms->tmprev;
  } else {
    // Walks to the state just above tms; reaching the bottom instead means tms is not on the
    // stack.
    tmStruct *p = tmTop;
    while (p->tmprev && p->tmprev != tms) p = p->tmprev;
    if (!p->tmprev) return 0;
    p->tmprev = tms->tmprev;
  }
  tms->tmprev = nullptr;
  return 1;
}

// The popped state is not freed; it is the caller's to push again or pass to tmDone.
tmStruct *tmPop() {
  tmStruct *tms = tmTop;
  if (tms) tmTop = tms->tmprev;
  return tms;
}

tmStruct *tmDup() {
  if (!tmTop) return nullptr;
  tmStruct *tms = static_cast<tmStruct *>(malloc(sizeof(tmStruct)));
  if (!tms) return nullptr;
  *tms = *tmTop;
  // The struct copy shares the owned arrays, so each is duplicated, or both states would free the
  // same memory. If an allocation fails the copy simply has a null array.
  if (tmTop->histo) {
    size_t n = tmBin(tmTop->hbrmax) - tmBin(tmTop->hbrmin) + 1;
    tms->histo = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    if (tms->histo) memcpy(tms->histo, tmTop->histo, n * sizeof(int32_t));
  }
  if (tmTop->lumap) {
    size_t n = tmTop->mbrmax - tmTop->mbrmin + 1;
    tms->lumap = static_cast<uint16_t *>(malloc(n * sizeof(uint16_t)));
    if (tms->lumap) memcpy(tms->lumap, tmTop->lumap, n * sizeof(uint16_t));
  }
  // Package data stays with the original; tmPkgData builds new data for the copy on demand.
  for (int i = 0; i < TM_MAXPKGS; i++) tms->pd[i] = nullptr;
  tms->tmprev = tmTop;
  tmTop = tms;
  return tms;
}

void tmDone(tmStruct *tms) {
  if (!tms) tms = tmTop;
  if (!tms) return;
  // Unlinking comes before freeing so that the stack never points at released memory. A state
  // already off the stack is freed all the same.
  tmPull(tms);
  free(tms->histo);
  free(tms->lumap);
  for (int i = 0; i < tmNumPkgs; i++)
    if (tms->pd[i]) tmPkg[i]->Free(tms->pd[i]);
  free(tms);
}

// The returned number is also the package's index into every state's pd. The pointer is kept, so
// pkg must stay valid while states exist.
int tmRegisterPkg(const tmPackage *pkg) {
  if (tmNumPkgs >= TM_MAXPKGS) return -1;
  tmPkg[tmNumPkgs] = pkg;
  return tmNumPkgs++;
}

void *tmPkgData(int reg) {
  if (!tmTop || reg < 0 || reg >= tmNumPkgs) return nullptr;
  // Init stores its result in pd itself, so the slot is read back afterwards. A failed Init leaves
  // it null and is tried again on the next call.
  if (!tmTop->pd[reg]) tmPkg[reg]->Init(tmTop);
  return tmTop->pd[reg];
}
