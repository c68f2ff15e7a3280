// The JPEG writer of the image library: 8-bit RGB and gray images compressed
// by libjpeg at the quality asked for, with libjpeg's default markers only.
#ifndef OSTRAVUE_JPEGWRITER_H
#define OSTRAVUE_JPEGWRITER_H

#include "image/imgwriter.h"

extern const _ImgWriterInterface IWInterfaceJPEG;

// "JPEG DCT YCbCr" for 8-bit RGB, "JPEG DCT grayscale" for 8-bit gray, else
// null; the quality does not matter.
const char *JPEGsupportedCS(const _ImgColorSpace *csp, int qual);

// Writes wb to fname; returns the file's length, 0 on failure (a partly
// written file stays on disk). The quality is wb->info.quality when
// IIFquality is set, else libjpeg's default.
int JPEGwriteImage(const char *fname, const _ImgWriteBuf *wb);

#endif
