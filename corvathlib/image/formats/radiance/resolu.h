// The resolution line of a Radiance picture: two axis specifications such as
// "-Y 480 +X 640". The axis named first is the major one (scanlines run along
// the other); "-" before Y stores rows from the top, "+" before X pixels
// from the left.
#ifndef OSTRAVUE_RESOLU_H
#define OSTRAVUE_RESOLU_H

#include <cstdio>

// Orientation bits.
enum { XDECR = 1, YDECR = 2, YMAJOR = 4 };

// Largest count accepted for either axis. It keeps every size derived from a
// resolution line (buffers, pixel counts, offsets) far from overflow.
constexpr int RESOLU_MAXCOUNT = 1 << 24;

struct RESOLU {
  int or_;     // orientation bits
  int xr, yr;  // width and height of the picture
};

// Scanline length and count of a resolution.
inline int scanlen(const RESOLU &rs) {
  return (rs.or_ & YMAJOR) ? rs.xr : rs.yr;
}
inline int numscans(const RESOLU &rs) {
  return (rs.or_ & YMAJOR) ? rs.yr : rs.xr;
}

// Longest resolution line with its newline, and a buffer that holds one.
enum { RESOLU_LINELEN = 32 };

// Parses a resolution line; 1 on success, 0 when buf is null, lacks an X or
// a Y, or a count is not a positive number up to RESOLU_MAXCOUNT.
int str2resolu(RESOLU *rs, const char *buf);

// Formats rs into buf (at least RESOLU_LINELEN characters) with a newline; returns buf.
char *resolu2str(char *buf, const RESOLU *rs);

// Reads one line of at most 31 characters and parses it:
// stores the scanline length in *sxp and the scanline count in *syp and
// returns the orientation bits, or -1 on failure.
int fgetresolu(int *sxp, int *syp, FILE *fp);

#endif
