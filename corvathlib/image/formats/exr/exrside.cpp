#include "image/formats/exr/exrside.h"

#include <exception>
#include <new>

ExrSideReader::ExrSideReader(const char *fname, int32_t xres, int32_t dwx, int32_t dwy,
                             int32_t rows)
    : stream(fname), file(stream), xres(xres), dwx(dwx), dwy(dwy), rows(rows) {}

std::unique_ptr<ExrSideReader> ExrSideReader::Open(const char *fname, int32_t xres, int32_t dwx,
                                                   int32_t dwy, int32_t rows) {
  std::unique_ptr<ExrSideReader> side;
  try {
    side.reset(new ExrSideReader(fname, xres, dwx, dwy, rows));
    const Imath::Box2i &dw = side->file.dataWindow();
    // The same file as the reader's, or none.
    if (dw.min.x != dwx || dw.min.y != dwy || int64_t(dw.max.x) - dw.min.x + 1 != xres)
      return nullptr;
    side->buf.reset(new (std::nothrow) Imf::Rgba[size_t(xres) * size_t(rows)]);
    if (!side->buf) return nullptr;
  } catch (...) {
    return nullptr;
  }
  return side;
}

bool ExrSideReader::Read(int32_t t, int32_t bottom) {
  if (bottom - t > rows || t >= bottom) return false;
  try {
    // Row t, column 0 (file pixel (dwx, dwy + t)) lands at buf[0]; the base
    // lies outside buf, so it is computed as an integer, as the reader's.
    const uintptr_t off =
        (uintptr_t(intptr_t(dwx)) + uintptr_t(intptr_t(dwy) + t) * uintptr_t(xres)) *
        uintptr_t(sizeof(Imf::Rgba));
    const uintptr_t base = reinterpret_cast<uintptr_t>(buf.get()) - off;
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba *>(base), 1, size_t(xres));
    file.readPixels(dwy + t, dwy + bottom - 1);
  } catch (...) {
    return false;
  }
  top = t;
  reads++;
  return true;
}
