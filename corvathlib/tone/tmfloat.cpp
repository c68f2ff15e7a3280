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
  float *pairs;  // n - 1 pairs (pow[i], pow[i + 1] - pow[i]), after pow
  float pow[1];  // n entries
};

namespace {

const tmPackage floatPkg = {floatInit, nullptr, free};
int floatReg = -1;

// log2(1 + k/256), k = 0 .. 256: built once, by whichever thread comes first
// (a function-local static), and only read afterwards.
struct LogTable {
  float v[257];
  float pairs[2 * 256];  // (v[k], v[k + 1] - v[k])
  LogTable() {
    for (int k = 0; k <= 256; k++) v[k] = static_cast<float>(std::log2(1.0 + k / 256.0));
    for (int k = 0; k < 256; k++) {
      pairs[2 * k] = v[k];
      pairs[2 * k + 1] = v[k + 1] - v[k];
    }
  }
};

const LogTable &logTable() {
  static const LogTable table;
  return table;
}

const float *log2Table() {
  return logTable().v;
}

// The eight-lane encoder's view of state t (chroma tables when fd is set).
TMfloatLanes lanesOf(const tmStruct *t, const TMfloatData *fd) {
  return TMfloatLanes{static_cast<float>(t->inpsf),
                      {t->clf[0], t->clf[1], t->clf[2]},
                      logTable().v,
                      fd ? fd->pow : nullptr,
                      fd ? fd->emin : 0,
                      fd ? fd->n : 0,
                      logTable().pairs,
                      fd ? fd->pairs : nullptr};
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
      malloc(sizeof(TMfloatData) + sizeof(float) * static_cast<size_t>(n + 2 * (n - 1))));
  if (!fd) return nullptr;
  fd->emin = emin;
  fd->n = n;
  fd->pairs = fd->pow + n;
  const double ig = 1.0 / tms->mongam;
  for (int i = 0; i < n; i++) {
    const double x = std::ldexp(1.0 + (i & 255) / 256.0, emin + (i >> 8));
    fd->pow[i] = static_cast<float>(256.0 * std::pow(x, ig));
  }
  for (int i = 0; i + 1 < n; i++) {
    fd->pairs[2 * i] = fd->pow[i];
    fd->pairs[2 * i + 1] = fd->pow[i + 1] - fd->pow[i];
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
    const TMfloatLanes lanes = lanesOf(t, cs ? fd : nullptr);
    for (; done + 8 <= len; done += 8) {
      unsigned rest = tmEncode8Avx2(lanes, ls + done, cs ? cs + 3 * done : nullptr, scan + done);
      for (int j = 0; rest; j++, rest >>= 1)
        if (rest & 1) one(done + j);
    }
  }
  for (int i = len; i-- > done;) one(i);
  return tmErrNone;
}

namespace {

// A half float's value as a float (exact: every half is a float).
float halfValue(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16, e = (h >> 10) & 0x1f, m = h & 0x3ff;
  uint32_t u;
  if (e == 0) {
    const float f = std::ldexp(static_cast<float>(m), -24);
    return sign ? -f : f;
  }
  if (e == 31)
    u = sign | 0x7f800000u | m << 13;
  else
    u = sign | (e + 112) << 23 | m << 13;
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

void halvesToColors(const uint16_t *px, bool divide, int n, COLOR *out) {
  for (int i = 0; i < n; i++, px += 4) {
    float m = 1.0f;
    if (divide) {
      const float a = halfValue(px[3]);
      m = a != 0.0f ? 1.0f / a : 1.0f;
    }
    for (int c = 0; c < 3; c++) out[i][c] = divide ? halfValue(px[c]) * m : halfValue(px[c]);
  }
}

}  // namespace

int tmCvHalfColorsFastOn(const tmStruct *t, const TMfloatData *fd, TMbright *ls, unsigned char *cs,
                         const uint16_t *rgba, bool divide, int len, COLOR *scratch) {
  if (!t || !ls || !rgba || !scratch || len < 0 || (cs && !fd)) return tmErrBadArg;
  int done = 0;  // pixels [0, done) encoded eight at a time
  if (t->inppri == t->monpri && (!cs || !(t->flags & (tmfMesopic | tmfGray))) && tmFloatVector &&
      tmHasF16c()) {
    const TMfloatLanes lanes = lanesOf(t, cs ? fd : nullptr);
    for (; done + 8 <= len; done += 8) {
      unsigned rest = tmEncode8HalfAvx2(lanes, ls + done, cs ? cs + 3 * done : nullptr,
                                        rgba + 4 * size_t(done), divide, scratch);
      for (int j = 0; rest; j++, rest >>= 1)
        if (rest & 1) {
          const int i = done + j;
          const int err =
              tmCvColorsFastOn(t, fd, ls + i, cs ? cs + 3 * i : nullptr, scratch + j, 1);
          if (err != tmErrNone) return err;
        }
    }
  }
  halvesToColors(rgba + 4 * size_t(done), divide, len - done, scratch);
  return tmCvColorsFastOn(t, fd, ls + done, cs ? cs + 3 * done : nullptr, scratch, len - done);
}
