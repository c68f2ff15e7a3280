// The box filter written out pixel by pixel from its definition, without
// any of the implementation's shortcuts: the reference the tests and the
// benchmark compare against.
#ifndef OSTRAVUE_TESTS_IMAGE_BOXREF_H
#define OSTRAVUE_TESTS_IMAGE_BOXREF_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Resamples the W x H 24-bit picture at src (rows rowsize bytes apart) to
// w x h packed pixels in out.
inline void ReferenceBoxfilt(std::vector<uint8_t> &out, int w, int h, const uint8_t *src, int W,
                             int H, int rowsize) {
  const double xrat = static_cast<double>(W) / w, yrat = static_cast<double>(H) / h;
  const double xbsz = w < W ? xrat : 1.0, ybsz = h < H ? yrat : 1.0;
  out.assign(static_cast<size_t>(w) * h * 3, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double cx = (x + 0.5) * xrat, cy = (y + 0.5) * yrat;
      uint8_t *o = &out[(static_cast<size_t>(y) * w + x) * 3];
      if (xbsz <= 1.01 && ybsz <= 1.01) {
        std::memcpy(o, src + static_cast<int>(cy) * rowsize + static_cast<int>(cx) * 3, 3);
        continue;
      }
      int x0 = static_cast<int>(cx - xbsz / 2 + 0.5);
      int x1 = static_cast<int>(cx - xbsz / 2 + 0.5 + xbsz);
      int y0 = static_cast<int>(cy - ybsz / 2 + 0.5);
      int y1 = static_cast<int>(cy - ybsz / 2 + 0.5 + ybsz);
      x0 = std::max(x0, 0);
      y0 = std::max(y0, 0);
      x1 = std::min(x1, W);
      y1 = std::min(y1, H);
      for (int k = 0; k < 3; k++) {
        unsigned long sum = 0;
        for (int sy = y0; sy < y1; sy++)
          for (int sx = x0; sx < x1; sx++)
            sum += src[static_cast<size_t>(sy) * rowsize + sx * 3 + k];
        o[k] = static_cast<uint8_t>(sum / ((x1 - x0) * (y1 - y0)));
      }
    }
}

#endif
