/*
 * Turns the user's file choices into paths and acts on them: showing an image, opening a catalog,
 * or linking and copying files. A dialog goes out as a PFileDialogRequest through gPlatform, its
 * answer comes back as a PNavReply, and getNavPath and getPathFromRef turn that into a path in the
 * caller's buffer, which is written only when the whole path fits. PFileCommand is the entry for
 * commands; newCatalog leads through freshCatalog to openCatalogPath. The global objects are
 * tested for null before use, and a cancelled dialog leaves kAnswerCancel in gConfirmResponse.
 */
#include "core/ops/pfilecmds.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "base/abspath.h"
#include "catalog/pcontext.h"
#include "core/commands/pcodes.h"
#include "core/commands/preport.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pfolder.h"
#include "core/prefs/pfiletypes.h"
#include "core/prefs/pvolumes.h"
#include "core/shell/globals/pglobals.h"
#include "core/toolkit/pplatform.h"
#include "files/pfiles.h"
#include "image/imgreader.h"
#include "image/pimage.h"

namespace {

// The terminating NUL counts towards len: a buffer of 5 takes "abcd" but not "abcde". On failure
// buf is left untouched, never cut short.
bool Fits(const std::string &s, char *buf, int len) {
  if (!buf || len < 1 || s.size() + 1 > size_t(len)) return false;
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return true;
}

// Equal strings match even when nothing exists at the path. Otherwise stat follows links, so a
// symbolic link and its target are the same file, and a missing path makes the answer false, which
// lets copyFile go on to create it.
bool SameFile(const char *a, const char *b) {
  if (!std::strcmp(a, b)) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes all n bytes; false on a short write.
bool WriteAll(int fd, const char *data, size_t n) {
  while (n > 0) {
    // write may take only part of the data: if 5000 of 8192 bytes go out, the next turn sends the
    // other 3192. A result of 0 counts as failure, so the loop cannot spin without progress.
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

// Opens a new file next to path for writing, mode 0666 less the umask; its
// name in *tmp. -1 when none can be made.
int OpenTemporary(const std::string &path, std::string *tmp) {
  // The process id and this counter give a different name on each try, such as "a.jpg.tmp1234.1".
  // Only EEXIST leads to another try; other errors end the search at once.
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *tmp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++serial);
    // O_EXCL makes the open fail when the name is taken, so no existing file is ever overwritten
    // here. The name shares path's folder, which lets copyFile finish with a plain rename.
    const int fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The suffixes (without the dot) that stand for type.
std::vector<std::string> SuffixesOf(PCode type) {
  // PfileType decides which of these belong to type, by way of a made-up name such as "x.jpg". A
  // suffix absent from this table is never offered, and a type that matches none gives an empty
  // list.
  static const char *const known[] = {"ctg", "jpg",  "jpeg", "jpe", "tif", "tiff", "hdr",
                                      "pic", "rgbe", "xyze", "exr", "txt", "html", "htm"};
  std::vector<std::string> out;
  for (const char *s : known)
    if (PfileType(std::string("x.") + s) == type) out.push_back(s);
  return out;
}

// A regular file that an image reader opens without error.
bool ReadableImage(const std::string &path) {
  struct stat st;
  // Tested before the reader opens the file, since opening a FIFO could block the dialog's filter.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  _ImgReader *ir = PopenImageF(path.c_str(), 1, nullptr);
  if (!ir) return false;
  // The code is read before Close, after which ir is not touched again.
  const bool ok = ir->errCode == IREnone;
  ir->ri->Close(ir);
  return ok;
}

// Null stands for a field without a value. The cast is unchecked, so id must name a text field.
const char *TextOf(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  return f.GetNV() > 0 ? static_cast<const char *>(f.GetPointer(0)) : nullptr;
}

}  // namespace

bool linkFile(const char *dpath, const char *spath) {
  DASSERT(dpath != NULL);
  DASSERT(spath != NULL);
  if (!dpath || !spath) return false;
  if (!std::strcmp(dpath, spath)) return true;
  // link and symlink both refuse an existing name, so the old entry has to go first. The result is
  // ignored because dpath may not exist yet.
  unlink(dpath);
  return link(spath, dpath) == 0 || symlink(spath, dpath) == 0;
}

bool copyFile(const char *dpath, const char *spath) {
  DASSERT(dpath != NULL);
  DASSERT(spath != NULL);
  if (!dpath || !spath) return false;
  // Without this test, a dpath that is a symbolic link to spath would be replaced by a separate
  // copy.
  if (SameFile(dpath, spath)) return true;
  // Only a regular file is read: a FIFO or device would block or never end.
  const int in = open(spath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  // The type is checked on the open descriptor, so what was tested is what gets read.
  if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in >= 0) close(in);
    DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", spath);
    return false;
  }
  std::string tmp;
  const int out = OpenTemporary(dpath, &tmp);
  if (out < 0) {
    close(in);
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", dpath);
    return false;
  }
  char block[8192];
  bool ok = true;
  for (;;) {
    const ssize_t r = read(in, block, sizeof block);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!WriteAll(out, block, size_t(r))) {
      ok = false;
      break;
    }
  }
  close(in);
  // The data reaches the disk before the rename gives it the final name. The calls stand left of
  // "&& ok" so that they run after an earlier error too, and the descriptor is always closed.
  ok = fsync(out) == 0 && ok;
  ok = close(out) == 0 && ok;
  // The rename swaps the finished copy in as one step; on any error only the temporary file is
  // removed.
  if (!ok || rename(tmp.c_str(), dpath) != 0) {
    unlink(tmp.c_str());
    DMESSAGEF(DMCresource, "Write error on file '%s'", dpath);
    return false;
  }
  return true;
}

const char *getPathFromRef(char *buf, int len, const char *ref) {
  if (!ref || !*ref) return nullptr;
  std::string path;
  if (ref[0] == '/') {
    path = PabsolutePath(ref);
    if (path.empty()) path = ref;
  } else {
    // A volume's name first: the volume folder that holds it, else the
    // first of them.
    const std::string r = ref;
    // For "Disk/photos/a.jpg" this is "Disk"; a reference without a slash is taken whole. With
    // roots "/media/u" and "/mnt", and Disk found only in the second, the path is
    // "/mnt/Disk/photos/a.jpg". Only the volume folder is looked for, so the file itself may be
    // missing.
    const std::string volume = r.substr(0, r.find('/'));
    std::vector<std::string> roots = PvolumeRoots();
    std::string root = roots.empty() ? std::string("/mnt") : roots.front();
    for (const std::string &candidate : roots) {
      struct stat st;
      if (stat((candidate + "/" + volume).c_str(), &st) == 0) {
        root = candidate;
        break;
      }
    }
    path = root + "/" + r;
  }
  if (!Fits(path, buf, len)) {
    DMESSAGE(DMCparameter, "Pathname too long");
    return nullptr;
  }
  return buf;
}

const char *getNavPath(char *buf, int len, const PNavReply &nr, std::string *retRef, PCode ftype,
                       PCode creator) {
  (void)ftype, (void)creator;
  // An empty reply also ends here; the dialogs in this file treat that as a cancel before calling.
  if (nr.items.size() != 1) {
    DMESSAGE(DMCinput, "Multiple files/folders selected");
    return nullptr;
  }
  const std::string &item = nr.items.front();
  if (item.empty()) {
    DMESSAGE(DMCparameter, "Unrecognized file/folder type");
    return nullptr;
  }
  // Set before the path is worked out, so retRef is filled even when the path then proves too
  // long.
  if (retRef) *retRef = item;
  return getPathFromRef(buf, len, item.c_str());
}

const char *openDialog(char *fpath, int fplen, const char *cat, PCode typ, PCode cre) {
  if (!cat || !*cat) cat = "File";
  if (!gPlatform) return nullptr;
  PFileDialogRequest req;
  req.title = std::string("Open ") + cat;
  req.message = std::string("Choose ") + cat;
  req.button = "Open";
  // Suffixes left empty mean that no filter by kind is requested.
  if (typ != kTypeAny && cre != kTypeAny) req.suffixes = SuffixesOf(typ);
  PNavReply reply;
  if (!gPlatform->ChooseItems(req, &reply.items) || reply.items.empty()) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGEF(DMCtrace, "Choose %s cancelled", cat);
    return nullptr;
  }
  return getNavPath(fpath, fplen, reply, nullptr, typ, cre);
}

// Tests run from cheap to costly: an equal file name is enough by itself, a record lacking size or
// hash accepts everything, and only then are size and hash compared.
bool PimageMatchesRecord(const std::string &path, const DBRecord &dr) {
  const char *name = TextOf(dr, PDBFfile);
  if (name && !std::strcmp(PgetFilename(path.c_str()), name)) return true;
  const DBField &nb = PDBgetField(dr, PDBFnbytes), &hv = PDBgetField(dr, PDBFhashval);
  if (nb.GetNV() == 0 || hv.GetNV() == 0) return true;
  // The length first: hashing is asked only of files of the right size.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || long(st.st_size) != nb.GetInt())
    return false;
  long h = 0, s = 0;
  // The size is compared again with the one PhashFile reports, since the file may have changed
  // after stat.
  return PhashFile(&h, &s, path.c_str()) && s == nb.GetInt() && h == hv.GetInt();
}

bool chooseImage(char *fpath, int fplen, const DBRecord *dr) {
  if (!gPlatform) return false;
  PFileDialogRequest req;
  if (dr) {
    const char *name = TextOf(*dr, PDBFfile);
    const char *where = TextOf(*dr, PDBFlocation);
    req.title = "Find Image";
    req.message = std::string("Locate image '") + (name ? name : "") + "'";
    // The 16 is the length of " last seen in '" plus the closing quote, so the message stays below
    // 200 bytes. With "Locate image 'a.jpg'" (20 bytes), a folder of up to 163 bytes is still
    // shown.
    if (where && req.message.size() + std::strlen(where) + 16 < 200)
      req.message += std::string(" last seen in '") + where + "'";
    req.button = "Choose";
    struct stat st;
    // A folder that has since gone is not passed on as the starting place.
    if (where && stat(where, &st) == 0 && S_ISDIR(st.st_mode)) req.folder = where;
    const DBRecord *rec = dr;
    // Remembers each verdict, so a file is hashed at most once per dialog. It is shared so that
    // copies of the accept function use the same map.
    auto seen = std::make_shared<std::map<std::string, bool>>();
    req.accept = [rec, seen](const std::string &path) {
      auto it = seen->find(path);
      if (it != seen->end()) return it->second;
      return (*seen)[path] = PimageMatchesRecord(path, *rec);
    };
  } else {
    req.title = "Open Image";
    req.message = "Choose image to open";
    req.button = "Open";
    req.folder = gPlatform->PicturesFolder();
    // Each file is tried once however often the dialog asks.
    auto seen = std::make_shared<std::map<std::string, bool>>();
    req.accept = [seen](const std::string &path) {
      auto it = seen->find(path);
      if (it != seen->end()) return it->second;
      return (*seen)[path] = ReadableImage(path);
    };
  }
  PNavReply reply;
  if (!gPlatform->ChooseItems(req, &reply.items) || reply.items.empty()) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGE(DMCtrace, "Choose image cancelled");
    return false;
  }
  return getNavPath(fpath, fplen, reply, nullptr, 0, 0) != nullptr;
}

bool freshCatalog(const char *dbpath, void *p) {
  (void)p;
  if (!gMainContext || !dbpath) return false;
  // OpenDB comes first because the answer below is stored through the context it opens.
  if (!gMainContext->OpenDB(dbpath, false)) {
    invalidCatalog();
    return false;
  }
  // Any answer other than these two leaves the setting as OpenDB found it, and the catalog is
  // still opened.
  const PCode answer = PReportAsk("Allow at most one catalog entry for each file?", "Multiple");
  if (answer == kAnswerOK)
    gMainContext->SetUnique(true);
  else if (answer == kAnswerOther)
    gMainContext->SetUnique(false);
  // The header goes to disk now, then the catalog is opened as any other
  // (its state, the recent list, the catalog view).
  gMainContext->SyncDB();
  return openCatalogPath(dbpath);
}

void newCatalog() {
  if (!gPlatform) return;
  std::string path;
  if (!gPlatform->ChooseSaveFile("Catalog", "Untitled.ctg", kTypeCatalog, kCreatorOstravue,
                                 &path) ||
      path.empty()) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGE(DMCtrace, "Save Catalog cancelled");
    return;
  }
  // A name typed without a suffix gets the catalogs' own, by which they
  // are known when opened as documents.
  if (PfileType(path) != kTypeCatalog && !PgetSuffix(PgetFilename(path.c_str()))) path += ".ctg";
  freshCatalog(path.c_str(), nullptr);
}

// True says that cmd was recognised, not that it succeeded: a cancelled dialog gives true as well.
bool PFileCommand(PCode cmd) {
  if (cmd == kCmdCatn) {
    newCatalog();
  } else if (cmd == kCmdDir) {
    chooseImageFolder();
  } else if (cmd == kCmdOpen) {
    // One byte beyond PFILE_MAXPATH leaves room for the terminating NUL.
    char path[PFILE_MAXPATH + 1];
    if (gImager && chooseImage(path, sizeof path, nullptr) && gImager->AddImage(path))
      gImager->Present();
  } else {
    return false;
  }
  return true;
}
