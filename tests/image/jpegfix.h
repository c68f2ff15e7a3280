// Test fixtures for the JPEG tests: synthetic pictures (smooth gradients,
// hard edges, texture) and direct libjpeg encoding and decoding, so that the
// reader can be compared with the library it is built on.
#ifndef OSTRAVUE_TESTS_JPEGFIX_H
#define OSTRAVUE_TESTS_JPEGFIX_H

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace jpegfix {

// A w x h picture with comps components (1 gray, 3 RGB, 4 CMYK): a smooth
// two-way gradient, a few hard-edged discs and bars, and sine texture with a
// little noise, different per component.
inline std::vector<uint8_t> Picture(int w, int h, int comps, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> noise(0, 1.5);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * comps);
  struct Disc {
    double x, y, r, dv;
  } discs[4];
  for (Disc &d : discs) d = {u(rng) * w, u(rng) * h, 8 + u(rng) * w / 5, u(rng) * 120 - 60};
  double fx = 0.05 + u(rng) * 0.3, fy = 0.05 + u(rng) * 0.3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        double v = 60 + 120.0 * x / w + 50.0 * y / h - 20 * c;
        for (const Disc &d : discs)
          if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r) v += d.dv;
        if (x > w / 3 && x < w / 3 + 6) v -= 70;  // a thin dark bar
        if (y > h / 2) v += 10 * std::sin(fx * x + c) * std::sin(fy * y);
        v += noise(rng);
        px[(static_cast<size_t>(y) * w + x) * comps + c] =
            static_cast<uint8_t>(v < 0     ? 0
                                 : v > 255 ? 255
                                           : v + 0.5);
      }
  return px;
}

// Encodes with libjpeg into a file; markers are (code, bytes) pairs written
// after the defaults. Returns false on an I/O problem.
struct Marker {
  int code;
  std::string bytes;
};
// How a file is laid out beyond its quality: chroma sampling of the first
// component (1 x 1 is 4:4:4, 2 x 1 is 4:2:2, 2 x 2 is 4:2:0, libjpeg's
// default), a restart interval in MCUs (0: none) and progressive scans.
struct Layout {
  int hsamp = 2, vsamp = 2;
  int restart = 0;
  bool progressive = false;
};
inline bool EncodeLaid(const std::string &path, const std::vector<uint8_t> &px, int w, int h,
                       int comps, int quality, const Layout &lay,
                       const std::vector<Marker> &markers = {}) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = comps;
  c.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (comps == 3) {
    c.comp_info[0].h_samp_factor = lay.hsamp;
    c.comp_info[0].v_samp_factor = lay.vsamp;
  }
  c.restart_interval = static_cast<unsigned>(lay.restart);
  if (lay.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  for (const Marker &m : markers)
    jpeg_write_marker(&c, m.code, reinterpret_cast<const JOCTET *>(m.bytes.data()),
                      static_cast<unsigned>(m.bytes.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(&px[static_cast<size_t>(c.next_scanline) * w * comps]);
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}
inline bool Encode(const std::string &path, const std::vector<uint8_t> &px, int w, int h, int comps,
                   int quality, bool progressive = false, const std::vector<Marker> &markers = {}) {
  Layout lay;
  lay.progressive = progressive;
  return EncodeLaid(path, px, w, h, comps, quality, lay, markers);
}

// Decodes a file with libjpeg alone at 1/scale, with the given inverse DCT
// and output color space.
struct Decoded {
  int w = 0, h = 0, comps = 0;
  std::vector<uint8_t> px;
};
inline Decoded Decode(const std::string &path, int scale, J_DCT_METHOD method = JDCT_FLOAT,
                      J_COLOR_SPACE space = JCS_UNKNOWN) {
  Decoded d;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return d;
  jpeg_decompress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  c.scale_num = 1;
  c.scale_denom = scale;
  c.dct_method = method;
  if (space != JCS_UNKNOWN) c.out_color_space = space;
  jpeg_start_decompress(&c);
  d.w = c.output_width;
  d.h = c.output_height;
  d.comps = c.output_components;
  d.px.resize(static_cast<size_t>(d.w) * d.h * d.comps);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = &d.px[static_cast<size_t>(c.output_scanline) * d.w * d.comps];
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  std::fclose(f);
  return d;
}

inline double Psnr(const uint8_t *a, const uint8_t *b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return 200;
  return 10 * std::log10(255.0 * 255.0 * n / se);
}

}  // namespace jpegfix

#endif
