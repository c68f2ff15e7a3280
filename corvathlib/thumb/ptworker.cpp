/*
 * Carries thumbnail jobs and their results over file descriptors, and renders them on the worker's
 * side. PTserveRequests loops over read, render and reply, reusing one record. The sender's
 * PTwriteRequest and PTreadReply mirror the worker's PTreadRequest and PTwriteReply, so the two
 * halves of each pair must change together. Nothing in the stream marks where a message starts, so
 * after a failed read or write the position is lost and the descriptor cannot be used for further
 * messages.
 */
#include "thumb/ptworker.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/precfile.h"
#include "files/pfiles.h"
#include "thumb/pthumbsheet.h"

namespace {

constexpr int32_t kMaxString = 4095;

// A pipe may take fewer bytes than offered, so this loops until all n are written; a return of 0
// counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const void *p, size_t n) {
  const auto *c = static_cast<const char *>(p);
  while (n > 0) {
    const ssize_t w = write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w, n -= static_cast<size_t>(w);
  }
  return true;
}

// End of input also gives false, even after some bytes have arrived, so p may then be partly
// filled.
bool ReadAll(int fd, void *p, size_t n) {
  auto *c = static_cast<char *>(p);
  while (n > 0) {
    const ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r, n -= static_cast<size_t>(r);
  }
  return true;
}

// A null s is sent as an empty string. An overlong one is refused before anything is appended to
// out.
bool WriteString(std::string *out, const char *s) {
  const std::string v = s ? s : "";
  if (v.size() > size_t(kMaxString)) return false;
  const int32_t n = static_cast<int32_t>(v.size());
  out->append(reinterpret_cast<const char *>(&n), sizeof n);
  out->append(v);
  return true;
}

bool ReadString(int fd, std::string *s) {
  int32_t n;
  // The length is checked before the string is sized, so a garbled count cannot cause a huge
  // allocation.
  if (!ReadAll(fd, &n, sizeof n) || n < 0 || n > kMaxString) return false;
  s->assign(size_t(n), '\0');
  return n == 0 || ReadAll(fd, s->data(), size_t(n));
}

long IntField(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  return f.GetNV() > 0 ? f.GetInt(0) : 0;
}

}  // namespace

PTWStatus PTrender(const DBRecord &rec, _ImgStruct *out) {
  *out = _ImgStruct{};
  _ImgReader *ir = PopenImageD(rec, true);
  if (!ir) {
    // Found but not readable as a picture, or not found at all.
    char path[PFILE_MAXPATH];
    return PcurrentFile(path, sizeof path, rec) && PhashFile(nullptr, nullptr, path) ? PTWunreadable
                                                                                     : PTWmissing;
  }
  out->xres = out->yres = PThumbCell;
  out->csp = &ICS_sRGB;
  const bool ok = PrenderImageR(out, ir, 1) != 0;
  ir->ri->Close(ir);
  if (ok) return PTWrendered;
  PfreeImage(out);
  *out = _ImgStruct{};
  return PTWunreadable;
}

bool PTwriteRequest(int fd, const DBRecord &rec) {
  const DBField &locs = PDBgetField(rec, PDBFlocation);
  // Locations past the limit are dropped here, because PTreadRequest rejects a larger count.
  const int32_t nloc = locs.GetNV() < PFILE_MAXLOCATIONS ? locs.GetNV() : PFILE_MAXLOCATIONS;
  const int32_t head[3] = {static_cast<int32_t>(IntField(rec, PDBFnbytes)),
                           static_cast<int32_t>(IntField(rec, PDBFhashval)), nloc};
  // The message is gathered in memory first, so a string that is too long fails before any byte
  // reaches the pipe.
  std::string msg(reinterpret_cast<const char *>(head), sizeof head);
  for (int i = 0; i < nloc; i++)
    if (!WriteString(&msg, locs.GetString(i))) return false;
  if (!WriteString(&msg, PDBgetField(rec, PDBFfile).GetString(0))) return false;
  return WriteAll(fd, msg.data(), msg.size());
}

bool PTreadRequest(int fd, DBRecord *rec) {
  int32_t head[3];
  if (!ReadAll(fd, head, sizeof head) || head[2] < 0 || head[2] > PFILE_MAXLOCATIONS) return false;
  rec->Init(&PDBFInfo);
  std::vector<std::string> locs(static_cast<size_t>(head[2]));
  for (std::string &l : locs)
    if (!ReadString(fd, &l)) return false;
  if (!locs.empty()) {
    // v points into the strings of locs, which must stay unchanged until Set has run.
    std::vector<const char *> v;
    for (const std::string &l : locs) v.push_back(l.c_str());
    DBField f;
    f.Set(v.data(), int(v.size()));
    rec->SetField(PDBFlocation, f);
  }
  std::string s;
  if (!ReadString(fd, &s)) return false;
  if (!s.empty()) rec->SetField(PDBFfile, s.c_str());
  if (head[0] > 0) rec->SetField(PDBFnbytes, long(head[0]));
  // A hash may be negative, so only 0 means absent, whereas a byte count must be positive.
  if (head[1] != 0) rec->SetField(PDBFhashval, long(head[1]));
  return true;
}

bool PTwriteReply(int fd, PTWStatus status, const _ImgStruct *im) {
  // A rendered status without pixels goes out as unreadable, so the reader never waits for rows
  // that will not come.
  const bool pic = status == PTWrendered && im && im->img;
  const int32_t head[3] = {pic ? 0 : (status == PTWrendered ? PTWunreadable : status),
                           pic ? im->xres : 0, pic ? im->yres : 0};
  if (!WriteAll(fd, head, sizeof head)) return false;
  // Rows go out without padding: 100 pixels make 300 bytes, whatever rowsize is.
  for (int y = 0; pic && y < im->yres; y++)
    if (!WriteAll(fd, im->img + static_cast<size_t>(y) * im->rowsize,
                  static_cast<size_t>(im->xres) * 3))
      return false;
  return true;
}

PTWStatus PTreadReply(int fd, _ImgStruct *img) {
  *img = _ImgStruct{};
  int32_t head[3];
  if (!ReadAll(fd, head, sizeof head)) return PTWbroken;
  if (head[0] == PTWmissing || head[0] == PTWunreadable) return PTWStatus(head[0]);
  if (head[0] != PTWrendered) return PTWbroken;
  img->xres = head[1];
  img->yres = head[2];
  img->csp = &ICS_sRGB;
  // The size is checked before PnewImage allocates by it.
  if (img->xres < 1 || img->yres < 1 || img->xres > PThumbCell || img->yres > PThumbCell ||
      !PnewImage(img, 0)) {
    *img = _ImgStruct{};
    return PTWbroken;
  }
  for (int y = 0; y < img->yres; y++)
    if (!ReadAll(fd, img->img + static_cast<size_t>(y) * img->rowsize,
                 static_cast<size_t>(img->xres) * 3)) {
      PfreeImage(img);
      *img = _ImgStruct{};
      return PTWbroken;
    }
  return PTWrendered;
}

int PTserveRequests(int in, int out) {
  int served = 0;
  DBRecord rec(&PDBFInfo);
  // A malformed request ends the loop just as the end of input does.
  while (PTreadRequest(in, &rec)) {
    _ImgStruct im{};
    const PTWStatus st = PTrender(rec, &im);
    const bool ok = PTwriteReply(out, st, &im);
    PfreeImage(&im);
    if (!ok) break;
    served++;
  }
  return served;
}
