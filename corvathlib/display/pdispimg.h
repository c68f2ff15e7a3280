// One catalog image prepared for the screen.
//
// An 8-bit picture is decoded once into 24-bit RGB at square-pixel size; a
// floating-point picture once into two planes, the encoded brightness of
// every pixel (16 bits) and its display chroma (3 bytes), with a
// tone-mapping state, so that any region can be mapped to display bytes
// quickly: by histogram adjustment over the whole frame or over the visible
// part only, or with a fixed linear exposure. The record's crop, pixel
// aspect and red-eye regions are applied here; its orientation is kept in
// ior and applied by the view.
//
// Coordinates: file pixels; the frame is the crop rectangle in square
// pixels (its size is ior's size); requests use frame coordinates.
//
// Cache memory (regenerated from the file, or swapped, under the budget):
//   8-bit:  the picture, rows of width * 3 bytes, square-pixel size;
//   HDR:    brightness plane, width * height TMbright (rows of width * 2),
//           then, unless tmfGray, the chroma plane (rows of width * 3),
//           both at the file's size.
#ifndef OSTRAVUE_PDISPIMG_H
#define OSTRAVUE_PDISPIMG_H

#include <vector>

#include "cache/cache.h"
#include "db/dbrecord.h"
#include "display/porient.h"
#include "image/imgreader.h"
#include "tone/tonemap.h"

class PDisplayImage : public DiskCacheObject {
 public:
  PDisplayImage();
  ~PDisplayImage() override;

  const char *ClassName() const override { return "PDisplayImage"; }

  // Makes a record for the file (from the file itself) and shows it.
  bool SetImage(const char *path);
  // Shows the image a catalog record describes; it needs File, Location,
  // XSize and YSize ("Cannot parse image file" otherwise).
  bool SetImage(const DBRecord &rec);
  // Takes a changed record of the same image: true when the view must be
  // redrawn. A changed file or fewer red-eye regions schedule a reload;
  // added red-eye regions are removed from the loaded pixels in place.
  bool UpdateRec(const DBRecord &rec);
  // Drops everything; false when the close hook refuses (unless forced).
  bool CloseImage(bool force = false);
  bool Ready() const { return oxres > 0 && oyres > 0; }
  const DBRecord &GetRec() const { return ircd; }

  // Loads the planes when needed; true when they are present.
  bool CheckLoad();
  // Whether the picture has floating-point pixels (a tone-mapping state),
  // learned from the file's header when nothing is loaded yet, without
  // decoding any pixels.
  bool IsHDR();
  // Reads the file's header when nothing is loaded (no pixels decoded); a
  // file that cannot be shown is reported as a load would report it. True
  // when the picture can be shown.
  bool CheckHeader();

  // The first view of a large JPEG. While the full picture is not loaded, a
  // request for an 8-bit JPEG reduced by at least 2 on both axes (a view
  // that fits a large picture into the window) is served from a decode at
  // the largest of the decoder's reductions (1/2, 1/4, 1/8) that still
  // gives every display pixel at least one decoded pixel, which costs a
  // fraction of the full decode. A request that plane does not serve
  // (zooming in beyond it, a larger window, pinning the planes, red-eye
  // regions) loads the full picture, as does Refine; the reduced plane is
  // then dropped and every later render is the full decode's. On by default.
  void SetReducedFirstView(bool on);
  bool ReducedFirstView() const { return reducedOn_; }
  // True while renders are served by a reduced decode: the view is not yet
  // what the full decode would show.
  bool NeedsRefine() const { return reduced_.img != nullptr; }
  // Decodes the full picture when it is not loaded and drops the reduced
  // plane. Meant for the application's idle time: cheap when there is
  // nothing to do; when NeedsRefine() was true before the call, the view
  // should be redrawn after it. True when the full planes are present.
  bool Refine();
  bool UsesTM() { return CheckLoad() && tms != nullptr; }
  bool IsLossy() { return CheckLoad() && lossy; }
  int GetOWidth() { return CheckLoad() ? oxres : 0; }
  int GetOHeight() { return CheckLoad() ? oyres : 0; }

  // Tone-mapping flags (tmf*) for the next mapping.
  void SetTMFlags(int flags) { newTMflags = flags; }
  int GetTMFlags() const { return newTMflags; }
  // The display space (same layout as the loaded picture), dynamic range
  // (taken above 2) and maximum luminance (taken above 1).
  bool SetDisplaySpace(const _ImgColorSpace *csp, double dyn, double lmax);
  // A fixed linear mapping with multiplier m (HDR only).
  bool SetFixedLinear(double m);

  // Display pixels of frame rectangle r (null: the whole frame) into dst,
  // box-filtered to dst's size. With mult, an HDR mapping adapts to r alone
  // when r is smaller than the frame, and *mult receives the multiplier of
  // the mapping used (1 for 8-bit pictures). An 8-bit dst without pixels of
  // exactly r's size becomes a pinned view of the picture, released by
  // freeing dst.
  bool GetSubimage(_ImgStruct *dst, const _ImgRect *r, double *mult = nullptr);
  bool GetImage(_ImgStruct *dst) { return GetSubimage(dst, nullptr, nullptr); }

  // The linear exposure multiplier equivalent to the current mapping.
  double GetMultiplier();
  static double GetMultiplier(const tmStruct *tms);

  // Mean luminance of frame rectangle r: cd/m2 for HDR pictures; for 8-bit
  // ones an approximately linear 0..1 value times the record's StoNits.
  double AvgLuminance(const _ImgRect &r);

  // The crop rectangle in file pixels: true for a valid crop smaller than
  // the picture, false (with the whole picture) otherwise.
  bool CropRect(_ImgRect *out) const;
  // File pixels of frame rectangle r (null: the crop rectangle).
  bool GetOrigRect(_ImgRect *out, const _ImgRect *r);
  void CorrectAspect(int *w, int *h) const;
  void OrigAspect(int *w, int *h) const;

  // Pin the planes (setting l_img / c_img as views of the frame) and unpin.
  bool GetPointers();
  void FreePointers();

  // Removes the red-eye regions of rec beyond those of the current record
  // (rec null or the own record: all of the own record's regions), or one
  // region (xleft, ytop, xright, ybottom in file pixels), from the loaded
  // pixels. The file is never changed.
  // The one-region form returns the number of pixels corrected.
  void RemoveRedEye(const DBRecord *rec);
  int RemoveRedEye(const long *rect);
  // Pixels corrected in each region by the last application of a record's
  // regions (the last load, or the last regions added).
  const std::vector<int> &LastRedEyeCounts() const { return redEyeCounts_; }

  const POrient &Orientation() const { return ior; }

  // An optional close hook: a false result refuses a close that is not
  // forced.
  bool (*cloz)(PDisplayImage *img, bool force) = nullptr;
  bool quiet = false;

 protected:
  bool NewOriginal() override;
  void FreeOriginal() override;
  bool MapSubimage(_ImgStruct *dst, const _ImgRect &r, double *mult);

  DBRecord ircd;
  int newTMflags = 0;
  double dynrange = 32;
  double dlmax = 100;
  tmStruct *tms = nullptr;
  _ImgStruct l_img{};
  _ImgStruct c_img{};
  _ImgColorSpace dispcs;  // c_img's color space: the display space
  int oxres = 0, oyres = 0;
  float pixAspect = 1;
  bool lossy = false;
  bool need2reload = false;
  POrient ior;

 private:
  bool LoadHDR(_ImgReader *ir);
  bool LoadHDRspecial(_ImgReader *ir);
  // The reduced first view (pdispreduced.cpp): true when rect went from the
  // reduced plane into dst, with *ok the outcome; false when the full planes
  // must serve the request.
  bool ServeReduced(_ImgStruct *dst, const _ImgRect &rect, bool *ok);
  bool ProbeKind();
  bool LoadReduced(int s);
  void DropReduced();
  void DropTM();
  void SetFullPlanes();
  const void *pinned_ = nullptr;  // the memory GetPointers pinned
  std::vector<int> redEyeCounts_;
  bool cropView_ = false;  // c_img views the crop, not the whole picture
  bool chroma_ = false;    // the HDR planes hold a chroma plane
  RGBPRIMS dprims_ = {};   // display primaries of the tone-mapping state
  RGBPRIMS iprims_ = {};   // input primaries of the tone-mapping state
  // What the file's header said, before any pixels were decoded.
  enum class Kind : uint8_t { unknown, reducible, bytes, floats, unreadable };
  Kind kind_ = Kind::unknown;
  bool reducedOn_ = true;
  _ImgStruct reduced_{};  // the whole picture decoded reduced (owned), or no pixels
};

// A close hook that deletes the image's file ("Cannot delete temp image
// '%s'" when that fails); always true.
bool PDeleteTempImage(PDisplayImage *img, bool force);

#endif
