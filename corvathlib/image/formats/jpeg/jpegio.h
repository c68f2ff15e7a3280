// libjpeg glue shared by the JPEG reader and writer and the EXIF preview
// decoder: the error trap that turns libjpeg's fatal errors into error codes,
// the message callbacks, and source and destination managers over standard
// streams.
//
// libjpeg reports a fatal error by calling error_exit, which must not return.
// Every call into libjpeg is therefore made with a trap armed: the caller
// points the codec's client_data at a jumper_struct and calls setjmp on it;
// jpeg_error_jump formats the message and longjmps back there. Only libjpeg's
// C frames and our own callbacks (which hold no objects with destructors) lie
// between a trap and the jump, so nothing is skipped that needs cleaning up.
#ifndef OSTRAVUE_JPEGIO_H
#define OSTRAVUE_JPEGIO_H

// clang-format off
#include <cstddef>  // jpeglib.h needs size_t and FILE declared first
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>

#include "image/pimage.h"

// The error trap armed around libjpeg calls.
struct jumper_struct {
  jmp_buf b;  // the saved execution context
  int32_t w;  // code of a warning that counts as fatal (truncation, corrupt data), or 0
};

// The last formatted libjpeg message; shared by all codecs (single-threaded).
extern char jpeg_error_buffer[200];

// Error callbacks: error_exit, emit_message and output_message.
void jpeg_error_jump(j_common_ptr cinfo);
void jpeg_emit_message(j_common_ptr cinfo, int msg_level);
void jpeg_error_output(j_common_ptr cinfo);

// jpeg_std_error with the three callbacks above installed.
jpeg_error_mgr *jpeg_trap_errors(jpeg_error_mgr *err);

// Arms trap for codec: empties jpeg_error_buffer, clears trap->w and points
// client_data at it. The caller then does `if (setjmp(trap->b)) { ... }`.
inline void jpeg_arm_trap(j_common_ptr cinfo, jumper_struct *trap) {
  jpeg_error_buffer[0] = '\0';
  trap->w = 0;
  cinfo->client_data = trap;
}
inline void jpeg_disarm_trap(j_common_ptr cinfo) {
  cinfo->client_data = nullptr;
}

// The error code for a libjpeg message code.
ImgReadErr jpeg_diagnose(int msg_code);

// Source manager reading from an input stream. At the very start an empty
// stream is fatal (JERR_INPUT_EMPTY); later, missing data give the warning
// JWRN_JPEG_EOF and an inserted end-of-image marker.
void jpeg_stream_src(j_decompress_ptr cinfo, std::istream *in);
// Destination manager writing to an output stream; a stream gone bad is
// fatal (JERR_FILE_WRITE).
void jpeg_stream_dest(j_compress_ptr cinfo, std::ostream *out);

#endif
