#include "image/formats/exr/exrheader.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE *fp) const { fclose(fp); }
};

// Reads a word the way OpenEXR does: up to and including a NUL, but at
// most max + 1 characters (a longer word is cut there, and the rest of it
// is read as what follows). out has room for max + 2 characters. false at
// the end of the file.
bool readWord(FILE *fp, char *out, int max) {
  for (int i = 0; i <= max; i++) {
    const int c = getc(fp);
    if (c == EOF) return false;
    out[i] = static_cast<char>(c);
    if (c == 0) return true;
  }
  out[max + 1] = '\0';
  return true;
}

int32_t le32(const unsigned char *b) {
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                              uint32_t(b[3]) << 24);
}

// Rows per compressed block of each compression method (OpenEXR's values).
int blockLines(int compression) {
  switch (compression) {
    case 3:  // ZIP
    case 5:  // PXR24
      return 16;
    case 4:  // PIZ
    case 6:  // B44
    case 7:  // B44A
    case 8:  // DWAA
      return 32;
    case 9:  // DWAB
      return 256;
    default:
      return 1;
  }
}

}  // namespace

bool ExrCheckHeader(const char *fname, char *msg, size_t msgsize) {
  std::unique_ptr<FILE, FileCloser> fp(fopen(fname, "rb"));
  if (!fp) return true;
  if (fseeko(fp.get(), 0, SEEK_END) != 0) return true;
  const off_t fileSize = ftello(fp.get());
  if (fileSize < 8 || fseeko(fp.get(), 0, SEEK_SET) != 0) return true;
  unsigned char head[8];
  if (fread(head, 1, 8, fp.get()) != 8) return true;
  if (head[0] != 0x76 || head[1] != 0x2f || head[2] != 0x31 || head[3] != 0x01) return true;
  const bool tiled = head[5] & 0x02;      // version flag 0x200
  const bool longNames = head[5] & 0x04;  // version flag 0x400
  const bool multiPart = head[5] & 0x10;  // version flag 0x1000
  const int maxName = longNames ? 255 : 31;
  char name[258], type[258];
  bool haveWindow = false;
  int32_t ymin = 0, ymax = -1;
  int compression = 0;
  // Parts, each a list of attributes ended by an empty name; a multi-part
  // file ends its list of parts with an empty header.
  for (int part = 0;; part++) {
    for (int n = 0;; n++) {
      if (!readWord(fp.get(), name, maxName)) return true;
      if (name[0] == '\0') {
        if (n == 0 && part > 0) return true;  // the empty header after the last part
        break;
      }
      if (!readWord(fp.get(), type, maxName)) return true;
      unsigned char sz[4];
      if (fread(sz, 1, 4, fp.get()) != 4) return true;
      const int32_t size = le32(sz);
      const off_t here = ftello(fp.get());
      if (size < 0 || here < 0) return true;
      if (size > fileSize - here) {
        snprintf(msg, msgsize, "%s: attribute \"%s\" claims %d bytes, more than the file holds",
                 fname, name, size);
        return false;
      }
      // The values that size the line offset table (a later copy of an
      // attribute replaces an earlier one, as in the library).
      if (!strcmp(name, "dataWindow") && !strcmp(type, "box2i") && size == 16) {
        unsigned char b[16];
        if (fread(b, 1, 16, fp.get()) != 16) return true;
        ymin = le32(b + 4);
        ymax = le32(b + 12);
        haveWindow = true;
      } else if (!strcmp(name, "compression") && !strcmp(type, "compression") && size == 1) {
        const int c = getc(fp.get());
        if (c == EOF) return true;
        compression = c;
      } else if (fseeko(fp.get(), size, SEEK_CUR) != 0) {
        return true;
      }
    }
    if (multiPart) continue;
    // A single-part scanline file: one 8-byte offset per block of rows
    // follows the header, and OpenEXR sizes that table from the data window
    // before reading it.
    if (tiled || !haveWindow || ymax < ymin) return true;
    const off_t here = ftello(fp.get());
    const int64_t rows = int64_t(ymax) - ymin + 1, lines = blockLines(compression);
    const int64_t table = (rows + lines - 1) / lines * 8;
    if (here >= 0 && table > fileSize - here) {
      snprintf(msg, msgsize, "%s: %lld rows need a line offset table larger than the file", fname,
               static_cast<long long>(rows));
      return false;
    }
    return true;
  }
}
