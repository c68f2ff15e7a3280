/*
 * Visits the chosen records in folder order, looks up the image file of each and lets the locator,
 * or a fresh reading of the image, update the record in place. PverifyOrder drops positions
 * outside the list and sorts the rest, and PverifyRecords walks that order. Each record is copied
 * before PlocateFile can alter it, since both the fileChanged callback and the result need the old
 * state. A failed lookup ends the run only if cancelled says so.
 */
#include "core/exchange/records/precverify.h"

#include <algorithm>
#include <cstring>

#include "catalog/ostravue.h"
#include "image/imgreader.h"
#include "image/pimage.h"

namespace {

const char *Text(const DBRecord &rec, PDBFieldID id) {
  const DBField &f = PDBgetField(rec, id);
  const char *s = f.GetNV() > 0 ? f.GetString(0) : nullptr;
  return s ? s : "";
}

// Refreshes rec from its image; false when the image cannot be opened.
bool Refresh(DBRecord *rec) {
  _ImgReader *ir = PopenImageD(*rec, true);
  if (!ir) return false;
  if (ir->errCode == IREnone) PgrokImage(rec, ir);
  ir->ri->Close(ir);
  return true;
}

}  // namespace

std::vector<int> PverifyOrder(const DBRecordList &list, const std::vector<int> &which) {
  std::vector<int> order;
  if (which.empty())
    for (int i = 0; i < list.GetSize(); ++i) order.push_back(i);
  else
    for (int i : which)
      if (i >= 0 && i < list.GetSize()) order.push_back(i);
  // A record without a location compares as an empty string and so comes first; equal records keep
  // the order they were given in.
  std::stable_sort(order.begin(), order.end(), [&list](int a, int b) {
    const int c = std::strcmp(Text(list[a], PDBFlocation), Text(list[b], PDBFlocation));
    return c != 0 ? c < 0 : std::strcmp(Text(list[a], PDBFfile), Text(list[b], PDBFfile)) < 0;
  });
  return order;
}

int PverifyRecords(DBRecordList *list, const std::vector<int> &which, bool force,
                   const PVerifyCallbacks &cb, PVerifyResult *res) {
  PVerifyResult local;
  if (!res) res = &local;
  *res = PVerifyResult();
  if (!list) return 0;
  res->before.Init(list->GetFieldInfo());
  const std::vector<int> order = PverifyOrder(*list, which);
  const int count = int(order.size());
  int visited = 0;
  for (int k = 0; k < count; ++k) {
    DBRecord &rec = (*list)[order[size_t(k)]];
    const DBRecord copy = rec;
    char path[PFILE_MAXPATH + 1];
    const PLocateFileRes r = PlocateFile(path, sizeof path, &rec, cb.ask);
    ++visited;
    if (r == PLFRfail) {
      if (cb.cancelled && cb.cancelled()) {
        res->stopped = true;
        break;
      }
      continue;
    }
    bool changedFile = r == PLFRchanged;
    // An image that cannot be opened for a forced refresh is passed over
    // (without a step of progress); a record the locator moved is still
    // kept, or the catalog would never learn where its file went.
    bool passed = false;
    if (force && !changedFile) {
      if (Refresh(&rec))
        changedFile = true;
      else
        passed = true;
    }
    if (changedFile && cb.fileChanged) cb.fileChanged(copy, rec);
    // The changed flag does not imply an entry in updated: a forced refresh that yields the same
    // values sets the flag but stores no copy.
    if (r != PLFRok || changedFile) {
      res->changed = true;
      if (rec != copy) {
        res->updated.push_back(order[size_t(k)]);
        res->before.NewRecord() = copy;
      }
    }
    if (passed) continue;
    // With three records that are all found, the calls report 33, 66 and 100 per cent.
    if (cb.progress && !cb.progress((k * 100 + 100) / count)) {
      res->stopped = true;
      break;
    }
  }
  return visited;
}
