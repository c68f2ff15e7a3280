// A synthetic bracket for the HDR builder's tests: a scene of flat blocks of
// known linear radiance, photographed through a known response curve at
// known calibrations and whole-pixel shifts.
//
// Scene: flat blocks of kBlock x kBlock pixels whose log2 radiance sums
// hashed values at three block sizes, with a per-channel tint in [0.6, 1]
// (all from hashes of block coordinates, so the scene extends without
// bound and any shifted view of it can be taken).
//
// Camera: an exposure of calibration S records the linear value y = L / S
// as the code v = floor(finv(y) * 256), clipped to 0..255, where f (the
// response, f(1) = 1) is TrueResponse. Exposure pixel (x, y) shows scene
// point (x - dx, y - dy), so the builder should find the offset (dx, dy).
#ifndef OSTRAVUE_TESTS_HDR_SYNTHBRACKET_H
#define OSTRAVUE_TESTS_HDR_SYNTHBRACKET_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace synth {

constexpr int kBlock = 24;
constexpr double kLogLo = -6, kLogHi = 8;

// f(x) = 0.05 x + 0.45 x^2 + 0.5 x^3: increasing on [0, 1], f(1) = 1.
inline double TrueResponse(double x) {
  return x * (0.05 + x * (0.45 + x * 0.5));
}

inline double InverseResponse(double y) {
  if (y <= 0) return 0;
  if (y >= 1) return 1;
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; i++) {
    double mid = (lo + hi) / 2;
    (TrueResponse(mid) < y ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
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

inline int FloorDiv(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Linear radiance of channel c at scene point (x, y): structure at three
// scales, as photographs have, so that every level of the alignment pyramid
// sees edges; the log2 radiance is about kLogLo .. kLogHi in all.
inline double Radiance(int x, int y, int c) {
  const struct {
    int size;
    double amp;
    uint32_t salt;
  } octaves[] = {{160, 8, 11}, {48, 3, 12}, {kBlock, 3, 1}};
  double lg = (kLogLo + kLogHi) / 2;
  for (const auto &o : octaves) {
    const double u = Hash(FloorDiv(x, o.size), FloorDiv(y, o.size), o.salt) / 4294967296.0;
    lg += o.amp * (u - 0.5);
  }
  const int bx = FloorDiv(x, kBlock), by = FloorDiv(y, kBlock);
  const double tint = 0.6 + 0.4 * (Hash(bx, by, 2 + c) / 4294967296.0);
  return std::exp2(lg) * tint;
}

// One exposure as packed 24-bit RGB.
inline std::vector<uint8_t> Expose(int w, int h, double stonits, int dx, int dy) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        const double v = InverseResponse(Radiance(x - dx, y - dy, c) / stonits) * 256;
        px[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v >= 255 ? 255 : v);
      }
  return px;
}

}  // namespace synth

#endif
