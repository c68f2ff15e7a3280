/*
 * Compresses an 8-bit RGB or gray image into a JPEG file, row by row. JPEGwriteImage consults
 * JPEGsupportedCS before opening the file, so a refused image leaves an existing file untouched. A
 * fatal libjpeg error jumps back to the setjmp, skips the remaining compression and ends in a
 * return of 0.
 */
#include "image/formats/jpeg/jpegwriter.h"

#include <fstream>
#include <memory>

#include "image/formats/jpeg/jpegio.h"

const char *JPEGsupportedCS(const _ImgColorSpace *csp, int) {
  if (!csp || csp->dtype != IDTubyte) return nullptr;
  if (csp->format == IPFrgb) return "JPEG DCT YCbCr";
  if (csp->format == IPFy) return "JPEG DCT grayscale";
  return nullptr;
}

namespace {

// The compressor and its trap live on the heap: nothing that setjmp's frame
// must restore sits in registers. The compressor is destroyed with it.
struct Compressor {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  jumper_struct trap;
  // Stays false until jpeg_create_compress returns, so the destructor skips a cinfo that is only
  // zeroed.
  bool created = false;
  Compressor() : cinfo{}, jerr{}, trap{} {}
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
  Compressor(const Compressor &) = delete;
  Compressor &operator=(const Compressor &) = delete;
};

}  // namespace

int JPEGwriteImage(const char *fname, const _ImgWriteBuf *wb) {
  if (!fname || !*fname || !wb || wb->xres < 1 || wb->yres < 1 || !wb->img ||
      !JPEGsupportedCS(wb->csp, 0))
    return 0;
  const bool rgb = wb->csp->format == IPFrgb;
  std::ofstream out(fname, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return 0;

  const std::unique_ptr<Compressor> c(new Compressor);
  j_common_ptr common = reinterpret_cast<j_common_ptr>(&c->cinfo);
  c->cinfo.err = jpeg_trap_errors(&c->jerr);
  // Volatile, since a plain local changed after setjmp is indeterminate once a jump returns there.
  volatile bool ok = false;
  // Made after the compressor, so disarmed before it is destroyed.
  JpegTrap armed(common, &c->trap);
  if (setjmp(c->trap.b) == 0) {
    jpeg_create_compress(&c->cinfo);
    c->created = true;
    jpeg_stream_dest(&c->cinfo, &out);
    c->cinfo.image_width = static_cast<JDIMENSION>(wb->xres);
    c->cinfo.image_height = static_cast<JDIMENSION>(wb->yres);
    c->cinfo.input_components = rgb ? 3 : 1;
    c->cinfo.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    // Needs in_color_space set first, and resets the quantization tables, so the quality must come
    // after it.
    jpeg_set_defaults(&c->cinfo);
    if (wb->info.flags & IIFquality) jpeg_set_quality(&c->cinfo, wb->info.quality, TRUE);
    jpeg_start_compress(&c->cinfo, TRUE);
    while (c->cinfo.next_scanline < c->cinfo.image_height) {
      // The cast widens the product: row 30000 at 90000 bytes a row starts at 2700000000, beyond a
      // 32-bit int.
      JSAMPROW row = const_cast<JSAMPROW>(wb->img + static_cast<ptrdiff_t>(c->cinfo.next_scanline) *
                                                        wb->rowsize);
      jpeg_write_scanlines(&c->cinfo, &row, 1);
    }
    jpeg_finish_compress(&c->cinfo);
    ok = true;
  }
  if (!ok) return 0;
  // Pushes out buffered bytes so that a late write failure, such as a full disk, shows in the
  // stream state.
  out.flush();
  if (!out) return 0;
  return static_cast<int>(out.tellp());
}

const _ImgWriterInterface IWInterfaceJPEG = {"jpg", JPEGsupportedCS, JPEGwriteImage};
