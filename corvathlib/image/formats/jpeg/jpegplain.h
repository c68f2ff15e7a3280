// The JPEG reader's choice of decode, for callers outside the module (no
// libjpeg header needed).
#ifndef OSTRAVUE_JPEGPLAIN_H
#define OSTRAVUE_JPEGPLAIN_H

#include "image/imgreader.h"

// From the next decode on, ir (a reader of the JPEG module) uses libjpeg's
// own inverse DCT at full size too, without the statistical reconstruction:
// for the program's own JPEGs, such as the thumbnail sheets, where the
// statistics buy nothing worth their time. False for another reader.
bool JRplainDecode(_ImgReader *ir);

#endif
