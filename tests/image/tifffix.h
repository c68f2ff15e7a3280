// Makes TIFF files for tests with libtiff itself: strips or tiles,
// contiguous or separate planes, any compression libtiff writes, the SGILog
// encodings from float samples. Pixels are given interleaved (contiguous),
// row after row.
#ifndef OSTRAVUE_TESTS_TIFFFIX_H
#define OSTRAVUE_TESTS_TIFFFIX_H

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tifffix {

struct Recipe {
  uint32_t w = 16, h = 16;
  uint16_t phot = PHOTOMETRIC_RGB;
  uint16_t spp = 3, bps = 8, sf = SAMPLEFORMAT_UINT;
  uint16_t comp = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint32_t rps = 0;         // rows per strip; 0: as libtiff chooses
  uint32_t tw = 0, th = 0;  // tile size; 0: strips
  double stonits = 0;       // StoNits tag when positive
  bool jpegrgb = false;     // YCbCr JPEG written from RGB samples
};

// Writes the picture px (w x h pixels of spp samples of bps bits) as recipe
// says. True on success.
inline bool Make(const std::string &path, const Recipe &s, const std::vector<uint8_t> &px) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.h);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.phot);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.comp);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sf);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
  if (s.comp == COMPRESSION_SGILOG || s.comp == COMPRESSION_SGILOG24)
    TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  if (s.jpegrgb) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (s.stonits > 0) TIFFSetField(t, TIFFTAG_STONITS, s.stonits);
  if (s.spp == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const size_t bs = s.bps / 8;
  const bool sep = s.planar == PLANARCONFIG_SEPARATE;
  const size_t pixb = bs * s.spp;
  bool ok = true;
  // Sample (x, y, c) of the picture, 0 outside it (tile padding).
  auto sample = [&](uint32_t x, uint32_t y, int c, uint8_t *out) {
    if (x >= s.w || y >= s.h)
      memset(out, 0, bs);
    else
      memcpy(out, &px[(static_cast<size_t>(y) * s.w + x) * pixb + c * bs], bs);
  };
  const int nplanes = sep ? s.spp : 1;
  const int perplane = sep ? 1 : s.spp;
  if (s.tw) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, s.th);
    std::vector<uint8_t> tile(static_cast<size_t>(s.tw) * s.th * bs * perplane);
    for (int p = 0; p < nplanes; p++)
      for (uint32_t ty = 0; ty < s.h; ty += s.th)
        for (uint32_t tx = 0; tx < s.w; tx += s.tw) {
          uint8_t *o = tile.data();
          for (uint32_t y = 0; y < s.th; y++)
            for (uint32_t x = 0; x < s.tw; x++)
              for (int c = 0; c < perplane; c++, o += bs) sample(tx + x, ty + y, sep ? p : c, o);
          ok =
              ok && TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, static_cast<uint16_t>(p)),
                                         tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
        }
  } else {
    const uint32_t rps = s.rps ? s.rps : TIFFDefaultStripSize(t, 0);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    const uint32_t nstrips = (s.h + rps - 1) / rps;
    for (int p = 0; p < nplanes; p++)
      for (uint32_t st = 0; st < nstrips; st++) {
        const uint32_t rows = st * rps + rps > s.h ? s.h - st * rps : rps;
        std::vector<uint8_t> strip(static_cast<size_t>(rows) * s.w * bs * perplane);
        uint8_t *o = strip.data();
        for (uint32_t y = 0; y < rows; y++)
          for (uint32_t x = 0; x < s.w; x++)
            for (int c = 0; c < perplane; c++, o += bs) sample(x, st * rps + y, sep ? p : c, o);
        ok = ok && TIFFWriteEncodedStrip(t, st + p * nstrips, strip.data(),
                                         static_cast<tmsize_t>(strip.size())) >= 0;
      }
  }
  TIFFClose(t);
  return ok;
}

// A deterministic picture of w x h pixels of spp 8-bit samples.
inline std::vector<uint8_t> Pattern8(uint32_t w, uint32_t h, int spp) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * spp);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++)
      for (int c = 0; c < spp; c++)
        px[(static_cast<size_t>(y) * w + x) * spp + c] =
            static_cast<uint8_t>(x * 7 + y * 13 + c * 50);
  return px;
}

// The bytes of n values of type T.
template <class T>
std::vector<uint8_t> Bytes(const std::vector<T> &v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  memcpy(b.data(), v.data(), b.size());
  return b;
}

}  // namespace tifffix

#endif
