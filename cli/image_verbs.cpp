// The image verbs of ostravue-cli: info, read, render and convert. Each is a
// thin layer over the image library: files are opened with PopenImageF,
// pixels come through the reader interface or PrenderImageR, files are
// written by the library's writers (or, for the raw views, as PPM and PFM),
// and failures are the library's own messages. A verb adds a message only
// for what the library does not see: arguments, output names, files that no
// reader claims.
//
// Exit status: 0 success, 1 failure (after a one-line message on standard
// error), 2 usage error.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/dmessage.h"
#include "cliargs.h"
#include "image/imgreader.h"
#include "image/imgwriter.h"
#include "image/pimage.h"
#include "image_info.h"
#include "image_output.h"
#include "image_samples.h"
#include "verbs.h"

namespace {

// ---- pictures ----

const char *DataTypeWord(int t) {
  static const char *const w[] = {"8-bit", "16-bit", "floating-point"};
  return t >= 0 && t < 3 ? w[t] : "unknown";
}

const char *FormatWord(int f) {
  static const char *const w[] = {"RGB", "CMY", "CMYK", "XYZ", "gray", "alpha", "depth"};
  return f >= 0 && f < 7 ? w[f] : "unknown";
}

// Bytes per pixel of a color space, 0 for one the library does not define.
size_t PixelSize(const _ImgColorSpace &cs) {
  return static_cast<size_t>(ImgPixelSize(&cs));
}

bool SameLayout(const _ImgColorSpace &a, const _ImgColorSpace &b) {
  return a.dtype == b.dtype && a.format == b.format;
}

// Opens a picture with the reader its suffix selects. When no reader opened
// it and the library said nothing (no reader for the suffix, not a file of
// that format, or no file at all), says why here, so that every failure
// gives exactly one message.
_ImgReader *OpenPicture(const char *file) {
  dmessage_last_class = DMCnerr;
  _ImgReader *ir = PopenImageF(file, 0, nullptr);
  if (ir || dmessage_last_class <= DMCinput) return ir;
  struct stat st;
  if (stat(file, &st) != 0)
    DMESSAGEF(DMCresource, "%s: %s", file, strerror(errno));
  else if (S_ISDIR(st.st_mode))
    DMESSAGEF(DMCinput, "%s: is a folder, not an image file", file);
  else
    DMESSAGEF(DMCinput, "%s: no image reader opens this file", file);
  return nullptr;
}

struct ReaderCloser {
  _ImgReader *ir;
  ~ReaderCloser() {
    if (ir) ir->ri->Close(ir);
  }
};

// Pixel counts that rectangle r yields at subsample s (edges divided by s).
void SampledSize(const _ImgRect &r, int s, int *w, int *h) {
  *w = r.xright / s - r.xleft / s;
  *h = r.ybottom / s - r.ytop / s;
}

// Reads rectangle r at subsample s into a buffer of our own, asking for
// `want`. A reader that cannot fill our buffer as asked delivers one record
// in a buffer of its own, naming the layout and subsample it can give
// instead; the subsample it names is always taken (the JPEG decoder reduces
// by powers of two only), its layout only when `any_layout`. Reports every
// failure once.
bool ReadPixels(_ImgReader *ir, const _ImgColorSpace &want, const _ImgRect &r, int s,
                bool any_layout, CliPixels *px) {
  _ImgColorSpace cs = want;
  for (int attempt = 0; attempt < 2; attempt++) {
    int w, h;
    SampledSize(r, s, &w, &h);
    size_t psize = PixelSize(cs), bytes = 0;
    if (w <= 0 || h <= 0 || psize == 0 ||
        __builtin_mul_overflow(static_cast<size_t>(w), static_cast<size_t>(h), &bytes) ||
        __builtin_mul_overflow(bytes, psize, &bytes)) {
      DMESSAGEF(DMCinput, "%s: cannot read %d x %d pixels of %s %s data", ir->file, w, h,
                DataTypeWord(cs.dtype), FormatWord(cs.format));
      return false;
    }
    auto *buf = static_cast<unsigned char *>(malloc(bytes));
    if (!buf) {
      DMESSAGEF(DMCmemory, "%s: no memory for %d x %d pixels", ir->file, w, h);
      return false;
    }
    _ImgReadBuf rb{};
    rb.cs = cs;
    // Edges on multiples of s select the same pixels and are what every
    // reader expects.
    rb.r = {r.xleft / s * s, r.xright / s * s, r.ytop / s * s, r.ybottom / s * s};
    rb.subsample = s;
    rb.buf = buf;
    ImgReadErr err = ir->ri->ReadRec(ir, &rb);
    bool own = rb.buf == buf;
    if (!own) free(rb.buf);
    if (err != IREnone) {
      free(buf);
      PreportReaderErr(ir);
      return false;
    }
    if (own) {
      int dw, dh;
      SampledSize(rb.r, rb.subsample, &dw, &dh);
      if (dw != w || dh != h || !SameLayout(rb.cs, cs)) {
        free(buf);
        DMESSAGEF(DMCdata, "%s: the reader delivered %d x %d pixels where %d x %d were asked",
                  ir->file, dw, dh, w, h);
        return false;
      }
      px->cs = rb.cs;
      px->subsample = s;
      px->w = w;
      px->h = h;
      px->data = buf;
      return true;
    }
    free(buf);
    if (attempt == 1 || rb.subsample < 1 || (!SameLayout(rb.cs, cs) && !any_layout)) {
      DMESSAGEF(DMCinput, "%s: the reader cannot deliver %s %s pixels (it offers %s %s)", ir->file,
                DataTypeWord(want.dtype), FormatWord(want.format), DataTypeWord(rb.cs.dtype),
                FormatWord(rb.cs.format));
      return false;
    }
    cs = rb.cs;
    s = rb.subsample;
  }
  return false;
}

// ---- info ----

const CliUsage kInfoUsage = {
    "info", "[--json] FILE...",
    "Describes each image file as its reader sees it: format, encoding, size,\n"
    "pixel aspect, native color space, and every field of the information\n"
    "record that the file sets. --json prints one JSON object per file (an\n"
    "array of them for several files).\n"};

int InfoVerb(std::span<char *> argv) {
  CliArgs args(kInfoUsage, {{"--json", false}});
  if (int st = args.Parse(argv); st != CliArgs::kGoOn) return st;
  if (args.positional().empty()) return args.UsageError("no file given");
  bool json = args.Has("--json");
  bool array = json && args.positional().size() > 1;
  int status = kCliOK, shown = 0;
  if (array) fputs("[", stdout);
  for (const char *file : args.positional()) {
    _ImgReader *ir = OpenPicture(file);
    if (!ir) {
      status = kCliFailed;
      continue;
    }
    ReaderCloser closer{ir};
    _ImgInfo info{};
    if (ir->ri->GetInfo(ir, &info) != IREnone) {
      PreportReaderErr(ir);
      status = kCliFailed;
      continue;
    }
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in
    // a literal + string concatenation here.
    std::string text;
    if (!json) {
      if (shown) text += '\n';
      text += CliInfoText(file, *ir, info);
    } else if (array) {
      text += shown ? ",\n  " : "\n  ";
      text += CliInfoJson(file, *ir, info, 2);
    } else {
      text += CliInfoJson(file, *ir, info, 0);
      text += '\n';
    }
    fputs(text.c_str(), stdout);
    shown++;
  }
  if (array) fputs(shown ? "\n]\n" : "]\n", stdout);
  if (fflush(stdout) != 0) status = kCliFailed;
  return status;
}

// ---- read ----

const CliUsage kReadUsage = {
    "read", "FILE [--float|--rgb24] [--subsample S] [--rect L,R,T,B] -o OUT",
    "Reads pixels through the file's reader exactly as it delivers them and\n"
    "writes them unaltered: floating-point data as PFM (little-endian, rows\n"
    "bottom first), 8- and 16-bit data as PPM (P6, or P5 for gray; 16-bit\n"
    "samples with maxval 65535, most significant byte first). --float asks\n"
    "for the file's native floating-point data; --rgb24 for 24-bit RGB (P6),\n"
    "which readers of high-dynamic-range files deliver through the tone mapper\n"
    "and readers of 16-bit files by scaling; a gray file is read as 8-bit gray\n"
    "with its value repeated in all three components. Without either, the\n"
    "file's native encoding. --rect takes the columns\n"
    "L <= x < R and rows T <= y < B (row 0 at the top); --subsample S takes\n"
    "one pixel per S x S block as the reader does (a JPEG reader may choose a\n"
    "nearby power of two).\n"};

int ReadVerb(std::span<char *> argv) {
  CliArgs args(kReadUsage, {{"--float", false},
                            {"--rgb24", false},
                            {"--subsample", true},
                            {"--rect", true},
                            {"-o", true}});
  if (int st = args.Parse(argv); st != CliArgs::kGoOn) return st;
  if (args.positional().size() != 1) return args.UsageError("give exactly one input file");
  const char *out = args.Value("-o");
  if (!out) return args.UsageError("no output file given (-o OUT)");
  if (args.Has("--float") && args.Has("--rgb24"))
    return args.UsageError("--float and --rgb24 exclude each other");
  long s = 1;
  if (const char *v = args.Value("--subsample"); v && !CliParseInt(v, 1, INT_MAX, &s))
    return args.UsageError("bad subsample '%s'", v);
  const char *file = args.pos(0);

  _ImgReader *ir = OpenPicture(file);
  if (!ir) return kCliFailed;
  ReaderCloser closer{ir};

  _ImgRect r = {0, ir->xres, 0, ir->yres};
  if (const char *v = args.Value("--rect")) {
    long e[4];
    if (!CliParseInts(v, ',', 4, INT32_MIN, INT32_MAX, e) || e[0] < 0 || e[0] >= e[1] ||
        e[1] > ir->xres || e[2] < 0 || e[2] >= e[3] || e[3] > ir->yres) {
      DMESSAGEF(DMCinput,
                "%s: bad rectangle '%s': need L,R,T,B with 0 <= L < R <= %d, 0 <= T < B <= %d",
                file, v, ir->xres, ir->yres);
      return kCliFailed;
    }
    r = {static_cast<int32_t>(e[0]), static_cast<int32_t>(e[1]), static_cast<int32_t>(e[2]),
         static_cast<int32_t>(e[3])};
  }
  int w, h;
  SampledSize(r, static_cast<int>(s), &w, &h);
  if (w <= 0 || h <= 0) {
    DMESSAGEF(DMCinput, "%s: bad rectangle: it holds no pixel at subsample %ld", file, s);
    return kCliFailed;
  }

  _ImgColorSpace want = ir->cs;
  bool explicit_layout = true;
  // Readers of gray files offer 8-bit gray, not RGB: that is read and
  // repeated into RGB here.
  const bool gray_to_rgb = args.Has("--rgb24") && ir->cs.format == IPFy;
  if (args.Has("--rgb24")) {
    want = gray_to_rgb ? ICS_Y8 : ICS_sRGB;
  } else if (args.Has("--float")) {
    if (ir->cs.dtype != IDTfloat) {
      DMESSAGEF(DMCinput, "%s: the file holds %s data, not floating point (try --rgb24)", file,
                DataTypeWord(ir->cs.dtype));
      return kCliFailed;
    }
  } else {
    explicit_layout = false;
  }

  CliPixels px;
  if (!ReadPixels(ir, want, r, static_cast<int>(s), !explicit_layout, &px)) return kCliFailed;
  if (gray_to_rgb && !CliGrayToRGB(&px)) return kCliFailed;
  int comps = px.cs.format >= 0 && px.cs.format <= 6 ? ImgPixelLen[px.cs.format] : 0;
  bool pfm = px.cs.dtype == IDTfloat, pnm = px.cs.dtype == IDTubyte || px.cs.dtype == IDTushort;
  if ((!pfm && !pnm) || (comps != 1 && comps != 3)) {
    DMESSAGEF(DMCinput, "%s: %s %s pixels fit neither PFM nor PPM", file, DataTypeWord(px.cs.dtype),
              FormatWord(px.cs.format));
    return kCliFailed;
  }
  CliOutputFile of;
  if (!of.Create(out)) return kCliFailed;
  size_t stride = static_cast<size_t>(px.w) * PixelSize(px.cs);
  bool ok = pfm ? CliWritePFM(of, px.data, stride, px.w, px.h, comps)
                : CliWritePNM(of, px.data, stride, px.w, px.h, comps,
                              static_cast<int>(ImgDataSize[px.cs.dtype]));
  if (!ok || !of.Commit()) return kCliFailed;
  printf("%s: %d x %d %s %s, subsample %d\n", out, px.w, px.h, DataTypeWord(px.cs.dtype),
         FormatWord(px.cs.format), px.subsample);
  return kCliOK;
}

// ---- render ----

const CliUsage kRenderUsage = {
    "render", "FILE... --size WxH -o OUT [--quality Q]",
    "Renders each file into 24-bit sRGB at most W x H pixels, keeping its\n"
    "aspect ratio, and writes it as JPEG (OUT ending in .jpg or .jpeg, at\n"
    "quality Q when given) or PPM (.ppm). With several files OUT is a pattern\n"
    "in which %s stands for each input's name without folder and suffix (for\n"
    "example thumbs/%s.jpg); any other % is taken literally. A file that\n"
    "fails is reported and skipped; the status is then 1.\n"};

int RenderVerb(std::span<char *> argv) {
  CliArgs args(kRenderUsage, {{"--size", true}, {"-o", true}, {"--quality", true}});
  if (int st = args.Parse(argv); st != CliArgs::kGoOn) return st;
  if (args.positional().empty()) return args.UsageError("no file given");
  const char *size = args.Value("--size");
  const char *out = args.Value("-o");
  if (!size) return args.UsageError("no size given (--size WxH)");
  if (!out) return args.UsageError("no output given (-o OUT)");
  long wh[2];
  if (!CliParseInts(size, 'x', 2, 1, 65535, wh))
    return args.UsageError("bad size '%s': need WxH, 1 to 65535 each", size);
  long quality = -1;
  if (const char *q = args.Value("--quality"); q && !CliParseInt(q, 0, 100, &quality))
    return args.UsageError("bad quality '%s': need 0 to 100", q);
  if (!CliIsRenderedOutput(out))
    return args.UsageError("the output name must end in .jpg, .jpeg or .ppm");
  bool pattern = CliHasNamePlaceholder(out);
  if (args.positional().size() > 1 && !pattern)
    return args.UsageError("with several files the output must contain %%s");

  int status = kCliOK;
  std::set<std::string> written;
  for (const char *file : args.positional()) {
    std::string dest = pattern ? CliExpandPattern(out, file) : std::string(out);
    if (written.count(dest)) {
      DMESSAGEF(DMCinput, "%s: skipped: its output %s is that of an earlier file", file,
                dest.c_str());
      status = kCliFailed;
      continue;
    }
    _ImgReader *ir = OpenPicture(file);
    if (!ir) {
      status = kCliFailed;
      continue;
    }
    _ImgStruct ib{};
    ib.xres = static_cast<int32_t>(wh[0]);
    ib.yres = static_cast<int32_t>(wh[1]);
    ib.csp = &ICS_sRGB;
    int ok = PrenderImageR(&ib, ir, 0);
    ir->ri->Close(ir);
    if (ok && CliWriteRendered(ib, dest, quality))
      written.insert(dest);
    else
      status = kCliFailed;
    PfreeImage(&ib);
  }
  return status;
}

// ---- convert ----

const CliUsage kConvertUsage = {
    "convert", "IN OUT [--quality Q]",
    "Reads IN and writes OUT with the writer that OUT's suffix names (hdr,\n"
    "jpg, tif, exr), carrying the information record across. The pixels go\n"
    "in the native color space when the writer stores it; else gray is\n"
    "repeated into RGB, 8- and 16-bit samples are made linear floating point\n"
    "(for hdr and exr), or the reader delivers 8-bit samples (for jpg: a\n"
    "high-dynamic-range picture through its tone mapper, 16-bit samples\n"
    "scaled). --quality sets the writer's quality (0 to 100); without it, a\n"
    "quality the input records is kept.\n"};

}  // namespace

// The writer table, shared with the other verbs that write pictures.
namespace {
struct WriterChoice {
  const char *suffix;
  const _ImgWriterInterface *iw;
};
}  // namespace

const _ImgWriterInterface *CliWriterFor(std::string_view sfx) {
  static const WriterChoice writers[] = {
      {"hdr", &IWInterfaceRad},   {"pic", &IWInterfaceRad},  {"jpg", &IWInterfaceJPEG},
      {"jpeg", &IWInterfaceJPEG}, {"tif", &IWInterfaceTIFF}, {"exr", &IWInterfaceEXR},
  };
  for (const auto &w : writers)
    if (CliSameSuffix(sfx, w.suffix)) return w.iw;
  return nullptr;
}

namespace {

int ConvertVerb(std::span<char *> argv) {
  CliArgs args(kConvertUsage, {{"--quality", true}});
  if (int st = args.Parse(argv); st != CliArgs::kGoOn) return st;
  if (args.positional().size() != 2) return args.UsageError("give one input and one output");
  long quality = -1;
  if (const char *q = args.Value("--quality"); q && !CliParseInt(q, 0, 100, &quality))
    return args.UsageError("bad quality '%s': need 0 to 100", q);
  const char *in = args.pos(0), *out = args.pos(1);
  const _ImgWriterInterface *iw = CliWriterFor(CliSuffix(out));
  if (!iw) {
    DMESSAGEF(DMCinput, "%s: no image writer for this suffix (hdr, jpg, tif, exr)", out);
    return kCliFailed;
  }

  _ImgReader *ir = OpenPicture(in);
  if (!ir) return kCliFailed;
  ReaderCloser closer{ir};
  _ImgInfo info{};
  if (ir->ri->GetInfo(ir, &info) != IREnone) {
    PreportReaderErr(ir);
    return kCliFailed;
  }
  if (quality >= 0) {
    info.flags |= IIFquality;
    info.quality = static_cast<int32_t>(quality);
  } else if ((info.flags & IIFquality) && (info.quality < 0 || info.quality > 100)) {
    info.flags &= ~IIFquality;  // a failed estimate is not a quality to ask for
  }
  int qual = (info.flags & IIFquality) ? info.quality : 75;

  CliRoute route;
  if (!CliChooseRoute(ir->cs, *iw, qual, &route)) {
    DMESSAGEF(DMCinput, "%s: the %s writer cannot store %s %s pixels", in, iw->suffix,
              DataTypeWord(ir->cs.dtype), FormatWord(ir->cs.format));
    return kCliFailed;
  }
  // The output first: a name that cannot be written fails before the work.
  CliOutputFile of;
  if (!of.Create(out)) return kCliFailed;
  CliPixels px;
  if (!ReadPixels(ir, route.ask, {0, ir->xres, 0, ir->yres}, 1, false, &px) ||
      !CliApplyRoute(route, &px))
    return kCliFailed;

  _ImgWriteBuf wb{};
  wb.xres = px.w;
  wb.yres = px.h;
  wb.rowsize = static_cast<int32_t>(static_cast<size_t>(px.w) * PixelSize(px.cs));
  wb.pixAspect = ir->pixAspect;
  wb.csp = &px.cs;
  wb.info = info;
  wb.img = px.data;
  if (iw->WriteImage(of.temp_path().c_str(), &wb) <= 0) {
    DMESSAGEF(DMCsystem, "%s: the %s writer failed", out, iw->suffix);
    return kCliFailed;
  }
  if (!of.Commit()) return kCliFailed;
  printf("%s: %d x %d, %s\n", out, px.w, px.h, route.encoding);
  return kCliOK;
}

const CliVerb kImageVerbs[] = {
    {"info", "describe image files: format, size, color space, camera data", InfoVerb},
    {"read", "read pixels as a reader delivers them into a PFM or PPM file", ReadVerb},
    {"render", "render images at a reduced size into JPEG or PPM files", RenderVerb},
    {"convert", "convert an image file into another format", ConvertVerb},
};

}  // namespace

std::span<const CliVerb> ImageVerbs() {
  return kImageVerbs;
}
