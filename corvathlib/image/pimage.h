// In-memory images, pixel color spaces and the picture information record.
//
// An image (_ImgStruct) is a raster of xres x yres pixels: rows top first,
// pixels left to right, components in the order of the pixel format, pixels
// packed without gaps; rowsize bytes separate the starts of two rows (it may
// exceed the packed width, as in a subimage of a larger image, or be
// negative for a bottom-up raster). The image owns its pixels only while
// frei is set; every buffer allocated here comes from CacheMalloc and is
// released with free.
//
// All routines accept null and out-of-range arguments without harm and
// report failure by their result. Sizes are checked before anything is
// allocated: a pixel count or byte count that does not fit is a failure
// ("Out of memory"), never a wrap-around.
//
// Single-threaded, like the rest of the image library.
#ifndef OSTRAVUE_PIMAGE_H
#define OSTRAVUE_PIMAGE_H

#include <cstdint>
#include <ctime>

#include "base/dmessage.h"

// The enumerations have a fixed 32-bit underlying type so that any value a
// file or record holds can be stored and checked without undefined behaviour
// (EXIF flash and light-source values, for one, go beyond the names here).

// Component type. Values are fixed: files and catalogs store them.
enum ImgDataType : int32_t {
  IDTubyte = 0,   // 8-bit unsigned
  IDTushort = 1,  // 16-bit unsigned, native byte order in memory
  IDTfloat = 2    // 32-bit IEEE float
};

// Component set and order. Values are fixed.
enum ImgPixelFormat : int32_t {
  IPFrgb = 0,
  IPFcmy = 1,
  IPFcmyk = 2,
  IPFxyz = 3,  // CIE XYZ
  IPFy = 4,    // luminance or gray
  IPFa = 5,    // alpha
  IPFd = 6     // depth
};

// Result of every reader operation. Values are fixed.
enum ImgReadErr : int32_t {
  IREnone = 0,
  IREunsupported = 1,
  IREtruncated = 2,
  IREformat = 3,
  IREread = 4,
  IREmemory = 5,
  IREunknown = 6
};
enum { IRE_NCODES = 7 };

// Flash mode, as the EXIF Flash tag gives it.
enum ImgFlashMode : int32_t {
  IFMoff = 0,
  IFMon = 1,
  IFMnostrobe = 5,  // fired, return not detected
  IFMstrobe = 7     // fired, return detected
};

// White balance (light source), as the EXIF LightSource tag gives it.
enum ImgWhiteBal : int32_t {
  IWBauto = 0,
  IWBdaylight = 1,
  IWBfluor = 2,
  IWBincand = 3,
  IWBcalib = 5,
  IWBflash = 10,
  IWBneutral = 11,
  IWBstilla = 17,
  IWBstillb = 18,
  IWBstillc = 19,
  IWBovercast = 20,
  IWBd65 = 21,
  IWBd75 = 22,
  IWBother = 255
};

// Bytes per component, indexed by ImgDataType; components per pixel,
// indexed by ImgPixelFormat.
extern const int ImgDataSize[3];
extern const int ImgPixelLen[7];

// Texts of the ImgReadErr codes ("No error", "Unsupported feature",
// "Truncated file", "Format error", "Read error", "Out of memory",
// "Unknown error") and the message class each is reported with.
extern const char *const IREMsg[IRE_NCODES];
extern const DMsgClass IREClass[IRE_NCODES];

// A pixel encoding.
struct _ImgColorSpace {
  ImgDataType dtype;
  ImgPixelFormat format;
  float gamma;  // exponent of the encoding; 1.0 is linear
  // CIE (x, y) of red, green, blue and white for RGB, CMY(K) and XYZ; for
  // IPFy pair 0 is the chromaticity of gray (the named gray spaces set the
  // other pairs to zero).
  float chroma[4][2];
};

// The named color spaces. Images point to them.
extern const _ImgColorSpace ICS_sRGB;    // 8-bit RGB, gamma 2.2, sRGB primaries
extern const _ImgColorSpace ICS_RGB709;  // float RGB, linear, sRGB primaries
extern const _ImgColorSpace ICS_XYZ;     // float CIE XYZ, linear
extern const _ImgColorSpace ICS_Y8;      // 8-bit gray, gamma 2.2
extern const _ImgColorSpace ICS_Y16;     // 16-bit gray, linear
extern const _ImgColorSpace ICS_Y;       // float gray, linear

// Bytes per pixel of csp: ImgDataSize[dtype] * ImgPixelLen[format]; 0 when
// csp is null or its type or format is out of range.
int ImgPixelSize(const _ImgColorSpace *csp);

// Aspects compared by PmatchColorSpace.
enum {
  ICMdtype = 1,
  ICMformat = 2,
  ICMgamma = 4,
  ICMprims = 8,
  ICMwhite = 16,
  PICMptype = ICMdtype | ICMformat,  // same memory layout
  PICMall = 31                       // identical
};

// 1 when cs1 and cs2 agree in every aspect that the bits of cm select, else
// 0; either null gives 0, the same pointer 1. Comparing primaries or white
// implies comparing formats. Gammas and chromaticities agree when they
// differ by less than 1e-5. Which chromaticity pairs count depends on the
// format of cs1: primaries are pairs 0-2 (RGB, CMY, XYZ), 0-3 (CMYK), 0 (Y),
// none (alpha, depth); white is pair 3, or pair 0 for Y, none for alpha and
// depth.
int PmatchColorSpace(const _ImgColorSpace *cs1, const _ImgColorSpace *cs2, int cm);

// A rectangle, half-open: columns xleft <= x < xright, rows ytop <= y <
// ybottom. Row 0 is the top, column 0 the left.
struct _ImgRect {
  int32_t xleft, xright, ytop, ybottom;
};

// An image in memory.
struct _ImgStruct {
  int32_t xres, yres;         // width and height in pixels
  const _ImgColorSpace *csp;  // pixel encoding, not owned
  int32_t rowsize;            // bytes from one row's start to the next
  void (*frei)(void *);       // releases img; null when img is borrowed
  uint8_t *img;               // the pixels
};

// Flag bits of _ImgInfo::flags: which fields are valid.
enum {
  IIFsource = 0x1,
  IIFstonits = 0x2,
  IIFcapdate = 0x4,
  IIFhdensity = 0x8,
  IIFhvangle = 0x10,
  IIFfocus = 0x20,
  IIFgmtoffset = 0x40,
  IIFlongitude = 0x80,
  IIFlatitude = 0x100,
  IIFflash = 0x200,
  IIFexptime = 0x400,
  IIFaperture = 0x800,
  IIFasa = 0x1000,
  IIFwhitebal = 0x2000,
  IIFview = 0x4000,
  IIFowner = 0x8000,
  IIFparams = 0x10000,
  IIFcomments = 0x20000,
  IIFquality = 0x40000,
  IIFcrop = 0x80000
};

// Kinds of picture source (_ImgInfo::source.stype). Values are fixed.
enum ImgSourceType : int32_t {
  ISTcamera = 0,       // "digital camera"
  ISTfilm = 1,         // "film"
  ISTscanner = 2,      // "flatbed scanner"
  ISTrangefinder = 3,  // "laser range finder"
  ISTeditor = 4,       // "image editor"
  ISTrender = 5        // "rendering software"
};

// The device or program a picture came from.
struct _ImgSource {
  int32_t stype;   // an ImgSourceType
  char make[64];   // maker
  char model[64];  // model
  char vers[64];   // version
};

// Information about a picture: filled by readers, consumed by writers and
// the catalog. Only the fields whose flag is set in flags are valid; text
// fields are NUL-terminated.
struct _ImgInfo {
  int32_t flags;
  _ImgSource source;
  float hdensity;             // horizontal pixels per inch
  float hvangle;              // full horizontal view angle, degrees
  float stonits;              // linear sample value to luminance in cd/m2
  char capdate[20];           // "YYYY:MM:DD hh:mm:ss", as cvtdate writes it
  float gmtoffset;            // time zone of capdate, hours east of GMT
  float longitude, latitude;  // degrees
  ImgFlashMode flash;
  float exptime;   // seconds
  float aperture;  // f-number
  float asa;       // film speed (ISO)
  float focus;     // subject distance, meters
  ImgWhiteBal whitebal;
  char view[256];       // view options (-vtv -vh ...)
  char owner[256];      // owner or author
  char params[2048];    // parameter lines, each ending in a newline
  char comments[2048];  // free-text lines, each ending in a newline
  int32_t quality;      // 0-100
  _ImgRect crop;        // region of interest
};

// --- Images -------------------------------------------------------------

// Makes ib ready to hold pixels. The caller sets xres and yres to the
// largest size it wants, and csp. When imgAspect (height over width) is
// above 1e-7 one dimension first shrinks so that the image has that aspect
// and fits inside the requested size (never below one pixel). If img is
// already set the caller supplied the buffer: succeeds when |rowsize| is at
// least the packed row width, changing nothing else. Otherwise sets rowsize
// to the packed width and frei to free, and allocates yres rows with
// CacheMalloc. 1 on success; 0 for a null ib or csp, a size of zero or less,
// a size whose byte count does not fit, or a failed allocation.
int PnewImage(_ImgStruct *ib, double imgAspect);

// When ib, frei and img are all set, releases img with frei and sets img to
// null; frei is kept.
void PfreeImage(_ImgStruct *ib);

// Makes ib a view of rectangle r of ia, sharing ia's pixels (frei null).
// 0, leaving ib untouched, when an argument or ia's img or csp is null, r is
// empty, or r reaches outside ia.
int PsetSubimage(_ImgStruct *ib, const _ImgStruct *ia, const _ImgRect *r);

// Sets every pixel of ib to the pixel value pf (pixel-size bytes), or to
// zero bytes when pf is null. Bytes between the end of a row's pixels and
// the next row are never touched. Nothing happens when ib, its img or its
// csp is null.
void PclearImage(_ImgStruct *ib, const void *pf);

// Clears rectangle r of ib the same way; 0 when r is invalid.
int PclearRect(_ImgStruct *ib, const _ImgRect *r, const void *pf);

// Called for each strip that a shift leaves uncovered.
typedef void PImgRedrawCB(_ImgStruct *ib, const _ImgRect *r, void *udp);

// Moves the picture inside ib by dx columns (positive: right) and dy rows
// (positive: down), then calls fcb (when non-null) for the uncovered
// full-width band of rows, then for the uncovered column band limited to the
// copied rows. A shift of the whole size or more reports the whole image
// once. 0 on failure (no pixels or color space).
int PshiftImageCB(_ImgStruct *ib, int dx, int dy, PImgRedrawCB *fcb, void *udp);

// Copies or resamples ia into ib at ib's size, allocating ib (PnewImage with
// no aspect) unless it has a buffer. The two must share type and format.
// Equal sizes copy rows (overlap-safe for two views of one buffer) and make
// ib's csp ia's; other sizes work for 24-bit RGB only: an area average over
// the box each output pixel covers when reducing, the nearest pixel when
// enlarging. A refused resize frees ib's pixels. 1 on success.
int PboxfiltImage(_ImgStruct *ib, const _ImgStruct *ia);

// Fits ib's requested size to ia's aspect ratio and box-filters ia into it.
// Fails when either is null or ia has no size; a requested size of zero or
// less is reported as "Illegal output resolution".
int PrenderImageI(_ImgStruct *ib, const _ImgStruct *ia);

// Expands n gray bytes into n RGB triples, working backward so that rgb and
// y8 may be the same buffer (which must then hold 3n bytes). Returns rgb.
uint8_t *PgetRGB24fromY8(uint8_t *rgb, const uint8_t *y8, int n);

// --- File names and the file system -------------------------------------

// Pointer just after the last slash of path, or path when it has none.
const char *PgetFilename(const char *path);

// Pointer just after the last dot of fname's last path component; null when
// that component has no dot or ends in one. A null fname gives "NO FILE",
// which no reader matches.
const char *PgetSuffix(const char *fname);

// 1 if path names a directory, 0 if something else, -1 if path is null or
// cannot be examined.
int isdirectory(const char *path);

// Last modification time in seconds since 1970; 0 when path is null or
// cannot be examined.
time_t getfiletime(const char *path);

// Writes the local time of tval as "YYYY:MM:DD hh:mm:ss" into dt (room for
// at least 20 characters) and returns dt. Returns null, writing nothing,
// when dt is null, tval is 0, or the time cannot be converted or needs more
// than four year digits.
char *cvtdate(char *dt, time_t tval);

#endif
