#include "tone/tmfloat.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tone/tmfloatavx2.h"

// Per-state data: the chroma power table for the state's display gamma.
// pow[(e - emin) * 256 + k] = 256 x^(1/mongam) at x = 2^e (1 + k/256), for
// the octaves e = emin .. -1; the last entry is 256 (x = 1). Ratios below
// 2^emin give byte 0 at this gamma.
struct TMfloatData {
  int emin;
  int n;
  float pow[1];  // n entries
};

namespace {

const tmPackage floatPkg = {floatInit, nullptr, free};
int floatReg = -1;

// log2(1 + k/256), k = 0 .. 256: built once, by whichever thread comes first
// (a function-local static), and only read afterwards.
struct LogTable {
  float v[257];
  LogTable() {
    for (int k = 0; k <= 256; k++) v[k] = static_cast<float>(std::log2(1.0 + k / 256.0));
  }
};

const float *log2Table() {
  static const LogTable table;
  return table.v;
}

uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

// 128 ln(lum), rounded half away from zero, for a normal positive lum.
TMbright fastBrightness(const float *log2m, float lum) {
  const uint32_t u = bitsOf(lum);
  const int e = static_cast<int>(u >> 23) - 127;
  const uint32_t k = (u >> 15) & 255;
  const float f = static_cast<float>(u & 0x7fff) * (1.0f / 32768.0f);
  const double l2 = e + log2m[k] + (log2m[k + 1] - log2m[k]) * f;
  const double d = 88.722839111672999 * l2;  // 128 ln 2 * log2(lum)
  if (d >= TM_MAXBRT) return TM_MAXBRT;
  return static_cast<TMbright>(d > 0 ? d + 0.5 : d - 0.5);
}

// Chroma byte of relative primary luminance r, as int(256 r^(1/mongam)).
unsigned char fastChroma(const TMfloatData *fd, float r) {
  if (r >= 0.999f) return 255;
  if (!(r > 0.0f)) return 0;  // also catches NaN
  const uint32_t u = bitsOf(r);
  const int e = static_cast<int>(u >> 23) - 127;
  if (e < fd->emin) return 0;
  const int i = ((e - fd->emin) << 8) | static_cast<int>((u >> 15) & 255);
  const float f = static_cast<float>(u & 0x7fff) * (1.0f / 32768.0f);
  const float v = fd->pow[i] + (fd->pow[i + 1] - fd->pow[i]) * f;
  return static_cast<unsigned char>(v < 255.0f ? v : 255.0f);
}

}  // namespace

void *floatInit(tmStruct *tms) {
  // Below 2^emin even the steepest part of the curve stays under one step:
  // 256 (2^emin)^(1/g) < 1 when emin < -8 g.
  int emin = -static_cast<int>(8.0 * tms->mongam) - 2;
  if (emin < -126) emin = -126;
  const int n = -emin * 256 + 1;
  TMfloatData *fd = static_cast<TMfloatData *>(
      malloc(sizeof(TMfloatData) + sizeof(float) * static_cast<size_t>(n)));
  if (!fd) return nullptr;
  fd->emin = emin;
  fd->n = n;
  const double ig = 1.0 / tms->mongam;
  for (int i = 0; i < n; i++) {
    const double x = std::ldexp(1.0 + (i & 255) / 256.0, emin + (i >> 8));
    fd->pow[i] = static_cast<float>(256.0 * std::pow(x, ig));
  }
  tms->pd[floatReg] = fd;
  return fd;
}

const TMfloatData *tmFloatData() {
  static const char funcName[] = "tmFloatData";
  if (!tmTop) {
    tmErrorReturn(funcName, tmErrNoMap);
    return nullptr;
  }
  if (floatReg < 0) {
    floatReg = tmRegisterPkg(&floatPkg);
    if (floatReg < 0) {
      tmErrorReturn(funcName, tmErrConsist1);
      return nullptr;
    }
  }
  const TMfloatData *fd = static_cast<const TMfloatData *>(tmPkgData(floatReg));
  if (!fd) tmErrorReturn(funcName, tmErrNoMem);
  return fd;
}

int tmCvColorsFast(TMbright *ls, unsigned char *cs, const COLOR *scan, int len) {
  static const char funcName[] = "tmCvColorsFast";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ls || !scan || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  if (floatReg < 0) {
    floatReg = tmRegisterPkg(&floatPkg);
    if (floatReg < 0) return tmErrorReturn(funcName, tmErrConsist1);
  }
  const TMfloatData *fd = cs ? static_cast<const TMfloatData *>(tmPkgData(floatReg)) : nullptr;
  if (cs && !fd) return tmErrorReturn(funcName, tmErrNoMem);
  return tmCvColorsFastOn(tmTop, fd, ls, cs, scan, len);
}

int tmCvColorsFastOn(const tmStruct *t, const TMfloatData *fd, TMbright *ls, unsigned char *cs,
                     const COLOR *scan, int len) {
  static const COLOR cmin = {1e-6f, 1e-6f, 1e-6f};
  if (!t || !ls || !scan || len < 0 || (cs && !fd)) return tmErrBadArg;
  const float *log2m = log2Table();
  const bool direct = t->inppri == t->monpri;
  const float sf = static_cast<float>(t->inpsf);
  const float c0 = t->clf[0], c1 = t->clf[1], c2 = t->clf[2];
  const int flags = t->flags;
  // One pixel, the scalar way.
  auto one = [&](int i) {
    COLOR cmon;
    if (direct) {
      for (int c = 0; c < 3; c++) cmon[c] = scan[i][c] * sf;
    } else {
      colortrans(cmon, t->cmat, scan[i]);
    }
    double lum = c0 * cmon[0] + c1 * cmon[1] + c2 * cmon[2];
    // As tmCvColors: darkness is decided before the gamut clip, which lifts
    // black to the lower bound. The clip changes nothing unless a component
    // lies below that bound.
    const bool dark = !(lum >= TM_NOLUM);
    if (!(cmon[0] >= cmin[0] && cmon[1] >= cmin[1] && cmon[2] >= cmin[2]) &&
        clipgamut(cmon, static_cast<float>(lum), 1, cmin, cwhite))
      lum = c0 * cmon[0] + c1 * cmon[1] + c2 * cmon[2];
    if (dark || !(lum >= TM_NOLUM)) {
      ls[i] = TM_NOBRT;
      lum = TM_NOLUM;
    } else {
      ls[i] = fastBrightness(log2m, static_cast<float>(lum));
    }
    if (!cs) return;
    if ((flags & tmfMesopic) && lum < 5.62) {
      const float slum = 0.062f * cmon[0] + 0.608f * cmon[1] + 0.33f * cmon[2];
      if (lum < 0.00562) {
        cmon[0] = cmon[1] = cmon[2] = slum;
      } else {
        const double d = (lum - 0.00562) / 5.61438;
        for (int c = 0; c < 3; c++) {
          const double v = (flags & tmfGray) ? d * lum : d * cmon[c];
          cmon[c] = static_cast<float>(v + (1.0 - d) * slum);
        }
      }
    } else if (flags & tmfGray) {
      cmon[0] = cmon[1] = cmon[2] = static_cast<float>(lum);
    }
    unsigned char *out = cs + 3 * i;
    out[0] = fastChroma(fd, static_cast<float>(c0 * cmon[0] / lum));
    out[1] = fastChroma(fd, static_cast<float>(c1 * cmon[1] / lum));
    out[2] = fastChroma(fd, static_cast<float>(c2 * cmon[2] / lum));
  };
  int done = 0;  // pixels [0, done) encoded eight at a time
  if (direct && (!cs || !(flags & (tmfMesopic | tmfGray))) && tmFloatVector && tmHasAvx2()) {
    const TMfloatLanes lanes = {
        sf, {c0, c1, c2}, log2m, cs ? fd->pow : nullptr, cs ? fd->emin : 0, cs ? fd->n : 0};
    for (; done + 8 <= len; done += 8) {
      unsigned rest = tmEncode8Avx2(lanes, ls + done, cs ? cs + 3 * done : nullptr, scan + done);
      for (int j = 0; rest; j++, rest >>= 1)
        if (rest & 1) one(done + j);
    }
  }
  for (int i = len; i-- > done;) one(i);
  return tmErrNone;
}
