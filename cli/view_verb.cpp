// ostravue-cli view: renders what the image window shows for one file with a
// record carrying a crop, orientation, flips and red-eye regions, through one
// view of the window's size: the scriptable view of the display pipeline.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/abspath.h"
#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "cliargs.h"
#include "display/pimagering.h"
#include "files/pfiles.h"
#include "image_output.h"
#include "verbs.h"

namespace {

const CliUsage kViewUsage = {
    "view",
    "FILE --size WxH -o OUT [--crop L,T,R,B] [--orient DEG] [--flip h|v]... [--redeye L,T,R,B]... "
    "[--tone histogram|human|local|exposure=M] [--zoom Z] [--pan X,Y] [--full]",
    "Renders FILE as the image window shows it in a view of W x H pixels, with a record\n"
    "carrying the crop (file pixels), rotation (degrees clockwise), flips and red-eye\n"
    "regions given, and writes it as JPEG or PPM by OUT's suffix. Prints the exposure\n"
    "multiplier used and, with --redeye, the number of pixels corrected in each region.\n"
    "--zoom takes a number or a ratio N/D (display pixels per picture pixel; default:\n"
    "fit the view); --pan moves the view's centre by X,Y display pixels.\n"
    "A large JPEG seen much smaller than its size is decoded at a reduced scale, as the\n"
    "window's first view shows it; --full decodes it at full size first, as the view\n"
    "shows it once refined.\n"};

// Tries N/D first, then a decimal: 3/2 gives 3 and 2, while 1.5 gives 1500 and 1000. A plain 2 is
// no pair, so it becomes 2000 over 1000.
bool ParseZoom(const char *s, int *num, int *denom) {
  long nd[2];
  if (CliParseInts(s, '/', 2, 1, 100000, nd)) {
    *num = static_cast<int>(nd[0]);
    *denom = static_cast<int>(nd[1]);
    return true;
  }
  char *end;
  const double z = strtod(s, &end);
  // Written as !(z > 0) so that a NaN, which strtod accepts, is refused along with zero and
  // negative numbers.
  if (end == s || *end || !(z > 0) || z > 1000) return false;
  // A decimal zoom as a ratio over 1000: three decimals are plenty for a view.
  *num = static_cast<int>(z * 1000 + 0.5);
  *denom = 1000;
  // A tiny zoom can round to nothing: 0.0004 becomes 0 over 1000 and is refused.
  return *num > 0;
}

// Checks the whole command line before touching the picture, then puts the edits into a record and
// lets one view render it.
int RunView(std::span<char *> argv) {
  // A third value of true marks an option that may be repeated; its values are read with Values
  // instead of Value.
  CliArgs args(kViewUsage, {{"--size", true},
                            {"-o", true},
                            {"--crop", true},
                            {"--orient", true},
                            {"--flip", true, true},
                            {"--redeye", true, true},
                            {"--tone", true},
                            {"--zoom", true},
                            {"--pan", true},
                            {"--full", false}});
  if (int st = args.Parse(argv, 1, 1); st != CliArgs::kGoOn) return st;
  const char *file = args.pos(0), *out = args.Value("-o"), *size = args.Value("--size");
  long wh[2];
  if (!size || !out) return args.UsageError("--size and -o are required");
  if (!CliParseInts(size, 'x', 2, 1, 32768, wh))
    return args.UsageError("bad size '%s': need WxH", size);
  if (!CliIsRenderedOutput(out))
    return args.UsageError("the output name must end in .jpg, .jpeg or .ppm");
  // crop stays unset without --crop, so it may be read only when c is not null.
  long crop[4], orient = 0, flip = 0;
  const char *c = args.Value("--crop");
  if (c && !CliParseInts(c, ',', 4, 0, INT32_MAX, crop))
    return args.UsageError("bad crop '%s': need L,T,R,B", c);
  if (const char *o = args.Value("--orient"); o && !CliParseInt(o, -3600, 3600, &orient))
    return args.UsageError("bad rotation '%s': need degrees", o);
  for (const char *f : args.Values("--flip")) {
    if (strcmp(f, "h") && strcmp(f, "v")) return args.UsageError("bad flip '%s': need h or v", f);
    // Bit 1 is h and bit 2 is v, toggled each time: h and v together give 3, while h given twice
    // cancels out to 0.
    flip ^= f[0] == 'h' ? 1 : 2;
  }
  // A flat list with four numbers per region, so two regions make 8 values in the record's field.
  std::vector<long> redeye;
  for (const char *r : args.Values("--redeye")) {
    long v[4];
    if (!CliParseInts(r, ',', 4, 0, INT32_MAX, v))
      return args.UsageError("bad red-eye region '%s': need L,T,R,B", r);
    redeye.insert(redeye.end(), v, v + 4);
  }
  // Without --tone the result is the same as with --tone histogram.
  int mode = ExpModeAuto;
  double exposure = 0;
  if (const char *t = args.Value("--tone")) {
    if (!strcmp(t, "histogram")) {
      mode = ExpModeAuto;
    } else if (!strcmp(t, "human")) {
      mode = ExpModeAuto | ExpModeHuman;
    } else if (!strcmp(t, "local")) {
      mode = ExpModeAuto | ExpModeLocal;
    } else if (!strncmp(t, "exposure=", 9)) {
      char *end;
      exposure = strtod(t + 9, &end);
      if (end == t + 9 || *end || !(exposure > 0))
        return args.UsageError("bad exposure in '%s'", t);
      // Turns automatic exposure off, so that the given multiplier is what the view uses.
      mode = 0;
    } else {
      return args.UsageError("bad tone '%s': need histogram, human, local or exposure=M", t);
    }
  }
  // 0 means no zoom was given and the view keeps its fit; ParseZoom never accepts a ratio with a
  // zero numerator.
  int zn = 0, zd = 0;
  if (const char *z = args.Value("--zoom"); z && !ParseZoom(z, &zn, &zd))
    return args.UsageError("bad zoom '%s': need a number or N/D", z);
  long pan[2] = {0, 0};
  const char *p = args.Value("--pan");
  if (p && !CliParseInts(p, ',', 2, -1000000, 1000000, pan))
    return args.UsageError("bad pan '%s': need X,Y", p);

  // The record splits the path into folder and name: a bare or relative
  // name would leave it without a folder to find the file in.
  DBRecord rec(&PDBFInfo);
  const std::string path = PabsolutePath(file);
  // A record without a positive width is refused too, even if PgrokFile succeeded.
  if (!PgrokFile(&rec, path.c_str()) || PDBgetField(rec, PDBFxsize).GetInt() <= 0) {
    DMESSAGEF(DMCdata, "%s: not a picture this system reads", file);
    return kCliFailed;
  }
  // Only edits that were asked for are set; other fields keep what PgrokFile left in them. A
  // rotation or flip of 0 sets nothing.
  if (c) rec.SetField(PDBFcrop, crop, 4);
  if (orient) rec.SetField(PDBForient, orient);
  if (flip) rec.SetField(PDBFflip, flip);
  if (!redeye.empty()) rec.SetField(PDBFredeye, redeye.data(), static_cast<int>(redeye.size()));

  // This default belongs to the class, not to one view, so it is set before the view is
  // constructed.
  PImageRing::defaultExpMode = mode;
  PImageRing view(rec);
  // The first view decodes only what the render needs.
  if (args.Has("--full")) view.SetReducedFirstView(false);
  // With --full the picture is loaded now; otherwise only its header is checked and MapImage
  // brings in the pixels it needs.
  if (!(args.Has("--full") ? view.CheckLoad() : view.CheckHeader())) return kCliFailed;
  if (exposure > 0) view.SetExposure(exposure);
  if (zn > 0) view.SetZoomRatio(zn, zd);
  if (p) view.SetOffset(static_cast<int>(pan[0]), static_cast<int>(pan[1]));

  _ImgStruct dst{};
  dst.xres = static_cast<int32_t>(wh[0]);
  dst.yres = static_cast<int32_t>(wh[1]);
  dst.csp = &ICS_sRGB;
  if (!PnewImage(&dst, 0)) return kCliFailed;
  static const uint8_t kBackground[3] = {0, 0, 0};
  // The output is written only if rendering worked. The result is kept in ok so that dst is freed
  // on either path.
  const bool ok = view.MapImage(&dst, kBackground) && CliWriteRendered(dst, out, 90);
  PfreeImage(&dst);
  if (!ok) return kCliFailed;
  // Asked after rendering, so that it reports the multiplier the picture was made with.
  double mult = 1;
  view.GetExposure(&mult);
  printf("exposure multiplier: %.6g\n", mult);
  const auto &counts = view.LastRedEyeCounts();
  // Regions are numbered from 1, and an empty list prints nothing.
  for (size_t i = 0; i < counts.size(); i++)
    printf("red-eye region %zu: %d pixels\n", i + 1, counts[i]);
  // Flushing here turns output that could not be written, as on a full disk, into a failed exit
  // status.
  return fflush(stdout) == 0 ? kCliOK : kCliFailed;
}

const CliVerb kViewVerbs[] = {
    {"view", "FILE --size WxH -o OUT [...]: render what the image window shows", RunView},
};

}  // namespace

// The table is static, so the span outlives this call.
std::span<const CliVerb> ViewVerbs() {
  return kViewVerbs;
}
