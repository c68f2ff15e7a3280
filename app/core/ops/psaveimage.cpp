/*
 * Saves a picture as a new file and makes its record describe that file. saveImage finds the
 * encodings that fit the color space, asks for a format and a path, and hands both to
 * PwriteImageFile, which encodes pixels or copies the source into a temporary file that Commit
 * renames over the target. The record is updated after the rename has succeeded. saveDialog stands
 * apart: it asks for a path and leaves the writing to its callback.
 */
#include "core/ops/psaveimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/ostravue.h"
#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pplatform.h"
#include "files/pfiles.h"
#include "image/imgreader.h"

namespace {

// Translates a catalog field id into the numbering of rec's own schema, or gives -1 when rec has
// none; test for a negative result before calling SetField.
int FieldOf(const DBRecord &rec, PDBFieldID id) {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  if (!fi) return -1;
  if (fi == &PDBFInfo) return id;
  return fi->XlateID(&PDBFInfo, id);
}

void SetString(DBRecord *rec, PDBFieldID id, const char *s) {
  const int f = FieldOf(*rec, id);
  if (f >= 0) rec->SetField(f, s);
}

int Quality(const DBRecord &rec) {
  const DBField &q = PDBgetField(rec, PDBFquality);
  return q.GetNV() ? int(q.GetInt()) : 90;
}

// A temporary file next to path: its name, or "" when none could be made.
std::string TempNext(const char *path) {
  // mkstemp overwrites the X characters, so it needs a writable, terminated copy. Using the
  // target's folder keeps the later rename within one file system. The empty file left here is the
  // caller's to rename or unlink.
  std::string t = std::string(path) + ".tmpXXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) return std::string();
  close(fd);
  return std::string(buf.data());
}

// Moves the complete temporary file over path; an existing target keeps
// its permission bits, a new file gets 0666 less the umask.
bool Commit(const std::string &tmp, const char *path) {
  struct stat st;
  mode_t mode;
  // mkstemp creates its file with mode 0600, so the mode must be set explicitly. The umask can be
  // read only by setting it, hence two calls; a umask of 022 gives 0644.
  if (stat(path, &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const int fd = open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  chmod(tmp.c_str(), mode);
  return rename(tmp.c_str(), path) == 0;
}

bool CopyInto(const std::string &dst, const char *src) {
  FILE *in = std::fopen(src, "rb");
  if (!in) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", src);
    return false;
  }
  FILE *out = std::fopen(dst.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", dst.c_str());
    return false;
  }
  char block[8192];
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0)
    ok = std::fwrite(block, 1, n, out) == n;
  ok = ok && !std::ferror(in);
  std::fclose(in);
  // fclose stands first so that it runs even after a failure. It also reports buffered data that
  // could not be written, as on a full disk.
  ok = std::fclose(out) == 0 && ok;
  return ok;
}

}  // namespace

std::vector<PSaveFormat> PsaveFormats(const _ImgColorSpace *csp, int qual, const char *format) {
  const _ImgWriterInterface *order[] = {&IWInterfaceTIFF, &IWInterfaceRad, &IWInterfaceEXR,
                                        &IWInterfaceJPEG};
  std::vector<PSaveFormat> v;
  for (const _ImgWriterInterface *w : order)
    if (const char *enc = csp ? w->SupportedCS(csp, qual) : nullptr) v.push_back({w, enc});
  // The match moves to index 0 and the rest keep their order: a match at index 2 of A, B, C, D
  // gives C, A, B, D.
  for (size_t k = 0; format && *format && k < v.size(); ++k)
    if (!strcmp(v[k].encoding, format)) {
      const PSaveFormat f = v[k];
      v.erase(v.begin() + long(k));
      v.insert(v.begin(), f);
      break;
    }
  return v;
}

std::string PreplaceSuffix(const std::string &name, const char *suffix) {
  if (name.empty()) return std::string("Untitled.") + suffix;
  // The suffix starts at the last dot of the last component, unless that
  // dot begins the component (a hidden file's name).
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // With suffix "tif", "a/pic.jpg" becomes "a/pic.tif"; "a.b/pic" (dot 1, start 4) and ".pic" (dot
  // 0, start 0) have nothing to drop and gain ".tif".
  const bool has = dot != std::string::npos && dot > start;
  return (has ? name.substr(0, dot) : name) + "." + suffix;
}

std::string PsaveDefaultName(PCode type) {
  if (type == FourCC("OEXR")) return PreplaceSuffix("", IWInterfaceEXR.suffix);
  if (type == FourCC("TIFF")) return PreplaceSuffix("", IWInterfaceTIFF.suffix);
  if (type == FourCC("RHDR")) return PreplaceSuffix("", IWInterfaceRad.suffix);
  if (type == FourCC("JPEG")) return PreplaceSuffix("", IWInterfaceJPEG.suffix);
  if (type == FourCC("TEXT")) return "Untitled.txt";
  if (type == FourCC("HTML")) return "Untitled.htm";
  if (type == FourCC("CTLG")) return "Untitled.ctg";
  return "Untitled";
}

int saveDialog(PSaveFn *savef, void *p, const char *cat, PCode typ, PCode cre) {
  if (!cat || !*cat) cat = "File";
  std::string path;
  if (!gPlatform || !gPlatform->ChooseSaveFile(cat, PsaveDefaultName(typ), typ, cre, &path)) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGEF(DMCtrace, "Save %s cancelled", cat);
    return 0;
  }
  return savef ? savef(path.c_str(), p) : 0;
}

bool PwriteImageFile(DBRecord *rec, const _ImgStruct *ims, const PSaveFormat &fmt,
                     const char *path) {
  _ImgReader *ir = nullptr;
  if (!ims && !(ir = PopenImageD(*rec, false))) return false;
  _ImgInfo info{};
  const float aspect = PsetInfo(&info, *rec);
  const int qual = Quality(*rec);
  info.flags |= IIFquality;
  info.quality = qual;
  const char *format = PDBgetField(*rec, PDBFformat).GetString();
  const std::string tmp = TempNext(path);
  bool ok = !tmp.empty();
  bool wrote = false;
  if (!ok) DMESSAGEF(DMCsystem, "Cannot make a temporary file next to '%s'", path);
  _ImgWriteBuf wb{};
  // The writer gets the inverse of PsetInfo's aspect, so 2 becomes 0.5; a value of zero or less
  // falls back to square pixels.
  wb.pixAspect = aspect > 0 ? 1 / aspect : 1;
  wb.info = info;
  if (ok && ims) {
    wb.xres = ims->xres, wb.yres = ims->yres, wb.rowsize = ims->rowsize, wb.csp = ims->csp;
    wb.img = ims->img;
    ok = fmt.writer->WriteImage(tmp.c_str(), &wb) > 0;
    wrote = true;
  } else if (ok) {
    _ImgInfo src{};
    // Without given pixels, the source is copied byte for byte unless its encoding differs, or the
    // target is JPEG and the file reports a quality other than the record's. A JPEG reporting 75
    // is re-encoded for a record at 90; one that reports no quality is copied.
    const bool known = ir->ri->GetInfo(ir, &src) == IREnone && (src.flags & IIFquality);
    const bool sameFormat = format && !strcmp(format, fmt.encoding);
    const bool requality = fmt.writer == &IWInterfaceJPEG && known && src.quality != qual;
    if (!sameFormat || requality) {
      // The whole picture, read into a buffer of the memory budget.
      _ImgStruct all{};
      all.xres = ir->xres, all.yres = ir->yres, all.csp = &ir->cs;
      ok = PnewImage(&all, 0) != 0;
      if (ok) {
        _ImgReadBuf rb{};
        rb.cs = ir->cs;
        rb.r = _ImgRect{0, ir->xres, 0, ir->yres};
        rb.subsample = 1;
        rb.buf = all.img;
        ok = ir->ri->ReadRec(ir, &rb) == IREnone;
        if (!ok) PreportReaderErr(ir);
        wb.xres = all.xres, wb.yres = all.yres, wb.rowsize = all.rowsize, wb.csp = &rb.cs;
        wb.pixAspect = ir->pixAspect;
        wb.img = all.img;
        ok = ok && fmt.writer->WriteImage(tmp.c_str(), &wb) > 0;
        PfreeImage(&all);
      }
      wrote = true;
    } else {
      ok = CopyInto(tmp, ir->file);
    }
  }
  // The reader is closed after the last use of ir->file and before the rename, since path may name
  // the file it was reading.
  if (ir) ir->ri->Close(ir);
  if (ok && !Commit(tmp, path)) {
    DMESSAGEF(DMCsystem, "Cannot rename the new image to '%s'", path);
    ok = false;
  }
  if (!ok) {
    if (!tmp.empty()) unlink(tmp.c_str());
    DMESSAGEF(DMCdata, "Error writing image '%s'", path);
    return false;
  }
  DMESSAGEF(DMCinfo, "Image written to '%s'", path);
  // A plain copy has the same bytes, so an existing hash and size still hold and the path alone is
  // recorded. If either is missing, the full file information is taken.
  const bool lacks =
      PDBgetField(*rec, PDBFhashval).GetNV() == 0 || PDBgetField(*rec, PDBFnbytes).GetNV() == 0;
  if (wrote || lacks)
    recordFileInfo(rec, path);
  else
    recordFilePath(rec, path);
  SetString(rec, PDBFformat, fmt.encoding);
  return true;
}

bool saveImage(DBRecord *rec, const _ImgStruct *ims) {
  if (!rec) return false;
  _ImgReader *ir = nullptr;
  _ImgColorSpace cs{};
  if (!ims) {
    if (!(ir = PopenImageD(*rec, false))) return false;
    // The color space is copied out because the reader is closed here; PwriteImageFile opens its
    // own once the user has chosen.
    cs = ir->cs;
    ir->ri->Close(ir);
  }
  const std::vector<PSaveFormat> formats =
      PsaveFormats(ims ? ims->csp : &cs, Quality(*rec), PDBgetField(*rec, PDBFformat).GetString());
  if (formats.empty()) {
    DMESSAGE(DMCparameter, "Unsupported image format");
    return false;
  }
  const char *file = PDBgetField(*rec, PDBFfile).GetString();
  // offer runs parallel to formats, so the chosen index serves both; an index out of range is
  // handled as a cancel.
  std::vector<PPlatform::SaveFormat> offer;
  for (const PSaveFormat &f : formats) offer.push_back({f.encoding, f.writer->suffix});
  int chosen = 0;
  std::string path;
  if (!gPlatform ||
      !gPlatform->ChooseSaveImage("Save Image",
                                  PreplaceSuffix(file ? file : "", formats[0].writer->suffix),
                                  offer, &chosen, &path) ||
      chosen < 0 || chosen >= int(formats.size())) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGE(DMCtrace, "Save image cancelled");
    return false;
  }
  DBRecord keep = *rec;
  if (!PwriteImageFile(rec, ims, formats[size_t(chosen)], path.c_str())) {
    *rec = keep;
    return false;
  }
  return true;
}
