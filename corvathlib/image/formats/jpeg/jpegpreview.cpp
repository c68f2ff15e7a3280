// Decoding the JPEG preview that EXIF metadata carries: the directory
// reader hands over the preview's bytes, and libjpeg (with its error trap)
// stays in this folder.
#include "image/formats/jpeg/jpegpreview.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "image/formats/exif/exif.h"
#include "image/formats/jpeg/jpegio.h"

namespace {

// Previews larger than this many pixels (after reduction) are refused: a
// preview is small by nature, and the declared size of an untrusted stream
// must not decide how much memory is taken.
constexpr long long kMaxPreviewPixels = 4096LL * 4096LL;

// Everything the preview decoder owns, so that one routine can release it on
// every path, the fatal-error path included.
struct PreviewDecode {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  jumper_struct trap;
  bool created = false;
  PreviewDecode() : cinfo{}, jerr{}, trap{} {}
  ~PreviewDecode() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  PreviewDecode(const PreviewDecode &) = delete;
  PreviewDecode &operator=(const PreviewDecode &) = delete;
};

}  // namespace

bool DecodeJpegPreview(_ImgStruct *thm, std::string bytes) {
  if (!thm) return false;
  std::istringstream in(std::move(bytes), std::ios::in | std::ios::binary);

  const std::unique_ptr<PreviewDecode> d(new PreviewDecode);
  j_common_ptr common = reinterpret_cast<j_common_ptr>(&d->cinfo);
  d->cinfo.err = jpeg_trap_errors(&d->jerr);
  volatile bool ok = false;
  {
    // Disarmed when the decoding is over, before the image is given up.
    JpegTrap armed(common, &d->trap);
    if (setjmp(d->trap.b) == 0) {
      jpeg_create_decompress(&d->cinfo);
      d->created = true;
      jpeg_stream_src(&d->cinfo, &in);
      jpeg_read_header(&d->cinfo, TRUE);
      d->cinfo.out_color_space = JCS_RGB;
      if (thm->xres > 0 && thm->yres > 0) {
        const long long w = d->cinfo.image_width, h = d->cinfo.image_height;
        const bool wider = h * thm->xres < w * thm->yres;
        const long long dim = wider ? w : h, want = wider ? thm->xres : thm->yres;
        unsigned scale = 1;
        while (scale < 8 && dim / scale > want) scale *= 2;
        d->cinfo.scale_num = 1;
        d->cinfo.scale_denom = scale;
      }
      jpeg_calc_output_dimensions(&d->cinfo);
      const long long ow = d->cinfo.output_width, oh = d->cinfo.output_height;
      if (d->cinfo.output_components == 3 && thm->csp && thm->csp->dtype == IDTubyte &&
          thm->csp->format == IPFrgb && ow * oh <= kMaxPreviewPixels) {
        jpeg_start_decompress(&d->cinfo);
        bool room = true;
        if (thm->img && thm->frei) {
          // An owned buffer is kept when it holds as many pixels; its rows are
          // then packed to the new width.
          if (static_cast<long long>(thm->xres) * thm->yres < ow * oh)
            PfreeImage(thm);
          else
            thm->rowsize = static_cast<int32_t>(ow * 3);
        } else if (thm->img) {
          room = thm->yres >= oh && std::abs(thm->rowsize) >= ow * 3;
        }
        thm->xres = static_cast<int32_t>(ow);
        thm->yres = static_cast<int32_t>(oh);
        if (room && PnewImage(thm, 0)) {
          while (d->cinfo.output_scanline < d->cinfo.output_height) {
            JSAMPROW row =
                thm->img + static_cast<ptrdiff_t>(d->cinfo.output_scanline) * thm->rowsize;
            jpeg_read_scanlines(&d->cinfo, &row, 1);
          }
          jpeg_finish_decompress(&d->cinfo);
          ok = true;
        }
      }
    }
  }
  if (!ok) PfreeImage(thm);
  return ok;
}

bool GetExifThumbnail(_ImgStruct *thm, TIFFin *tin) {
  std::string bytes;
  if (!thm || !GetExifThumbnailBytes(&bytes, tin)) return false;
  return DecodeJpegPreview(thm, std::move(bytes));
}
