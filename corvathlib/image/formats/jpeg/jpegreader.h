// The JPEG reader of the image library, over libjpeg (IJG 6b interface).
//
// It decodes baseline and progressive files sequentially, at full size or
// reduced by 2, 4 or 8 inside the decoder; reads go forward, and a request
// above the decoder's current row (or at another reduction or output color
// space) decodes again from the start. Full-size luminance is reconstructed
// by the statistical inverse DCT (sfidct.h). Metadata and the preview come
// from the EXIF block; the quality is estimated from the quantization tables.
//
// Every operation that calls into libjpeg arms the error trap of jpegio.h
// (a JpegTrap); a fatal libjpeg error becomes an error code and the state
// JPSerror.
#ifndef OSTRAVUE_JPEGREADER_H
#define OSTRAVUE_JPEGREADER_H

#include <fstream>
#include <memory>

#include "image/formats/jpeg/jpegio.h"
#include "image/formats/jpeg/jpegplain.h"
#include "image/formats/jpeg/sfrows.h"
#include "image/imgreader.h"

extern const _ImgReaderInterface IRInterfaceJPEG;

enum JPState {
  JPSclosed = 0,  // no decoder
  JPSopen = 1,    // decoder created, no header
  JPSstart = 2,   // header read, decompression not started
  JPSscan = 3,    // decompressing; scanlines available
  JPSerror = 4    // a fatal error happened; only closing or a reset helps
};

struct JPEGReader : _ImgReader {
  JPState state;
  std::unique_ptr<std::ifstream> istr;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  uint8_t *lastscan;  // one decoded scanline, owned
  jumper_struct trap;
  int scale;               // the decoder's reduction (1 before decompression)
  J_COLOR_SPACE outspace;  // the decoder's output color space
  bool created;            // cinfo holds a created decompressor
  SfIdctRows sfRows;       // the decoder's transforms on other threads; detached before cinfo's
                           // image memory is freed
  bool plain = false;      // libjpeg's own transform at every scale (JRplainDecode)

  explicit JPEGReader(const char *fname);
  ~JPEGReader();
  JPEGReader(const JPEGReader &) = delete;
  JPEGReader &operator=(const JPEGReader &) = delete;

  bool Open(const char *fname);
  bool IsOpen() const { return state != JPSclosed; }
  bool ReadRec(_ImgReadBuf *rb);
  bool GetInfo(_ImgInfo *info);
  bool GetThumbnail(_ImgStruct *thm);
  void Close();

  // The pieces below expect the trap to be armed by the caller.
  bool JPreset();
  bool JPstart();
  bool JPnextScanline(uint8_t *scanline);
  bool JPsetRec(_ImgReadBuf *rb);
  void DiagnoseError();
};

_ImgReader *JRopen(const char *fname);
// From the next decode on, ir (a reader of this module) uses libjpeg's own
// inverse DCT at full size too, without the statistical reconstruction:
// for the program's own JPEGs, such as the thumbnail sheets, where the
// statistics buy nothing worth their time. False for another reader.
bool JRplainDecode(_ImgReader *ir);

// Metadata of saved markers into info: 1 when the marker was recognized.
int getExif(const uint8_t *data, unsigned length, _ImgInfo *info);
int getJFIF(const uint8_t *data, unsigned length, _ImgInfo *info);

// Estimated compression quality 0..100 from the luminance quantization
// table (-1 when there is none).
int JRgetQuality(const jpeg_decompress_struct *cinfo);

// The luminance table of ITU-T T.81 Annex K.1, natural order.
extern const uint16_t std_luminance_quant_tbl[64];

#endif
