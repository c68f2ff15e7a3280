#include "tone/tmcolr.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

TMbright logi[260];

namespace {

// Per-state data of the converter.
struct COLRDATA {
  unsigned char gamb[1024];  // gamma table: int(256 ((i + 0.5) / 1024)^(1/mongam))
  // Luminance coefficients of the display primaries in 1/256 and the
  // brightness of the input scale factor. Kept as ints: odd primaries or
  // scale factors must not wrap around a byte or a TMbright.
  int clfb[3];
  int inpsfb;
};

const tmPackage colrPkg = {colrInit, colrNewSpace, free};
int colrReg = -1;

// Brightness of each exponent byte: (e - 128) 128 ln 2, rounded half away.
int expbrt[256];

// Reciprocals of the luma byte L (1 .. 259) for the chroma index
// (clfb * v * 1024 / L) >> 8: with n < 2^27, (n * lrecip[L]) >> 36 equals
// n / L exactly, the error n / 2^36 < 2^-9 staying below 1 / 259.
uint64_t lrecip[260];

int roundAway(double d) {
  return static_cast<int>(d > 0 ? d + 0.5 : d - 0.5);
}

void buildTables() {
  for (int i = 0; i < 256; i++)
    logi[i] = static_cast<TMbright>(128.0 * log((i + 0.5) / 256.0) - 0.5);
  for (int i = 256; i < 260; i++) logi[i] = 0;
  for (int e = 0; e < 256; e++) expbrt[e] = roundAway((e - 128) * 88.722839111673);
  lrecip[0] = 0;
  for (int l = 1; l < 260; l++) lrecip[l] = (uint64_t{1} << 36) / l + 1;
  tmMkMesofact();
}

}  // namespace

void *colrInit(tmStruct *tms) {
  COLRDATA *cd = static_cast<COLRDATA *>(malloc(sizeof(COLRDATA)));
  if (!cd) return nullptr;
  for (int i = 0; i < 1024; i++)
    cd->gamb[i] = static_cast<unsigned char>(256.0 * pow((i + 0.5) / 1024.0, 1.0 / tms->mongam));
  tms->pd[colrReg] = cd;
  colrNewSpace(tms);
  return cd;
}

void colrNewSpace(tmStruct *tms) {
  COLRDATA *cd = static_cast<COLRDATA *>(tms->pd[colrReg]);
  for (int c = 0; c < 3; c++) cd->clfb[c] = static_cast<int>(256.0 * tms->clf[c] + 0.5);
  cd->inpsfb = roundAway(128.0 * log(tms->inpsf));
}

int tmCvColrs(TMbright *ls, unsigned char *cs, const COLR *scan, int len) {
  static const char funcName[] = "tmCvColrs";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ls || !scan || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  if (colrReg < 0) {
    colrReg = tmRegisterPkg(&colrPkg);
    if (colrReg < 0) return tmErrorReturn(funcName, tmErrConsist1);
    buildTables();
  }
  if (!tmTop->inppri) {  // XYZ input: no shortcut, go through floating point
    std::unique_ptr<COLOR[]> fs(new (std::nothrow) COLOR[len > 0 ? len : 1]);
    if (!fs) return tmErrorReturn(funcName, tmErrNoMem);
    for (int i = len; i--;) colr_color(fs[i], scan[i]);
    return tmCvColors(ls, cs, fs.get(), len);
  }
  const COLRDATA *cd = static_cast<const COLRDATA *>(tmPkgData(colrReg));
  if (!cd) return tmErrorReturn(funcName, tmErrNoMem);
  const int flags = tmTop->flags;
  const int c0 = cd->clfb[0], c1 = cd->clfb[1], c2 = cd->clfb[2];
  for (int i = len; i--;) {
    const int r = scan[i][RED], g = scan[i][GRN], b = scan[i][BLU];
    int L = (c0 * r + c1 * g + c2 * b) >> 8;
    if (L < 0) L = 0;
    if (L > 259) L = 259;
    int B = expbrt[scan[i][EXP]] + logi[L] + cd->inpsfb;
    if (B < TM_MINBRT || L == 0) {
      B = TM_NOBRT;
      if (L < 259) L++;
    }
    if (B > TM_MAXBRT) B = TM_MAXBRT;
    ls[i] = static_cast<TMbright>(B);
    if (!cs) continue;
    int v[3] = {r, g, b};
    if ((flags & tmfMesopic) && B <= 220) {
      const int S = (16 * r + 156 * g + 84 * b) >> 8;  // scotopic luma
      if (B < -663) {
        v[0] = v[1] = v[2] = S;
      } else {
        if (flags & tmfGray) v[0] = v[1] = v[2] = L;
        const int m = tmMesofact[B + 663];
        const int Sp = S * (256 - m);
        for (int c = 0; c < 3; c++) v[c] = (Sp + m * v[c]) >> 8;
      }
    } else if (flags & tmfGray) {
      v[0] = v[1] = v[2] = L;
    }
    unsigned char *out = cs + 3 * i;
    const int clfb[3] = {c0, c1, c2};
    const uint64_t rl = lrecip[L];
    for (int c = 0; c < 3; c++) {
      const int n = clfb[c] * v[c] * 1024;
      const int k = (n >= 0 && n < (1 << 27) ? static_cast<int>((n * rl) >> 36) : n / L) >> 8;
      out[c] = k > 1023 ? 255 : cd->gamb[k < 0 ? 0 : k];
    }
  }
  return tmErrNone;
}
