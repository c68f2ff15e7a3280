#include "image/formats/jpeg/jpegio.h"

#include <jerror.h>

#include <cstdlib>
#include <cstring>

#include "base/dmessage.h"

namespace {

// Stream buffer size for both directions. libjpeg-turbo decodes entropy-coded
// data on a fast path only while the source buffer holds at least a few
// kilobytes (about 3 KiB for a 4:2:0 block group); a 4 KiB buffer would fall
// below that after its first kilobyte and send most blocks down the slow
// path. 64 KiB keeps the fast path in use almost all the time.
enum { kBufSize = 65536 };

// Warnings that mean the data ran out or are corrupt: the first of them is
// remembered in the trap, so that a fatal error it provokes later is
// diagnosed by its real cause.
bool fatal_warning(int code) {
  return code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_JPEG_EOF;
}

}  // namespace

namespace {

// The message buffer of the trap armed on cinfo; null when none is.
char *trap_message(j_common_ptr cinfo) {
  auto *trap = static_cast<jumper_struct *>(cinfo->client_data);
  return trap ? trap->msg : nullptr;
}

}  // namespace

void jpeg_error_output(j_common_ptr cinfo) {
  if (char *msg = trap_message(cinfo)) (*cinfo->err->format_message)(cinfo, msg);
}

void jpeg_error_jump(j_common_ptr cinfo) {
  auto *trap = static_cast<jumper_struct *>(cinfo->client_data);
  (*cinfo->err->output_message)(cinfo);
  if (!trap) {
    // Every libjpeg call is made with a trap armed; reaching this is a bug.
    DASSERT(trap != nullptr);
    std::abort();
  }
  std::longjmp(trap->b, 1);
}

void jpeg_emit_message(j_common_ptr cinfo, int msg_level) {
  jpeg_error_mgr *err = cinfo->err;
  if (msg_level < 0) {
    if (err->num_warnings <= 12) {
      if (char *msg = trap_message(cinfo)) (*err->format_message)(cinfo, msg);
      if (fatal_warning(err->msg_code)) {
        auto *trap = static_cast<jumper_struct *>(cinfo->client_data);
        if (trap) trap->w = err->msg_code;
        err->num_warnings = 12;  // no later warning replaces this text
      }
    }
    err->num_warnings++;
  } else if (err->num_warnings == 0 && err->trace_level >= msg_level) {
    if (char *msg = trap_message(cinfo)) (*err->format_message)(cinfo, msg);
  }
}

jpeg_error_mgr *jpeg_trap_errors(jpeg_error_mgr *err) {
  jpeg_std_error(err);
  err->error_exit = jpeg_error_jump;
  err->emit_message = jpeg_emit_message;
  err->output_message = jpeg_error_output;
  return err;
}

ImgReadErr jpeg_diagnose(int code) {
  switch (code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_SOF_UNSUPPORTED:
    case JWRN_ADOBE_XFORM:
      return IREunsupported;
    case JERR_BAD_COMPONENT_ID:
    case JERR_BAD_DCT_COEF:
    case JERR_BAD_DCTSIZE:
    case JERR_BAD_HUFF_TABLE:
    case JERR_BAD_IN_COLORSPACE:
    case JERR_BAD_J_COLORSPACE:
    case JERR_BAD_LENGTH:
    case JERR_BAD_PRECISION:
    case JERR_COMPONENT_COUNT:
    case JERR_EMPTY_IMAGE:
    case JERR_EOI_EXPECTED:
    case JERR_NO_HUFF_TABLE:
    case JERR_NO_QUANT_TABLE:
    case JERR_NO_SOI:
    case JERR_SOF_DUPLICATE:
    case JERR_SOF_NO_SOS:
    case JERR_SOI_DUPLICATE:
    case JERR_SOS_NO_SOF:
    case JERR_UNKNOWN_MARKER:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_TOO_MUCH_DATA:
      return IREformat;
    case JERR_FILE_READ:
    case JERR_TFILE_CREATE:
    case JERR_TFILE_READ:
    case JERR_TFILE_SEEK:
    case JERR_TFILE_WRITE:
    case JERR_XMS_READ:
      return IREread;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
    case JERR_MISSING_DATA:
    case JERR_NO_IMAGE:
    case JERR_TOO_LITTLE_DATA:
    case JWRN_JPEG_EOF:
      return IREtruncated;
    case JERR_OUT_OF_MEMORY:
      return IREmemory;
    default:
      return IREunknown;
  }
}

// ---- source manager ----

namespace {

struct my_source_mgr {
  jpeg_source_mgr pub;
  std::istream *istr;
  JOCTET *buffer;
  boolean start_of_file;
};

void init_source(j_decompress_ptr cinfo) {
  reinterpret_cast<my_source_mgr *>(cinfo->src)->start_of_file = TRUE;
}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto *src = reinterpret_cast<my_source_mgr *>(cinfo->src);
  size_t n = 0;
  if (src->istr && *src->istr) {
    src->istr->read(reinterpret_cast<char *>(src->buffer), kBufSize);
    n = static_cast<size_t>(src->istr->gcount());
  }
  if (n == 0) {
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // Pretend the image ends here; libjpeg fills the rest with gray.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  src->start_of_file = FALSE;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
  auto *src = reinterpret_cast<my_source_mgr *>(cinfo->src);
  if (num_bytes <= 0) return;
  while (num_bytes > static_cast<long>(src->pub.bytes_in_buffer)) {
    num_bytes -= static_cast<long>(src->pub.bytes_in_buffer);
    fill_input_buffer(cinfo);
  }
  src->pub.next_input_byte += num_bytes;
  src->pub.bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

void term_source(j_decompress_ptr) {}

struct my_destination_mgr {
  jpeg_destination_mgr pub;
  std::ostream *ostr;
  JOCTET *buffer;
};

void init_destination(j_compress_ptr cinfo) {
  auto *dest = reinterpret_cast<my_destination_mgr *>(cinfo->dest);
  dest->buffer = static_cast<JOCTET *>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufSize));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kBufSize;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto *dest = reinterpret_cast<my_destination_mgr *>(cinfo->dest);
  dest->ostr->write(reinterpret_cast<const char *>(dest->buffer), kBufSize);
  if (!*dest->ostr) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kBufSize;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto *dest = reinterpret_cast<my_destination_mgr *>(cinfo->dest);
  size_t n = kBufSize - dest->pub.free_in_buffer;
  if (n > 0) dest->ostr->write(reinterpret_cast<const char *>(dest->buffer), n);
  dest->ostr->flush();
  if (!*dest->ostr) ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

void jpeg_stream_src(j_decompress_ptr cinfo, std::istream *in) {
  if (cinfo->src == nullptr) {
    auto common = reinterpret_cast<j_common_ptr>(cinfo);
    auto *src = static_cast<my_source_mgr *>(
        (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(my_source_mgr)));
    src->buffer =
        static_cast<JOCTET *>((*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, kBufSize));
    cinfo->src = &src->pub;
  }
  auto *src = reinterpret_cast<my_source_mgr *>(cinfo->src);
  src->pub.init_source = init_source;
  src->pub.fill_input_buffer = fill_input_buffer;
  src->pub.skip_input_data = skip_input_data;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = term_source;
  src->istr = in;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
}

void jpeg_stream_dest(j_compress_ptr cinfo, std::ostream *out) {
  if (cinfo->dest == nullptr) {
    cinfo->dest = static_cast<jpeg_destination_mgr *>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(my_destination_mgr)));
  }
  auto *dest = reinterpret_cast<my_destination_mgr *>(cinfo->dest);
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  dest->ostr = out;
}
