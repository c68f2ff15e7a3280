// Writes a web album page for one record whose every text field, the file
// name, the page title and the album hold hostile bytes taken from the
// input, and checks that nothing of them reaches the page unescaped.
//
// Each text is kMark + bytes of the input + kEnd (the bytes never hold a
// "Q", so neither marker can be made of them). The page is then scanned:
// outside the spans between the markers, '<' and '>' open and close the
// writer's own tags; inside a span there must be no '<' or '>', every '&'
// must start a character reference, and a span inside a tag (an attribute
// value) must hold no quote either. Every span must be closed by kEnd and
// the whole page must be valid UTF-8.
//
// With byte 0's lowest bit, the record's file is a small picture under the
// hostile name and its fragment is written too; it must then be linked.
//
// Input: byte 0 the writer's options (which lines, the linked image, the
// link to the source file), then the hostile bytes, cut into one piece per
// field.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "catalog/ostravue.h"
#include "core/exchange/records/precordtext.h"
#include "core/exchange/web/webauthor.h"
#include "image/imgwriter.h"
#include "scratchfile.h"

namespace {

constexpr std::string_view kMark = "QZXQ", kEnd = "QZXE";
constexpr size_t kPiece = 40;  // bytes of the input per text

struct Folders {
  std::string root, photos, page, picture;
};

// A private folder with a small picture (the record's image file is a link
// to it under the record's hostile name) and the page's place.
const Folders &Place() {
  static const Folders f = [] {
    Folders m;
    m.root = std::string(fuzzscratch::Path()) + ".web";
    m.photos = m.root + "/photos";
    m.page = m.root + "/album/index.html";
    m.picture = m.root + "/picture.jpg";
    if (mkdir(m.root.c_str(), 0700) != 0 || mkdir(m.photos.c_str(), 0700) != 0 ||
        mkdir((m.root + "/album").c_str(), 0700) != 0)
      abort();
    uint8_t px[8 * 6 * 3];
    for (size_t i = 0; i < sizeof px; i++) px[i] = static_cast<uint8_t>(i * 41);
    _ImgWriteBuf wb{};
    wb.xres = 8, wb.yres = 6, wb.rowsize = 8 * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
    wb.img = px;
    if (IWInterfaceJPEG.WriteImage(m.picture.c_str(), &wb) <= 0) abort();
    return m;
  }();
  return f;
}

void RemoveTree(const std::string &root) {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// The i-th hostile text: marker, a piece of the input without "Q" or zero
// bytes, marker.
std::string Hostile(std::string_view bytes, size_t i) {
  std::string s(kMark);
  const size_t from = bytes.empty() ? 0 : i * 7 % bytes.size();
  for (size_t k = 0; k < kPiece && from + k < bytes.size(); k++) {
    const char c = bytes[from + k];
    // A record's texts end at a zero byte, which would cut the end marker.
    s += c == 'Q' ? 'q' : c == '\0' ? ' ' : c;
  }
  s += kEnd;
  return s;
}

// A file name from a hostile text: one path component of at most 200 bytes
// whose last dot is the suffix's.
std::string FileName(std::string s) {
  for (char &c : s)
    if (c == '/' || c == '\0') c = '_';
  return s + ".jpg";
}

bool IsReference(std::string_view s, size_t amp) {
  size_t k = amp + 1;
  while (k < s.size() && (isalnum(static_cast<unsigned char>(s[k])) || s[k] == '#')) k++;
  return k > amp + 1 && k < s.size() && s[k] == ';';
}

void CheckPage(const std::string &page) {
  if (!PvalidUtf8(page.data(), page.size())) abort();
  bool inTag = false;
  for (size_t i = 0; i < page.size();) {
    if (page.compare(i, kMark.size(), kMark) == 0) {
      const size_t end = page.find(kEnd, i + kMark.size());
      if (end == std::string::npos) abort();  // a text lost its end
      const std::string_view span(page.data() + i + kMark.size(), end - i - kMark.size());
      for (size_t k = 0; k < span.size(); k++) {
        const char c = span[k];
        if (c == '<' || c == '>') abort();
        if (inTag && (c == '"' || c == '\'')) abort();
        if (c == '&' && !IsReference(span, k)) abort();
      }
      i = end + kEnd.size();
      continue;
    }
    if (page[i] == '<') inTag = true;
    if (page[i] == '>') inTag = false;
    i++;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Messages about unreadable texts go to the standard error stream; keep
  // the fuzzer's output readable (sanitizer reports do not go through it).
  if (FILE *devnull = fopen("/dev/null", "w")) stderr = devnull;
  Place();
  std::atexit([] { RemoveTree(Place().root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opts = data[0];
  const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  const Folders &f = Place();

  DBRecord rec(&PDBFInfo);
  size_t piece = 0;
  const std::string file = FileName(Hostile(bytes, piece++));
  rec.SetField(PDBFfile, file.c_str());
  rec.SetField(PDBFlocation, f.photos.c_str());
  for (int id = 0; id < PDBFend; id++) {
    if (id == PDBFfile || id == PDBFlocation) continue;
    const std::string a = Hostile(bytes, piece++), b = Hostile(bytes, piece++);
    const char *const two[] = {a.c_str(), b.c_str()};
    if (!rec.SetField(id, two, 2)) rec.SetField(id, a.c_str());
  }
  const std::string album = Hostile(bytes, piece++);
  const std::string title = Hostile(bytes, piece++);
  const char *const albums[] = {album.c_str(), "other"};
  rec.SetField(PDBFalbum, albums, 2);

  const std::string image = f.photos + "/" + file;
  const bool linked = (opts & 1) && link(f.picture.c_str(), image.c_str()) == 0;
  {
    WebAlbumAuthor author(f.page.c_str(), title.c_str());
    if (!author.Ready()) abort();
    author.infflags = 0xfff;
    author.album = album;
    author.iwidth = author.iheight = 6;
    author.lwidth = author.lheight = (opts & 2) ? -1 : (opts & 4) ? 0 : 4;
    author.linkorig = opts & 8;
    if (linked) {
      // The image is found through the record's format: a hostile one would
      // name no reader, so the fragment's record names the real one.
      DBRecord shown = rec;
      shown.SetField(PDBFformat, "JPEG");
      // A readable picture is linked whatever its name holds.
      if (!author.ImageLink(shown)) abort();
    }
    author.Info(rec);
    if (!author.Close()) abort();
  }
  if (linked) unlink(image.c_str());
  std::ifstream in(f.page, std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (page.empty()) abort();
  CheckPage(page);
  // The images of this input; the next input starts from an empty folder.
  RemoveTree(f.root + "/album/img");
  return 0;
}
