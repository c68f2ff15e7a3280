// Opening and closing a database file, loading and writing its blocks.
#include "db/dbaccess.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "base/chain.h"
#include "base/dmessage.h"
#include "cache/cachealloc.h"

// ---------------------------------------------------------------------------
// Construction and the chain

DBAccess::DBAccess() {
  bihset.NewBitMap(DB_BLOCKHASHBITS, true);
  Recharge();
}

DBAccess::DBAccess(DBHeader *h, std::iostream *s, bool ro) : DBAccess() {
  Init(h, s, ro);
}

DBAccess::DBAccess(DBAccess *prev, int64_t pos, bool onDisk)
    : strm(prev->strm),
      hints(prev->hints),
      blockNo(prev->blockNo + 1),
      strpos(pos),
      header(prev->header) {
  if (hints) {
    if (hints->blocks.size() <= blockNo) hints->blocks.resize(blockNo + 1, nullptr);
    hints->blocks[blockNo] = this;
  }
  bihset.NewBitMap(DB_BLOCKHASHBITS, true);
  if (onDisk)
    MakeUnread();
  else
    MakeVirgin();
  if (hints) hints->Recharge();
  Recharge();
}

DBAccess::~DBAccess() {
  // Release the chain from the front, one block at a time.
  DBAccess *rest = next;
  next = nullptr;
  Reset();
  DropLookup();
  DeleteChain(rest, &DBAccess::next);
  if (hints && blockNo < hints->blocks.size() && hints->blocks[blockNo] == this) {
    hints->blocks[blockNo] = nullptr;
    while (!hints->blocks.empty() && !hints->blocks.back()) hints->blocks.pop_back();
    hints->baseValid = false;
  }
  CacheObject::tab.Charge(-static_cast<int64_t>(charged_));
}

void DBAccess::Recharge() {
  size_t held = sizeof *this + bihset.Length() / 8 + rhash.capacity() * sizeof(int32_t) +
                recChecked.capacity() / 8;
  if (hindex) held += sizeof(DBHeapIndex);
  if (vschema) held += sizeof(DBBlockSchema);
  if (partImage) held += sizeof(DBRecordBlock);
  CacheObject::tab.Charge(static_cast<int64_t>(held) - static_cast<int64_t>(charged_));
  charged_ = held;
}

void DBAccess::TakeLookup() {
  if (hindex) return;
  if (hints) {
    if (hints->lookup && hints->lookup != this) hints->lookup->DropLookup();
    hints->lookup = this;
  }
  hindex.reset(CACHE_NEW(DBHeapIndex));
  Recharge();
}

void DBAccess::DropLookup() {
  if (!hindex) return;
  hindex.reset();
  if (hints && hints->lookup == this) hints->lookup = nullptr;
  Recharge();
}

void DBHashHints::Recharge() {
  const size_t held = (slots_.capacity() + base.capacity()) * sizeof(uint64_t) +
                      blocks.capacity() * sizeof(DBAccess *);
  CacheObject::tab.Charge(static_cast<int64_t>(held) - static_cast<int64_t>(charged_));
  charged_ = held;
}

// ---------------------------------------------------------------------------
// Hints

namespace {

uint64_t HintMix(uint64_t h) {
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// The home slot of key in a table of n slots (any n), so that the table can
// be sized to its entries rather than to a power of two.
size_t HintHome(uint64_t key, size_t n) {
  return static_cast<size_t>(HintMix(key) % n);
}

}  // namespace

void DBHashHints::Grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  const size_t size = old.empty() ? 1024 : old.size() * 2;
  // The table counts against the memory budget: room is made first. A
  // table that cannot be made turns the hints off: lookups walk the chain.
  CacheObject::tab.MakeRoom(size * sizeof(uint64_t));
  if (!CACHE_ASSIGN(&slots_, size, uint64_t{0})) {
    off = true;
    used_ = 0;
    Recharge();
    return;
  }
  const size_t n = slots_.size();
  for (uint64_t e : old) {
    if (!e) continue;
    size_t i = HintHome(e >> 32, n);
    while (slots_[i]) i = i + 1 < n ? i + 1 : 0;
    slots_[i] = e;
  }
  Recharge();
}

void DBHashHints::Reserve(size_t n) {
  if (!slots_.empty() || used_ > 0) return;
  // At most 3/4 full once the n hashes are in; the table counts against
  // the memory budget, and room is made for it first.
  const size_t size = std::max<size_t>(1024, n + n / 3 + 1);
  CacheObject::tab.MakeRoom(size * sizeof(uint64_t));
  if (!CACHE_ASSIGN(&slots_, size, uint64_t{0})) off = true;
  Recharge();
}

void DBHashHints::Note(long h, uint32_t block) {
  if (h < 0) {
    off = true;
    return;
  }
  if (off || !made) return;
  if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
  if (off) return;
  const uint64_t key = static_cast<uint64_t>(h) + 1;
  const size_t n = slots_.size();
  for (size_t i = HintHome(key, n);; i = i + 1 < n ? i + 1 : 0) {
    const uint64_t e = slots_[i];
    if (!e) {
      slots_[i] = key << 32 | block;
      used_++;
      return;
    }
    if (e >> 32 == key) {
      if (static_cast<uint32_t>(e) != block) slots_[i] = key << 32 | kSeveral;
      return;
    }
  }
}

uint32_t DBHashHints::Find(long h) const {
  if (h < 0 || slots_.empty()) return kSeveral;
  const uint64_t key = static_cast<uint64_t>(h) + 1;
  const size_t n = slots_.size();
  for (size_t i = HintHome(key, n);; i = i + 1 < n ? i + 1 : 0) {
    const uint64_t e = slots_[i];
    if (!e) return kNone;
    if (e >> 32 == key) return static_cast<uint32_t>(e);
  }
}

bool DBAccess::HintsReady() {
  if (!hints || hints->off || blockNo != 0) return false;
  DBHashHints &hh = *hints;
  if (!hh.baseValid) {
    hh.base.resize(hh.blocks.size());
    int64_t at = 0;
    bool known = !hh.blocks.empty() && hh.blocks[0] == this;
    for (size_t i = 0; i < hh.blocks.size() && known; ++i) {
      const DBAccess *b = hh.blocks[i];
      hh.base[i] = at;
      if (!b || (i + 1 < hh.blocks.size() && b->next != hh.blocks[i + 1])) {
        known = false;
      } else if (b->state != DBPSerror) {
        if (b->nrused < 0 || static_cast<long>(b->rhash.size()) != b->nrused) known = false;
        at += b->nrused > 0 ? b->nrused : 0;
      }
    }
    hh.allKnown = known;
    hh.baseValid = true;
    hh.Recharge();
  }
  if (hh.allKnown && !hh.made) {
    hh.made = true;
    size_t total = 0;
    for (const DBAccess *b : hh.blocks) total += b->rhash.size();
    hh.Reserve(total);
    for (size_t i = 0; i < hh.blocks.size() && !hh.off; ++i) {
      const DBAccess *b = hh.blocks[i];
      if (b->state == DBPSerror) continue;
      for (int32_t h : b->rhash) hh.Note(h, static_cast<uint32_t>(i));
    }
  }
  return hh.allKnown && !hh.off;
}

// Gives back this block's uses and memory, writing it first if changed.
// Leaves the block object otherwise as it is.
void DBAccess::Reset() {
  while (InUse() > 0) ReleaseObject(objCache);
  if (IsResident()) FreeMemory();
}

void DBAccess::MakeVirgin() {
  Touch();
  rwidth = header ? header->GetNFields() : 0;
  // A count of 0 makes RestoreMemory build an empty image instead of reading the file, and it ends
  // the chain walk in Init.
  nrused = 0;
  nravail = rwidth > 0 ? DB_SLOTSPERBLOCK / rwidth : 64;
  bihset.ClearBitMap(false);
  rhash.clear();
}

void DBAccess::MakeUnread() {
  Touch();
  // The value -1 marks the counts as unknown, which Learn and RestoreMemory test for. The filled
  // bit set makes HashReject false for every hash, so an unread block is not skipped.
  rwidth = nrused = nravail = -1;
  bihset.ClearBitMap(true);
  rhash.clear();
}

bool DBAccess::Init(DBHeader *h, std::iostream *s, bool ro) {
  if (header && !Close()) DMESSAGE(DMCdata, "Error closing previous database");
  delete next;
  next = nullptr;
  Reset();
  state = DBPSclean;
  header = nullptr;
  strm = nullptr;
  if (!h) return false;
  int64_t hdrsiz;
  if (s) {
    hdrsiz = h->Attach(s, ro);
    if (hdrsiz <= 0) {
      h->Attach(nullptr, ro);
      return false;
    }
  } else {
    s = h->GetStream();
    hdrsiz = h->GetSize();
    if (!s || hdrsiz <= 0) return false;
  }
  header = h;
  strm = s;
  strpos = hdrsiz;
  bihset.NewBitMap(DB_BLOCKHASHBITS, true);
  hints = std::make_shared<DBHashHints>();
  hints->blocks.push_back(this);
  hints->Recharge();
  blockNo = 0;

  strm->clear();
  strm->seekg(0, std::ios::end);
  int64_t length = strm->fail() ? 0 : static_cast<int64_t>(strm->tellg());
  strm->clear();
  if (length < 0) length = 0;

  // Whole blocks are unread; the first position without a whole block is a
  // virgin block and ends the chain.
  if (hdrsiz + DB_BLOCKSIZE <= length)
    MakeUnread();
  else
    MakeVirgin();
  DBAccess *b = this;
  for (int64_t pos = hdrsiz; b->nrused != 0 && pos + DB_BLOCKSIZE < length;) {
    pos += DB_BLOCKSIZE;
    b->next = new DBAccess(b, pos, pos + DB_BLOCKSIZE <= length);
    b = b->next;
  }
  return true;
}

bool DBAccess::OK() const {
  for (const DBAccess *b = this; b; b = b->next)
    if (b->state == DBPSerror) return false;
  return header != nullptr;
}

// ---------------------------------------------------------------------------
// Loading

DBRecordBlock *DBAccess::Load() {
  // A block can fail while its image is still in memory, for example in CheckRecord, so the state
  // is tested before the image is handed out.
  if (state == DBPSerror) return nullptr;
  return static_cast<DBRecordBlock *>(GetObject());
}

void DBAccess::Unload(DBRecordBlock *rb) {
  if (rb) ReleaseObject(rb);
  Recharge();
}

void DBAccess::Fail() {
  Touch();
  state = DBPSerror;
  DropLookup();
}

bool DBAccess::ReadImage(DBRecordBlock *rb) {
  bool ok = true;
  strm->clear();
  strm->seekg(strpos);
  if (strm->fail()) {
    DMESSAGE(DMCsystem, "Cannot seek to block in database");
    ok = false;
  } else {
    strm->read(reinterpret_cast<char *>(rb), sizeof *rb);
    if (strm->gcount() != static_cast<std::streamsize>(sizeof *rb)) {
      DMESSAGE(DMCsystem, "Database block read error");
      ok = false;
    }
  }
  strm->clear();
  if (ok && rb->IsSwapped() != header->NeedByteSwap())
    DMESSAGE(DMCwarning, "Unexpected byte swap in database block");
  if (ok && rb->IsSwapped() && !rb->SwapBlock()) {
    DMESSAGE(DMCdata, "Could not swap bytes in database block");
    ok = false;
  }
  return ok;
}

bool DBAccess::RestoreMemory() {
  if (IsResident()) return state != DBPSerror;
  // Sticky: a block that failed is not read again, so that a failed write
  // cannot be hidden by reloading the old image.
  if (state == DBPSerror || !header || !strm) return false;
  auto *rb =
      static_cast<DBRecordBlock *>(CacheMalloc(sizeof(DBRecordBlock), __FILE_NAME__, __LINE__));
  if (!rb) return false;
  const bool wasUnknown = nrused < 0;
  const bool fresh = nrused == 0;
  bool ok = true;
  if (fresh) {
    rb->Init();
  } else {
    ok = ReadImage(rb);
    if (ok && wasUnknown && !rb->Consistent(header)) {
      DMESSAGE(DMCdata, "Corrupted database disk block");
      ok = false;
    }
    // A block read before was consistent then and holds the records counted
    // since; the header members are checked now, the records as they are used.
    if (ok && !wasUnknown &&
        (!rb->BlockOK() || rb->nfields != rwidth || rb->nrecords != nrused ||
         rb->nfields > header->GetNFields())) {
      DMESSAGE(DMCdata, "Corrupted database disk block");
      ok = false;
    }
  }
  if (!ok) {
    free(rb);
    MakeUnread();
    Fail();
    return false;
  }
  objCache = rb;
  objSize = sizeof *rb;
  // A fresh image is not on disk (or not as it is now): it is written whole.
  dirty = fresh ? kAllDirty : 0;
  // The estimate of unreferenced bytes outlives the image: a block read
  // again is what was last written (or read) of it. Only a block read for
  // the first time is measured when it matters.
  if (fresh)
    garbage = 0;
  else if (wasUnknown)
    garbage = -1;
  if (hints) hints->resident++;
  checked = wasUnknown || nrused == 0;
  checkFrom = checked ? rb->nrecords : 0;
  if (!checked) {
    recChecked.assign(nrused, false);
    if (!vschema) vschema.reset(new DBBlockSchema);
    DBRecordBlock::MakeSchema(header, vschema.get());
  }
  if (rb->nfields == 0) {
    MakeVirgin();
    rhash.clear();
  } else {
    rwidth = rb->nfields;
    nrused = rb->nrecords;
    nravail = rb->NRecordsFree();
    Touch();
  }
  state = DBPSclean;
  if (hindex) hindex->Invalidate();
  if (wasUnknown) IndexRecords(rb);
  return true;
}

bool DBAccess::CheckRecord(DBRecordBlock *rb, int r) {
  if (state == DBPSerror) return false;
  // An index out of range passes here; View then rejects it when GetRecordB gives no slots.
  if (checked || r < 0 || r >= static_cast<int>(recChecked.size()) || recChecked[r]) return true;
  if (!rb->RecordConsistent(r, vschema.get())) {
    DMESSAGE(DMCdata, "Corrupted database disk block");
    Fail();
    return false;
  }
  recChecked[r] = true;
  return true;
}

bool DBAccess::CheckAll(DBRecordBlock *rb) {
  if (state == DBPSerror) return false;
  if (checked) return true;
  if (!rb->Consistent(header)) {
    DMESSAGE(DMCdata, "Corrupted database disk block");
    Fail();
    return false;
  }
  checked = true;
  checkFrom = rb->nrecords;
  recChecked.clear();
  return true;
}

DBAccess::PartResult DBAccess::ReadRecordPart(int r, DBRecordBlock *img) {
  // The file must hold the current content in native order, and the known width and count are
  // needed to find the record's slots.
  if (IsResident() || state != DBPSclean || !header || !strm || header->NeedByteSwap() ||
      nrused <= 0 || r < 0 || r >= nrused || rwidth <= 0)
    return kPartUnavailable;
  auto readAt = [&](int64_t offset, char *to, int64_t n) {
    strm->clear();
    strm->seekg(strpos + offset);
    if (!strm->fail()) strm->read(to, n);
    const bool ok = !strm->fail() && strm->gcount() == static_cast<std::streamsize>(n);
    strm->clear();
    return ok;
  };
  constexpr int kHeaderBytes = offsetof(DBRecordBlock, fieldarr);
  if (!readAt(0, img->Base(), kHeaderBytes)) return kPartUnavailable;
  // These are the comparisons RestoreMemory makes. A mismatch is not reported here, because
  // loading the block whole finds it and marks the block failed.
  if (!img->BlockOK() || img->nfields != rwidth || img->nrecords != nrused ||
      img->nfields > header->GetNFields())
    return kPartUnavailable;
  // Slots lie record after record: with a width of 4, record 3 starts at slot 12 and its slots
  // take 32 bytes.
  DBBlockField *slots = &img->fieldarr[r * rwidth];
  const int64_t slotsAt = reinterpret_cast<char *>(slots) - img->Base();
  if (!readAt(slotsAt, reinterpret_cast<char *>(slots), 8 * int64_t{rwidth}))
    return kPartUnavailable;
  // The heap from the lowest position any slot points at; a slot pointing
  // outside the heap fails the check below.
  const int64_t heapStart = img->HeapStart();
  int64_t from = DB_BLOCKSIZE - 1;  // the last byte is read for the check
  for (int j = 0; j < rwidth; ++j) {
    if (slots[j].nv <= 0 || !(slots[j].fl & DBBFoffset)) continue;
    // An offset counts from its own slot, not from the start of the block: with slotsAt 96, field
    // 2 and offset 1000, the data is at 96 + 16 + 1000 = 1112.
    const int64_t pos = slotsAt + 8 * j + static_cast<int64_t>(slots[j].v.offset);
    if (pos >= heapStart && pos < from) from = pos;
  }
  if (!readAt(from, img->Base() + from, DB_BLOCKSIZE - from)) return kPartUnavailable;
  DBBlockSchema schema;
  DBRecordBlock::MakeSchema(header, &schema);
  if (!img->RecordConsistent(r, &schema)) {
    DMESSAGE(DMCdata, "Corrupted database disk block");
    Fail();
    return kPartBad;
  }
  return kPartRead;
}

bool DBAccess::View(DBRecordBlock *rb, int r, DBRecord *view, const char *where) {
  // The check comes first because the view follows the offsets in the slots, and a corrupt one
  // could lead outside the block.
  if (!CheckRecord(rb, r)) return false;
  const DBBlockField *slots = rb->GetRecordB(r);
  if (!slots || !view->Pseudo(header, reinterpret_cast<const DBField *>(slots), rwidth)) {
    DMESSAGEF(DMCassert, "Pseudo failed in %s", where);
    return false;
  }
  view->SetTracker(this);
  return true;
}

void DBAccess::SetHashBit(long h) {
  // Different hashes can share a bit: 904 and 5000 both map to 904. A set bit therefore means only
  // that the hash may be present, while a clear bit rules it out.
  if (h < 0)
    bihset.ClearBitMap(true);
  else
    bihset.Set(static_cast<unsigned long>(h) % DB_BLOCKHASHBITS);
}

void DBAccess::IndexRecords(DBRecordBlock *rb) {
  // Without room for the hashes the block matches every hash, and the
  // chain's hints, which would miss its records, are turned off.
  if (!CACHE_ASSIGN(&rhash, size_t(nrused > 0 ? nrused : 0), int32_t{-1})) {
    bihset.ClearBitMap(true);
    NoteHash(-1);
    Recharge();
    return;
  }
  bihset.ClearBitMap(false);
  DBRecord view;
  bool all = false;
  for (int r = 0; r < nrused; ++r) {
    if (!View(rb, r, &view, "ListRecords")) {
      NoteHash(-1);  // a record whose hash is not known matches anything
      continue;
    }
    long h = view.HashIndex();
    rhash[r] = static_cast<int32_t>(h);
    NoteHash(h);
    // An undefined hash opens the set to every hash.
    if (!all) SetHashBit(h);
    all = all || h < 0;
  }
  Recharge();
}

DBRecordBlock *DBAccess::Scratch() {
  if (!partImage) {
    partImage.reset(CACHE_NEW(DBRecordBlock));
    if (partImage) Recharge();
  }
  return partImage.get();
}

bool DBAccess::LearnInto(DBRecordBlock *rb) {
  if (nrused >= 0 || IsResident() || state == DBPSerror || !header || !strm || !rb) return true;
  bool ok = ReadImage(rb);
  if (ok && !rb->Consistent(header)) {
    DMESSAGE(DMCdata, "Corrupted database disk block");
    ok = false;
  }
  if (!ok) {
    MakeUnread();
    Fail();
    return false;
  }
  if (rb->nfields == 0) {
    MakeVirgin();
    return true;
  }
  rwidth = rb->nfields;
  nrused = rb->nrecords;
  nravail = rb->NRecordsFree();
  Touch();
  checked = true;  // the views of IndexRecords need no per-record check
  IndexRecords(rb);
  return true;
}

bool DBAccess::HasRecords() {
  for (DBAccess *b = this; b; b = b->next) {
    if (b->nrused < 0 && !b->IsResident()) b->LearnInto(Scratch());
    const int n = b->NRecords();
    if (n > 0) return true;
    if (n < 0) b->NoteMemoryFailure();  // not for a damaged block
  }
  return false;
}

bool DBAccess::Learn() {
  if (nrused >= 0) return true;
  // Loading is done for its side effect: RestoreMemory sets the counts, and they stay after the
  // image is released.
  DBRecordBlock *rb = Load();
  Unload(rb);
  return rb != nullptr;
}

int DBAccess::NRecords() {
  // A block that failed after its count was learned still answers -1, because its records are no
  // longer visible.
  return state != DBPSerror && Learn() ? nrused : -1;
}
int DBAccess::NRecordsAvail() {
  return Learn() ? nravail : -1;
}
int DBAccess::RecordWidth() {
  return Learn() ? rwidth : -1;
}

// ---------------------------------------------------------------------------
// Writing

bool DBAccess::SyncPage(bool freeing) {
  if (state == DBPSclean) return true;
  if (state == DBPSerror || ReadOnly() || !IsResident()) return false;
  auto *rb = static_cast<DBRecordBlock *>(objCache);
  if (state == DBPScompact) {
    if (CompactDue(rb)) {
      rb->Compact();
      if (hindex) hindex->Invalidate();
      garbage = 0;
      dirty = kAllDirty;
      checkFrom = 0;
      nravail = rb->NRecordsFree();
      NoteRoom();
    }
    RehashFromKept(rb);
  }
  // The records before checkFrom were checked whole and are unchanged
  // since; the header members and the rest are checked now.
  if (!vschema) vschema.reset(new DBBlockSchema);
  DBRecordBlock::MakeSchema(header, vschema.get());
  if (!rb->ConsistentFrom(checked ? std::min(checkFrom, rb->nrecords) : 0, vschema.get())) {
    DMESSAGE(DMCdata, "Corrupted database memory block");
    Fail();
    return false;
  }
  checked = true;
  checkFrom = rb->nrecords;
  recChecked.clear();
  const DBRecordBlock *image = rb;
  std::unique_ptr<DBRecordBlock> copy;
  bool swapped = false;
  if (header->NeedByteSwap()) {
    if (freeing) {
      swapped = rb->SwapBlock();
    } else {
      // Without memory for the copy the block stays changed, to be written
      // by a later sync.
      copy.reset(CACHE_NEW(DBRecordBlock));
      if (!copy) return false;
      *copy = *rb;
      swapped = copy->SwapBlock();
      image = copy.get();
    }
    if (!swapped) {
      DMESSAGE(DMCdata, "Could not swap bytes in database block");
      Fail();
      return false;
    }
  }
  // No flush: flushing the stream is the sync point (Sync, Close), and a
  // block written between syncs must not end a journaled transaction.
  auto put = [&](int64_t from, int64_t to) {
    strm->clear();
    strm->seekp(strpos + from);
    if (!strm->fail()) strm->write(reinterpret_cast<const char *>(image) + from, to - from);
    const bool wrote = !strm->fail();
    strm->clear();
    return wrote;
  };
  bool ok = true;
  if (dirty == kAllDirty || swapped) {
    ok = put(0, DB_BLOCKSIZE);
  } else {
    // Runs of changed chunks, each written as one piece.
    for (int64_t c = 0; ok && c * kDirtyChunk < DB_BLOCKSIZE;) {
      if (!(dirty >> c & 1)) {
        ++c;
        continue;
      }
      int64_t e = c + 1;
      while (e * kDirtyChunk < DB_BLOCKSIZE && (dirty >> e & 1)) ++e;
      ok = put(c * kDirtyChunk, std::min<int64_t>(e * kDirtyChunk, DB_BLOCKSIZE));
      c = e;
    }
  }
  if (!ok) {
    DMESSAGE(DMCsystem, "Database block write error");
    Fail();
    return false;
  }
  // An image converted in place is about to be dropped; until then it must
  // not be read as native.
  state = DBPSclean;
  dirty = 0;
  return true;
}

void DBAccess::MarkDirty(int64_t from, int64_t to) {
  if (dirty == kAllDirty || to <= from) return;
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, DB_BLOCKSIZE);
  for (int64_t c = from / kDirtyChunk; c * kDirtyChunk < to; ++c) dirty |= 1u << c;
}

void DBAccess::MarkSlotsDirty(const DBRecordBlock *rb, int firstRecord, int endRecord) {
  constexpr int64_t slots = offsetof(DBRecordBlock, fieldarr);
  MarkDirty(0, slots);  // the header members
  const int64_t width = 8 * int64_t{rb->nfields};
  MarkDirty(slots + width * firstRecord, slots + width * endRecord);
}

bool DBAccess::CompactDue(const DBRecordBlock *rb) {
  if (garbage < 0) garbage = rb->UnreferencedBytes();
  return garbage > kCompactAt;
}

void DBAccess::RehashFromKept(DBRecordBlock *rb) {
  if (static_cast<int>(rhash.size()) != nrused || nrused < 0) {
    IndexRecords(rb);
    return;
  }
  bihset.ClearBitMap(false);
  for (int32_t h : rhash) {
    SetHashBit(h);
    if (h < 0) break;  // the set is open to every hash
  }
}

void DBAccess::FreeMemory() {
  if (!IsPurgeable()) return;
  if (state == DBPSsync || state == DBPScompact) {
    if (!SyncPage(true)) {
      DMESSAGE(DMCdata, "Could not sync database block");
      MakeUnread();
      Fail();
    }
  }
  DropLookup();
  vschema.reset();
  recChecked.clear();
  checked = true;
  free(objCache);
  objCache = nullptr;
  if (hints) hints->resident--;
  Recharge();
}

bool DBAccess::Sync() {
  bool ok = true;
  // One failed block does not stop the others from being written; it only makes the result false.
  for (DBAccess *b = this; b; b = b->next) {
    if (b->state == DBPSerror) {
      ok = false;
      continue;
    }
    if (!b->IsResident()) continue;  // only resident blocks can be changed
    if (!b->SyncPage(false)) ok = false;
  }
  // The header follows the blocks and the flush comes last, so that it covers both.
  if (!header || !header->Sync()) ok = false;
  if (!FlushStream()) ok = false;
  return ok;
}

// Flushing is what makes the blocks and header written since the last sync
// durable together (a journaled stream commits there).
bool DBAccess::FlushStream() {
  if (!strm) return false;
  strm->clear();
  strm->flush();
  const bool ok = !strm->fail();
  strm->clear();
  return ok;
}

bool DBAccess::Close() {
  if (!header) return false;
  bool ok = true;
  for (DBAccess *b = this; b; b = b->next) {
    // A use still held makes the result false, but it is released so that the image can be freed.
    if (b->InUse() > 0) ok = false;
    while (b->InUse() > 0) b->ReleaseObject(b->objCache);
    if (b->state == DBPSerror) ok = false;
    if (b->IsResident()) {
      // After this the state is clean or failed, so FreeMemory does not write the block a second
      // time.
      if (b->state != DBPSclean && !b->SyncPage(true)) ok = false;
      b->FreeMemory();
    }
  }
  if (!header->Sync()) ok = false;
  if (!FlushStream()) ok = false;
  delete next;
  next = nullptr;
  header = nullptr;
  strm = nullptr;
  // Closing ends the error state, so the same object can open a database again through Init.
  state = DBPSclean;
  MakeUnread();
  return ok;
}

// ---------------------------------------------------------------------------
// The schema check of a block image

void DBRecordBlock::MakeSchema(const DBFieldInfo *fi, DBBlockSchema *s) {
  // Without field information the schema is permissive: the largest field count, type 0 everywhere
  // and multiple values allowed in every field. With it, fields past the header's count get type 0
  // and no multiple values.
  s->nfields = fi ? fi->GetNFields() : DB_MAXBLOCKFIELDS;
  for (int i = 0; i < DB_MAXBLOCKFIELDS; ++i) {
    const DBFDetails *d = fi && i < s->nfields ? fi->GetDetails(i) : nullptr;
    s->dtype[i] = d ? static_cast<uint8_t>(d->dtype) : 0;
    s->multi[i] = !fi || (d && (d->flags & DBFDmulti) != 0);
  }
}

bool DBRecordBlock::Consistent(const DBFieldInfo *fi) const {
  // The cast selects the overload that takes a schema; a bare nullptr would fit both pointer
  // types.
  if (!fi) return Consistent(static_cast<const DBBlockSchema *>(nullptr));
  DBBlockSchema s;
  MakeSchema(fi, &s);
  return Consistent(&s);
}
