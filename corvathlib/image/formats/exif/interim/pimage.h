// INTERIM: a stand-in for the image core's declarations that the JPEG and
// EXIF modules use, until the image core lands on this branch. Deleted at
// that merge; nothing else may include this folder.
#ifndef OSTRAVUE_INTERIM_PIMAGE_H
#define OSTRAVUE_INTERIM_PIMAGE_H

#include <cstdint>
#include <cstdlib>

// Declares the plain structs and enums through which image readers, writers and metadata code
// exchange pixels, colour spaces and capture details, with small inline helpers to allocate, free
// and compare. The dtype and format of a colour space index two size tables, whose product is the
// bytes per pixel that PnewImage() sizes a buffer with. Readers and writers are reached through
// tables of function pointers, and a reader object carries the pointer to its own table.
enum ImgDataType { IDTubyte = 0, IDTushort = 1, IDTfloat = 2 };
enum ImgPixelFormat { IPFrgb = 0, IPFcmy, IPFcmyk, IPFxyz, IPFy, IPFa, IPFd };
enum ImgReadErr {
  IREnone = 0, IREunsupported, IREtruncated, IREformat, IREread, IREmemory, IREunknown
};
enum ImgFlashMode { IFMoff = 0, IFMon = 1, IFMnostrobe = 5, IFMstrobe = 7 };
enum ImgWhiteBal { IWBauto = 0, IWBother = 255 };

// Indexed by ImgDataType, and the next table by ImgPixelFormat, so their order must follow the
// enumerators. A float RGB pixel takes 4 * 3 = 12 bytes.
inline const int ImgDataSize[3] = {1, 2, 4};
inline const int ImgPixelLen[7] = {3, 3, 4, 3, 1, 1, 1};

struct _ImgColorSpace {
  ImgDataType dtype;
  ImgPixelFormat format;
  float gamma;
  float chroma[4][2];
};
inline const _ImgColorSpace ICS_sRGB = {
    IDTubyte, IPFrgb, 2.2f, {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}}};
inline const _ImgColorSpace ICS_RGB709 = {
    IDTfloat, IPFrgb, 1.0f, {{0.640f, 0.330f}, {0.300f, 0.600f}, {0.150f, 0.060f}, {0.3101f, 0.3162f}}};
inline const _ImgColorSpace ICS_Y8 = {IDTubyte, IPFy, 2.2f, {{1.f / 3, 1.f / 3}, {0, 0}, {0, 0}, {0, 0}}};

struct _ImgRect {
  int32_t xleft, xright, ytop, ybottom;
};

// The struct carries the means to free its own pixels: frei is applied to img, and a null frei
// leaves them alone. rowsize is in bytes and may be negative, so its magnitude is the row length.
struct _ImgStruct {
  int32_t xres, yres;
  const _ImgColorSpace *csp;
  int32_t rowsize;
  void (*frei)(void *);
  uint8_t *img;
};

// Each value is a bit of its own, so several can be combined in one integer.
enum {
  IIFsource = 0x1, IIFstonits = 0x2, IIFcapdate = 0x4, IIFhdensity = 0x8, IIFhvangle = 0x10,
  IIFfocus = 0x20, IIFgmtoffset = 0x40, IIFlongitude = 0x80, IIFlatitude = 0x100,
  IIFflash = 0x200, IIFexptime = 0x400, IIFaperture = 0x800, IIFasa = 0x1000,
  IIFwhitebal = 0x2000, IIFview = 0x4000, IIFowner = 0x8000, IIFparams = 0x10000,
  IIFcomments = 0x20000, IIFquality = 0x40000, IIFcrop = 0x80000
};
enum { ISTcamera = 0 };

struct _ImgInfo {
  int32_t flags;
  struct {
    int32_t stype;
    char make[64], model[64], vers[64];
  } source;
  float hdensity, hvangle, stonits;
  // Holds the 19 characters that dateOK() accepts and the closing NUL.
  char capdate[20];
  float gmtoffset, longitude, latitude;
  ImgFlashMode flash;
  float exptime, aperture, asa, focus;
  ImgWhiteBal whitebal;
  char view[256];
  char owner[256];
  char params[2048];
  char comments[2048];
  int32_t quality;
  _ImgRect crop;
};

// Clearing img makes a second call do nothing and lets PnewImage() allocate again.
inline void PfreeImage(_ImgStruct *ib) {
  if (ib && ib->frei && ib->img) {
    ib->frei(ib->img);
    ib->img = nullptr;
  }
}
// img must be null or point to real pixels on entry. Existing pixels are kept, and the result then
// tells whether a row is wide enough; otherwise 100 pixels in ICS_sRGB give a rowsize of 100 * 3 =
// 300.
inline int PnewImage(_ImgStruct *ib, double) {
  if (!ib || ib->xres <= 0 || ib->yres <= 0 || !ib->csp) return 0;
  int ps = ImgDataSize[ib->csp->dtype] * ImgPixelLen[ib->csp->format];
  if (ib->img) return (ib->rowsize < 0 ? -ib->rowsize : ib->rowsize) >= ib->xres * ps;
  ib->rowsize = ib->xres * ps;
  ib->frei = free;
  ib->img = (uint8_t *)malloc((size_t)ib->yres * ib->rowsize);
  return ib->img != nullptr;
}
inline int PmatchColorSpace(const _ImgColorSpace *a, const _ImgColorSpace *b, int) {
  return a && b && a->dtype == b->dtype && a->format == b->format;
}

struct _ImgReaderInterface;
struct _ImgReader {
  const _ImgReaderInterface *ri;
  char file[1024];
  int32_t xres, yres;
  float pixAspect;
  _ImgColorSpace cs;
  const char *encoding;
  _ImgRect fr, nr;
  ImgReadErr errCode;
  char errMsg[256];
};
struct _ImgReadBuf {
  _ImgColorSpace cs;
  _ImgRect r;
  int32_t subsample;
  uint8_t *buf;
};
struct _ImgReaderInterface {
  const char *suffixList;
  _ImgReader *(*Open)(const char *fname);
  ImgReadErr (*NextImage)(_ImgReader *);
  ImgReadErr (*GetInfo)(_ImgReader *, _ImgInfo *);
  ImgReadErr (*GetThumbnail)(_ImgReader *, _ImgStruct *);
  void (*ToneMapping)(_ImgReader *, double, double, int);
  ImgReadErr (*ReadRec)(_ImgReader *, _ImgReadBuf *);
  void (*Close)(_ImgReader *);
};
struct _ImgWriteBuf {
  int32_t xres, yres, rowsize;
  float pixAspect;
  const _ImgColorSpace *csp;
  _ImgInfo info;
  const uint8_t *img;
};
struct _ImgWriterInterface {
  char suffix[8];
  const char *(*SupportedCS)(const _ImgColorSpace *, int);
  int (*WriteImage)(const char *, _ImgWriteBuf *);
};

#endif
