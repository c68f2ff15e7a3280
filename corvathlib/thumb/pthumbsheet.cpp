/*
 * Packs thumbnails into an in-memory contact sheet, writes it as one JPEG, and copies single
 * thumbnails back out of written sheets. AddThumb draws into the next cell and reports the
 * rectangle it used; that rectangle is what either GetThumb later needs to find the picture.
 * WriteImage saves the sheet but does not empty it, so ClearImage has to run before a full sheet
 * accepts more. On the reading side, a PThumbList decodes its file on demand at reduced scale and
 * lets the cache object machinery hold the pixels.
 */
#include "thumb/pthumbsheet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/formats/jpeg/jpegplain.h"
#include "image/imgwriter.h"

bool PTcheckRect(const _ImgRect &r, int width, int height) {
  // The right and bottom edges are exclusive, so a rectangle ending exactly at width or height
  // passes, while an empty or reversed one fails.
  return r.xleft >= 0 && r.xleft < r.xright && r.xright <= width && r.ytop >= 0 &&
         r.ytop < r.ybottom && r.ybottom <= height;
}

char *PcontactName(char *buf, int len, const char *folder, int id) {
  snprintf(buf, static_cast<size_t>(len), "%s%cC%09d.jpg", folder, '/', id);
  return buf;
}

int DenomShift(const _ImgStruct *image, int maxsize) {
  const int m = image->xres > image->yres ? image->xres : image->yres;
  if (maxsize < 1) maxsize = PThumbCell;
  // With maxsize 320 and a 100 x 80 destination, 320 >> 3 = 40 and 320 >> 2 = 80 are too small,
  // but 320 >> 1 = 160 covers 100, so the shift is 1.
  for (int s = 3; s > 0; s--)
    if ((maxsize >> s) >= m) return s;
  return 0;
}

// --- the sheet being filled ---------------------------------------------------

PThumbImage::PThumbImage() : tnCS(ICS_sRGB) {}

void PThumbImage::ClearImage() {
  ncols = PThumbNCols;
  nrows = PThumbNRows;
  colwidth = rowheight = PThumbCell;
  const size_t bytes = static_cast<size_t>(Width()) * Height() * 3;
  if (img.size() != bytes)
    img.assign(bytes, 127);
  else
    memset(img.data(), 127, bytes);
  nextSlot = 0;
}

void PThumbImage::SetThumbnail(_ImgStruct *image, const _ImgRect &rect) {
  image->csp = &tnCS;
  image->xres = rect.xright - rect.xleft;
  image->yres = rect.ybottom - rect.ytop;
  // The stride stays that of the whole sheet, so drawing through the view writes straight into
  // img. The view owns nothing and is valid only while img keeps its buffer.
  image->rowsize = Width() * 3;
  image->frei = nullptr;
  image->img = img.data() + static_cast<size_t>(rect.ytop) * image->rowsize +
               static_cast<size_t>(rect.xleft) * 3;
}

bool PThumbImage::AddThumb(_ImgStruct *image, _ImgRect *rect, _ImgReader *ir,
                           const _ImgStruct *thumb) {
  if (IsFull() && colwidth > 0) return false;
  if (img.empty() || colwidth == 0) ClearImage();
  // Slot 4, for example, gives x = (4 % 3) * 320 = 320 and y = (4 / 3) * 320 = 320.
  const int x = (nextSlot % ncols) * colwidth, y = (nextSlot / ncols) * rowheight;
  *rect = _ImgRect{x, x + colwidth, y, y + rowheight};
  // A picture already in the sheet's pixel format keeps its primaries, so
  // that rendering copies pixels without a conversion.
  _ImgStruct cell;
  SetThumbnail(&cell, *rect);
  if (thumb) {
    if (thumb->xres > colwidth || thumb->yres > rowheight || thumb->xres < 1 || thumb->yres < 1)
      return false;
    cell.xres = thumb->xres;
    cell.yres = thumb->yres;
    if (!PrenderImageI(&cell, thumb)) return false;
  } else {
    if (ir->cs.format == tnCS.format && ir->cs.dtype == tnCS.dtype)
      memcpy(tnCS.chroma, ir->cs.chroma, sizeof tnCS.chroma);
    if (!PrenderImageR(&cell, ir, 1)) return false;
  }
  // Rendering may shrink the cell to keep the aspect ratio: a 4:3 picture in slot 4 ends up as
  // 320..640 by 320..560.
  rect->xright = x + cell.xres;
  rect->ybottom = y + cell.yres;
  nextSlot++;
  return PrenderImageI(image, &cell) != 0;
}

bool PThumbImage::GetThumb(_ImgStruct *image, const _ImgRect &rect) {
  if (img.empty() || !PTcheckRect(rect, Width(), Height())) return false;
  _ImgStruct view;
  SetThumbnail(&view, rect);
  return PrenderImageI(image, &view) != 0;
}

int PThumbImage::WriteImage(const char *path) {
  if (IsEmpty()) return 0;
  _ImgWriteBuf wb{};
  wb.xres = Width();
  wb.yres = Height();
  wb.rowsize = Width() * 3;
  wb.pixAspect = 1;
  wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality;
  wb.info.quality = 75;
  wb.img = img.data();
  return IWInterfaceJPEG.WriteImage(path, &wb);
}

// --- sheets read back -----------------------------------------------------------

PThumbList::PThumbList(int id, const char *dir, int d, PThumbList *n)
    : next(n), imgID(id), denom(d) {
  snprintf(cdir, sizeof cdir, "%s", dir);
  restoreTime = 5;  // a reduced JPEG decode of one sheet: a few ticks
}

PThumbList::~PThumbList() {
  FreeMemory();
  // Unlink the chain first so that destroying it never recurses deeply.
  PThumbList *p = next;
  next = nullptr;
  while (p) {
    PThumbList *n = p->next;
    // With its link cut, the deleted node's own destructor finds no chain to walk.
    p->next = nullptr;
    delete p;
    p = n;
  }
}

bool PThumbList::RestoreMemory() {
  if (IsResident()) return true;
  char path[1024];
  PcontactName(path, sizeof path, cdir, imgID);
  _ImgReader *ir = PopenImageF(path, 1, &IRInterfaceJPEG);
  if (!ir) return false;
  // A sheet is our own quality-75 JPEG of small pictures: the plain decode
  // serves it.
  JRplainDecode(ir);
  bool ok = false;
  if (ir->pixAspect > 0.9999f && ir->pixAspect < 1.0001f) {
    oWidth = ir->xres;
    oHeight = ir->yres;
    _ImgStruct im{};
    im.xres = oWidth / denom;
    im.yres = oHeight / denom;
    im.csp = &ICS_sRGB;
    if (im.xres > 0 && im.yres > 0 && PnewImage(&im, 0)) {
      // The renderer can change the size it was given, and GetThumb's offsets rely on exactly
      // oWidth / denom by oHeight / denom, so any other result is refused.
      if (PrenderImageR(&im, ir, 1) && im.xres == oWidth / denom && im.yres == oHeight / denom) {
        // The pixels now belong to the cache object, and FreeMemory releases them.
        objCache = im.img;
        objSize = static_cast<uint32_t>(static_cast<size_t>(im.rowsize) * im.yres);
        ok = true;
      } else {
        PfreeImage(&im);
      }
    }
  }
  ir->ri->Close(ir);
  return ok;
}

void PThumbList::FreeMemory() {
  if (!IsPurgeable()) return;
  free(objCache);
  objCache = nullptr;
}

bool PThumbList::GetThumb(_ImgStruct *image, const _ImgRect &rect) {
  // This must come before the rectangle check, because loading the sheet is what sets oWidth and
  // oHeight.
  uint8_t *mem = static_cast<uint8_t *>(GetObject());
  if (!mem) return false;
  bool ok = false;
  if (PTcheckRect(rect, oWidth, oHeight)) {
    const int rowsize = (oWidth / denom) * 3;
    _ImgStruct view{};
    view.csp = &ICS_sRGB;
    view.xres = (rect.xright - rect.xleft) / denom;
    view.yres = (rect.ybottom - rect.ytop) / denom;
    view.rowsize = rowsize;
    // For a rectangle starting at 320, 320 with denom 2 on a 960-wide sheet, rowsize is 1440 and
    // the offset is 160 * 1440 + 160 * 3 = 230880.
    view.img = mem + static_cast<size_t>(rect.ytop / denom) * rowsize +
               static_cast<size_t>(rect.xleft / denom) * 3;
    ok = view.xres > 0 && view.yres > 0 && PrenderImageI(image, &view) != 0;
  }
  ReleaseObject(mem);
  return ok;
}
