// The writer interface: one table of operations per file format. There is
// no writer registry; the image-saving code offers the four writers by name.
#ifndef OSTRAVUE_IMGWRITER_H
#define OSTRAVUE_IMGWRITER_H

#include "image/pimage.h"

// An image handed to a writer.
struct _ImgWriteBuf {
  int32_t xres, yres;
  int32_t rowsize;
  float pixAspect;  // pixel width over height
  const _ImgColorSpace *csp;
  _ImgInfo info;  // written into the header as far as the format allows
  const uint8_t *img;
};

struct _ImgWriterInterface {
  char suffix[8];  // given to new files
  // A description of the encoding the writer would use for csp at quality
  // qual, for display to the user; null when it cannot write csp.
  const char *(*SupportedCS)(const _ImgColorSpace *csp, int qual);
  // Writes the image; the length in bytes of the written file, 0 on failure.
  int (*WriteImage)(const char *fname, const _ImgWriteBuf *wb);
};

// The writers of the system, each defined in its format's module.
extern const _ImgWriterInterface IWInterfaceTIFF;  // "tif"
extern const _ImgWriterInterface IWInterfaceJPEG;  // "jpg"
extern const _ImgWriterInterface IWInterfaceRad;   // "hdr"
extern const _ImgWriterInterface IWInterfaceEXR;   // "exr"

#endif
