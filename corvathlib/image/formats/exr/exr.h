// The OpenEXR reader (IRInterfaceEXR) and writer (IWInterfaceEXR).
//
// Both go through OpenEXR's RGBA interface: pixels are exchanged with the
// library as four half floats (red, green, blue, alpha). The reader delivers
// float RGB, one color channel as float gray, or float alpha, or 24-bit RGB /
// 8-bit gray through the histogram tone mapper; the writer stores float RGB
// (XYZ converted to RGB, gray as the green channel alone) as PIZ-compressed
// scanline files. The information record travels in header attributes:
//
//   "capDate" string   "gmtOffset" float   "longitude" float   "latitude" float
//   "sampToNits" float "xDensity" float    "xViewAngle" float  "expTime" float
//   "aperture" float   "asa" float         "focus" float       "view" string
//   "owner" string     "comments" string
//
// and crop is the file's display window (in data-window coordinates).
//
// OpenEXR reports every failure by exception; none leaves this module. This
// header names no OpenEXR type, so callers need not see the library.
#ifndef OSTRAVUE_EXR_H
#define OSTRAVUE_EXR_H

#include "color/color.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"

// Reader operations (the slots of IRInterfaceEXR).
_ImgReader *ERopen(const char *fname);
ImgReadErr ERgetInfo(_ImgReader *ir, _ImgInfo *info);
void ERtoneMapping(_ImgReader *ir, double dyn, double max, int hv);
ImgReadErr ERreadRec(_ImgReader *ir, _ImgReadBuf *rb);
void ERclose(_ImgReader *ir);

// Writer operations (the slots of IWInterfaceEXR). ExrSupportedCS ignores
// qual: "EXR PIZ RGB" for float RGB and XYZ, "EXR PIZ Green" for float gray,
// null otherwise. ExrWriteImage returns the written file's length, 0 on
// failure (a library error also goes to standard error).
const char *ExrSupportedCS(const _ImgColorSpace *csp, int qual);
int ExrWriteImage(const char *fname, const _ImgWriteBuf *wb);

// XYZ to RGB in the primaries of ICS_sRGB, balanced so that equal-energy
// white becomes the sRGB white; computed by the writer before it converts an
// XYZ picture.
extern COLORMAT xyz2srgbWB;

// Gives OpenEXR's global thread pool one thread per core (once, and only
// when there is more than one core), so that strips of several compressed
// blocks are decoded and encoded in parallel. The pool is shut down at exit.
// Does nothing once ExrSetThreads has chosen a size.
void ExrUseThreads();

// Sets the pool to n worker threads (0: none, everything runs on the calling
// thread), overriding the per-core default. Readers opened afterwards size
// their strips by it. false when n is negative or the library refuses.
bool ExrSetThreads(int n);

// The pool's current number of worker threads.
int ExrThreads();

#endif
