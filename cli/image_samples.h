// Pixels between a reader and a writer: the buffer a verb reads into, and
// the few sample conversions the verbs make themselves when a writer cannot
// take what any reader delivers.
//
// Readers deliver a file's native samples and, for files of more than 8 bits,
// 8-bit ones (tone-mapped from high-dynamic-range data, scaled from 16-bit
// data); 8-bit gray where the file is gray, never RGB from gray. Writers take
// what their format stores: JPEG 8-bit RGB or gray, Radiance floating-point
// RGB or XYZ, OpenEXR floating-point RGB, XYZ or gray, TIFF all of these and
// 16-bit. A route joins the two:
//
//   ask the reader for     then                         e.g.
//   native samples         as they are                  float TIFF -> EXR
//   native samples         gray repeated into RGB       LogL TIFF -> Radiance
//   native 8/16-bit        made linear floating point   16-bit TIFF -> EXR, JPEG -> Radiance
//   native 8/16-bit gray   linear float, into RGB       8-bit gray TIFF -> Radiance
//   8-bit samples          as they are                  Radiance -> JPEG
//   8-bit gray             repeated into RGB            (a writer of RGB alone)
//
// The first route whose result the writer takes is chosen: no conversion
// when none is needed, floating point before 8 bits so that nothing is lost
// on the way to a floating-point writer.
#ifndef OSTRAVUE_CLI_IMAGE_SAMPLES_H
#define OSTRAVUE_CLI_IMAGE_SAMPLES_H

#include <cstdlib>

#include "image/imgreader.h"
#include "image/imgwriter.h"

// h rows of w pixels of cs, packed; data is owned (malloc'd).
struct CliPixels {
  _ImgColorSpace cs{};
  int subsample = 1;
  int w = 0, h = 0;
  unsigned char *data = nullptr;
  CliPixels() = default;
  CliPixels(const CliPixels &) = delete;
  CliPixels &operator=(const CliPixels &) = delete;
  ~CliPixels() { free(data); }
};

struct CliRoute {
  _ImgColorSpace ask{};            // asked of the reader
  bool widen = false;              // integer samples made linear floating point
  bool expand = false;             // gray repeated into RGB
  const char *encoding = nullptr;  // the writer's description of what it writes
};

// Chooses the route from a reader with native space `native` to writer iw at
// quality qual (see above). False when no route reaches the writer.
bool CliChooseRoute(const _ImgColorSpace &native, const _ImgWriterInterface &iw, int qual,
                    CliRoute *route);

// Applies a route's conversions to pixels delivered as route.ask asked.
// Reports and returns false when there is no memory for them.
bool CliApplyRoute(const CliRoute &route, CliPixels *px);

// Gray pixels of any sample type into RGB, each component the gray value.
// REQUIRES: px->cs.format is IPFy.
bool CliGrayToRGB(CliPixels *px);

// 8- or 16-bit samples into linear 32-bit floats: v / maximum, raised to
// the samples' gamma. REQUIRES: px->cs.dtype is IDTubyte or IDTushort.
bool CliWidenToFloat(CliPixels *px);

#endif
