// Writes small TIFF files into a folder, as seeds for the TIFF fuzz target:
// every row of the library's writer, and libtiff-made strips and tiles with
// separate planes, LZW, PackBits, Deflate and JPEG compression.
//   tiff_fuzz_seeds <folder>
#include <tiffio.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "image/formats/tiff/tiff.h"
#include "tifffix.h"

// Two tables and one last recipe drive the run: rows of the first go through TiffWriteImage, rows
// of the second through tifffix::Make. A failed write is only counted, so the remaining seeds are
// still tried, and the exit code is then 1.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: tiff_fuzz_seeds <folder>\n";
    return 2;
  }
  const std::string dir = argv[1];
  const int W = 12, H = 10;
  int failures = 0;

  std::vector<float> pf(W * H * 3);
  // Values run from exp(-3), about 0.05, to exp(3), about 20. The period of 37 is no multiple of
  // 3, so the channels differ from one repeat to the next.
  for (size_t i = 0; i < pf.size(); i++) pf[i] = std::exp((i % 37) / 6.0f - 3.0f);
  std::vector<uint8_t> p8 = tifffix::Pattern8(W, H, 3);
  _ImgColorSpace rgb16 = ICS_sRGB;
  rgb16.dtype = IDTushort;
  struct Row {
    const char *name;
    const _ImgColorSpace *cs;
    // Separates rows of the same colour space: luv24 and luv32 differ only in 40 against 90.
    int q;
    const void *px;
  };
  const Row rows[] = {
      {"rgb8", &ICS_sRGB, 90, p8.data()}, {"gray8", &ICS_Y8, 90, p8.data()},
      {"rgb16", &rgb16, 90, pf.data()},   {"gray16", &ICS_Y16, 90, pf.data()},
      {"luv24", &ICS_XYZ, 40, pf.data()}, {"luv32", &ICS_XYZ, 90, pf.data()},
      {"grayf", &ICS_Y, 100, pf.data()},  {"rgbf", &ICS_RGB709, 100, pf.data()},
      {"logl", &ICS_Y, 90, pf.data()},    {"rgbluv", &ICS_RGB709, 90, pf.data()},
  };
  for (const Row &r : rows) {
    _ImgWriteBuf wb{};
    wb.xres = W, wb.yres = H, wb.rowsize = W * ImgPixelSize(r.cs), wb.pixAspect = 1, wb.csp = r.cs;
    wb.info.flags = IIFquality | IIFstonits | IIFcomments;
    wb.info.quality = r.q;
    wb.info.stonits = 179;
    snprintf(wb.info.comments, sizeof wb.info.comments, "seed\n");
    wb.img = static_cast<const uint8_t *>(r.px);
    if (TiffWriteImage((dir + "/" + r.name + ".tif").c_str(), &wb) <= 0) failures++;
  }

  struct Made {
    const char *name;
    uint16_t comp, planar, spp;
    // Zero tw and th go with strips of rps rows. Tiles of 16x16 cover 20x18 pixels in a 2x2 grid,
    // so the right and bottom ones are only partly filled.
    uint32_t rps, tw, th;
  };
  const Made made[] = {
      {"lzw-strips", COMPRESSION_LZW, 1, 3, 3, 0, 0},
      {"packbits-sep", COMPRESSION_PACKBITS, 2, 4, 4, 0, 0},
      {"deflate-tiles", COMPRESSION_ADOBE_DEFLATE, 1, 3, 0, 16, 16},
      {"sep-tiles", COMPRESSION_NONE, 2, 3, 0, 16, 16},
  };
  for (const Made &m : made) {
    tifffix::Recipe s;
    s.w = 20, s.h = 18, s.comp = m.comp, s.planar = m.planar, s.spp = m.spp, s.rps = m.rps;
    s.tw = m.tw, s.th = m.th;
    if (!tifffix::Make(dir + "/" + m.name + ".tif", s, tifffix::Pattern8(20, 18, m.spp)))
      failures++;
  }
  tifffix::Recipe j;
  // The 16 rows per strip put the whole picture in one strip.
  j.w = 32, j.h = 16, j.phot = PHOTOMETRIC_YCBCR, j.comp = COMPRESSION_JPEG, j.rps = 16,
  j.jpegrgb = true;
  if (!tifffix::Make(dir + "/jpeg.tif", j, tifffix::Pattern8(32, 16, 3))) failures++;
  return failures ? 1 : 0;
}
