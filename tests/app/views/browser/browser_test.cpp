// The browser pane and the catalog operations around it, on Qt's offscreen
// platform with the real application windows: grid geometry, selection by
// clicks and keys, scrolling, thumbnails that improve, the list view's
// columns, drawing with orientation, sorting and album positions; the
// preview and the list of records whose values the field formatters cannot show,
// and the status line's flashing of a warning.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "cellpixels.h"
#include "core/commands/pcommands.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "core/ops/pcatalog.h"
#include "core/prefs/ppreferences.h"
#include "core/shell/papp.h"
#include "core/views/browser/pbrowser.h"
#include "db/dbhdrlink.h"
#include "files/pfiles.h"
#include "photofix.h"
#include "platform/qtplatform.h"
#include "testutil.h"
#include "thumb/pthumb.h"

namespace {

using appfix::MakeCatalog;
using appfix::Win;

// A complete record of a picture that needs no file.
DBRecord Pic(const std::string &name, long hash, const char *date, const char *title = nullptr) {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, name.c_str());
  r.SetField(PDBFlocation, "/nowhere/photos");
  r.SetField(PDBFnbytes, 1000L + hash);
  r.SetField(PDBFhashval, hash);
  r.SetField(PDBFsubject, "Trip");
  r.SetField(PDBFcapdate, date);
  if (title) r.SetField(PDBFtitle, title);
  return r;
}

std::string Date(int i) {
  char buf[32];
  // Capture dates run against the file names' order.
  snprintf(buf, sizeof buf, "2004:05:%02d 10:00:%02d", 28 - i / 60, 59 - i % 60);
  return buf;
}

std::string Name(int i) {
  char buf[32];
  snprintf(buf, sizeof buf, "img%03d.jpg", i);
  return buf;
}

std::string S(const DBRecord &r, PDBFieldID id, int i = 0) {
  const DBField &f = PDBgetField(r, id);
  return f.GetNV() > i && f.GetString(i) ? f.GetString(i) : "";
}

// Makes a catalog of records through a context of its own.
std::vector<DBRecord> Pics(int n) {
  std::vector<DBRecord> v;
  for (int i = 0; i < n; ++i) v.push_back(Pic(Name(i), 100 + i, Date(i).c_str()));
  return v;
}

// A browser outside the window whose chosen cells never get a thumbnail;
// it counts how often each cell was asked for one.
class FailingCells : public PBrowser {
 public:
  using PBrowser::PBrowser;
  std::vector<int> failing;
  int asked[kMaxThumbs] = {};

 protected:
  int ImproveCell(int k) override {
    ++asked[k];
    if (std::find(failing.begin(), failing.end(), k) != failing.end()) return 0;
    return PBrowser::ImproveCell(k);
  }
};

}  // namespace

class BrowserTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> dir;
  PBrowser *br = nullptr;
  std::string cat10, cat40;
  int oddCatalogs = 0;

  std::string Home() const { return dir->path().string(); }

  // A catalog of n small real pictures, each of its own pattern.
  std::string RealCatalog(const std::string &name, int n) {
    std::string pics = Home() + "/" + name;
    std::filesystem::create_directories(pics);
    std::vector<DBRecord> recs;
    for (int i = 0; i < n; ++i) {
      std::string f = pics + "/r" + std::to_string(i) + ".jpg";
      if (!photofix::WriteJpeg(f, 120, 80, i + 1)) return {};
      DBRecord r(&PDBFInfo);
      if (!PgrokFile(&r, f.c_str())) return {};
      r.SetField(PDBFsubject, "Real");
      recs.push_back(r);
    }
    std::string cat = Home() + "/" + name + ".ctg";
    MakeCatalog(cat, recs);
    return cat;
  }
  QImage &Canvas() { return Win(gMainWindow)->Canvas()->Backing(); }

  // The browser at thumbnail size denom in a pane of w x h pixels.
  void Pane(int denom, int w, int h) {
    br->SetThumbDenominator(denom);
    br->extent = PRect{60, 240, 60 + h, 240 + w};
    br->Redisplay();
  }

  void Open(const std::string &path) {
    dmessage_last_class = DMCnerr;
    QVERIFY(openCatalogPath(path.c_str()));
  }

  DBHeaderLink *Recent() { return gPrefLink->FindVar("RecentCatalog"); }
  std::vector<std::string> RecentList() {
    std::vector<std::string> v;
    DBHeaderLink *hl = Recent();
    for (int i = 0; i < hl->nset; ++i) v.push_back(hl->GetSVal(i));
    return v;
  }

 private slots:
  void initTestCase() {
    dir = std::make_unique<testutil::TempDir>();
    appfix::StartApp(Home());
    br = gBrowser;
    QVERIFY(br && br->GetContext() == gMainContext);
    gMainWindow->SetContentSize(1200, 900);
    cat10 = Home() + "/ten.ctg";
    cat40 = Home() + "/forty.ctg";
    MakeCatalog(cat10, Pics(10));
    MakeCatalog(cat40, Pics(40));
  }

  void cleanupTestCase() {
    appfix::StopApp();
    dir.reset();
  }

  void init() {
    gAlbum[0] = '\0';
    dmessage_last_class = DMCnerr;
  }

  // ---- grid geometry

  void gridGeometry_data() {
    QTest::addColumn<int>("denom");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    // (w - 39) / (T + 24) columns, (h - 24) / (T + 16 + 24) rows.
    QTest::newRow("preview") << 1 << 1000 << 800 << 2 << 2;
    QTest::newRow("large") << 2 << 1000 << 800 << 5 << 3;
    QTest::newRow("medium 700 wide") << 4 << 700 << 500 << 6 << 3;
    QTest::newRow("small") << 8 << 700 << 500 << 10 << 5;
    QTest::newRow("too narrow") << 1 << 300 << 800 << 0 << 2;
  }
  void gridGeometry() {
    QFETCH(int, denom);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, cols);
    QFETCH(int, rows);
    Open(cat40);
    Pane(denom, width, height);
    QCOMPARE(br->Cols(), cols);
    QCOMPARE(br->Rows(), rows);
    QCOMPARE(br->VisibleCells(), std::min(cols * rows, 40));
    if (cols > 0) {
      // The last cell's image box, and the hit test at its centre.
      int k = br->VisibleCells() - 1;
      PRect box = br->CellImageBox(k);
      int t = 320 / denom;
      QCOMPARE(box.left, br->extent.left + 24 + (k % cols) * (t + 24));
      QCOMPARE(box.top, br->extent.top + 24 + (k / cols) * (t + 16 + 24));
      QCOMPARE(br->HitCell(PPoint{(box.top + box.bottom) / 2, (box.left + box.right) / 2}), k);
      // Between cells nothing is hit.
      QCOMPARE(br->HitCell(PPoint{box.top, box.right + 14}), -1);
    }
  }

  void tenRecordsDoNotScroll() {
    Open(cat10);
    // The listing collected the catalog's vocabulary.
    QVERIFY(gMainContext->subjSet.InSet("Trip"));
    QCOMPARE(gMainContext->subjSet.GetSize(), 1);
    Pane(4, 700, 500);  // room for 18 cells
    QCOMPARE(br->VisibleCells(), 10);
    QCOMPARE(br->ScrollDown(3), 0);
    QCOMPARE(br->TopIndex(), 0);
  }

  // ---- scrolling

  void scrollingIsLimited() {
    Open(cat40);
    Pane(4, 700, 500);                // 6 x 3 cells, 7 rows in all
    QCOMPARE(br->ScrollDown(-2), 0);  // at the top
    QCOMPARE(br->ScrollDown(100), 4);
    QCOMPARE(br->TopIndex(), 24);
    QCOMPARE(br->VisibleCells(), 16);
    QCOMPARE(br->ScrollDown(1), 0);
    QCOMPARE(br->ScrollDown(-1), -1);
    QCOMPARE(br->TopIndex(), 18);
    // The wheel scrolls one row per step, up for a positive delta.
    PEvent ev;
    PPoint in{br->extent.top + 50, br->extent.left + 50};
    QVERIFY(br->Wheel(in, 0, 1, ev));
    QCOMPARE(br->TopIndex(), 12);
    QVERIFY(br->Wheel(in, 0, -2, ev));
    QCOMPARE(br->TopIndex(), 24);
  }

  void scrollingKeepsThumbnailsThatStayVisible() {
    Open(cat40);
    Pane(4, 700, 500);
    for (int k = 0; k < br->VisibleCells(); ++k) QVERIFY(br->CellHasImage(k));
    QCOMPARE(br->ScrollDown(1), 1);
    QCOMPARE(br->TopIndex(), 6);
    for (int k = 0; k < br->VisibleCells(); ++k) QVERIFY(br->CellHasImage(k));
  }

  // Laid out anew with fewer columns while scrolled, the grid starts at
  // the first record of a row of its own: every cell still shows its own
  // record's thumbnail, the ones it had moved with their records.
  void relayoutKeepsEachCellsThumbnail() {
    const std::string cat = RealCatalog("relayout", 30);
    QVERIFY(!cat.empty());
    PBrowser::tnMgr().SetCacheDirectory((Home() + "/thumbs-relayout").c_str());
    Open(cat);
    Pane(4, 700, 500);  // 6 columns, 3 rows
    QVERIFY(cellpixels::CacheAll(gMainContext->rdisp));
    br->Redisplay();
    QCOMPARE(br->ScrollDown(1), 1);
    QCOMPARE(br->TopIndex(), 6);
    const long made = br->QuickThumbsMade();
    br->extent.right = br->extent.left + 39 + 4 * 104;  // 4 columns
    br->Redraw();
    QCOMPARE(br->Cols(), 4);
    QCOMPARE(br->TopIndex(), 4);
    std::set<cellpixels::Pixels> distinct;
    for (int k = 0; k < br->VisibleCells(); ++k) {
      const cellpixels::Pixels got = cellpixels::Cell(k);
      QVERIFY2(!got.rgb.empty() && got == cellpixels::Quick(gMainContext->rdisp[4 + k]),
               ("cell " + std::to_string(k)).c_str());
      distinct.insert(got);
    }
    QCOMPARE(int(distinct.size()), br->VisibleCells());
    // Records 4 and 5 came onto the page; 6 to 15 kept their images.
    QCOMPARE(br->QuickThumbsMade() - made, 2L);
    PBrowser::tnMgr().SetCacheDirectory(nullptr);
  }

  void keysMoveTheSelectionAndKeepItVisible() {
    Open(cat40);
    Pane(4, 700, 500);
    gMainContext->SelectNone();
    QVERIFY(br->Key(PKright, 0));
    QCOMPARE(br->SelectedCount(), 1);
    QVERIFY(gMainContext->IsSelected(0));
    for (int i = 0; i < 4; ++i) QVERIFY(br->Key(PKdown, 0));
    QVERIFY(gMainContext->IsSelected(24));
    QCOMPARE(br->SelectedCount(), 1);
    // Row 4 became visible: the grid scrolled by two rows.
    QCOMPARE(br->TopIndex(), 12);
    QVERIFY(br->Key(PKleft, PMshift));
    QCOMPARE(br->SelectedCount(), 2);
    QVERIFY(br->Key(PKhome, 0));
    QCOMPARE(br->TopIndex(), 0);
    QVERIFY(br->Key(PKpageDown, 0));
    QCOMPARE(br->TopIndex(), 18);
    // Showing the selection brings its first record to the top row.
    br->ShowSelection(true);
    QCOMPARE(br->TopIndex(), 18);
    gMainContext->SelectNone();
    gMainContext->Select(2, true);
    br->ShowSelection(true);
    QCOMPARE(br->TopIndex(), 0);
  }

  // ---- clicks

  void clickSelection() {
    Open(cat40);
    Pane(4, 700, 500);
    auto at = [&](int i) {
      PRect b = br->CellImageBox(i - br->TopIndex());
      return PPoint{(b.top + b.bottom) / 2, (b.left + b.right) / 2};
    };
    auto selected = [&] {
      std::vector<int> v;
      for (int i = 0; i < br->ListSize(); ++i)
        if (gMainContext->IsSelected(i)) v.push_back(i);
      return v;
    };
    // Each click a second more than the double-click interval after the
    // one before it, on the events' own clock.
    double when = 1000;
    auto click = [&](int i, int mods) {
      PEvent ev;
      ev.when = when += gPlatform->DoubleClickTime() + 1;
      br->ThumbClick(i < 0 ? PPoint{br->extent.top + 2, br->extent.left + 2} : at(i), mods, ev);
    };
    gMainContext->SelectNone();
    // Shift with nothing selected: only the clicked one.
    click(5, PMshift);
    QCOMPARE(selected(), (std::vector<int>{5}));
    // Plain click on another record: it alone.
    click(3, 0);
    QCOMPARE(selected(), (std::vector<int>{3}));
    // Shift extends to the nearest selected record before it.
    click(7, PMshift);
    QCOMPARE(selected(), (std::vector<int>{3, 4, 5, 6, 7}));
    // Command toggles; a deselected record counts as no hit.
    click(5, PMcommand);
    QCOMPARE(selected(), (std::vector<int>{3, 4, 6, 7}));
    // Shift with none before: to the nearest selected after it.
    click(1, PMshift);
    QCOMPARE(selected(), (std::vector<int>{1, 2, 3, 4, 6, 7}));
    // A click outside every cell clears the selection.
    click(-1, 0);
    QVERIFY(selected().empty());
    // Two clicks on one record apart by more than the interval, by the
    // events' clock, are two single clicks however fast they came.
    dmessage_record[DMCinput] = nullptr;
    click(3, 0);
    click(3, 0);
    QCOMPARE(selected(), (std::vector<int>{3}));
    QVERIFY(!dmessage_record[DMCinput]);
    // Within the interval, they open its image in the image window, its
    // file verified first: these records' files are nowhere, so the user
    // is asked where it went, and cancelling opens nothing.
    PEvent again;
    again.when = when + gPlatform->DoubleClickTime() / 2;
    QVERIFY(gImager);
    QString asked;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
      if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
        asked = d->windowTitle();
        d->reject();
      }
    });
    answer.start(20);
    br->ThumbClick(at(3), 0, again);
    answer.stop();
    QCOMPARE(gImager->ImageCount(), 0);
    QVERIFY2(asked.contains("img003.jpg"), qPrintable(asked));
    gMainContext->SelectNone();
    // Select all, none, inverse.
    br->SelectAll();
    QCOMPARE(br->SelectedCount(), 40);
    br->SelectInverse();
    QCOMPARE(br->SelectedCount(), 0);
    gMainContext->Select(0, true);
    br->SelectInverse();
    QCOMPARE(br->SelectedCount(), 39);
    br->SelectNone();
    QCOMPARE(br->SelectedCount(), 0);
  }

  void selectedCellsAreDrawnSelected() {
    Open(cat10);
    Pane(4, 700, 500);
    gMainContext->SelectNone();
    gMainContext->Select(1, true);
    br->DrawThumbs();
    // The face colour just inside the frame, above the image box.
    auto face = [&](int k) {
      PRect b = br->CellImageBox(k);
      return Canvas().pixel(b.left + 2, b.top - 5);
    };
    QCOMPARE(face(1), QColor::fromRgba64(0xB000, 0xD800, 0xFFFF).rgb());
    QCOMPARE(face(0), QColor::fromRgba64(0xF000, 0xF000, 0xF000).rgb());
  }

  // ---- thumbnails

  void quickThumbnailsImproveWhenIdle() {
    // Real pictures: their quick thumbnails are icons, the real ones come
    // from the thumbnail manager one at a time.
    std::string pics = Home() + "/real";
    std::filesystem::create_directories(pics);
    std::vector<DBRecord> recs;
    for (int i = 0; i < 3; ++i) {
      std::string f = pics + "/r" + std::to_string(i) + ".jpg";
      QVERIFY(photofix::WriteJpeg(f, 120, 80, i + 1));
      DBRecord r(&PDBFInfo);
      QVERIFY(PgrokFile(&r, f.c_str()));
      r.SetField(PDBFsubject, "Real");
      recs.push_back(r);
    }
    std::string cat = Home() + "/real.ctg";
    MakeCatalog(cat, recs);
    PBrowser::tnMgr().SetCacheDirectory((Home() + "/thumbs").c_str());
    Open(cat);
    Pane(4, 700, 500);
    QCOMPARE(br->VisibleCells(), 3);
    for (int k = 0; k < 3; ++k) QVERIFY(!br->CellIsFinal(k));
    QVERIFY(br->PendingImprovements());
    QCOMPARE(br->ImproveDisplay(false), 1);
    QVERIFY(br->CellIsFinal(0));
    QCOMPARE(br->ImproveDisplay(true), 2);
    QVERIFY(!br->PendingImprovements());
    // The improved picture is on the canvas: its centre is no icon gray.
    PRect b = br->CellImageBox(0);
    QImage pic = Canvas().copy(b.left, b.top, b.Width(), b.Height());
    int colourful = 0;
    for (int y = 0; y < pic.height(); y += 3)
      for (int x = 0; x < pic.width(); x += 3) {
        QColor c = pic.pixelColor(x, y);
        colourful += std::abs(c.red() - c.green()) + std::abs(c.green() - c.blue()) > 30;
      }
    QVERIFY(colourful > 20);
    // Opened again, the cached thumbnails are final at once.
    br->Redisplay();
    for (int k = 0; k < 3; ++k) QVERIFY(br->CellIsFinal(k));
    PBrowser::tnMgr().SetCacheDirectory(nullptr);
  }

  // Every orientation lands the picture's top-left pixel where the flags
  // say, inside the box of its oriented size.
  void drawingWithOrientation_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("cornerX");  // where the red top-left pixel lands
    QTest::addColumn<int>("cornerY");
    // A 4 x 2 picture drawn at (0, 0): oriented 4 x 2 or 2 x 4.
    QTest::newRow("none") << 0 << 0 << 0;
    QTest::newRow("horizontal flip") << 1 << 3 << 0;
    QTest::newRow("vertical flip") << 2 << 0 << 1;
    QTest::newRow("both flips") << 3 << 3 << 1;
    QTest::newRow("exchange") << 4 << 0 << 0;
    QTest::newRow("exchange, horizontal") << 5 << 0 << 3;
    QTest::newRow("exchange, vertical") << 6 << 1 << 0;
    QTest::newRow("exchange, both") << 7 << 1 << 3;
  }
  void drawingWithOrientation() {
    QFETCH(int, flags);
    QFETCH(int, cornerX);
    QFETCH(int, cornerY);
    uint8_t px[4 * 2 * 3] = {};
    px[0] = 255;  // the top-left pixel is red, the rest black
    _ImgStruct img{};
    img.xres = 4, img.yres = 2, img.rowsize = 12, img.csp = &ICS_sRGB, img.img = px;
    const int x0 = 300, y0 = 700;
    gMainWindow->FillRect(PRect{y0 - 2, x0 - 2, y0 + 8, x0 + 8}, kPWhite);
    PBrowser::QDrawImage(gMainWindow, img, x0, y0, flags, PRect{y0, x0, y0 + 8, x0 + 8});
    const int ow = (flags & 4) ? 2 : 4, oh = (flags & 4) ? 4 : 2;
    for (int y = -1; y <= 4; ++y)
      for (int x = -1; x <= 4; ++x) {
        QColor c = Canvas().pixelColor(x0 + x, y0 + y);
        bool inside = x >= 0 && y >= 0 && x < ow && y < oh;
        if (!inside)
          QVERIFY2(c == Qt::white, qPrintable(QString("outside at %1,%2").arg(x).arg(y)));
        else if (x == cornerX && y == cornerY)
          QCOMPARE(c, QColor(Qt::red));
        else
          QCOMPARE(c, QColor(Qt::black));
      }
  }

  void insertionMark() {
    Open(cat40);
    Pane(4, 700, 500);  // T = 80, 6 x 3 cells
    const PRect &e = br->extent;
    // Row 1, near the left edge of column 2.
    int at = br->InsertionPoint(PPoint{e.top + 24 + 120 + 30, e.left + 24 + 2 * 104 - 10});
    QCOMPARE(at, 8);
    const QRgb mark = QColor::fromRgba64(0x4000, 0x4000, 0xFFFF).rgb();
    const int x = e.left + 13 + 2 * 104, y = e.top + 24 + 120;
    QCOMPARE(Canvas().pixel(x, y + 5), mark);
    // Past the last column of the last visible row: after its last cell.
    QCOMPARE(br->InsertionPoint(PPoint{e.top + 24 + 2 * 120 + 30, e.right - 5}), 18);
    QCOMPARE(Canvas().pixel(x, y + 5), qRgb(255, 255, 255));  // the old mark is gone
    br->ClearInsertion();
    QCOMPARE(br->InsertionPoint(), -1);
    // Below everything: clamped to the last row.
    QCOMPARE(br->InsertionPoint(PPoint{e.bottom + 100, e.left + 30}), 12);
    br->ClearInsertion();
  }

  // ---- the list view

  void listColumns() {
    Open(cat10);
    br->SetThumbDenominator(0);
    br->extent = PRect{60, 240, 560, 1040};
    // The default fields: summary fields with values.
    br->SetDisplayFields(9);
    br->Redisplay();
    int ids[PBrowser::kMaxFields];
    int n = br->DisplayedFields(ids);
    QVERIFY(n > 0);
    const DBFieldInfo *fi = gMainContext->rdisp.GetFieldInfo();
    for (int k = 0; k < n; ++k) {
      const DBFDetails *d = fi->GetDetails(ids[k]);
      QVERIFY(d && (d->flags & DBFDsummary));
      QVERIFY(ids[k] != PDBFtitle);  // no record has a title
    }
    // All fields with values (hidden ones too) in schema order.
    br->SetDisplayFields(1);
    int all = br->DisplayedFields(ids);
    QVERIFY(all >= n);
    for (int k = 1; k < all; ++k) QVERIFY(ids[k] > ids[k - 1]);
    // A chosen list keeps its order.
    const int chosen[] = {PDBFcapdate, PDBFfile, PDBFsubject};
    br->SetDisplayFieldList(chosen, 3);
    QCOMPARE(br->DisplayedFields(ids), 3);
    QCOMPARE(ids[0], int(PDBFcapdate));
    QCOMPARE(ids[1], int(PDBFfile));
    br->Redisplay();
    QCOMPARE(br->ListRows(), (500 - 16 - 15) / 16);
    // A click selects the whole row under it; shift extends.
    PEvent ev;
    QVERIFY(br->Click(PPoint{60 + 16 + 2 * 16 + 5, 300}, 0, ev));
    QCOMPARE(br->SelectedCount(), 1);
    QVERIFY(gMainContext->IsSelected(2));
    QVERIFY(br->Click(PPoint{60 + 16 + 4 * 16 + 5, 300}, PMshift, ev));
    QCOMPARE(br->SelectedCount(), 3);
    QVERIFY(br->Key(PKdown, 0));
    QCOMPARE(br->SelectedCount(), 1);
    QVERIFY(gMainContext->IsSelected(5));
    br->SetThumbDenominator(4);
  }

  // ---- sorting and albums

  void sortCommands() {
    Open(cat40);
    Pane(4, 700, 500);
    PControl *popup = gMainWindow->GetControl(FourCC("pict"), 135);
    PControl *reverse = gMainWindow->GetControl(FourCC("pict"), 136);
    QVERIFY(popup && reverse);
    sortRecords(FourCC("sfil"), 0);
    QCOMPARE(popup->GetValue(), 3);
    QCOMPARE(S(gMainContext->rdisp[0], PDBFfile), Name(0));
    QCOMPARE(br->GetSort(), int(PDBFfile));
    // The catalog keeps the order as its default.
    QCOMPARE(gMainContext->Header().SortOrder().GetSort(0), int(PDBFfile));
    sortRecords(FourCC("sdat"), 1);
    bool rev = false;
    QCOMPARE(br->GetSort(&rev), int(PDBFcapdate));
    QVERIFY(rev);
    QCOMPARE(reverse->GetValue(), 1);
    QCOMPARE(S(gMainContext->rdisp[0], PDBFcapdate), Date(0));  // the latest first
    sortRecords(FourCC("sdat"), 0);
    QCOMPARE(S(gMainContext->rdisp[0], PDBFcapdate), Date(39));
    // "sort" reads the pop-up menu and the check box.
    popup->SetValue(3);
    reverse->SetValue(1);
    sortRecords(0, -1);
    QCOMPARE(S(gMainContext->rdisp[0], PDBFfile), Name(39));
    // Manual order turns the check box off and disables it.
    sortRecords(FourCC("sman"), -1);
    QCOMPARE(reverse->GetValue(), 0);
    QVERIFY(!reverse->IsEnabled());
    QCOMPARE(gMainContext->rdisp.SortOrder().GetNSort(), 0);
    // The stored default order comes back on the next opening.
    sortRecords(FourCC("sfil"), 1);
    QVERIFY(gMainContext->SyncDB());
    Open(cat10);
    Open(cat40);
    QCOMPARE(br->GetSort(&rev), int(PDBFfile));
    QVERIFY(rev);
    QCOMPARE(S(gMainContext->rdisp[0], PDBFfile), Name(39));
  }

  void albumOrder() {
    // Four records in albums "Other" and "Best", at positions 3, 1, 2, 0 of
    // "Best".
    std::vector<DBRecord> recs = Pics(4);
    const long pos[] = {3, 1, 2, 0};
    for (int i = 0; i < 4; ++i) {
      const char *albums[] = {"Other", "Best"};
      recs[size_t(i)].SetField(PDBFalbum, albums, 2);
      long p[] = {7, pos[i]};
      recs[size_t(i)].SetField(PDBFposition, p, 2);
    }
    std::string cat = Home() + "/album.ctg";
    MakeCatalog(cat, recs);
    Open(cat);
    Pane(4, 700, 500);
    snprintf(gAlbum, sizeof gAlbum, "Best");
    // "sort" with an album current sorts by album position.
    sortRecords(0, -1);
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) order.push_back(S(gMainContext->rdisp[i], PDBFfile));
    QCOMPARE(order, (std::vector<std::string>{Name(3), Name(1), Name(2), Name(0)}));
    // Positions keep their count: the copy used for sorting is gone.
    for (int i = 0; i < 4; ++i)
      QCOMPARE(PDBgetField(gMainContext->rdisp[i], PDBFposition).GetNV(), 2);
    // By file name with the album current: the album's positions follow
    // the screen, in the catalog too, and the other album's stay.
    sortRecords(FourCC("sfil"), 0);
    for (int i = 0; i < 4; ++i) {
      const DBRecord &r = gMainContext->rdisp[i];
      QCOMPARE(S(r, PDBFfile), Name(i));
      QCOMPARE(PDBgetField(r, PDBFposition).GetInt(1), long(i));
      QCOMPARE(PDBgetField(r, PDBFposition).GetInt(0), 7L);
    }
    gAlbum[0] = '\0';
    QVERIFY(gMainContext->SyncDB());
    PContext check;
    QVERIFY(check.OpenDB(cat.c_str(), true));
    DBRecordList all(&PDBFInfo, 4);
    QCOMPARE(check.DB()->GetRecords(all.Array(), 4, 0), 4);
    for (int i = 0; i < 4; ++i)
      if (S(all[i], PDBFfile) == Name(2)) QCOMPARE(PDBgetField(all[i], PDBFposition).GetInt(1), 2L);
  }

  // ---- the preview

  void previewText() {
    DBRecord r = Pic("beach.jpg", 5, "2004:05:06 07:08:09", "Sunset");
    r.SetField(PDBFowner, "Ana");
    const char *kw[] = {"sea", "sun"};
    r.SetField(PDBFkeyword, kw, 2);
    r.SetField(PDBFxsize, 640L);
    r.SetField(PDBFysize, 480L);
    r.SetField(PDBFnbytes, 2049L);
    r.SetField(PDBFformat, "JPEG");
    std::string t = PBrowser::FocusText(r);
    QVERIFY(t.rfind("File 'beach.jpg'\nFolder '/nowhere/photos'\nSubject: Trip\nTitle: Sunset\n"
                    "Captured ",
                    0) == 0);
    QVERIFY(t.find("Owner: Ana\nKeywords: sea, sun\n640x480 JPEG (3 Kbytes)\n") !=
            std::string::npos);
    QVERIFY(t.find("Exposure") == std::string::npos);
  }

  // Exposure times that have no reading as a time (and an EXIF shutter
  // speed value of 1e-300 gives one of them) leave the exposure line out of
  // the preview and an empty cell in the list, with everything else shown.
  void unshowableValues_data() {
    QTest::addColumn<float>("exptime");
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("shown");
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("zero") << 0.0f << "2004:05:06 07:08:09" << false;
    QTest::newRow("negative") << -0.004f << "2004:05:06 07:08:09" << false;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN()
                                  << "2004:05:06 07:08:09" << false;
    QTest::newRow("infinite") << inf << "2004:05:06 07:08:09" << false;
    QTest::newRow("minus infinite") << -inf << "2004:05:06 07:08:09" << false;
    QTest::newRow("reciprocal overflows") << 1e-40f << "2004:05:06 07:08:09" << false;
    QTest::newRow("no date either") << 0.0f << "not a date" << false;
    QTest::newRow("a real time") << 0.004f << "2004:05:06 07:08:09" << true;
  }

  void unshowableValues() {
    QFETCH(float, exptime);
    QFETCH(QString, date);
    QFETCH(bool, shown);
    DBRecord r = Pic("odd.jpg", 7, date.toUtf8().constData(), "Odd");
    r.SetField(PDBFexptime, exptime);
    r.SetField(PDBFaperture, 2.8f);
    r.SetField(PDBFasa, 200.0f);
    r.SetField(PDBFflash, 1L);
    char buf[64];
    const std::string expected = PDBformatExposure(buf, sizeof buf, PDBgetField(r, PDBFexptime))
                                     ? std::string(buf)
                                     : std::string();
    QCOMPARE(!expected.empty(), shown);
    QVERIFY(PBrowser::FieldText(r, PDBFexptime, buf, sizeof buf) != nullptr);
    QCOMPARE(std::string(PBrowser::FieldText(r, PDBFexptime, buf, sizeof buf)), expected);

    // The preview.
    const std::string t = PBrowser::FocusText(r);
    QVERIFY(t.find("Title: Odd\n") != std::string::npos);
    QCOMPARE(t.find("Exposure: ") != std::string::npos, shown);
    if (shown) QVERIFY(t.find("Exposure: " + expected + " @ ") != std::string::npos);
    QVERIFY(t.find("Flash ") != std::string::npos);
    QCOMPARE(t.find("Captured ") != std::string::npos, date.startsWith("2004"));

    // The list view with these records: the exposure column stays empty
    // where the value cannot be shown, and so does the preview's (alt-click).
    const std::string cat = Home() + "/odd" + std::to_string(++oddCatalogs) + ".ctg";
    std::vector<DBRecord> recs = {r, Pic("plain.jpg", 8, "2004:05:06 07:08:10")};
    MakeCatalog(cat, recs);
    Open(cat);
    br->SetThumbDenominator(0);
    br->extent = PRect{60, 240, 560, 1040};
    const int fields[] = {PDBFfile, PDBFexptime, PDBFaperture, PDBFcapdate, PDBFflash};
    br->SetDisplayFieldList(fields, 5);
    br->Redisplay();
    QCOMPARE(br->ListSize(), 2);
    int ids[PBrowser::kMaxFields];
    QCOMPARE(br->DisplayedFields(ids), 5);
    QCOMPARE(ids[1], int(PDBFexptime));
    for (int i = 0; i < 2; ++i) {
      const DBRecord &stored = gMainContext->rdisp[i];
      const bool odd = S(stored, PDBFfile) == "odd.jpg";
      QCOMPARE(*PBrowser::FieldText(stored, ids[1], buf, sizeof buf) != '\0', odd && shown);
      QVERIFY(*PBrowser::FieldText(stored, ids[0], buf, sizeof buf) != '\0');
    }
    // The button is not held here, so each preview goes at once.
    PEvent ev;
    QVERIFY(br->Click(PPoint{60 + 16 + 5, 300}, PMoption, ev));
    QVERIFY(br->Click(PPoint{60 + 16 + 16 + 5, 300}, PMoption, ev));
    br->SetThumbDenominator(4);
    br->SetDisplayFields(9);
  }

  // The improvement pass goes on past a cell that yields no thumbnail and
  // ends at the first one really improved; the failed cell is not asked
  // again ahead of the others, and once every cell is final or failed
  // nothing is pending.
  void improvementPassesOverFailingCells() {
    const std::string cat = RealCatalog("failing", 4);
    QVERIFY(!cat.empty());
    PBrowser::tnMgr().SetCacheDirectory((Home() + "/thumbs-failing").c_str());
    Open(cat);
    FailingCells fb(gMainContext);
    fb.failing = {0};
    fb.SetThumbDenominator(4);
    fb.extent = PRect{0, 0, 500, 700};
    fb.Show(true);
    QCOMPARE(fb.VisibleCells(), 4);
    QCOMPARE(fb.ImproveDisplay(false), 1);
    QVERIFY(fb.CellIsFinal(1));
    QVERIFY(!fb.CellIsFinal(2));
    QCOMPARE(fb.ImproveDisplay(false), 1);
    QCOMPARE(fb.ImproveDisplay(false), 1);
    QCOMPARE(fb.asked[0], 1);
    for (int k = 1; k < 4; ++k) QCOMPARE(fb.asked[k], 1);
    QVERIFY(!fb.PendingImprovements());
    QCOMPARE(fb.ImproveDisplay(false), 0);
    QCOMPARE(fb.asked[0], 1);
    // Laid out anew, the failed cell is asked once more.
    fb.Redisplay();
    QVERIFY(fb.PendingImprovements());
    QCOMPARE(fb.ImproveDisplay(true), 0);
    QCOMPARE(fb.asked[0], 2);
    // With every cell failing (no thumbnail folder), one pass asks each
    // cell once and then nothing is left to retry.
    PBrowser::tnMgr().SetCacheDirectory(nullptr);
    fb.failing.clear();
    fb.Redisplay();
    QVERIFY(fb.PendingImprovements());
    QCOMPARE(fb.ImproveDisplay(false), 0);
    QVERIFY(!fb.PendingImprovements());
    fb.Show(false);
  }

  // A warning is flashed by the first status line after it, not by every
  // later one.
  void warningFlashesOnce() {
    auto *status = qobject_cast<QLabel *>(Win(gMainWindow)->FindWidget(FourCC("pict"), 132));
    QVERIFY(status);
    DMESSAGE(DMCwarning, "Unknown preference skipped");
    QStringList seen;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
      if (seen.isEmpty() || seen.last() != status->text()) seen << status->text();
    });
    sampler.start(10);
    showMessage("Opening", false);
    QVERIFY2(seen.count("Unknown preference skipped") >= 2, qPrintable(seen.join('/')));
    QCOMPARE(status->text(), QString("Opening"));
    seen.clear();
    showMessage("42 records", true);
    showMessage("42 record catalog", false);
    checkEvents(0);
    sampler.stop();
    QVERIFY2(!seen.contains("Unknown preference skipped"), qPrintable(seen.join('/')));
    QCOMPARE(status->text(), QString("42 record catalog"));
  }

  // The browser's status lines go through the report interface: selecting,
  // sorting and the catalog operations' scans, in that order.
  void statusLinesReported() {
    struct Fake : PReport {
      std::vector<std::string> lines;
      void Status(const char *msg, bool busy) override {
        lines.push_back(std::string(busy ? "busy:" : "") + (msg ? msg : ""));
      }
      void Alert(const char *) override {}
      bool Progress(const char *, int) override { return true; }
      PCode Ask(const char *, const char *) override { return kAnswerCancel; }
    } fake;
    Open(cat10);
    PReport *shell = gReport;
    gReport = &fake;
    PBrowser::quiet = false;
    gMainContext->SelectNone();
    gMainContext->Select(1, true);
    br->ShowSelection(false);
    br->SortDisplay(PDBFfile, false);
    loadCatalogRecords();
    PBrowser::quiet = true;
    gReport = shell;
    QVERIFY(fake.lines.size() >= 3);
    QCOMPARE(fake.lines[0], "1 of 10 records selected");
    QCOMPARE(fake.lines[1], "10 records");
    QVERIFY(std::find(fake.lines.begin(), fake.lines.end(), "busy:Scanning...") !=
            fake.lines.end());
  }
};

QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
