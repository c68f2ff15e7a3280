// Writes the display target's seeds into a folder: small pictures of every
// format the library writes (JPEG, 8-bit, 16-bit, float and LogLuv TIFF,
// Radiance, OpenEXR), each behind a few headers of view settings (see
// display_fuzz.cpp), so that every reader and the main branches of the view
// are reached from the start.
//   display_fuzz_seeds <folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "image/imgwriter.h"
#include "image/pimage.h"

namespace {

constexpr int W = 24, H = 16;

// The address of cs also picks the sample buffer in main, so a color space whose samples are not
// floats needs a case there.
struct Picture {
  const char *name;
  const _ImgWriterInterface *writer;
  uint8_t suffix;  // index into the target's suffixes
  const _ImgColorSpace *cs;
  int quality;
};

// Header bytes: suffix, orientation, exposure, crop (4), flags, red-eye (4),
// view size (2), zoom (2), selection (2).
struct View {
  const char *name;
  uint8_t orient, expo, crop[4], flags, eye[4], size[2], zoom[2], sel[2];
};

// The flags are the numeric values of the enum in display_fuzz.cpp and must follow it. In
// "crop-turn", orientation 5 is one quarter turn (5 & 3) with flip 1 (5 >> 2), and the left margin
// 32 cuts 32 * 24 / 256 = 3 columns. In "eye-zoom", zoom bytes 0x32 and 0x11 give the ratio 2:1
// with a pan of 3, 1. In "linear", exposure 40 is mode 0 with 40 >> 3 = 5, a multiplier of 5 / 4 =
// 1.25.
const View kViews[] = {
    {"fit", 0, 1, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, {31, 21}, {0, 0}, {0, 0}},
    {"crop-turn", 5, 3, {32, 16, 40, 8}, 1 | 8 | 16, {0, 0, 0, 0}, {15, 15}, {0, 0}, {64, 64}},
    {"eye-zoom",
     10,
     16,
     {0, 0, 0, 0},
     2 | 64 | 128,
     {64, 64, 96, 96},
     {63, 63},
     {0x32, 0x11},
     {8, 200}},
    {"linear", 7, 40, {8, 8, 8, 8}, 1 | 4 | 32, {0, 0, 0, 0}, {9, 40}, {0x11, 0x12}, {128, 0}},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: display_fuzz_seeds <folder>\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<float> pf(W * H * 3);
  // Values run from exp(-3), about 0.05, to exp(2.6), about 13.5: all positive, and many above 1
  // to give the exposure code a range to work on.
  for (size_t i = 0; i < pf.size(); i++) pf[i] = std::exp((i % 29) / 5.0f - 3.0f);
  std::vector<uint8_t> p8(W * H * 3);
  for (size_t i = 0; i < p8.size(); i++) p8[i] = static_cast<uint8_t>(i * 37 % 251);
  _ImgColorSpace rgb16 = ICS_sRGB;
  rgb16.dtype = IDTushort;
  std::vector<uint16_t> p16(W * H * 3);
  for (size_t i = 0; i < p16.size(); i++) p16[i] = static_cast<uint16_t>(i * 997 % 65521);

  // "grayf" and "logl" hand the TIFF writer the same color space and samples; only the quality,
  // 100 against 90, sets them apart.
  const Picture pictures[] = {
      {"rgb", &IWInterfaceJPEG, 0, &ICS_sRGB, 90},
      {"gray", &IWInterfaceJPEG, 0, &ICS_Y8, 75},
      {"rgb8", &IWInterfaceTIFF, 1, &ICS_sRGB, 90},
      {"rgb16", &IWInterfaceTIFF, 1, &rgb16, 90},
      {"grayf", &IWInterfaceTIFF, 1, &ICS_Y, 100},
      {"logl", &IWInterfaceTIFF, 1, &ICS_Y, 90},
      {"rgbluv", &IWInterfaceTIFF, 1, &ICS_RGB709, 90},
      {"rgbf", &IWInterfaceEXR, 2, &ICS_RGB709, 90},
      {"grayx", &IWInterfaceEXR, 2, &ICS_Y, 90},
      {"rad", &IWInterfaceRad, 3, &ICS_RGB709, 90},
  };
  int failures = 0;
  for (const Picture &p : pictures) {
    // The buffers hold three samples per pixel, so a gray picture uses just the first third.
    const void *px = p.cs == &ICS_sRGB || p.cs == &ICS_Y8 ? static_cast<const void *>(p8.data())
                     : p.cs == &rgb16                     ? static_cast<const void *>(p16.data())
                                                          : static_cast<const void *>(pf.data());
    const std::string file = dir + "/" + p.name + ".picture";
    _ImgWriteBuf wb{};
    wb.xres = W, wb.yres = H, wb.rowsize = W * ImgPixelSize(p.cs), wb.pixAspect = 1;
    wb.csp = p.cs;
    wb.info.flags = IIFquality;
    wb.info.quality = p.quality;
    wb.img = static_cast<const uint8_t *>(px);
    // A picture that cannot be written is counted and skipped; the others still get their seeds,
    // and the exit status becomes 1.
    if (p.writer->WriteImage(file.c_str(), &wb) <= 0) {
      std::cerr << "display_fuzz_seeds: cannot write " << p.name << "\n";
      failures++;
      continue;
    }
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(file.c_str());
    for (const View &v : kViews) {
      // These 18 bytes must match the target's kHeader and its byte order, since the picture file
      // starts right after them.
      const uint8_t head[] = {p.suffix,  v.orient,  v.expo,    v.crop[0], v.crop[1], v.crop[2],
                              v.crop[3], v.flags,   v.eye[0],  v.eye[1],  v.eye[2],  v.eye[3],
                              v.size[0], v.size[1], v.zoom[0], v.zoom[1], v.sel[0],  v.sel[1]};
      std::ofstream out(dir + "/" + p.name + "-" + v.name, std::ios::binary);
      out.write(reinterpret_cast<const char *>(head), sizeof head);
      out << bytes;
      if (!out.good()) failures++;
    }
  }
  return failures ? 1 : 0;
}
