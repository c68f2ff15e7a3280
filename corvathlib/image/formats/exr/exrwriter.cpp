// The OpenEXR writer: float RGB, XYZ (balanced to RGB) and gray pictures as
// PIZ-compressed scanline files, rows top down, with the information record
// in header attributes and crop as the display window.
#include <OpenEXR/IlmThreadPool.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "image/formats/exr/exr.h"
#include "image/formats/exr/exrattrs.h"
#include "image/formats/exr/exrhalf.h"

const _ImgWriterInterface IWInterfaceEXR = {"exr", ExrSupportedCS, ExrWriteImage};

COLORMAT xyz2srgbWB;

// The rows converted for one writePixels call stay within this many bytes
// (and are at least one row): many blocks per call, which the pool
// compresses in parallel, in a buffer of bounded size.
static const int64_t CHUNK_BYTES = 8 << 20;
// Rows per compressed block of the files written (PIZ).
static const int BLOCK_LINES = 32;

const char *ExrSupportedCS(const _ImgColorSpace *csp, int qual) {
  (void)qual;
  if (!csp || csp->dtype != IDTfloat) return nullptr;
  switch (csp->format) {
    case IPFrgb:
    case IPFxyz:
      return "EXR PIZ RGB";
    case IPFy:
      return "EXR PIZ Green";
    default:
      return nullptr;
  }
}

// Completes the header for wb: display window, attributes. Returns the
// channel set to write, or -1 when wb's pixels cannot be written. Gray
// pictures are written as the green channel alone, which reads back as gray.
static int ExrFinishHeader(Imf::Header &hd, const _ImgWriteBuf *wb) {
  if (wb->csp->dtype != IDTfloat) return -1;
  const _ImgInfo &in = wb->info;
  if (in.flags & IIFcrop)
    hd.displayWindow() = Imath::Box2i(Imath::V2i(in.crop.xleft, in.crop.ytop),
                                      Imath::V2i(in.crop.xright - 1, in.crop.ybottom - 1));
  const char *base = reinterpret_cast<const char *>(&in);
  for (int i = 0; i < ExrNumInfoAttrs; i++) {
    const ExrInfoAttr &a = ExrInfoAttrs[i];
    if (!(in.flags & a.flag)) continue;
    if (a.isString) {
      // Up to the NUL, and never past the field.
      const char *field = base + a.offset;
      hd.insert(a.name, Imf::StringAttribute(std::string(field, strnlen(field, a.size))));
    } else {
      float v;
      memcpy(&v, base + a.offset, sizeof v);
      hd.insert(a.name, Imf::FloatAttribute(v));
    }
  }
  switch (wb->csp->format) {
    case IPFrgb:
      return Imf::WRITE_RGB;
    case IPFxyz:
      compxyz2rgbWBmat(xyz2srgbWB, ICS_sRGB.chroma);
      return Imf::WRITE_RGB;
    case IPFy:
      return Imf::WRITE_G;
    default:
      return -1;
  }
}

// Converts picture row y into n RGBA halves.
static void ExrConvertRow(const _ImgWriteBuf *wb, int y, Imf::Rgba *row) {
  const int n = wb->xres;
  // Rows are read through memcpy: the caller's rows need not be aligned.
  const uint8_t *src = wb->img + int64_t(y) * wb->rowsize;
  const half one(1.0f);
  switch (wb->csp->format) {
    case IPFy:
      for (int x = 0; x < n; x++) {
        float v;
        memcpy(&v, src + size_t(x) * sizeof v, sizeof v);
        row[x].r = row[x].g = row[x].b = half(v);
        row[x].a = one;
      }
      break;
    case IPFxyz:
      for (int x = 0; x < n; x++) {
        COLOR c, rgb;
        memcpy(c, src + size_t(x) * sizeof c, sizeof c);
        colortrans(rgb, xyz2srgbWB, c);
        row[x] = Imf::Rgba(rgb[0], rgb[1], rgb[2], one);
      }
      break;
    default:
      ExrRgbToRgba(src, row, n);
      break;
  }
}

// Converts rows [y0, y0 + n) into buf (row y0 first).
static void ExrConvertRows(const _ImgWriteBuf *wb, int y0, int n, Imf::Rgba *buf) {
  for (int k = 0; k < n; k++) ExrConvertRow(wb, y0 + k, buf + size_t(k) * size_t(wb->xres));
}

namespace {

// ExrConvertRows on a pool thread.
class ConvertTask : public IlmThread::Task {
 public:
  ConvertTask(IlmThread::TaskGroup *g, const _ImgWriteBuf *wb, int y0, int n, Imf::Rgba *buf)
      : IlmThread::Task(g), wb(wb), y0(y0), n(n), buf(buf) {}
  void execute() override { ExrConvertRows(wb, y0, n, buf); }

 private:
  const _ImgWriteBuf *wb;
  int y0, n;
  Imf::Rgba *buf;
};

}  // namespace

// Converts and writes the picture, chunkRows rows per writePixels call: the
// file hands the call's blocks to the pool, whose threads compress them at
// once, and writes them in order. Two buffers in turn: while one chunk is
// compressed, a pool task converts the next, so the pool is never left idle
// by the conversion.
static void ExrWriteRows(Imf::RgbaOutputFile &out, const _ImgWriteBuf *wb, int chunkRows) {
  const size_t w = size_t(wb->xres);
  std::unique_ptr<Imf::Rgba[]> bufs[2];
  for (auto &b : bufs) b.reset(new Imf::Rgba[w * size_t(chunkRows)]);
  auto rowsAt = [&](int y0) { return chunkRows < wb->yres - y0 ? chunkRows : wb->yres - y0; };
  ExrConvertRows(wb, 0, rowsAt(0), bufs[0].get());
  for (int y0 = 0, i = 0; y0 < wb->yres; y0 += chunkRows, i ^= 1) {
    // The group waits, as it goes, for the next chunk's conversion, also when
    // writePixels throws.
    IlmThread::TaskGroup next;
    const int y1 = y0 + chunkRows;
    if (y1 < wb->yres)
      IlmThread::ThreadPool::addGlobalTask(
          new ConvertTask(&next, wb, y1, rowsAt(y1), bufs[i ^ 1].get()));
    // Picture row y0 is the buffer's first row. The base lies outside the
    // buffer, so it is computed as an integer.
    const uintptr_t base =
        reinterpret_cast<uintptr_t>(bufs[i].get()) - uintptr_t(y0) * w * sizeof(Imf::Rgba);
    out.setFrameBuffer(reinterpret_cast<Imf::Rgba *>(base), 1, w);
    out.writePixels(rowsAt(y0));
  }
}

int ExrWriteImage(const char *fname, const _ImgWriteBuf *wb) {
  if (!fname || !*fname || !wb || !wb->img || !wb->csp || wb->xres <= 0 || wb->yres <= 0) return 0;
  ExrUseThreads();
  try {
    Imf::Header hd(wb->xres, wb->yres, wb->pixAspect, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                   Imf::PIZ_COMPRESSION);
    const int chans = ExrFinishHeader(hd, wb);
    if (chans < 0) return 0;
    Imf::RgbaOutputFile out(fname, hd, static_cast<Imf::RgbaChannels>(chans));
    // Whole blocks per call, within CHUNK_BYTES.
    const int64_t rowBytes = int64_t(wb->xres) * int64_t(sizeof(Imf::Rgba));
    int64_t rows = CHUNK_BYTES / rowBytes / BLOCK_LINES * BLOCK_LINES;
    if (rows < 1) rows = CHUNK_BYTES / rowBytes > 0 ? CHUNK_BYTES / rowBytes : 1;
    if (rows > wb->yres) rows = wb->yres;
    ExrWriteRows(out, wb, static_cast<int>(rows));
  } catch (const std::exception &e) {
    // The file closes as out goes; a partly written file stays.
    fprintf(stderr, "%s\n", e.what());
    return 0;
  } catch (...) {
    fprintf(stderr, "%s: unknown OpenEXR failure\n", fname);
    return 0;
  }
  FILE *fp = fopen(fname, "rb");
  if (!fp) return 0;
  off_t len = -1;
  if (fseeko(fp, 0, SEEK_END) == 0) len = ftello(fp);
  fclose(fp);
  if (len <= 0) return 0;
  return len > INT32_MAX ? INT32_MAX : static_cast<int>(len);
}
