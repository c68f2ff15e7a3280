// The browser pane of the application on Qt's offscreen platform, over a
// catalog of 100,000 records stored in capture-date order, in a 1280 x 900
// main window at medium (80-pixel) thumbnails:
//
//   browser_open_100k               opening the catalog as the application
//                                   does (openCatalogPath: open, load the
//                                   display list, sort it by capture date,
//                                   paint the first grid page), the page's
//                                   thumbnails already in the cache
//   browser_open_100k@catalog_dump  `ostravue-cli catalog dump` of the same
//                                   catalog to /dev/null (target 1.5)
//   browser_scroll_page             PBrowser::ScrollDown(Rows()) from the
//                                   first page to the second, whose
//                                   thumbnails are cached too
//   browser_scroll_page@open        the open above, measured again, so that
//                                   the table shows scroll / open (target
//                                   0.05)
//
// Every timed step ends with the window's pending paint events processed,
// so the offscreen backing store holds the page. After each step the
// program checks that the page is complete and that every visible cell
// shows its real thumbnail from the cache; a step that fails the check
// marks its row skipped rather than timing the wrong work.
//
// Inputs are made once under OSTRAVUE_BENCH_DATA and reused: kPhotos small
// generated JPEGs with EXIF capture dates in 2001 (a catalog of them made by
// `ostravue-cli catalog add`, their thumbnails by `ostravue-cli thumbs` into
// the benchmark's own cache folder), and a copy of that catalog filled up
// to kRecords with synthetic records dated 2005 onwards, so that the
// photographs fill the first pages in capture-date order and no synthetic
// record is ever asked for a thumbnail. Rows follow bench/README.md.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../tests/support/photofix.h"
#include "benchutil.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "catalog/pcontext.h"
#include "core/ops/pcatalog.h"
#include "core/shell/papp.h"
#include "core/views/browser/pbrowser.h"
#include "db/dbreclist.h"
#include "platform/qtplatform.h"
#include "thumb/pthumb.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 100000;
constexpr int kPhotos = 160;  // more than two pages at medium size
constexpr int kPhotoW = 640, kPhotoH = 480;
constexpr int kWindowW = 1280, kWindowH = 900;

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

const std::string &CatalogPath() {
  static const std::string p = Data("browser100k.ctg");
  return p;
}

const std::string &CachePath() {
  static const std::string p = Data("thumbcache");
  return p;
}

// The photographs, each with a capture date in 2001, one minute apart.
bool MakePhotos(const std::string &dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (int i = 0; i < kPhotos; i++) {
    char name[32], date[32];
    snprintf(name, sizeof name, "/p%04d.jpg", i);
    const std::string path = dir + name;
    if (fs::exists(path)) continue;
    snprintf(date, sizeof date, "2001:01:%02d %02d:%02d:00", 1 + i / 1440, i / 60 % 24, i % 60);
    photofix::Camera cam;
    cam.date = date;
    const std::string tmp = path + ".part.jpg";
    if (!benchutil::WritePhoto(tmp, kPhotoW, kPhotoH, i) || !photofix::AddExif(tmp, cam) ||
        rename(tmp.c_str(), path.c_str()) != 0)
      return false;
  }
  return true;
}

// Fills the catalog at path up to kRecords with records of files that do
// not exist, dated after every photograph, and stores capture date as its
// default order.
bool FillCatalog(const std::string &path) {
  PCatalogFile cat;
  if (!cat.Open(path.c_str(), PCatalogFile::PCFwrite)) return false;
  const long have = cat.db()->TotalRecords();
  const DBFieldInfo &schema = cat.header();
  DBRecordList batch(&schema, 1000);
  const std::string folder = Data("absent");
  for (long base = have; base < kRecords; base += 1000) {
    const int n = int(std::min<long>(1000, kRecords - base));
    for (int i = 0; i < n; i++) {
      const int k = int(base) + i;
      DBRecord &r = batch[i];
      r.Clear();
      char name[32], loc[600], date[64];
      snprintf(name, sizeof name, "IMG_%06d.JPG", k);
      snprintf(loc, sizeof loc, "%s/%04d/%02d", folder.c_str(), 2005 + k / 8000, 1 + k % 12);
      snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:%02d", 2005 + k / 8000,
               1 + k / 8000 % 12, 1 + k % 28, k / 3600 % 24, k / 60 % 60, k % 60);
      r.SetField(PDBFfile, name);
      r.SetField(PDBFlocation, loc);
      r.SetField(PDBFnbytes, 2000000L + k);
      r.SetField(PDBFhashval, long((uint32_t(k) * 2654435761u) & 0x7fffffff));
      r.SetField(PDBFformat, "JPEG DCT YCbCr");
      r.SetField(PDBFmodtime, 1700000000L + k);
      r.SetField(PDBFcapdate, date);
      r.SetField(PDBFmake, "Maker");
      r.SetField(PDBFmodel, "Model 7");
      r.SetField(PDBFxsize, 4000L);
      r.SetField(PDBFysize, 3000L);
      r.SetField(PDBFexptime, 0.004f);
      r.SetField(PDBFaperture, 2.8f);
      r.SetField(PDBFasa, 200.0f);
    }
    if (n < 1000) batch.Resize(n);
    if (cat.db()->AddRecords(batch) != n) return false;
  }
  DBFieldSort &order = cat.header().SortOrder();
  order.Clear();
  order.AddSort(schema.XlateID(&PDBFInfo, PDBFcapdate), false);
  return cat.Close();
}

bool MakeInputs() {
  if (fs::exists(CatalogPath()) && fs::exists(CachePath() + "/tncache.ctg")) return true;
  const std::string photos = Data("photos"), small = Data("photos.ctg");
  std::error_code ec;
  fs::remove(small, ec);
  fs::remove_all(CachePath(), ec);
  if (!MakePhotos(photos) || !benchutil::Spawn({OSTRAVUE_CLI, "catalog", "add", small, photos}) ||
      !benchutil::Spawn({OSTRAVUE_CLI, "thumbs", small, "--cache", CachePath()}))
    return false;
  const std::string part = CatalogPath() + ".part";
  fs::remove(part, ec);
  if (!fs::copy_file(small, part, ec) || !FillCatalog(part)) return false;
  return rename(part.c_str(), CatalogPath().c_str()) == 0;
}

bool gReady = false;

PBrowser *Browser() {
  return gBrowser;
}

void Flush() {
  QApplication::processEvents();
}

// Empty when the grid shows a whole page of the catalog, every cell with
// its real thumbnail; otherwise what is wrong.
std::string CheckPage(int wantTop) {
  PBrowser *br = Browser();
  if (br->ListSize() != kRecords) return "the display list does not hold the whole catalog";
  if (br->TopIndex() != wantTop) return "the grid is not at the expected page";
  const int cells = br->Rows() * br->Cols();
  if (cells <= 0 || br->VisibleCells() != cells) return "the page is not full";
  if (2 * cells > kPhotos) return "the first two pages hold more cells than there are photographs";
  for (int k = 0; k < cells; k++)
    if (!br->CellHasImage(k) || !br->CellIsFinal(k)) return "a cell lacks its cached thumbnail";
  return "";
}

// Back to the state before an open: no catalog, and the thumbnail cache
// reopened as the application opens it at start-up.
void CloseCatalog() {
  invalidCatalog();
  PBrowser::tnMgr().SetCacheDirectory(CachePath().c_str());
  Flush();
}

void Open(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    CloseCatalog();
    state.ResumeTiming();
    const bool opened = openCatalogPath(CatalogPath().c_str());
    Flush();
    state.PauseTiming();
    const std::string wrong = opened ? CheckPage(0) : "the catalog did not open";
    state.ResumeTiming();
    if (!wrong.empty()) return state.SkipWithError(wrong.c_str());
  }
}

void BM_Open(benchmark::State &state) {
  Open(state);
  if (!gReady) return;
  PBrowser *br = Browser();
  state.counters["cells"] = br->Rows() * br->Cols();
  fprintf(stderr, "browser_bench: grid of %d x %d cells in a %d x %d pane\n", br->Cols(),
          br->Rows(), br->extent.Width(), br->extent.Height());
}

void BM_OpenDump(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  for (auto _ : state)
    if (!benchutil::Spawn({OSTRAVUE_CLI, "catalog", "dump", CatalogPath()}))
      return state.SkipWithError("ostravue-cli catalog dump failed");
  state.counters["target_ratio"] = 1.5;
}

void BM_Scroll(benchmark::State &state) {
  if (!gReady) return state.SkipWithError("inputs or the application could not be made");
  if (!gMainContext->Ready() && !openCatalogPath(CatalogPath().c_str()))
    return state.SkipWithError("the catalog did not open");
  PBrowser *br = Browser();
  for (auto _ : state) {
    state.PauseTiming();
    br->ScrollDown(-br->Rows());
    Flush();
    std::string wrong = CheckPage(0);
    state.ResumeTiming();
    const int rows = br->ScrollDown(br->Rows());
    Flush();
    state.PauseTiming();
    if (wrong.empty())
      wrong = rows == br->Rows() ? CheckPage(rows * br->Cols()) : "the grid did not scroll a page";
    state.ResumeTiming();
    if (!wrong.empty()) return state.SkipWithError(wrong.c_str());
  }
}

void BM_ScrollOpen(benchmark::State &state) {
  Open(state);
  state.counters["target_ratio"] = 0.05;
}

// A home of the benchmark's own, so that the preferences (and their recent
// catalogs) of earlier runs or of the user never take part.
void PrivateHome() {
  const std::string home = Data("home");
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home, ec);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_CACHE_HOME");
}

// The main window at the benchmark's size with the browser at medium
// thumbnails, nothing able to block on a dialog or flash the status line.
bool StartApp() {
  gPlatform = new QtPlatform;
  if (PAppStart({}) != 0 || !gMainWindow || !Browser()) return false;
  dmessage_alert = nullptr;
  PBrowser::quiet = true;
  if (gThumbDenom != 4 || Browser()->GetThumbDenominator() != 4) return false;
  gMainWindow->SetContentSize(kWindowW, kWindowH);
  Flush();
  gMainDrawer->Redraw();
  Flush();
  return PBrowser::tnMgr().SetCacheDirectory(CachePath().c_str());
}

}  // namespace

BENCHMARK(BM_Open)
    ->Name("browser_open_100k")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDump)
    ->Name("browser_open_100k@catalog_dump")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scroll)
    ->Name("browser_scroll_page")
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollOpen)
    ->Name("browser_scroll_page@open")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!MakeInputs())
    fprintf(stderr, "browser_bench: cannot make the inputs under %s\n", OSTRAVUE_BENCH_DATA);
  PrivateHome();
  // The offscreen platform needs no display server, and must be chosen
  // before the application object exists.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qargc = 1;
  char *qargv[] = {argv[0], nullptr};
  QApplication app(qargc, qargv);
  gReady = fs::exists(CatalogPath()) && StartApp();
  if (!gReady) fprintf(stderr, "browser_bench: the application could not start\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gPlatform) PAppShutdown();
  return 0;
}
