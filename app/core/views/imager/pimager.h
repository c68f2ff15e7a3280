// PImager: the image window's controller. It shows one image at a time out
// of a ring of open images (PImageRing), tone-mapped when it is an HDR
// picture, zoomed and scrolled, with its orientation, crop and red-eye
// corrections applied; it steps through the ring, selects rectangles,
// crops, removes red eyes, rotates and flips, sets the exposure, titles and
// captions the image, saves it in another form and runs slide shows.
//
// Images opened from catalog records stay tied to their records in the
// browser (found by file identity through the link): changes made here go
// through the browser's change protocol, one undo step each; an image
// without a displayed record only changes its own record.
//
// Drawing happens at the screen's device pixels: the view is rendered at
// the pane's size times the window's device pixel ratio and drawn scaled
// back, so that 1/1 shows one image pixel per device pixel.
//
// Invariants: iring is null exactly when no image is open; irFirst is a
// member of iring's ring; irDrawn (the image whose pixels curImg holds) and
// irShown are members or null.
#ifndef OSTRAVUE_PIMAGER_H
#define OSTRAVUE_PIMAGER_H

#include <memory>
#include <string>
#include <vector>

#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pdrawer.h"
#include "core/views/imager/pimagerlink.h"
#include "display/pimagering.h"

class PImager : public PDrawer, public PImagerIface {
 public:
  enum { kScrollWidth = 15, kTitleLen = 1024, kCaptionLen = 8192 };

  // Takes ownership of link (null: a link that knows nothing).
  PImager(PWindow *w, PImagerLink *link);
  ~PImager() override;

  // The controller in charge (the close hook of temporary images asks it).
  static PImager *current;

  // ---- PDrawer
  PWindow *GetWindow() const override { return windo; }
  void Show(bool on) override;
  void Redraw() override;
  bool Click(PPoint pt, int mods, PEvent &ev) override;
  bool Wheel(PPoint pt, int xdel, int ydel, PEvent &ev) override;

  // ---- PImagerIface
  int ImageCount() const override;
  bool CloseImages(bool ask) override;
  bool SelectImage(bool force) override;
  bool HasSelection() const override;
  void CheckLoadNeighbour(int dir) override;
  bool AddImage(DBRecord *rec, bool reconcile) override;
  bool AddImage(const char *path) override;
  int OpenImages() override;
  void Present() override;
  bool MatchImage(const DBRecord &rec) override;
  void ReloadAll() override;
  void Reconcile() override;
  int BrowserRecI() const override;
  void MarkCurrentTemporary() override;

  // ---- the ring
  // Closes the current image (asking about a temporary one when ask is
  // set); false when the user cancelled.
  bool CloseImage(bool ask);
  // Position of ir in the ring from the first opened image, -1.
  int ImageIndex(const PImageRing *ir) const;
  void Advance(int n);
  void Advance(PImageRing *ir);
  // Moves the current image n places along the ring.
  void Reposition(int n);
  bool Ready() const { return iring && iring->Ready(); }
  PImageRing *GetCurrentIR() const { return iring; }
  PImageRing *GetFirstIR() const { return irFirst; }

  // ---- commands
  void Update();
  void SetZoom(int v);
  void ZoomIncr(int n);
  void ManualExposure(double x);
  void DoTitle(const char *text);
  void DoCaption(const char *text);
  void Crop();
  void RedEye();
  void Reorient(PCode cmd);
  void SaveImage();
  PCode CheckSave();
  void SlideShow();
  void NextSlide();
  void PreemptSlide();
  void StopShow();
  void SelectAll();
  void SelectNone();
  // The viewer's keys; true when taken.
  bool Key(int key, int mods);
  void SetFullScreen(bool on);
  bool FullScreen() const { return fullScreen; }
  // Which button Return in the edit field applies: 0 none, 1 title, 2
  // caption.
  int DefaultButton() const { return defaultButton; }

  // ---- drawing
  void RedrawImage();
  // Redraws after delay seconds; 0 cancels a pending redraw.
  void RedrawTimer(double delay);
  void Scroll(int dx, int dy);
  void MoveScroll(int dx, int dy);
  void UpdateImageButtons();
  void UpdateSelectionButtons();
  // The image pane, less the scroll strips (window coordinates).
  PRect ViewRect() const;
  double DeviceRatio() const;

  // ---- state, for the commands' rules and for tests
  int ShowGoing() const { return showGoing; }
  bool ShowRunning() const { return showGoing != 0; }
  void SetShowOptions(int opts, double interval) {
    showOpts = opts;
    showIntvl = interval;
  }
  // Every image a slide show put on the screen, in order.
  std::vector<const PImageRing *> shownLog;
  const _ImgStruct &CurrentPixels() const { return curImg; }
  PControl *Control(int id) const;
  PImagerLink *Link() const { return link.get(); }

 private:
  friend bool PIsaveDelete(PDisplayImage *img, bool force);
  bool FindControls();
  void MakeScrollBars();
  void PlaceScrollBars();
  void UpdateScrollBars();
  void UpdateExposureFields();
  void UpdateDataText(bool failed);
  void UpdateFileControl();
  bool RenderView(PImageRing *ir, _ImgStruct *dst);
  void DrawView();
  void DrawSelection();
  void ResyncFromRing();
  // Applies edit to the current image's record: through the browser's
  // change protocol when it shows the record (named name), else to the
  // image's own record. The number of catalog records changed (-1 when the
  // edit refused).
  int ChangeImageRecord(const char *name, bool (*edit)(DBRecord *rec, void *p), void *p);
  void AfterChange();
  bool AddRing(PImageRing *ir);
  void ScrollHit(bool vertical, int value);
  void TrackSelection(PPoint start);
  void TrackPan(PPoint start);
  void ShowSlideNow();
  std::vector<PImageRing *> Members() const;
  bool DoSaveImage();

  PWindow *windo;
  std::unique_ptr<PImagerLink> link;
  PControl *fileControl = nullptr, *fileTextField = nullptr, *titleButton = nullptr,
           *captionButton = nullptr, *cropButton = nullptr, *redeyeButton = nullptr,
           *sizeControl = nullptr, *titleEditField = nullptr, *exposEditField = nullptr,
           *exposControl = nullptr, *exposAuto = nullptr, *exposHuman = nullptr,
           *exposLocal = nullptr, *dataTextField = nullptr;
  PControl *horizScroll = nullptr, *vertScroll = nullptr;
  PImageRing *iring = nullptr, *irFirst = nullptr, *irDrawn = nullptr, *irShown = nullptr;
  int curFileIndex = 0;
  _ImgStruct curImg{};
  bool rectShown = false;
  bool failedDraw = false;
  // Which button is the default: 0 none, 1 title, 2 caption.
  int defaultButton = 0;
  bool fullScreen = false;
  PRect normalExtent;
  // The slide show.
  int showGoing = 0;
  int showOpts = 0;
  double showIntvl = 4;
  bool showShuffle = false;
  bool showPreempt = false;
  std::vector<PImageRing *> showOrder;
  size_t showNext = 0;
  PImageRing *slideRing = nullptr;  // the slide rendered and waiting
  _ImgStruct slideImg{};
  std::unique_ptr<PTimer> showTimer, redrawTimer;
  // Display: sRGB, dynamic range 32, maximum 100 cd/m2, white background.
  double ldDyn = 32, ldMax = 100;
  uint8_t bgRGB[3] = {255, 255, 255};
  std::vector<PImageRing *> temporary;
  bool savedTemp = false;
};

// The close hook of temporary images: makes the image current, asks
// through CheckSave and deletes its file unless it was saved or the user
// cancelled a close that asked.
bool PIsaveDelete(PDisplayImage *img, bool force);

#endif
