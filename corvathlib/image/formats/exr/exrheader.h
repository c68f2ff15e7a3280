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
// file's line offset table from the data window likewise. Files whose
// attributes claim more bytes than the file holds, and single-part scanline
// files whose offset table cannot fit in the file, are refused here instead.
#ifndef OSTRAVUE_EXRHEADER_H
#define OSTRAVUE_EXRHEADER_H

#include <cstddef>

// false when fname is an OpenEXR file with an attribute larger than the rest
// of the file, or a line offset table that cannot fit, with the reason in
// msg. true otherwise (including files that
// are not OpenEXR at all, or whose header is damaged in another way: the
// library reports those).
bool ExrCheckHeader(const char *fname, char *msg, size_t msgsize);

#endif
