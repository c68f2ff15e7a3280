// Photographs for the file-location and catalog tests, written by the
// project's own writers: JPEG pictures (optionally carrying a camera EXIF
// block built here) and Radiance pictures.
#ifndef OSTRAVUE_TESTS_PHOTOFIX_H
#define OSTRAVUE_TESTS_PHOTOFIX_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/formats/jpeg/jpegwriter.h"
#include "image/formats/radiance/radiance.h"
#include "image/imgwriter.h"

namespace photofix {

struct Camera {
  std::string make = "Maker", model = "Model 7", date = "2005:06:07 08:09:10";
  uint32_t expNum = 1, expDen = 250;  // exposure time
  uint32_t fNum = 28, fDen = 10;      // f-number
  uint16_t iso = 200;
};

// A little-endian TIFF structure with the camera's identity in the first
// directory and its exposure in the EXIF sub-directory, behind "Exif\0\0".
inline std::string ExifBlock(const Camera &c) {
  std::string out("Exif\0\0", 6);
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = uint8_t(x), v[at + 1] = uint8_t(x >> 8);
  };
  auto put32 = [&](std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + size_t(i)] = uint8_t(x >> (8 * i));
  };
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;
  };
  auto ascii = [](uint16_t tag, const std::string &s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    d.push_back(0);
    return Entry{tag, 2, uint32_t(d.size()), d};
  };
  auto rational = [](uint16_t tag, uint32_t n, uint32_t d) {
    std::vector<uint8_t> v(8);
    for (int i = 0; i < 4; i++)
      v[size_t(i)] = uint8_t(n >> (8 * i)), v[size_t(4 + i)] = uint8_t(d >> (8 * i));
    return Entry{tag, 5, 1, v};
  };
  // Writes a directory at the end of t; link entries get their offset later.
  auto directory = [&](std::vector<Entry> es, size_t *linkAt) {
    const size_t start = t.size();
    t.resize(start + 2 + es.size() * 12 + 4, 0);
    put16(t, start, uint32_t(es.size()));
    for (size_t i = 0; i < es.size(); i++) {
      const size_t e = start + 2 + i * 12;
      put16(t, e, es[i].tag);
      put16(t, e + 2, es[i].type);
      put32(t, e + 4, es[i].count);
      if (es[i].tag == 34665) {
        *linkAt = e + 8;
      } else if (es[i].data.size() <= 4) {
        for (size_t b = 0; b < es[i].data.size(); b++) t[e + 8 + b] = es[i].data[b];
      } else {
        const size_t at = t.size();
        t.insert(t.end(), es[i].data.begin(), es[i].data.end());
        if (t.size() % 2) t.push_back(0);
        put32(t, e + 8, uint32_t(at));
      }
    }
  };
  size_t link = 0, none = 0;
  directory({ascii(271, c.make), ascii(272, c.model), ascii(305, "Firmware 2"), {34665, 4, 1, {}}},
            &link);
  put32(t, link, uint32_t(t.size()));
  std::vector<uint8_t> isoData = {uint8_t(c.iso), uint8_t(c.iso >> 8)};
  directory({rational(33434, c.expNum, c.expDen), rational(33437, c.fNum, c.fDen),
             Entry{34855, 3, 1, isoData}, ascii(36867, c.date)},
            &none);
  out.append(reinterpret_cast<const char *>(t.data()), t.size());
  return out;
}

// Puts the camera's EXIF block in an APP1 marker right after the start of
// image of the JPEG file at path.
inline bool AddExif(const std::string &path, const Camera &cam) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.size() < 2) return false;
  const std::string exif = ExifBlock(cam);
  std::string app1 = "\xFF\xE1";
  app1 += char((exif.size() + 2) >> 8);
  app1 += char((exif.size() + 2) & 0xff);
  app1 += exif;
  bytes.insert(2, app1);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out);
}

// A w x h 24-bit picture with a pattern that depends on seed.
inline std::vector<uint8_t> Pixels(int w, int h, int seed) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < px.size(); i++)
    px[i] = uint8_t((i * 7 + size_t(seed) * 31 + i / 97) & 0xff);
  return px;
}

// Writes a JPEG with the project's writer; with a camera, its EXIF block
// goes in an APP1 marker right after the start of image. False on failure.
inline bool WriteJpeg(const std::string &path, int w, int h, int seed, const Camera *cam = nullptr,
                      int quality = 85) {
  std::vector<uint8_t> px = Pixels(w, h, seed);
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = quality;
  wb.img = px.data();
  if (JPEGwriteImage(path.c_str(), &wb) <= 0) return false;
  return !cam || AddExif(path, *cam);
}

// Writes a float RGB Radiance picture.
inline bool WriteRadiance(const std::string &path, int w, int h, float level) {
  std::vector<float> px(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < px.size(); i++) px[i] = level * (1 + float(i % 13) / 13);
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 12, wb.pixAspect = 1, wb.csp = &ICS_RGB709;
  wb.img = reinterpret_cast<const uint8_t *>(px.data());
  return RadWriteImage(path.c_str(), &wb) > 0;
}

inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace photofix

#endif
