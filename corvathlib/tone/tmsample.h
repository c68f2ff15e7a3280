// Which records of a large picture feed a sampled histogram.
//
// A reader that decodes a picture in records (strips, tiles) may build the
// tone-mapping histogram from one record in every `every`, when decoding
// them all would cost too much. Taking records at a fixed period aliases
// with pictures whose content repeats at that period (stripes as tall as a
// record, alternating dark and bright, leave one of them out entirely). So
// the records are cut into groups of `every` consecutive ones, and group g
// gives the record at phase floor(every * frac(g * phi)) within it, phi the
// golden ratio: the phases are spread evenly and independently of any
// period of the content (equidistribution of g * phi over every residue
// class of g), so each kind of content is seen in about its share. The
// records taken are in increasing order, so a reader still decodes in file
// order.
#ifndef OSTRAVUE_TMSAMPLE_H
#define OSTRAVUE_TMSAMPLE_H

#include <cstdint>

// True when record i (counted in file order from 0) is one of the sample.
// REQUIRES: i >= 0 and every < 2^32. An `every` of 1 or less takes every
// record.
inline bool tmSampleRecord(int64_t i, int64_t every) {
  if (every <= 1) return true;
  const uint64_t e = static_cast<uint64_t>(every), g = static_cast<uint64_t>(i) / e;
  // frac(g * phi) in 32-bit fixed point: 2^64 / phi, multiplied modulo 2^64.
  const uint64_t frac = (g * 0x9E3779B97F4A7C15ull) >> 32;
  return static_cast<uint64_t>(i) % e == (frac * e) >> 32;
}

#endif
