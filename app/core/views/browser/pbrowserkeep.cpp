// The browser's thumbnails following their records: when the grid's first
// record moves, and across a redisplay of a sorted list.
#include <algorithm>
#include <vector>

#include "catalog/pcontext.h"
#include "core/views/browser/pbrowser.h"

// ---------------------------------------------------------------- when the first record moves

void PBrowser::ShiftThumbs(int shift) {
  if (shift == 0) return;
  const int cells = std::min(ntrows * ntcols, int(kMaxThumbs));
  _ImgStruct moved[kMaxThumbs] = {};
  std::vector<DBRecord> movedRec(size_t(std::max(0, cells)));
  const void *movedToken[kMaxThumbs] = {};
  ABitMap movedFinal(kMaxThumbs);
  for (int k = 0; k < cells; ++k) {
    const int nk = k - shift;
    if (thumb[k].img && nk >= 0 && nk < cells) {
      moved[nk] = thumb[k];
      movedRec[size_t(nk)].Subsume(&thumbRec[k]);
      movedToken[nk] = thumbToken[k];
      movedFinal.Set(nk, thumbFinal.Check(k));
      thumb[k] = _ImgStruct{};
    }
  }
  FreeThumbs(0);
  for (int k = 0; k < cells; ++k) {
    thumb[k] = moved[k];
    thumbRec[k].Subsume(&movedRec[size_t(k)]);
    thumbToken[k] = movedToken[k];
    thumbFinal.Set(k, movedFinal.Check(k));
  }
}

// ---------------------------------------------------------------- across a sort

void PBrowser::KeepThumbs() {
  DropKept();
  kept.reserve(kMaxThumbs);  // records are not copied as it grows
  for (int k = 0; k < kMaxThumbs; ++k) {
    if (!thumb[k].img || !thumbToken[k]) continue;
    KeptThumb &t = kept.emplace_back();
    t.img = thumb[k];
    t.final = thumbFinal.Check(k);
    t.denom = tnDenom;
    t.token = thumbToken[k];
    t.rec.Subsume(&thumbRec[k]);
    thumb[k] = _ImgStruct{};
    thumbToken[k] = nullptr;
  }
}

bool PBrowser::AdoptKept(int k) {
  const DBRecord &rec = pcont->rdisp[topleftIndex + k];
  // Records keep their link info when the list moves them, so the token
  // finds the candidate; the fields decide, since the token of a record
  // freed meanwhile may have been given to another.
  const void *token = rec.LinkToken();
  if (!token) return false;
  for (KeptThumb &t : kept) {
    if (!t.img.img || t.token != token || t.denom != tnDenom) continue;
    if (t.rec.GetFieldInfo() != rec.GetFieldInfo() || !(t.rec == rec)) continue;
    FreeThumb(k);
    thumb[k] = t.img;
    t.img = _ImgStruct{};
    thumbRec[k].Subsume(&t.rec);
    thumbToken[k] = token;
    thumbFinal.Set(k, t.final);
    return true;
  }
  return false;
}

void PBrowser::DropKept() {
  for (KeptThumb &t : kept) PfreeImage(&t.img);
  kept.clear();
}

void PBrowser::RedisplaySorted() {
  KeepThumbs();
  Redisplay();
  DropKept();
}
