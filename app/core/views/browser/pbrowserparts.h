// What the files of the browser share: its colours and small helpers.
#ifndef OSTRAVUE_PBROWSERPARTS_H
#define OSTRAVUE_PBROWSERPARTS_H

#include <chrono>
#include <string>

#include "catalog/ostravue.h"
#include "core/views/browser/pbrowser.h"
#include "db/dbrecord.h"
#include "display/porient.h"

namespace browserparts {

constexpr int kL = PBrowser::kLabelHeight;
constexpr int kPreviewSize = 320;
constexpr PColor kShadow{0, 0, 0x4000};
constexpr PColor kFaceSelected{0xB000, 0xD800, 0xFFFF};
constexpr PColor kFace{0xF000, 0xF000, 0xF000};
constexpr PColor kInsertMark{0x4000, 0x4000, 0xFFFF};
constexpr PColor kHeaderFace{0xE000, 0xE000, 0xE000};

inline double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int CeilDiv(int a, int b) {
  return b > 0 ? (a + b - 1) / b : 0;
}

inline int OrientFlags(const DBRecord &rec) {
  POrient o(&rec);
  return (o.hflip ? 1 : 0) | (o.vflip ? 2 : 0) | (o.xyswap ? 4 : 0);
}

inline const char *FirstString(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  return f.GetNV() > 0 ? f.GetString(0) : nullptr;
}

// Text cut to at most n characters (bytes of UTF-8, never inside a
// character).
inline std::string Cut(const char *s, int n) {
  std::string t = s ? s : "";
  if (int(t.size()) <= n) return t;
  int k = n;
  while (k > 0 && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) --k;
  return t.substr(0, k);
}

}  // namespace browserparts

#endif
