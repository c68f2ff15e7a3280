// The browser's preview: a record's large picture and its fields while the
// button is held.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "core/views/browser/pbrowser.h"
#include "core/views/browser/pbrowserparts.h"
#include "display/porient.h"
#include "thumb/pthumb.h"

using namespace browserparts;

// ---------------------------------------------------------------- preview

const char *PBrowser::FieldText(const DBRecord &rec, int fid, char *buf, int len) {
  // Gives an empty string, not null, when there is no buffer or the formatter has nothing, so
  // callers can test the first character. The result may point into buf and is then good only
  // until buf is used again.
  const char *s = buf && len > 0 ? rec.FormatField(fid, buf, len) : nullptr;
  return s ? s : "";
}

// Builds the text as lines that each end in a newline, which FocusThumb counts to size its box.
// Both helpers below share buf, so formatted returns a string of its own that outlives the next
// use.
std::string PBrowser::FocusText(const DBRecord &rec) {
  std::string s;
  char buf[1024];
  auto line = [&](const char *fmt, const char *v) {
    if (!v || !*v) return;
    snprintf(buf, sizeof buf, fmt, v);
    s += buf;
  };
  // A catalog field as displayed; empty when it has no value or none the
  // formatter can show, which leaves its line out like a missing value.
  auto formatted = [&](PDBFieldID id) -> std::string {
    if (PDBgetField(rec, id).GetNV() <= 0) return {};
    // FormatField takes a field number of the record's own schema, so the catalog's number is
    // translated first. A record without field info uses it unchanged.
    int fid = rec.GetFieldInfo() ? rec.GetFieldInfo()->XlateID(&PDBFInfo, id) : id;
    return FieldText(rec, fid, buf, sizeof buf);
  };
  line("File '%s'\n", FirstString(rec, PDBFfile));
  line("Folder '%s'\n", FirstString(rec, PDBFlocation));
  line("Subject: %s\n", FirstString(rec, PDBFsubject));
  line("Title: %s\n", FirstString(rec, PDBFtitle));
  if (std::string d = formatted(PDBFcapdate); !d.empty()) s += "Captured " + d + "\n";
  line("Owner: %s\n", FirstString(rec, PDBFowner));
  const DBField &kw = PDBgetField(rec, PDBFkeyword);
  if (kw.GetNV() > 0) {
    s += std::string("Keywords: ") + (kw.GetString(0) ? kw.GetString(0) : "");
    // At most 16 keywords are listed, the first having been written above without a comma.
    for (int v = 1; v < std::min(kw.GetNV(), 16); ++v)
      s += std::string(", ") + (kw.GetString(v) ? kw.GetString(v) : "");
    s += "\n";
  }
  const DBField &cm = PDBgetField(rec, PDBFcomment);
  for (int v = 0; v < std::min(cm.GetNV(), 16); ++v) line("Comment: %s\n", cm.GetString(v));
  const DBField &xs = PDBgetField(rec, PDBFxsize), &ys = PDBgetField(rec, PDBFysize);
  if (xs.GetNV() > 0 && ys.GetNV() > 0) {
    snprintf(buf, sizeof buf, "%ldx%ld ", xs.GetInt(), ys.GetInt());
    s += buf;
    const char *fmt = FirstString(rec, PDBFformat);
    s += fmt && *fmt ? fmt : "image";
    const DBField &nb = PDBgetField(rec, PDBFnbytes);
    // Rounds up to whole Kbytes: 1025 bytes show as 2. An unknown size shows as 0.
    snprintf(buf, sizeof buf, " (%ld Kbytes)\n", nb.GetNV() > 0 ? (nb.GetInt() + 1023) / 1024 : 0L);
    s += buf;
  }
  const std::string et = formatted(PDBFexptime), ap = formatted(PDBFaperture);
  // Time and aperture are shown only together, and the ASA value only as an addition to them.
  if (!et.empty() && !ap.empty()) {
    std::string e = "Exposure: " + et + " @ " + ap;
    const DBField &asa = PDBgetField(rec, PDBFasa);
    if (asa.GetNV() > 0) {
      snprintf(buf, sizeof buf, ", ASA %.0f", double(asa.GetFloat()));
      e += buf;
    }
    s += e + "\n";
  }
  const DBField &fl = PDBgetField(rec, PDBFflash);
  // The white balance is considered only when the flash value is missing or zero.
  if (fl.GetNV() > 0 && fl.GetInt() != 0) {
    if (std::string f = formatted(PDBFflash); !f.empty()) s += "Flash " + f + "\n";
  } else if (std::string w = formatted(PDBFwhitebal); !w.empty()) {
    s += "White balance " + w + "\n";
  }
  return s;
}

// Draws a box over the pane, waits in here until the button is released or the time is up, then
// redraws the browser. A bad index or a missing window or context does nothing.
void PBrowser::FocusThumb(int i) {
  PWindow *w = GetWindow();
  if (!w || !pcont || i < 0 || i >= ListSize()) return;
  const DBRecord &rec = pcont->rdisp[i];
  std::string text = FocusText(rec);
  // One more than the newlines, which leaves a spare line below the text.
  int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
  _ImgStruct big{};
  // With tnDenom 1 no picture is fetched. As when the fetch yields no pixels, its size then counts
  // as 0 and the box holds only the text.
  if (tnDenom != 1) {
    big.xres = big.yres = kPreviewSize;
    big.csp = &ICS_sRGB;
    tnMgr().GetThumbnail(&big, rec);
  }
  const int f = OrientFlags(rec);
  // Flag 4 swaps the axes, so a picture stored as 320 x 213 needs a space of 213 x 320.
  const int iw = big.img ? ((f & 4) ? big.yres : big.xres) : 0;
  const int ih = big.img ? ((f & 4) ? big.xres : big.yres) : 0;
  // At least 300 wide for the text, with 8 on each side. The 24 in the height are 8 above the
  // picture, 8 between picture and text and 8 below.
  const int bw = std::max(iw, 300) + 16, bh = ih + lines * kL + 24;
  // Centred on the mouse (else on the record's cell), moved inside the pane.
  PRect hitBox = CellImageBox(std::max(0, i - topleftIndex));
  int cx = tnDenom ? (hitBox.left + hitBox.right) / 2 : (extent.left + extent.right) / 2;
  int cy = tnDenom ? (hitBox.top + hitBox.bottom) / 2 : (extent.top + extent.bottom) / 2;
  if (Inside(lastClick)) cx = lastClick.h, cy = lastClick.v;
  PRect box{cy - bh / 2, cx - bw / 2, cy - bh / 2 + bh, cx - bw / 2 + bw};
  auto fit = [](int &lo, int &hi, int min, int max) {
    // Moves the box without resizing it: 80..120 in a range of 0..100 becomes 60..100. The lower
    // bound is applied last, so a box too big for the pane keeps its top left corner visible and
    // runs over at the far side.
    if (hi > max) lo -= hi - max, hi = max;
    if (lo < min) hi += min - lo, lo = min;
  };
  fit(box.left, box.right, extent.left, extent.right - kScrollWidth);
  fit(box.top, box.bottom, extent.top, extent.bottom);
  w->FillRect(box, kPWhite);
  w->FrameRect(box, 1, kPBlack);
  if (big.img) QDrawImage(w, big, box.left + (bw - iw) / 2, box.top + 8, f, box);
  PRect tr{box.top + 8 + ih + 8, box.left + 8, box.bottom - 4, box.right - 8};
  size_t at = 0;
  for (int ln = 0; at < text.size() && tr.top < tr.bottom; ++ln) {
    size_t nl = text.find('\n', at);
    w->DrawTextLine(PRect{tr.top, tr.left, tr.top + kL, tr.right}, text.substr(at, nl - at),
                    kPBlack, false);
    tr.top += kL;
    // Without a further newline, find gives npos and the rest of the text is the last line.
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  // The pixels have been drawn by now, so they need not be held during the wait.
  PfreeImage(&big);
  // Shown while the button is held, at most 30 seconds.
  const double until = Now() + 30;
  while (gPlatform && gPlatform->StillDown() && Now() < until) gPlatform->ProcessEvents(0.05);
  Redisplay();
}
