// Building an HDR picture from a list of exposures: files (the command
// line's `hdr` verb) or catalog records (the application's HDR command).
//
// Each exposure is loaded once into its builder's cached picture
// (PCacheImage, through the record's file): it is decoded on its first use
// and stays under the memory budget, decoded again only when the budget
// dropped it between two uses. Then the builder aligns, fits or reuses the
// camera response, and merges.
//
//   PHDImageMaker hm;
//   PHDBuildOptions opt;                 // align, refine exposures
//   opt.reportProgress = cb;             // a zero answer cancels
//   PHDBuildResult res;
//   if (PHDbuildFromFiles(&hm, paths, opt, &res) == PHBRok) ... res.picture
//
// The builder stays the caller's: after a build it answers for every
// exposure (offset, position) and for the fit (polynomials, error).
#ifndef OSTRAVUE_PHDBUILD_H
#define OSTRAVUE_PHDBUILD_H

#include <string>
#include <vector>

#include "db/dbrecord.h"
#include "hdr/phdrimg.h"
#include "image/pimage.h"

enum PHDBuildRes {
  PHBRok = 0,
  PHBRfailed = 1,        // reported where it was found
  PHBRuncalibrated = 2,  // PHDBuildResult::file has no calibration and no time was given
  PHBRresponse = 3,      // the response given is not usable
  PHBRcancelled = 4      // the progress routine answered 0 (traced only)
};

struct PHDBuildOptions {
  // Empty, or one exposure time in seconds per file, in order: it replaces
  // what the file says (for files without EXIF). Records keep their own.
  std::vector<double> times;
  bool align = true;      // solve the offsets (HDSoffsets)
  bool exposures = true;  // refine the exposure ratios (HDSexposures)
  // A camera response (CDBFInfo) to use instead of fitting one, or null.
  const DBRecord *response = nullptr;
  // Progress while the exposures load and while the builder works; a zero
  // answer cancels the build.
  int (*reportProgress)(const char *msg, int percent) = nullptr;
};

struct PHDBuildResult {
  PHDBuildResult() = default;
  ~PHDBuildResult() { PfreeImage(&picture); }
  PHDBuildResult(const PHDBuildResult &) = delete;
  PHDBuildResult &operator=(const PHDBuildResult &) = delete;

  // The merged picture, linear float RGB (ICS_RGB709) of the exposures'
  // size, relative to `stonits`; freed with the result unless the caller
  // takes it (or frees it first with PfreeImage).
  _ImgStruct picture{};
  float stonits = -1;  // the picture's sample-to-nits factor
  // The response the build used (CDBFInfo): fitted, or the one given; it
  // carries the first exposure's camera. Without a camera name it lacks
  // those fields.
  DBRecord response;
  DBRecord last;  // catalog record of the last exposure given
  int file = -1;  // index of the exposure a failure is about, -1 when none
};

// The catalog record of one exposure file for an HDR build: what its reader
// reports, then its name, folder, size and hash (recordImageInfo,
// recordFileInfo). The file must open with an image reader and hold a
// 24-bit RGB picture. With exptime > 0 the exposure time and the
// calibration ("StoNits") are set from it, with the aperture and ISO the
// file gives (f/1 and ISO 100 when it gives none: that changes only the
// absolute scale). The record keeps a capture date only when the file says
// when it was taken. False, reported, when the file does not qualify.
bool PHDrecordForFile(DBRecord *rec, const char *path, double exptime);

// Builds from catalog records, in adding order (the last one's size is the
// picture's). REQUIRES: hm holds no exposure yet; res->picture has no pixels.
PHDBuildRes PHDbuildFromRecords(PHDImageMaker *hm, const std::vector<DBRecord> &recs,
                                const PHDBuildOptions &opt, PHDBuildResult *res);

// Builds from files: a record per file (PHDrecordForFile), all of the first
// one's size and each with a calibration, then PHDbuildFromRecords.
PHDBuildRes PHDbuildFromFiles(PHDImageMaker *hm, const std::vector<std::string> &files,
                              const PHDBuildOptions &opt, PHDBuildResult *res);

#endif
