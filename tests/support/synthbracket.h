// Synthetic brackets for the HDR builder's tests and benchmarks: a scene of
// known linear radiance photographed through a known response curve at
// known calibrations and whole-pixel shifts, and a reader that hands such
// an exposure to the library straight from memory.
//
// Scene: the log2 radiance is 1 plus the sum of three hashed block values
// (structure at three scales, as photographs have, so that every level of
// the alignment pyramid sees edges), with a per-channel tint in [0.6, 1]
// per 24-pixel block and, in the large scene, a gentle smooth modulation of
// +-30 %. The scene is defined at every integer point, so shifted views of
// it can be taken.
//   kSmallScene: blocks of 160, 48 and 24 pixels, amplitudes 8, 3, 3
//                (log2 radiance about -6 .. 8), for pictures of a few
//                hundred pixels;
//   kLargeScene: blocks of 384, 96 and 24 pixels, amplitudes 8, 4, 3, and
//                the smooth modulation, for pictures of a few thousand.
//
// Camera: an exposure of calibration S (sample-to-nits factor; larger is
// darker) records the linear value y = L / S as the code
// v = floor(finv(y) * 256), clipped to 0..255, with the response
// f(x) = 0.05 x + 0.45 x^2 + 0.5 x^3 (f(1) = 1). Exposure pixel (x, y)
// shows scene point (x - dx, y - dy), so the builder should find the
// offset (dx, dy).
#ifndef OSTRAVUE_TESTS_SUPPORT_SYNTHBRACKET_H
#define OSTRAVUE_TESTS_SUPPORT_SYNTHBRACKET_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "image/imgreader.h"

namespace synth {

constexpr int kBlock = 24;

// The camera's response, increasing on [0, 1] with f(1) = 1.
inline double TrueResponse(double x) {
  return x * (0.05 + x * (0.45 + x * 0.5));
}

// Code of linear value y through the inverse response, from a table of the
// response at the 256 code edges (the code is the last edge at or below y).
class Camera {
 public:
  Camera() {
    for (int v = 0; v <= 256; v++) edge_[v] = TrueResponse(v / 256.0);
  }
  uint8_t Code(double y) const {
    if (y >= 1) return 255;
    int lo = 0, hi = 256;  // edge_[lo] <= y < edge_[hi]
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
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

struct Scene {
  struct Octave {
    int size;
    double amp;
    uint32_t salt;
  } octaves[3];
  bool smooth;  // the +-30 % modulation
};

constexpr Scene kSmallScene = {{{160, 8, 11}, {48, 3, 12}, {kBlock, 3, 1}}, false};
constexpr Scene kLargeScene = {{{384, 8, 11}, {96, 4, 12}, {kBlock, 3, 1}}, true};

// Linear radiance of channel c at scene point (x, y).
inline double Radiance(const Scene &s, int x, int y, int c) {
  double lg = 1;
  for (const Scene::Octave &o : s.octaves) {
    const double u = Hash(FloorDiv(x, o.size), FloorDiv(y, o.size), o.salt) / 4294967296.0;
    lg += o.amp * (u - 0.5);
  }
  const int bx = FloorDiv(x, kBlock), by = FloorDiv(y, kBlock);
  const double tint = 0.6 + 0.4 * (Hash(bx, by, 2 + c) / 4294967296.0);
  const double smooth = s.smooth ? 1 + 0.3 * std::sin(x / 150.0) * std::sin(y / 110.0) : 1.0;
  return std::exp2(lg) * tint * smooth;
}

inline double Radiance(int x, int y, int c) {
  return Radiance(kSmallScene, x, y, c);
}

// One exposure of the scene as packed 24-bit RGB, rows top first.
inline std::vector<uint8_t> Expose(const Scene &s, int w, int h, double stonits, int dx, int dy) {
  const Camera cam;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++)
        px[(static_cast<size_t>(y) * w + x) * 3 + c] =
            cam.Code(Radiance(s, x - dx, y - dy, c) / stonits);
  return px;
}

inline std::vector<uint8_t> Expose(int w, int h, double stonits, int dx, int dy) {
  return Expose(kSmallScene, w, h, stonits, dx, dy);
}

struct Exposure {
  double stonits;
  int dx, dy;
  std::vector<uint8_t> rgb;
};

// n exposures `stops` stops apart, the brightest at calibration 1, exposure
// k shifted by shifts[k].
inline std::vector<Exposure> MakeBracket(const Scene &s, int w, int h, int n, double stops,
                                         const std::vector<std::pair<int, int>> &shifts) {
  std::vector<Exposure> out;
  for (int k = 0; k < n; k++) {
    const double sn = std::exp2(stops * k);
    out.push_back({sn, shifts[k].first, shifts[k].second,
                   Expose(s, w, h, sn, shifts[k].first, shifts[k].second)});
  }
  return out;
}

// --- An exposure read from memory ---------------------------------------------

// A 24-bit RGB picture in memory behind the reader interface, with the
// information record a camera file would carry (sample-to-nits factor,
// exposure time, aperture, camera). A cached picture takes it through
// SetImage(reader), which does not own it: it must outlive every user.
// `reads` counts the whole-picture reads, i.e. the decodes.
class MemoryExposure {
 public:
  MemoryExposure(std::vector<uint8_t> px, int w, int h, const std::string &name, float stonits,
                 float exptime = 0, float aperture = 0)
      : px_(std::move(px)) {
    rdr_.owner = this;
    rdr_.ri = &kInterface;
    std::snprintf(rdr_.file, sizeof rdr_.file, "%s", name.c_str());
    rdr_.xres = w;
    rdr_.yres = h;
    rdr_.pixAspect = 1;
    rdr_.cs = ICS_sRGB;
    rdr_.fr = rdr_.nr = {0, w, 0, h};
    info_.flags = IIFsource;
    info_.source.stype = ISTcamera;
    std::snprintf(info_.source.make, sizeof info_.source.make, "Synth");
    std::snprintf(info_.source.model, sizeof info_.source.model, "Bracket 1");
    std::snprintf(info_.source.vers, sizeof info_.source.vers, "1.0");
    if (stonits != 0) {
      info_.flags |= IIFstonits;
      info_.stonits = stonits;
    }
    if (exptime != 0) {
      info_.flags |= IIFexptime;
      info_.exptime = exptime;
    }
    if (aperture != 0) {
      info_.flags |= IIFaperture;
      info_.aperture = aperture;
    }
  }
  MemoryExposure(const MemoryExposure &) = delete;
  MemoryExposure &operator=(const MemoryExposure &) = delete;

  _ImgReader *reader() { return &rdr_; }
  int reads() const { return reads_; }
  std::vector<uint8_t> &pixels() { return px_; }

 private:
  struct Reader : _ImgReader {
    MemoryExposure *owner;
  };
  static MemoryExposure *Of(_ImgReader *ir) { return static_cast<Reader *>(ir)->owner; }
  static ImgReadErr Fail(_ImgReader *ir, ImgReadErr e, const char *why) {
    ir->errCode = e;
    std::snprintf(ir->errMsg, sizeof ir->errMsg, "%s", why);
    return e;
  }
  static ImgReadErr GetInfo(_ImgReader *ir, _ImgInfo *info) {
    *info = Of(ir)->info_;
    return ir->errCode = IREnone;
  }
  // Any rectangle at full size, in the picture's own encoding only.
  static ImgReadErr ReadRec(_ImgReader *ir, _ImgReadBuf *rb) {
    const _ImgRect r = rb->r;
    if (rb->subsample != 1 || r.xleft < 0 || r.ytop < 0 || r.xright > ir->xres ||
        r.ybottom > ir->yres || r.xleft >= r.xright || r.ytop >= r.ybottom)
      return Fail(ir, IREunknown, "bad request");
    if (!PmatchColorSpace(&rb->cs, &ir->cs, PICMptype)) {
      rb->cs = ir->cs;
      rb->buf = nullptr;
    }
    const size_t row = 3 * static_cast<size_t>(r.xright - r.xleft);
    if (!rb->buf) rb->buf = static_cast<uint8_t *>(std::malloc(row * (r.ybottom - r.ytop)));
    if (!rb->buf) return Fail(ir, IREmemory, "out of memory");
    MemoryExposure *m = Of(ir);
    for (int y = r.ytop; y < r.ybottom; y++)
      std::memcpy(rb->buf + (y - r.ytop) * row,
                  m->px_.data() + (static_cast<size_t>(y) * ir->xres + r.xleft) * 3, row);
    if (r.xleft == 0 && r.ytop == 0 && r.xright == ir->xres && r.ybottom == ir->yres) m->reads_++;
    return ir->errCode = IREnone;
  }
  static void Close(_ImgReader *) {}

  static constexpr _ImgReaderInterface kInterface = {"Memory", nullptr, nullptr, GetInfo,
                                                     nullptr,  nullptr, ReadRec, Close};

  Reader rdr_{};
  _ImgInfo info_{};
  std::vector<uint8_t> px_;
  int reads_ = 0;
};

}  // namespace synth

#endif
