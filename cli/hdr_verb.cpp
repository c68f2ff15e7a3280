// `ostravue-cli hdr`: merges bracketed exposures into one HDR picture with
// the library's build from files (hdr/phdbuild.h), optionally with a known
// camera response read from a record file or else the response the
// preferences file keeps for the first exposure's camera (the application's
// "CameraResponses"), and writes the merged picture with the writer that
// the output's suffix names. The preferences file is only read, except with
// --save-response, which also stores a fitted response there for the
// camera (replacing the camera's record, or appending one), as the
// application's HDR command does with its option to store the response.
// Failures are the library's own messages plus one line here for what the
// library does not see (arguments, output, the response file). No output file is left behind
// on any failure: the picture goes through CliOutputFile.
//
// Exit status: 0 success, 1 failure, 2 usage error.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "cliargs.h"
#include "cliinterrupt.h"
#include "core/prefs/pprefsfile.h"
#include "core/prefs/puserpaths.h"
#include "db/dbquery.h"
#include "db/dbreclist.h"
#include "files/pfiles.h"
#include "hdr/phdbuild.h"
#include "hdr/phdrimg.h"
#include "image/imgwriter.h"
#include "image/pimage.h"
#include "image_output.h"
#include "verbs.h"

namespace {

const CliUsage kHdrUsage = {
    "hdr",
    "IMAGE... -o OUT [--times T1,T2,...] [--no-align] [--response FILE] [--save-response FILE]",
    "Merges bracketed exposures of one scene into one high-dynamic-range\n"
    "picture: the exposures are ordered by their calibration (exposure time,\n"
    "aperture and ISO from EXIF), aligned (unless --no-align), the camera's\n"
    "response is fitted (or read from --response FILE, a camera-response\n"
    "record in record-list text form), and the merge is written to OUT with\n"
    "the writer its suffix names (hdr; exr and tif where those writers are\n"
    "present), carrying capture date, camera and sample-to-nits factor.\n"
    "--times gives one exposure time in seconds per IMAGE, in order (a/b\n"
    "fractions allowed), for files without EXIF; it replaces what EXIF says.\n"
    "Without --response, the response the preferences file\n"
    "($XDG_CONFIG_HOME/ostravue/preferences) keeps for the first exposure's\n"
    "camera is used when there is one; the file is only read.\n"
    "--save-response FILE writes the fitted response record, and stores it\n"
    "for the camera in the preferences file. Prints the offsets found and\n"
    "the fit's degree and RMS error. Ctrl-C cancels.\n"};

struct HdrArgs {
  std::vector<const char *> files;
  const char *out = nullptr;
  const char *times = nullptr;
  const char *response = nullptr;
  const char *saveResponse = nullptr;
  bool align = true;
};

// "T1,T2,..." with each T a positive number or a fraction a/b.
bool ParseTimes(std::string_view s, std::vector<double> *times) {
  while (true) {
    size_t comma = s.find(',');
    std::string item(s.substr(0, comma));
    char *end = nullptr;
    errno = 0;
    double t = strtod(item.c_str(), &end);
    if (end != item.c_str() && *end == '/') {
      const char *d = end + 1;
      double den = strtod(d, &end);
      if (end == d || !(den > 0)) return false;
      t /= den;
    }
    if (item.empty() || *end || errno || !(t > 0) || t > 1e6) return false;
    times->push_back(t);
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

// ---- progress and Ctrl-C ----

bool gShowProgress = false;
bool gProgressShown = false;

int ReportProgress(const char *msg, int percent) {
  if (gShowProgress) {
    fprintf(stderr, "\r%-20s %3d%%", msg, percent);
    gProgressShown = true;
  }
  return CliInterruptGuard::Interrupted() ? 0 : 1;
}

// Catches Ctrl-C while it lives, so the build ends through its callback, and
// ends the progress line.
struct BuildGuard {
  CliInterruptGuard interrupt;
  BuildGuard() = default;
  ~BuildGuard() {
    if (gProgressShown) fputc('\n', stderr);
    gProgressShown = false;
  }
};

bool ReadResponse(const char *file, DBRecord *cr) {
  std::ifstream in(file);
  if (!in) {
    DMESSAGEF(DMCresource, "%s: %s", file, strerror(errno));
    return false;
  }
  DBRecordList list(&CDBFInfo);
  if (list.Read(&in) <= 0) {
    DMESSAGEF(DMCinput, "%s: no camera response record in this file", file);
    return false;
  }
  *cr = list[0];
  return true;
}

// Writes the build's response record into `of` (committed by the caller).
bool SaveResponse(const DBRecord &cr, CliOutputFile &of) {
  if (cr.GetFieldInfo() != &CDBFInfo) return false;
  DBRecordList list(&CDBFInfo);
  list.NewRecord() = cr;
  std::ostringstream os;
  if (list.Write(&os) != 1) return false;
  const std::string text = os.str();
  return of.Write(text.data(), text.size());
}

// The preferences file's variables, held here so that a write keeps every
// one of them as the file had it.
struct Preferences {
  char recent[PPREFS_RECENT_LEN] = {};
  char errLog[PPREFS_ERRLOG_LEN] = {};
  int exposureFlags = 0, memoryMegs = 0, thumbMegs = 0;
  char thumbDir[PPREFS_THUMBDIR_LEN] = {};
  DBRecordList responses{&CDBFInfo};
  DBHeaderLink *chain = nullptr;
  std::string path;
  bool read = false;     // the file exists and was read
  bool damaged = false;  // something in it could not be read: never rewritten

  Preferences()
      : chain(PprefsChain(PPrefsVars{recent, errLog, &exposureFlags, &memoryMegs, &thumbMegs,
                                     thumbDir, &responses})),
        path(PpreferencesPath()) {}
  ~Preferences() {
    delete chain;
    PclearMigrations();
  }
  Preferences(const Preferences &) = delete;
  Preferences &operator=(const Preferences &) = delete;

  void Read() {
    std::string text;
    if (path.empty() || !PprefsReadText(path.c_str(), &text)) return;
    read = true;
    damaged = !PprefsScan(text, chain);
  }

  // The position of the camera's record (make, model and version exactly),
  // or -1.
  int Find(const DBRecord &exposure) {
    DBQuery q(&CDBFInfo, false);
    const PDBFieldID ids[3] = {PDBFmake, PDBFmodel, PDBFversion};
    for (int f = 0; f < 3; ++f) {
      const DBField &v = PDBgetField(exposure, ids[f]);
      q.rlo.SetField(f, v.GetNV() ? v.GetString(0) : "");
    }
    q.rhi.Link(&q.rlo);
    return responses.FindFirst(&q);
  }

  // Stores cr for its camera and writes the file.
  bool Store(const DBRecord &cr, const DBRecord &exposure) {
    if (path.empty() || damaged) return false;
    const int at = Find(exposure);
    (at < 0 ? responses.NewRecord() : responses[at]) = cr;
    chain->FindVar("CameraResponses")->nset = 1;
    chain->FindVar("MigrationPaths")->nset = PFMigrations ? 1 : 0;
    std::string text;
    return PprefsText(chain, &text) && PprefsReplaceFile(path.c_str(), text);
  }
};

// The catalog record of the file's picture as its reader reports it (the
// camera), without decoding it; false when no reader opens it.
bool CameraOf(const char *path, DBRecord *rec) {
  _ImgReader *ir = PopenImageF(path, 1, nullptr);
  if (!ir) return false;
  rec->Init(&PDBFInfo);
  recordImageInfo(rec, ir);
  ir->ri->Close(ir);
  return true;
}

int HdrVerb(std::span<char *> argv) {
  CliArgs args(kHdrUsage, {{"-o", true},
                           {"--times", true},
                           {"--no-align", false},
                           {"--response", true},
                           {"--save-response", true}});
  if (int st = args.Parse(argv, 1); st != CliArgs::kGoOn) return st;
  HdrArgs a;
  a.files = args.positional();
  a.out = args.Value("-o");
  a.times = args.Value("--times");
  a.response = args.Value("--response");
  a.saveResponse = args.Value("--save-response");
  a.align = !args.Has("--no-align");
  if (!a.out) return args.UsageError("no output given (-o OUT)");
  std::vector<double> times;
  if (a.times && (!ParseTimes(a.times, &times) || times.size() != a.files.size()))
    return args.UsageError("--times needs %zu positive times, one per image", a.files.size());
  const _ImgWriterInterface *iw = CliWriterFor(CliSuffix(a.out));
  if (!iw) {
    DMESSAGEF(DMCinput, "%s: no image writer for this suffix", a.out);
    return kCliFailed;
  }
  if (!iw->SupportedCS(&ICS_RGB709, 100)) {
    DMESSAGEF(DMCinput, "%s: the %s writer cannot store floating-point RGB", a.out, iw->suffix);
    return kCliFailed;
  }
  if (a.files.size() > HDR_MAXEXP) {
    DMESSAGEF(DMCinput, "hdr: at most %d exposures can be merged", HDR_MAXEXP);
    return kCliFailed;
  }

  DBRecord cr;
  if (a.response && !ReadResponse(a.response, &cr)) return kCliFailed;
  // Without a response given, the one the preferences keep for the camera.
  Preferences prefs;
  DBRecord camera;
  const bool cameraKnown = !a.files.empty() && CameraOf(a.files[0], &camera);
  bool fromPrefs = false;
  if (!a.response && cameraKnown) {
    prefs.Read();
    const int at = prefs.Find(camera);
    if (at >= 0 && prefs.responses[at][CDBFInfo.GetID("Green")].GetNV() > 0) {
      cr = prefs.responses[at];
      fromPrefs = true;
    }
  }
  PHDBuildOptions opt;
  opt.times = times;
  opt.align = a.align;
  opt.response = a.response || fromPrefs ? &cr : nullptr;
  opt.reportProgress = ReportProgress;
  gShowProgress = isatty(STDERR_FILENO);

  // The output name first, so that an unwritable one fails before the work.
  CliOutputFile of;
  if (!of.Create(a.out)) return kCliFailed;
  auto hm = std::make_unique<PHDImageMaker>();
  PHDBuildResult res;
  PHDBuildRes built;
  {
    BuildGuard guard;
    const std::vector<std::string> files(a.files.begin(), a.files.end());
    built = PHDbuildFromFiles(hm.get(), files, opt, &res);
    if (built == PHBRresponse && fromPrefs) {
      // A stored curve the builder does not take is fitted anew instead.
      fromPrefs = false;
      opt.response = nullptr;
      hm = std::make_unique<PHDImageMaker>();
      built = PHDbuildFromFiles(hm.get(), files, opt, &res);
    }
  }
  switch (built) {
    case PHBRok:
      break;
    case PHBRuncalibrated:
      DMESSAGEF(DMCinput, "%s: no exposure time, aperture and ISO in the file; give --times",
                a.files[res.file]);
      return kCliFailed;
    case PHBRresponse:
      DMESSAGEF(DMCinput,
                "%s: not a usable camera response (Red, Green and Blue of one degree, 1 to 6 "
                "coefficients each)",
                a.response);
      return kCliFailed;
    case PHBRcancelled:
      DMESSAGE(DMCinput, "hdr: cancelled");
      return kCliFailed;
    case PHBRfailed:
      if (CliInterruptGuard::Interrupted()) DMESSAGE(DMCinput, "hdr: cancelled");
      return kCliFailed;
  }
  _ImgStruct &pic = res.picture;
  const int w = pic.xres, h = pic.yres;
  const DBRecord &last = res.last;
  const float stonits = res.stonits;

  _ImgWriteBuf wb{};
  wb.xres = pic.xres;
  wb.yres = pic.yres;
  wb.rowsize = pic.rowsize;
  wb.pixAspect = 1.0f;
  wb.csp = pic.csp;
  wb.img = pic.img;
  wb.info.flags = IIFstonits;
  wb.info.stonits = stonits;
  if (PDBgetField(last, PDBFcapdate).Get(wb.info.capdate, sizeof wb.info.capdate, 0))
    wb.info.flags |= IIFcapdate;
  if (PDBgetField(last, PDBFmake).GetNV()) {
    wb.info.flags |= IIFsource;
    wb.info.source.stype = ISTcamera;
    PDBgetField(last, PDBFmake).Get(wb.info.source.make, sizeof wb.info.source.make, 0);
    PDBgetField(last, PDBFmodel).Get(wb.info.source.model, sizeof wb.info.source.model, 0);
    PDBgetField(last, PDBFversion).Get(wb.info.source.vers, sizeof wb.info.source.vers, 0);
  }
  const int len = iw->WriteImage(of.temp_path().c_str(), &wb);
  PfreeImage(&pic);
  if (len <= 0) {
    DMESSAGEF(DMCsystem, "%s: the %s writer failed", a.out, iw->suffix);
    return kCliFailed;
  }
  CliOutputFile rf;
  if (a.saveResponse && !(rf.Create(a.saveResponse) && SaveResponse(res.response, rf))) {
    DMESSAGEF(DMCsystem, "%s: cannot write the camera response", a.saveResponse);
    return kCliFailed;
  }
  if (!of.Commit() || (a.saveResponse && !rf.Commit())) return kCliFailed;
  // A fitted response is stored for the camera; one that was given or
  // taken from the preferences is already kept.
  if (a.saveResponse && !a.response && !fromPrefs && cameraKnown) {
    if (!prefs.read) prefs.Read();
    if (prefs.damaged)
      DMESSAGEF(DMCwarning, "%s: damaged; the camera response is not stored there",
                prefs.path.c_str());
    else if (!prefs.Store(res.response, camera))
      DMESSAGEF(DMCwarning, "%s: cannot store the camera response", prefs.path.c_str());
  }

  for (int i = 0; i < hm->GetNI(); i++) {
    const PHDExposure *e = hm->GetExposure(i);
    printf("%s: offset %d %d, position %d\n", a.files[i], e->xoff, e->yoff, hm->Position(i));
  }
  const PPolynomial *p = hm->GetPolynomial(1);
  if (a.response)
    printf("response: degree %d, from %s\n", p ? p->degree : -1, a.response);
  else if (fromPrefs)
    printf("response: degree %d, from %s\n", p ? p->degree : -1, prefs.path.c_str());
  else
    printf("response: degree %d, RMS error %.4f\n", p ? p->degree : -1, hm->FitError());
  printf("%s: %d x %d, sample to nits %g\n", a.out, w, h, stonits);
  return fflush(stdout) == 0 ? 0 : 1;
}

const CliVerb kHdrVerbs[] = {
    {"hdr", "merge bracketed exposures into one HDR picture", HdrVerb},
};

}  // namespace

std::span<const CliVerb> HdrVerbs() {
  return kHdrVerbs;
}
