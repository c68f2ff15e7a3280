#include "image/formats/exr/exrheader.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct FileCloser {
  void operator()(FILE *fp) const { fclose(fp); }
};

// Reads a NUL-terminated word of at most max characters; false at the end
// of the file or when the word is longer.
bool readWord(FILE *fp, char *out, int max) {
  for (int i = 0; i <= max; i++) {
    const int c = getc(fp);
    if (c == EOF) return false;
    out[i] = static_cast<char>(c);
    if (c == 0) return true;
  }
  return false;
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
  const bool longNames = head[5] & 0x04;  // version flag 0x400
  const bool multiPart = head[5] & 0x10;  // version flag 0x1000
  const int maxName = longNames ? 255 : 31;
  char name[256], type[256];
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
      const int32_t size = static_cast<int32_t>(uint32_t(sz[0]) | uint32_t(sz[1]) << 8 |
                                                uint32_t(sz[2]) << 16 | uint32_t(sz[3]) << 24);
      const off_t here = ftello(fp.get());
      if (size < 0 || here < 0) return true;
      if (size > fileSize - here) {
        snprintf(msg, msgsize, "%s: attribute \"%s\" claims %d bytes, more than the file holds",
                 fname, name, size);
        return false;
      }
      if (fseeko(fp.get(), size, SEEK_CUR) != 0) return true;
    }
    if (!multiPart) return true;
  }
}
