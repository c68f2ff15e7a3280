/*
 * Carries picture bytes from memory to a finished file on disk. CliOutputFile holds the state the
 * writers rely on: a descriptor, a temporary name and a failure flag, set up by Create and settled
 * by Commit or Discard. The raster writers format a header and rows and push them through Write,
 * while CliWriteRendered either uses one of them or hands the temporary name to the JPEG writer. A
 * caller that returns before Commit leaves the cleanup to the destructor.
 */
#include "image_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/dmessage.h"
#include "image/imgwriter.h"

namespace {

// The permissions open(2) would give a new file: 0666 less the umask. The
// umask can only be read by setting it, so it is read once and put back.
mode_t NewFileMode() {
  // The static initializer runs once per process, so the umask is disturbed only at the first
  // call. A umask of 027, for example, gives 0666 & ~027 = 0640.
  static const mode_t mode = [] {
    mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The result is a view into path's own storage and must not outlive it. Only the last dot counts:
// "a.tar.gz" gives "gz", while ".profile" and "name." both give an empty view.
std::string_view CliSuffix(std::string_view path) {
  std::string_view base = BaseName(path);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return base.substr(dot + 1);
}

bool CliSameSuffix(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

bool CliHasNamePlaceholder(std::string_view pattern) {
  return pattern.find("%s") != std::string_view::npos;
}

std::string CliExpandPattern(std::string_view pattern, std::string_view input) {
  std::string_view name = BaseName(input);
  std::string_view sfx = CliSuffix(name);
  // The extra 1 removes the dot as well, so in/a.b.tif with the pattern thumbs/%s.jpg becomes
  // thumbs/a.b.jpg.
  if (!sfx.empty()) name.remove_suffix(sfx.size() + 1);
  std::string out;
  for (size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out.append(name);
      i++;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

CliOutputFile::~CliOutputFile() {
  Discard();
}

bool CliOutputFile::Create(const std::string &final_path) {
  // Drops a temporary file left from an earlier Create, so one object can be used again without
  // leaking a descriptor or a file.
  Discard();
  final_ = final_path;
  failed_ = false;
  std::string_view base = BaseName(final_path);
  std::string dir(final_path, 0, final_path.size() - base.size());
  std::string_view sfx = CliSuffix(base);
  if (base.empty()) {
    DMESSAGEF(DMCinput, "%s: output is a folder name, not a file name", final_path.c_str());
    return false;
  }
  // ".<name>.XXXXXX.<suffix>": hidden, unique, with the final suffix. The
  // name part is cut so that the whole stays within the usual 255 bytes.
  std::string stem(base.substr(0, std::min<size_t>(base.size(), 120)));
  std::string tmpl = dir + "." + stem + ".XXXXXX";
  int sfxlen = 0;
  // A suffix of 16 bytes or more is left off, which bounds the temporary name at 1 + 120 + 7 + 1 +
  // 15 = 144 bytes. sfxlen counts the dot too, because mkostemps must know how many characters
  // follow the X's.
  if (!sfx.empty() && sfx.size() < 16) {
    tmpl += ".";
    tmpl += sfx;
    sfxlen = static_cast<int>(sfx.size()) + 1;
  }
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkostemps(buf.data(), sfxlen, O_CLOEXEC);
  if (fd < 0) {
    DMESSAGEF(DMCsystem, "%s: cannot create: %s", final_path.c_str(), strerror(errno));
    return false;
  }
  fd_ = fd;
  temp_ = buf.data();
  return true;
}

bool CliOutputFile::Write(const void *data, size_t n) {
  if (fd_ < 0 || failed_) return false;
  const char *p = static_cast<const char *>(data);
  // write may take fewer bytes than asked, so the loop advances by k until none remain; an
  // interrupted call is simply repeated.
  while (n > 0) {
    ssize_t k = write(fd_, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      DMESSAGEF(DMCsystem, "%s: cannot write: %s", final_.c_str(),
                k < 0 ? strerror(errno) : "no progress");
      // The flag stays set until the next Create, so later writes fail silently and Commit refuses
      // the truncated file.
      failed_ = true;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool CliOutputFile::Commit() {
  if (fd_ < 0 || failed_) {
    Discard();
    return false;
  }
  bool ok = true;
  // mkostemps creates the file with mode 0600, which the rename would otherwise carry over to the
  // final name.
  if (fchmod(fd_, NewFileMode()) != 0) {
    DMESSAGEF(DMCsystem, "%s: cannot set permissions: %s", final_.c_str(), strerror(errno));
    ok = false;
  }
  // fd_ is cleared before close so that Discard cannot close the same number a second time. close
  // can still report a delayed write error, so its result decides whether the rename happens.
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && ok) {
    DMESSAGEF(DMCsystem, "%s: cannot write: %s", final_.c_str(), strerror(errno));
    ok = false;
  }
  if (ok && rename(temp_.c_str(), final_.c_str()) != 0) {
    DMESSAGEF(DMCsystem, "%s: cannot rename into place: %s", final_.c_str(), strerror(errno));
    ok = false;
  }
  if (!ok) {
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

void CliOutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

bool CliWritePNM(CliOutputFile &out, const unsigned char *rows, size_t stride, int w, int h,
                 int components, int sample_bytes) {
  char head[64];
  int n = snprintf(head, sizeof head, "%s\n%d %d\n%d\n", components == 1 ? "P5" : "P6", w, h,
                   sample_bytes == 2 ? 65535 : 255);
  if (!out.Write(head, static_cast<size_t>(n))) return false;
  // Only the w pixels of a row are written; bytes between rowbytes and stride are skipped.
  size_t rowbytes = static_cast<size_t>(w) * static_cast<size_t>(components * sample_bytes);
  const bool swap = sample_bytes == 2 && std::endian::native == std::endian::little;
  std::vector<unsigned char> row(swap ? rowbytes : 0);
  for (int y = 0; y < h; y++) {
    const unsigned char *src = rows + static_cast<size_t>(y) * stride;
    if (swap) {
      // On a little-endian machine 0x1234 lies in memory as 34 12 and goes out as 12 34.
      for (size_t i = 0; i < rowbytes; i += 2) row[i] = src[i + 1], row[i + 1] = src[i];
      src = row.data();
    }
    if (!out.Write(src, rowbytes)) return false;
  }
  return true;
}

bool CliWritePFM(CliOutputFile &out, const unsigned char *rows, size_t stride, int w, int h,
                 int components) {
  char head[64];
  // A negative scale marks little-endian samples.
  int n = snprintf(head, sizeof head, "%s\n%d %d\n-1.0\n", components == 1 ? "Pf" : "PF", w, h);
  if (!out.Write(head, static_cast<size_t>(n))) return false;
  size_t count = static_cast<size_t>(w) * static_cast<size_t>(components);
  std::vector<unsigned char> row(count * 4);
  for (int y = h - 1; y >= 0; y--) {
    const unsigned char *src = rows + static_cast<size_t>(y) * stride;
    if constexpr (std::endian::native == std::endian::little) {
      memcpy(row.data(), src, row.size());
    } else {
      for (size_t i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) row[i * 4 + b] = src[i * 4 + 3 - b];
    }
    if (!out.Write(row.data(), row.size())) return false;
  }
  return true;
}

bool CliIsRenderedOutput(std::string_view path) {
  const std::string_view sfx = CliSuffix(path);
  return CliSameSuffix(sfx, "jpg") || CliSameSuffix(sfx, "jpeg") || CliSameSuffix(sfx, "ppm");
}

bool CliWriteRendered(const _ImgStruct &ib, const std::string &path, long q) {
  CliOutputFile of;
  if (!of.Create(path)) return false;
  // Every suffix but ppm lands in the JPEG branch, so callers must check CliIsRenderedOutput
  // first.
  if (CliSameSuffix(CliSuffix(path), "ppm")) {
    if (!CliWritePNM(of, ib.img, static_cast<size_t>(ib.rowsize), ib.xres, ib.yres, 3))
      return false;
  } else {
    _ImgWriteBuf wb{};
    wb.xres = ib.xres;
    wb.yres = ib.yres;
    wb.rowsize = ib.rowsize;
    wb.pixAspect = 1.0f;
    wb.csp = ib.csp;
    if (q >= 0) {
      wb.info.flags = IIFquality;
      wb.info.quality = static_cast<int32_t>(q);
    }
    wb.img = ib.img;
    // The JPEG writer works on the file by name, while of keeps its descriptor open for the fchmod
    // in Commit.
    if (IWInterfaceJPEG.WriteImage(of.temp_path().c_str(), &wb) <= 0) {
      DMESSAGEF(DMCsystem, "%s: the JPEG writer failed", path.c_str());
      return false;
    }
  }
  return of.Commit();
}
