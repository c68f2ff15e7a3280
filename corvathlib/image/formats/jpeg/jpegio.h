// libjpeg glue shared by the JPEG reader and writer and the EXIF preview
// decoder: the error trap that turns libjpeg's fatal errors into error codes,
// the message callbacks, and source and destination managers over standard
// streams.
//
// libjpeg reports a fatal error by calling error_exit, which must not return.
// Every call into libjpeg is therefore made with a trap armed: a JpegTrap
// points the codec's client_data at its jumper_struct, the caller calls
// setjmp on it, and jpeg_error_jump formats the message and longjmps back
// there. Only libjpeg's C frames and our own callbacks (which hold no
// objects with destructors) lie between a trap and the jump, so nothing is
// skipped that needs cleaning up.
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

// The error trap armed around libjpeg calls, one per codec object.
struct jumper_struct {
  jmp_buf b;  // the saved execution context
  int32_t w;  // code of a warning that counts as fatal (truncation, corrupt data), or 0
  char msg[JMSG_LENGTH_MAX];  // the last libjpeg message formatted for this codec
};

// Error callbacks: error_exit, emit_message and output_message.
void jpeg_error_jump(j_common_ptr cinfo);
void jpeg_emit_message(j_common_ptr cinfo, int msg_level);
void jpeg_error_output(j_common_ptr cinfo);

// jpeg_std_error with the three callbacks above installed.
jpeg_error_mgr *jpeg_trap_errors(jpeg_error_mgr *err);

// Arms a codec's trap for the life of the object: empties trap->msg, clears
// trap->w and points client_data at the trap; the destructor disarms it on
// every way out of the scope. Use:
//
//   JpegTrap armed(common, &trap);   // before the setjmp, in the same frame
//   if (setjmp(trap.b)) { ...the fatal error... } else { ...libjpeg calls... }
//
// The guard is made before setjmp, so a longjmp lands back inside its scope
// and never skips it. What follows the setjmp in that frame must not create
// objects with non-trivial destructors that live across a libjpeg call (a
// longjmp would skip them), and locals changed there and read on the error
// path must be volatile.
class JpegTrap {
 public:
  JpegTrap(j_common_ptr cinfo, jumper_struct *trap) : cinfo_(cinfo) {
    trap->msg[0] = '\0';
    trap->w = 0;
    cinfo_->client_data = trap;
  }
  ~JpegTrap() { cinfo_->client_data = nullptr; }
  JpegTrap(const JpegTrap &) = delete;
  JpegTrap &operator=(const JpegTrap &) = delete;

 private:
  j_common_ptr cinfo_;
};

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
