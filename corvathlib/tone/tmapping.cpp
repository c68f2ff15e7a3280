// The brightness-to-display table: histogram adjustment, the linear mapping
// and its application to encoded pixels.
//
// Histogram adjustment equalizes the brightness histogram, but never lets a
// bin grow steeper than a linear mapping of the world's dynamic range onto
// the display's would (the ceiling); optionally the ceiling follows human
// contrast thresholds, so that differences invisible in the world stay
// invisible on the display. Trimming repeats until what it removes falls to
// the threshold (2.5% of the total weight).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tone/tmfloatavx2.h"
#include "tone/tmmapavx2.h"
#include "tone/tonemap.h"

double htcontrs(double La) {
  if (La < 1.148e-4) return 1.38e-3;
  double x = log10(La), y;
  if (x < -1.44)
    y = pow(0.405 * x + 1.6, 2.18) - 2.86;
  else if (x < -0.0184)
    y = x - 0.395;
  else if (x < 1.9)
    y = pow(0.249 * x + 0.65, 2.7) - 0.72;
  else
    y = x - 1.255;
  return exp(y * 2.302585092994046);
}

int tmNewMap() {
  tmStruct *t = tmTop;
  if (t->lumap && (t->mbrmax - t->mbrmin) != (t->hbrmax - t->hbrmin)) {
    free(t->lumap);
    t->lumap = nullptr;
  }
  t->mbrmin = t->hbrmin;
  t->mbrmax = t->hbrmax;
  if (t->mbrmin > t->mbrmax) return 0;
  if (!t->lumap)
    t->lumap = static_cast<uint16_t *>(malloc((t->mbrmax - t->mbrmin + 1) * sizeof(uint16_t)));
  return t->lumap != nullptr;
}

int tmFixedMapping(double expmult, double gamval) {
  static const char funcName[] = "tmFixedMapping";
  if (!tmTop) return tmErrorReturn(funcName, tmErrNoMap);
  if (!tmNewMap()) return tmErrorReturn(funcName, tmErrNoMem);
  tmStruct *t = tmTop;
  if (expmult <= 0.0) expmult = 1.0;
  if (gamval < 0.75) gamval = t->mongam;
  const double d = log(expmult / t->inpsf);
  for (int i = t->mbrmax - t->mbrmin + 1; i--;) {
    double v = 256.0 * exp((d + (t->mbrmin + i) / 128.0) / gamval);
    t->lumap[i] = v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
  }
  return tmErrNone;
}

int tmComputeMapping(double gamval, double Lddyn, double Ldmax) {
  static const char funcName[] = "tmComputeMapping";
  tmStruct *t = tmTop;
  if (!t || !t->histo) return tmErrorReturn(funcName, tmErrNoMap);
  if (Lddyn < 2.0) Lddyn = 32.0;
  if (Ldmax < 1.0) Ldmax = 100.0;
  if (gamval < 0.75) gamval = t->mongam;
  const double Ldmin = Ldmax / Lddyn;
  const double logLddyn = log(Lddyn);
  const double Ldavg = sqrt(Ldmax * Ldmin);
  const int brt0 = tmBinCenter(tmBin(t->hbrmin));
  const int histlen = tmBin(t->hbrmax) - tmBin(t->hbrmin) + 1;
  double histot = 0.0, sum = 0.0;
  for (int i = histlen; i--;) {
    histot += t->histo[i];
    sum += static_cast<double>(t->histo[i]) * (brt0 + (i << TM_HISTSHIFT));
  }
  const double threshold = floor(histot * 0.025 + 0.5);
  if (threshold < 4) return tmErrorReturn(funcName, tmErrMapFail);
  const double Lwavg = exp(sum / histot / 128.0);
  if (!tmNewMap()) return tmErrorReturn(funcName, tmErrNoMem);
  if (!(t->flags & tmfLinear)) {
    // Counts are kept in doubles: a weighted histogram may exceed int range.
    double *work = static_cast<double *>(malloc(histlen * sizeof(double)));
    double *cumf = static_cast<double *>(malloc((histlen + 2) * sizeof(double)));
    if (!work || !cumf) {
      free(work);
      free(cumf);
      return tmErrorReturn(funcName, tmErrNoMem);
    }
    cumf[histlen + 1] = 1.0;
    for (int i = 0; i < histlen; i++) work[i] = t->histo[i];
    bool linear = false;
    double trimmings;
    do {
      double below = 0.0;
      for (int i = 0; i < histlen; i++) {
        cumf[i] = below / histot;
        below += work[i];
      }
      cumf[histlen] = 1.0;
      const double Tr = histot * (t->hbrmax - t->hbrmin) / (histlen * 128.0) / logLddyn;
      double ceiling = floor(Tr + 1.0);
      trimmings = 0.0;
      for (int i = histlen; i--;) {
        if (t->flags & tmfHumanContrast) {
          double Lw = exp((brt0 + (i << TM_HISTSHIFT)) / 128.0);
          double Ld = Ldmin * exp(logLddyn * 0.5 * (cumf[i] + cumf[i + 1]));
          ceiling = floor(Tr * htcontrs(Ld) * Lw / (htcontrs(Lw) * Ld) + 1.0);
        }
        if (work[i] > ceiling) {
          trimmings += work[i] - ceiling;
          work[i] = ceiling;
        }
      }
      histot -= trimmings;
      if (histot <= threshold) {
        linear = true;
        break;
      }
    } while (trimmings > threshold);
    if (!linear) {
      const int span = t->mbrmax - t->mbrmin;
      for (int i = span; i >= 0; i--) {
        double x = span > 0 ? static_cast<double>(i) / span * histlen : 0.0;
        int j = static_cast<int>(x);
        double f = x - j;
        double Ld = Ldmin * exp(logLddyn * ((1.0 - f) * cumf[j] + f * cumf[j + 1]));
        double r = (Ld - Ldmin) / (Ldmax - Ldmin);
        t->lumap[i] = static_cast<uint16_t>(256.0 * pow(r > 0.0 ? r : 0.0, 1.0 / gamval));
      }
    }
    free(work);
    free(cumf);
    if (!linear) return tmErrNone;
  }
  const double d =
      (t->flags & tmfHumanContrast) ? htcontrs(Ldavg) / htcontrs(Lwavg) : Ldavg / Lwavg;
  return tmFixedMapping(t->inpsf * d / Ldmax, gamval);
}

int tmMapPixels(unsigned char *ps, const TMbright *ls, const unsigned char *cs, int len) {
  static const char funcName[] = "tmMapPixels";
  if (!tmTop || !tmTop->lumap) return tmErrorReturn(funcName, tmErrNoMap);
  if (!ps || !ls || len < 0) return tmErrorReturn(funcName, tmErrBadArg);
  return tmMapPixelsOn(tmTop, ps, ls, cs, len);
}

int tmMapPixelsOn(const tmStruct *t, unsigned char *ps, const TMbright *ls, const unsigned char *cs,
                  int len) {
  if (!t || !t->lumap) return tmErrNoMap;
  if (!ps || !ls || len < 0) return tmErrBadArg;
  const int lo = t->mbrmin, hi = t->mbrmax;
  const uint16_t *map = t->lumap;
  // Eight at a time where the processor can: the same look-ups and
  // divisions, the same bytes.
  TMmapLanes lanes = {map, lo, hi, {0, 0, 0}};
  bool lanesOk = hi > lo && tmMapVector && tmHasAvx2();
  for (int c = 0; c < 3 && lanesOk && cs; c++) {
    const uint64_t d = t->cdiv[c] > 0 ? static_cast<uint64_t>(t->cdiv[c]) : 1;
    const uint64_t mc = (uint64_t{1} << 36) / d + 1;
    lanesOk = d < 4096 && mc < (uint64_t{1} << 32);
    lanes.m[c] = static_cast<uint32_t>(mc);
  }
  if (lanesOk) {
    const int done = tmMapAvx2(lanes, ps, ls, cs, len);
    ps += size_t(done) * (cs ? 3 : 1);
    ls += done;
    if (cs) cs += 3 * size_t(done);
    len -= done;
  }
  if (!cs) {
    for (int i = 0; i < len; i++) {
      int b = ls[i] < lo ? lo : ls[i] > hi ? hi : ls[i];
      unsigned pv = map[b - lo];
      ps[i] = pv > 255 ? 255 : pv;
    }
    return tmErrNone;
  }
  // cs * pv / cdiv by multiplication: with m = floor(2^36 / d) + 1 and
  // n = cs * pv < 2^24, (n * m) >> 36 equals n / d exactly as long as the
  // error n / 2^36 < 2^-12 stays below 1 / d (d <= 256 here, at most 4095).
  uint64_t m[3];
  for (int c = 0; c < 3; c++) {
    const uint64_t d = t->cdiv[c] > 0 ? static_cast<uint64_t>(t->cdiv[c]) : 1;
    m[c] = d < 4096 ? (uint64_t{1} << 36) / d + 1 : 0;
  }
  const bool fast = m[0] && m[1] && m[2];
  for (int i = 0; i < len; i++, ps += 3, cs += 3) {
    int b = ls[i] < lo ? lo : ls[i] > hi ? hi : ls[i];
    unsigned pv = map[b - lo];
    unsigned r, g, bl;
    if (fast) {
      r = static_cast<unsigned>((uint64_t{cs[0]} * pv * m[0]) >> 36);
      g = static_cast<unsigned>((uint64_t{cs[1]} * pv * m[1]) >> 36);
      bl = static_cast<unsigned>((uint64_t{cs[2]} * pv * m[2]) >> 36);
    } else {
      r = cs[0] * pv / t->cdiv[0];
      g = cs[1] * pv / t->cdiv[1];
      bl = cs[2] * pv / t->cdiv[2];
    }
    ps[0] = r > 255 ? 255 : r;
    ps[1] = g > 255 ? 255 : g;
    ps[2] = bl > 255 ? 255 : bl;
  }
  return tmErrNone;
}
