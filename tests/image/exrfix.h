// OpenEXR files made by the tests with OpenEXR's own API.
#ifndef OSTRAVUE_TESTS_IMAGE_EXRFIX_H
#define OSTRAVUE_TESTS_IMAGE_EXRFIX_H

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <functional>
#include <string>
#include <vector>

namespace exrfix {

struct Recipe {
  int w = 8, h = 8;
  Imf::Compression comp = Imf::PIZ_COMPRESSION;
  Imf::LineOrder order = Imf::INCREASING_Y;
  Imf::RgbaChannels ch = Imf::WRITE_RGB;
  // Data window origin; the display window equals the data window unless
  // display is set.
  int x0 = 0, y0 = 0;
  bool hasDisplay = false;
  Imath::Box2i display;
  // The pixel at file coordinates (x, y); the default codes the position.
  std::function<Imf::Rgba(int x, int y)> pixel = [](int x, int y) {
    return Imf::Rgba(float(x), float(y), 0.5f, 1.0f);
  };
  std::function<void(Imf::Header &)> attrs;
};

// Writes recipe to path; false (with the library's message in *err) when the
// library throws.
inline bool write(const std::string &path, const Recipe &s, std::string *err = nullptr) {
  try {
    Imath::Box2i dw(Imath::V2i(s.x0, s.y0), Imath::V2i(s.x0 + s.w - 1, s.y0 + s.h - 1));
    Imf::Header hd(s.hasDisplay ? s.display : dw, dw, 1.0f, Imath::V2f(0, 0), 1.0f, s.order,
                   s.comp);
    if (s.attrs) s.attrs(hd);
    Imf::RgbaOutputFile out(path.c_str(), hd, s.ch);
    std::vector<Imf::Rgba> px(static_cast<size_t>(s.w) * s.h);
    for (int y = 0; y < s.h; y++)
      for (int x = 0; x < s.w; x++) px[size_t(y) * s.w + x] = s.pixel(s.x0 + x, s.y0 + y);
    out.setFrameBuffer(Imf::ComputeBasePointer(px.data(), dw), 1, s.w);
    out.writePixels(s.h);
    return true;
  } catch (const std::exception &e) {
    if (err) *err = e.what();
    return false;
  }
}

}  // namespace exrfix

#endif
