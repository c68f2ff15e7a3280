#include "tone/tmluv.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tone/uv14.h"

namespace {

constexpr double LN2_128 = 88.722839111673;  // 128 ln 2
constexpr double UNEUTRAL = 0.210526316, VNEUTRAL = 0.473684211;

constexpr int UV32_N = 65536;  // 8-bit u and v indices
constexpr int UV24_N = 16384;  // 14-bit chroma index

// Per-state data of the LogLuv converters: the brightness offset for the
// state's scale factor and the chroma bytes of every chroma index met so
// far. Invariant: rgbval[k] is valid exactly when bit k of rgbflg is set.
struct LUV32DATA {
  int offset;
  unsigned char rgbval[UV32_N][3];
  uint32_t rgbflg[UV32_N / 32];
};
struct LUV24DATA {
  int offset;
  unsigned char rgbval[UV24_N][3];
  uint32_t rgbflg[UV24_N / 32];
};

const tmPackage luv32Pkg = {luv32Init, luv32NewSpace, free};
const tmPackage luv24Pkg = {luv24Init, luv24NewSpace, free};
int luv32Reg = -1, luv24Reg = -1;

// 14-bit chroma index of the neutral point; -1 until computed.
int uv14neu = -1;

// The LogL converter keeps its offset per module, with the scale factor it
// was computed for (negative: not yet computed).
int l16offset = 0;
double lastsf = -1.0;

// Brightness of each Le before the offset: round(Le 128 ln 2) >> 8 for the
// 15-bit Le of 32-bit words and LogL values, >> 6 for the 10-bit Le of
// 24-bit words.
int le32brt[32768];
int le24brt[1024];
bool tablesBuilt = false;

int roundAway(double d) {
  return static_cast<int>(d > 0 ? d + 0.5 : d - 0.5);
}

void buildTables() {
  if (tablesBuilt) return;
  for (int le = 0; le < 32768; le++) le32brt[le] = roundAway(le * LN2_128) >> 8;
  for (int le = 0; le < 1024; le++) le24brt[le] = roundAway(le * LN2_128) >> 6;
  tmMkMesofact();
  tablesBuilt = true;
}

// The offset of an encoding for scale factor sf: base less 128 ln sf.
int offsetFor(int base, double sf) {
  if (sf < 0.9999 || sf > 1.0001) base -= roundAway(128.0 * log(sf));
  return base;
}

// Brightnesses are computed in int and saturated, so that an extreme scale
// factor cannot wrap a bright pixel into a dark one.
TMbright clampBrt(int b) {
  return static_cast<TMbright>(b < -32768 ? -32768 : b > 32767 ? 32767 : b);
}

bool testBit(const uint32_t *set, int k) {
  return (set[k >> 5] >> (k & 31)) & 1;
}
void setBit(uint32_t *set, int k) {
  set[k >> 5] |= uint32_t{1} << (k & 31);
}

// Chroma bytes of chromaticity (u', v') at unit luminance in the display
// primaries of tms.
void uv2rgb(unsigned char out[3], const tmStruct *tms, double u, double v) {
  const double d = 1.0 / (6.0 * u - 16.0 * v + 12.0);
  double x = 9.0 * u * d, y = 4.0 * v * d;
  if (!(y > 1e-6) || !std::isfinite(x)) x = y = 1.0 / 3.0;  // no chromaticity: neutral
  const double Y = 1.0 / tms->inpsf;
  const COLOR xyz = {static_cast<float>(x / y * Y), static_cast<float>(Y),
                     static_cast<float>((1.0 - x - y) / y * Y)};
  COLOR rgb;
  colortrans(rgb, tms->cmat, xyz);
  clipgamut(rgb, 1.0f, 1, cblack, cwhite);
  for (int c = 0; c < 3; c++) {
    const double f = tms->clf[c] * rgb[c];
    out[c] = f >= 0.999 ? 255
                        : static_cast<unsigned char>(256.0 * pow(f > 0 ? f : 0, 1.0 / tms->mongam));
  }
}

// Mesopic shift of a LogLuv pixel of brightness B (at most 220): the
// chromaticity moves toward neutral by the mesopic factor and the brightness
// by the relative change from photopic to blended luminance.
int compmeshift(int B, double *u, double *v) {
  if (B > 220) return B;
  const double uin = *u, vin = *v;
  double m;
  if (B < -662) {
    m = 0.0;
    *u = UNEUTRAL;
    *v = VNEUTRAL;
  } else {
    m = (tmMesofact[B + 663] + 0.5) / 256.0;
    *u = m * uin + (1.0 - m) * UNEUTRAL;
    *v = m * vin + (1.0 - m) * VNEUTRAL;
  }
  if (!(uin > 0)) return B;
  const double d = m + (1.0 - m) * ((0.767676768 - 1.02356902 * vin) / uin - 0.343434343) - 1.0;
  return B + roundAway(128.0 * d * (1.0 - d / 2.0 + d * d / 3.0 - d * d * d / 8.0));
}

// Registers a package on first use; the result code (0 when registered).
int attach(int *reg, const tmPackage *pkg) {
  if (*reg >= 0) return tmErrNone;
  *reg = tmRegisterPkg(pkg);
  if (*reg < 0) return tmErrConsist1;
  buildTables();
  return tmErrNone;
}

}  // namespace

// NewSpace cannot fail, so input that is not XYZ is caught by the
// converters themselves; here it only leaves the data unusable-but-safe.
void luv32NewSpace(tmStruct *tms) {
  LUV32DATA *ld = static_cast<LUV32DATA *>(tms->pd[luv32Reg]);
  ld->offset = offsetFor(5678, tms->inpsf);
  memset(ld->rgbflg, 0, sizeof ld->rgbflg);
}

void *luv32Init(tmStruct *tms) {
  LUV32DATA *ld = static_cast<LUV32DATA *>(malloc(sizeof(LUV32DATA)));
  if (!ld) return nullptr;
  tms->pd[luv32Reg] = ld;
  luv32NewSpace(tms);
  return ld;
}

void luv24NewSpace(tmStruct *tms) {
  LUV24DATA *ld = static_cast<LUV24DATA *>(tms->pd[luv24Reg]);
  ld->offset = offsetFor(1065, tms->inpsf);
  memset(ld->rgbflg, 0, sizeof ld->rgbflg);
}

void *luv24Init(tmStruct *tms) {
  if (uv14neu < 0) uv14neu = uv14encode(UNEUTRAL, VNEUTRAL);
  if (uv14neu < 0) uv14neu = 0;  // only without a cell layout, which the converter refuses
  LUV24DATA *ld = static_cast<LUV24DATA *>(malloc(sizeof(LUV24DATA)));
  if (!ld) return nullptr;
  tms->pd[luv24Reg] = ld;
  luv24NewSpace(tms);
  return ld;
}

int tmCvLuv32(TMbright *ls, unsigned char *cs, const uint32_t *luvs, int len) {
  static const char funcName[] = "tmCvLuv32";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ls || !luvs || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  if (int err = attach(&luv32Reg, &luv32Pkg)) return tmErrorReturn(funcName, err);
  if (tmTop->inppri) return tmErrorReturn(funcName, tmErrBadArg);  // XYZ input only
  LUV32DATA *ld = static_cast<LUV32DATA *>(tmPkgData(luv32Reg));
  if (!ld) return tmErrorReturn(funcName, tmErrNoMem);
  const int flags = tmTop->flags;
  for (int i = len; i--;) {
    const uint32_t w = luvs[i];
    int B = (w & 0x80000000u) ? TM_NEGBRT : clampBrt(le32brt[(w >> 16) & 0x7fff] - ld->offset);
    ls[i] = static_cast<TMbright>(B);
    if (!cs) continue;
    int k;
    if (!(flags & tmfMesopic) || B > 220) {
      k = (flags & tmfGray) ? TM_UVNEU32 : static_cast<int>(w & 0xffff);
    } else if (B < TM_MINBRT) {
      k = TM_UVNEU32;  // no brightness to shift: neutral, and B stays a marker
    } else {
      double u = (((w >> 8) & 255) + 0.5) / 410.0, v = ((w & 255) + 0.5) / 410.0;
      B = clampBrt(compmeshift(B, &u, &v));
      ls[i] = static_cast<TMbright>(B);
      if (!(flags & tmfGray) && B >= -663) {
        const int ui = static_cast<int>(410.0 * u), vi = static_cast<int>(410.0 * v);
        k = ((ui & 255) << 8) | (vi & 255);
      } else {
        k = TM_UVNEU32;
      }
    }
    if (!testBit(ld->rgbflg, k)) {
      uv2rgb(ld->rgbval[k], tmTop, ((k >> 8) + 0.5) / 410.0, ((k & 255) + 0.5) / 410.0);
      setBit(ld->rgbflg, k);
    }
    memcpy(cs + 3 * static_cast<size_t>(i), ld->rgbval[k], 3);
  }
  return tmErrNone;
}

int tmCvLuv24(TMbright *ls, unsigned char *cs, const uint32_t *luvs, int len) {
  static const char funcName[] = "tmCvLuv24";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ls || !luvs || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  if (int err = attach(&luv24Reg, &luv24Pkg)) return tmErrorReturn(funcName, err);
  if (tmTop->inppri) return tmErrorReturn(funcName, tmErrBadArg);  // XYZ input only
  LUV24DATA *ld = static_cast<LUV24DATA *>(tmPkgData(luv24Reg));
  if (!ld) return tmErrorReturn(funcName, tmErrNoMem);
  const int flags = tmTop->flags;
  for (int i = len; i--;) {
    const uint32_t w = luvs[i];
    int B = clampBrt(le24brt[(w >> 14) & 0x3ff] - ld->offset);
    ls[i] = static_cast<TMbright>(B);
    if (!cs) continue;
    int k;
    if (!(flags & tmfMesopic) || B > 220) {
      k = (flags & tmfGray) ? uv14neu : static_cast<int>(w & 0x3fff);
    } else {
      double u, v;
      if (uv14decode(&u, &v, static_cast<int>(w & 0x3fff)) < 0) u = UNEUTRAL, v = VNEUTRAL;
      B = clampBrt(compmeshift(B, &u, &v));
      ls[i] = static_cast<TMbright>(B);
      k = uv14neu;
      if (!(flags & tmfGray) && B >= -663) {
        const int e = uv14encode(u, v);
        if (e >= 0 && e < UV24_N) k = e;
      }
    }
    if (k < 0 || k >= UV24_N) k = uv14neu;
    if (!testBit(ld->rgbflg, k)) {
      double u, v;
      if (uv14decode(&u, &v, k) < 0) u = UNEUTRAL, v = VNEUTRAL;
      uv2rgb(ld->rgbval[k], tmTop, u, v);
      setBit(ld->rgbflg, k);
    }
    memcpy(cs + 3 * static_cast<size_t>(i), ld->rgbval[k], 3);
  }
  return tmErrNone;
}

int tmCvL16(TMbright *ls, const uint16_t *l16s, int len) {
  static const char funcName[] = "tmCvL16";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ls || !l16s || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  buildTables();
  if (lastsf < 0 || fabs(tmTop->inpsf - lastsf) >= 1e-5) {
    l16offset = offsetFor(5678, tmTop->inpsf);
    lastsf = tmTop->inpsf;
  }
  for (int i = len; i--;) {
    const unsigned v = l16s[i];
    ls[i] =
        (v & 0x8000) ? static_cast<TMbright>(TM_NEGBRT) : clampBrt(le32brt[v & 0x7fff] - l16offset);
  }
  return tmErrNone;
}
