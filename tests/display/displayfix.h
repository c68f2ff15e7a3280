// Pictures for the display tests, written by the project's own writers.
#ifndef OSTRAVUE_TESTS_DISPLAYFIX_H
#define OSTRAVUE_TESTS_DISPLAYFIX_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image/imgreader.h"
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
inline bool WriteHDR(const std::string &path, int w, int h,
                     const std::function<void(int, int, float *)> &px, float aspect = 1) {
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

// Writes a w x h float gray picture (luminance lum(x, y)) with writer wr at
// quality q: the TIFF writer stores 32-bit floats at 100 and LogL below it;
// the EXR writer stores one channel.
inline bool WriteGray(const std::string &path, int w, int h,
                      const std::function<float(int, int)> &lum, const _ImgWriterInterface &wr,
                      int q) {
  std::vector<float> buf(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) buf[static_cast<size_t>(y) * w + x] = lum(x, y);
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = w * 4;
  wb.pixAspect = 1;
  wb.csp = &ICS_Y;
  wb.info.flags = IIFquality;
  wb.info.quality = q;
  wb.img = reinterpret_cast<const uint8_t *>(buf.data());
  return wr.WriteImage(path.c_str(), &wb) > 0;
}

// Gray HDR pictures of each kind the readers deliver: 32-bit float TIFF,
// LogL TIFF (what the TIFF writer makes of float gray below quality 100) and
// one-channel OpenEXR.
struct GrayKind {
  const char *name;
  const char *file;
  const _ImgWriterInterface *writer;
  int quality;
  const char *encoding;  // the reader's, or null for any
};

inline void PrintTo(const GrayKind &k, std::ostream *os) {
  *os << k.name;
}

inline std::string GrayKindName(const testing::TestParamInfo<GrayKind> &i) {
  return i.param.name;
}

inline const GrayKind kGrayKinds[] = {
    {"FloatTIFF", "gray.tif", &IWInterfaceTIFF, 100, nullptr},
    {"LogL", "logl.tif", &IWInterfaceTIFF, 90, "RLE-Log luminance"},
    {"OneChannelEXR", "gray.exr", &IWInterfaceEXR, 90, nullptr},
};

// Luminance rising left to right over several decades.
inline float GrayRamp(int x, int y) {
  return std::exp(-6.0f + 14.0f * x / 63 + 0.01f * y);
}

// Writes a 64 x 32 GrayRamp of kind k at path; false when it cannot be
// written or does not read back in the kind's encoding.
inline bool WriteGrayKind(const std::string &path, const GrayKind &k) {
  if (!WriteGray(path, 64, 32, GrayRamp, *k.writer, k.quality)) return false;
  if (!k.encoding) return true;
  _ImgReader *ir = PopenImageF(path.c_str(), 1, nullptr);
  if (!ir) return false;
  const bool same = ir->encoding && !strcmp(ir->encoding, k.encoding);
  ir->ri->Close(ir);
  return same;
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
