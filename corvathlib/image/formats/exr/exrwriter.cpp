// The OpenEXR writer: float RGB, XYZ (balanced to RGB) and gray pictures as
// PIZ-compressed scanline files, rows top down, with the information record
// in header attributes and crop as the display window.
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

// Pixels converted per row without an allocation.
static const int ROWBUF = 4096;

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

// Converts and writes the file's current scan line (rows go top down).
static void ExrWriteScan(Imf::RgbaOutputFile &out, const _ImgWriteBuf *wb, Imf::Rgba *rowbuf) {
  const int r = out.currentScanLine();
  const int n = wb->xres;
  std::unique_ptr<Imf::Rgba[]> wide;
  Imf::Rgba *row = rowbuf;
  if (n > ROWBUF) {
    wide.reset(new Imf::Rgba[n]);
    row = wide.get();
  }
  // Rows are read through memcpy: the caller's rows need not be aligned.
  const uint8_t *src = wb->img + int64_t(r) * wb->rowsize;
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
  // y stride 0: whatever the scan line, its pixels are the row buffer.
  out.setFrameBuffer(row, 1, 0);
  out.writePixels(1);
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
    std::unique_ptr<Imf::Rgba[]> rowbuf(new Imf::Rgba[ROWBUF]);
    while (out.currentScanLine() < wb->yres) ExrWriteScan(out, wb, rowbuf.get());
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
