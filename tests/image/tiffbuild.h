// A small builder of TIFF directory structures for tests: directories with
// entries of any type, in either byte order, chained or linked as
// sub-directories, plus raw blobs (such as an embedded JPEG) placed after
// them. Bytes come out exactly as a TIFF reader expects them, so tests can
// also corrupt any field afterwards.
#ifndef OSTRAVUE_TESTS_TIFFBUILD_H
#define OSTRAVUE_TESTS_TIFFBUILD_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tiffbuild {

// Collects directories, their entries and blobs in memory, then serialises them into one TIFF byte
// string. Callers get indexes from the adding methods and use those in later calls; links and blob
// references stay as indexes until output. Layout then turns them into absolute offsets, and Build
// writes the bytes in that same order, so the two must agree on every size. Entries are written in
// the order they were added, without sorting by tag, and indexes are not range-checked.
class Builder {
 public:
  explicit Builder(bool little_endian) : ii_(little_endian) {}

  // A new directory; chained ones follow each other in the IFD chain, the
  // others are reached only through Link entries.
  int AddIfd(bool chained = true) {
    ifds_.push_back({});
    ifds_.back().chained = chained;
    return static_cast<int>(ifds_.size()) - 1;
  }
  void Ascii(int ifd, uint16_t tag, const std::string &s) {
    std::vector<uint8_t> d(s.begin(), s.end());
    // The terminating NUL is part of the count: "abc" has count 4 and fits inline, while "abcd"
    // has count 5 and goes out of line.
    d.push_back(0);
    Add(ifd, tag, 2, static_cast<uint32_t>(d.size()), d);
  }
  void Bytes(int ifd, uint16_t tag, uint16_t type, const std::vector<uint8_t> &d) {
    // The count is the byte length, which suits one-byte types; the bytes are copied without any
    // swapping.
    Add(ifd, tag, type, static_cast<uint32_t>(d.size()), d);
  }
  void Short(int ifd, uint16_t tag, std::vector<uint16_t> v, uint16_t type = 3) {
    std::vector<uint8_t> d;
    for (uint16_t x : v) Put(d, x, 2);
    Add(ifd, tag, type, static_cast<uint32_t>(v.size()), d);
  }
  void Long(int ifd, uint16_t tag, std::vector<uint32_t> v, uint16_t type = 4) {
    std::vector<uint8_t> d;
    for (uint32_t x : v) Put(d, x, 4);
    Add(ifd, tag, type, static_cast<uint32_t>(v.size()), d);
  }
  void Rational(int ifd, uint16_t tag, uint32_t num, uint32_t den, uint16_t type = 5) {
    std::vector<uint8_t> d;
    Put(d, num, 4);
    Put(d, den, 4);
    Add(ifd, tag, type, 1, d);
  }
  void Float(int ifd, uint16_t tag, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    // Type 11 is FLOAT; passing the bit pattern through Long gives it the file's byte order.
    Long(ifd, tag, {w}, 11);
  }
  void Double(int ifd, uint16_t tag, double v) {
    uint64_t w;
    std::memcpy(&w, &v, 8);
    std::vector<uint8_t> d;
    // Put handles at most 32 bits, so the halves are ordered here: low word first for
    // little-endian, high word first for big-endian. For 1.0 the big-endian bytes start 3F F0.
    Put(d, ii_ ? static_cast<uint32_t>(w) : static_cast<uint32_t>(w >> 32), 4);
    Put(d, ii_ ? static_cast<uint32_t>(w >> 32) : static_cast<uint32_t>(w), 4);
    Add(ifd, tag, 12, 1, d);
  }
  // An entry with arbitrary type, count and raw 4-byte value field.
  void Raw(int ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
    Entry e{tag, type, count, {}, -1, -1, true, field};
    ifds_[ifd].entries.push_back(e);
  }
  // A LONG entry holding the offset of directory target.
  void Link(int ifd, uint16_t tag, int target) {
    // The target is resolved during Build, so it may be added after this call but must exist by
    // then.
    Entry e{tag, 4, 1, {}, target, -1, false, 0};
    ifds_[ifd].entries.push_back(e);
  }
  // A blob placed after all directories; LONG entry tag holds its offset.
  int Blob(const std::string &bytes) {
    blobs_.push_back(bytes);
    return static_cast<int>(blobs_.size()) - 1;
  }
  void BlobOffset(int ifd, uint16_t tag, int blob) {
    Entry e{tag, 4, 1, {}, -1, blob, false, 0};
    ifds_[ifd].entries.push_back(e);
  }
  // Overrides the next-directory offset of a directory with a raw value.
  void SetNext(int ifd, uint32_t raw) {
    ifds_[ifd].next_raw = raw;
    // A separate flag lets a raw value of 0 count as an override, which ends the chain early.
    ifds_[ifd].has_next_raw = true;
  }

  uint32_t IfdOffset(int ifd) {
    // The result holds until entries are added to an earlier directory, since those push this one
    // further back.
    Layout();
    return ifd_off_[ifd];
  }

  std::string Build() {
    Layout();
    std::vector<uint8_t> out;
    out.push_back(ii_ ? 'I' : 'M');
    out.push_back(ii_ ? 'I' : 'M');
    Put(out, 42, 2);
    // With no directories the offset is 0, and ifd_off_, then empty, is not indexed.
    Put(out, ifds_.empty() ? 0 : ifd_off_[FirstChained()], 4);
    for (size_t i = 0; i < ifds_.size(); ++i) {
      const Ifd &d = ifds_[i];
      Put(out, static_cast<uint32_t>(d.entries.size()), 2);
      for (size_t k = 0; k < d.entries.size(); ++k) {
        const Entry &e = d.entries[k];
        Put(out, e.tag, 2);
        Put(out, e.type, 2);
        Put(out, e.count, 4);
        if (e.raw) {
          Put(out, e.field, 4);
        } else if (e.link >= 0) {
          Put(out, ifd_off_[e.link], 4);
        } else if (e.blob >= 0) {
          Put(out, blob_off_[e.blob], 4);
        } else if (e.data.size() <= 4) {
          std::vector<uint8_t> f = e.data;
          // Short values sit at the start of the field in either byte order, padded with zeros: a
          // big-endian SHORT 5 becomes 00 05 00 00.
          f.resize(4, 0);
          out.insert(out.end(), f.begin(), f.end());
        } else {
          Put(out, data_off_[i][k], 4);
        }
      }
      Put(out, NextOf(i), 4);
      // Out-of-line data follows its own directory in entry order; this condition and the padding
      // must match Layout, or later offsets point to the wrong bytes.
      for (const Entry &e : d.entries)
        if (!e.raw && e.link < 0 && e.blob < 0 && e.data.size() > 4) {
          out.insert(out.end(), e.data.begin(), e.data.end());
          if (e.data.size() & 1) out.push_back(0);
        }
    }
    for (const std::string &b : blobs_) out.insert(out.end(), b.begin(), b.end());
    return std::string(out.begin(), out.end());
  }

 private:
  struct Entry {
    // Entries are built by position, so the field order matters. A link or blob of -1 means none.
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;
    int link, blob;
    bool raw;
    uint32_t field;
  };
  struct Ifd {
    std::vector<Entry> entries;
    bool chained = true;
    bool has_next_raw = false;
    uint32_t next_raw = 0;
  };

  void Add(int ifd, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> d) {
    ifds_[ifd].entries.push_back(Entry{tag, type, count, std::move(d), -1, -1, false, 0});
  }
  void Put(std::vector<uint8_t> &d, uint32_t v, int n) const {
    for (int i = 0; i < n; ++i) {
      // For 42 in two bytes this gives 2A 00 little-endian and 00 2A big-endian.
      int shift = ii_ ? 8 * i : 8 * (n - 1 - i);
      d.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  int FirstChained() const {
    for (size_t i = 0; i < ifds_.size(); ++i)
      if (ifds_[i].chained) return static_cast<int>(i);
    // When no directory is chained, the header points at directory 0.
    return 0;
  }
  uint32_t NextOf(size_t i) const {
    if (ifds_[i].has_next_raw) return ifds_[i].next_raw;
    if (!ifds_[i].chained) return 0;
    // Unchained directories are skipped: with 0 and 2 chained and 1 not, directory 0 points to 2.
    for (size_t j = i + 1; j < ifds_.size(); ++j)
      if (ifds_[j].chained) return ifd_off_[j];
    return 0;
  }
  void Layout() {
    // The header takes 8 bytes. A first directory with one 5-byte entry starts at 8 and takes 2 +
    // 12 + 4 bytes, so its data lands at 26 and, padded to 6, ends at 32.
    uint32_t pos = 8;
    ifd_off_.assign(ifds_.size(), 0);
    data_off_.assign(ifds_.size(), {});
    for (size_t i = 0; i < ifds_.size(); ++i) {
      ifd_off_[i] = pos;
      pos += 2 + 12 * static_cast<uint32_t>(ifds_[i].entries.size()) + 4;
      data_off_[i].assign(ifds_[i].entries.size(), 0);
      for (size_t k = 0; k < ifds_[i].entries.size(); ++k) {
        const Entry &e = ifds_[i].entries[k];
        if (!e.raw && e.link < 0 && e.blob < 0 && e.data.size() > 4) {
          data_off_[i][k] = pos;
          pos += static_cast<uint32_t>((e.data.size() + 1) & ~size_t{1});
        }
      }
    }
    blob_off_.clear();
    for (const std::string &b : blobs_) {
      blob_off_.push_back(pos);
      // Blobs are packed without padding, so one after an odd-sized blob can start at an odd
      // offset.
      pos += static_cast<uint32_t>(b.size());
    }
  }

  bool ii_;
  std::vector<Ifd> ifds_;
  std::vector<std::string> blobs_;
  std::vector<uint32_t> ifd_off_, blob_off_;
  std::vector<std::vector<uint32_t>> data_off_;
};

}  // namespace tiffbuild

#endif
