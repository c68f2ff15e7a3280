// A bracket made the way a camera makes one, for the HDR benchmark that
// runs `ostravue-cli hdr` on files.
//
// Scene (linear radiance, about 13 stops from the deepest shadow to the
// lamps): a cloudy sky whose log2 radiance falls smoothly from 4 to 1 over
// the top half, above a skyline of facades with lit windows; a ground around -2 of flat fields,
// half of them finely textured (per-pixel hashed detail over an 8-pixel grain), a shadowed region 5
// stops darker, and three lamps, hard-edged discs at 6. The scene is kept as one float array with
// room for the shifts.
//
// Sensor: a linear value y = L * t * kGain for exposure time t, with shot
// noise (a full well of kWell electrons) and read noise (kRead electrons),
// clipped to 0..1, then an S-shaped tone curve (sRGB's encoding and a
// contrast curve, not a polynomial) to 8-bit codes. Five exposures two stops apart, each seeing
// the scene through its own whole-pixel shift (up to 13 pixels), saved as
// quality-97 JPEGs with their exposure times in EXIF.
#ifndef OSTRAVUE_BENCH_REALBRACKET_H
#define OSTRAVUE_BENCH_REALBRACKET_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "benchutil.h"
#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"
#include "photofix.h"

namespace realbracket {

constexpr int kW = 2400, kH = 1600, kN = 5, kPad = 16;
// Linear sensor value per unit radiance and second: radiance 1 exposed for
// 1/60 s lands at the middle of the tone curve.
constexpr double kGain = 6.6;
constexpr double kWell = 6000, kRead = 4;
// Exposure times, 2 stops apart, and each exposure's view shift: exposure
// pixel (x, y) sees scene point (x - dx, y - dy).
constexpr uint32_t kTimeDen[kN] = {1000, 250, 60, 15, 4};  // 1/1000 s .. 1/4 s
const std::vector<std::pair<int, int>> kShifts = {{0, 0}, {7, -5}, {-13, 4}, {10, 12}, {-6, -13}};

inline double Time(int k) {
  return 1.0 / kTimeDen[k];
}

inline uint32_t Hash(int32_t a, int32_t b, uint32_t salt) {
  uint32_t h = static_cast<uint32_t>(a) * 0x9E3779B1u ^ static_cast<uint32_t>(b) * 0x85EBCA77u ^
               salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Uniform in -0.5 .. 0.5.
inline double U(int32_t a, int32_t b, uint32_t salt) {
  return Hash(a, b, salt) / 4294967296.0 - 0.5;
}

// Smooth noise in -0.5 .. 0.5: hashed values on a grid of cell pixels,
// interpolated bilinearly.
inline double Smooth(int x, int y, int cell, uint32_t salt) {
  const double fx = static_cast<double>(x) / cell, fy = static_cast<double>(y) / cell;
  const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
  const double ax = fx - ix, ay = fy - iy;
  const double top = U(ix, iy, salt) * (1 - ax) + U(ix + 1, iy, salt) * ax;
  const double bottom = U(ix, iy + 1, salt) * (1 - ax) + U(ix + 1, iy + 1, salt) * ax;
  return top * (1 - ay) + bottom * ay;
}

// The scene, with kPad pixels on every side: radiance(x, y, c) for
// -kPad <= x < kW + kPad.
class Scene {
 public:
  Scene() : w_(kW + 2 * kPad), h_(kH + 2 * kPad), L_(static_cast<size_t>(w_) * h_ * 3) {
    const double lamps[3][3] = {
        {0.22 * kW, 0.18 * kH, 40}, {0.61 * kW, 0.12 * kH, 26}, {0.83 * kW, 0.58 * kH, 18}};
    for (int y = -kPad; y < kH + kPad; y++)
      for (int x = -kPad; x < kW + kPad; x++) {
        double l2;
        double tint[3] = {1, 1, 1};
        // Buildings of 80-pixel bays rise up to 300 pixels above the horizon.
        const int bay = x >= 0 ? x / 80 : -1 - (-x - 1) / 80;
        const int roof = kH / 2 - static_cast<int>(300 * (U(bay, 0, 6) + 0.5));
        if (y < roof) {
          // Sky with clouds: smooth noise on a 128-pixel grid.
          l2 = 4 - 3.0 * y / (kH / 2) + 0.7 * Smooth(x, y, 128, 7);
          tint[0] = 0.7, tint[1] = 0.85, tint[2] = 1.0;
        } else if (y < kH / 2) {
          // Facades, with lit windows on a grid of its own in every bay.
          l2 = 0.5 + 0.8 * U(bay, 1, 8) + 0.2 * U(x >> 2, y >> 2, 9);
          const int pitch = 16 + static_cast<int>(12 * (U(bay, 2, 11) + 0.5));
          const int bx = x - bay * 80, by = y - roof;
          const int wx = bx % pitch, wy = by % (pitch + 4);
          if (bx >= 4 && bx < 76 && wx >= pitch / 3 && wx < pitch - 3 && wy >= 6 &&
              wy < pitch - 2 && U(bx / pitch + 100 * bay, by / (pitch + 4), 10) > 0.1)
            l2 = 3.5;
          tint[0] = 1.0, tint[1] = 0.9, tint[2] = 0.8;
        } else {
          // Flat 64-pixel fields, about half of them textured (8-pixel
          // grain and per-pixel detail), under a smooth undulation.
          l2 = -2 + 1.6 * U(x >> 6, y >> 6, 1) + 0.6 * std::sin(x * 0.011) * std::cos(y * 0.007);
          if (U(x >> 6, y >> 6, 5) > 0) l2 += 0.8 * U(x >> 3, y >> 3, 2) + 0.5 * U(x, y, 3);
          const double sx = x - 0.3 * kW, sy = y - 0.8 * kH;
          if (sx * sx / (0.18 * kW * 0.18 * kW) + sy * sy / (0.12 * kH * 0.12 * kH) < 1)
            l2 -= 5;  // the deep shadow
          tint[0] = 1.0, tint[1] = 0.8 + 0.2 * U(x >> 5, y >> 5, 4), tint[2] = 0.55;
        }
        for (const auto &lp : lamps) {
          const double dx = x - lp[0], dy = y - lp[1];
          if (dx * dx + dy * dy < lp[2] * lp[2]) {
            l2 = 6;
            tint[0] = 1, tint[1] = 0.9, tint[2] = 0.7;
          }
        }
        float *p = &L_[(static_cast<size_t>(y + kPad) * w_ + (x + kPad)) * 3];
        for (int c = 0; c < 3; c++) p[c] = static_cast<float>(std::exp2(l2) * tint[c]);
      }
  }
  double Radiance(int x, int y, int c) const {
    return L_[(static_cast<size_t>(y + kPad) * w_ + (x + kPad)) * 3 + c];
  }

 private:
  int w_, h_;
  std::vector<float> L_;
};

// The camera's tone curve: code value 0..255 (as a real) of linear y in
// 0..1: the sRGB encoding followed by a contrast S-curve in code space,
// u - 0.6 sin(2 pi u) / (2 pi) (slope 0.4 at the ends, 1.6 in the middle).
inline double Curve(double y) {
  if (y <= 0) return 0;
  if (y >= 1) return 255;
  const double u = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
  constexpr double kTwoPi = 6.283185307179586;
  return 255 * (u - 0.6 * std::sin(kTwoPi * u) / kTwoPi);
}

// The noiseless code of radiance L in exposure k.
inline int Code(double L, int k) {
  const double y = L * Time(k) * kGain;
  return static_cast<int>(Curve(y < 1 ? y : 1) + 0.5);
}

// Exposure k's pixels, with noise.
inline std::vector<uint8_t> Expose(const Scene &s, int k) {
  std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3);
  benchutil::XorShift rng{0x1234567u + static_cast<uint32_t>(k) * 7919u};
  auto gauss = [&rng] {
    // Sum of four uniforms: close enough to a normal deviate for noise.
    double u = 0;
    for (int i = 0; i < 4; i++) u += (rng.Next() >> 8) / 16777216.0;
    return (u - 2) * std::sqrt(3.0);
  };
  const auto [dx, dy] = kShifts[k];
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++)
      for (int c = 0; c < 3; c++) {
        double e = s.Radiance(x - dx, y - dy, c) * Time(k) * kGain * kWell;  // electrons
        e += gauss() * std::sqrt(e + kRead * kRead);
        const double y1 = e / kWell;
        px[(static_cast<size_t>(y) * kW + x) * 3 + c] =
            static_cast<uint8_t>(Curve(y1 < 1 ? y1 : 1) + 0.5);
      }
  return px;
}

// Writes exposure k to path (quality 97, EXIF exposure time) through a
// temporary name.
inline bool Write(const Scene &s, int k, const std::string &path) {
  std::vector<uint8_t> px = Expose(s, k);
  _ImgWriteBuf wb{};
  wb.xres = kW, wb.yres = kH, wb.rowsize = kW * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 97;
  wb.img = px.data();
  const std::string tmp = path + ".part.jpg";
  photofix::Camera cam;
  cam.expNum = 1, cam.expDen = kTimeDen[k];
  cam.fNum = 8, cam.fDen = 1, cam.iso = 100;
  return JPEGwriteImage(tmp.c_str(), &wb) > 0 && photofix::AddExif(tmp, cam) &&
         rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace realbracket

#endif
