// libtiff's error and warning messages, kept instead of printed.
//
// libtiff reports through process-wide handlers. Every user of libtiff in
// the library installs the two handlers below before opening a file and
// empties the buffer; a failed call then leaves libtiff's explanation in
// TiffMessageBuffer ("module: message", or "module: Warning, message" for a
// warning), cut to the buffer's size. libtiff itself never writes to the
// standard streams.
#ifndef OSTRAVUE_TIFFMSG_H
#define OSTRAVUE_TIFFMSG_H

#include <cstdarg>

enum { TIFF_MSGBUF_SIZE = 256 };

// The last libtiff error or warning.
extern char TiffMessageBuffer[TIFF_MSGBUF_SIZE];

// The handlers: "%s: " with the module name when there is one, then the
// message (after "Warning, " for a warning).
void BufferTiffError(const char *module, const char *fmt, va_list ap);
void BufferTiffWarning(const char *module, const char *fmt, va_list ap);

// Installs both handlers and empties TiffMessageBuffer.
void TiffSetHandlers();

#endif
