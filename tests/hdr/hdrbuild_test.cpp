// Tests of building an HDR picture from files (hdr/phdbuild.h): records
// filled from the files, exposures loaded once through their cached
// pictures, and the refusals a list of files can meet.
//
// Exposures are written as uncompressed TIFF files (lossless, so the build
// sees exactly the synthetic pixels) under the suffix "cnt", which a reader
// registered here answers: it is the TIFF reader, counting the whole-picture
// reads of each file, i.e. its decodes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "catalog/ostravue.h"
#include "hdr/phdbuild.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "msglog.h"
#include "synthbracket.h"
#include "testutil.h"

namespace {

// --- The counting reader -------------------------------------------------------

std::map<std::string, int> gDecodes;  // by file path

extern const _ImgReaderInterface kCounted;

_ImgReader *CountedOpen(const char *fname) {
  _ImgReader *ir = IRInterfaceTIFF.Open(fname);
  if (ir) ir->ri = &kCounted;
  return ir;
}
ImgReadErr CountedGetInfo(_ImgReader *ir, _ImgInfo *info) {
  return IRInterfaceTIFF.GetInfo(ir, info);
}
ImgReadErr CountedReadRec(_ImgReader *ir, _ImgReadBuf *rb) {
  if (rb->r.xleft == 0 && rb->r.ytop == 0 && rb->r.xright == ir->xres && rb->r.ybottom == ir->yres)
    gDecodes[ir->file]++;
  return IRInterfaceTIFF.ReadRec(ir, rb);
}
void CountedClose(_ImgReader *ir) {
  IRInterfaceTIFF.Close(ir);
}

const _ImgReaderInterface kCounted = {"Counted.cnt", CountedOpen, nullptr,        CountedGetInfo,
                                      nullptr,       nullptr,     CountedReadRec, CountedClose};

void RegisterCounted() {
  static const bool once = PaddIReaderI(&kCounted) == 1;
  ASSERT_TRUE(once);
}

// Sets the memory budget while it lives.
struct BudgetScope {
  uint32_t saved = CacheObject::tab.memoryBudget;
  explicit BudgetScope(uint32_t bytes) { CacheObject::tab.memoryBudget = bytes; }
  ~BudgetScope() { CacheObject::tab.memoryBudget = saved; }
};

bool WriteTiff(const std::string &path, std::vector<uint8_t> px, int w, int h,
               const _ImgColorSpace *cs = &ICS_sRGB) {
  _ImgWriteBuf wb{};
  wb.xres = w;
  wb.yres = h;
  wb.rowsize = w * ImgPixelSize(cs);
  wb.pixAspect = 1;
  wb.csp = cs;
  wb.img = px.data();
  return IWInterfaceTIFF.WriteImage(path.c_str(), &wb) > 0;
}

bool HasMessage(MsgLog &log, const std::string &text) {
  for (const auto &t : log.Texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

constexpr int W = 160, H = 120;
const int kShift[4][2] = {{0, 0}, {2, -1}, {-3, 2}, {1, 3}};

// Exposures two stops apart: file k is exposed at calibration 4^k and
// shifted by kShift[k]; its time, 1/(60 4^k) s, is given to the build since
// the files carry no EXIF.
struct Files {
  testutil::TempDir dir;
  std::vector<std::string> paths;
  std::vector<double> times;
  explicit Files(int n = 4) {
    RegisterCounted();
    for (int k = 0; k < n; k++) {
      paths.push_back(dir.file("e" + std::to_string(k) + ".cnt"));
      times.push_back(1.0 / (60 << (2 * k)));
      EXPECT_TRUE(WriteTiff(
          paths.back(), synth::Expose(W, H, std::exp2(2.0 * k), kShift[k][0], kShift[k][1]), W, H));
    }
    gDecodes.clear();
  }
};

// --- Decodes ------------------------------------------------------------------------

// The build pins every exposure several times; with room in the budget each
// file is decoded once, with none it is decoded again and the picture is
// the same.
TEST(HdrBuildFiles, EachFileDecodedOnceWhenTheBudgetHoldsIt) {
  Files f;
  std::vector<float> merged[2];
  for (int tight = 0; tight < 2; tight++) {
    BudgetScope budget(tight ? 1 : 256u << 20);
    gDecodes.clear();
    PHDImageMaker hm;
    PHDBuildOptions opt;
    opt.times = f.times;
    PHDBuildResult res;
    MsgLog log;
    ASSERT_EQ(PHDbuildFromFiles(&hm, f.paths, opt, &res), PHBRok)
        << testing::PrintToString(log.Texts());
    for (size_t k = 0; k < f.paths.size(); k++) {
      const PHDExposure *e = hm.GetExposure(static_cast<int>(k));
      EXPECT_EQ(e->xoff, kShift[k][0]) << k;
      EXPECT_EQ(e->yoff, kShift[k][1]) << k;
      const int decodes = gDecodes[hm.GetCacheImage(static_cast<int>(k))->GetReader()->file];
      if (tight)
        EXPECT_GT(decodes, 1) << f.paths[k];
      else
        EXPECT_EQ(decodes, 1) << f.paths[k];
    }
    ASSERT_EQ(res.picture.xres, W);
    ASSERT_EQ(res.picture.yres, H);
    const float *o = reinterpret_cast<const float *>(res.picture.img);
    merged[tight].assign(o, o + 3 * W * H);
    EXPECT_GT(res.stonits, 0);
    EXPECT_EQ(res.response.GetFieldInfo(), &CDBFInfo);
    EXPECT_STREQ(PDBgetField(res.last, PDBFfile).GetString(), "e3.cnt");
  }
  EXPECT_EQ(merged[0], merged[1]);
}

// --- Records of files ----------------------------------------------------------------

TEST(HdrBuildFiles, RecordForFile) {
  RegisterCounted();
  testutil::TempDir dir;
  const std::string rgb = dir.file("rgb.cnt"), gray = dir.file("gray.cnt");
  ASSERT_TRUE(WriteTiff(rgb, std::vector<uint8_t>(32 * 24 * 3, 100), 32, 24));
  ASSERT_TRUE(WriteTiff(gray, std::vector<uint8_t>(32 * 24, 100), 32, 24, &ICS_Y8));
  std::ofstream(dir.file("text.cnt")) << "not a picture\n";
  struct Case {
    std::string path;
    double time;
    bool ok;
    const char *message;  // part of the message on refusal
  } cases[] = {
      {rgb, 0, true, nullptr},
      {rgb, 1.0 / 60, true, nullptr},
      {gray, 1.0 / 60, false, "not a 24-bit RGB picture"},
      {dir.file("missing.cnt"), 1.0 / 60, false, "no image reader opens this file"},
      {dir.file("text.cnt"), 1.0 / 60, false, "no image reader opens this file"},
  };
  for (const Case &c : cases) {
    MsgLog log;
    DBRecord rec;
    EXPECT_EQ(PHDrecordForFile(&rec, c.path.c_str(), c.time), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_TRUE(HasMessage(log, c.message)) << c.path << testing::PrintToString(log.Texts());
      continue;
    }
    EXPECT_EQ(PDBgetField(rec, PDBFxsize).GetInt(), 32);
    EXPECT_STREQ(PDBgetField(rec, PDBFfile).GetString(), "rgb.cnt");
    EXPECT_GT(PDBgetField(rec, PDBFnbytes).GetInt(), 32 * 24 * 3);
    // No capture date in the file: none from its modification time either.
    EXPECT_EQ(PDBgetField(rec, PDBFcapdate).GetNV(), 0);
    // A time without aperture and speed: f/1 and ISO 100.
    EXPECT_EQ(PDBgetField(rec, PDBFstonits).GetNV(), c.time > 0 ? 1 : 0) << c.time;
    if (c.time > 0) {
      EXPECT_FLOAT_EQ(PDBgetField(rec, PDBFstonits).GetFloat(),
                      static_cast<float>(87.0 / (c.time * 100)));
    }
  }
}

// --- Refusals ----------------------------------------------------------------------

int gLoadCalls = 0;
int CancelWhileLoading(const char *msg, int) {
  gLoadCalls++;
  return std::string(msg) == "Loading Images" && gLoadCalls > 1 ? 0 : 1;
}

TEST(HdrBuildFiles, Refusals) {
  Files f(2);
  const std::string small = f.dir.file("small.cnt");
  ASSERT_TRUE(WriteTiff(small, std::vector<uint8_t>(40 * 30 * 3, 100), 40, 30));
  DBRecord badResponse(&CDBFInfo);
  const float two[2] = {0, 1}, three[3] = {0, 0.5f, 0.5f};
  badResponse.SetField(3, two, 2);
  badResponse.SetField(4, two, 2);
  badResponse.SetField(5, three, 3);
  struct Case {
    const char *what;
    std::vector<std::string> files;
    bool times;
    const DBRecord *response;
    int (*progress)(const char *, int);
    PHDBuildRes want;
    int file;             // the failure's file index
    const char *message;  // part of a message, or null for none
  } cases[] = {
      {"sizes differ",
       {f.paths[0], small},
       true,
       nullptr,
       nullptr,
       PHBRfailed,
       1,
       "exposures must have one size"},
      {"no calibration", f.paths, false, nullptr, nullptr, PHBRuncalibrated, 0, nullptr},
      {"response refused", f.paths, true, &badResponse, nullptr, PHBRresponse, -1, nullptr},
      {"cancelled", f.paths, true, nullptr, CancelWhileLoading, PHBRcancelled, -1, nullptr},
      {"one exposure, no response",
       {f.paths[0]},
       true,
       nullptr,
       nullptr,
       PHBRfailed,
       -1,
       "Too few exposures to compute HDR image"},
  };
  for (const Case &c : cases) {
    MsgLog log;
    gLoadCalls = 0;
    PHDImageMaker hm;
    PHDBuildOptions opt;
    if (c.times) opt.times.assign(f.times.begin(), f.times.begin() + c.files.size());
    opt.response = c.response;
    opt.reportProgress = c.progress;
    PHDBuildResult res;
    EXPECT_EQ(PHDbuildFromFiles(&hm, c.files, opt, &res), c.want) << c.what;
    EXPECT_EQ(res.file, c.file) << c.what;
    EXPECT_EQ(res.picture.img, nullptr) << c.what;
    if (c.message) {
      EXPECT_TRUE(HasMessage(log, c.message)) << c.what << testing::PrintToString(log.Texts());
    } else {
      for (const auto &m : log.Messages())
        EXPECT_NE(m.cls, "input") << c.what << ": " << m.text;  // the caller words these
    }
  }
  // More records than a build takes: refused before anything is opened.
  MsgLog log;
  PHDImageMaker hm;
  PHDBuildResult res;
  EXPECT_EQ(PHDbuildFromRecords(&hm, std::vector<DBRecord>(HDR_MAXEXP + 1), {}, &res), PHBRfailed);
  EXPECT_TRUE(HasMessage(log, "Too many input images"));
  EXPECT_EQ(hm.GetNI(), 0);
}

}  // namespace
