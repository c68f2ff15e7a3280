/*
 * Builds one HTML page of pictures, with the image files it refers to in an "img" folder beside
 * it. Open reserves a temporary file and starts the page text, ImageLink adds a picture and has
 * Info describe it, and Close writes the text out and renames the file into place. The text grows
 * in memory in page_ while fd_ and tmpname_ hold the reserved file, so an existing page stays as
 * it was until Close succeeds. Image files, in contrast, reach their final names during ImageLink,
 * and Abandon does not remove them.
 */
#include "webauthor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "catalog/ostravue.h"
#include "catalog/pedits.h"
#include "catalog/precfile.h"
#include "display/pimagering.h"
#include "files/pfiles.h"
#include "image/imgwriter.h"
#include "webpicture.h"
#include "webtext.h"

namespace {

constexpr const char kImgFolder[] = "img";

// The folder part of a path ("" for a bare name) with its slash.
std::string FolderOf(const std::string &path) {
  // The slash is kept so that a name can be appended directly: "/a/b.html" gives "/a/", and a bare
  // "b.html" gives "", which leaves the result relative to the current folder.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A temporary name beside path, created empty (0600); "" on failure.
std::string MakeTemp(const std::string &path, int *fdOut) {
  // The temporary file must be in the target's own folder, because rename cannot move a file
  // across file systems. mkstemp replaces the six X characters in the string itself, so tmpl then
  // holds the real name. The caller owns the file and has to rename or unlink it.
  std::string tmpl = FolderOf(path) + ".ostravue.tmpXXXXXX";
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) return std::string();
  if (fdOut)
    *fdOut = fd;
  else
    close(fd);
  return tmpl;
}

// Gives a new file the permissions of an ordinary file the user makes.
void PlainMode(int fd) {
  // The mask can only be read by setting it, so it is set to 0 and put back at once. A mask of 022
  // turns 0666 into 0644; without this the file would keep mkstemp's 0600 and other accounts, such
  // as a web server's, could not read it.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

// A single write may take only part of the bytes, so the loop goes on from done. An interrupted
// call is repeated, and a return of 0 counts as failure, which keeps the loop from spinning
// without progress.
bool WriteAll(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Null means that the field has no value at position i, which callers use to leave out the whole
// line.
const char *Str(const DBRecord &rec, PDBFieldID id, int i = 0) {
  const DBField &f = PDBgetField(rec, id);
  return f.GetNV() > i ? f.GetString(i) : nullptr;
}

// The text a display routine makes of a field, or "" when it has none.
std::string Formatted(char *(*fmt)(char *, int, const DBField &), const DBField &f) {
  char buf[256];
  return f.GetNV() > 0 && fmt(buf, sizeof buf, f) ? std::string(buf) : std::string();
}

}  // namespace

WebAlbumAuthor::WebAlbumAuthor(const char *fn, const char *tl)
    : pem(PImageRing::defaultExpMode & 7) {
  if (fn) Open(fn, tl);
}

WebAlbumAuthor::~WebAlbumAuthor() {
  // Destroying the object publishes an open page just as Close does; a page that is to be thrown
  // away needs Abandon first.
  Close();
}

bool WebAlbumAuthor::Open(const char *fn, const char *tl) {
  // A page still open is finished and put in place before the new one begins, and its result is
  // not passed on. Call Close directly when it matters.
  Close();
  if (!fn || !*fn) return false;
  const std::string page = fn;
  imgdir_ = FolderOf(page) + kImgFolder;
  struct stat st;
  // A folder under the page's name is refused now, since otherwise the final rename would fail
  // only after all the pictures had been made.
  if (stat(page.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", fn);
    return false;
  }
  tmpname_ = MakeTemp(page, &fd_);
  if (tmpname_.empty()) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", fn);
    return false;
  }
  // An img folder that is already there is accepted, including one reached through a symbolic
  // link, because stat follows it. On any other failure the temporary file made just before has to
  // be closed and removed here, as the page never becomes open.
  if (mkdir(imgdir_.c_str(), 0777) != 0 &&
      !(errno == EEXIST && stat(imgdir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", imgdir_.c_str());
    close(fd_);
    unlink(tmpname_.c_str());
    fd_ = -1;
    return false;
  }
  fname_ = page;
  page_.clear();
  const std::string title = tl ? tl : "";
  Put("<! Web page created by Ostravue >\n<HTML>\n<HEAD>\n<META charset=\"utf-8\">\n");
  if (!title.empty()) {
    Put("<TITLE>");
    WebHtmlText(&page_, title);
    Put("</TITLE>\n");
  }
  char color[8];
  // Two hexadecimal digits for each component: 255, 128, 0 gives "FF8000", which with its closing
  // zero fits the eight bytes.
  snprintf(color, sizeof color, "%02X%02X%02X", bgRGB[0], bgRGB[1], bgRGB[2]);
  Put(std::string("</HEAD>\n<BODY bgcolor=#") + color + ">\n");
  if (!title.empty()) {
    Put("\n<H1>");
    WebHtmlText(&page_, title);
    Put("</H1>\n");
  }
  return true;
}

// Returns true when no page is open, so repeated calls do no harm. After a failure the temporary
// file is gone, the old page is still in place and the gathered text is dropped, so the call
// cannot be tried again.
bool WebAlbumAuthor::Close() {
  if (!Ready()) return true;
  char date[32], shown[64];
  DBField when;
  if (cvtdate(date, time(nullptr))) {
    when.Set(date);
    if (PDBformatDate(shown, sizeof shown, when)) {
      Put("\n<P>\n<i>Page created ");
      WebHtmlText(&page_, shown);
      Put("</i></P>");
    }
  }
  Put("\n</BODY>\n</HTML>\n");
  PlainMode(fd_);
  // The data is synced before the rename, or a crash could leave the new name on a file whose
  // contents never reached the disk. The descriptor is closed even after a failed write, and an
  // error from close also prevents the rename.
  bool ok = WriteAll(fd_, page_) && fsync(fd_) == 0;
  ok = close(fd_) == 0 && ok;
  fd_ = -1;
  ok = ok && rename(tmpname_.c_str(), fname_.c_str()) == 0;
  if (!ok) unlink(tmpname_.c_str());
  fname_.clear();
  page_.clear();
  return ok;
}

void WebAlbumAuthor::Abandon() {
  if (!Ready()) return;
  close(fd_);
  fd_ = -1;
  unlink(tmpname_.c_str());
  fname_.clear();
  page_.clear();
}

bool WebAlbumAuthor::WriteJPEG(const std::string &path, const _ImgStruct &img) {
  struct stat st;
  // lstat sees a symbolic link itself, even a dangling one; the rename below replaces such a link
  // instead of writing through it.
  if (lstat(path.c_str(), &st) == 0)
    DMESSAGEF(DMCwarning, "Overwriting image file '%s'", path.c_str());
  const std::string tmp = MakeTemp(path, nullptr);
  if (tmp.empty()) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", path.c_str());
    return false;
  }
  _ImgWriteBuf wb{};
  wb.xres = img.xres;
  wb.yres = img.yres;
  wb.rowsize = img.rowsize;
  wb.pixAspect = 1;
  wb.csp = img.csp;
  wb.info.flags = IIFquality;
  wb.info.quality = qual;
  wb.img = img.img;
  bool ok = IWInterfaceJPEG.WriteImage(tmp.c_str(), &wb) > 0;
  if (ok) {
    // The encoder is given a name and not a descriptor, so the file is opened again just to set
    // its mode. Read access is enough, as fchmod depends on owning the file.
    const int fd = open(tmp.c_str(), O_RDONLY);
    if (fd >= 0) PlainMode(fd), close(fd);
    ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) DMESSAGEF(DMCsystem, "Cannot write %s: %s", path.c_str(), strerror(errno));
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// Hard link, else copy, under a temporary name renamed into place. The same
// file already in place is left as it is.
bool WebAlbumAuthor::Place(const std::string &dst, const char *src) {
  struct stat s, d;
  if (stat(src, &s) != 0 || !S_ISREG(s.st_mode)) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", src);
    return false;
  }
  // This test is also needed for the rename: when two names are links to the same file, rename
  // does nothing and reports success, which would leave the temporary name behind.
  if (stat(dst.c_str(), &d) == 0 && d.st_dev == s.st_dev && d.st_ino == s.st_ino) return true;
  std::string tmp = MakeTemp(dst, nullptr);
  if (tmp.empty()) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", dst.c_str());
    return false;
  }
  // Both link and the O_EXCL open require a name that does not exist, so the file that reserved it
  // is removed first.
  unlink(tmp.c_str());
  bool ok = link(src, tmp.c_str()) == 0;
  // Linking fails across file systems, for example, and then the bytes are copied. PlainMode is
  // not used here: a linked file shares its permissions with the original, and a copy gets the
  // umask from open.
  if (!ok) {
    const int in = open(src, O_RDONLY);
    const int out = in < 0 ? -1 : open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (in < 0) DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", src);
    if (in >= 0 && out < 0)
      DMESSAGEF(DMCresource, "Cannot open file '%s' for writing", dst.c_str());
    ok = in >= 0 && out >= 0;
    char buf[8192];
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0 && WriteAll(out, std::string(buf, static_cast<size_t>(n)));
      if (!ok) DMESSAGEF(DMCresource, "Write error on file '%s'", dst.c_str());
    }
    // An error that shows up only at close still makes the copy fail, so an incomplete file is not
    // renamed into place.
    if (out >= 0) ok = close(out) == 0 && ok;
    if (in >= 0) close(in);
  }
  ok = ok && rename(tmp.c_str(), dst.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// Makes the inline image and, depending on lwidth, lheight and linkorig, a linked larger image or
// the source file itself. A false return adds nothing to the page, though image files already
// written stay in the folder.
bool WebAlbumAuthor::ImageLink(const DBRecord &rec) {
  if (iwidth <= 0 || iheight <= 0 || !Ready()) return false;
  const char *file = Str(rec, PDBFfile);
  if (!file || !*file) {
    DMESSAGE(DMCdata, "Missing image file name");
    return false;
  }
  WebPicture pic;
  if (!pic.Open(rec, pem)) return false;
  const int dw = pic.Width(), dh = pic.Height();

  // The inline buffer: a wide picture keeps its shape at the full width, a
  // tall one the whole box.
  int iw = iwidth, ih = iheight;
  // Cross-multiplying compares the two shapes without rounding. For a 200 by 150 box, a 3000 by
  // 2000 picture gives 400000 < 450000 and so a height of 133. A 3000 by 10 strip would come out
  // as 0, which the next line raises to 1.
  if (static_cast<long>(dh) * iwidth < static_cast<long>(dw) * iheight)
    ih = static_cast<int>(static_cast<long>(dh) * iwidth / dw);
  if (ih < 1) ih = 1;

  // A negative lwidth or lheight means no link around the inline image. Otherwise the source file
  // serves as the target if it is wanted and the picture needs no changes; in that case the link
  // size is not applied.
  enum { kNoLink, kSourceLink, kRenderedLink } form = kNoLink;
  int lw = dw, lh = dh;
  if (lwidth >= 0 && lheight >= 0) {
    form = linkorig && pic.IsNoop() ? kSourceLink : kRenderedLink;
    // A zero in either limit keeps the full size, and a picture is never enlarged.
    if (lwidth > 0 && lheight > 0 && (dw > lwidth || dh > lheight)) {
      // The box fitted to the picture's aspect, as PnewImage shrinks it.
      const double aspect = static_cast<double>(dh) / dw;
      // With limits of 800 by 600, a 3000 by 2000 picture has aspect 0.667 and becomes 800 by 533;
      // a 2000 by 3000 one has 1.5, would need 1200 lines, and so becomes 400 by 600.
      if (aspect * lwidth > lheight) {
        lw = static_cast<int>(lheight / aspect + 0.5), lh = lheight;
      } else {
        lw = lwidth, lh = static_cast<int>(lwidth * aspect + 0.5);
      }
      if (lw < 1) lw = 1;
      if (lh < 1) lh = 1;
    }
  }
  const bool rendered = form == kRenderedLink;
  // One plan serves both renderings, so it is asked for the larger width and the larger height of
  // the two.
  if (!pic.Plan(rendered && lw > iw ? lw : iw, rendered && lh > ih ? lh : ih)) return false;

  const std::string F = file;
  const size_t dot = F.rfind('.');
  const std::string N = dot == std::string::npos ? F : F.substr(0, dot);
  const std::string iname = WebSafeComponent("i_" + N + "." + IWInterfaceJPEG.suffix);
  const std::string lname = WebSafeComponent("l_" + N + "." + IWInterfaceJPEG.suffix);
  const std::string fcomp = WebSafeComponent(F);
  auto ref = [](const std::string &name) {
    std::string r = std::string(kImgFolder) + "/";
    WebUrlSegment(&r, name);
    return r;
  };

  _ImgStruct img{};
  img.xres = iw, img.yres = ih;
  bool ok = pic.Render(&img, bgRGB) && WriteJPEG(imgdir_ + "/" + iname, img);
  PfreeImage(&img);
  if (!ok) return false;

  std::string source;
  // source is filled only under linkorig, and both places that use it run only then.
  if (linkorig) {
    char path[PFILE_MAXPATH];
    if (!PcurrentFile(path, sizeof path, rec)) return false;
    source = path;
  }
  std::string frag = "\n<P>\n";
  // The end text must begin with the quote that closes the alt attribute, as each of the callers'
  // strings does.
  auto inlineImg = [&](const char *end) {
    frag += "<IMG src=\"";
    WebHtmlAttr(&frag, ref(iname));
    frag += "\" alt=\"";
    WebHtmlAttr(&frag, N);
    frag += end;
  };
  auto sourceLink = [&]() {
    if (!Place(imgdir_ + "/" + fcomp, source.c_str())) return false;
    frag += "<A href=\"";
    WebHtmlAttr(&frag, ref(fcomp));
    frag += "\">\n";
    WebHtmlText(&frag, F);
    frag += "</A><BR clear=\"all\">\n";
    return true;
  };
  auto nameOnly = [&]() {
    WebHtmlText(&frag, F);
    frag += "<BR clear=\"all\">\n";
  };
  if (form == kNoLink) {
    inlineImg("\" align=\"top\">\n");
    if (linkorig && !sourceLink()) return false;
    if (!linkorig) nameOnly();
  } else if (form == kSourceLink) {
    if (!Place(imgdir_ + "/" + fcomp, source.c_str())) return false;
    frag += "<A href=\"";
    WebHtmlAttr(&frag, ref(fcomp));
    frag += "\">\n";
    inlineImg("\" align=\"top\">\n");
    WebHtmlText(&frag, F);
    frag += "</A><BR clear=\"all\">\n";
  } else {
    img = _ImgStruct{};
    img.xres = lw, img.yres = lh;
    ok = pic.Render(&img, bgRGB) && WriteJPEG(imgdir_ + "/" + lname, img);
    PfreeImage(&img);
    if (!ok) return false;
    frag += "<A href=\"";
    WebHtmlAttr(&frag, ref(lname));
    frag += "\">\n";
    inlineImg("\" align=\"top\"></A>\n");
    if (linkorig && !sourceLink()) return false;
    if (!linkorig) nameOnly();
  }
  // The fragment is added only after every step that can fail, so a picture that fails halfway
  // leaves no broken entry in the page.
  Put(frag);
  Info(rec);
  return true;
}

// Appends one line for each item that infflags selects and the record holds; items without a value
// are left out, label included. Text from the record goes through WebHtmlText, so that characters
// such as "<" do not become markup.
void WebAlbumAuthor::Info(const DBRecord &rec) {
  if (!Ready()) return;
  std::string &o = page_;
  auto line = [&](int flag, const char *label, PDBFieldID id) {
    const char *v = (infflags & flag) ? Str(rec, id) : nullptr;
    if (!v) return;
    o += label;
    WebHtmlText(&o, v);
    o += "<br>\n";
  };
  if (const char *t = (infflags & WAItitle) ? Str(rec, PDBFtitle) : nullptr) {
    o += "<b>";
    WebHtmlText(&o, t);
    o += "</b><br>\n";
  }
  // Captions are looked up by album name, so none is shown while album is empty. The text is cut
  // before breakLine works on it, so the limit applies to the caption and not to what breakLine
  // makes of it.
  std::string cap;
  if ((infflags & WAIcaption) && !album.empty() && PgetCaption(rec, album.c_str(), &cap) &&
      !cap.empty()) {
    cap = std::string(WebCut(cap, 8192));
    breakLine(&cap);
    WebHtmlText(&o, cap);
    o += "<br>\n";
  }
  if (infflags & WAIdate) {
    const std::string d = Formatted(PDBformatDate, PDBgetField(rec, PDBFcapdate));
    if (!d.empty()) {
      o += "<i>Captured</i> ";
      WebHtmlText(&o, d);
      o += "<br>\n";
    }
  }
  line(WAIsubject, "<i>Subject</i> ", PDBFsubject);
  line(WAIowner, "<i>Owner</i> ", PDBFowner);
  const DBField &kw = PDBgetField(rec, PDBFkeyword);
  // At most 32 keywords are printed and the rest are left out without a note; comments below have
  // the same limit, each on a line of its own.
  if ((infflags & WAIkeywords) && kw.GetNV() > 0) {
    o += "<i>Keywords</i> ";
    for (int i = 0; i < kw.GetNV() && i < 32; i++) {
      if (i) o += ", ";
      WebHtmlText(&o, kw.GetString(i));
    }
    o += "<br>\n";
  }
  const DBField &cm = PDBgetField(rec, PDBFcomment);
  for (int i = 0; (infflags & WAIcomments) && i < cm.GetNV() && i < 32; i++) {
    std::string c(WebCut(cm.GetString(i), 8191));
    breakLine(&c);
    o += "<i>Comment</i> ";
    WebHtmlText(&o, c);
    o += "<br>\n";
  }
  const DBField &xs = PDBgetField(rec, PDBFxsize), &ys = PDBgetField(rec, PDBFysize);
  if ((infflags & WAIsize) && xs.GetNV() > 0 && ys.GetNV() > 0)
    o += "<i>Size</i> " + std::to_string(xs.GetInt()) + "x" + std::to_string(ys.GetInt()) +
         " pixels<br>\n";
  line(WAIformat, "<i>Format</i> ", PDBFformat);
  const DBField &nb = PDBgetField(rec, PDBFnbytes);
  if ((infflags & WAIlength) && nb.GetNV() > 0)
    o += "<i>Length</i> " + std::to_string(nb.GetInt()) + " bytes<br>\n";
  // Make and model are shown only together; a record with just one of them gets no source line.
  const char *make = Str(rec, PDBFmake), *model = Str(rec, PDBFmodel);
  if ((infflags & WAIsource) && make && model) {
    o += "<i>Source</i> ";
    WebHtmlText(&o, std::string(make) + " " + model);
    o += "<br>\n";
  }
  const DBField &et = PDBgetField(rec, PDBFexptime), &ap = PDBgetField(rec, PDBFaperture);
  // Exposure time and aperture are both required, while speed, flash and white balance are added
  // only when present.
  if ((infflags & WAIexposure) && et.GetNV() > 0 && ap.GetNV() > 0) {
    std::ostringstream e;
    e << Formatted(PDBformatExposure, et) << " @ " << Formatted(PDBformatAperture, ap);
    const DBField &asa = PDBgetField(rec, PDBFasa);
    if (asa.GetNV() > 0) e << ", ASA " << asa.GetFloat();
    const std::string flash = Formatted(PDBformatFlash, PDBgetField(rec, PDBFflash));
    if (!flash.empty()) e << ", Flash " << flash;
    const std::string wb = Formatted(PDBformatWhiteBal, PDBgetField(rec, PDBFwhitebal));
    if (!wb.empty()) e << ", White balance " << wb;
    o += "<i>Exposure</i> ";
    WebHtmlText(&o, e.str());
    o += "<br>\n";
  }
}
