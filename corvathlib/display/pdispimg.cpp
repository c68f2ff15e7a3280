/*
 * Turns one picture, named by a path or a database record, into pixels for the screen. Byte
 * pictures are kept as display-space pixels with square aspect; float pictures are kept as a
 * 16-bit log brightness plane plus an optional 3-byte chroma plane at native size, and are
 * tone-mapped on each request through the state in tms. The memory belongs to the object cache, so
 * code that touches c_img or l_img first pins it with GetPointers and then lets go with
 * FreePointers. SetImage and UpdateRec keep the record, crop and frame size in step; need2reload
 * defers a fresh decode until no view holds the memory.
 */
#include "display/pdispimg.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/bitmap.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "display/predeye.h"
#include "files/pfiles.h"
#include "image/formats/radiance/radheader.h"
#include "image/formats/radiance/radtmload.h"
#include "image/formats/radiance/resolu.h"
#include "image/formats/tiff/tifftmload.h"

namespace {

// The release routine of a view that pins the display image's memory: the
// pin lasts until the view is freed.
void FreeCacheView(void *m) {
  // GetSubimage also compares an image's release pointer with this function to recognise views it
  // handed out earlier.
  FreeCache(m);
}

// Four values describe a region, so at most 25 regions per picture are handled.
constexpr int kMaxRedEyeValues = 100;

int RedEyeValues(const DBRecord &rec, long *out) {
  const DBField &f = PDBgetField(rec, PDBFredeye);
  return f.Get(out, kMaxRedEyeValues);
}

// Compares whole fields, so a changed number of values counts as a difference too.
bool SameField(const DBRecord &a, const DBRecord &b, PDBFieldID id) {
  return PDBgetField(a, id) == PDBgetField(b, id);
}

}  // namespace

PDisplayImage::PDisplayImage() : ircd(&PDBFInfo), dispcs(ICS_sRGB) {
  reproducible = true;
  c_img.csp = &dispcs;
  l_img.csp = &ICS_Y16;
}

PDisplayImage::~PDisplayImage() {
  Free();
  DropTM();
  DropReduced();
}

// Setting tms to null matters beyond the release: a null tms is how the other methods tell a byte
// picture from a float one.
void PDisplayImage::DropTM() {
  if (tms) tmDone(tms);
  tms = nullptr;
}

// --- aspect and crop --------------------------------------------------------

void PDisplayImage::CorrectAspect(int *w, int *h) const {
  // Only one side is scaled, and it always shrinks: at pixAspect 0.5 a 100 by 80 picture becomes
  // 50 by 80, at 2 it becomes 100 by 40. Adding 0.5 rounds to the nearest pixel.
  if (pixAspect < 1)
    *w = static_cast<int>(*w * pixAspect + 0.5);
  else if (pixAspect > 1)
    *h = static_cast<int>(*h / pixAspect + 0.5);
}

// The inverse of CorrectAspect, up to rounding. At pixAspect 0.5 a width of 5 is shown as 3, which
// maps back to 6, one past the edge, so callers that index pixels must clamp the result.
void PDisplayImage::OrigAspect(int *w, int *h) const {
  if (pixAspect < 1)
    *w = static_cast<int>(*w / pixAspect + 0.5);
  else if (pixAspect > 1)
    *h = static_cast<int>(*h * pixAspect + 0.5);
}

// Sets out in native pixels in every case; the result only says whether it is smaller than the
// whole picture. The field lists left, top, right, bottom, whereas _ImgRect is initialised as
// left, right, top, bottom.
bool PDisplayImage::CropRect(_ImgRect *out) const {
  _ImgRect whole = {0, oxres, 0, oyres};
  long c[4];
  if (PDBgetField(ircd, PDBFcrop).Get(c, 4) != 4) {
    *out = whole;
    return false;
  }
  // Values outside the picture are clamped first; a crop left empty by that is ignored and the
  // whole picture used.
  _ImgRect r;
  r.xleft = static_cast<int32_t>(c[0] < 0 ? 0 : c[0]);
  r.ytop = static_cast<int32_t>(c[1] < 0 ? 0 : c[1]);
  r.xright = static_cast<int32_t>(c[2] > oxres ? oxres : c[2]);
  r.ybottom = static_cast<int32_t>(c[3] > oyres ? oyres : c[3]);
  if (r.xright <= r.xleft || r.ybottom <= r.ytop) {
    *out = whole;
    return false;
  }
  *out = r;
  return !(r.xleft == 0 && r.ytop == 0 && r.xright == oxres && r.ybottom == oyres);
}

// Maps a rectangle of the cropped, aspect-corrected frame to native pixels of the full picture.
// With pixAspect 0.5 and a crop starting at x = 100, columns 10 to 20 become 20 to 40 and then 120
// to 140. The load comes first because decoding sets the true size and pixAspect. The result is
// not clamped.
bool PDisplayImage::GetOrigRect(_ImgRect *out, const _ImgRect *r) {
  if (!CheckLoad()) return false;
  _ImgRect crop;
  CropRect(&crop);
  if (!r) {
    *out = crop;
    return true;
  }
  int x0 = r->xleft, y0 = r->ytop, x1 = r->xright, y1 = r->ybottom;
  OrigAspect(&x0, &y0);
  OrigAspect(&x1, &y1);
  out->xleft = x0 + crop.xleft;
  out->ytop = y0 + crop.ytop;
  out->xright = x1 + crop.xleft;
  out->ybottom = y1 + crop.ytop;
  return true;
}

// --- opening and closing -----------------------------------------------------

bool PDisplayImage::SetImage(const char *path) {
  CloseImage(false);
  DBRecord rec(&PDBFInfo);
  PgrokFile(&rec, path);
  return SetImage(rec);
}

bool PDisplayImage::SetImage(const DBRecord &rec) {
  // The caller may pass this object's own record; closing the image first would wipe it before it
  // could be read.
  if (&rec != &ircd) {
    CloseImage(false);
    ircd = rec;
  }
  const long w = PDBgetField(ircd, PDBFxsize).GetInt();
  const long h = PDBgetField(ircd, PDBFysize).GetInt();
  if (PDBgetField(ircd, PDBFfile).GetNV() == 0 || PDBgetField(ircd, PDBFlocation).GetNV() == 0 ||
      w <= 0 || h <= 0) {
    if (!quiet) DMESSAGE(DMCdata, "Cannot parse image file");
    ircd = DBRecord(&PDBFInfo);
    oxres = oyres = 0;
    return false;
  }
  oxres = static_cast<int>(w);
  oyres = static_cast<int>(h);
  // Passing the object's own record skips the comparison with the old values and just recomputes
  // the frame size.
  UpdateRec(ircd);
  return true;
}

// Takes over rec and does the least work its differences allow: a new crop or orientation needs no
// decode, added red-eye regions are painted into the present pixels, and removed regions or a
// different file force a reload. Returns whether something that affects the display changed.
bool PDisplayImage::UpdateRec(const DBRecord &rec) {
  bool changed = false;
  if (&rec != &ircd) {
    changed = !SameField(rec, ircd, PDBForient) || !SameField(rec, ircd, PDBFflip) ||
              !SameField(rec, ircd, PDBFcrop);
    long have[kMaxRedEyeValues], want[kMaxRedEyeValues];
    const int nhave = RedEyeValues(ircd, have);
    const int nwant = RedEyeValues(rec, want);
    // Painted-over pixels cannot be restored in place, so fewer red-eye values than before call
    // for a new decode, as does a changed hash or byte count.
    if (nwant < nhave || !SameField(rec, ircd, PDBFhashval) || !SameField(rec, ircd, PDBFnbytes)) {
      need2reload = true;
      DropTM();
      changed = true;
    }
    if (nwant > nhave && !need2reload) {
      if (IsResident() && GetPointers()) {
        // Must run before ircd takes rec's values: the number of regions already applied is read
        // from the old ircd.
        RemoveRedEye(&rec);
        FreePointers();
      } else if (!InUse()) {
        // A swapped copy predates the new regions: rebuild from the file,
        // which applies them all.
        Free();
      }
      DropReduced();  // red eyes are removed from full decodes only
      changed = true;
    }
    ircd = rec;
  }
  // The frame that callers address, ior.xres by ior.yres, derives from the crop after aspect
  // correction, so both must be settled before the size is set.
  _ImgRect crop;
  CropRect(&crop);
  int fw = crop.xright - crop.xleft, fh = crop.ybottom - crop.ytop;
  CorrectAspect(&fw, &fh);
  ior.SetRecord(&ircd);
  ior.SetOrigSize(fw, fh);
  // The histogram describes the brightness of the old crop. Clearing it makes the next MapSubimage
  // gather a new one and recompute the mapping.
  if (tms && changed) {
    tmPush(tms);
    tmClearHisto();
    tmPull(tms);
  }
  return changed;
}

// The cloz callback may refuse the close by returning false, unless force is set; it is called in
// either case. It runs while the record is still intact, so that it can look up the file.
bool PDisplayImage::CloseImage(bool force) {
  if (!Ready()) return true;
  if (cloz && !cloz(this, force) && !force) return false;
  if (!InUse()) Free();
  DropTM();
  DropReduced();
  kind_ = Kind::unknown;
  ior = POrient();
  ircd = DBRecord(&PDBFInfo);
  oxres = oyres = 0;
  need2reload = false;
  return true;
}

// Has the signature CloseImage expects of cloz. A file that cannot be deleted gives a warning but
// never holds up the close.
bool PDeleteTempImage(PDisplayImage *img, bool force) {
  (void)force;
  char path[2048];
  if (PcurrentFile(path, sizeof path, img->GetRec()) && unlink(path) != 0)
    DMESSAGEF(DMCwarning, "Cannot delete temp image '%s'", path);
  return true;
}

// --- decoding ----------------------------------------------------------------

bool PDisplayImage::NewOriginal() {
  // Decodes the file and leaves the pixels in objCache and objSize. Byte data is rendered straight
  // into the display space; float data goes through LoadHDR. Other layouts fail with a message
  // unless quiet.
  if (!Ready()) return false;
  _ImgReader *ir = PopenImageD(ircd, quiet);
  if (!ir) return false;
  // The file's own size replaces the one in the record, and the frame is recomputed at once
  // because crop and aspect depend on it.
  oxres = ir->xres;
  oyres = ir->yres;
  pixAspect = ir->pixAspect > 0 ? ir->pixAspect : 1;
  UpdateRec(ircd);
  bool ok = false;
  if (ir->cs.dtype == IDTubyte && (ir->cs.format == IPFrgb || ir->cs.format == IPFy)) {
    _ImgStruct img{};
    img.xres = ir->xres;
    img.yres = ir->yres;
    CorrectAspect(&img.xres, &img.yres);
    img.csp = &dispcs;
    ok = PrenderImageR(&img, ir, quiet) != 0;
    if (ok) {
      // FreeOriginal releases the block with free, so the renderer must have allocated it that
      // way.
      DASSERT(img.frei == free);
      img.frei = nullptr;  // the cache owns the memory now
      objCache = img.img;
      objSize = static_cast<uint32_t>(static_cast<int64_t>(img.rowsize) * img.yres);
      // Red-eye removal paints through c_img, which therefore has to describe the new, uncropped
      // pixels before the call.
      c_img = img;
      c_img.csp = &dispcs;
      cropView_ = false;
      if (ir->cs.format == IPFrgb) RemoveRedEye(static_cast<const DBRecord *>(nullptr));
    }
    lossy = !strcmp(ir->ri->suffixList, IRInterfaceJPEG.suffixList);
    kind_ = lossy ? Kind::reducible : Kind::bytes;
  } else if (ir->cs.dtype == IDTfloat) {
    if (quiet) newTMflags |= tmfQuiet;
    // newTMflags outlives a single picture, so a colour picture has to clear the gray flag an
    // earlier one may have left.
    if (ir->cs.format == IPFy)
      newTMflags |= tmfGray;
    else if (ir->cs.format == IPFrgb || ir->cs.format == IPFxyz)
      newTMflags &= ~tmfGray;
    if (ir->cs.format == IPFy || ir->cs.format == IPFrgb || ir->cs.format == IPFxyz) {
      ok = LoadHDR(ir);
      if (ok && ir->cs.format == IPFrgb) RemoveRedEye(static_cast<const DBRecord *>(nullptr));
      lossy = true;
      kind_ = Kind::floats;
    } else if (!quiet) {
      DMESSAGE(DMCdata, "Unsupported image data format");
    }
  } else if (!quiet) {
    DMESSAGE(DMCdata, "Unsupported image data format");
  }
  ir->ri->Close(ir);
  // Renders come from the full picture from now on.
  if (ok) DropReduced();
  return ok;
}

void PDisplayImage::FreeOriginal() {
  free(objCache);
  objCache = nullptr;
}

// Builds a new tone-mapping state and fills the planes, by a direct loader where one applies,
// otherwise record by record. The tm calls without a state argument work on the library's current
// state, which tmInit makes the new one; tmPull takes it off again once the planes are complete.
// Each failure after tmInit drops the state, so tms is never left without planes.
bool PDisplayImage::LoadHDR(_ImgReader *ir) {
  if (ir->cs.dtype != IDTfloat) return false;
  DropTM();
  DASSERT(c_img.csp != nullptr);
  // The state keeps pointers to its primaries: they live in this object.
  memcpy(dprims_, dispcs.chroma, sizeof dprims_);
  tms = tmInit(newTMflags, dprims_, dispcs.gamma);
  if (!tms) {
    if (!quiet) DMESSAGEF(DMCdata, "Cannot set tone-mapping for '%s'", ir->file);
    return false;
  }
  if (LoadHDRspecial(ir)) {
    tmPull(tms);
    return true;
  }
  // The luminance scale comes from the record, else from the file, else it is 100. Only a value
  // found in the file is written back to the record.
  double sf = PDBgetField(ircd, PDBFstonits).GetFloat();
  if (!(sf > 0)) {
    _ImgInfo info{};
    if (ir->ri->GetInfo && ir->ri->GetInfo(ir, &info) == IREnone && (info.flags & IIFstonits) &&
        info.stonits > 0) {
      sf = info.stonits;
      ircd.SetField(PDBFstonits, static_cast<float>(sf));
    } else {
      sf = 100;
    }
  }
  // A null primaries pointer tells the library that the input is CIE XYZ. Other primaries are
  // copied into this object, since the reader is closed while the state lives on.
  RGBPRIMP iprims = nullptr;
  if (ir->cs.format != IPFxyz) {
    memcpy(iprims_, ir->cs.chroma, sizeof iprims_);
    iprims = iprims_;
  }
  if (tmSetSpace(iprims, sf) != tmErrNone) {
    if (!quiet) DMESSAGEF(DMCdata, "Cannot set color space for '%s'", ir->file);
    DropTM();
    return false;
  }
  DASSERT(objCache == nullptr);
  const bool gray = (newTMflags & tmfGray) != 0;
  const size_t npix = static_cast<size_t>(ir->xres) * ir->yres;
  // One block holds both planes: 2 bytes of brightness per pixel, then 3 of chroma unless gray. A
  // 100 by 50 colour picture takes 10000 + 15000 = 25000 bytes, with chroma starting at byte
  // 10000.
  const size_t bytes = npix * 2 + (gray ? 0 : npix * 3);
  uint8_t *mem = static_cast<uint8_t *>(CACHE_MALLOC(bytes));
  if (!mem) {
    DropTM();
    return false;
  }
  TMbright *lp = reinterpret_cast<TMbright *>(mem);
  uint8_t *cp = gray ? nullptr : mem + npix * 2;
  // Native records, first to last, each converted row by row.
  bool ok = true;
  _ImgRect r = ir->fr;
  float *row = nullptr;
  // The reader names the next record in ir->nr; an empty rectangle or one outside the picture ends
  // the loop.
  while (ok && r.xleft >= 0 && r.ytop >= 0 && r.xright <= ir->xres && r.ybottom <= ir->yres &&
         r.xleft < r.xright && r.ytop < r.ybottom) {
    _ImgReadBuf rb{};
    rb.cs = ir->cs;
    rb.r = r;
    rb.subsample = 1;
    if (ir->ri->ReadRec(ir, &rb) != IREnone) {
      if (!quiet) PreportReaderErr(ir);
      free(rb.buf);
      ok = false;
      break;
    }
    const int w = rb.r.xright - rb.r.xleft;
    const int ncomp = ir->cs.format == IPFy ? 1 : 3;
    row = static_cast<float *>(rb.buf ? static_cast<void *>(rb.buf) : nullptr);
    // Rows are placed by rb.r as it stands after the read, so records may come in any order and
    // need not span the full width.
    for (int y = rb.r.ytop; ok && y < rb.r.ybottom; y++) {
      const float *src = row + static_cast<size_t>(y - rb.r.ytop) * w * ncomp;
      TMbright *ldst = lp + static_cast<size_t>(y) * ir->xres + rb.r.xleft;
      int rc;
      if (ncomp == 1) {
        rc = tmCvGrays(ldst, src, w);
      } else {
        uint8_t *cdst = cp ? cp + (static_cast<size_t>(y) * ir->xres + rb.r.xleft) * 3 : nullptr;
        rc = tmCvColors(ldst, cdst, reinterpret_cast<const COLOR *>(src), w);
      }
      if (rc != tmErrNone) {
        if (!quiet) DMESSAGEF(DMCdata, "Cannot map luminances in HDR image '%s'", ir->file);
        ok = false;
      }
    }
    free(rb.buf);
    r = ir->nr;
  }
  if (!ok) {
    free(mem);
    DropTM();
    return false;
  }
  objCache = mem;
  objSize = static_cast<uint32_t>(bytes);
  chroma_ = cp != nullptr;
  SetFullPlanes();
  tmPull(tms);
  return true;
}

// Loads Radiance pictures and log-encoded TIFF files directly into planes. False also means that
// no direct loader applies, and LoadHDR then reads the picture through its reader with the same
// state.
bool PDisplayImage::LoadHDRspecial(_ImgReader *ir) {
  TMbright *lp = nullptr;
  uint8_t *cp = nullptr;
  int xr = 0, yr = 0;
  const bool gray = (newTMflags & tmfGray) != 0;
  // The loaders allocate for themselves, so room in the cache is made beforehand: 2 bytes per
  // pixel for gray, 5 with chroma.
  const size_t need = static_cast<size_t>(ir->xres) * ir->yres * (gray ? 2 : 5);
  if (ir->ri == &IRInterfaceRad) {
    FILE *fp = fopen(ir->file, "rb");
    if (!fp) return false;
    // Only pictures in the standard orientation ("-Y N +X M") load straight
    // into planes.
    int sx = 0, sy = 0;
    if (getheader(fp, nullptr, nullptr) < 0 || fgetresolu(&sx, &sy, fp) != (YMAJOR | YDECR)) {
      fclose(fp);
      return false;
    }
    CacheObject::tab.MakeRoom(need);
    // The header was read only to check the orientation; the loader expects the stream at its
    // start.
    rewind(fp);
    const int rc = tmLoadPicture(&lp, gray ? nullptr : &cp, &xr, &yr, ir->file, fp);
    fclose(fp);
    if (rc != tmErrNone) return false;
  } else if (ir->encoding &&
             (!strcmp(ir->encoding, "RLE-Log Luv") || !strcmp(ir->encoding, "24-bit-Log Luv") ||
              !strcmp(ir->encoding, "RLE-Log luminance"))) {
    CacheObject::tab.MakeRoom(need);
    if (tmLoadTIFF(&lp, gray ? nullptr : &cp, &xr, &yr, ir->file, nullptr) != tmErrNone)
      return false;
  } else {
    return false;
  }
  DASSERT(xr == ir->xres && yr == ir->yres);
  const size_t npix = static_cast<size_t>(xr) * yr;
  const size_t bytes = npix * 2 + (cp ? npix * 3 : 0);
  // The brightness block is grown to take the chroma behind it, giving the same layout as LoadHDR.
  // When realloc fails the old block is still valid and has to be freed.
  uint8_t *mem = static_cast<uint8_t *>(realloc(lp, bytes));
  if (!mem) {
    free(lp);
    free(cp);
    return false;
  }
  if (cp) {
    memcpy(mem + npix * 2, cp, npix * 3);
    free(cp);
  } else if (!gray) {
    // A loader that gave no chroma: the picture is shown in gray.
    newTMflags |= tmfGray;
  }
  objCache = mem;
  objSize = static_cast<uint32_t>(bytes);
  chroma_ = bytes > npix * 2;
  SetFullPlanes();
  return true;
}

// Points l_img and c_img at the full, uncropped planes of objCache. An object no larger than its
// brightness plane has no chroma, which a null c_img.img records.
void PDisplayImage::SetFullPlanes() {
  uint8_t *base = static_cast<uint8_t *>(objCache);
  const size_t lbytes = static_cast<size_t>(oxres) * oyres * 2;
  l_img = _ImgStruct{oxres, oyres, &ICS_Y16, oxres * 2, nullptr, base};
  c_img = _ImgStruct{oxres,     oyres,   &dispcs,
                     oxres * 3, nullptr, objSize > lbytes ? base + lbytes : nullptr};
  cropView_ = false;
}

// --- pinning -------------------------------------------------------------------

bool PDisplayImage::GetPointers() {
  // Pins the pixels and aims c_img, and l_img for float pictures, at the cropped area. After
  // success the caller must call FreePointers once; pinned_ remembers a single pin, so pairs are
  // not to be nested.
  if (!Ready()) return false;
  // Only a chroma plane depends on the display primaries and the mesopic
  // flag; a gray state has no display primaries of its own (LogL input
  // leaves them null) and its brightness plane stays valid.
  if (tms && chroma_ && !need2reload) {
    bool primsDiffer = false;
    for (int i = 0; i < 4 && !primsDiffer; i++)
      primsDiffer =
          tms->monpri[i][0] != dispcs.chroma[i][0] || tms->monpri[i][1] != dispcs.chroma[i][1];
    if (((tms->flags ^ newTMflags) & tmfMesopic) || primsDiffer) need2reload = true;
  }
  if (need2reload) {
    // Memory that a view still refers to cannot be replaced. The old pixels are then used on, and
    // need2reload stays set for a later call.
    if (InUse()) {
      DMESSAGE(DMCparameter, "Cannot reload image -- active reference");
    } else {
      Free();
      DropTM();
      need2reload = false;
    }
  }
  uint32_t size = 0;
  void *mem = GetObject(&size);
  if (!mem) return false;
  pinned_ = mem;
  // Read only after the object is in memory, because a decode can change oxres, oyres and
  // pixAspect.
  _ImgRect crop;
  const bool cropped = CropRect(&crop);
  uint8_t *base = static_cast<uint8_t *>(mem);
  if (tms) {
    _ImgStruct l{oxres, oyres, &ICS_Y16, oxres * 2, nullptr, base};
    _ImgStruct c{};
    const size_t lbytes = static_cast<size_t>(oxres) * oyres * 2;
    if (size > lbytes) c = _ImgStruct{oxres, oyres, &dispcs, oxres * 3, nullptr, base + lbytes};
    // Float planes are stored at native size, so the crop applies to them as it is.
    if (cropped) {
      if (!PsetSubimage(&l_img, &l, &crop) || (c.img && !PsetSubimage(&c_img, &c, &crop)))
        DMESSAGE(DMCassert, "PsetSubimage failed!");
      if (!c.img) c_img.img = nullptr;
    } else {
      l_img = l;
      c_img = c.img ? c : _ImgStruct{oxres, oyres, &dispcs, oxres * 3, nullptr, nullptr};
    }
  } else {
    // Byte pixels were stored with the aspect already corrected, so the full size and the crop
    // must be converted in the same way before the rows are addressed.
    int w = oxres, h = oyres;
    CorrectAspect(&w, &h);
    _ImgStruct c{w, h, &dispcs, w * ImgPixelSize(&dispcs), nullptr, base};
    l_img.img = nullptr;
    if (cropped) {
      _ImgRect r = crop;
      CorrectAspect(&r.xleft, &r.ytop);
      CorrectAspect(&r.xright, &r.ybottom);
      if (r.xright > w) r.xright = w;
      if (r.ybottom > h) r.ybottom = h;
      if (!PsetSubimage(&c_img, &c, &r)) DMESSAGE(DMCassert, "PsetSubimage failed!");
    } else {
      c_img = c;
    }
  }
  c_img.csp = &dispcs;
  cropView_ = cropped;
  return true;
}

void PDisplayImage::FreePointers() {
  if (pinned_) ReleaseObject(pinned_);
  // Unpinned memory may be moved or dropped by the cache, so no plane pointer may outlast the pin.
  pinned_ = nullptr;
  l_img.img = nullptr;
  c_img.img = nullptr;
}

// Makes sure the picture has been decoded, so that its size, aspect and tone-mapping state are
// known, without keeping it pinned.
bool PDisplayImage::CheckLoad() {
  if (!Ready()) return false;
  if (need2reload && !InUse()) {
    Free();
    DropTM();
    need2reload = false;
  }
  if (!IsResident()) {
    if (!GetPointers()) return false;
    FreePointers();
  }
  return true;
}

// --- display space and mappings --------------------------------------------------

bool PDisplayImage::SetDisplaySpace(const _ImgColorSpace *csp, double dyn, double lmax) {
  // Only the pixel type has to match the present space. For float pictures with chroma,
  // GetPointers notices new primaries and asks for a reload. A dyn of 2 or less, or an lmax of 1
  // or less, leaves the present setting.
  if (!csp || !PmatchColorSpace(csp, &dispcs, PICMptype)) return false;
  dispcs = *csp;
  if (dyn > 2) dynrange = dyn;
  if (lmax > 1) dlmax = lmax;
  return true;
}

bool PDisplayImage::SetFixedLinear(double m) {
  if (!GetPointers()) return false;
  if (!tms) {
    FreePointers();
    return false;
  }
  // Storing the flags and filling a missing histogram keep the fixed mapping in force: MapSubimage
  // computes a mapping of its own when the flags differ from newTMflags or there is no histogram.
  tms->flags = newTMflags;
  bool ok = tmPush(tms) == tmErrNone;
  if (ok && !tms->histo) {
    for (int y = 0; ok && y < l_img.yres; y++)
      ok = tmAddHisto(reinterpret_cast<const TMbright *>(l_img.img +
                                                         static_cast<int64_t>(y) * l_img.rowsize),
                      l_img.xres, 1) == tmErrNone;
  }
  if (ok) ok = tmFixedMapping(m, dispcs.gamma) == tmErrNone;
  tmPull(tms);
  FreePointers();
  if (!ok && !quiet) DMESSAGE(DMCwarning, "Cannot set fixed linear tone-mapping");
  return ok;
}

// The factor from scene luminance to linear display output, taken at the first brightness step
// mapped to 128 or more. With v = 128, mongam 2.2, b = 0 and inpsf 100, the output is (128.5 /
// 256)^2.2, about 0.22, the luminance is 1 / 100, and the factor is about 22. Without a mapping it
// is 1.
double PDisplayImage::GetMultiplier(const tmStruct *t) {
  if (!t || !t->lumap) return 1;
  int b = t->mbrmin;
  while (b < t->mbrmax && t->lumap[b - t->mbrmin] < 128) b++;
  const double v = t->lumap[b - t->mbrmin];
  return std::pow((v + 0.5) / 256, t->mongam) / (std::exp(b / 128.0) / t->inpsf);
}

double PDisplayImage::GetMultiplier() {
  return CheckLoad() ? GetMultiplier(tms) : 0;
}

// Fills dst with rectangle r of the frame, or the whole frame when r is null. The pixel type must
// match the display's; other colour-space differences only give a warning. A reduced copy is tried
// first, then a byte picture is shared or filtered, and a float picture is tone-mapped.
bool PDisplayImage::GetSubimage(_ImgStruct *dst, const _ImgRect *r, double *mult) {
  if (!dst || !Ready()) return false;
  if (!dst->csp || !PmatchColorSpace(dst->csp, &dispcs, PICMptype)) {
    if (!quiet) DMESSAGE(DMCparameter, "Request for illegal pixel type");
    return false;
  }
  if (!PmatchColorSpace(dst->csp, &dispcs, PICMall) && !quiet)
    DMESSAGE(DMCwarning, "Non-matching color space request");
  bool served = false;
  if (ServeReduced(dst, r ? *r : _ImgRect{0, ior.xres, 0, ior.yres}, &served)) {
    if (served && mult) *mult = 1;
    return served;
  }
  if (!GetPointers()) return false;
  const _ImgRect frame = {0, ior.xres, 0, ior.yres};
  const _ImgRect rect = r ? *r : frame;
  // A caller that asks for the multiplier of a part of the frame gets that part mapped by its own
  // histogram; otherwise the mapping of the whole crop is used.
  const bool local =
      r && mult &&
      (rect.xright - rect.xleft < frame.xright || rect.ybottom - rect.ytop < frame.ybottom);
  if (!tms) {
    // An earlier view of this picture held by dst is let go first.
    if (dst->img && dst->frei == FreeCacheView) {
      PfreeImage(dst);
      dst->frei = nullptr;
    }
    // An empty dst of exactly the requested size gets a view into the cached pixels instead of a
    // copy. Any other dst is filled by filtering to its size.
    if (!dst->img && dst->xres == rect.xright - rect.xleft &&
        dst->yres == rect.ybottom - rect.ytop) {
      const _ImgColorSpace *want = dst->csp;
      if (!PsetSubimage(dst, &c_img, &rect)) {
        DMESSAGE(DMCparameter, "PsetSubimage failed!");
        FreePointers();
        return false;
      }
      // Puts the caller's own colour space pointer back, so that dst does not depend on one held
      // by this object.
      dst->csp = want;
      // The view keeps a pin of its own, released when dst is freed.
      GetObject();
      dst->frei = FreeCacheView;
      FreePointers();
      if (mult) *mult = 1;
      return true;
    }
    _ImgStruct view{};
    const bool ok = PsetSubimage(&view, &c_img, &rect) && PboxfiltImage(dst, &view);
    FreePointers();
    if (mult) *mult = 1;
    return ok;
  }
  const bool ok = MapSubimage(dst, rect, local ? mult : nullptr);
  if (ok && mult && !local) *mult = GetMultiplier(tms);
  FreePointers();
  return ok;
}

// Tone-maps r at native resolution, into dst itself when the sizes agree, otherwise into a
// temporary image that is then filtered to dst's size. A non-null mult asks for a mapping made
// from r alone. The caller must hold the pin.
bool PDisplayImage::MapSubimage(_ImgStruct *dst, const _ImgRect &r, double *mult) {
  if (!dst || !l_img.img || !tms || r.xleft < 0 || r.xleft >= r.xright || r.xright > ior.xres ||
      r.ytop < 0 || r.ytop >= r.ybottom || r.ybottom > ior.yres)
    return false;
  int x0 = r.xleft, y0 = r.ytop, x1 = r.xright, y1 = r.ybottom;
  OrigAspect(&x0, &y0);
  OrigAspect(&x1, &y1);
  // Rounding in OrigAspect can land one pixel past the plane.
  if (x1 > l_img.xres) x1 = l_img.xres;
  if (y1 > l_img.yres) y1 = l_img.yres;
  if (x1 <= x0 || y1 <= y0) return false;
  const int w = x1 - x0, h = y1 - y0;
  if (!PnewImage(dst, 0)) return false;
  _ImgStruct tmp{};
  _ImgStruct *out = dst;
  if (dst->xres != w || dst->yres != h) {
    tmp.xres = w;
    tmp.yres = h;
    tmp.csp = dst->csp;
    if (!PnewImage(&tmp, 0)) return false;
    out = &tmp;
  }
  if (tmPush(tms) != tmErrNone) {
    if (!quiet) DMESSAGE(DMCdata, "Cannot install tone-mapping");
    PfreeImage(&tmp);
    return false;
  }
  bool ok = true;
  auto lrow = [&](int y) {
    return reinterpret_cast<const TMbright *>(l_img.img + static_cast<int64_t>(y) * l_img.rowsize);
  };
  if (!tms->histo || mult) {
    tmClearHisto();
    const int hx0 = mult ? x0 : 0, hx1 = mult ? x1 : l_img.xres;
    const int hy0 = mult ? y0 : 0, hy1 = mult ? y1 : l_img.yres;
    for (int y = hy0; ok && y < hy1; y++) ok = tmAddHisto(lrow(y) + hx0, hx1 - hx0, 1) == tmErrNone;
    if (ok) {
      tms->flags = newTMflags;
      ok = tmComputeMapping(dispcs.gamma, dynrange, dlmax) == tmErrNone;
    }
  } else if (tms->flags != newTMflags || !tms->lumap) {
    // The histogram still holds; only the mapping is missing or was made with other flags.
    tms->flags = newTMflags;
    ok = tmComputeMapping(dispcs.gamma, dynrange, dlmax) == tmErrNone;
  }
  const int ps = ImgPixelSize(out->csp);
  for (int y = 0; ok && y < h; y++) {
    uint8_t *orow = out->img + static_cast<int64_t>(y) * out->rowsize;
    const uint8_t *crow =
        c_img.img ? c_img.img + static_cast<int64_t>(y + y0) * c_img.rowsize + 3 * x0 : nullptr;
    ok = tmMapPixels(orow, lrow(y + y0) + x0, crow, w) == tmErrNone;
    // Without chroma the mapping writes one byte per pixel; the row is then widened in place to
    // three.
    if (ok && !crow && ps == 3) PgetRGB24fromY8(orow, orow, w);
  }
  if (ok && mult) {
    *mult = GetMultiplier(tms);
    // This histogram covers only r, so it must not serve the next request for the whole picture.
    tmClearHisto();
  }
  tmPull(tms);
  if (ok && out == &tmp) ok = PboxfiltImage(dst, &tmp) != 0;
  PfreeImage(&tmp);
  if (!ok) {
    if (!quiet) DMESSAGE(DMCdata, "Cannot map HDR pixels in MapSubimage");
    // The state stays usable: a later request rebuilds its histogram.
    tmPush(tms);
    tmClearHisto();
    tmPull(tms);
    PfreeImage(dst);
  }
  return ok;
}

// For float pictures, the mean of exp(brightness / 128) over r. For byte pictures, an estimate
// from squared channel values, scaled by the record's stonits when that is positive. Returns 0
// when nothing could be averaged.
double PDisplayImage::AvgLuminance(const _ImgRect &r) {
  if (!GetPointers()) return 0;
  double sum = 0;
  long n = 0;
  if (!tms) {
    _ImgStruct v{};
    if (PsetSubimage(&v, &c_img, &r) && ImgPixelSize(v.csp) == 3) {
      for (int y = 0; y < v.yres; y++) {
        const uint8_t *p = v.img + static_cast<int64_t>(y) * v.rowsize;
        for (int x = 0; x < v.xres; x++, p += 3)
          sum += (54.0 * p[0] * p[0] + 183.0 * p[1] * p[1] + 18.0 * p[2] * p[2]);
      }
      n = static_cast<long>(v.xres) * v.yres;
      // The weights 54, 183 and 18 add up to 255, so a white pixel contributes 255 * 255 * 255 and
      // comes out as exactly 1.
      sum /= 255.0 * 255.0 * 255.0;
      const double sf = PDBgetField(ircd, PDBFstonits).GetFloat();
      if (sf > 0) sum *= sf;
    }
  } else if (r.xleft >= 0 && r.ytop >= 0 && r.xright <= ior.xres && r.ybottom <= ior.yres &&
             r.xleft < r.xright && r.ytop < r.ybottom) {
    int x0 = r.xleft, y0 = r.ytop, x1 = r.xright, y1 = r.ybottom;
    OrigAspect(&x0, &y0);
    OrigAspect(&x1, &y1);
    if (x1 > l_img.xres) x1 = l_img.xres;
    if (y1 > l_img.yres) y1 = l_img.yres;
    for (int y = y0; y < y1; y++) {
      const TMbright *lp =
          reinterpret_cast<const TMbright *>(l_img.img + static_cast<int64_t>(y) * l_img.rowsize);
      for (int x = x0; x < x1; x++) sum += std::exp(lp[x] / 128.0);
    }
    n = static_cast<long>(x1 - x0) * (y1 - y0);
  }
  FreePointers();
  return n > 0 ? sum / n : 0;
}

// --- red eyes ------------------------------------------------------------------

void PDisplayImage::RemoveRedEye(const DBRecord *rec) {
  long vals[kMaxRedEyeValues];
  int n, skip = 0;
  if (rec && rec != &ircd) {
    long have[kMaxRedEyeValues];
    skip = RedEyeValues(ircd, have);
    n = RedEyeValues(*rec, vals);
  } else {
    n = RedEyeValues(ircd, vals);
  }
  n -= skip;
  redEyeCounts_.clear();
  if (n <= 0) return;
  if (n % 4) {
    DMESSAGE(DMCwarning, "Bad red-eye parameter count");
    return;
  }
  for (int i = 0; i < n; i += 4) redEyeCounts_.push_back(RemoveRedEye(vals + skip + i));
}

// The rectangle is left, top, right, bottom in native pixels of the full picture. It is shifted by
// the crop when c_img shows only the crop, then aspect-corrected for byte pictures, whose pixels
// are stored that way. Returns what PfindRedEye reports, 0 when nothing was changed.
int PDisplayImage::RemoveRedEye(const long *rect) {
  if (!c_img.img) return 0;
  long x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
  _ImgRect crop;
  if (cropView_ && CropRect(&crop)) {
    x0 -= crop.xleft;
    x1 -= crop.xleft;
    y0 -= crop.ytop;
    y1 -= crop.ytop;
  }
  if (!tms) {
    int ax = static_cast<int>(x0), ay = static_cast<int>(y0), bx = static_cast<int>(x1),
        by = static_cast<int>(y1);
    CorrectAspect(&ax, &ay);
    CorrectAspect(&bx, &by);
    x0 = ax, y0 = ay, x1 = bx, y1 = by;
  }
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > c_img.xres) x1 = c_img.xres;
  if (y1 > c_img.yres) y1 = c_img.yres;
  if (x1 <= x0 || y1 <= y0) return 0;
  const double frame = static_cast<double>(ior.xres) * ior.yres;
  // A region may cover at most 1/64 of the frame: in a 1600 by 1200 frame 200 by 150 pixels just
  // pass, 200 by 151 are refused.
  if (frame < 64.0 * (x1 - x0) * (y1 - y0)) {
    DMESSAGE(DMCwarning, "Region too large for red-eye removal");
    return 0;
  }
  _ImgStruct view{};
  const _ImgRect r = {static_cast<int32_t>(x0), static_cast<int32_t>(x1), static_cast<int32_t>(y0),
                      static_cast<int32_t>(y1)};
  if (!PsetSubimage(&view, &c_img, &r)) return 0;
  // Only the view is relabelled as sRGB for the detector; c_img keeps its colour space. The view
  // shares c_img's memory, so neutralizing it alters the cached pixels.
  view.csp = &ICS_sRGB;
  ABitMap2 map;
  const int n = PfindRedEye(&map, &view);
  if (n == 0) return 0;
  PneutralizeRedEye(&view, map);
  FreeFile();
  return n;
}
