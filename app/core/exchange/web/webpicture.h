// One record's picture, rendered for a web album page at the sizes the page
// asks for, each render from the one decode of the file.
//
// Two ways to the pixels, chosen when the picture is opened:
//   - an 8-bit picture with square pixels, no crop and no red-eye regions
//     is decoded once, reduced in the decoder where the format allows, to
//     the largest size that will be asked for (Plan); every render is then
//     box-filtered from that;
//   - anything else (high dynamic range, crops, red eyes, other pixel
//     aspects) goes through the display pipeline: the picture is decoded
//     once into the display image, and each render maps it with its
//     exposure mode, crop, red-eye corrections and orientation.
// Both give what the image window shows: the record's orientation applied,
// the picture zoomed to fit the buffer and centred on the background.
#ifndef OSTRAVUE_WEBPICTURE_H
#define OSTRAVUE_WEBPICTURE_H

#include <cstdint>
#include <memory>

#include "db/dbrecord.h"
#include "image/pimage.h"

class PImageRing;

class WebPicture {
 public:
  WebPicture();
  ~WebPicture();
  WebPicture(const WebPicture &) = delete;
  WebPicture &operator=(const WebPicture &) = delete;

  // Opens the record's image for display in sRGB (dynamic range 32,
  // maximum luminance 100) with exposure mode pem; false when it cannot be
  // loaded (reported where it failed).
  bool Open(const DBRecord &rec, int pem);
  // The displayed size: after crop, pixel aspect and orientation.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Rendering would give the file's own pixels: no crop, orientation,
  // red-eye or tone change, square pixels.
  bool IsNoop() const { return noop_; }
  // The largest buffer any later Render asks for (displayed orientation).
  // REQUIRES: Open succeeded; called once, before the first Render.
  bool Plan(int w, int h);
  // Renders the picture into dst (24-bit sRGB, allocated here at
  // dst->xres x dst->yres), zoomed to fit and centred on bg.
  bool Render(_ImgStruct *dst, const uint8_t bg[3]);

 private:
  bool RenderDecoded(_ImgStruct *dst, const uint8_t bg[3]);

  std::unique_ptr<PImageRing> ring_;  // the display pipeline's way
  DBRecord rec_;
  _ImgStruct decoded_{};  // the direct way: unoriented, fitted to the plan
  bool direct_ = false;
  bool hflip_ = false, vflip_ = false, xyswap_ = false;
  int fileW_ = 0, fileH_ = 0;  // the direct way: the file's size
  int width_ = 0, height_ = 0;
  bool noop_ = false;
};

#endif
