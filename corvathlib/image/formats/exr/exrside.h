// A second file object on an OpenEXR file the reader has open, for the
// histogram pass of a tone-mapped read: OpenEXR decodes the blocks of one
// readPixels call in parallel, but the sampled rows of a large picture are
// single units far apart, so the reader's own file object decodes them one
// block at a time. A side reader decodes other units meanwhile, on a
// thread of its own, into a buffer of its own.
#ifndef OSTRAVUE_EXRSIDE_H
#define OSTRAVUE_EXRSIDE_H

#include <OpenEXR/ImfRgbaFile.h>

#include <cstdint>
#include <memory>

#include "image/formats/exr/exrstream.h"

class ExrSideReader {
 public:
  // Opens fname, a file whose data window starts at (dwx, dwy) and is xres
  // pixels wide, for reads of at most rows rows; null when it cannot (the
  // reader then decodes everything itself).
  static std::unique_ptr<ExrSideReader> Open(const char *fname, int32_t xres, int32_t dwx,
                                             int32_t dwy, int32_t rows);
  ExrSideReader(const ExrSideReader &) = delete;
  ExrSideReader &operator=(const ExrSideReader &) = delete;

  // Decodes picture rows [top, bottom), at most rows of them; false when
  // OpenEXR fails.
  bool Read(int32_t top, int32_t bottom);
  // Picture row y of the last successful Read.
  const Imf::Rgba *Row(int32_t y) const { return buf.get() + size_t(y - top) * size_t(xres); }
  int32_t reads = 0;  // successful Reads

 private:
  ExrSideReader(const char *fname, int32_t xres, int32_t dwx, int32_t dwy, int32_t rows);
  ExrInStream stream;  // before file: the file reads from it and must close first
  Imf::RgbaInputFile file;
  const int32_t xres, dwx, dwy, rows;
  int32_t top = 0;
  std::unique_ptr<Imf::Rgba[]> buf;
};

#endif
