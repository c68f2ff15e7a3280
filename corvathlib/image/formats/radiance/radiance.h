// The Radiance picture reader (IRInterfaceRad) and writer (IWInterfaceRad).
//
// A picture file is
//
//   #?RADIANCE                      header lines, the first usually "#?"
//   FORMAT=32-bit_rle_rgbe          and the writing program's name
//   EXPOSURE=...  PRIMARIES=...
//                                   an empty line ends the header
//   -Y 480 +X 640                   the resolution line (see resolu.h)
//   scanline 0, scanline 1, ...     Radiance pixels (see radcolr.h)
//
// The reader delivers floating-point pixels in the file's own color space
// (RGB in the file's primaries, or CIE XYZ), or 24-bit RGB through the
// histogram tone mapper. It records the file offset of each scanline it
// reaches, so that later reads seek straight to any scanline already seen.
// A truncated file opens; only reading a missing scanline fails.
#ifndef OSTRAVUE_RADIANCE_H
#define OSTRAVUE_RADIANCE_H

#include <cstdint>
#include <cstdio>

#include "color/color.h"
#include "image/formats/radiance/radcolr.h"
#include "image/formats/radiance/resolu.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "tone/tonemap.h"

// The reader state.
// Invariant: sp[0 .. spn) are the file offsets of scanlines 0 .. spn - 1
// (entry numscans, when known, is the end of the last scanline); sn <= spn.
struct _RadianceReader : _ImgReader {
  FILE *fp;             // the open file, null once closed
  RESOLU rs;            // resolution and orientation
  RGBPRIMP pr;          // primaries handed to the tone mapper: filepr or monprims; null for XYZ
  RGBPRIMP filepr;      // the file's own primaries: stdprims or myprims; null for XYZ
  COLR *sl;             // one scanline
  int64_t *sp;          // scanline start offsets known so far
  int32_t spn;          // how many entries of sp are known
  int32_t spcap;        // entries allocated in sp
  int32_t sn;           // scanline the file is positioned at; -1 when undetermined
  double stonits;       // pixel value to cd/m2
  double LdDyn, LdMax;  // tone mapping: display dynamic range and maximum luminance
  int32_t humanVis;     // non-zero for a human-vision tone mapping
  tmStruct *ts;         // tone-mapping state for 24-bit output, or null
  TMbright *lbuf;       // one scanline of brightnesses
  COLR *gbuf;           // gathered pixels of a non-contiguous scanline part
  unsigned char *cbuf;  // their display bytes
  RGBPRIMS myprims;     // from a "PRIMARIES=" line
  RGBPRIMS monprims;    // display primaries the current tone mapping was built for
};

// Reader operations (the slots of IRInterfaceRad).
_ImgReader *RRopen(const char *fname);
ImgReadErr RRgetInfo(_ImgReader *ir, _ImgInfo *info);
void RRtoneMapping(_ImgReader *ir, double LdDyn, double LdMax, int humanVis);
ImgReadErr RRreadRec(_ImgReader *ir, _ImgReadBuf *rb);
void RRclose(_ImgReader *ir);

// Closes the file and frees the buffers and the tone-mapping state, keeping
// the reader itself; may be called twice.
void RRcloseFile(_RadianceReader *rr);

// Positions the reader at scanline n (0 .. numscans; numscans is the end of
// the picture) and sets nr to the part of the picture that scanline holds.
// 1 on success; 0 on failure with sn = -1 (and errCode set when a seek or
// read failed).
int RRsetScanline(_RadianceReader *rr, int n);

// Reads scanline sn into sl and advances to sn + 1. 1 on success.
int RRnextScanline(_RadianceReader *rr);

// Writer.
const char *RadSupportedCS(const _ImgColorSpace *csp, int qual);
int RadWriteImage(const char *fname, const _ImgWriteBuf *wb);
// Writes the header of wb's picture, up to and including the empty line.
void RadWriteHeader(const _ImgWriteBuf *wb, FILE *pout);

#endif
