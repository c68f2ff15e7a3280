// PCacheImage: the decoded picture of one image file as a cache object.
//
// The picture is decoded on the first GetSubimage, in the colour space that
// first caller asks for, and may be purged under the memory budget and
// decoded again at any later access while no view pins it. GetSubimage
// hands out either a view into the cached picture (when the caller's image
// has no pixels, the rectangle's size and the picture's memory layout) or a
// rendered copy. A view pins the object until it is released (FreeImage, or
// PfreeImage, whose release routine unpins); handing a new view out into the
// same image releases the earlier one first, so one image never holds two
// pins.
//
// Invariants:
//   - objCache is isrc.img exactly while the picture is resident;
//   - the object is empty (no reader, no record) until a SetImage succeeds;
//   - the reader, the picture and the record are dropped together
//     (CloseImage), which requires that no view is outstanding.
#ifndef OSTRAVUE_PCACHEIMG_H
#define OSTRAVUE_PCACHEIMG_H

#include "cache/cache.h"
#include "db/dbrecord.h"
#include "image/imgreader.h"

class PCacheImage : public CacheObject {
 public:
  PCacheImage();
  ~PCacheImage() override;

  const char *ClassName() const override { return "PCacheImage"; }

  // Opens the file at path with any reader that takes it and records it.
  bool SetImage(const char *path, bool quiet);
  // Opens a catalog record's image (PopenImageD) and keeps the record;
  // a record without an image size is completed from the file.
  bool SetImage(const DBRecord &rec, bool quiet);
  // Uses an open reader without owning it (the caller closes it after
  // CloseImage).
  bool SetImage(_ImgReader *ir);
  // Drops the picture and the reader. REQUIRES: no view is outstanding.
  void CloseImage();

  bool Ready() const { return irdr != nullptr; }
  _ImgReader *GetReader() const { return irdr; }
  const DBRecord &GetRecord() const { return ircd; }

  // Fills image with rectangle rect of the picture (null: all of it). The
  // caller sets image's size and colour space; see the top of this file.
  bool GetSubimage(_ImgStruct *image, const _ImgRect *rect);
  bool GetImage(_ImgStruct *image) { return GetSubimage(image, nullptr); }
  // Releases an image filled by GetSubimage and clears its pixel pointer.
  void FreeImage(_ImgStruct *image);

 protected:
  bool RestoreMemory() override;
  void FreeMemory() override;

 private:
  _ImgReader *irdr = nullptr;
  bool rdrMine = false;
  bool quiet = false;
  _ImgStruct isrc{};
  DBRecord ircd;
};

#endif
