// Pictures for the display tests, written by the project's own writers.
#ifndef OSTRAVUE_TESTS_DISPLAYFIX_H
#define OSTRAVUE_TESTS_DISPLAYFIX_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/imgwriter.h"
#include "image/pimage.h"

namespace displayfix {

// Writes a w x h 24-bit picture whose pixel (x, y) is px(x, y) as a JPEG of
// quality 100 (colors survive within a few units).
inline bool WriteJPEG(const std::string &path, int w, int h,
                      const std::function<void(int, int, uint8_t *)> &px) {
  std::vector<uint8_t> buf(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px(x, y, &buf[(static_cast<size_t>(y) * w + x) * 3]);
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = w * 3;
  wb.pixAspect = 1;
  wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality;
  wb.info.quality = 100;
  wb.img = buf.data();
  return IWInterfaceJPEG.WriteImage(path.c_str(), &wb) > 0;
}

// Writes a w x h float RGB picture (values px(x, y) in linear units) as a
// Radiance file with the given pixel aspect.
inline bool WriteHDR(const std::string &path, int w, int h, const std::function<void(int, int, float *)> &px,
                     float aspect = 1) {
  std::vector<float> buf(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px(x, y, &buf[(static_cast<size_t>(y) * w + x) * 3]);
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = w * 12;
  wb.pixAspect = aspect;
  wb.csp = &ICS_RGB709;
  wb.img = reinterpret_cast<const uint8_t *>(buf.data());
  return IWInterfaceRad.WriteImage(path.c_str(), &wb) > 0;
}

// A face: skin everywhere, an eye white ellipse around (cx, cy) and a red
// pupil of radius r in its middle (ring of dark iris around it).
inline void Face(int x, int y, uint8_t *p, int cx, int cy, int r) {
  const int dx = x - cx, dy = y - cy;
  const int d2 = dx * dx + dy * dy;
  if (d2 <= r * r) {
    p[0] = 200, p[1] = 40, p[2] = 60;  // red pupil
  } else if (d2 <= (r + 2) * (r + 2)) {
    p[0] = 40, p[1] = 30, p[2] = 30;  // dark iris edge
  } else if (dx * dx / 9 + dy * dy <= 4 * r * r) {
    p[0] = 235, p[1] = 235, p[2] = 230;  // eye white
  } else {
    p[0] = 210, p[1] = 160, p[2] = 130;  // skin
  }
}

}  // namespace displayfix

#endif
