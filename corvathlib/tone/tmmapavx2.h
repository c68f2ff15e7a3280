// Eight pixels at a time of the mapping of encoded pixels to display bytes
// (tmMapPixelsOn), with AVX2: the same table look-up, the same exact
// division by multiplication, the same bytes.
#ifndef OSTRAVUE_TMMAPAVX2_H
#define OSTRAVUE_TMMAPAVX2_H

#include <cstdint>

#include "tone/tonemap.h"

// Whether tmMapPixelsOn may take this path (default true); tests turn it off
// to compare with the scalar mapping.
extern bool tmMapVector;

struct TMmapLanes {
  const uint16_t *map;  // the mapping table, n >= 2 entries for brightnesses lo ..
  int lo, hi;           // .. hi = lo + n - 1
  uint32_t m[3];        // per channel: floor(2^36 / cdiv) + 1, each below 2^32
};

// Maps pixels [0, n) of ls (and 3 chroma bytes each from cs, unless cs is
// null) into ps as tmMapPixelsOn does, eight at a time; returns the number
// done (a multiple of eight), the rest is the caller's. ps may be cs.
// REQUIRES: tmHasAvx2().
int tmMapAvx2(const TMmapLanes &c, unsigned char *ps, const TMbright *ls, const unsigned char *cs,
              int n);

#endif
