// Synthetic bracket generator for the HDR benchmark: a scene of known linear
// radiance photographed through a known response curve at known
// calibrations and whole-pixel shifts.
//
// Scene: structure at three scales, as photographs have: the log2 radiance
// is 1 plus the sum of three hashed block values, uniform in +-4 over
// blocks of 384 pixels, +-2 over blocks of 96 and +-1.5 over blocks of 24
// (so about -6.5 .. 8.5 in all), with a per-channel tint in [0.6, 1] per
// 24-pixel block and a gentle smooth modulation of +-30 %. There are edges
// to align on at every pyramid level, flat areas and smooth ones. The scene
// is defined at every integer point, so shifted views of it can be taken.
//
// Camera: an exposure of calibration S (sample-to-nits factor; larger is
// darker) records the linear value y = L / S as the code
// v = floor(finv(y) * 256), clipped to 0..255, with the response
// f(x) = 0.05 x + 0.45 x^2 + 0.5 x^3 (f(1) = 1). Exposure pixel (x, y)
// shows scene point (x - dx, y - dy).
#ifndef OSTRAVUE_BENCH_HDR_SYNTH_BRACKET_H
#define OSTRAVUE_BENCH_HDR_SYNTH_BRACKET_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace hdrsynth {

inline double Response(double x) {
  return x * (0.05 + x * (0.45 + x * 0.5));
}

// Code of linear value y through the inverse response, from a table of the
// response at the 256 code edges (the code is the last edge at or below y).
class Camera {
 public:
  Camera() {
    for (int v = 0; v <= 256; v++) edge_[v] = Response(v / 256.0);
  }
  uint8_t Code(double y) const {
    if (y >= 1) return 255;
    int lo = 0, hi = 256;  // edge_[lo] <= y < edge_[hi]
    while (hi - lo > 1) {
      int mid = (lo + hi) / 2;
      (edge_[mid] <= y ? lo : hi) = mid;
    }
    return static_cast<uint8_t>(lo);
  }

 private:
  double edge_[257];
};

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

inline double Radiance(int x, int y, int c) {
  const struct {
    int size;
    double amp;
    uint32_t salt;
  } octaves[] = {{384, 8, 11}, {96, 4, 12}, {24, 3, 1}};
  double lg = 1;
  for (const auto &o : octaves) {
    const double u = Hash(FloorDiv(x, o.size), FloorDiv(y, o.size), o.salt) / 4294967296.0;
    lg += o.amp * (u - 0.5);
  }
  const int bx = FloorDiv(x, 24), by = FloorDiv(y, 24);
  const double tint = 0.6 + 0.4 * (Hash(bx, by, 2 + c) / 4294967296.0);
  const double smooth = 1 + 0.3 * std::sin(x / 150.0) * std::sin(y / 110.0);
  return std::exp2(lg) * tint * smooth;
}

struct Exposure {
  double stonits;
  int dx, dy;
  std::vector<uint8_t> rgb;  // packed 24-bit RGB, rows top first
};

// n exposures `stops` stops apart, the brightest at calibration 1.
inline std::vector<Exposure> MakeBracket(int w, int h, int n, double stops,
                                         const std::vector<std::pair<int, int>> &shifts) {
  Camera cam;
  std::vector<Exposure> out;
  for (int k = 0; k < n; k++) {
    Exposure e{std::exp2(stops * k), shifts[k].first, shifts[k].second, {}};
    e.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        for (int c = 0; c < 3; c++)
          e.rgb[(static_cast<size_t>(y) * w + x) * 3 + c] =
              cam.Code(Radiance(x - e.dx, y - e.dy, c) / e.stonits);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace hdrsynth

#endif
