// The TIFF reader (IRInterfaceTIFF) and writer (IWInterfaceTIFF), over
// libtiff.
//
// The reader takes 8- and 16-bit RGB and gray, 32-bit float RGB and gray,
// JPEG-compressed YCbCr (converted to RGB by libtiff), and the SGILog HDR
// encodings (LogLuv in 24 and 32 bits as CIE XYZ, LogL as luminance), in
// strips or tiles, with contiguous or separate sample planes (extra planes,
// such as alpha, are ignored). It delivers the native pixels, or 24-bit RGB /
// 8-bit gray through the tone mapper for float and SGILog data; 16-bit data
// reach 8 bits by scaling each sample. Only the records (strips or tiles)
// that meet a requested rectangle are decoded.
//
// Data layout of one record in ibuf, as decoded:
//
//   contiguous   sxr x syr pixels, samp_pixel samples each, interleaved
//   separate     the same interleaved area, then one plane's record behind
//                it, into which each used plane is decoded in turn and from
//                which its samples are spread into the interleaved area
//
// Every size taken from the file is checked before it is used: record sizes
// must agree with what the image size implies, and no record buffer larger
// than TIFF_MAXRECBYTES is allocated.
#ifndef OSTRAVUE_TIFF_H
#define OSTRAVUE_TIFF_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "image/formats/exif/tiffin.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "tone/tonemap.h"

extern const _ImgReaderInterface IRInterfaceTIFF;
extern const _ImgWriterInterface IWInterfaceTIFF;

// Largest record buffer (strip or tile, all planes) the reader allocates.
constexpr size_t TIFF_MAXRECBYTES = size_t{1} << 30;

class TIFFReader : public _ImgReader {
 public:
  char encdesc[64];      // encoding description; encoding points here
  TIFF *tif;             // the open file; null when closed
  uint16_t samp_pixel;   // samples per pixel used (raw log modes: 1)
  uint16_t bits_samp;    // bits per sample (raw log modes: 32 or 16)
  uint16_t comp;         // compression code
  uint32_t sxr, syr;     // size of one natural record
  TIFFin tin;            // directory reader for metadata and preview
  uint8_t *ibuf;         // one record's samples, interleaved
  float monprims[4][2];  // display primaries of the current tone mapping
  double LdDyn, LdMax;   // tone-mapping parameters
  bool humanVis;         // human-vision tone mapping
  tmStruct *ts;          // tone-mapping state, or null
  uint8_t *tb;           // scratch: brightnesses, then raw pixels; null when none
  size_t tbsize;         // bytes in tb
  bool (TIFFReader::*readF)();
  bool (TIFFReader::*fillF)(_ImgReadBuf *rb);

  // Internal bookkeeping beyond the fields above.
  uint16_t photometric;
  uint16_t planar;
  size_t recbytes;    // bytes of one record's interleaved samples (float layout)
  size_t planebytes;  // bytes of one plane's record (separate planes)
  uint32_t strips_plane;
  int logfmt;  // SGILog data format set on the handle
  bool coded;  // the handle has decoded since it was opened
  bool tiled;
  uint32_t rps;  // rows per strip as the file gives it

  explicit TIFFReader(const char *fname);
  ~TIFFReader();
  TIFFReader(const TIFFReader &) = delete;
  TIFFReader &operator=(const TIFFReader &) = delete;

  bool Open(const char *fname);
  bool NextImage();
  bool IsOpen() const { return tif != nullptr; }
  bool Init();
  bool GetInfo(_ImgInfo *info);
  bool GetThumbnail(_ImgStruct *thm);
  void ToneMapping(double dyn, double max, bool hv);
  bool ReadRec(_ImgReadBuf *rb);
  void Close();

  // Records.
  void SetPosition(int x, int y);
  void AdvanceRecord();  // moves nr to the next record in file order
  bool ReadStrip();
  bool ReadStripSeparate();
  bool ReadTile();
  bool ReadTileSeparate();

  // Fills.
  bool FillCopy(_ImgReadBuf *rb);
  bool FillRGB24fromRGB96(_ImgReadBuf *rb);
  bool FillY8fromY32(_ImgReadBuf *rb);
  bool FillRGB24fromLuv24(_ImgReadBuf *rb);
  bool FillRGB24fromLuv32(_ImgReadBuf *rb);
  bool FillY8fromL16(_ImgReadBuf *rb);
  bool Fill8from16(_ImgReadBuf *rb);

  bool SetConversion(_ImgColorSpace *req);
  bool SetLogConversion(_ImgColorSpace *req);

  // Visits rectangle r at step s record by record, decoding only the
  // records that meet it, and hands each run of taken pixels of one row to
  // emit: the output row and column (in steps), the first source pixel in
  // ibuf (the next ones s pixels apart) and the run's length. Stops at the
  // first false from emit.
  typedef std::function<bool(int64_t orow, int64_t ocol, const uint8_t *src, int64_t n)> RunSink;
  bool WalkRect(const _ImgRect &r, int s, const RunSink &emit);
  // Copies rectangle r at step s of the native (current data format) pixels
  // into out, packed.
  bool CopyRect(const _ImgRect &r, int s, uint8_t *out);
  bool Fail(ImgReadErr code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  bool ReadFailed();
  bool IsLog() const { return comp == COMPRESSION_SGILOG || comp == COMPRESSION_SGILOG24; }
  // libtiff fixes an SGILog codec's output format at the handle's first
  // decode; switching after that reopens the file at the same directory.
  bool SetLogFormat(int fmt);
  bool SetLogFloat() { return SetLogFormat(SGILOGDATAFMT_FLOAT); }
  bool SetLogRaw();
  bool ToneFill(_ImgReadBuf *rb, int kind);
  bool BuildHistogram(int kind);
  bool PrepareToneMapping(_ImgColorSpace *req, bool log);
  void FreeScratch();
  bool GrowScratch(size_t bytes);
};

// Reader operations (the slots of IRInterfaceTIFF).
_ImgReader *TRopen(const char *fname);
ImgReadErr TRgetInfo(_ImgReader *ir, _ImgInfo *info);
ImgReadErr TRgetThumbnail(_ImgReader *ir, _ImgStruct *thm);
void TRtoneMapping(_ImgReader *ir, double dyn, double max, int hv);
ImgReadErr TRreadRec(_ImgReader *ir, _ImgReadBuf *rb);
void TRclose(_ImgReader *ir);

// Writer: the description of the encoding used for csp at quality qual
// (negative: 90), or null; and the writer itself, returning the file's
// length or 0.
const char *TiffSupportedCS(const _ImgColorSpace *csp, int qual);
int TiffWriteImage(const char *fname, const _ImgWriteBuf *wb);

#endif
