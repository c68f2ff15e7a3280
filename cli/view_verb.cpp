// ostravue-cli view: renders what the image window shows for one file with a
// record carrying a crop, orientation, flips and red-eye regions, through one
// view of the window's size: the scriptable view of the display pipeline.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "cache/pfiles.h"
#include "catalog/ostravue.h"
#include "display/pimagering.h"
#include "image/imgwriter.h"
#include "image_output.h"
#include "verbs.h"

namespace {

enum { kOK = 0, kFail = 1, kUsage = 2 };

const char kViewUsage[] =
    "usage: ostravue-cli view FILE --size WxH -o OUT [--crop L,T,R,B] [--orient DEG]\n"
    "                         [--flip h|v]... [--redeye L,T,R,B]...\n"
    "                         [--tone histogram|human|local|exposure=M] [--zoom Z] [--pan X,Y]\n"
    "\n"
    "Renders FILE as the image window shows it in a view of WxH pixels (JPEG or PPM by\n"
    "OUT's suffix) and prints the exposure multiplier used; with --redeye, the number of\n"
    "pixels corrected in each region. --zoom takes a number or a ratio N/D (default: fit).\n";

struct ViewArgs {
  const char *file = nullptr;
  const char *out = nullptr;
  int w = 0, h = 0;
  std::vector<long> crop, redeye;
  long orient = 0;
  long flip = 0;
  int mode = ExpModeAuto;
  double exposure = 0;  // > 0: a fixed linear exposure
  int zoomNum = 0, zoomDenom = 0;
  bool pan = false;
  int panX = 0, panY = 0;
};

// Parses "a,b,c,d" (n numbers) into out; false on anything else.
bool ParseLongs(const char *s, int n, std::vector<long> *out) {
  for (int i = 0; i < n; i++) {
    char *end;
    const long v = strtol(s, &end, 10);
    if (end == s || (i < n - 1 ? *end != ',' : *end != '\0')) return false;
    out->push_back(v);
    s = end + 1;
  }
  return true;
}

bool ParseZoom(const char *s, int *num, int *denom) {
  int a, b;
  char c;
  if (sscanf(s, "%d/%d%c", &a, &b, &c) == 2 && a > 0 && b > 0) {
    *num = a;
    *denom = b;
    return true;
  }
  char *end;
  const double z = strtod(s, &end);
  if (end == s || *end || !(z > 0) || z > 1000) return false;
  // A decimal zoom as a ratio over 1000 (3 decimals are plenty for a view).
  *num = static_cast<int>(z * 1000 + 0.5);
  *denom = 1000;
  return *num > 0;
}

// Returns kOK, or kUsage after reporting what is wrong.
int ParseViewArgs(std::span<char *> args, ViewArgs *va) {
  auto bad = [](const char *what) {
    DMESSAGEF(DMCparameter, "view: %s", what);
    return kUsage;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const char *a = args[i];
    const bool hasNext = i + 1 < args.size();
    auto next = [&]() { return args[++i]; };
    if (!strcmp(a, "--size") && hasNext) {
      char c;
      if (sscanf(next(), "%dx%d%c", &va->w, &va->h, &c) != 2 || va->w <= 0 || va->h <= 0 || va->w > 32768 ||
          va->h > 32768)
        return bad("--size takes WxH");
    } else if (!strcmp(a, "-o") && hasNext) {
      va->out = next();
    } else if (!strcmp(a, "--crop") && hasNext) {
      va->crop.clear();
      if (!ParseLongs(next(), 4, &va->crop)) return bad("--crop takes L,T,R,B");
    } else if (!strcmp(a, "--redeye") && hasNext) {
      if (!ParseLongs(next(), 4, &va->redeye)) return bad("--redeye takes L,T,R,B");
    } else if (!strcmp(a, "--orient") && hasNext) {
      char *end;
      const char *s = next();
      va->orient = strtol(s, &end, 10);
      if (end == s || *end) return bad("--orient takes degrees");
    } else if (!strcmp(a, "--flip") && hasNext) {
      const char *s = next();
      if (!strcmp(s, "h"))
        va->flip ^= 1;
      else if (!strcmp(s, "v"))
        va->flip ^= 2;
      else
        return bad("--flip takes h or v");
    } else if (!strcmp(a, "--tone") && hasNext) {
      const char *s = next();
      if (!strcmp(s, "histogram")) {
        va->mode = ExpModeAuto;
      } else if (!strcmp(s, "human")) {
        va->mode = ExpModeAuto | ExpModeHuman;
      } else if (!strcmp(s, "local")) {
        va->mode = ExpModeAuto | ExpModeLocal;
      } else if (!strncmp(s, "exposure=", 9)) {
        char *end;
        va->exposure = strtod(s + 9, &end);
        if (end == s + 9 || *end || !(va->exposure > 0)) return bad("--tone exposure=M takes a positive number");
        va->mode = 0;
      } else {
        return bad("--tone takes histogram, human, local or exposure=M");
      }
    } else if (!strcmp(a, "--zoom") && hasNext) {
      if (!ParseZoom(next(), &va->zoomNum, &va->zoomDenom)) return bad("--zoom takes a number or N/D");
    } else if (!strcmp(a, "--pan") && hasNext) {
      char c;
      if (sscanf(next(), "%d,%d%c", &va->panX, &va->panY, &c) != 2) return bad("--pan takes X,Y");
      va->pan = true;
    } else if (a[0] == '-' && a[1]) {
      return bad("unknown or incomplete option");
    } else if (!va->file) {
      va->file = a;
    } else {
      return bad("one FILE only");
    }
  }
  if (!va->file || !va->out || va->w <= 0) return bad("FILE, --size and -o are required");
  const auto sfx = CliSuffix(va->out);
  if (!CliSameSuffix(sfx, "jpg") && !CliSameSuffix(sfx, "jpeg") && !CliSameSuffix(sfx, "ppm"))
    return bad("OUT must end in .jpg, .jpeg or .ppm");
  return kOK;
}

bool WriteView(const _ImgStruct &ib, const char *path) {
  CliOutputFile of;
  if (!of.Create(path)) return false;
  if (CliSameSuffix(CliSuffix(path), "ppm")) {
    if (!CliWritePNM(of, ib.img, static_cast<size_t>(ib.rowsize), ib.xres, ib.yres, 3)) return false;
  } else {
    _ImgWriteBuf wb{};
    wb.xres = ib.xres;
    wb.yres = ib.yres;
    wb.rowsize = ib.rowsize;
    wb.pixAspect = 1.0f;
    wb.csp = ib.csp;
    wb.img = ib.img;
    wb.info.flags = IIFquality;
    wb.info.quality = 90;
    if (IWInterfaceJPEG.WriteImage(of.temp_path().c_str(), &wb) <= 0) {
      DMESSAGEF(DMCsystem, "%s: the JPEG writer failed", path);
      return false;
    }
  }
  return of.Commit();
}

int RunView(std::span<char *> args) {
  for (const char *a : args)
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(kViewUsage, stdout);
      return kOK;
    }
  ViewArgs va;
  if (const int rc = ParseViewArgs(args, &va); rc != kOK) {
    fputs(kViewUsage, stderr);
    return rc;
  }
  DBRecord rec(&PDBFInfo);
  PgrokFile(&rec, va.file);
  if (PDBgetField(rec, PDBFxsize).GetInt() <= 0) {
    DMESSAGEF(DMCdata, "%s: not a picture this system reads", va.file);
    return kFail;
  }
  if (!va.crop.empty()) rec.SetField(PDBFcrop, va.crop.data(), 4);
  if (va.orient) rec.SetField(PDBForient, va.orient);
  if (va.flip) rec.SetField(PDBFflip, va.flip);
  if (!va.redeye.empty()) rec.SetField(PDBFredeye, va.redeye.data(), static_cast<int>(va.redeye.size()));

  PImageRing::defaultExpMode = va.mode;
  PImageRing view(rec);
  if (!view.CheckLoad()) return kFail;
  if (va.exposure > 0) view.SetExposure(va.exposure);
  if (va.zoomNum > 0) view.SetZoomRatio(va.zoomNum, va.zoomDenom);
  if (va.pan) view.SetOffset(va.panX, va.panY);

  _ImgStruct dst{};
  dst.xres = va.w;
  dst.yres = va.h;
  dst.csp = &ICS_sRGB;
  if (!PnewImage(&dst, 0)) return kFail;
  static const uint8_t kBackground[3] = {0, 0, 0};
  const bool ok = view.MapImage(&dst, kBackground) && WriteView(dst, va.out);
  PfreeImage(&dst);
  if (!ok) return kFail;
  double mult = 1;
  view.GetExposure(&mult);
  printf("exposure multiplier: %.6g\n", mult);
  const auto &counts = view.LastRedEyeCounts();
  for (size_t i = 0; i < counts.size(); i++) printf("red-eye region %zu: %d pixels\n", i + 1, counts[i]);
  return kOK;
}

const CliVerb kViewVerbs[] = {
    {"view", "FILE --size WxH -o OUT [...]: render what the image window shows", RunView},
};

}  // namespace

std::span<const CliVerb> ViewVerbs() { return kViewVerbs; }
