// The HDR command: checking the selection, the options window, the build
// through the library and the temporary picture with its record.
#include "core/ops/phdrcmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/precfile.h"
#include "core/commands/preport.h"
#include "core/forms/phdr.h"
#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pplatform.h"
#include "db/dbquery.h"
#include "db/dbreclist.h"
#include "files/pfiles.h"
#include "hdr/phdbuild.h"
#include "hdr/phdrimg.h"
#include "image/imgwriter.h"

// Each hook may be unset and is tested before it is called. A checkRecords that returns false
// counts as a cancel, and optionsDialog takes the place of the default choice in getHDROptions.
PHDRHooks gHDRHooks;

namespace {

// The fields of a camera-response record (CDBFInfo), in schema order.
enum { kCRmake, kCRmodel, kCRversion, kCRred, kCRgreen, kCRblue };

// The temporary pictures made here, until they are removed: each with the
// file it was when made, so that a file put at its name since (a picture
// saved over it) is never taken for it.
struct TempFile {
  // A path alone cannot tell a replaced file from the first one; device and inode together
  // identify it.
  std::string path;
  dev_t dev;
  ino_t ino;
};
std::vector<TempFile> tempFiles;

// lstat looks at the name itself, so a symbolic link put there later does not pass for the file it
// points to.
bool StillOurs(const TempFile &t) {
  struct stat st;
  return lstat(t.path.c_str(), &st) == 0 && st.st_dev == t.dev && st.st_ino == t.ino;
}

// Formats whose pictures already hold high dynamic range.
const char *const kHDRFormats[] = {"Radiance ", "TIFF 96-bit ", "TIFF RLE-Log ",
                                   "TIFF 24-bit-Log "};

// NextSelected leaves the found index in i, and ++i steps past it; otherwise the same record would
// be found again. Without a context the list is empty, which is why callers may use gMainContext
// inside a loop over it.
std::vector<int> SelectedIndices() {
  std::vector<int> v;
  if (!gMainContext) return v;
  for (int i = 0; gMainContext->NextSelected(&i); ++i) v.push_back(i);
  return v;
}

// A missing value and an empty one both come back as "", so checkHDR sees two records without a
// camera model as equal.
std::string Text(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  const char *s = f.GetNV() ? f.GetString(0) : nullptr;
  return s ? s : "";
}

// The builder's progress goes to the progress window; its Cancel stops the
// build.
int BuildProgress(const char *msg, int percent) {
  return PReportProgress(msg, percent) ? 1 : 0;
}

// The folder for temporary pictures: $TMPDIR when it names a folder by an
// absolute path, else /tmp.
std::string TempFolder() {
  const char *t = getenv("TMPDIR");
  // A relative TMPDIR is passed over. Trailing slashes are cut, so "/var/tmp/" becomes "/var/tmp",
  // while "/" is kept as it is.
  std::string dir = t && t[0] == '/' ? t : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Drops the list entry only; the file is RemoveTemp's concern. The loop must stop after the erase,
// which shifts the later entries.
void Forget(const std::string &path) {
  for (size_t k = 0; k < tempFiles.size(); ++k)
    if (tempFiles[k].path == path) {
      tempFiles.erase(tempFiles.begin() + long(k));
      return;
    }
}

void RemoveTemp(const std::string &path) {
  unlink(path.c_str());
  Forget(path);
}

}  // namespace

// Names are added from the last file to the first, up to 511 characters. Since a name is accepted
// only if 4 characters remain after it, the " ..." always fits. At 500 characters, an item of 8
// with more to follow would need 512, so the text ends as 504 with " ..."; as the final item it
// would fit at 508.
std::string PHDRhistory(const std::vector<std::string> &files) {
  enum { kCapacity = 511 };
  std::string h = "Created HDR image from";
  for (size_t k = files.size(); k-- > 0;) {
    const std::string item = " '" + files[k] + "'";
    // Room is kept for the closing " ..." while names are left to add.
    const size_t reserve = k > 0 ? 4 : 0;
    if (h.size() + item.size() + reserve > kCapacity) {
      h += " ...";
      break;
    }
    h += item;
  }
  return h;
}

// Returns null when the selection can be merged, else a fixed text giving the reason, which the
// caller must not free. With dq, the camera's make, model and version are also filled in for the
// search among the stored responses.
const char *checkHDR(DBQuery *dq) {
  // The answer is looked at only after the check asked something.
  gConfirmResponse = kAnswerOK;
  // Runs before the selection is read, so the checks below see the records as the hook leaves
  // them.
  if (gHDRHooks.checkRecords && !gHDRHooks.checkRecords(false)) gConfirmResponse = kAnswerCancel;
  if (gConfirmResponse == kAnswerCancel) return "User cancelled";
  const std::vector<int> sel = SelectedIndices();
  for (int i : sel) {
    const DBRecord &rec = gMainContext->rdisp[i];
    if (!PDBgetField(rec, PDBFstonits).GetNV()) return "Unknown image exposure(s)";
    const std::string format = Text(rec, PDBFformat);
    // Only the start of the format is compared, including the space that ends each entry, so "TIFF
    // 96-bit " matches whatever follows it.
    for (const char *hdr : kHDRFormats)
      if (!strncmp(format.c_str(), hdr, strlen(hdr))) return "Image(s) already in HDR format";
  }
  // Must come before sel[0] is used below.
  if (sel.empty()) return "No images selected";
  const DBRecord &first = gMainContext->rdisp[sel[0]];
  const std::string make = Text(first, PDBFmake), model = Text(first, PDBFmodel),
                    version = Text(first, PDBFversion);
  char date[20] = "";
  const bool dated = PDBgetField(first, PDBFcapdate).Get(date, sizeof date, 0);
  const long t0 = dated ? PsecsFromDate(date) : 0;
  for (int i : sel) {
    const DBRecord &rec = gMainContext->rdisp[i];
    if (PDBgetField(rec, PDBFcapdate).Get(date, sizeof date, 0)) {
      const long t = PsecsFromDate(date);
      // Times are measured from the first selected record, in either direction: 1800 seconds apart
      // passes, 1801 does not. A record without a date is not tested.
      if (labs(t - t0) > 1800) return "Exposures taken more than 30 minutes apart";
    }
    if (Text(rec, PDBFversion) != version || Text(rec, PDBFmodel) != model ||
        Text(rec, PDBFmake) != make)
      return "Images taken with different cameras";
  }
  if (dq) {
    // The fields are set by their place in the camera-response schema, so a query built on another
    // schema would get these texts in the wrong fields.
    if (dq->rlo.GetFieldInfo() != &CDBFInfo) {
      DMESSAGEF(DMCassert, "assertion failed ! (%s)", "dq->rlo.GetFieldInfo() == &CDBFInfo");
      return "assertion failed";
    }
    dq->rlo.SetField(kCRmake, make.c_str());
    dq->rlo.SetField(kCRmodel, model.c_str());
    dq->rlo.SetField(kCRversion, version.c_str());
    dq->rhi.Link(&dq->rlo);
  }
  return nullptr;
}

// Returns the option bits, or -1 when the check fails or is cancelled. crind receives the index of
// the camera's stored response, or a negative number when there is none.
int getHDROptions(int *crind) {
  *crind = -1;
  DBQuery q(&CDBFInfo, false);
  if (const char *reason = checkHDR(&q)) {
    // A cancel is the user's own doing and is not reported as an error.
    if (gConfirmResponse != kAnswerCancel) DMESSAGE(DMCdata, reason);
    return -1;
  }
  *crind = gCamResponse.FindFirst(&q);
  const int nsel = gMainContext ? gMainContext->TotalSelected() : 0;
  if (PControl *label = gHDRWindow ? gHDRWindow->GetControl(kHDRSig, kHDRCamera) : nullptr) {
    std::string make = q.rlo[kCRmake].GetNV() ? q.rlo[kCRmake].GetString(0) : "";
    std::string model = q.rlo[kCRmodel].GetNV() ? q.rlo[kCRmodel].GetString(0) : "";
    std::string text = make.empty() ? model : make + " " + model;
    if (text.size() > 255) text.resize(255);
    label->SetText(text);
  }
  // A bit in both masks is locked, one in setM alone is on, one in clrM alone is off, and one in
  // neither is open but off.
  unsigned setM = ~0u, clrM = ~0u;
  if (nsel > 1) {
    setM &= ~(PHOalign | PHOexposures);
    clrM &= ~(PHOalign | PHOexposures);
  }
  // A record counts as a stored response only if its green curve has values. One that merely names
  // the camera is treated as unstored, yet crind still points to it, so a new curve goes into that
  // record.
  const bool stored = *crind >= 0 && gCamResponse.Get(*crind)[kCRgreen].GetNV() > 0;
  if (!stored) {
    if (nsel > 1) clrM &= ~PHOstoreResponse;
  } else {
    clrM &= ~PHOuseResponse;
    if (nsel > 1) setM &= ~PHOstoreResponse;
  }
  if (gHDRHooks.optionsDialog) return gHDRHooks.optionsDialog(gHDRWindow, setM, clrM, false);
  // Without the window: the options open, as they would be set.
  const unsigned open = ~(setM & clrM);
  // With several pictures and no stored curve this gives PHOstoreResponse alone; with a stored
  // curve, PHOuseResponse alone. Masking the top bit keeps the result from being negative, which
  // would mean failure.
  return int(open & setM & ~clrM & 0x7FFFFFFFu);
}

bool recordTempHDR(DBRecord *newr) {
  int crind = -1;
  int opts = getHDROptions(&crind);
  if (opts < 0) return false;
  std::vector<DBRecord> recs;
  std::vector<std::string> files;
  // Nothing has been kept since the check, so the selection is gathered again; recs and files stay
  // in the same order.
  for (int i : SelectedIndices()) {
    recs.push_back(gMainContext->rdisp[i]);
    files.push_back(Text(recs.back(), PDBFfile));
  }
  PHDBuildOptions opt;
  opt.align = opts & PHOalign;
  opt.exposures = opts & PHOexposures;
  opt.reportProgress = BuildProgress;
  if ((opts & PHOuseResponse) && crind >= 0) {
    // The stored curve is used only when the builder takes it; otherwise
    // it is fitted as if option 3 had not been chosen.
    auto probe = std::make_unique<PHDImageMaker>();
    // The curve is tried on a separate maker, so hm reaches the builder without any trace of a
    // refused one.
    if (probe->SetResponse(gCamResponse.Get(crind))) {
      opt.response = &gCamResponse.Get(crind);
      // A curve taken from the store is not written back to it. This also means no record is added
      // to gCamResponse while opt.response points into it.
      opts &= ~PHOstoreResponse;
    } else {
      opts &= ~PHOuseResponse;
    }
  }
  auto hm = std::make_unique<PHDImageMaker>();
  PHDBuildResult res;
  const PHDBuildRes built = PHDbuildFromRecords(hm.get(), recs, opt, &res);
  PReportProgress(nullptr, 100);
  if (built != PHBRok) return false;
  if (opts & PHOstoreResponse) {
    // A record already found for this camera is overwritten rather than joined by a second one.
    DBRecord &cr = crind < 0 ? gCamResponse.NewRecord() : gCamResponse.Get(crind);
    cr = res.response;
  }
  *newr = res.last;
  // The new record starts as a copy of res.last, whose quality, exposure time, aperture and speed
  // describe a single exposure and not the merged picture.
  newr->ClearField(PDBFquality);
  newr->ClearField(PDBFexptime);
  newr->ClearField(PDBFaperture);
  newr->ClearField(PDBFasa);
  newr->SetField(PDBFstonits, res.stonits);
  newr->SetField(PDBFhistory, PHDRhistory(files).c_str());
  const bool ok = saveTempHDR(newr, &res.picture);
  // Freed only after saving, because the write buffer borrows the picture's pixels instead of
  // copying them.
  PfreeImage(&res.picture);
  return ok;
}

// Fills in the record's format, size, hash, folder and file name. The picture stays the caller's.
// On failure the record may already hold the new format, so it should not be used.
bool saveTempHDR(DBRecord *rec, const _ImgStruct *im) {
  _ImgWriteBuf wb{};
  wb.xres = im->xres;
  wb.yres = im->yres;
  wb.rowsize = im->rowsize;
  wb.csp = im->csp;
  wb.img = im->img;
  wb.pixAspect = PsetInfo(&wb.info, *rec);
  wb.info.quality = 100;
  wb.info.flags |= IIFquality;
  const char *encoding = IWInterfaceTIFF.SupportedCS(im->csp, 100);
  if (!encoding) {
    DMESSAGE(DMCassert, "TIFF output format failure");
    return false;
  }
  rec->SetField(PDBFformat, encoding);
  // mkstemps creates the file exclusively, readable by the user alone.
  std::string name = TempFolder() + "/ostravue-hdr-XXXXXX.tif";
  // The 4 is the length of ".tif", which stays at the end while the X's before it are replaced in
  // name itself.
  const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) {
    DMESSAGEF(DMCdata, "Error writing temporary TIFF '%s'", name.c_str());
    return false;
  }
  struct stat st;
  // The identity is taken from the open descriptor, so it belongs to the file just created
  // whatever happens to the name.
  if (fstat(fd, &st) == 0) tempFiles.push_back(TempFile{name, st.st_dev, st.st_ino});
  const int len = IWInterfaceTIFF.WriteImage(name.c_str(), &wb);
  close(fd);
  long hash = 0;
  if (len < 1 || !PhashFile(&hash, nullptr, name.c_str())) {
    DMESSAGEF(DMCdata, "Error writing temporary TIFF '%s'", name.c_str());
    RemoveTemp(name);
    return false;
  }
  // "/tmp/ostravue-hdr-abc123.tif" splits into "/tmp" and "ostravue-hdr-abc123.tif". For a file in
  // the root folder the name begins with "//", so the folder part is "/" and not empty.
  const size_t slash = name.find_last_of('/');
  rec->SetField(PDBFnbytes, long(len));
  rec->SetField(PDBFhashval, hash);
  rec->SetField(PDBFlocation, name.substr(0, slash).c_str());
  rec->SetField(PDBFfile, name.substr(slash + 1).c_str());
  return true;
}

bool makeHDR() {
  DBRecord rec;
  if (!recordTempHDR(&rec)) return false;
  if (!gImager || !gImager->AddImage(&rec, false)) {
    DMESSAGE(DMCdata, "AddImage failed in makeHDR");
    char path[1024];
    // No window took the picture, so its file is deleted now instead of waiting for
    // PHDRremoveTempFiles.
    if (PcurrentFile(path, sizeof path, rec)) RemoveTemp(path);
    return false;
  }
  // AddImage has just made the new picture the current one, so the mark has to be set before
  // another image is added.
  gImager->MarkCurrentTemporary();
  gImager->Present();
  gImager->Redraw();
  return true;
}

// An entry whose file was deleted or replaced is left out but stays in the list.
std::vector<std::string> PHDRtempFiles() {
  std::vector<std::string> v;
  for (const TempFile &t : tempFiles)
    if (StillOurs(t)) v.push_back(t.path);
  return v;
}

void PHDRremoveTempFiles() {
  for (const TempFile &t : tempFiles)
    if (StillOurs(t)) unlink(t.path.c_str());
  // Entries that no longer match are forgotten too, and their files are left in place.
  tempFiles.clear();
}
