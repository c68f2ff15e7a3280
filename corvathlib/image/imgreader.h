// The reader interface through which every picture file format is read, the
// registry of readers keyed by file-name suffix, and rendering of a reader's
// picture into an image.
//
// Reader contract (every format reader keeps it; the core relies on it):
//  1. Open returns null, without a message, when the file cannot be opened
//     as this format at all. Otherwise it returns a reader with ri, file,
//     xres, yres, pixAspect, cs, encoding, fr and nr set. If something went
//     wrong after the reader existed, errCode and errMsg say what; such a
//     reader is unusable and must be closed.
//  2. Each operation sets errCode (and errMsg on failure) and returns it.
//     A ReadRec that allocated buf and then fails leaves buf set for the
//     caller to free (it never frees it and leaves the pointer behind).
//  3. ReadRec checks the rectangle (non-empty, inside the picture) and
//     subsample (at least 1); a bad request fails with IREunknown.
//  4. A reader that cannot deliver the requested cs copies its native cs
//     into the request and proceeds as if no buffer had been given.
//  5. Without a buffer, the reader reads only the natural record (scanline,
//     strip or tile) holding the rectangle's top-left corner, sets r to the
//     rectangle it delivers from that record (at least one subsample step
//     each way), allocates buf with malloc and leaves it to the caller (a
//     reader may instead allocate for and fill the whole rectangle, leaving
//     r unchanged). With a buffer, the whole rectangle is filled. Reading
//     record by record from fr, continuing from nr, visits the records in
//     file order.
//  6. A reduction by s delivers one pixel per s x s area. Callers pass
//     rectangles whose left and top edges are multiples of s.
//  7. A request for 24-bit RGB (or 8-bit gray, where offered) from
//     high-dynamic-range data is tone-mapped with the parameters last given
//     to ToneMapping.
//  8. GetThumbnail fills the caller's image (whose csp the caller sets to a
//     24-bit RGB space) with a preview from the file, allocating its pixels
//     (frei set); a file without one fails with IREunsupported, "no
//     thumbnail".
//  9. Close accepts a reader in any state.
//
// Delivered data are (r.xright/s - r.xleft/s) x (r.ybottom/s - r.ytop/s)
// pixels of cs (integer divisions), packed row after row, top row first.
#ifndef OSTRAVUE_IMGREADER_H
#define OSTRAVUE_IMGREADER_H

#include "image/pimage.h"

struct _ImgReaderInterface;

// The state every reader starts with; format readers extend it with their
// own fields after these.
struct _ImgReader {
  const _ImgReaderInterface *ri;  // the interface that opened it
  char file[1024];                // path of the open file
  int32_t xres, yres;             // picture size in pixels
  float pixAspect;                // pixel width over pixel height
  _ImgColorSpace cs;              // native encoding of the file's pixels
  const char *encoding;           // e.g. "RLE RGBE", or null
  _ImgRect fr;                    // rectangle of the file's first record
  _ImgRect nr;                    // what a read without a buffer delivers next
  ImgReadErr errCode;             // result of the last operation
  char errMsg[256];               // detail text of the last error
};

// One read request.
struct _ImgReadBuf {
  _ImgColorSpace cs;  // wanted; replaced by what is delivered
  _ImgRect r;         // wanted, in picture pixels; may shrink to what is delivered
  int32_t subsample;  // reduction in each direction; 1 for all pixels
  uint8_t *buf;       // destination, or null: the reader allocates (caller frees)
};

// One file format's reader: a table of operations.
struct _ImgReaderInterface {
  // Format name and file-name suffixes separated by dots ("TIFF.tif"); every
  // word, the name included, is a suffix the format answers to.
  const char *suffixList;
  _ImgReader *(*Open)(const char *fname);
  ImgReadErr (*NextImage)(_ImgReader *ir);  // may be null
  ImgReadErr (*GetInfo)(_ImgReader *ir, _ImgInfo *info);
  ImgReadErr (*GetThumbnail)(_ImgReader *ir, _ImgStruct *ib);  // may be null
  // Tone-mapping parameters for 8-bit output of HDR data: display dynamic
  // range, maximum display luminance (cd/m2), non-zero hv for a mapping that
  // imitates human vision. May be null.
  void (*ToneMapping)(_ImgReader *ir, double dyn, double max, int hv);
  ImgReadErr (*ReadRec)(_ImgReader *ir, _ImgReadBuf *rb);
  void (*Close)(_ImgReader *ir);
};

// The format readers of the system, each defined in its format's folder
// (image/formats/), above this one: the image core never calls them itself,
// it finds them through the registry.
extern const _ImgReaderInterface IRInterfaceTIFF;  // "TIFF.tif"
extern const _ImgReaderInterface IRInterfaceJPEG;  // "JPEG.jpg.jfif.jff.jiff"
extern const _ImgReaderInterface IRInterfaceRad;   // "Radiance.hdr.pic.rgbe.xyze"
extern const _ImgReaderInterface IRInterfaceEXR;   // "EXR.ilm"

// The registry: interface pointers ending at the first null entry, so at
// most PIREADER_MAX - 1 readers. Filled before the program runs with the
// built-in readers (formats/builtin_readers.cpp, linked into every program
// as an object of its own, above the format folders); PaddIReaderI extends
// it.
enum { PIREADER_MAX = 64 };
extern const _ImgReaderInterface *PIReaderI[PIREADER_MAX];

// Appends iri to the registry. 0 (nothing changed) when iri is null or the
// registry is full, else 1.
int PaddIReaderI(const _ImgReaderInterface *iri);

// Writes into irilist (room for PIREADER_MAX pointers) every registered
// interface that answers to sfx, in registry order, then a null; returns
// how many it wrote. A null irilist gives 0.
int PtargetReader(const _ImgReaderInterface **irilist, const char *sfx);

// 1 when sfx equals, ignoring ASCII case, one of the dot-separated words of
// iri's suffix list, else 0 (also for a null iri, list or sfx, or an empty
// sfx).
int PmatchSuffix(const _ImgReaderInterface *iri, const char *sfx);

// Opens a picture file with iri, or (iri null) with the readers answering to
// the file's suffix, tried from the last registered to the first. Returns
// the first reader that opens without error, or null. A reader that opened
// the file but failed is reported (unless quiet) and closed.
_ImgReader *PopenImageF(const char *fname, int quiet, const _ImgReaderInterface *iri);

// Reports a reader's error, "file: error text: detail", with the class of
// its code. Nothing for a null reader or IREnone.
void PreportReaderErr(const _ImgReader *ir);

// Renders the picture of ir into ib. ib carries the wanted size, its color
// space and optionally a buffer; the size shrinks to keep the picture's
// displayed aspect ratio. A picture of exactly that size with square pixels
// and the same layout is read directly into ib; otherwise ib must be 24-bit
// RGB and the picture is read subsampled (to no less than twice the output
// size, or a power-of-two reduction for the JPEG reader) and box-filtered.
// quiet non-zero suppresses reader-error and conversion messages. 1 on
// success; on failure 0 with ib's own pixels freed.
int PrenderImageR(_ImgStruct *ib, _ImgReader *ir, int quiet);

#endif
