// Contact sheets: JPEG files of 3 x 2 cells of 320 x 320 pixels, each cell
// holding one thumbnail drawn at its top-left corner on gray 127.
//
//   +-------+-------+-------+   cell k has its top-left corner at
//   |   0   |   1   |   2   |   ((k mod 3) * 320, (k div 3) * 320);
//   +-------+-------+-------+   the sheet is 960 x 640, written at
//   |   3   |   4   |   5   |   quality 75 as 8-bit sRGB, named
//   +-------+-------+-------+   C%09d.jpg after its number.
//
// PThumbImage is the sheet being filled, in memory. PThumbList is a sheet
// read back from disk at 1/denom scale, held under the memory budget.
#ifndef OSTRAVUE_PTHUMBSHEET_H
#define OSTRAVUE_PTHUMBSHEET_H

#include <cstdint>
#include <vector>

#include "cache/cache.h"
#include "image/imgreader.h"

constexpr int PThumbNCols = 3;
constexpr int PThumbNRows = 2;
constexpr int PThumbCell = 320;

// KB of n bytes, rounded up.
inline int32_t Kbytes(int64_t n) {
  return static_cast<int32_t>((n + 1023) >> 10);
}
// 0 <= xleft < xright <= width and 0 <= ytop < ybottom <= height.
bool PTcheckRect(const _ImgRect &r, int width, int height);
// The sheet file path: folder, '/', "C%09d.jpg"; buf holds len bytes.
char *PcontactName(char *buf, int len, const char *folder, int id);
// The reduction shift (0..3) for reading a sheet whose thumbnails are at
// most maxsize (< 1: 320) into a destination of image's size: the largest s
// with maxsize >> s still covering the destination's larger side.
int DenomShift(const _ImgStruct *image, int maxsize);

class PThumbImage {
 public:
  PThumbImage();
  int GetNThumbs() const { return nextSlot; }
  bool IsEmpty() const { return nextSlot == 0; }
  bool IsFull() const { return nextSlot >= ncols * nrows; }
  // 3 x 2 empty cells of gray 127.
  void ClearImage();
  // Renders the reader's picture into the next cell, fitted with its aspect
  // ratio; rect gets the thumbnail's rectangle in the sheet, and image (with
  // its wanted size and a 24-bit space) gets the thumbnail too.
  // With thumb instead of a reader, that picture (fitting a cell) is copied.
  bool AddThumb(_ImgStruct *image, _ImgRect *rect, _ImgReader *ir,
                const _ImgStruct *thumb = nullptr);
  // Copies a rectangle of the sheet into image.
  bool GetThumb(_ImgStruct *image, const _ImgRect &rect);
  // Writes the sheet as JPEG; the file's length, 0 on failure or when empty.
  int WriteImage(const char *path);
  // image becomes a view of rect of the sheet (no release routine).
  void SetThumbnail(_ImgStruct *image, const _ImgRect &rect);
  int Width() const { return ncols * colwidth; }
  int Height() const { return nrows * rowheight; }

 private:
  _ImgColorSpace tnCS;
  int32_t ncols = 1, nrows = 1;
  int32_t colwidth = 0, rowheight = 0;
  std::vector<uint8_t> img;
  int32_t nextSlot = 0;
};

class PThumbList : public CacheObject {
 public:
  // The sheet numbered id of folder dir, read at 1/denom scale; put in front
  // of next.
  PThumbList(int id, const char *dir, int denom, PThumbList *next);
  // Destroys the rest of the chain too (iteratively).
  ~PThumbList() override;
  const char *ClassName() const override { return "PThumbList"; }

  int GetID() const { return imgID; }
  bool Swapped() const { return !IsResident(); }
  // Copies rect (full-scale sheet pixels) of the sheet into image.
  bool GetThumb(_ImgStruct *image, const _ImgRect &rect);

  PThumbList *next;

 protected:
  bool RestoreMemory() override;
  void FreeMemory() override;

 private:
  int imgID;
  char cdir[512];
  int denom;
  int oWidth = 0, oHeight = 0;
};

#endif
