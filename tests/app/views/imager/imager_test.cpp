// The image window's controller on the offscreen platform: the arithmetic
// of its controls (zoom steps, exposure arrows, save options), the ring
// (never opening an image twice), drawing, the button states, crop and
// rotation of an image without a browser record, exposure of an HDR
// picture, bad input (a missing file, a picture over the memory budget) and
// a slide show of three images in ring order.
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "appfix.h"
#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "core/commands/pcommands.h"
#include "core/forms/pimagewin.h"
#include "core/forms/pshow.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pimagecmds.h"
#include "core/views/imager/pimagemath.h"
#include "core/views/imager/pimager.h"
#include "files/pfiles.h"
#include "photofix.h"
#include "testutil.h"

// The Qt platform with the image save dialog answered by the test: the
// path to write and the format to choose (-1: cancel), and what it was
// offered.
class SavePlatform : public QtPlatform {
 public:
  std::string path;
  int choose = 0;
  std::string offeredName;
  std::vector<SaveFormat> offered;
  bool ChooseSaveImage(const std::string &, const std::string &defaultName,
                       const std::vector<SaveFormat> &formats, int *chosen,
                       std::string *out) override {
    offeredName = defaultName;
    offered = formats;
    if (choose < 0) return false;
    *chosen = choose;
    *out = path;
    return true;
  }
};

class ImagerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  std::string pics;

  std::string Pic(int i) const { return pics + "/p" + std::to_string(i) + ".jpg"; }
  PImager *Im() const { return gImagerView; }
  PControl *Ctl(int id) const { return gImageWindow->GetControl(kImageSig, id); }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    pics = dir->path().string() + "/pics";
    std::filesystem::create_directories(pics);
    for (int i = 0; i < 3; ++i) QVERIFY(photofix::WriteJpeg(Pic(i), 200 + 40 * i, 150, i + 1));
    QVERIFY(photofix::WriteRadiance(pics + "/h.hdr", 64, 48, 0.5f));
    setenv("HOME", dir->path().string().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CACHE_HOME");
    gPlatform = new SavePlatform;
    PBrowser::quiet = true;
    QCOMPARE(PAppStart({"-"}), 0);
    dmessage_alert = nullptr;
    QVERIFY(gImagerView);
    QCOMPARE(static_cast<PImagerIface *>(gImagerView), gImager);
    gImageWindow->SetContentSize(800, 600);
  }
  void cleanupTestCase() {
    appfix::StopApp();
    dir.reset();
  }
  void cleanup() {
    gImageShellHooks.options = nullptr;
    QVERIFY(Im()->CloseImages(false));
    gImageWindow->Show(false);
  }

  // ---- arithmetic

  void zoomSteps_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("expected");
    QTest::newRow("zin at 1/1 gives 3/2") << 8 << 1.0 << 1 << 9;
    QTest::newRow("zout at fit 0.3 gives 1/4") << 7 << 0.3 << -1 << 3;
    QTest::newRow("zin at 4/1 stays") << 12 << 4.0 << 1 << 12;
    QTest::newRow("zin at fit 0.3 gives 1/3") << 7 << 0.3 << 1 << 4;
    QTest::newRow("zout at 1/8 stays") << 1 << 0.125 << -1 << 1;
    QTest::newRow("zin at 2/3 skips fit") << 6 << 2.0 / 3 << 1 << 8;
    QTest::newRow("zout at 1/1 skips fit") << 8 << 1.0 << -1 << 6;
    QTest::newRow("zin at fit exactly 1/2") << 7 << 0.5 << 1 << 6;
    QTest::newRow("two steps out at fit 5") << 7 << 5.0 << -2 << 10;
  }
  void zoomSteps() {
    QFETCH(int, value);
    QFETCH(double, zoom);
    QFETCH(int, n);
    QFETCH(int, expected);
    QCOMPARE(PzoomIncr(value, zoom, n), expected);
  }

  void nearestZoom() {
    QCOMPARE(PzoomNearest(0.15, 0), 2);
    QCOMPARE(PzoomNearest(0.14, 0), 1);
    QCOMPARE(PzoomNearest(1.0, 0), 8);
    QCOMPARE(PzoomNearest(1.3, 0), 9);
    QCOMPARE(PzoomNearest(10, 0), 12);
    int num = 0, den = 0;
    QVERIFY(!PzoomRatio(kZoomFit, &num, &den));
    QVERIFY(PzoomRatio(9, &num, &den));
    QCOMPARE(num * 10 / den, 15);
  }

  void exposureArrows() {
    QCOMPARE(PexposureOfArrows(53), 2.0);
    QCOMPARE(PexposureOfArrows(50), 1.0);
    QCOMPARE(PexposureOfArrows(44), 0.25);
    QCOMPARE(PexposureArrows(2.0), 53);
    QCOMPARE(PexposureArrows(0.5), 47);
    char buf[16];
    PexposureText(2.0, buf, sizeof buf);
    QCOMPARE(std::string(buf), "+1.0");
    PexposureText(PexposureOfArrows(46), buf, sizeof buf);
    QCOMPARE(std::string(buf), "-1.3");
  }

  // Which options are open (not in both masks) and preset on, and what a
  // choice asks for.
  void saveOptions_data() {
    QTest::addColumn<bool>("hdr");
    QTest::addColumn<bool>("corrected");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("region");
    QTest::addColumn<int>("quality");
    QTest::addColumn<unsigned>("open");
    QTest::addColumn<unsigned>("preset");
    QTest::addColumn<unsigned>("chosen");
    QTest::addColumn<int>("plan");
    QTest::addColumn<bool>("atZoom");
    const unsigned K = kSaveOptKeep, A = kSaveOptApply, Z = kSaveOptZoom, R = kSaveOptRegion;
    QTest::newRow("jpeg, nothing: copied")
        << false << false << 1.0 << false << 85 << 0u << 0u << 0u << int(PSPcopy) << false;
    QTest::newRow("jpeg, quality raised: rendered")
        << false << false << 1.0 << false << 95 << 0u << 0u << 0u << int(PSPrender) << false;
    QTest::newRow("jpeg at 1/2: zoom open")
        << false << false << 0.5 << false << 85 << Z << 0u << Z << int(PSPrender) << true;
    QTest::newRow("rotated, apply")
        << false << true << 1.0 << false << 85 << A << 0u << A << int(PSPrender) << false;
    QTest::newRow("region implies apply")
        << false << false << 1.0 << true << 85 << R << 0u << R << int(PSPrender) << false;
    QTest::newRow("hdr keeps its pixels")
        << true << false << 1.0 << false << 85 << K << K << K << int(PSPstored) << false;
    QTest::newRow("hdr, keep off: tone-mapped")
        << true << false << 1.0 << false << 85 << K << K << 0u << int(PSPrender) << false;
    QTest::newRow("hdr keep and apply: stored cropped")
        << true << true << 1.0 << false << 85 << (K | A) << K << (K | A) << int(PSPstoredCrop)
        << false;
    QTest::newRow("hdr keep at a zoom: refused") << true << false << 2.0 << false << 85 << (K | Z)
                                                 << K << (K | Z) << int(PSPnoResample) << false;
    QTest::newRow("hdr keep, apply, zoom: refused")
        << true << true << 2.0 << false << 85 << (K | A | Z) << K << (K | A | Z)
        << int(PSPnoResample) << false;
    QTest::newRow("unknown bit") << false << false << 1.0 << false << 85 << 0u << 0u << 2u
                                 << int(PSPunhandled) << false;
  }
  void saveOptions() {
    QFETCH(bool, hdr);
    QFETCH(bool, corrected);
    QFETCH(double, zoom);
    QFETCH(bool, region);
    QFETCH(int, quality);
    QFETCH(unsigned, open);
    QFETCH(unsigned, preset);
    QFETCH(unsigned, chosen);
    QFETCH(int, plan);
    QFETCH(bool, atZoom);
    PSaveState s;
    s.toneMapped = hdr, s.corrected = corrected, s.zoom = zoom, s.region = region;
    s.lossy = !hdr, s.quality = quality, s.storedQuality = 85;
    unsigned setM = 0, clrM = 0;
    PsaveOptionMasks(s, &setM, &clrM);
    QCOMPARE(~(setM & clrM) & unsigned(kSaveOptAll), open);
    QCOMPARE(setM & ~clrM & open, preset);
    const PSaveChoice c = PsavePlanFor(chosen, s);
    QCOMPARE(int(c.plan), plan);
    QCOMPARE(c.atZoom, atZoom);
  }

  // ---- the window

  void ringNeverOpensTwice() {
    for (int i = 0; i < 3; ++i) QVERIFY(Im()->AddImage(Pic(i).c_str()));
    QCOMPARE(Im()->ImageCount(), 3);
    PImageRing *first = Im()->GetFirstIR();
    QVERIFY(Im()->AddImage(Pic(0).c_str()));
    QCOMPARE(Im()->ImageCount(), 3);
    QCOMPARE(Im()->GetCurrentIR(), first);
    QVERIFY(Im()->MatchImage(Im()->GetFirstIR()->GetNext()->GetRec()));
    QCOMPARE(Im()->ImageIndex(Im()->GetCurrentIR()), 1);
    // Moving the current image to the end of the ring.
    Im()->Reposition(1);
    QCOMPARE(Im()->ImageIndex(Im()->GetCurrentIR()), 2);
    QCOMPARE(Im()->GetFirstIR(), first);
    Im()->Present();
    QVERIFY(gImageWindow->IsVisible());
    QCOMPARE(Ctl(kImageFileText)->GetText(), "3 of 3");
    QVERIFY(Im()->CloseImage(true));
    QCOMPARE(Im()->ImageCount(), 2);
  }

  void drawsAndZooms() {
    QVERIFY(Im()->AddImage(Pic(1).c_str()));
    Im()->Present();
    const _ImgStruct &px = Im()->CurrentPixels();
    QVERIFY(px.img);
    // The view is rendered at the screen's device pixels (the test runs
    // again on a doubled screen).
    const PRect v = Im()->ViewRect();
    const double dpr = Im()->DeviceRatio();
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
      QCOMPARE(dpr, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    QCOMPARE(px.xres, int(std::lround(v.Width() * dpr)));
    QCOMPARE(px.yres, int(std::lround(v.Height() * dpr)));
    // Fit: the picture is centred, white around it.
    QCOMPARE(int(px.img[0]), 255);
    Im()->SetZoom(8);
    QCOMPARE(Ctl(kImageZoom)->GetValue(), 8);
    QCOMPARE(Im()->GetCurrentIR()->GetZoom(), 1.0);
    // 1/1: one picture pixel per device pixel, the 240 x 150 picture in
    // the middle of the view with white around it.
    Im()->Redraw();
    int left = -1, right = -1;
    const int row = px.yres / 2;
    for (int x = 0; x < px.xres; ++x) {
      const uint8_t *p = px.img + long(row) * px.rowsize + 3L * x;
      if (p[0] != 255 || p[1] != 255 || p[2] != 255) {
        if (left < 0) left = x;
        right = x;
      }
    }
    QVERIFY(left > 0);
    QVERIFY(std::abs(right - left + 1 - 240) <= 2);
    Im()->ZoomIncr(1);
    QCOMPARE(Ctl(kImageZoom)->GetValue(), 9);
    Im()->SetZoom(12);
    Im()->ZoomIncr(1);
    QCOMPARE(Ctl(kImageZoom)->GetValue(), 12);
    // A larger picture at 4/1 (4800 x 3600) exceeds any view: a scroll
    // bar's thumb at its end moves the view by half the image's extent
    // beyond the view.
    const std::string big = pics + "/big.jpg";
    QVERIFY(photofix::WriteJpeg(big, 1200, 900, 8));
    QVERIFY(Im()->AddImage(big.c_str()));
    Im()->SetZoom(12);
    Im()->Redraw();
    const double ext = 900 * 4 - v.Height() * dpr;
    QVERIFY(ext > 0);
    QScrollBar *bar = nullptr;
    for (QScrollBar *sb : appfix::Win(gImageWindow)->Canvas()->findChildren<QScrollBar *>())
      if (sb->orientation() == Qt::Vertical && sb->isVisible()) bar = sb;
    QVERIFY(bar);
    QCOMPARE(bar->value(), 50);
    bar->setValue(100);
    int dx = 0, dy = 0;
    Im()->GetCurrentIR()->GetOffset(&dx, &dy);
    // (Offsets are kept in picture pixels: within one zoom step.)
    QVERIFY(std::abs(dy - ext / 2) <= 4);
    QCOMPARE(dx, 0);
    // The wheel scrolls a zoomed view by 0.15 of it.
    PEvent wev;
    QVERIFY(Im()->Wheel(PPoint{v.top + 5, v.left + 5}, 0, 1, wev));
    Im()->GetCurrentIR()->GetOffset(&dx, &dy);
    QVERIFY(std::abs(dy - (ext / 2 - 0.15 * v.Height() * dpr)) <= 8);
    Im()->SetZoom(kZoomFit);
    QVERIFY(Im()->GetCurrentIR()->IsZoomToFit());
  }

  void buttonStates() {
    QVERIFY(Im()->AddImage(Pic(0).c_str()));
    Im()->Present();
    PImageRing *ir = Im()->GetCurrentIR();
    PControl *crop = Ctl(kImageCrop), *reye = Ctl(kImageRedEye);
    Im()->UpdateSelectionButtons();
    QCOMPARE(crop->GetText(), "Uncrop");
    QVERIFY(!crop->IsEnabled());
    QCOMPARE(reye->GetText(), "UndoRE");
    QVERIFY(!reye->IsEnabled());
    // A selection of a quarter of the picture: too large for an eye.
    const _ImgStruct &px = Im()->CurrentPixels();
    ir->SelectRect(px.xres / 4, px.yres / 4, px.xres * 3 / 4, px.yres * 3 / 4);
    Im()->UpdateSelectionButtons();
    QCOMPARE(crop->GetText(), "Crop");
    QVERIFY(crop->IsEnabled());
    QCOMPARE(reye->GetText(), "RedEye");
    QVERIFY(!reye->IsEnabled());
    // A small one (under 1/25 of the area) may be an eye.
    ir->SelectRect(px.xres / 2, px.yres / 2, px.xres / 2 + 10, px.yres / 2 + 10);
    Im()->UpdateSelectionButtons();
    QVERIFY(reye->IsEnabled());
    // A selection dragged past the picture's edge is clipped to it.
    ir->SelectRect(-50, -50, px.xres + 50, px.yres + 50);
    _ImgRect r;
    QVERIFY(ir->GetOrigSelection(&r));
    QCOMPARE(r.xleft, 0);
    QCOMPARE(r.xright, 200);
  }

  // An image without a browser record changes only its own record.
  void cropAndRotateOwnRecord() {
    QVERIFY(Im()->AddImage(Pic(2).c_str()));
    Im()->Present();
    PImageRing *ir = Im()->GetCurrentIR();
    QCOMPARE(Im()->BrowserRecI(), -1);
    const _ImgStruct &px = Im()->CurrentPixels();
    ir->SelectRect(px.xres / 4, px.yres / 4, px.xres / 2, px.yres / 2);
    Im()->Crop();
    QCOMPARE(PDBgetField(ir->GetRec(), PDBFcrop).GetNV(), 4);
    QVERIFY(!Im()->HasSelection());
    Im()->Redraw();
    QCOMPARE(Ctl(kImageCrop)->GetText(), "Uncrop");
    QVERIFY(Ctl(kImageCrop)->IsEnabled());
    Im()->Crop();
    QCOMPARE(PDBgetField(ir->GetRec(), PDBFcrop).GetNV(), 0);
    Im()->Reorient(FourCC("cw90"));
    QCOMPARE(PDBgetField(ir->GetRec(), PDBForient).GetInt(), 90L);
    QVERIFY(ir->XYswapped());
    // Red eyes: a small region is appended, four values.
    ir->SelectRect(px.xres / 2, px.yres / 2, px.xres / 2 + 6, px.yres / 2 + 6);
    Im()->RedEye();
    QCOMPARE(PDBgetField(ir->GetRec(), PDBFredeye).GetNV(), 4);
    Im()->RedEye();  // without a selection: undone
    QCOMPARE(PDBgetField(ir->GetRec(), PDBFredeye).GetNV(), 0);
  }

  void hdrExposure() {
    QVERIFY(Im()->AddImage((pics + "/h.hdr").c_str()));
    Im()->Present();
    PImageRing *ir = Im()->GetCurrentIR();
    QVERIFY(ir->UsesTM());
    Ctl(kImageExposureArrows)->SetValue(53);
    Im()->ManualExposure(0);
    double mult = 0;
    QCOMPARE(ir->GetExposure(&mult), 0);
    QCOMPARE(mult, 2.0);
    QCOMPARE(Ctl(kImageExposureEdit)->GetText(), "+1.0");
    QVERIFY(!Ctl(kImageExposureAuto)->GetValue());
    // The edit field's stops when the arrows did not move.
    Ctl(kImageExposureEdit)->SetText("-2");
    Im()->ManualExposure(0);
    ir->GetExposure(&mult);
    QCOMPARE(mult, 0.25);
    Im()->Redraw();
    QCOMPARE(Ctl(kImageExposureArrows)->GetValue(), 44);
  }

  void badInput() {
    // A file removed after it was opened: the window stays usable and says
    // why nothing is shown.
    const std::string gone = pics + "/gone.jpg";
    QVERIFY(photofix::WriteJpeg(gone, 64, 64, 9));
    QVERIFY(Im()->AddImage(gone.c_str()));
    std::filesystem::remove(gone);
    Im()->Present();
    QCOMPARE(Im()->ImageCount(), 1);
    QVERIFY(!Ctl(kImageDataText)->GetText().empty());
    QVERIFY(!Im()->CurrentPixels().img || Im()->ImageCount() == 1);
    // A picture larger than the memory budget is refused aloud.
    const uint32_t budget = CacheObject::tab.memoryBudget;
    CacheObject::tab.memoryBudget = 1000;
    dmessage_record[DMCresource] = nullptr;
    QVERIFY(!Im()->AddImage(Pic(0).c_str()));
    CacheObject::tab.memoryBudget = budget;
    QCOMPARE(Im()->ImageCount(), 1);
    QVERIFY(dmessage_record[DMCresource]);
    QVERIFY(std::string(dmessage_record[DMCresource]).find("too large") != std::string::npos);
    // Not an image at all.
    photofix::WriteText(pics + "/note.jpg", "not a picture");
    QVERIFY(!Im()->AddImage((pics + "/note.jpg").c_str()));
  }

  // Images opened from the browser's selection stay tied to their records:
  // a title set in the image window is one undo step of the catalog, and a
  // rotation another.
  void changesThroughTheBrowser() {
    std::vector<DBRecord> recs;
    for (int i = 0; i < 3; ++i) {
      DBRecord r(&PDBFInfo);
      QVERIFY(PgrokFile(&r, Pic(i).c_str()));
      r.SetField(PDBFsubject, "Trip");
      recs.push_back(r);
    }
    const std::string cat = dir->path().string() + "/three.ctg";
    appfix::MakeCatalog(cat, recs);
    QVERIFY(openCatalogPath(cat.c_str()));
    gBrowser->SelectAll();
    PopenImages();
    QCOMPARE(Im()->ImageCount(), 3);
    QVERIFY(gImageWindow->IsVisible());
    const int i = Im()->BrowserRecI();
    QVERIFY(i >= 0);
    Im()->DoTitle("Sunset");
    QCOMPARE(std::string(PDBgetField(gMainContext->rdisp[i], PDBFtitle).GetString()),
             std::string("Sunset"));
    QVERIFY(gMainContext->DB()->UndoName());
    QCOMPARE(std::string(gMainContext->DB()->UndoName()->GetName()), std::string("Set Title"));
    Im()->Reorient(FourCC("c180"));
    QCOMPARE(PDBgetField(gMainContext->rdisp[Im()->BrowserRecI()], PDBForient).GetInt(), 180L);
    QCOMPARE(PDBgetField(Im()->GetCurrentIR()->GetRec(), PDBForient).GetInt(), 180L);
    QCOMPARE(std::string(gMainContext->DB()->UndoName()->GetName()), std::string("Reorient"));
    // No album is current: no caption.
    Im()->DoCaption(nullptr);
    QVERIFY(!Ctl(kImageCaption)->IsEnabled());
    // The browser's selection follows the image shown.
    Im()->Advance(1);
    QVERIFY(Im()->SelectImage(false));
    QCOMPARE(gBrowser->SelectedCount(), 1);
    QVERIFY(gMainContext->IsSelected(Im()->BrowserRecI()));
    // With the information window open, the commands' state asked in front
    // of the image window selects the image's record, which the information
    // window follows and asks the state again: that must end. (It recursed
    // until the stack overflowed.)
    QVERIFY(gInfo && gInfoWindow);
    gInfoWindow->Show(true);
    gImageWindow->Show(true);
    gImageWindow->Select();
    QTRY_VERIFY(gPlatform->FrontWindow() == gImageWindow);
    gMainContext->SelectNone();
    PBrowser::quiet = false;  // the information window follows the selection
    PUpdateAllCommands();
    PBrowser::quiet = true;
    QVERIFY(gMainContext->IsSelected(Im()->BrowserRecI()));
    gInfoWindow->Show(false);
    invalidCatalog();
  }

  // With the image window in front and the information window up, the
  // update of the commands makes the browser select the image's record
  // alone; showing the selection on the way updates the commands again,
  // which must not start the selecting anew (it recursed until the stack
  // ran out).
  void selectionFollowsTheImageOnce() {
    // The catalog of the three photographs changesThroughTheBrowser made.
    const std::string cat = dir->path().string() + "/three.ctg";
    QVERIFY(openCatalogPath(cat.c_str()));
    gBrowser->SelectAll();
    PopenImages();
    QVERIFY(Im()->BrowserRecI() >= 0);
    gInfoWindow->Show(true);
    gImageWindow->Select();
    QTRY_VERIFY(gPlatform->FrontWindow() == gImageWindow);
    PBrowser::quiet = false;  // the browser tells the information window
    gBrowser->SelectAll();
    PUpdateAllCommands();
    PBrowser::quiet = true;
    QCOMPARE(gBrowser->SelectedCount(), 1);
    QVERIFY(gMainContext->IsSelected(Im()->BrowserRecI()));
    gInfoWindow->Show(false);
    invalidCatalog();
  }

  // Saving through the window: a JPEG with no option and its quality
  // unchanged is the same file again (nothing rendered); turned and saved
  // with the corrections applied, the new file holds the turned picture
  // and its record no longer asks for a rotation.
  void saveThroughTheWindow() {
    auto *plat = static_cast<SavePlatform *>(gPlatform);
    QVERIFY(Im()->AddImage(Pic(1).c_str()));
    Im()->Present();
    static unsigned offeredSet, offeredClr;
    static int pick;
    gImageShellHooks.options = [](PWindow *, unsigned setM, unsigned clrM, bool always) {
      offeredSet = setM, offeredClr = clrM;
      return always ? pick : -1;
    };
    pick = 0;
    plat->choose = 0;
    plat->path = pics + "/copy.jpg";
    QVERIFY(Im()->GetCurrentIR()->GetZoom() > 1.1);
    Im()->SaveImage();
    QCOMPARE(plat->offeredName, std::string("p1.jpg"));
    QCOMPARE(plat->offered.front().suffix, std::string("jpg"));
    // Only the zoom applies (the picture is enlarged to fit the window).
    QCOMPARE(offeredSet & offeredClr, unsigned(kSaveOptAll & ~kSaveOptZoom));
    std::ifstream a(Pic(1), std::ios::binary), b(plat->path, std::ios::binary);
    const std::string sa((std::istreambuf_iterator<char>(a)), {}),
        sb((std::istreambuf_iterator<char>(b)), {});
    QVERIFY(!sa.empty());
    QVERIFY(sa == sb);
    QCOMPARE(std::string(PDBgetField(Im()->GetCurrentIR()->GetRec(), PDBFfile).GetString()),
             std::string("copy.jpg"));
    // Turned, then saved as TIFF with the corrections applied.
    Im()->Reorient(FourCC("cw90"));
    pick = kSaveOptApply;
    size_t tiff = 0;
    plat->choose = -1;
    Im()->SaveImage();  // cancelled, to see the formats offered
    for (size_t k = 0; k < plat->offered.size(); ++k)
      if (plat->offered[k].suffix == "tif") tiff = k;
    QVERIFY(!(offeredSet & offeredClr & kSaveOptApply));
    plat->choose = int(tiff);
    plat->path = pics + "/turned.tif";
    Im()->SaveImage();
    const DBRecord &now = Im()->GetCurrentIR()->GetRec();
    QCOMPARE(std::string(PDBgetField(now, PDBFfile).GetString()), std::string("turned.tif"));
    QCOMPARE(PDBgetField(now, PDBForient).GetNV(), 0);
    QCOMPARE(PDBgetField(now, PDBFxsize).GetInt(), 150L);
    QCOMPARE(PDBgetField(now, PDBFysize).GetInt(), 240L);
    DBRecord back(&PDBFInfo);
    QVERIFY(PgrokFile(&back, plat->path.c_str()));
    QCOMPARE(PDBgetField(back, PDBFxsize).GetInt(), 150L);
    // Cancelling the save dialog leaves the image as it was.
    plat->choose = -1;
    Im()->SaveImage();
    QCOMPARE(std::string(PDBgetField(Im()->GetCurrentIR()->GetRec(), PDBFfile).GetString()),
             std::string("turned.tif"));
  }

  // Images named as documents open in the image window, the first of them
  // in front.
  void documentsOpenImages() {
    QCOMPARE(openDocuments({Pic(1), Pic(2), pics + "/none.jpg"}), 2);
    QCOMPARE(Im()->ImageCount(), 2);
    QCOMPARE(Im()->ImageIndex(Im()->GetCurrentIR()), 0);
    QVERIFY(gImageWindow->IsVisible());
  }

  // A record whose file moved back to an earlier folder of the record is
  // found there, and the record follows it.
  void movedFileFound() {
    const std::string a = dir->path().string() + "/old", b = dir->path().string() + "/new";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    QVERIFY(photofix::WriteJpeg(b + "/m.jpg", 90, 60, 4));
    DBRecord rec(&PDBFInfo);
    QVERIFY(PgrokFile(&rec, (b + "/m.jpg").c_str()));
    // The record last saw it in the other folder.
    recordFilePath(&rec, (a + "/m.jpg").c_str());
    QCOMPARE(std::string(PDBgetField(rec, PDBFlocation).GetString(0)), a);
    QVERIFY(Im()->AddImage(&rec, false));
    QCOMPARE(std::string(PDBgetField(Im()->GetCurrentIR()->GetRec(), PDBFlocation).GetString(0)),
             b);
    Im()->Present();
    QVERIFY(Im()->CurrentPixels().img);
  }

  // A temporary image (as the HDR builder makes them) asks before it
  // closes: Cancel keeps it, "Don't Save" deletes its file; closing without
  // asking (quitting) deletes it too.
  void temporaryImages() {
    const std::string tmp = pics + "/temp.jpg";
    static PCode answer;
    gImageShellHooks.confirm = [](const char *msg, const char *third) {
      return std::string(msg) == "Do you wish to save this image?" &&
                     std::string(third ? third : "") == "Don't Save"
                 ? answer
                 : kAnswerOK;
    };
    QVERIFY(photofix::WriteJpeg(tmp, 64, 48, 7));
    QVERIFY(Im()->AddImage(tmp.c_str()));
    Im()->MarkCurrentTemporary();
    answer = kAnswerCancel;
    QVERIFY(!Im()->CloseImage(true));
    QCOMPARE(Im()->ImageCount(), 1);
    QVERIFY(std::filesystem::exists(tmp));
    QCOMPARE(Im()->CheckSave(), kAnswerCancel);
    answer = kAnswerOther;
    QVERIFY(Im()->CloseImage(true));
    QCOMPARE(Im()->ImageCount(), 0);
    QVERIFY(!std::filesystem::exists(tmp));
    QVERIFY(photofix::WriteJpeg(tmp, 64, 48, 7));
    QVERIFY(Im()->AddImage(tmp.c_str()));
    Im()->MarkCurrentTemporary();
    QVERIFY(Im()->CloseImages(false));
    QVERIFY(!std::filesystem::exists(tmp));
    // Other images need no question.
    QVERIFY(Im()->AddImage(Pic(0).c_str()));
    QCOMPARE(Im()->CheckSave(), kAnswerOK);
    gImageShellHooks.confirm = nullptr;
  }

  // Three images, ring order, from the first opened (the second is current
  // when the show starts), then the show ends by itself.
  void slideShowInRingOrder() {
    for (int i = 0; i < 3; ++i) QVERIFY(Im()->AddImage(Pic(i).c_str()));
    Im()->Advance(Im()->GetFirstIR()->GetNext());
    Im()->Present();
    gImageShellHooks.options = [](PWindow *, unsigned, unsigned, bool) { return 0; };
    gShowWindow->GetControl(kShowSig, kShowSeconds)->SetValue(1);
    Im()->SlideShow();
    QVERIFY(Im()->ShowRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!Im()->ShowRunning(), 30000);
    PImageRing *a = Im()->GetFirstIR();
    const std::vector<const PImageRing *> want = {a, a->GetNext(), a->GetNext()->GetNext()};
    QCOMPARE(Im()->shownLog, want);
    QCOMPARE(Im()->GetCurrentIR(), a->GetPrev());
    // Shuffled: from the current image, each image once; zooming meanwhile
    // preempts the slide being prepared, and the show goes on.
    gImageShellHooks.options = [](PWindow *, unsigned, unsigned, bool) { return 4; };
    Im()->Advance(a->GetNext());
    Im()->SlideShow();
    QVERIFY(Im()->ShowRunning());
    QCOMPARE(Im()->shownLog.size(), size_t(1));
    QCOMPARE(Im()->shownLog[0], a->GetNext());
    Im()->ZoomIncr(1);
    Im()->Redraw();
    QVERIFY(Im()->ShowRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!Im()->ShowRunning(), 30000);
    QCOMPARE(Im()->shownLog.size(), size_t(3));
    std::vector<const PImageRing *> sorted = Im()->shownLog, all = want;
    std::sort(sorted.begin(), sorted.end());
    std::sort(all.begin(), all.end());
    QCOMPARE(sorted, all);
    // A cancelled options window starts nothing.
    gImageShellHooks.options = [](PWindow *, unsigned, unsigned, bool) { return -1; };
    Im()->SlideShow();
    QVERIFY(!Im()->ShowRunning());
  }

  // A slide whose file is gone is passed over; the show still ends.
  void slideShowSkipsFailures() {
    const std::string gone = pics + "/gone2.jpg";
    QVERIFY(photofix::WriteJpeg(gone, 64, 64, 5));
    QVERIFY(Im()->AddImage(Pic(0).c_str()));
    QVERIFY(Im()->AddImage(gone.c_str()));
    QVERIFY(Im()->AddImage(Pic(2).c_str()));
    std::filesystem::remove(gone);
    Im()->Advance(Im()->GetFirstIR());
    Im()->Present();
    gImageShellHooks.options = [](PWindow *, unsigned, unsigned, bool) { return 0; };
    gShowWindow->GetControl(kShowSig, kShowSeconds)->SetValue(1);
    Im()->SlideShow();
    QTRY_VERIFY_WITH_TIMEOUT(!Im()->ShowRunning(), 30000);
    PImageRing *a = Im()->GetFirstIR();
    const std::vector<const PImageRing *> want = {a, a->GetNext()->GetNext()};
    QCOMPARE(Im()->shownLog, want);
  }

  // The viewer's keys step, zoom and start and stop the show.
  void keys() {
    for (int i = 0; i < 3; ++i) QVERIFY(Im()->AddImage(Pic(i).c_str()));
    Im()->Present();
    QVERIFY(Im()->Key(PKhome, 0));
    QCOMPARE(Im()->ImageIndex(Im()->GetCurrentIR()), 0);
    QVERIFY(Im()->Key(PKright, 0));
    QCOMPARE(Im()->ImageIndex(Im()->GetCurrentIR()), 1);
    QVERIFY(Im()->Key(PKend, 0));
    QCOMPARE(Im()->ImageIndex(Im()->GetCurrentIR()), 2);
    QVERIFY(Im()->Key(PKpageDown, 0));  // the ring goes round
    QCOMPARE(Im()->ImageIndex(Im()->GetCurrentIR()), 0);
    QVERIFY(Im()->Key(PKplus, 0));
    QVERIFY(!Im()->GetCurrentIR()->IsZoomToFit());
    QVERIFY(!Im()->Key(PKzero, 0));
    QVERIFY(Im()->Key(PKzero, PMcommand));
    QVERIFY(Im()->GetCurrentIR()->IsZoomToFit());
    // Full screen: the picture fills the window without its controls;
    // Escape leaves.
    QVERIFY(Im()->Key(PKfullScreen, 0));
    QVERIFY(Im()->FullScreen());
    QVERIFY(!Ctl(kImageZoom)->IsVisible());
    QCOMPARE(Im()->ViewRect(), gImageWindow->GetContentBounds());
    QVERIFY(Im()->Key(PKescape, 0));
    QVERIFY(!Im()->FullScreen());
    QVERIFY(Ctl(kImageZoom)->IsVisible());
    QVERIFY(!Im()->Key(PKescape, 0));
    gImageShellHooks.options = [](PWindow *, unsigned, unsigned, bool) { return 8; };
    QVERIFY(Im()->Key(PKspace, 0));
    QCOMPARE(Im()->ShowGoing(), -1);
    QVERIFY(Im()->Key(PKescape, 0));
    QVERIFY(!Im()->ShowRunning());
  }
};

QTEST_MAIN(ImagerTest)
#include "imager_test.moc"
