/*
 * Connects catalog records with image files on disk. One group of functions fills a record from a
 * file and its reader, and PsetInfo turns a record back into image information. PlocateFile looks
 * for a record's file in its listed folders and then through the migration rules, and PopenImageD
 * builds on it to open the image. The rules form one global list headed by PFMigrations, which
 * PlocateFile extends when a user points out a moved file and which ReadMigrations and
 * WriteMigrations load and save.
 */
#include "files/pfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/abspath.h"
#include "base/dmessage.h"
#include "db/dbstrings.h"

// The head owns the rest of the list. New rules go in front, so the latest matching rule is tried
// first.
PFileMigration *PFMigrations = nullptr;

namespace {

// The record's own id of catalog field id, -1 when its schema lacks it.
int Fid(const DBRecord &rec, PDBFieldID id) {
  // Catalog ids are translated because a record may use another schema than PDBFInfo.
  const DBFieldInfo *fi = rec.GetFieldInfo();
  return fi ? fi->XlateID(&PDBFInfo, id) : -1;
}

template <typename T>
void Put(DBRecord *rec, PDBFieldID id, T value) {
  // A field the record's schema lacks is skipped silently, so callers need not check for it.
  const int i = Fid(*rec, id);
  if (i >= 0) rec->SetField(i, value);
}

void PutText(DBRecord *rec, PDBFieldID id, const char *s) {
  const int i = Fid(*rec, id);
  // Empty text is not stored, which leaves an earlier value in place.
  if (i >= 0 && s && *s) rec->SetField(i, s);
}

bool Has(const DBRecord &rec, PDBFieldID id) {
  return PDBgetField(rec, id).GetNV() > 0;
}

bool IsRegular(const char *path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file is accepted.
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The lines of text (split at newlines, empty ones left out) added to field
// by set union.
void UniteLines(DBField *field, const char *text) {
  std::vector<std::string> lines;
  for (const char *p = text; *p;) {
    const char *e = std::strchr(p, '\n');
    const size_t n = e ? size_t(e - p) : std::strlen(p);
    if (n) lines.emplace_back(p, n);
    // Steps over the newline if there was one; the last line may end without it. The text "a\n\nb"
    // yields the lines a and b.
    p += n + (e ? 1 : 0);
  }
  if (lines.empty()) return;
  std::vector<const char *> ptrs;
  // The pointers are collected after the last line is added, since a growing vector would move the
  // strings.
  for (const std::string &s : lines) ptrs.push_back(s.c_str());
  DBField add;
  add.Set(ptrs.data(), int(ptrs.size()));
  if (field->GetNV() == 0)
    *field = add;
  else
    *field |= add;
}

void CopyText(char *dst, size_t size, const DBField &f) {
  // An empty field leaves dst as it was, so the caller must have cleared it, as PsetInfo does.
  if (f.GetNV() > 0) f.Get(dst, int(size), 0);
}

}  // namespace

const char *PlocateWord(PLocateFileRes r) {
  switch (r) {
    case PLFRchanged:
      return "changed";
    case PLFRok:
      return "ok";
    case PLFRputback:
      return "putback";
    case PLFRmigrated:
      return "migrated";
    case PLFRrenamed:
      return "renamed";
    default:
      return "missing";
  }
}

// --- filling records ---------------------------------------------------------

bool PabsolutePath(char *out, int len, const char *path) {
  if (!out || len < 1) return false;
  // From here on a failure leaves an empty string in out. A path that is too long counts as a
  // failure and is not cut short.
  out[0] = '\0';
  if (!path) return false;
  // The string_view argument selects the other overload, which returns a string.
  const std::string abs = PabsolutePath(std::string_view(path));
  if (abs.empty() || abs.size() >= size_t(len)) return false;
  std::memcpy(out, abs.c_str(), abs.size() + 1);
  return true;
}

// Stores the file name, its modification time and its folder, with the folder at the front of the
// location list. The front entry is what PlocateFile takes as the current location.
void recordFilePath(DBRecord *rec, const char *given) {
  if (!rec || !given || !*given) return;
  const time_t mt = getfiletime(given);
  if (mt != 0) Put(rec, PDBFmodtime, long(mt));
  // A path that cannot be made absolute is recorded as given.
  char abs[PFILE_MAXPATH];
  const char *path = PabsolutePath(abs, sizeof abs, given) ? abs : given;
  const char *name = PgetFilename(path);
  PutText(rec, PDBFfile, name);
  if (name == path) return;  // no folder part
  // Drops the slash before the name: "/a/b/c.jpg" has its name at offset 5 and the folder "/a/b"
  // of length 4. For "/c.jpg" the length would be 0.
  size_t dlen = size_t(name - path) - 1;
  if (dlen == 0) dlen = 1;  // the root keeps its slash
  std::string folder(path, dlen > PFILE_MAXPATH - 1 ? PFILE_MAXPATH - 1 : dlen);

  // The locations are copied into strings because the pointers belong to the field that is
  // replaced at the end.
  std::vector<std::string> locs;
  const DBField &lf = PDBgetField(*rec, PDBFlocation);
  for (int i = 0; i < lf.GetNV() && i < PFILE_MAXLOCATIONS; i++) {
    const char *s = static_cast<const char *>(lf.GetPointer(i));
    if (s) locs.emplace_back(s);
  }
  bool found = false;
  for (size_t i = 0; i < locs.size(); i++) {
    // A known folder is moved to the front instead of being listed twice.
    if (locs[i] == folder) {
      locs.erase(locs.begin() + long(i));
      found = true;
      break;
    }
  }
  // A full list gives up its last entry, the one used longest ago, to make room for the new
  // folder.
  if (!found && locs.size() >= PFILE_MAXLOCATIONS) locs.pop_back();
  locs.insert(locs.begin(), folder);
  std::vector<const char *> ptrs;
  for (const std::string &s : locs) ptrs.push_back(s.c_str());
  const int i = Fid(*rec, PDBFlocation);
  if (i >= 0) rec->SetField(i, ptrs.data(), int(ptrs.size()));
}

bool recordFileInfo(DBRecord *rec, const char *path) {
  if (!rec || !path) return false;
  // The path is recorded even if hashing fails afterwards; the result tells just whether the
  // contents could be read.
  recordFilePath(rec, path);
  long hash = 0, size = 0;
  const bool hashed = PhashFile(&hash, &size, path);
  if (hashed) {
    Put(rec, PDBFhashval, hash);
    Put(rec, PDBFnbytes, size);
  }
  // The file time is a stand-by for the capture date. recordImageInfo runs later and overwrites it
  // when the image carries a date of its own.
  if (!Has(*rec, PDBFcapdate)) {
    char date[32];
    if (cvtdate(date, getfiletime(path))) PutText(rec, PDBFcapdate, date);
  }
  return hashed;
}

void recordImageInfo(DBRecord *rec, _ImgReader *ir) {
  if (!rec || !ir || !ir->ri) return;
  Put(rec, PDBFxsize, long(ir->xres));
  Put(rec, PDBFysize, long(ir->yres));

  // Format: the interface's name, then the encoding or a description of
  // the pixels ("JPEG 24-bit RGB", "TIFF real RGB").
  char fmt[256];
  const char *sl = ir->ri->suffixList ? ir->ri->suffixList : "";
  // The interface's name is the part of the suffix list before the first dot. PopenImageD later
  // uses this first word of the format to choose a reader, so it has to stay in front.
  size_t n = std::strcspn(sl, ".");
  if (n > 127) n = 127;
  std::memcpy(fmt, sl, n);
  fmt[n] = '\0';
  if (ir->encoding && *ir->encoding) {
    std::snprintf(fmt + n, sizeof fmt - n, " %s", ir->encoding);
  } else {
    static const char *const kWords[] = {" RGB",       " CMY",   " CMYK", " XYZ",
                                         " grayscale", " alpha", " depth"};
    const int dt = ir->cs.dtype, pf = ir->cs.format;
    const char *word = pf >= 0 && pf < 7 ? kWords[pf] : "";
    // Both codes are checked against the table sizes before they index anything. One byte for each
    // of three channels gives 1 * 3 * 8 = 24 bits.
    if (dt == IDTfloat)
      std::snprintf(fmt + n, sizeof fmt - n, " real%s", word);
    else if (dt >= 0 && dt < 3 && pf >= 0 && pf < 7)
      std::snprintf(fmt + n, sizeof fmt - n, " %d-bit%s", ImgDataSize[dt] * ImgPixelLen[pf] * 8,
                    word);
  }
  PutText(rec, PDBFformat, fmt);

  _ImgInfo info;
  std::memset(&info, 0, sizeof info);
  // A reader without further information still leaves the size and the format in the record.
  if (!ir->ri->GetInfo || ir->ri->GetInfo(ir, &info) != IREnone) return;
  // The text arrays are terminated by force, because a reader may have filled them to the last
  // byte.
  info.source.make[sizeof info.source.make - 1] = '\0';
  info.source.model[sizeof info.source.model - 1] = '\0';
  info.source.vers[sizeof info.source.vers - 1] = '\0';
  info.capdate[sizeof info.capdate - 1] = '\0';
  info.view[sizeof info.view - 1] = '\0';
  info.owner[sizeof info.owner - 1] = '\0';
  info.comments[sizeof info.comments - 1] = '\0';
  info.params[sizeof info.params - 1] = '\0';
  const int fl = info.flags;
  const float aspect = ir->pixAspect > 0 ? ir->pixAspect : 1.0f;

  if (fl & IIFquality) Put(rec, PDBFquality, long(info.quality));
  if (fl & IIFcrop) {
    const _ImgRect &c = info.crop;
    // A crop is taken over if it is non-empty and lies within the picture.
    if (c.xleft < c.xright && c.ytop < c.ybottom && c.xleft >= 0 && c.ytop >= 0 &&
        c.xright <= ir->xres && c.ybottom <= ir->yres) {
      // The record keeps left, top, right, bottom, unlike _ImgRect, whose members run left, right,
      // top, bottom. PsetInfo reads the same order back.
      const long v[4] = {c.xleft, c.ytop, c.xright, c.ybottom};
      const int i = Fid(*rec, PDBFcrop);
      if (i >= 0) rec->SetField(i, v, 4);
    }
  }
  if (fl & IIFcapdate) PutText(rec, PDBFcapdate, info.capdate);
  if (fl & IIFhdensity) {
    Put(rec, PDBFxdensity, info.hdensity);
    Put(rec, PDBFydensity, info.hdensity * aspect);
  } else if (aspect < 0.99f || aspect > 1.01f) {
    // With no known density a nominal 72 preserves the pixel shape: an aspect of 1.2 is stored as
    // 72 and 86.4, and PsetInfo regains 1.2 from the ratio.
    Put(rec, PDBFxdensity, 72.0f);
    Put(rec, PDBFydensity, 72.0f * aspect);
  }
  if ((fl & IIFhvangle) && ir->xres > 0) {
    Put(rec, PDBFxangle, info.hvangle);
    const double half = info.hvangle * M_PI / 360.0;
    // Angles scale through the tangent of their half. A picture of 1000 x 500 square pixels with a
    // horizontal angle of 90 degrees has atan(0.5) * 2, about 53.1 degrees, vertically.
    const double va = 2.0 * std::atan(double(ir->yres) / (ir->xres * aspect) * std::tan(half));
    Put(rec, PDBFyangle, float(va * 180.0 / M_PI));
  }
  if (fl & IIFsource) {
    Put(rec, PDBFsource, long(info.source.stype));
    PutText(rec, PDBFmake, info.source.make);
    PutText(rec, PDBFmodel, info.source.model);
    PutText(rec, PDBFversion, info.source.vers);
  }
  if (fl & IIFstonits) Put(rec, PDBFstonits, info.stonits);
  if (fl & IIFfocus) Put(rec, PDBFfocus, info.focus);
  if (fl & IIFflash) Put(rec, PDBFflash, long(info.flash));
  if (fl & IIFexptime) Put(rec, PDBFexptime, info.exptime);
  if (fl & IIFaperture) Put(rec, PDBFaperture, info.aperture);
  if (fl & IIFasa) Put(rec, PDBFasa, info.asa);
  if (fl & IIFwhitebal) Put(rec, PDBFwhitebal, long(info.whitebal));
  if (fl & IIFview) PutText(rec, PDBFview, info.view);
  if (fl & IIFowner) PutText(rec, PDBFowner, info.owner);
  if (fl & (IIFcomments | IIFparams)) {
    const int i = Fid(*rec, PDBFhistory);
    if (i >= 0) {
      // Works on a copy holding the lines already recorded. Because lines are added by set union,
      // reading the same file again does not repeat them.
      DBField hist = PDBgetField(*rec, PDBFhistory);
      if (fl & IIFcomments) UniteLines(&hist, info.comments);
      if (fl & IIFparams) UniteLines(&hist, info.params);
      if (hist.GetNV() > 0) rec->SetField(i, hist);
    }
  }
}

bool PgrokFile(DBRecord *rec, const char *path) {
  if (!rec || !path) return false;
  if (!rec->GetFieldInfo()) rec->Init(&PDBFInfo);
  // A file that cannot be hashed ends the work here, though its path is already in the record.
  if (!recordFileInfo(rec, path)) return false;
  // Readers open with the runtime library and would block on a FIFO; only a
  // regular file is handed to them.
  if (!IsRegular(path)) return false;
  _ImgReader *ir = PopenImageF(path, 1, nullptr);
  if (!ir) return false;
  // The error state has to be read before the reader is closed.
  const bool ok = ir->errCode == IREnone;
  if (ok) recordImageInfo(rec, ir);
  ir->ri->Close(ir);
  return ok;
}

bool PgrokImage(DBRecord *rec, _ImgReader *ir) {
  if (!rec || !ir) return false;
  if (!rec->GetFieldInfo()) rec->Init(&PDBFInfo);
  // The image information is recorded whether or not the file could be hashed, and the reader
  // stays open for its owner. The result reports the hashing alone.
  const bool hashed = recordFileInfo(rec, ir->file);
  recordImageInfo(rec, ir);
  return hashed;
}

// Fills info from the fields the record has, with a flag for each group set, and returns the pixel
// aspect, height density over width density, or 1 when it is unknown.
float PsetInfo(_ImgInfo *info, const DBRecord &rec) {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  float aspect = 1;
  const DBField &st = PDBgetField(rec, PDBFstonits);
  if (st.GetNV() > 0) info->stonits = st.GetFloat(), info->flags |= IIFstonits;
  const DBField &src = PDBgetField(rec, PDBFsource), &mk = PDBgetField(rec, PDBFmake),
                &md = PDBgetField(rec, PDBFmodel);
  // The source counts as known if type, make and model are all present; the version may be
  // missing.
  if (src.GetNV() > 0 && mk.GetNV() > 0 && md.GetNV() > 0) {
    info->source.stype = int32_t(src.GetInt());
    CopyText(info->source.make, sizeof info->source.make, mk);
    CopyText(info->source.model, sizeof info->source.model, md);
    CopyText(info->source.vers, sizeof info->source.vers, PDBgetField(rec, PDBFversion));
    info->flags |= IIFsource;
  }
  const DBField &cd = PDBgetField(rec, PDBFcapdate);
  if (cd.GetNV() > 0) CopyText(info->capdate, sizeof info->capdate, cd), info->flags |= IIFcapdate;
  const DBField &xa = PDBgetField(rec, PDBFxangle);
  if (xa.GetNV() > 0) info->hvangle = xa.GetFloat(), info->flags |= IIFhvangle;
  const DBField &vw = PDBgetField(rec, PDBFview);
  if (vw.GetNV() > 0) CopyText(info->view, sizeof info->view, vw), info->flags |= IIFview;
  const DBField &q = PDBgetField(rec, PDBFquality);
  if (q.GetNV() > 0) info->quality = int32_t(q.GetInt()), info->flags |= IIFquality;
  const DBField &cr = PDBgetField(rec, PDBFcrop);
  // A crop needs exactly four integers, since they are read by position.
  if (cr.GetNV() == 4 && cr.GetDT() == DBDTint) {
    info->crop.xleft = int32_t(cr.GetInt(0));
    info->crop.ytop = int32_t(cr.GetInt(1));
    info->crop.xright = int32_t(cr.GetInt(2));
    info->crop.ybottom = int32_t(cr.GetInt(3));
    info->flags |= IIFcrop;
  }
  const DBField &xd = PDBgetField(rec, PDBFxdensity);
  if (xd.GetNV() > 0) {
    info->hdensity = xd.GetFloat();
    info->flags |= IIFhdensity;
    const DBField &yd = PDBgetField(rec, PDBFydensity);
    if (yd.GetNV() > 0 && info->hdensity != 0) aspect = yd.GetFloat() / info->hdensity;
  }
  const DBField &fo = PDBgetField(rec, PDBFfocus);
  if (fo.GetNV() > 0) info->focus = fo.GetFloat(), info->flags |= IIFfocus;
  const DBField &fl = PDBgetField(rec, PDBFflash);
  if (fl.GetNV() > 0) info->flash = ImgFlashMode(fl.GetInt()), info->flags |= IIFflash;
  const DBField &et = PDBgetField(rec, PDBFexptime);
  if (et.GetNV() > 0) info->exptime = et.GetFloat(), info->flags |= IIFexptime;
  const DBField &ap = PDBgetField(rec, PDBFaperture);
  if (ap.GetNV() > 0) info->aperture = ap.GetFloat(), info->flags |= IIFaperture;
  const DBField &as = PDBgetField(rec, PDBFasa);
  if (as.GetNV() > 0) info->asa = as.GetFloat(), info->flags |= IIFasa;
  const DBField &wb = PDBgetField(rec, PDBFwhitebal);
  if (wb.GetNV() > 0) info->whitebal = ImgWhiteBal(wb.GetInt()), info->flags |= IIFwhitebal;
  const DBField &ow = PDBgetField(rec, PDBFowner);
  if (ow.GetNV() > 0) CopyText(info->owner, sizeof info->owner, ow), info->flags |= IIFowner;

  const DBField &hi = PDBgetField(rec, PDBFhistory);
  size_t used = 0;
  for (int i = 0; i < hi.GetNV(); i++) {
    const char *s = static_cast<const char *>(hi.GetPointer(i));
    if (!s || !*s) continue;
    const size_t n = std::strlen(s);
    // Room is kept for the newline and the closing zero. The first line that does not fit ends the
    // copy, so the comments hold whole lines.
    if (used + n + 2 > sizeof info->comments) break;
    std::memcpy(info->comments + used, s, n);
    used += n;
    info->comments[used++] = '\n';
    info->comments[used] = '\0';
    info->flags |= IIFcomments;
  }
  return aspect;
}

// --- locating ----------------------------------------------------------------

PLocateFileRes PlocateFile(char *path, int len, const DBRecord &rec) {
  if (!path || len < 1) return PLFRfail;
  const DBField &lf = PDBgetField(rec, PDBFlocation);
  const DBField &ff = PDBgetField(rec, PDBFfile);
  const char *name = ff.GetNV() > 0 ? static_cast<const char *>(ff.GetPointer(0)) : nullptr;
  if (lf.GetNV() < 1 || !name || !*name) return PLFRfail;
  const DBField &nb = PDBgetField(rec, PDBFnbytes), &hv = PDBgetField(rec, PDBFhashval),
                &mt = PDBgetField(rec, PDBFmodtime);
  // A missing size or hash compares as 0 without being computed, so any
  // existing file matches a record without them.
  const bool haveSize = nb.GetNV() > 0, haveHash = hv.GetNV() > 0;
  const long size0 = haveSize ? nb.GetInt() : 0, hash0 = haveHash ? hv.GetInt() : 0;
  const long mtime0 = mt.GetNV() > 0 ? mt.GetInt() : 0;

  auto same = [&](const char *cand, bool *exists) {
    // An equal modification time on a regular file is accepted as proof, which saves hashing the
    // contents.
    if (mtime0 != 0 && long(getfiletime(cand)) == mtime0 && IsRegular(cand)) {
      *exists = true;
      return true;
    }
    long h = 0, s = 0;
    *exists = PhashFile(haveHash ? &h : nullptr, haveSize ? &s : nullptr, cand);
    // Values that were not requested stay 0 on both sides and therefore agree.
    return *exists && h == hash0 && s == size0;
  };

  PLocateFileRes res = PLFRfail;
  char cand[PFILE_MAXPATH + 1];
  const int nloc = lf.GetNV() < PFILE_MAXLOCATIONS ? lf.GetNV() : PFILE_MAXLOCATIONS;
  for (int i = 0; i < nloc; i++) {
    const char *loc = static_cast<const char *>(lf.GetPointer(i));
    if (!loc) continue;
    const int n = std::snprintf(cand, sizeof cand, "%s%c%s", loc, '/', name);
    // A candidate that was cut short or would not fit the caller's buffer is passed over.
    if (n < 0 || n >= len || n >= int(sizeof cand)) continue;
    bool exists = false;
    if (same(cand, &exists)) {
      std::memcpy(path, cand, size_t(n) + 1);
      // The first location is the current one. A match further down means the file is back in an
      // earlier folder.
      return i == 0 ? PLFRok : PLFRputback;
    }
    // The first existing file with other contents is remembered, but the search goes on, as a
    // later folder may hold the exact file.
    if (exists && res == PLFRfail) {
      std::memcpy(path, cand, size_t(n) + 1);
      res = PLFRchanged;
    }
  }
  if (res == PLFRchanged) return res;

  // Migration rules for the current location.
  char first[PFILE_MAXPATH + 1];
  const int fn = std::snprintf(first, sizeof first, "%s%c%s",
                               static_cast<const char *>(lf.GetPointer(0)), '/', name);
  if (fn < 0 || fn >= int(sizeof first)) return PLFRfail;
  // Continues from the rule after the last match, so every rule that fits the path gets its turn.
  for (const PFileMigration *m = PFMigrations ? PFMigrations->Match(first) : nullptr; m;
       m = m->GetNext() ? m->GetNext()->Match(first) : nullptr) {
    if (!m->Migrate(cand, len < int(sizeof cand) ? len : int(sizeof cand), first)) continue;
    long h = 0, s = 0;
    if (!PhashFile(haveHash ? &h : nullptr, haveSize ? &s : nullptr, cand)) continue;
    if (h == hash0 && s == size0) {
      std::snprintf(path, size_t(len), "%s", cand);
      return PLFRmigrated;
    }
    // As above, the first migrated path with other contents is kept in case no later rule gives an
    // exact match.
    if (res == PLFRfail) {
      std::snprintf(path, size_t(len), "%s", cand);
      res = PLFRchanged;
    }
  }
  return res;
}

// Does the search above and brings the record up to date with the outcome. If nothing is found,
// ask may supply a path, which is checked against the record before it is accepted.
PLocateFileRes PlocateFile(char *path, int len, DBRecord *rec, PAskFileFn *ask) {
  if (!path || len < 1 || !rec) return PLFRfail;
  const PLocateFileRes r = PlocateFile(path, len, *rec);
  switch (r) {
    case PLFRchanged:
      // The contents are new, so hash, size and image information are all read again.
      PgrokFile(rec, path);
      return r;
    case PLFRok:
      return r;
    case PLFRputback:
    case PLFRmigrated:
    case PLFRrenamed:
      // The contents are the same, so a new location is all there is to record.
      recordFilePath(rec, path);
      return r;
    case PLFRfail:
      break;
  }
  if (!ask) return PLFRfail;
  char current[PFILE_MAXPATH + 1];
  // The old path must be fetched before recordFilePath changes the record; both the name
  // comparison and the new rule depend on it.
  if (!PcurrentFile(current, sizeof current, *rec)) current[0] = '\0';
  if (!ask(path, len, *rec)) return PLFRfail;
  // Ends the text even if the callback filled the buffer completely.
  path[len - 1] = '\0';
  long h = 0, s = 0;
  if (!PhashFile(&h, &s, path)) return PLFRfail;
  const DBField &nb = PDBgetField(*rec, PDBFnbytes), &hv = PDBgetField(*rec, PDBFhashval);
  const char *oldName = PgetFilename(current);
  const bool sameName = std::strcmp(oldName, PgetFilename(path)) == 0;
  if (nb.GetNV() > 0 && hv.GetNV() > 0 && (nb.GetInt() != s || hv.GetInt() != h)) {
    // Other contents under the same name pass as an edited file. With a different name as well,
    // nothing ties the file to the record, so it is refused.
    if (!sameName) return PLFRfail;
    PgrokFile(rec, path);
    return PLFRchanged;
  }
  Put(rec, PDBFhashval, h);
  Put(rec, PDBFnbytes, s);
  if (std::strcmp(path, current) == 0) return PLFRok;
  recordFilePath(rec, path);
  if (!sameName) return PLFRrenamed;
  // A file of the same name in another folder suggests that the folder moved, so a rule is added
  // to find its neighbours too, unless the list already has it.
  if (current[0] && !(PFMigrations && PFMigrations->Match(current, path))) {
    auto *m = new PFileMigration(current, path, PFMigrations);
    // A rule for which no folder change could be derived has no old folder.
    if (m->GetOldDir()) {
      PFMigrations = m;
    } else {
      m->Unlink();  // the list stays; only the empty rule goes
      delete m;
    }
  }
  return PLFRmigrated;
}

// --- opening -----------------------------------------------------------------

_ImgReader *PopenImageD(const DBRecord &rec, bool quiet) {
  const DBField &ff = PDBgetField(rec, PDBFfile);
  const char *name = ff.GetNV() > 0 ? static_cast<const char *>(ff.GetPointer(0)) : nullptr;
  if (!name || !*name) {
    if (!quiet) DMESSAGE(DMCdata, "Missing image file name");
    return nullptr;
  }
  char key[64];
  const DBField &fmt = PDBgetField(rec, PDBFformat);
  const char *fs = fmt.GetNV() > 0 ? static_cast<const char *>(fmt.GetPointer(0)) : nullptr;
  if (fs && *fs) {
    // The first word of the format is the reader's name: "JPEG 24-bit RGB" gives "JPEG". Without a
    // format the file's suffix takes its place.
    size_t n = std::strcspn(fs, " \t\n\r");
    if (n > sizeof key - 1) n = sizeof key - 1;
    std::memcpy(key, fs, n);
    key[n] = '\0';
  } else {
    const char *sfx = PgetSuffix(name);
    std::snprintf(key, sizeof key, "%s", sfx ? sfx : "");
  }
  const _ImgReaderInterface *readers[PIREADER_MAX];
  // The format is checked before the search, so an unknown one costs no disk access.
  if (PtargetReader(readers, key) == 0) {
    if (!quiet) DMESSAGEF(DMCdata, "%s: unknown image format", name);
    return nullptr;
  }
  char path[PFILE_MAXPATH];
  // A file with changed contents is still opened. The record is constant here, so the change is
  // not noted in it.
  if (PlocateFile(path, sizeof path, rec) == PLFRfail || !IsRegular(path)) {
    if (!quiet) DMESSAGEF(DMCresource, "%s: cannot find image", name);
    return nullptr;
  }
  // The candidates end with a null pointer, and the first reader that opens the file is used.
  for (int i = 0; readers[i]; i++) {
    _ImgReader *ir = PopenImageF(path, quiet ? 1 : 0, readers[i]);
    if (ir) return ir;
  }
  if (!quiet) DMESSAGEF(DMCdata, "%s: image format error", path);
  return nullptr;
}

// --- migration rules ---------------------------------------------------------

PFileMigration::PFileMigration(const char *oldPath, const char *newPath, PFileMigration *nxt)
    : next(nxt) {
  char od[PFILE_MAXPATH], nd[PFILE_MAXPATH];
  // If the paths yield no folder change, the rule stays empty; Match passes over such rules and
  // WriteMigrations leaves them out.
  if (GetChange(od, nd, oldPath, newPath)) SetFolders(od, nd);
}

PFileMigration::~PFileMigration() {
  strunlink(dold);
  strunlink(dnew);
  // Iteratively, so that a long list cannot exhaust the stack.
  PFileMigration *n = next;
  while (n) {
    // Each rule is detached before its deletion, so its own destructor finds no tail to delete.
    PFileMigration *after = n->Unlink();
    delete n;
    n = after;
  }
}

PFileMigration *PFileMigration::FromFolders(const char *oldDir, const char *newDir,
                                            PFileMigration *next) {
  // Builds a rule from two folder names, without trailing slashes but keeping a lone "/". The list
  // passed as next is taken over on success; on a null return it still belongs to the caller.
  if (!oldDir || !newDir) return nullptr;
  std::string od(oldDir), nd(newDir);
  while (od.size() > 1 && od.back() == '/') od.pop_back();
  while (nd.size() > 1 && nd.back() == '/') nd.pop_back();
  if (od.empty() || nd.empty() || od.size() >= PFILE_MAXPATH || nd.size() >= PFILE_MAXPATH)
    return nullptr;
  auto *m = new PFileMigration();
  m->SetFolders(od.c_str(), nd.c_str());
  m->next = next;
  return m;
}

void PFileMigration::SetFolders(const char *oldDir, const char *newDir) {
  dold = strlink(oldDir);
  dnew = strlink(newDir);
  // The lengths are kept for the prefix tests in Match and Migrate.
  doldlen = int(std::strlen(dold));
  dnewlen = int(std::strlen(dnew));
}

bool PFileMigration::GetChange(char *oldDir, char *newDir, const char *oldPath,
                               const char *newPath) {
  // Finds the folders in which two paths differ by removing their common ending.
  // "/mnt/a/pics/x.jpg" and "/mnt/b/pics/x.jpg" give "/mnt/a" and "/mnt/b". Both output buffers
  // must hold PFILE_MAXPATH bytes.
  if (!oldDir || !newDir || !oldPath || !newPath) return false;
  const size_t ol = std::strlen(oldPath), nl = std::strlen(newPath);
  if (ol == 0 || nl == 0 || ol >= PFILE_MAXPATH || nl >= PFILE_MAXPATH) return false;
  std::memcpy(oldDir, oldPath, ol + 1);
  std::memcpy(newDir, newPath, nl + 1);
  // Walk back from both ends while the characters agree.
  size_t o = ol - 1, n = nl - 1;
  while (oldDir[o] == newDir[n]) {
    // One path is used up without a difference, so they are equal or one is the ending of the
    // other, and no rule follows.
    if (o == 0 || n == 0) return false;
    o--, n--;
  }
  // If a walk stopped on a slash, both step forward into the name they share. For "/ab/x" and
  // "/b/x" the second stops at its leading slash; the step leads to "/ab" and "/b" where the cut
  // would otherwise leave an empty folder.
  if (oldDir[o] == '/' || newDir[n] == '/') o++, n++;
  while (oldDir[o] && oldDir[o] != '/') o++;
  while (newDir[n] && newDir[n] != '/') n++;
  oldDir[o] = '\0';
  newDir[n] = '\0';
  return oldDir[0] && newDir[0];
}

const PFileMigration *PFileMigration::Match(const char *path) const {
  if (!path) return nullptr;
  for (const PFileMigration *m = this; m; m = m->next) {
    if (!m->dold) continue;
    // The prefix must end at a folder boundary: "/mnt/a" matches "/mnt/a/x" but not "/mnt/ab/x".
    // Equal prefixes also ensure that the character at doldlen exists.
    if (std::strncmp(path, m->dold, size_t(m->doldlen)) == 0 &&
        (path[m->doldlen] == '/' || path[m->doldlen] == '\0'))
      return m;
  }
  return nullptr;
}

const PFileMigration *PFileMigration::Match(const char *oldPath, const char *newPath) const {
  char od[PFILE_MAXPATH], nd[PFILE_MAXPATH];
  if (!GetChange(od, nd, oldPath, newPath)) return nullptr;
  // Here both folders must be equal in full, as this asks whether a rule for the same move exists
  // already.
  for (const PFileMigration *m = this; m; m = m->next)
    if (m->dold && !std::strcmp(m->dold, od) && !std::strcmp(m->dnew, nd)) return m;
  return nullptr;
}

bool PFileMigration::Migrate(char *out, int len, const char *path) const {
  // The path is still read after out is written, so the two buffers must not be the same.
  if (!out || !path || out == path || len < 1 || !dold) return false;
  if (std::strncmp(path, dold, size_t(doldlen)) != 0) return false;
  const char *rest = path + doldlen;
  if (*rest != '/' && *rest != '\0') return false;
  const size_t need = size_t(dnewlen) + std::strlen(rest);
  // The needed length leaves out the closing zero, so a length equal to len is already too much.
  // On failure out is unchanged.
  if (need >= size_t(len)) return false;
  std::memcpy(out, dnew, size_t(dnewlen));
  std::memcpy(out + dnewlen, rest, std::strlen(rest) + 1);
  return true;
}

void PclearMigrations() {
  // The destructor of the head takes the whole list with it.
  delete PFMigrations;
  PFMigrations = nullptr;
}

int WriteMigrations(std::ostream *os, int indent) {
  if (!os) return -1;
  std::vector<const PFileMigration *> rules;
  for (const PFileMigration *m = PFMigrations; m; m = m->GetNext())
    if (m->GetOldDir()) rules.push_back(m);
  // Written from the oldest rule to the newest, because ReadMigrations puts each rule it reads in
  // front; the order survives saving and loading.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    const char *pair[2] = {(*it)->GetOldDir(), (*it)->GetNewDir()};
    DBField f;
    f.Set(pair, 2);
    for (int i = 0; i < indent; i++) *os << '\t';
    *os << f << '\n';
  }
  return os->good() ? int(rules.size()) : -1;
}

int ReadMigrations(std::istream *is) {
  // The old rules go first, even when there turns out to be no stream to read.
  PclearMigrations();
  if (!is) return -1;
  int n = 0;
  for (;;) {
    int c = is->peek();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      is->get();
      c = is->peek();
    }
    // The closing brace is consumed and marks a complete list. WriteMigrations does not write it,
    // so that is left to its caller.
    if (c == '}') {
      is->get();
      return n;
    }
    if (c == EOF) break;
    DBField f;
    *is >> f;
    // A malformed entry stops the reading. The function then returns -1, but the rules read up to
    // that point stay in the list.
    if (!*is || f.GetNV() != 2 || f.GetDT() != DBDTstring) break;
    // The current list becomes the tail of the new rule, which then takes over as its head.
    PFileMigration *m =
        PFileMigration::FromFolders(static_cast<const char *>(f.GetPointer(0)),
                                    static_cast<const char *>(f.GetPointer(1)), PFMigrations);
    if (!m) break;
    PFMigrations = m;
    n++;
  }
  DMESSAGE(DMCdata, "Missing '}' in preferences file");
  return -1;
}
