/*
 * Decodes JPEG pictures through libjpeg behind the program's reader interface, whose table of
 * functions forwards to a JPEGReader. Open reads the header through JPreset; the first ReadRec
 * fixes scale and color space and starts decoding, and later ones move on downward row by row. A
 * request the running decode cannot serve, such as an earlier row or another scale, rewinds the
 * stream and starts over. The state and nr, the band of picture rows due next, steer this. Fatal
 * libjpeg errors longjmp to the setjmp in Open or ReadRec, so the JP methods must run under one of
 * those traps.
 */
#include "image/formats/jpeg/jpegreader.h"

#include <jerror.h>

#include <cstdlib>
#include <cstring>

#include "cache/cache.h"
#include "image/formats/exif/exif.h"
#include "image/formats/exif/tiffin.h"
#include "image/formats/jpeg/jpegpreview.h"
#include "image/formats/jpeg/sfidct.h"

// In row order, as JRgetQuality indexes it (row * 8 + column); these are the steps libjpeg uses
// unscaled at quality 50.
const uint16_t std_luminance_quant_tbl[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

namespace {

// libjpeg may take this much memory for the whole-image coefficient buffers
// of progressive and multi-scan files; larger declared images fail with an
// error instead of driving the allocation.
constexpr long kMaxDecoderMemory = 1L << 30;

void setMsg(_ImgReader *rd, ImgReadErr code, const char *msg) {
  rd->errCode = code;
  std::snprintf(rd->errMsg, sizeof rd->errMsg, "%s", msg);
}

j_common_ptr common(jpeg_decompress_struct *c) {
  return reinterpret_cast<j_common_ptr>(c);
}

}  // namespace

// The members must be in their empty state before Open, which begins with Close: that frees
// lastscan and destroys cinfo if created is set.
JPEGReader::JPEGReader(const char *fname)
    : _ImgReader{},
      state(JPSclosed),
      istr(),
      cinfo{},
      jerr{},
      lastscan(nullptr),
      trap{},
      scale(1),
      outspace(JCS_UNKNOWN),
      created(false) {
  ri = &IRInterfaceJPEG;
  Open(fname);
}

JPEGReader::~JPEGReader() {
  Close();
}

// The text is the fatal error's, formatted last by jpeg_error_jump, while the code may come from
// an earlier warning: JWRN_JPEG_EOF in trap.w gives IREtruncated whatever libjpeg failed on
// afterwards.
void JPEGReader::DiagnoseError() {
  std::snprintf(errMsg, sizeof errMsg, "%s", trap.msg);
  // A fatal error provoked by missing or corrupt data is reported as that.
  errCode = jpeg_diagnose(trap.w ? trap.w : jerr.msg_code);
}

// Can be called repeatedly, as each resource is marked gone once released. sfRows lets go of cinfo
// before cinfo is destroyed, and the stream goes after the decoder that reads from it. errCode and
// errMsg are left alone.
void JPEGReader::Close() {
  std::free(lastscan);
  lastscan = nullptr;
  sfRows.Detach();
  if (created) jpeg_destroy_decompress(&cinfo);
  created = false;
  istr.reset();
  state = JPSclosed;
}

bool JPEGReader::Open(const char *fname) {
  Close();
  if (!fname) return false;
  errCode = IREnone;
  errMsg[0] = '\0';
  istr = std::make_unique<std::ifstream>(fname, std::ios::in | std::ios::binary);
  if (!istr->is_open()) {
    istr.reset();
    return false;
  }
  std::snprintf(file, sizeof file, "%s", fname);
  encoding = nullptr;
  cinfo.err = jpeg_trap_errors(&jerr);

  {
    JpegTrap armed(common(&cinfo), &trap);
    if (setjmp(trap.b)) {
      DiagnoseError();
      state = JPSerror;
    } else {
      // Zeroes cinfo except err and client_data, which is why the error manager and the trap can
      // be set up before it. The memory limit has to wait, since the memory manager is made here;
      // created is set only on success, so Close never destroys a half-made object.
      jpeg_create_decompress(&cinfo);
      created = true;
      cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
      state = JPSopen;
      JPreset();
    }
  }
  if (state == JPSstart) return true;
  // An empty file does not come here: it fails with JERR_INPUT_EMPTY and keeps its error, as does
  // a file that ran out before the start marker, because trap.w is then set.
  if (state == JPSerror && jerr.msg_code == JERR_NO_SOI && trap.w == 0) {
    // Not a JPEG file at all: no reader, no message.
    Close();
    errCode = IREnone;
    errMsg[0] = '\0';
  }
  return false;
}

// Brings the decoder to JPSstart with a freshly read header, from JPSopen directly or from a
// started, running or failed decode by rewinding. Leaves lastscan for JPstart to replace.
bool JPEGReader::JPreset() {
  if (state == JPSstart || state == JPSscan || state == JPSerror) {
    sfRows.Detach();
    jpeg_abort_decompress(&cinfo);
    // A read past the end leaves the fail bit set, and seekg does nothing while it is; so clear
    // comes first.
    istr->clear();
    istr->seekg(0, std::ios::beg);
    state = JPSopen;
  }
  scale = 1;
  // Keeps EXIF (APP1) and JFIF (APP0) segments up to full length in marker_list, where GetInfo and
  // GetThumbnail look. It must precede jpeg_read_header, which passes over these segments.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0, 0xFFFF);
  // Also empties the source buffer, so bytes read before the rewind are not taken for the file's
  // start.
  jpeg_stream_src(&cinfo, istr.get());
  jpeg_read_header(&cinfo, TRUE);

  xres = static_cast<int32_t>(cinfo.image_width);
  yres = static_cast<int32_t>(cinfo.image_height);
  pixAspect = 1;
  cs = ICS_sRGB;
  switch (cinfo.jpeg_color_space) {
    case JCS_RGB:
      encoding = "DCT RGB";
      break;
    case JCS_YCbCr:
      encoding = "DCT YCbCr";
      break;
    case JCS_GRAYSCALE:
      cs.format = IPFy;
      encoding = "DCT grayscale";
      break;
    case JCS_CMYK:
      cs.format = IPFcmyk;
      encoding = "DCT CMYK";
      break;
    case JCS_YCCK:
      // Adobe's transformed CMYK; libjpeg delivers it as CMYK.
      cs.format = IPFcmyk;
      encoding = "DCT YCCK";
      break;
    default: {
      char msg[64];
      std::snprintf(msg, sizeof msg, "cannot convert JPEG color space (%d)",
                    static_cast<int>(cinfo.jpeg_color_space));
      setMsg(this, IREunsupported, msg);
      state = JPSerror;
      return false;
    }
  }
  fr = nr = {0, xres, 0, 1};
  state = JPSstart;
  return true;
}

// Expects JPSstart with scale_denom and out_color_space already set by JPsetRec.
// jpeg_start_decompress computes the output size and chooses libjpeg's own transforms, so
// jpeg_sf_idct, sfRows and the lastscan allocation all follow it.
bool JPEGReader::JPstart() {
  if (plain) {
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
  } else {
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    jpeg_sf_idct(&cinfo);
    // A large full-size picture spreads its transforms over the cores.
    sfRows.Attach(&cinfo);
  }
  scale = static_cast<int>(cinfo.scale_denom);
  outspace = cinfo.out_color_space;
  nr = {0, xres, 0, scale};
  std::free(lastscan);
  lastscan = static_cast<uint8_t *>(
      BufferMalloc(static_cast<size_t>(cinfo.output_width) * cinfo.output_components));
  if (!lastscan) {
    setMsg(this, IREmemory, "cannot allocate scanline buffer");
    state = JPSerror;
    return false;
  }
  state = JPSscan;
  return true;
}

// Decodes one output row, into lastscan when scanline is null. nr advances by scale picture rows
// only after success, so after a failure it still names the failed row, which JPsetRec's restart
// test relies on.
bool JPEGReader::JPnextScanline(uint8_t *scanline) {
  if (state != JPSscan || cinfo.output_scanline >= cinfo.output_height) return false;
  JSAMPROW row = scanline ? scanline : lastscan;
  if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
  nr.ytop += scale;
  nr.ybottom += scale;
  return true;
}

// Adjusts rb->r in place and brings the decoder to its first row, restarting or skipping as
// needed.
bool JPEGReader::JPsetRec(_ImgReadBuf *rb) {
  const int s = rb->subsample;
  _ImgRect &r = rb->r;
  if (s < 1 || r.xleft < 0 || r.ytop < 0 || r.xright > xres || r.ybottom > yres ||
      r.xleft >= r.xright || r.ytop >= r.ybottom)
    return false;
  // Snaps the rectangle to multiples of s: with s = 4, columns 5 to 11 become 4 to 8. An emptied
  // span is widened to one block, which may pass the picture's edge: at width 10, columns 9 to 10
  // become 8 to 12, still within the 3 columns libjpeg delivers, as it rounds sizes up.
  if (s > 1) {
    r.xleft -= r.xleft % s;
    r.xright -= r.xright % s;
    if (r.xright <= r.xleft) r.xright = r.xleft + s;
    r.ytop -= r.ytop % s;
    r.ybottom -= r.ybottom % s;
    if (r.ybottom <= r.ytop) r.ybottom = r.ytop + s;
  }
  // The largest reduction libjpeg offers here that does not exceed s: 3 gives 2, 6 gives 4, 20
  // gives 8. ReadRec writes the reduction used back to rb->subsample.
  const int want = s > 7 ? 8 : s > 3 ? 4 : s > 1 ? 2 : 1;

  // The output color space follows the request; requests the decoder cannot
  // serve get the file's own space (the caller then receives that).
  const bool cmykFile = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const J_COLOR_SPACE native = cs.format == IPFy      ? JCS_GRAYSCALE
                               : cs.format == IPFcmyk ? JCS_CMYK
                                                      : JCS_RGB;
  J_COLOR_SPACE space = native;
  if (rb->cs.dtype == IDTubyte) {
    if (rb->cs.format == IPFy)
      space = JCS_GRAYSCALE;
    else if (rb->cs.format == IPFcmy || rb->cs.format == IPFcmyk)
      space = cmykFile ? JCS_CMYK : native;
    else if (rb->cs.format == IPFrgb)
      space = JCS_RGB;
  }

  if (state == JPSerror) {
    // A read above the failed row starts again; so does any read when the
    // failure came before the first row (such as a color conversion that
    // libjpeg refused), since the next request may ask for something else.
    if ((r.ytop >= nr.ytop && nr.ytop != 0) || !JPreset()) return false;
  } else if (state == JPSscan && (r.ytop < nr.ytop || want != scale || space != outspace)) {
    if (!JPreset()) return false;
  }
  if (state == JPSstart) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(want);
    cinfo.out_color_space = space;
    if (!JPstart()) return false;
  }
  // Rows in between cannot be jumped over; they are decoded into lastscan and dropped.
  while (nr.ytop < r.ytop)
    if (!JPnextScanline(nullptr)) return false;
  return true;
}

bool JPEGReader::ReadRec(_ImgReadBuf *rb) {
  if (!rb || !(state == JPSstart || state == JPSscan || state == JPSerror)) return false;
  // Set before the trap so that the error path knows what to free.
  uint8_t *volatile allocated = nullptr;
  JpegTrap armed(common(&cinfo), &trap);
  if (setjmp(trap.b)) {
    DiagnoseError();
    state = JPSerror;
    // The pointer itself is volatile, so its value survives the longjmp. Only a buffer made by
    // this call is freed; one the caller brought stays in rb.
    if (allocated) {
      std::free(allocated);
      rb->buf = nullptr;
    }
    return false;
  }
  if (!JPsetRec(rb)) return false;
  const int comps = cinfo.output_components;
  const ImgPixelFormat delivered = comps == 1 ? IPFy : comps == 4 ? IPFcmyk : IPFrgb;
  bool newbuf = rb->buf == nullptr;
  // The caller's buffer was sized for other pixels than the decoder delivers, so rb is changed to
  // describe the real ones and gets a new buffer.
  if (rb->cs.dtype != IDTubyte || rb->cs.format != delivered) {
    rb->cs = cs;
    rb->cs.format = delivered;
    newbuf = true;
  }
  if (rb->subsample != scale) {
    rb->subsample = scale;
    newbuf = true;
  }
  const int s = rb->subsample;
  if (newbuf) {
    // A new buffer holds a single full-width row, the one the decoder stands at, whatever
    // rectangle was asked for; the caller must look at rb->r again.
    rb->r = {0, xres, nr.ytop, nr.ytop + s};
    const long long bytes = static_cast<long long>(comps) * (xres / s);
    // Happens when the picture is narrower than the reduction: width 3 at scale 4 gives 0 pixels.
    if (bytes <= 0) {
      setMsg(this, IREunknown, "internal buffer size error");
      return false;
    }
    allocated = static_cast<uint8_t *>(BufferMalloc(static_cast<size_t>(bytes)));
    if (!allocated) {
      setMsg(this, IREmemory, "cannot allocate new read buffer");
      return false;
    }
    rb->buf = allocated;
  }
  const _ImgRect r = rb->r;
  const int rows = (r.ybottom - r.ytop) / s;
  const size_t rowlen = static_cast<size_t>((r.xright - r.xleft) / s) * comps;
  const size_t x0 = static_cast<size_t>(r.xleft / s) * comps;
  const size_t outlen = static_cast<size_t>(cinfo.output_width) * comps;
  if (x0 + rowlen > outlen || nr.ytop != r.ytop) return false;
  // Decoding straight into rb->buf is possible only when libjpeg's whole row is wanted. At width
  // 10 and scale 4 it writes 3 pixels while a snapped full-width request has room for 2, so that
  // goes through lastscan.
  const bool direct = r.xleft == 0 && rowlen == outlen;
  bool ok = true;
  for (int i = 0; i < rows && ok; ++i) {
    uint8_t *dst = rb->buf + static_cast<size_t>(i) * rowlen;
    if (direct) {
      ok = JPnextScanline(dst);
    } else {
      ok = JPnextScanline(nullptr);
      if (ok) std::memcpy(dst, lastscan + x0, rowlen);
    }
  }
  return ok;
}

bool JPEGReader::GetInfo(_ImgInfo *info) {
  if (!info || !(state == JPSstart || state == JPSscan)) return false;
  info->flags = 0;
  info->params[0] = '\0';
  info->comments[0] = '\0';
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0)
      getJFIF(m->data, m->data_length, info);
    else if (m->marker == JPEG_APP0 + 1)
      getExif(m->data, m->data_length, info);
  }
  info->quality = JRgetQuality(&cinfo);
  info->flags |= IIFquality;
  return true;
}

bool JPEGReader::GetThumbnail(_ImgStruct *thm) {
  if (!thm || !(state == JPSstart || state == JPSscan)) return false;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    // APP1 segments without the EXIF signature are passed over; the first one with it decides the
    // result. TIFF data begin after the 6 signature bytes.
    if (m->marker != JPEG_APP0 + 1 || m->data_length <= 15 ||
        std::memcmp(m->data, "Exif\0\0", 6) != 0)
      continue;
    TIFFin tin(m->data + 6, m->data_length - 6);
    return GetExifThumbnail(thm, &tin);
  }
  return false;
}

int getJFIF(const uint8_t *data, unsigned length, _ImgInfo *) {
  return data && length >= 5 && std::memcmp(data, "JFIF\0", 5) == 0;
}

int getExif(const uint8_t *data, unsigned length, _ImgInfo *info) {
  if (!data || length <= 15 || std::memcmp(data, "Exif\0\0", 6) != 0) return 0;
  TIFFin tin(data + 6, length - 6);
  return GetExifInfo(info, &tin);
}

// Estimates the quality setting by comparing the component with id 1's quantization table to the
// standard one; -1 when there is no such component or table.
int JRgetQuality(const jpeg_decompress_struct *c) {
  if (!c || !c->comp_info) return -1;
  int ci = c->num_components - 1;
  while (ci >= 0 && c->comp_info[ci].component_id != 1) --ci;
  if (ci < 0) return -1;
  const int tno = c->comp_info[ci].quant_tbl_no;
  if (tno < 0 || tno >= 4 || !c->quant_tbl_ptrs[tno]) return -1;
  const JQUANT_TBL *t = c->quant_tbl_ptrs[tno];
  float sum = 0;
  int count = 0;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      const int k = row * 8 + col;
      const unsigned v = t->quantval[k];
      // Steps of 255 or more may have been clamped and would distort the mean. Steps of 1 count as
      // ratio 0, so a table of all ones comes out as quality 100.
      if (v >= 255) continue;
      ++count;
      if (v > 1) sum += static_cast<float>(v) / std_luminance_quant_tbl[k];
    }
  if (count == 0) return 0;
  // q is the mean ratio in percent, and the next line inverts libjpeg's quality scaling: q = 50
  // gives 75, q = 100 gives 50, q = 200 gives 25.
  const int q = static_cast<int>(sum * 100 / count + 0.5f);
  return q <= 100 ? (200 - q) / 2 : 5000 / q;
}

// ---- the reader interface ----

namespace {

JPEGReader *jr(_ImgReader *ir) {
  return static_cast<JPEGReader *>(ir);
}

ImgReadErr JRgetInfo(_ImgReader *ir, _ImgInfo *info) {
  if (!ir) return IREunknown;
  ir->errCode = IREnone;
  // errCode was cleared above, so a code set on the way, such as by the trap, is kept and only a
  // bare false gets the general message.
  if (!jr(ir)->GetInfo(info) && ir->errCode == IREnone)
    setMsg(ir, IREunknown, "JPEG reader routine failure");
  return ir->errCode;
}

ImgReadErr JRgetThumbnail(_ImgReader *ir, _ImgStruct *thm) {
  if (!ir) return IREunknown;
  ir->errCode = IREnone;
  if (!jr(ir)->GetThumbnail(thm) && ir->errCode == IREnone)
    setMsg(ir, IREunsupported, "no thumbnail");
  return ir->errCode;
}

ImgReadErr JRreadRec(_ImgReader *ir, _ImgReadBuf *rb) {
  if (!ir) return IREunknown;
  ir->errCode = IREnone;
  if (!jr(ir)->ReadRec(rb) && ir->errCode == IREnone)
    setMsg(ir, IREunknown, "JPEG reader routine failure");
  return ir->errCode;
}

void JRclose(_ImgReader *ir) {
  // Deleted as a JPEGReader, so that its destructor runs and releases the decoder.
  delete jr(ir);
}

}  // namespace

bool JRplainDecode(_ImgReader *ir) {
  if (!ir || ir->ri != &IRInterfaceJPEG) return false;
  static_cast<JPEGReader *>(ir)->plain = true;
  return true;
}

_ImgReader *JRopen(const char *fname) {
  auto *rd = new JPEGReader(fname);
  if (!rd->IsOpen()) {
    delete rd;
    return nullptr;
  }
  return rd;
}

const _ImgReaderInterface IRInterfaceJPEG = {
    "JPEG.jpg.jfif.jff.jiff", JRopen,  nullptr,   JRgetInfo,
    JRgetThumbnail,           nullptr, JRreadRec, JRclose};
