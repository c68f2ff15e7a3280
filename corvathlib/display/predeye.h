// Finding red pupils inside a rectangle the user marked around an eye.
//
// Seeds of strong red on a coarse grid are grown into 4-connected red
// regions; a region counts as a pupil when at least a tenth of it is strong
// red and, once trimmed to a disc around its red centre and grown by a pixel,
// enough whitish pixels (the eye white) surround it. The caller then makes
// the marked pixels neutral and dark.
//
// All routines work on 24-bit RGB pictures (in practice a view of the marked
// rectangle) and on bit maps of the picture's size, one bit per pixel.
#ifndef OSTRAVUE_PREDEYE_H
#define OSTRAVUE_PREDEYE_H

#include <cstdint>

#include "base/bitmap.h"
#include "image/pimage.h"

// The pixel classes (r, g, b bytes).
inline bool isRedEye(const uint8_t *p) {
  return p[0] >= 110 && 4 * (p[1] + p[2]) <= 3 * p[0];
}
inline bool inRedEye(const uint8_t *p) {
  return p[0] >= 230 || (p[0] >= 60 && p[1] + p[2] <= p[0]);
}
bool inEyeWhite(const uint8_t *p);

// Marks the red-eye pixels of ims in bm (cleared first, resized to the
// picture) and returns their number.
int PfindRedEye(ABitMap2 *bm, const _ImgStruct *ims);

// Grows a red region from (x, y) into pbm: 0 when depth <= 0, (x, y) is
// outside the picture, already set, or not red; otherwise 1 plus the pixels
// grown from the right, lower, left and upper neighbours in that order, each
// with depth - 1. No pixel lies further than depth steps along the growth
// path from the seed. Runs in constant stack space.
int floodRedEye(ABitMap2 *pbm, const _ImgStruct *ims, int x, int y, int depth);

// Judges the grown region pbm: true when it is a pupil, and pbm then holds
// the reshaped region (trimmed to a disc about its red centre, grown by one
// pixel in all eight directions).
bool goodPupil(ABitMap2 *pbm, const _ImgStruct *ims);

// Makes every marked pixel of ims neutral: all three bytes take the smaller
// of its green and blue values. REQUIRES: bm has the picture's size.
void PneutralizeRedEye(_ImgStruct *ims, const ABitMap2 &bm);

#endif
