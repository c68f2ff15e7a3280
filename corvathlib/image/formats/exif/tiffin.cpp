/*
 * Reads TIFF directories through a seekable stream and hands out entry values in the machine's own
 * number format. A reader is opened on a file or a buffer, placed on a directory with SetIFD or
 * SeekIFD, stepped through its entries with FirstTag and NextTag, and asked for the current
 * entry's value. firstpos and tagnum locate that entry, and value reads go back to it by position,
 * so values stored elsewhere in the stream do not upset the walk. state tells whether an entry is
 * current and whether the stream is lent out.
 */
#include "image/formats/exif/tiffin.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

const int TIFFbytes_comp[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

TIFFin::TIFFin()
    : instr(), state(TIFFunknown), tifflen(0), bigendian(0), firstpos(0), ntags(0), tagnum(0) {}

TIFFin::TIFFin(const void *data, uint32_t length) : TIFFin() {
  UseBuffer(data, length);
}

TIFFin::~TIFFin() {
  Close();
}

void TIFFin::Close() {
  // Resetting a lent stream would leave the borrower with a dangling pointer, so ownership is
  // dropped instead.
  if (state == TIFFgrabbed)
    (void)instr.release();  // the borrower's ReleaseStream deletes it
  else
    instr.reset();
  state = TIFFunknown;
  firstpos = 0;
  ntags = tagnum = 0;
}

bool TIFFin::Ready() const {
  return instr != nullptr && state != TIFFgrabbed;
}

bool TIFFin::OpenFile(const char *name) {
  // The old stream goes first, so a failed open leaves nothing attached.
  Close();
  if (!name) return false;
  auto f = std::make_unique<std::ifstream>(name, std::ios::in | std::ios::binary);
  if (!f->is_open()) return false;
  instr = std::move(f);
  state = TIFFbeforeMagic;
  return check();
}

bool TIFFin::UseBuffer(const void *data, uint32_t length) {
  Close();
  if (!data || length <= 8) return false;
  instr = std::make_unique<std::istringstream>(std::string(static_cast<const char *>(data), length),
                                               std::ios::in | std::ios::binary);
  state = TIFFbeforeMagic;
  return check();
}

bool TIFFin::check() {
  if (!Ready()) return false;
  // The length must be known before seek() may be used.
  instr->clear();
  instr->seekg(0, std::ios::end);
  std::streamoff end = instr->tellg();
  if (end < 0) {
    Close();
    return false;
  }
  // Offsets in the file have 32 bits, so bytes past that limit cannot be addressed anyway.
  tifflen = end > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(end);
  char mark[2];
  bool ok = seek(0) && readBytes(mark, 2);
  if (ok && mark[0] == 'I' && mark[1] == 'I')
    bigendian = 1;
  else if (ok && mark[0] == 'M' && mark[1] == 'M')
    bigendian = 0;
  else
    ok = false;
  if (!ok || getWord(2) != 42 || !*instr) {
    Close();
    return false;
  }
  state = TIFFunknown;
  firstpos = 0;
  return true;
}

bool TIFFin::seek(uint32_t pos) {
  if (!instr || pos > tifflen) return false;
  // seekg does nothing while failbit is set from a short read. Clearing also wipes that sign of
  // failure, so callers test *instr before seeking again.
  instr->clear();
  instr->seekg(pos, std::ios::beg);
  return static_cast<bool>(*instr);
}

bool TIFFin::readBytes(void *dst, uint32_t n) {
  instr->read(static_cast<char *>(dst), n);
  return static_cast<bool>(*instr) && static_cast<uint32_t>(instr->gcount()) == n;
}

// A returned 0 may be a real value, so callers check *instr to spot a failed read. In an "II" file
// the bytes 2A 00 are taken last first and give 0x002A, which is 42.
uint32_t TIFFin::getWord(int n) {
  if (!instr || n < 1 || n > 4) return 0;
  unsigned char b[4];
  if (!readBytes(b, n)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    // "II": least significant byte first.
    unsigned char c = bigendian ? b[n - 1 - i] : b[i];
    v = (v << 8) | c;
  }
  return v;
}

// The fields change only once the count is read, so a failed jump leaves the previous directory
// selected.
bool TIFFin::enterIFD(uint32_t offset) {
  if (offset == 0 || !seek(offset)) return false;
  uint32_t n = getWord(2);
  if (!*instr) return false;
  ntags = static_cast<uint16_t>(n);
  firstpos = offset + 2;
  tagnum = 0;
  state = TIFFbeforeTag;
  return true;
}

bool TIFFin::SetIFD(int n) {
  if (!Ready() || n < 0 || !seek(4)) return false;
  uint32_t off = getWord(4);
  if (!*instr) return false;
  std::set<uint32_t> seen;
  for (int i = 0; i < n; ++i) {
    // A directory seen twice means the chain loops.
    if (off == 0 || !seen.insert(off).second || !seek(off)) return false;
    // Skips the count and the entries: a directory at 8 with 10 entries has its next offset at 8 +
    // 2 + 120 = 130. In 64 bits the sum cannot wrap.
    uint64_t next = uint64_t{off} + 2 + 12 * uint64_t{getWord(2)};
    if (!*instr || next > tifflen || !seek(static_cast<uint32_t>(next))) return false;
    off = getWord(4);
    if (!*instr) return false;
  }
  // The last offset was read but not recorded, so it needs its own loop test; 0, the end of the
  // chain, is refused by enterIFD.
  if (seen.count(off)) return false;
  return enterIFD(off);
}

bool TIFFin::SeekIFD(uint32_t offset) {
  if (!Ready()) return false;
  return enterIFD(offset);
}

int TIFFin::NextTag() {
  if (!Ready() || firstpos == 0) return 0;
  if (tagnum >= ntags) {
    state = TIFFunknown;
    return 0;
  }
  // Computed from tagnum, not from where the stream stands, so reading a value between calls does
  // no harm. With firstpos 10, the entry at index 3 is at 46.
  uint64_t pos = uint64_t{firstpos} + 12 * uint64_t{tagnum};
  if (pos > tifflen || !seek(static_cast<uint32_t>(pos))) {
    state = TIFFunknown;
    return 0;
  }
  uint32_t tag = getWord(2);
  if (!*instr) {
    state = TIFFunknown;
    return 0;
  }
  ++tagnum;
  state = TIFFafterTag;
  return static_cast<int>(tag);
}

int TIFFin::FirstTag() {
  if (!Ready()) return 0;
  tagnum = 0;
  state = TIFFunknown;
  return NextTag();
}

// A hit leaves its entry current, ready for a read. The scan moves tagnum, so a call inside a
// FirstTag/NextTag loop changes that loop's place.
bool TIFFin::FindTag(int tag) {
  if (tag <= 0) return false;
  for (int t = FirstTag(); t != 0; t = NextTag())
    if (t == tag) return true;
  return false;
}

// Seeks back to the type field by position, so it can run more than once on an entry. Types
// outside 1 to 12 become TIFFany, and the value readers give 0 for those. On success the stream
// stands at the value field, as valueStart expects.
bool TIFFin::entryHeader(TIFFdatatype *type, uint32_t *count) {
  if (!Ready() || state != TIFFafterTag || tagnum == 0) return false;
  uint64_t pos = uint64_t{firstpos} + 12 * uint64_t{tagnum - 1u} + 2;
  if (pos > tifflen || !seek(static_cast<uint32_t>(pos))) return false;
  uint32_t t = getWord(2);
  uint32_t c = getWord(4);
  if (!*instr) return false;
  *type = (t >= 1 && t <= 12) ? static_cast<TIFFdatatype>(t) : TIFFany;
  *count = c;
  return true;
}

// Positions the stream at the entry's first value: inside the value field
// when the values fit in 4 bytes, otherwise at the offset it holds.
bool TIFFin::valueStart(uint32_t count, int vsize, bool *inl) {
  *inl = uint64_t{count} * static_cast<uint64_t>(vsize) <= 4;
  if (*inl) return true;  // entryHeader left us at the value field
  // The entry's full count decides, not the number wanted: three shorts take 6 bytes and lie at
  // the offset even when one is read.
  uint32_t off = getWord(4);
  return *instr && seek(off);
}

TIFFdatatype TIFFin::EntryType() {
  TIFFdatatype t;
  uint32_t c;
  if (!entryHeader(&t, &c)) return TIFFany;
  return t;
}

int32_t TIFFin::GetInteger(int tag) {
  if (tag != 0 && !FindTag(tag)) return 0;
  TIFFdatatype t;
  uint32_t c;
  if (!entryHeader(&t, &c) || c == 0) return 0;
  int32_t v;
  switch (t) {
    case TIFFunsigned_byte:
    case TIFFsigned_byte:
    case TIFFunsigned_short:
    case TIFFsigned_short:
    case TIFFunsigned_long:
    case TIFFsigned_long: {
      int sz = TIFFbytes_comp[t];
      bool inl;
      if (!valueStart(c, sz, &inl)) return 0;
      uint32_t w = getWord(sz);
      if (!*instr) return 0;
      // getWord gives unsigned bits; narrowing restores the sign, so byte 0xFE becomes -2.
      if (t == TIFFsigned_byte)
        v = static_cast<int8_t>(w);
      else if (t == TIFFsigned_short)
        v = static_cast<int16_t>(w);
      else
        v = static_cast<int32_t>(w);
      break;
    }
    default:
      return 0;
  }
  state = TIFFunknown;
  return v;
}

double TIFFin::GetReal(int tag) {
  if (tag != 0 && !FindTag(tag)) return 0;
  TIFFdatatype t;
  uint32_t c;
  if (!entryHeader(&t, &c) || c == 0) return 0;
  // A double is wider than the 4 bytes getWord can assemble; GetData reads those.
  if (t == TIFFany || t == TIFFascii_string || t == TIFFundefined || t == TIFFdouble_float)
    return 0;
  bool inl;
  if (!valueStart(c, TIFFbytes_comp[t], &inl)) return 0;
  double v = 0;
  uint32_t w =
      getWord(t == TIFFunsigned_rational || t == TIFFsigned_rational ? 4 : TIFFbytes_comp[t]);
  switch (t) {
    case TIFFunsigned_byte:
    case TIFFunsigned_short:
    case TIFFunsigned_long:
      v = w;
      break;
    case TIFFsigned_byte:
      v = static_cast<int8_t>(w);
      break;
    case TIFFsigned_short:
      v = static_cast<int16_t>(w);
      break;
    case TIFFsigned_long:
      v = static_cast<int32_t>(w);
      break;
    case TIFFunsigned_rational: {
      uint32_t d = getWord(4);
      v = d ? static_cast<double>(w) / d : 0;
      break;
    }
    case TIFFsigned_rational: {
      int32_t d = static_cast<int32_t>(getWord(4));
      v = d ? static_cast<double>(static_cast<int32_t>(w)) / d : 0;
      break;
    }
    case TIFFsingle_float: {
      float f;
      std::memcpy(&f, &w, 4);
      v = f;
      break;
    }
    default:
      break;
  }
  state = TIFFunknown;
  return *instr ? v : 0;
}

int TIFFin::GetData(void *buffer, TIFFdatatype type, int count, int size) {
  if (!buffer || count <= 0) return 0;
  TIFFdatatype et;
  uint32_t ec;
  // Gives an empty string even when the entry is refused, for callers that ignore the result.
  if (type == TIFFascii_string) static_cast<char *>(buffer)[0] = '\0';
  if (!entryHeader(&et, &ec) || et == TIFFany) return 0;
  if (type != TIFFany && type != et) return 0;
  const bool rational = et == TIFFunsigned_rational || et == TIFFsigned_rational;
  const int natural = TIFFbytes_comp[et];
  int out = size;
  if (size == 0)
    out = rational ? 4 : natural;
  else if (rational ? (size != 4 && size != 8) : size != natural)
    return 0;
  if (et == TIFFascii_string) static_cast<char *>(buffer)[0] = '\0';

  uint32_t n = static_cast<uint32_t>(et == TIFFascii_string ? count - 1 : count);
  if (n > ec) n = ec;
  bool inl;
  if (!valueStart(ec, natural, &inl)) return 0;
  // tagnum already counts this entry, so this is where the next one starts.
  const uint32_t entryEnd = firstpos + 12u * tagnum;

  auto *dst = static_cast<unsigned char *>(buffer);
  int got;
  if (natural == 1) {
    if (n && !readBytes(dst, n)) {
      if (et == TIFFascii_string) dst[0] = '\0';
      state = TIFFunknown;
      return 0;
    }
    got = static_cast<int>(n);
    if (et == TIFFascii_string) {
      dst[n] = '\0';
      // Counting the NUL makes an empty string return 1, distinct from failure.
      ++got;
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char *p = dst + static_cast<size_t>(i) * out;
      if (rational) {
        uint32_t a = getWord(4), b = getWord(4);
        double v;
        if (et == TIFFsigned_rational)
          v = static_cast<int32_t>(b)
                  ? static_cast<double>(static_cast<int32_t>(a)) / static_cast<int32_t>(b)
                  : 0.0;
        else
          v = b ? static_cast<double>(a) / b : 0.0;
        if (out == 4) {
          float f = static_cast<float>(v);
          std::memcpy(p, &f, 4);
        } else {
          std::memcpy(p, &v, 8);
        }
      } else if (natural == 8) {
        uint32_t w1 = getWord(4), w2 = getWord(4);
        // The low half comes first in an "II" file.
        uint64_t bits = bigendian ? (uint64_t{w2} << 32 | w1) : (uint64_t{w1} << 32 | w2);
        std::memcpy(p, &bits, 8);
      } else if (natural == 4) {
        uint32_t w = getWord(4);
        std::memcpy(p, &w, 4);
      } else {
        uint16_t w = static_cast<uint16_t>(getWord(2));
        std::memcpy(p, &w, 2);
      }
      if (!*instr) {
        state = TIFFunknown;
        return 0;
      }
    }
    got = static_cast<int>(n);
  }
  // Only an inline value leaves the stream near the next entry. Either way the state leaves
  // TIFFafterTag, so another read needs a tag call first.
  if (inl && seek(entryEnd))
    state = TIFFbeforeTag;
  else
    state = TIFFunknown;
  return got;
}

bool TIFFin::GetTagValue(int tag, void *buffer, TIFFdatatype type) {
  if (!FindTag(tag)) return false;
  // The limit includes the NUL, so a buffer for ASCII needs 512 bytes.
  return GetData(buffer, type, type == TIFFascii_string ? 512 : 1, 0) > 0;
}

std::istream *TIFFin::GrabStream(uint32_t pos) {
  if (!Ready() || !seek(pos)) return nullptr;
  // Ready() is false from here, which blocks the other reads until ReleaseStream.
  state = TIFFgrabbed;
  return instr.get();
}

void TIFFin::ReleaseStream(std::istream *s) {
  if (!s) return;
  // A pointer that is no longer held here was let go by Close while lent. It must have come from
  // GrabStream, since it is deleted below.
  if (s == instr.get()) {
    if (state == TIFFgrabbed) state = TIFFunknown;
  } else {
    delete s;
  }
}
