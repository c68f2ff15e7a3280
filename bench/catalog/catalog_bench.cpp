// End-to-end timing of `ostravue-cli catalog add`:
//
//   catalog_add_200_jpeg              one `ostravue-cli catalog add` of a
//                                     folder of 200 generated 3000 x 2000
//                                     JPEGs carrying camera EXIF, into a new
//                                     catalog
//   catalog_add_200_jpeg@exiftool     `exiftool -fast -j` reading the same
//                                     folder in one process (metadata only,
//                                     no hashing); target ratio 0.1
//   catalog_add_1000_into_100k        adding 1,000 more files to a catalog
//                                     that already holds 100,000 records
//   catalog_add_1000_into_100k@empty_catalog
//                                     adding the same files to an empty
//                                     catalog; target ratio 1.2
//
// Rows follow bench/README.md. The inputs are made once under
// OSTRAVUE_BENCH_DATA by the library's writers (the EXIF blocks by the test
// fixture that builds them) and kept for later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/support/photofix.h"
#include "benchutil.h"
#include "catalog/ostravue.h"
#include "catalog/pcatalogfile.h"
#include "db/dbreclist.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPhotos = 200, kW = 3000, kH = 2000;
constexpr int kSmall = 1000, kStored = 100000;

std::string Data(const std::string &rel) {
  return std::string(OSTRAVUE_BENCH_DATA) + "/" + rel;
}

struct XorShift {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// A photograph-like picture (gradients, texture, a little noise), so that
// the JPEG is about as large as a camera's at the same quality.
bool MakePhoto(const std::string &path, int w, int h, int seed) {
  std::vector<uint8_t> img(size_t(w) * size_t(h) * 3);
  XorShift rng{0x9e3779b9u + uint32_t(seed)};
  std::vector<float> tex(4096);
  for (auto &t : tex) t = float(rng.Next() % 41) - 20.0f;
  for (int y = 0; y < h; y++) {
    uint8_t *row = &img[size_t(y) * size_t(w) * 3];
    const float ry = 50.0f * std::cos(y * 0.0013f + 2.0f * float(seed));
    for (int x = 0; x < w; x++) {
      const float t = tex[size_t(((x >> 3) * 7 + (y >> 3) * 131) & 4095)] * 0.6f;
      for (int c = 0; c < 3; c++) {
        const float v = 120.0f + 60.0f * std::sin(x * (0.0009f + 0.0003f * c) + seed + c) + ry + t +
                        float(rng.Next() & 7) - 3.5f;
        row[x * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = img.data();
  const std::string tmp = path + ".part";
  photofix::Camera cam;
  cam.model = "Bench " + std::to_string(seed % 3);
  cam.date = "2024:07:" + std::to_string(10 + seed % 18) + " 12:00:00";
  if (IWInterfaceJPEG.WriteImage(tmp.c_str(), &wb) <= 0 || !photofix::AddExif(tmp, cam))
    return false;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

bool MakeFolder(const std::string &dir, int n, int w, int h) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (int i = 0; i < n; i++) {
    char name[32];
    snprintf(name, sizeof name, "/img%05d.jpg", i);
    if (!fs::exists(dir + name) && !MakePhoto(dir + name, w, h, i)) return false;
  }
  return true;
}

// A catalog of kStored records like those adding files makes.
bool MakeBigCatalog(const std::string &path) {
  const std::string tmp = path + ".part";
  std::error_code ec;
  fs::remove(tmp, ec);
  PCatalogFile cat;
  if (!cat.Create(tmp.c_str())) return false;
  DBRecordList batch(&cat.header(), 1000);
  for (int base = 0; base < kStored; base += 1000) {
    for (int i = 0; i < 1000; i++) {
      const int k = base + i;
      DBRecord &r = batch[i];
      r.Clear();
      char name[32], folder[64], date[32];
      snprintf(name, sizeof name, "IMG_%06d.JPG", k);
      snprintf(folder, sizeof folder, "/photos/%04d/%02d", 2000 + k / 5000, 1 + k % 12);
      snprintf(date, sizeof date, "%04d:%02d:%02d 10:%02d:00", 2000 + k / 5000, 1 + k % 12,
               1 + k % 28, k % 60);
      r.SetField(PDBFfile, name);
      r.SetField(PDBFlocation, folder);
      r.SetField(PDBFnbytes, 1500000L + k);
      r.SetField(PDBFhashval, long((uint32_t(k) * 2654435761u) & 0x7fffffff));
      r.SetField(PDBFformat, "JPEG DCT YCbCr");
      r.SetField(PDBFmodtime, 1700000000L + k);
      r.SetField(PDBFcapdate, date);
      r.SetField(PDBFsubject, folder + 8);
      r.SetField(PDBFsource, 0L);
      r.SetField(PDBFmake, "Maker");
      r.SetField(PDBFmodel, "Model 7");
      r.SetField(PDBFxsize, 3000L);
      r.SetField(PDBFysize, 2000L);
      r.SetField(PDBFexptime, 0.004f);
      r.SetField(PDBFaperture, 2.8f);
      r.SetField(PDBFasa, 200.0f);
    }
    if (cat.db()->AddRecords(batch) != 1000) return false;
  }
  if (!cat.Close()) return false;
  return rename(tmp.c_str(), path.c_str()) == 0;
}

bool Inputs() {
  static int ready = -1;
  if (ready >= 0) return ready;
  ready = MakeFolder(Data("photos200"), kPhotos, kW, kH) &&
          MakeFolder(Data("photos1000"), kSmall, 320, 240) &&
          (fs::exists(Data("stored100k.ctg")) || MakeBigCatalog(Data("stored100k.ctg")));
  if (!ready)
    fprintf(stderr, "catalog_bench: cannot make the inputs under %s\n", OSTRAVUE_BENCH_DATA);
  return ready;
}

using benchutil::FindTool;
using benchutil::Spawn;

void BM_Add200(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string cat = Data("add200.ctg");
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(cat, ec);
    if (!Spawn({OSTRAVUE_CLI, "catalog", "add", cat, Data("photos200")}))
      return state.SkipWithError("the command failed");
  }
}

void BM_Add200Exiftool(benchmark::State &state) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string tool = FindTool({"/usr/bin/exiftool"});
  if (tool.empty()) return state.SkipWithError("peer not installed (libimage-exiftool-perl)");
  for (auto _ : state)
    if (!Spawn({tool, "-fast", "-j", Data("photos200")}))
      return state.SkipWithError("the command failed");
  state.counters["target_ratio"] = 0.1;
}

// Adds the 1,000 files to a copy of the 100,000-record catalog, or (empty)
// to a new catalog; making the copy is not timed.
void AddThousand(benchmark::State &state, bool empty) {
  if (!Inputs()) return state.SkipWithError("inputs could not be made");
  const std::string cat = Data("add1000.ctg");
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(cat, ec);
    if (!empty) fs::copy_file(Data("stored100k.ctg"), cat, ec);
    state.ResumeTiming();
    if (ec || !Spawn({OSTRAVUE_CLI, "catalog", "add", cat, Data("photos1000")}))
      return state.SkipWithError("the command failed");
  }
}

void BM_AddInto100k(benchmark::State &state) {
  AddThousand(state, false);
}

void BM_AddIntoEmpty(benchmark::State &state) {
  AddThousand(state, true);
  state.counters["target_ratio"] = 1.2;
}

}  // namespace

BENCHMARK(BM_Add200)
    ->Name("catalog_add_200_jpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_Add200Exiftool)
    ->Name("catalog_add_200_jpeg@exiftool")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_AddInto100k)
    ->Name("catalog_add_1000_into_100k")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_AddIntoEmpty)
    ->Name("catalog_add_1000_into_100k@empty_catalog")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK_MAIN();
