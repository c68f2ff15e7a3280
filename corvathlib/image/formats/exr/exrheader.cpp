#include "image/formats/exr/exrheader.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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

// Upper bound of the ratio of a block's pixel data to its stored size, for
// each compression method, with a wide margin: raw data as it is; runs of
// at most 128 bytes in 2 (RLE); deflate (ZIP, and PXR24's 24-bit floats) at
// most about 1032 to 1; PIZ's Huffman runs of at most 256 values of 16 bits
// in a few bits and a byte; B44's 4 x 4 halves in at least 3 bytes. The
// lossy DCT methods store a flat 8 x 8 block's one coefficient deflated
// again, so they get a bound of their own.
int64_t maxRatio(int compression) {
  switch (compression) {
    case 0:  // none
      return 1;
    case 1:  // RLE
      return 256;
    case 6:  // B44
    case 7:  // B44A
      return 64;
    case 8:  // DWAA
    case 9:  // DWAB
      return int64_t(1) << 20;
    default:  // ZIPS, ZIP, PIZ, PXR24 and unknown methods (the library refuses those)
      return 2048;
  }
}

// More than any file holds: counts stop growing there.
constexpr int64_t HUGE_BYTES = int64_t(1) << 50;

// Bytes of pixel data of one block of w x lines pixels of the channels in a
// "chlist" value (name NUL, int32 type, 4 bytes, int32 x and y sampling; a
// NUL ends the list), counted low where sampling makes it uneven. 0 when the
// list cannot be read (the library reports that).
int64_t blockBytes(const unsigned char *list, size_t size, int64_t w, int64_t lines) {
  int64_t bytes = 0;
  size_t at = 0;
  while (at < size && list[at] != 0) {
    while (at < size && list[at] != 0) at++;  // the name
    at++;
    if (at + 16 > size) return 0;
    const int32_t type = le32(list + at), xs = le32(list + at + 8), ys = le32(list + at + 12);
    at += 16;
    const int64_t size1 = type == 1 ? 2 : (type == 0 || type == 2) ? 4 : 0;
    if (xs < 1 || ys < 1) continue;
    const int64_t across = w / xs, down = lines / ys;
    if (across > 0 && down > HUGE_BYTES / across) return HUGE_BYTES;
    bytes += size1 * across * down;
    if (bytes > HUGE_BYTES) return HUGE_BYTES;
  }
  return bytes;
}

// Bytes of a block larger than the picture (tiles are) that a file may ask
// for whatever its size.
constexpr int64_t BLOCK_ALLOWANCE = 16 << 20;

// The largest channel list read: real files name a few channels.
constexpr int32_t MAX_CHLIST = 1 << 20;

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
  const bool multiPart = head[5] & 0x10;  // version flag 0x1000
  const int maxName = 255;                // the library reads names this long whatever the flag
  char name[258], type[258];
  // Parts, each a list of attributes ended by an empty name; a multi-part
  // file ends its list of parts with an empty header.
  for (int part = 0;; part++) {
    bool haveWindow = false, tiledesc = false;
    int32_t xmin = 0, xmax = -1, ymin = 0, ymax = -1;
    uint32_t tileW = 0, tileH = 0;
    int compression = 0;
    std::vector<unsigned char> chlist;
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
      // The values that size the library's buffers and offset table (a
      // later copy of an attribute replaces an earlier one, as in the
      // library).
      if (!strcmp(name, "dataWindow") && !strcmp(type, "box2i") && size == 16) {
        unsigned char b[16];
        if (fread(b, 1, 16, fp.get()) != 16) return true;
        xmin = le32(b);
        ymin = le32(b + 4);
        xmax = le32(b + 8);
        ymax = le32(b + 12);
        haveWindow = true;
      } else if (!strcmp(name, "channels") && !strcmp(type, "chlist") && size <= MAX_CHLIST) {
        chlist.resize(size_t(size));
        if (size > 0 && fread(chlist.data(), 1, size_t(size), fp.get()) != size_t(size))
          return true;
      } else if (!strcmp(name, "tiles") && !strcmp(type, "tiledesc") && size == 9) {
        unsigned char b[9];
        if (fread(b, 1, 9, fp.get()) != 9) return true;
        tileW = uint32_t(le32(b));
        tileH = uint32_t(le32(b + 4));
        tiledesc = true;
      } else if (!strcmp(name, "compression") && !strcmp(type, "compression") && size == 1) {
        const int c = getc(fp.get());
        if (c == EOF) return true;
        compression = c;
      } else if (fseeko(fp.get(), size, SEEK_CUR) != 0) {
        return true;
      }
    }
    if (!haveWindow || ymax < ymin || xmax < xmin) {
      if (multiPart) continue;
      return true;
    }
    const int64_t w = int64_t(xmax) - xmin + 1, rows = int64_t(ymax) - ymin + 1;
    // The library allocates buffers for a block of pixels (a tile, and a
    // row of tiles, in a tiled file) before it reads any. The part of a
    // block inside the data window must be one the file could store; the
    // whole block (a tile may be larger than the picture) no larger than
    // that or a small allowance; a row of blocks no larger than any reader
    // takes.
    const bool tiles = (tiled || multiPart) && tiledesc && tileW > 0 && tileH > 0;
    const int64_t lines = tiles ? int64_t(tileH) : blockLines(compression);
    const int64_t bw = tiles ? int64_t(tileW) : w;
    const int64_t stored =
        blockBytes(chlist.data(), chlist.size(), bw < w ? bw : w, lines < rows ? lines : rows);
    const int64_t whole = blockBytes(chlist.data(), chlist.size(), bw, lines);
    const int64_t row = blockBytes(chlist.data(), chlist.size(), w, lines);
    const int64_t ratio = maxRatio(compression);
    const int64_t room = fileSize < HUGE_BYTES / ratio ? fileSize * ratio : HUGE_BYTES;
    if (stored > room || whole > (room > BLOCK_ALLOWANCE ? room : BLOCK_ALLOWANCE) ||
        row > EXR_MAX_BLOCK_BYTES) {
      snprintf(msg, msgsize,
               "%s: a block of %lld x %lld pixels (%lld bytes) cannot be stored in a file of "
               "%lld bytes",
               fname, static_cast<long long>(bw), static_cast<long long>(lines),
               static_cast<long long>(whole), static_cast<long long>(fileSize));
      return false;
    }
    if (multiPart) continue;
    // A single-part file: one 8-byte offset per block of rows (per tile of
    // the full-resolution level, in a tiled file) follows the header, and
    // OpenEXR sizes that table from the data window before reading it.
    if (tiled && !tiles) return true;
    const off_t here = ftello(fp.get());
    const int64_t across = tiles ? (w + bw - 1) / bw : 1, down = (rows + lines - 1) / lines;
    const int64_t slots = here >= 0 ? (fileSize - here) / 8 : HUGE_BYTES;  // offsets the rest holds
    if (down > slots || across > slots / down) {
      snprintf(msg, msgsize, "%s: %lld rows need a line offset table larger than the file", fname,
               static_cast<long long>(rows));
      return false;
    }
    return true;
  }
}
