// A look at an OpenEXR file's header before the library reads it.
//
//   magic 76 2f 31 01, version (4 bytes: number and flags)
//   attributes: name NUL, type NUL, size (int32, little endian), size bytes
//   an empty name ends the header (multi-part files: one header per part,
//   then an empty header)
//
// OpenEXR sizes (and for strings, zero-fills) an attribute's buffer from the
// size field before it finds that the file is shorter, so a few hundred
// bytes can make it allocate and touch gigabytes; it sizes a scanline
// file's line offset table from the data window likewise, and its buffers
// for a block of pixels from the data window and the channel list, before
// it reads any pixel. Files whose attributes claim more bytes than the file
// holds, files whose block of pixels (a block of rows, or a tile and a row
// of tiles) no compression could store in the file or no reader would take
// (EXR_MAX_BLOCK_BYTES), and single-part files whose offset table cannot
// fit in the file, are refused here instead.
#ifndef OSTRAVUE_EXRHEADER_H
#define OSTRAVUE_EXRHEADER_H

#include <cstddef>
#include <cstdint>

// A picture whose single block row would need more than this is refused
// rather than allocated: no real picture is that wide.
constexpr int64_t EXR_MAX_BLOCK_BYTES = int64_t(1) << 30;

// false when fname is an OpenEXR file with an attribute larger than the rest
// of the file, a block of pixels too large for the file or for any reader,
// or an offset table that cannot fit, with the reason in msg. true otherwise (including files that
// are not OpenEXR at all, or whose header is damaged in another way: the
// library reports those).
bool ExrCheckHeader(const char *fname, char *msg, size_t msgsize);

#endif
