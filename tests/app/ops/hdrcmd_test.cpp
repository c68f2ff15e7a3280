// The HDR command in the application, on Qt's offscreen platform with the
// real windows: the refusals of the selection check, the option masks
// offered, the build through the library (one exposure through a stored
// response, the response appended, replaced and left alone), the new
// record and its history, and the temporary picture, which is private to
// the user and never left behind when something fails.
//
// Exposures are synthetic (synthbracket.h), written here as uncompressed
// TIFF files; their records are filled as the command line fills them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appfix.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/precfile.h"
#include "core/commands/pcommands.h"
#include "core/commands/preport.h"
#include "core/ops/phdrcmd.h"
#include "core/shell/pedit.h"
#include "db/dbquery.h"
#include "db/dbreclist.h"
#include "hdr/phdbuild.h"
#include "hdr/phdrimg.h"
#include "image/imgwriter.h"
#include "synthbracket.h"
#include "testutil.h"

namespace {

constexpr int kW = 240, kH = 180;

// A record that passes the checks without a file: calibrated, of one
// camera, taken at date.
DBRecord Shot(const char *name, const char *date, const char *format = "TIFF 24-bit RGB") {
  DBRecord r(&PDBFInfo);
  r.SetField(PDBFfile, name);
  r.SetField(PDBFlocation, "/nowhere");
  r.SetField(PDBFformat, format);
  r.SetField(PDBFstonits, 1.0f);
  r.SetField(PDBFmake, "Synth");
  r.SetField(PDBFmodel, "Bracket 1");
  r.SetField(PDBFversion, "1.0");
  if (date) r.SetField(PDBFcapdate, date);
  return r;
}

// The browser shows recs with the given ones selected.
void Show(const std::vector<DBRecord> &recs, const std::vector<int> &sel) {
  PContext *pc = gMainContext;
  pc->ClearRecords();
  pc->rdisp.Init(&PDBFInfo);
  for (const DBRecord &r : recs) pc->rdisp.NewRecord() = r;
  pc->SetExternal();
  pc->SelectNone();
  for (int i : sel) pc->Select(i, true);
}

std::vector<int> All(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// Files in dir whose names begin with "ostravue-hdr-".
std::vector<std::string> TempPictures(const std::string &dir) {
  std::vector<std::string> v;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind("ostravue-hdr-", 0) == 0) v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

// What the options window was offered, and the answer it gives.
unsigned gSetM, gClrM;
int gAsked, gAnswer;
int StubOptions(PWindow *, unsigned setM, unsigned clrM, bool) {
  gSetM = setM, gClrM = clrM, ++gAsked;
  return gAnswer;
}

}  // namespace

class HDRCommandTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testutil::TempDir> home, tmp, pics;
  std::string savedTmp;

  // Exposure k of a bracket two stops apart, as a file named name with
  // its record (size w x h).
  DBRecord Exposure(const std::string &name, int k, int w = kW, int h = kH) {
    const double sn = std::exp2(2.0 * k);
    std::vector<uint8_t> px = synth::Expose(w, h, sn, 0, 0);
    _ImgWriteBuf wb{};
    wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
    wb.img = px.data();
    const std::string path = pics->file(name);
    if (IWInterfaceTIFF.WriteImage(path.c_str(), &wb) <= 0) qFatal("cannot write %s", name.c_str());
    DBRecord rec;
    // The builder's calibration of exposure time t at f/1, ISO 100 is
    // 0.87 / t.
    if (!PHDrecordForFile(&rec, path.c_str(), 0.87 / sn)) qFatal("no record for %s", name.c_str());
    rec.SetField(PDBFmake, "Synth");
    rec.SetField(PDBFmodel, "Bracket 1");
    rec.SetField(PDBFversion, "1.0");
    rec.SetField(PDBFcapdate, "2006:07:08 09:10:11");
    return rec;
  }

  std::vector<DBRecord> Bracket(int n, const char *prefix = "e") {
    std::vector<DBRecord> v;
    for (int k = 0; k < n; ++k) v.push_back(Exposure(prefix + std::to_string(k) + ".tif", k));
    return v;
  }

 private slots:
  void initTestCase() {
    home = std::make_unique<testutil::TempDir>();
    tmp = std::make_unique<testutil::TempDir>();
    pics = std::make_unique<testutil::TempDir>();
    if (const char *t = getenv("TMPDIR")) savedTmp = t;
    setenv("TMPDIR", tmp->path().c_str(), 1);
    appfix::StartApp(home->path().string());
    // Many cases name files that do not exist, on purpose: the command's
    // own refusals are tested here, not the verification of files before it
    // (the record exchange's tests have that), which would ask for them.
    gEditHooks.checkRecords = nullptr;
  }
  void cleanupTestCase() {
    appfix::StopApp();
    if (savedTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", savedTmp.c_str(), 1);
  }
  void init() {
    gCamResponse.Init(&CDBFInfo);
    gAsked = 0;
    dmessage_last_class = DMCnerr;
  }
  void cleanup() {
    // No case leaves a temporary picture behind unless it opened one.
    PHDRremoveTempFiles();
    QVERIFY(TempPictures(tmp->path().string()).empty());
  }

  // Each selection with the reason it is refused for (null: buildable).
  void refusals() {
    struct Case {
      const char *what;
      std::vector<DBRecord> recs;
      std::vector<int> sel;
      const char *reason;
    };
    DBRecord uncal = Shot("u.tif", nullptr);
    uncal.ClearField(PDBFstonits);
    DBRecord otherVersion = Shot("v.tif", nullptr), otherModel = Shot("m.tif", nullptr),
             otherMake = Shot("k.tif", nullptr), noCamera = Shot("n.tif", nullptr),
             noCamera2 = Shot("n2.tif", nullptr);
    otherVersion.SetField(PDBFversion, "1.1");
    otherModel.SetField(PDBFmodel, "Bracket 2");
    otherMake.SetField(PDBFmake, "Other");
    for (DBRecord *r : {&noCamera, &noCamera2}) {
      r->ClearField(PDBFmake);
      r->ClearField(PDBFmodel);
      r->ClearField(PDBFversion);
    }
    const char *const kHDR = "Image(s) already in HDR format";
    const char *const kApart = "Exposures taken more than 30 minutes apart";
    const char *const kCameras = "Images taken with different cameras";
    const Case cases[] = {
        {"float TIFF", {Shot("a", nullptr), Shot("b", nullptr, "TIFF 96-bit RGB")}, {0, 1}, kHDR},
        {"Radiance", {Shot("a", nullptr, "Radiance RGBE")}, {0}, kHDR},
        {"LogLuv", {Shot("a", nullptr, "TIFF 24-bit-Log Luv")}, {0}, kHDR},
        {"RLE LogLuv", {Shot("a", nullptr, "TIFF RLE-Log Luv")}, {0}, kHDR},
        {"no exposure", {Shot("a", nullptr), uncal}, {0, 1}, "Unknown image exposure(s)"},
        {"nothing selected", {Shot("a", nullptr)}, {}, "No images selected"},
        {"1800 s",
         {Shot("a", "2006:07:08 09:00:00"), Shot("b", "2006:07:08 09:30:00")},
         {0, 1},
         nullptr},
        {"1801 s",
         {Shot("a", "2006:07:08 09:00:00"), Shot("b", "2006:07:08 09:30:01")},
         {0, 1},
         kApart},
        {"1801 s earlier",
         {Shot("a", "2006:07:08 09:30:01"), Shot("b", "2006:07:08 09:00:00")},
         {0, 1},
         kApart},
        {"first undated", {Shot("a", nullptr), Shot("b", "2006:07:08 09:00:00")}, {0, 1}, kApart},
        {"later undated", {Shot("a", "2006:07:08 09:00:00"), Shot("b", nullptr)}, {0, 1}, nullptr},
        {"unselected far apart",
         {Shot("a", "2006:07:08 09:00:00"), Shot("x", "2001:01:01 00:00:00"),
          Shot("b", "2006:07:08 09:00:05")},
         {0, 2},
         nullptr},
        {"version", {Shot("a", nullptr), otherVersion}, {0, 1}, kCameras},
        {"model", {Shot("a", nullptr), otherModel}, {0, 1}, kCameras},
        {"make", {Shot("a", nullptr), otherMake}, {0, 1}, kCameras},
        {"no camera twice", {noCamera, noCamera2}, {0, 1}, nullptr},
        {"no camera once", {Shot("a", nullptr), noCamera}, {0, 1}, kCameras},
    };
    for (const Case &c : cases) {
      Show(c.recs, c.sel);
      const char *got = checkHDR(nullptr);
      QVERIFY2((got == nullptr) == (c.reason == nullptr), c.what);
      if (c.reason) QVERIFY2(std::string(got) == c.reason, c.what);
    }
  }

  // The query finds the first record's camera, exactly.
  void cameraQuery() {
    Show({Shot("a", nullptr), Shot("b", nullptr)}, {0, 1});
    DBQuery q(&CDBFInfo, false);
    QVERIFY(checkHDR(&q) == nullptr);
    QCOMPARE(std::string(q.rlo[0].GetString(0)), std::string("Synth"));
    QCOMPARE(std::string(q.rlo[1].GetString(0)), std::string("Bracket 1"));
    QCOMPARE(std::string(q.rlo[2].GetString(0)), std::string("1.0"));
    QVERIFY(q.rhi.IsLinked(&q.rlo));
    gCamResponse.Init(&CDBFInfo);
    for (const char *model : {"Bracket 10", "Bracket 1"}) {
      DBRecord &r = gCamResponse.NewRecord();
      r.SetField(0, "Synth");
      r.SetField(1, model);
      r.SetField(2, "1.0");
    }
    QCOMPARE(gCamResponse.FindFirst(&q), 1);
  }

  // A refusal is reported once, as data, and asks nothing.
  void refusalReported() {
    gHDRHooks.optionsDialog = StubOptions;
    Show({Shot("a", nullptr, "Radiance RGBE")}, {0});
    int crind = 7;
    QCOMPARE(getHDROptions(&crind), -1);
    QCOMPARE(crind, -1);
    QCOMPARE(gAsked, 0);
    QCOMPARE(std::string(dmessage_record[DMCdata]), std::string("Image(s) already in HDR format"));
    gHDRHooks.optionsDialog = optionsDialog;
  }

  // The masks of the options window: by the number selected and whether
  // the camera's response is stored. The camera label names it.
  void masks() {
    gHDRHooks.optionsDialog = StubOptions;
    DBRecord stored(&CDBFInfo);
    stored.SetField(0, "Synth");
    stored.SetField(1, "Bracket 1");
    stored.SetField(2, "1.0");
    const float curve[] = {0.0f, 1.0f};
    stored.SetField(4, curve, 2);
    const unsigned all = ~0u, shown = PHOalign | PHOexposures;
    struct Case {
      int nsel;
      bool stored;
      unsigned setM, clrM;
    } cases[] = {
        {1, false, all, all},
        {1, true, all, all & ~PHOuseResponse},
        {3, false, all & ~shown, all & ~shown & ~PHOstoreResponse},
        {3, true, all & ~shown & ~PHOstoreResponse, all & ~shown & ~PHOuseResponse},
    };
    for (const Case &c : cases) {
      gCamResponse.Init(&CDBFInfo);
      if (c.stored) gCamResponse.NewRecord() = stored;
      std::vector<DBRecord> recs;
      for (int i = 0; i < c.nsel; ++i) recs.push_back(Shot("a", nullptr));
      Show(recs, All(c.nsel));
      gAnswer = 5;
      int crind = 7;
      QCOMPARE(getHDROptions(&crind), 5);
      QCOMPARE(crind, c.stored ? 0 : -1);
      QCOMPARE(gSetM, c.setM);
      QCOMPARE(gClrM, c.clrM);
    }
    QCOMPARE(gHDRWindow->GetControl(FourCC("mhdr"), 128)->GetText(),
             std::string("Synth Bracket 1"));
    gHDRHooks.optionsDialog = optionsDialog;
  }

  // One exposure: without a stored response nothing is offered, the window
  // stays hidden and the builder cannot fit; with one it converts.
  void oneExposure() {
    Show(Bracket(1), {0});
    DBRecord rec;
    QVERIFY(!recordTempHDR(&rec));
    QVERIFY(!gHDRWindow->IsVisible());
    QCOMPARE(std::string(dmessage_record[DMCdata]),
             std::string("Too few exposures to compute HDR image"));
    QCOMPARE(gCamResponse.GetSize(), 0);

    // The true curve of the synthetic camera is 0.05 x + 0.45 x^2 + 0.5 x^3.
    DBRecord &cr = gCamResponse.NewRecord();
    cr.SetField(0, "Synth");
    cr.SetField(1, "Bracket 1");
    cr.SetField(2, "1.0");
    const float curve[] = {0.0f, 0.05f, 0.45f, 0.5f};
    for (int c = 3; c < 6; ++c) cr.SetField(c, curve, 4);
    gHDRHooks.optionsDialog = StubOptions;
    gAnswer = PHOuseResponse;
    QVERIFY(recordTempHDR(&rec));
    QCOMPARE(gClrM & PHOuseResponse, 0u);
    QCOMPARE(gCamResponse.GetSize(), 1);
    QCOMPARE(std::string(PDBgetField(rec, PDBFformat).GetString(0)),
             std::string("TIFF 96-bit RGB"));
    gHDRHooks.optionsDialog = optionsDialog;
  }

  // Option 4 appends the camera's response, a later build with option 4
  // alone replaces it, and options 3 and 4 together use it unchanged.
  void storedResponses() {
    gHDRHooks.optionsDialog = StubOptions;
    Show(Bracket(3), All(3));
    DBRecord rec;
    gAnswer = PHOstoreResponse | PHOexposures;
    QVERIFY(recordTempHDR(&rec));
    QCOMPARE(gCamResponse.GetSize(), 1);
    QCOMPARE(std::string(gCamResponse[0][1].GetString(0)), std::string("Bracket 1"));
    QVERIFY(gCamResponse[0][4].GetNV() >= 2);

    // A different fit replaces the record: the exposures are not refined.
    const float poison[] = {0.0f, 1.0f};
    for (int c = 3; c < 6; ++c) gCamResponse[0].SetField(c, poison, 2);
    gAnswer = PHOstoreResponse;
    QVERIFY(recordTempHDR(&rec));
    QCOMPARE(gCamResponse.GetSize(), 1);
    QVERIFY(gCamResponse[0][4].GetNV() > 2);
    // That stored curve is the one used, and kept as it is.
    for (int c = 3; c < 6; ++c) gCamResponse[0].SetField(c, poison, 2);
    gAnswer = PHOuseResponse | PHOstoreResponse;
    QVERIFY(recordTempHDR(&rec));
    QCOMPARE(gCamResponse.GetSize(), 1);
    QCOMPARE(gCamResponse[0][4].GetNV(), 2);
    QCOMPARE(gCamResponse[0][4].GetFloat(1), 1.0f);
    gHDRHooks.optionsDialog = optionsDialog;
  }

  // The new record: the last exposure's, without its exposure data, with
  // the picture's calibration, history and temporary file.
  void newRecord() {
    gHDRHooks.optionsDialog = StubOptions;
    gAnswer = PHOalign | PHOexposures;
    std::vector<DBRecord> recs = {Exposure("a.tif", 0), Exposure("b.tif", 1), Exposure("c.tif", 2)};
    recs[2].SetField(PDBFtitle, "Harbour");
    Show(recs, All(3));
    DBRecord rec;
    QVERIFY(recordTempHDR(&rec));
    QCOMPARE(std::string(PDBgetField(rec, PDBFhistory).GetString(0)),
             std::string("Created HDR image from 'c.tif' 'b.tif' 'a.tif'"));
    QCOMPARE(std::string(PDBgetField(rec, PDBFtitle).GetString(0)), std::string("Harbour"));
    for (PDBFieldID id : {PDBFquality, PDBFexptime, PDBFaperture, PDBFasa})
      QCOMPARE(PDBgetField(rec, id).GetNV(), 0);
    QVERIFY(PDBgetField(rec, PDBFstonits).GetFloat() > 0);
    QCOMPARE(std::string(PDBgetField(rec, PDBFlocation).GetString(0)), tmp->path().string());
    QCOMPARE(PDBgetField(rec, PDBFlocation).GetNV(), 1);
    const std::string path = tmp->path().string() + "/" + PDBgetField(rec, PDBFfile).GetString(0);
    struct stat st;
    QCOMPARE(stat(path.c_str(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(long(st.st_size), PDBgetField(rec, PDBFnbytes).GetInt());
    long hash = 0;
    QVERIFY(PhashFile(&hash, nullptr, path.c_str()));
    QCOMPARE(hash, PDBgetField(rec, PDBFhashval).GetInt());
    QCOMPARE(PHDRtempFiles(), std::vector<std::string>{path});
    // A picture saved over the temporary one is the user's: quitting
    // leaves it.
    const std::string saved = path + ".saved";
    std::filesystem::copy_file(path, saved);
    QCOMPARE(rename(saved.c_str(), path.c_str()), 0);
    QVERIFY(PHDRtempFiles().empty());
    PHDRremoveTempFiles();
    QCOMPARE(stat(path.c_str(), &st), 0);
    unlink(path.c_str());
    gHDRHooks.optionsDialog = optionsDialog;
  }

  // The history's capacity: names that do not fit are left out.
  void longHistory() {
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back(std::string(40, char('a' + i)));
    const std::string h = PHDRhistory(names);
    QVERIFY(h.size() <= 511);
    QVERIFY(h.rfind(" ...") == h.size() - 4);
    QVERIFY(h.find("'" + std::string(40, 't') + "'") != std::string::npos);
    QVERIFY(h.find(std::string(40, 'a')) == std::string::npos);
  }

  // Failures leave nothing: no temporary file, no response stored.
  void failures() {
    gHDRHooks.optionsDialog = StubOptions;
    gAnswer = PHOstoreResponse | PHOalign;
    struct Case {
      const char *what;
      std::vector<DBRecord> recs;
      DMsgClass cls;
      const char *message;
    };
    std::vector<DBRecord> gone = Bracket(3, "g");
    unlink(pics->file("g1.tif").c_str());
    std::vector<DBRecord> sizes = {Exposure("s0.tif", 0), Exposure("s1.tif", 1, 200, 150)};
    std::vector<DBRecord> many;
    for (int i = 0; i < 21; ++i) many.push_back(Shot("m.tif", nullptr));
    const Case cases[] = {
        {"a file gone", gone, DMCnerr, nullptr},
        {"sizes", sizes, DMCdata, "Exposure resolution mismatch"},
        {"21 records", many, DMCparameter, "Too many input images"},
    };
    for (const Case &c : cases) {
      Show(c.recs, All(int(c.recs.size())));
      dmessage_last_class = DMCnerr;
      DBRecord rec;
      QVERIFY2(!recordTempHDR(&rec), c.what);
      QVERIFY2(dmessage_last_class <= DMCdata || c.cls == DMCparameter, c.what);
      if (c.message) QCOMPARE(std::string(dmessage_record[c.cls]), std::string(c.message));
      QCOMPARE(gCamResponse.GetSize(), 0);
      QVERIFY2(TempPictures(tmp->path().string()).empty(), c.what);
    }
    gHDRHooks.optionsDialog = optionsDialog;
  }

  // Without an image window the picture cannot be shown: reported, and
  // its file removed.
  void noImageWindow() {
    PImagerIface *window = gImager;
    gImager = nullptr;
    gHDRHooks.optionsDialog = StubOptions;
    gAnswer = PHOexposures;
    Show(Bracket(2), All(2));
    QVERIFY(!makeHDR());
    QCOMPARE(std::string(dmessage_record[DMCdata]), std::string("AddImage failed in makeHDR"));
    QVERIFY(TempPictures(tmp->path().string()).empty());
    QVERIFY(PHDRtempFiles().empty());
    gHDRHooks.optionsDialog = optionsDialog;
    gImager = window;
  }

  // The options window itself: the camera named, option 3 closed, option
  // 4 offered and on, options 5 and 6 offered as they were left; OK
  // answers the boxes that are on.
  void optionsWindow() {
    Show({Shot("a", nullptr), Shot("b", nullptr), Shot("c", nullptr)}, All(3));
    bool checked = false;
    QTimer::singleShot(0, [&] {
      QVERIFY(gHDRWindow->IsVisible());
      PControl *use = gHDRWindow->GetControl(FourCC("optn"), 131),
               *store = gHDRWindow->GetControl(FourCC("optn"), 132),
               *align = gHDRWindow->GetControl(FourCC("optn"), 133),
               *exposures = gHDRWindow->GetControl(FourCC("optn"), 134);
      QVERIFY(use && store && align && exposures);
      QVERIFY(!use->IsEnabled());
      QVERIFY(store->IsEnabled() && store->GetValue() == 1);
      QVERIFY(align->IsEnabled() && exposures->IsEnabled());
      align->SetValue(0);
      exposures->SetValue(1);
      QCOMPARE(gHDRWindow->GetControl(FourCC("mhdr"), 128)->GetText(),
               std::string("Synth Bracket 1"));
      PEvent ok;
      ok.command = FourCC("ok  ");
      gHDRWindow->SendEvent(ok);
      checked = true;
    });
    int crind = 0;
    QCOMPARE(getHDROptions(&crind), int(PHOstoreResponse | PHOexposures));
    QVERIFY(checked);
    QVERIFY(!gHDRWindow->IsVisible());
    // Cancel ends the command silently.
    QTimer::singleShot(0, [&] {
      PEvent cancel;
      cancel.command = FourCC("not!");
      gHDRWindow->SendEvent(cancel);
    });
    dmessage_last_class = DMCnerr;
    DBRecord rec;
    QVERIFY(!recordTempHDR(&rec));
    QCOMPARE(dmessage_last_class, DMCnerr);
  }

  // Cancel in the progress window stops the build: nothing stored, no
  // file, no message above a trace.
  void progressCancelled() {
    struct Stopper : PReport {
      int calls = 0;
      void Status(const char *, bool) override {}
      void Alert(const char *) override {}
      bool Progress(const char *, int) override { return ++calls < 3; }
      PCode Ask(const char *, const char *) override { return kAnswerCancel; }
    } stopper;
    PReport *saved = gReport;
    gReport = &stopper;
    gHDRHooks.optionsDialog = StubOptions;
    gAnswer = PHOstoreResponse | PHOalign;
    Show(Bracket(3, "p"), All(3));
    dmessage_last_class = DMCnerr;
    DBRecord rec;
    QVERIFY(!recordTempHDR(&rec));
    gReport = saved;
    gHDRHooks.optionsDialog = optionsDialog;
    QVERIFY(stopper.calls >= 3);
    QVERIFY(dmessage_last_class >= DMCtrace);
    QCOMPARE(gCamResponse.GetSize(), 0);
    QVERIFY(TempPictures(tmp->path().string()).empty());
  }

  // Opened in the image window (a stand-in that takes every image), the
  // picture is marked temporary and shown; quitting removes its file.
  void quitRemovesTheTemporaryPicture() {
    struct Imager : PImagerIface {
      int added = 0, marked = 0, presented = 0;
      std::string file;
      int ImageCount() const override { return added; }
      bool CloseImages(bool) override { return true; }
      bool SelectImage(bool) override { return false; }
      bool HasSelection() const override { return false; }
      void CheckLoadNeighbour(int) override {}
      bool AddImage(DBRecord *rec, bool reconcile) override {
        char path[1024];
        file = rec && !reconcile && PcurrentFile(path, sizeof path, *rec) ? path : "";
        return ++added;
      }
      void MarkCurrentTemporary() override { ++marked; }
      void Present() override { ++presented; }
    } imager;
    gHDRHooks.optionsDialog = StubOptions;
    gAnswer = PHOexposures;
    Show(Bracket(2, "q"), All(2));
    gImager = &imager;
    QVERIFY(makeHDR());
    QCOMPARE(imager.added, 1);
    QCOMPARE(imager.marked, 1);
    QCOMPARE(imager.presented, 1);
    struct stat st;
    QCOMPARE(stat(imager.file.c_str(), &st), 0);
    QCOMPARE(PHDRtempFiles(), std::vector<std::string>{imager.file});
    appfix::StopApp();
    gImager = nullptr;
    QVERIFY(stat(imager.file.c_str(), &st) != 0);
    appfix::StartApp(home->path().string());
  }

  // "mhdr" is carried out by the catalog window's handler: with the
  // catalog window in front and a selection, its item is enabled and the
  // command builds the picture.
  void command() {
    QVERIFY(PCommandBuilt(FourCC("mhdr")));
    // The picture is not shown here (the end-to-end test shows it): the
    // command's dispatch and building are what this case is about.
    PImagerIface *window = gImager;
    gImager = nullptr;
    gHDRHooks.optionsDialog = StubOptions;
    gAnswer = PHOexposures;
    Show(Bracket(2, "k"), All(2));
    gMainWindow->Show(true);
    gMainWindow->Select();
    QTRY_VERIFY(gPlatform->FrontWindow() == gMainWindow);
    PUpdateAllCommands();
    QVERIFY(gPlatform->CommandEnabled(FourCC("mhdr")));
    gAsked = 0;
    QCOMPARE(PProcessCommand(FourCC("mhdr")), int(PEShandled));
    QCOMPARE(gAsked, 1);
    QCOMPARE(std::string(dmessage_record[DMCdata]), std::string("AddImage failed in makeHDR"));
    gImager = window;
    gMainContext->SelectNone();
    PUpdateAllCommands();
    QVERIFY(!gPlatform->CommandEnabled(FourCC("mhdr")));
    gHDRHooks.optionsDialog = optionsDialog;
  }
};

QTEST_MAIN(HDRCommandTest)
#include "hdrcmd_test.moc"
