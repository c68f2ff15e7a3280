// The OpenEXR reader: opening, strip decoding, float spans, tone-mapped
// reads. Every OpenEXR call that can throw is inside a try block here or in
// the interface wrappers at the end; no exception leaves the module.
#include "image/formats/exr/exrreader.h"

#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfLineOrder.h>
#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "cache/cache.h"
#include "image/formats/exr/exrheader.h"
#include "image/formats/exr/exrtonerows.h"

const _ImgReaderInterface IRInterfaceEXR = {"EXR.ilm", ERopen,        nullptr,   ERgetInfo,
                                            nullptr,   ERtoneMapping, ERreadRec, ERclose};

static const int MIN_STRIP = 32;

bool MyTMbuf::IncreaseSize(int32_t n, bool gray) {
  if (bsiz >= n && gray >= grayscale && lbuf) return true;
  Free();
  if (n <= 0) return false;
  lbuf = static_cast<TMbright *>(malloc(sizeof(TMbright) * static_cast<size_t>(n)));
  fbuf = static_cast<float *>(malloc(sizeof(float) * static_cast<size_t>(n) * (gray ? 1 : 3)));
  if (!lbuf || !fbuf) {
    Free();
    return false;
  }
  bsiz = n;
  grayscale = gray;
  return true;
}

void MyTMbuf::Free() {
  free(lbuf);
  free(fbuf);
  lbuf = nullptr;
  fbuf = nullptr;
  bsiz = 0;
}

void ExrReader::SetError(ImgReadErr code, const char *fmt, ...) {
  errCode = code;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(errMsg, sizeof errMsg, fmt, ap);
  va_end(ap);
}

// Rows per compressed block of each compression method.
static int blockLines(Imf::Compression c) {
  switch (c) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

static const char *compressionWord(int c) {
  switch (c) {
    case Imf::NO_COMPRESSION:
      return "48-bit";
    case Imf::RLE_COMPRESSION:
      return "RLE";
    case Imf::ZIPS_COMPRESSION:
    case Imf::ZIP_COMPRESSION:
      return "ZIP";
    case Imf::PIZ_COMPRESSION:
      return "PIZ";
    default:
      return "compressed";
  }
}

ExrReader::ExrReader(const char *fname) : _ImgReader(), stream(fname), exr(stream) {
  ri = &IRInterfaceEXR;
  errCode = IREnone;
  errMsg[0] = '\0';
  snprintf(file, sizeof file, "%s", fname);
  encdesc[0] = '\0';
  encoding = encdesc;

  const Imath::Box2i &dw = exr.dataWindow();
  const int64_t w = int64_t(dw.max.x) - dw.min.x + 1, h = int64_t(dw.max.y) - dw.min.y + 1;
  pixAspect = exr.pixelAspectRatio();
  const int comp = exr.compression();
  snprintf(encdesc, sizeof encdesc, "%s", compressionWord(comp));

  cs = ICS_RGB709;
  chanset = exr.channels();
  switch (chanset) {
    case Imf::WRITE_R:
      strcat(encdesc, " Red");
      cs.format = IPFy;
      break;
    case Imf::WRITE_G:
      strcat(encdesc, " Green");
      cs.format = IPFy;
      cs.chroma[0][0] = cs.chroma[1][0];
      cs.chroma[0][1] = cs.chroma[1][1];
      break;
    case Imf::WRITE_B:
      strcat(encdesc, " Blue");
      cs.format = IPFy;
      cs.chroma[0][0] = cs.chroma[2][0];
      cs.chroma[0][1] = cs.chroma[2][1];
      break;
    case Imf::WRITE_RGB:
      strcat(encdesc, " RGB");
      break;
    case Imf::WRITE_A:
      strcat(encdesc, " Alpha");
      cs.format = IPFa;
      break;
    case Imf::WRITE_RGBA:
      strcat(encdesc, " RGBA");
      break;
    default:
      strcat(encdesc, " ???");
      SetError(IREunsupported, "Unsupported input color space (%d)", chanset);
      return;
  }
  fillF = FloatFill();

  const int order = exr.lineOrder();
  if (order != Imf::INCREASING_Y && order != Imf::DECREASING_Y) {
    SetError(IREunsupported, "Unsupported scanline order (%d)", order);
    return;
  }
  decreasing = order == Imf::DECREASING_Y;

  // The image library counts pixels in 32 bits.
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) {
    SetError(IREformat, "bad data window (%lld x %lld pixels)", static_cast<long long>(w),
             static_cast<long long>(h));
    return;
  }
  xres = static_cast<int32_t>(w);
  yres = static_cast<int32_t>(h);
  dwx = dw.min.x;
  dwy = dw.min.y;

  const int block = blockLines(static_cast<Imf::Compression>(comp));
  const int64_t blockBytes = w * block * int64_t(sizeof(Imf::Rgba));
  if (blockBytes > EXR_MAX_BLOCK_BYTES) {
    SetError(IREmemory, "picture too wide (%d pixels)", xres);
    return;
  }
  // A unit is at least MIN_STRIP rows, so that files of one-row blocks do
  // not pay a library call (and a hand-over to the pool) for every row or
  // two, within EXR_STRIP_BYTES; it does not depend on the pool, so that the
  // histogram's sample, taken in units, does not either. A strip is one
  // unit per thread (whole units, so that a strip's blocks decode in
  // parallel), within EXR_STRIP_BYTES. Never more blocks than the picture has,
  // so a strip is always whole blocks of the file (the last one clipped at
  // the picture's bottom).
  int64_t unit = (MIN_STRIP + block - 1) / block;
  while (unit > 1 && unit * blockBytes > EXR_STRIP_BYTES) unit--;
  int64_t blocks = Imf::globalThreadCount();
  blocks = blocks / unit * unit;
  if (blocks < unit) blocks = unit;
  while (blocks > unit && blocks * blockBytes > EXR_STRIP_BYTES) blocks -= unit;
  const int64_t pictureBlocks = (h + block - 1) / block;
  if (blocks > pictureBlocks) blocks = pictureBlocks;
  blocklen = block;
  unitlen = static_cast<int32_t>(block * unit);
  striplen = static_cast<int32_t>(block * blocks);

  if (decreasing) {
    const int32_t top = (yres - 1) / striplen * striplen;
    fr = _ImgRect{0, xres, top, yres};
  } else {
    fr = _ImgRect{0, xres, 0, striplen < yres ? striplen : yres};
  }
  nr = fr;
  bufrows = striplen < yres ? striplen : yres;
  ibuf = static_cast<Imf::Rgba *>(malloc(sizeof(Imf::Rgba) * size_t(xres) * size_t(bufrows)));
  if (!ibuf) SetError(IREmemory, "cannot allocate strip buffer");
}

ExrReader::~ExrReader() {
  if (ts) tmDone(ts);
  CloseRing();
  free(ibuf);
  tb.Free();
}

ExrReader::Fill ExrReader::FloatFill() const {
  switch (cs.format) {
    case IPFy:
      return &ExrReader::FillY32;
    case IPFa:
      return &ExrReader::FillA32;
    default:
      return &ExrReader::FillRGB96;
  }
}

bool ExrReader::ReadStrip() {
  const int32_t top = nr.ytop, bottom = nr.ybottom;
  if (top >= bottom || !ibuf) return false;
  stripy = -1000;
  stripn = 0;
  try {
    // Picture row top, column 0 (file pixel (dwx, dwy + top)) lands at
    // ibuf[0]. The base lies outside ibuf, so it is computed as an integer.
    // Unsigned arithmetic: the offset may wrap, as OpenEXR's own does.
    const uintptr_t off =
        (uintptr_t(intptr_t(dwx)) + uintptr_t(intptr_t(dwy) + top) * uintptr_t(xres)) *
        uintptr_t(sizeof(Imf::Rgba));
    const uintptr_t base = reinterpret_cast<uintptr_t>(ibuf) - off;
    exr.setFrameBuffer(reinterpret_cast<Imf::Rgba *>(base), 1, size_t(xres));
    try {
      exr.readPixels(dwy + top, dwy + bottom - 1);
    } catch (const std::exception &) {
      // A failed read can leave the library's block buffer with the error
      // still pending, which the next read raises again although its own
      // blocks are whole. A second try tells a real failure from that.
      exr.readPixels(dwy + top, dwy + bottom - 1);
    }
  } catch (const std::exception &e) {
    SetError(IREread, "%s", e.what());
    return false;
  } catch (...) {
    SetError(IREread, "unknown OpenEXR failure");
    return false;
  }
  stripy = top;
  stripn = bottom - top;
  nstripreads++;
  if (decreasing) {
    nr.ybottom = top;
    nr.ytop = top > striplen ? top - striplen : 0;
  } else {
    nr.ytop = bottom;
    nr.ybottom = bottom < yres - striplen ? bottom + striplen : yres;
  }
  return true;
}

void ExrReader::PlaceStrip(int y) {
  nr.ytop = y / striplen * striplen;
  nr.ybottom = nr.ytop < yres - striplen ? nr.ytop + striplen : yres;
}

bool ExrReader::LoadRow(int y) {
  if (y < stripy || y >= stripy + stripn) {
    if (y < nr.ytop || y >= nr.ybottom) PlaceStrip(y);
    const ImgReadErr code = errCode;
    if (!ReadStrip()) {
      if (striplen == blocklen) return false;
      // Some block of the strip is damaged: from now on one block at a
      // time, so that the intact ones are still delivered.
      striplen = blocklen;
      errCode = code;
      errMsg[0] = '\0';
      PlaceStrip(y);
      if (!ReadStrip()) return false;
    }
  }
  return true;
}

bool ExrReader::FloatSpan(float *out, int x, int y, int n, int s) {
  if (x < 0 || x >= xres || n <= 0 || s <= 0 || y < 0 || y >= yres) return false;
  if (int64_t(x) + int64_t(n - 1) * s >= xres) return false;
  if (!LoadRow(y)) return false;
  ExrHalvesToFloats(ibuf + size_t(y - stripy) * size_t(xres) + x, n, s, chanset, out);
  return true;
}

bool ExrReader::FillFloat(float *out, const _ImgReadBuf *rb) {
  int w, h;
  ExrOutSize(rb, &w, &h);
  const size_t c = size_t(ImgPixelLen[cs.format]);
  return ForEachRow(rb, [&](int k, int y) {
    return FloatSpan(out + size_t(k) * size_t(w) * c, rb->r.xleft, y, w, rb->subsample);
  });
}

bool ExrReader::FillRGB96(_ImgReadBuf *rb) {
  if (rb->cs.dtype != IDTfloat || rb->cs.format != IPFrgb || cs.format != IPFrgb) return false;
  return FillFloat(reinterpret_cast<float *>(rb->buf), rb);
}

bool ExrReader::FillY32(_ImgReadBuf *rb) {
  if (rb->cs.dtype != IDTfloat || rb->cs.format != IPFy || cs.format != IPFy) return false;
  return FillFloat(reinterpret_cast<float *>(rb->buf), rb);
}

bool ExrReader::FillA32(_ImgReadBuf *rb) {
  if (rb->cs.dtype != IDTfloat || rb->cs.format != IPFa || cs.format != IPFa) return false;
  return FillFloat(reinterpret_cast<float *>(rb->buf), rb);
}

bool ExrReader::ReadRec(_ImgReadBuf *rb) {
  if (!rb || rb->subsample <= 0 || !ibuf) return false;
  const _ImgRect &r = rb->r;
  if (r.xleft < 0 || r.xleft >= r.xright || r.xright > xres || r.ytop < 0 || r.ytop >= r.ybottom ||
      r.ybottom > yres) {
    SetError(IREunknown, "bogus requested image rectangle");
    return false;
  }
  if (!SetConversion(&rb->cs)) {
    // Float data instead. A failed tone-mapping preparation is not this
    // read's error: the float read that follows reports its own.
    errCode = IREnone;
    errMsg[0] = '\0';
    rb->cs = cs;
    rb->buf = nullptr;
  }
  if (!rb->buf) {
    int w, h;
    ExrOutSize(rb, &w, &h);
    const int64_t size =
        int64_t(ImgDataSize[rb->cs.dtype]) * ImgPixelLen[rb->cs.format] * w * int64_t(h);
    if (w <= 0 || h <= 0 || size <= 0) {
      SetError(IREunknown, "internal buffer size error");
      return false;
    }
    rb->buf = static_cast<uint8_t *>(BufferMalloc(size_t(size)));
    if (!rb->buf) {
      SetError(IREmemory, "cannot allocate new read buffer");
      return false;
    }
  }
  return (this->*fillF)(rb);
}

// ---- the interface ------------------------------------------------------

_ImgReader *ERopen(const char *fname) {
  if (!fname) return nullptr;
  ExrUseThreads();
  char msg[512];
  if (!ExrCheckHeader(fname, msg, sizeof msg)) {
    fprintf(stderr, "%s\n", msg);
    return nullptr;
  }
  try {
    return new ExrReader(fname);
  } catch (const std::exception &e) {
    fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    fprintf(stderr, "%s: unknown OpenEXR failure\n", fname);
  }
  return nullptr;
}

ImgReadErr ERgetInfo(_ImgReader *ir, _ImgInfo *info) {
  if (!ir) return IREunknown;
  ExrReader *er = static_cast<ExrReader *>(ir);
  er->errCode = IREnone;
  er->errMsg[0] = '\0';
  try {
    if (!er->GetInfo(info) && er->errCode == IREnone)
      snprintf(er->errMsg, sizeof er->errMsg, "EXR reader routine failure"),
          er->errCode = IREunknown;
  } catch (const std::exception &e) {
    er->errCode = IREunknown;
    snprintf(er->errMsg, sizeof er->errMsg, "%s", e.what());
  }
  return er->errCode;
}

void ERtoneMapping(_ImgReader *ir, double dyn, double max, int hv) {
  if (ir) static_cast<ExrReader *>(ir)->ToneMapping(dyn, max, hv);
}

ImgReadErr ERreadRec(_ImgReader *ir, _ImgReadBuf *rb) {
  if (!ir) return IREunknown;
  ExrReader *er = static_cast<ExrReader *>(ir);
  er->errCode = IREnone;
  er->errMsg[0] = '\0';
  bool ok = false;
  try {
    ok = er->ReadRec(rb);
  } catch (const std::bad_alloc &) {
    er->errCode = IREmemory;
    snprintf(er->errMsg, sizeof er->errMsg, "out of memory");
  } catch (const std::exception &e) {
    er->errCode = IREunknown;
    snprintf(er->errMsg, sizeof er->errMsg, "%s", e.what());
  }
  if (!ok && er->errCode == IREnone) {
    er->errCode = IREunknown;
    snprintf(er->errMsg, sizeof er->errMsg, "EXR reader routine failure");
  }
  return er->errCode;
}

void ERclose(_ImgReader *ir) {
  // The destructor closes the file; OpenEXR's destructors do not throw.
  delete static_cast<ExrReader *>(ir);
}
