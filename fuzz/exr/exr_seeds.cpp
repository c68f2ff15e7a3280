// Writes the seed corpus of exr_fuzz: small OpenEXR files of every channel
// set, the common compressions, both line orders, shifted data windows,
// display windows and information attributes.
//   exr_seeds OUTDIR
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: exr_seeds OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  struct Seed {
    const char *name;
    Imf::RgbaChannels ch;
    Imf::Compression comp;
    Imf::LineOrder order;
    // Data window size, then its top left corner, which may be negative.
    int w, h, x0, y0;
    bool display, attrs;
  };
  const Seed seeds[] = {
      {"rgb_piz", Imf::WRITE_RGB, Imf::PIZ_COMPRESSION, Imf::INCREASING_Y, 12, 40, 0, 0, false,
       true},
      {"rgb_zip_down", Imf::WRITE_RGB, Imf::ZIP_COMPRESSION, Imf::DECREASING_Y, 9, 35, 0, 0, false,
       false},
      {"rgba_none", Imf::WRITE_RGBA, Imf::NO_COMPRESSION, Imf::INCREASING_Y, 6, 5, 0, 0, false,
       false},
      {"rgba_rle_window", Imf::WRITE_RGBA, Imf::RLE_COMPRESSION, Imf::DECREASING_Y, 8, 6, 3, -2,
       true, true},
      {"g_zips", Imf::WRITE_G, Imf::ZIPS_COMPRESSION, Imf::INCREASING_Y, 7, 7, 0, 0, false, false},
      {"r_piz", Imf::WRITE_R, Imf::PIZ_COMPRESSION, Imf::DECREASING_Y, 5, 33, 0, 0, false, false},
      {"b_pxr24", Imf::WRITE_B, Imf::PXR24_COMPRESSION, Imf::INCREASING_Y, 4, 17, 0, 0, false,
       false},
      {"a_b44", Imf::WRITE_A, Imf::B44_COMPRESSION, Imf::INCREASING_Y, 8, 8, 0, 0, false, false},
      {"yc_piz", Imf::WRITE_YC, Imf::PIZ_COMPRESSION, Imf::INCREASING_Y, 8, 8, 0, 0, false, false},
  };
  int failed = 0;
  for (const Seed &s : seeds) {
    // A failing seed is reported and the loop goes on, so the remaining files are still attempted;
    // failed then makes the exit status 1.
    try {
      // Box corners are inclusive, hence the - 1: 8 by 6 at (3, -2) spans (3, -2) to (10, 3).
      Imath::Box2i dw(Imath::V2i(s.x0, s.y0), Imath::V2i(s.x0 + s.w - 1, s.y0 + s.h - 1));
      // The fixed display window is 16 by 10, so rgba_rle_window has two data rows above it.
      Imath::Box2i disp = s.display ? Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(15, 9)) : dw;
      Imf::Header hd(disp, dw, 1.0f, Imath::V2f(0, 0), 1.0f, s.order, s.comp);
      // Attributes must be in the header before the output file is constructed from it.
      if (s.attrs) {
        hd.insert("capDate", Imf::StringAttribute("2020:01:02 03:04:05"));
        hd.insert("owner", Imf::StringAttribute("seed"));
        hd.insert("sampToNits", Imf::FloatAttribute(179.0f));
        hd.insert("gmtOffset", Imf::FloatAttribute(1.0f));
        hd.insert("view", Imf::FloatAttribute(2.0f));
      }
      // Red doubles per column from 0.125, green grows 0.1 per row, and alpha cycles through 0,
      // 0.5 and 1. At x = 5, y = 2 the pixel is red 4, green 0.2, blue 0.5, alpha 0.5.
      std::vector<Imf::Rgba> px(size_t(s.w) * s.h);
      for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++)
          px[size_t(y) * s.w + x] =
              Imf::Rgba(std::pow(2.0f, x - 3.0f), 0.1f * y, 0.5f, (x + y) % 3 * 0.5f);
      Imf::RgbaOutputFile f((out + "/" + s.name + ".exr").c_str(), hd, s.ch);
      // OpenEXR addresses pixels by data window coordinates, so the base pointer is shifted to
      // make (x0, y0) land on px[0]. Strides count pixels, not bytes.
      f.setFrameBuffer(Imf::ComputeBasePointer(px.data(), dw), 1, s.w);
      // The buffer already holds every row, so one call serves both line orders.
      f.writePixels(s.h);
    } catch (const std::exception &e) {
      fprintf(stderr, "%s: %s\n", s.name, e.what());
      failed = 1;
    }
  }
  return failed;
}
