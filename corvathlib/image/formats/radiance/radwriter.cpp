// The Radiance picture writer. The file it writes:
//
//   #?RADIANCE
//   SOFTWARE= / SCANNER= / CAMERA= ...   the source, when known
//   EXPOSURE=...                         when the luminance factor is known
//   VIEW= ...  OWNER= ...  CAPDATE= ...
//   comment and parameter lines
//   PRIMARIES= ...                       RGB only
//   PIXASPECT=...                        when the pixels are not square
//   FORMAT=32-bit_rle_rgbe (or _xyze)
//                                        empty line
//   -Y height +X width
//   scanlines, top row first, run-length encoded when 8 <= width <= 32767
#include <cmath>
#include <cstring>
#include <string>

#include "image/formats/radiance/radheader.h"
#include "image/formats/radiance/radiance.h"

const _ImgWriterInterface IWInterfaceRad = {"hdr", RadSupportedCS, RadWriteImage};

const char *RadSupportedCS(const _ImgColorSpace *csp, int qual) {
  if (!csp || csp->dtype != IDTfloat) return nullptr;
  if (csp->format == IPFrgb) return qual > 99 ? "Radiance 32-bit RGBE" : "Radiance RLE RGBE";
  if (csp->format == IPFxyz) return qual > 99 ? "Radiance 32-bit XYZE" : "Radiance RLE XYZE";
  return nullptr;
}

// A one-line value from a fixed-size field: cut at the field's end, with
// line breaks turned into blanks so that no value can end a header line (or
// the header) early.
static std::string oneLine(const char *s, size_t n) {
  std::string v(s, strnlen(s, n));
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  for (char &c : v)
    if (c == '\n' || c == '\r') c = ' ';
  return v;
}

// A multi-line text field, each line ending in a newline. Empty lines are
// dropped: one would end the header in the middle.
static std::string headerLines(const char *s, size_t n) {
  std::string in(s, strnlen(s, n)), out;
  size_t start = 0;
  while (start < in.size()) {
    size_t nl = in.find('\n', start);
    size_t end = nl == std::string::npos ? in.size() : nl;
    if (end > start) {
      out.append(in, start, end - start);
      out += '\n';
    }
    start = end + 1;
  }
  return out;
}

void RadWriteHeader(const _ImgWriteBuf *wb, FILE *pout) {
  const _ImgInfo &in = wb->info;
  const bool xyz = wb->csp->format == IPFxyz;
  newheader("RADIANCE", pout);
  if (in.flags & IIFsource) {
    const std::string make = oneLine(in.source.make, sizeof in.source.make);
    const std::string model = oneLine(in.source.model, sizeof in.source.model);
    const std::string vers = oneLine(in.source.vers, sizeof in.source.vers);
    switch (in.source.stype) {
      case ISTrender:
      case ISTeditor:
        fprintf(pout, "SOFTWARE= %s %s by %s\n", model.c_str(), vers.c_str(), make.c_str());
        break;
      case ISTfilm:
      case ISTscanner:
        fprintf(pout, "SCANNER= %s %s version %s\n", make.c_str(), model.c_str(), vers.c_str());
        break;
      case ISTcamera:
        fprintf(pout, "CAMERA= %s %s version %s\n", make.c_str(), model.c_str(), vers.c_str());
        break;
      default:
        break;
    }
  }
  if (in.flags & IIFstonits) fprintf(pout, "EXPOSURE=%e\n", (xyz ? 1.0 : 179.0) / in.stonits);
  if (in.flags & IIFview) {
    fprintf(pout, "VIEW= %s\n", oneLine(in.view, sizeof in.view).c_str());
  } else if ((in.flags & IIFhvangle) && in.hvangle > 0.1) {
    const double h = in.hvangle * (M_PI / 180.0);
    const double v =
        2.0 * atan(wb->yres / (wb->xres * static_cast<double>(wb->pixAspect)) * tan(h / 2.0));
    fprintf(pout, "VIEW= -vtv -vh %f -vv %f\n", in.hvangle, v * (180.0 / M_PI));
  }
  if (in.flags & IIFowner) fprintf(pout, "OWNER= %s\n", oneLine(in.owner, sizeof in.owner).c_str());
  if (in.flags & IIFcapdate)
    fprintf(pout, "CAPDATE= %s\n", oneLine(in.capdate, sizeof in.capdate).c_str());
  if (in.flags & IIFcomments) fputs(headerLines(in.comments, sizeof in.comments).c_str(), pout);
  if (in.flags & IIFparams) fputs(headerLines(in.params, sizeof in.params).c_str(), pout);
  if (!xyz) {
    const float(*c)[2] = wb->csp->chroma;
    fprintf(pout, "PRIMARIES= %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", c[0][0], c[0][1], c[1][0],
            c[1][1], c[2][0], c[2][1], c[3][0], c[3][1]);
  }
  if (wb->pixAspect < 0.99 || wb->pixAspect > 1.01)
    fprintf(pout, "PIXASPECT=%f\n", 1.0 / wb->pixAspect);
  fputformat(xyz ? "32-bit_rle_xyze" : "32-bit_rle_rgbe", pout);
  putc('\n', pout);
}

int RadWriteImage(const char *fname, const _ImgWriteBuf *wb) {
  if (!fname || !*fname || !wb || wb->xres <= 0 || wb->yres <= 0 || !wb->img || !wb->csp ||
      wb->csp->dtype != IDTfloat || (wb->csp->format != IPFrgb && wb->csp->format != IPFxyz))
    return 0;
  FILE *fp = fopen(fname, "wb");
  if (!fp) return 0;
  RadWriteHeader(wb, fp);
  fprintf(fp, "-Y %d +X %d\n", wb->yres, wb->xres);
  const bool flat = (wb->info.flags & IIFquality) && wb->info.quality >= 100;
  const size_t n = wb->xres;
  bool ok = true;
  // Rows are read through a copy: the caller's rows need not be aligned for
  // floats.
  COLOR *row = static_cast<COLOR *>(malloc(n * sizeof(COLOR)));
  COLR *clrs = flat ? static_cast<COLR *>(malloc(n * sizeof(COLR))) : nullptr;
  if (!row || (flat && !clrs)) ok = false;
  for (int y = 0; ok && y < wb->yres; y++) {
    memcpy(row, wb->img + static_cast<int64_t>(y) * wb->rowsize, n * sizeof(COLOR));
    if (flat) {
      for (size_t x = 0; x < n; x++) setcolr(clrs[x], row[x][0], row[x][1], row[x][2]);
      ok = fwrite(clrs, sizeof(COLR), n, fp) == n;
    } else {
      ok = fwritescan(row, wb->xres, fp) == 0;
    }
  }
  free(row);
  free(clrs);
  if (!ok || fflush(fp) || ferror(fp)) {
    fclose(fp);
    return 0;
  }
  off_t len = ftello(fp);
  if (fclose(fp) || len <= 0) return 0;
  return len > INT32_MAX ? INT32_MAX : static_cast<int>(len);
}
