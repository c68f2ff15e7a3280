/*
 * Formats libtiff's messages into one shared buffer, each overwriting the one before, so text left
 * by an earlier call stays until another message arrives or the buffer is emptied.
 */
#include "image/formats/tiff/tiffmsg.h"

#include <tiffio.h>

#include <cstdio>

char TiffMessageBuffer[TIFF_MSGBUF_SIZE];

namespace {

void bufferMessage(const char *module, const char *prefix, const char *fmt, va_list ap) {
  int n = 0;
  if (module && *module) n = snprintf(TiffMessageBuffer, sizeof TiffMessageBuffer, "%s: ", module);
  // snprintf returns the length it wanted, so 256 or more means the module name was cut and no
  // room remains.
  if (n < 0 || n >= static_cast<int>(sizeof TiffMessageBuffer)) return;
  int m = snprintf(TiffMessageBuffer + n, sizeof TiffMessageBuffer - n, "%s", prefix);
  if (m < 0 || n + m >= static_cast<int>(sizeof TiffMessageBuffer)) return;
  n += m;
  vsnprintf(TiffMessageBuffer + n, sizeof TiffMessageBuffer - n, fmt, ap);
}

}  // namespace

void BufferTiffError(const char *module, const char *fmt, va_list ap) {
  bufferMessage(module, "", fmt, ap);
}

void BufferTiffWarning(const char *module, const char *fmt, va_list ap) {
  bufferMessage(module, "Warning, ", fmt, ap);
}

void TiffSetHandlers() {
  TIFFSetErrorHandler(BufferTiffError);
  TIFFSetWarningHandler(BufferTiffWarning);
  TiffMessageBuffer[0] = '\0';
}
