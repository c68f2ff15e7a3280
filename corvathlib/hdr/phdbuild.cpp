// Building an HDR picture from files or catalog records: filling and
// checking the exposures' records, loading them into the builder, and the
// build itself.
#include "hdr/phdbuild.h"

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "files/pcacheimg.h"
#include "files/pfiles.h"
#include "image/formats/jpeg/jpegplain.h"
#include "image/imgreader.h"

namespace {

// Sample-to-nits factor for exposure time t (seconds) with the EXIF
// reader's constant; an unknown aperture counts as f/1 and an unknown speed
// as ISO 100.
float CalibrationFor(const DBRecord &rec, double t) {
  const DBField &n = PDBgetField(rec, PDBFaperture), &iso = PDBgetField(rec, PDBFasa);
  const double N = n.GetNV() && n.GetFloat() > 0 ? n.GetFloat() : 1.0;
  const double S = iso.GetNV() && iso.GetFloat() > 0 ? iso.GetFloat() : 100.0;
  return static_cast<float>(87.0 * N * N / (t * S));
}

bool Cancelled(const PHDBuildOptions &opt, int done, int total) {
  if (!opt.reportProgress || opt.reportProgress("Loading Images", done * 100 / total) != 0)
    return false;
  DMESSAGE(DMCtrace, "User cancelled HDR build");
  return true;
}

}  // namespace

bool PHDrecordForFile(DBRecord *rec, const char *path, double exptime) {
  if (!rec || !path) return false;
  // Whether the reader said why it failed: a file it does not know (no
  // reader for the suffix, no such file) gets a word of our own. The
  // caller's record of the worst message so far is kept.
  const DMsgClass worstBefore = dmessage_last_class;
  dmessage_last_class = DMCnerr;
  _ImgReader *ir = PopenImageF(path, 0, nullptr);
  if (!ir && dmessage_last_class > DMCinput)
    DMESSAGEF(DMCinput, "%s: no image reader opens this file", path);
  if (worstBefore < dmessage_last_class) dmessage_last_class = worstBefore;
  if (!ir) return false;

  rec->Init(&PDBFInfo);
  recordImageInfo(rec, ir);
  const ImgReadErr err = ir->errCode;  // of its GetInfo
  if (err != IREnone) PreportReaderErr(ir);
  const bool rgb24 = PmatchColorSpace(&ir->cs, &ICS_sRGB, PICMptype);
  ir->ri->Close(ir);
  if (err != IREnone) return false;
  if (!rgb24) {
    DMESSAGEF(DMCinput, "%s: not a 24-bit RGB picture; exposures must be 24-bit RGB", path);
    return false;
  }
  // The merged picture takes its capture date from an exposure: a file that
  // does not say when it was taken gives none, rather than the time it was
  // last written, which recordFileInfo would put in.
  const bool dated = PDBgetField(*rec, PDBFcapdate).GetNV() > 0;
  recordFileInfo(rec, path);
  if (!dated) rec->ClearField(PDBFcapdate);
  if (exptime > 0) {
    rec->SetField(PDBFexptime, static_cast<float>(exptime));
    rec->SetField(PDBFstonits, CalibrationFor(*rec, exptime));
  }
  return true;
}

PHDBuildRes PHDbuildFromRecords(PHDImageMaker *hm, const std::vector<DBRecord> &recs,
                                const PHDBuildOptions &opt, PHDBuildResult *res) {
  DASSERT(hm && res && hm->GetNI() == 0);
  res->file = -1;
  if (recs.size() > HDR_MAXEXP) {
    DMESSAGE(DMCparameter, "Too many input images");
    return PHBRfailed;
  }
  const int n = static_cast<int>(recs.size());
  for (int i = 0; i < n; i++) {
    if (Cancelled(opt, i, n)) {
      res->file = -1;
      return PHBRcancelled;
    }
    res->file = i;
    // Opened through the record, as the catalog would: the reader stays
    // open and the picture is decoded when the builder first needs it.
    PCacheImage *pci = hm->NewCacheImage();
    if (!pci->SetImage(recs[i], false)) return PHBRfailed;
    // The merge averages codes over exposures and patches: the statistical
    // reconstruction's detail would only add noise to it, at a price.
    JRplainDecode(pci->GetReader());
  }
  res->file = -1;
  if (opt.response && !hm->SetResponse(*opt.response)) return PHBRresponse;
  hm->solveFlags = (hm->solveFlags & HDSresponse) | (opt.exposures ? HDSexposures : 0) |
                   (opt.align ? HDSoffsets : 0);
  hm->reportProgress = opt.reportProgress;

  // The picture has the last exposure's size.
  const PHDExposure *last = n > 0 ? hm->GetExposure(n - 1) : nullptr;
  PfreeImage(&res->picture);
  res->picture = {};
  res->picture.xres = last ? last->Width() : 0;
  res->picture.yres = last ? last->Height() : 0;
  res->picture.csp = &ICS_RGB709;
  if (!hm->GetHDImage(&res->picture)) return hm->WasCancelled() ? PHBRcancelled : PHBRfailed;
  res->stonits = hm->GetStoNits(-1);
  hm->GetResponse(&res->response);  // false only when a camera name is missing
  res->last = last->pci.GetRecord();
  return PHBRok;
}

PHDBuildRes PHDbuildFromFiles(PHDImageMaker *hm, const std::vector<std::string> &files,
                              const PHDBuildOptions &opt, PHDBuildResult *res) {
  DASSERT(hm && res);
  DASSERT(opt.times.empty() || opt.times.size() == files.size());
  std::vector<DBRecord> recs(files.size());
  const int n = static_cast<int>(files.size());
  for (int i = 0; i < n; i++) {
    if (Cancelled(opt, i, n)) {
      res->file = -1;
      return PHBRcancelled;
    }
    res->file = i;
    const char *file = files[i].c_str();
    DBRecord &rec = recs[i];
    if (!PHDrecordForFile(&rec, file, opt.times.empty() ? 0 : opt.times[i])) return PHBRfailed;
    const long w = PDBgetField(rec, PDBFxsize).GetInt(), h = PDBgetField(rec, PDBFysize).GetInt();
    const long w0 = PDBgetField(recs[0], PDBFxsize).GetInt();
    const long h0 = PDBgetField(recs[0], PDBFysize).GetInt();
    if (w != w0 || h != h0) {
      DMESSAGEF(DMCinput, "%s: %ld x %ld, but %s is %ld x %ld; exposures must have one size", file,
                w, h, files[0].c_str(), w0, h0);
      return PHBRfailed;
    }
    if (!PDBgetField(rec, PDBFstonits).GetNV()) return PHBRuncalibrated;
  }
  return PHDbuildFromRecords(hm, recs, opt, res);
}
