// The rollback journal and the journaling stream buffer.
//
// Journal file ("NAME-journal", beside the database), little-endian:
//
//   offset  size  content
//   0       8     magic "OVJRNL1\n"
//   8       8     length of the database at its last sync
//   16      4     nonce, new for every journal the buffer starts
//   20      4     checksum of bytes 0..19
//   24      ...   entries, one after another:
//
//     0     8     offset in the database of the saved bytes
//     8     4     n, the number of saved bytes (> 0)
//     12    4     checksum, seeded with the nonce, of bytes 0..11 of the
//                   entry and of the data
//     16    n     the bytes at that offset as they were at the last sync
//
// The checksum is the one in this file (xxHash64-style rounds, folded to 32
// bits). Writes are compared with the file page by page (4096 bytes): only
// pages whose bytes change are written, and each is saved whole (clipped to
// the synced length) at most once per transaction. The journal file is kept
// and overwritten from the start by each transaction; a new nonce makes the
// entries of earlier transactions behind the current ones fail their
// checksums. The protocol:
//
//   first write after a sync  header with a new nonce written at offset 0
//   each batch of writes      entries for changed pages not yet saved; the
//                             journal made durable (its folder too, when the
//                             journal file was just created); then the
//                             database written
//   sync                      database made durable; the journal's header
//                             overwritten with zeros and made durable: this
//                             is the commit
//
// A journal is hot when its header is whole and its checksum holds. Rolling
// back writes every valid entry back and cuts the database to the recorded
// length, so blocks appended since the last sync disappear too. An entry that
// is incomplete or fails its checksum ends the journal: it was never made
// durable, so its bytes were never overwritten. A journal without a valid
// header protects nothing and is ignored.
#include "db/dbjournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "base/dmessage.h"
#include "cache/cache.h"

namespace {

constexpr char kMagic[8] = {'O', 'V', 'J', 'R', 'N', 'L', '1', '\n'};
constexpr size_t kHeaderSize = 24;
constexpr size_t kEntryHead = 16;
constexpr int64_t kPage = 4096;
// Reads of a page or more go straight to the file; smaller ones (the header
// read a character at a time, the parts of a record a lookup reads) through
// a buffer of one page, so that each costs at most one page.
constexpr size_t kReadBuf = 4096;
// Waiting writes that follow one another are joined into runs of at most
// this many bytes.
constexpr size_t kMaxExtent = 256u << 10;

// The journal's checksum: two lanes of xxHash64-style rounds over 8-byte
// little-endian words, a few times faster than a byte-wise CRC. It guards
// against torn and stale entries, not against an adversary.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full;

uint64_t Word(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

uint64_t Round(uint64_t acc, uint64_t w) {
  acc += w * kP2;
  acc = acc << 31 | acc >> 33;
  return acc * kP1;
}

uint32_t Checksum(uint32_t seed, const void *data, size_t n) {
  const auto *p = static_cast<const unsigned char *>(data);
  uint64_t a = seed + kP1, b = seed ^ kP2 ^ n;
  for (; n >= 16; p += 16, n -= 16) {
    a = Round(a, Word(p));
    b = Round(b, Word(p + 8));
  }
  for (; n > 0; p++, n--) a = Round(a, *p);
  uint64_t h = a ^ (b << 17 | b >> 47);
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

void Put32(char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<char>(v >> (8 * i));
}
void Put64(char *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const char *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
uint64_t Get64(const char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

uint32_t EntrySum(uint32_t nonce, const char *head, const char *data, size_t n) {
  return Checksum(Checksum(nonce, head, 12), data, n);
}

// Copies the part of [src, src + sn) at soff that overlaps [dst, dst + dn) at
// doff into dst.
void Overlay(int64_t doff, char *dst, size_t dn, int64_t soff, const char *src, size_t sn) {
  const int64_t lo = std::max(doff, soff);
  const int64_t hi = std::min(doff + static_cast<int64_t>(dn), soff + static_cast<int64_t>(sn));
  if (lo < hi) memcpy(dst + (lo - doff), src + (lo - soff), static_cast<size_t>(hi - lo));
}

}  // namespace

size_t DBJournalBuf::maxPending = 8u << 20;

std::string DBJournalPath(const std::string &path) {
  return path + "-journal";
}

namespace {

DBJournalState ParseJournal(const std::vector<char> &all, DBJournalImage *image) {
  *image = DBJournalImage();
  if (all.size() < kHeaderSize || memcmp(all.data(), kMagic, sizeof kMagic) != 0 ||
      Checksum(0, all.data(), 20) != Get32(all.data() + 20))
    return DBJSnone;
  image->length = static_cast<int64_t>(Get64(all.data() + 8));
  const uint32_t nonce = Get32(all.data() + 16);
  if (image->length < 0) return DBJSnone;
  for (size_t at = kHeaderSize; at + kEntryHead <= all.size();) {
    const char *h = all.data() + at;
    const int64_t off = static_cast<int64_t>(Get64(h));
    const size_t n = Get32(h + 8);
    if (n == 0 || off < 0 || off + static_cast<int64_t>(n) > image->length ||
        at + kEntryHead + n > all.size())
      break;
    const char *data = h + kEntryHead;
    if (EntrySum(nonce, h, data, n) != Get32(h + 12)) break;
    image->entries.push_back({off, std::vector<char>(data, data + n)});
    at += kEntryHead + n;
  }
  return DBJShot;
}

// The whole journal file; false when it cannot be read.
bool ReadAll(DBFile *journal, std::vector<char> *all) {
  const int64_t len = journal->Length();
  if (len < 0) return false;
  all->resize(static_cast<size_t>(len));
  const long got = journal->Read(0, all->data(), all->size());
  if (got < 0) return false;
  all->resize(static_cast<size_t>(got));
  return true;
}

void MakeHeader(char *h, int64_t length, uint32_t nonce) {
  memcpy(h, kMagic, sizeof kMagic);
  Put64(h + 8, static_cast<uint64_t>(length));
  Put32(h + 16, nonce);
  Put32(h + 20, Checksum(0, h, 20));
}

}  // namespace

DBJournalState DBReadJournal(DBFile *journal, DBJournalImage *image) {
  std::vector<char> all;
  if (!ReadAll(journal, &all)) {
    *image = DBJournalImage();
    return DBJSerror;
  }
  return ParseJournal(all, image);
}

bool DBRollBack(DBFile *db, const DBJournalImage &image) {
  for (const auto &e : image.entries)
    if (!db->Write(e.offset, e.bytes.data(), e.bytes.size())) return false;
  return db->Truncate(image.length) && db->Sync();
}

// ---------------------------------------------------------------------------

DBJournalBuf::DBJournalBuf(DBFileSystem *fs, std::unique_ptr<DBFile> db, std::string journalPath,
                           bool journaling)
    : fs_(fs),
      db_(std::move(db)),
      jpath_(std::move(journalPath)),
      writable_(true),
      journaling_(journaling),
      gbuf_(kReadBuf) {
  length_ = syncedLength_ = std::max<int64_t>(0, db_->Length());
  std::random_device rd;
  nonce_ =
      rd() ^ static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  Seek(0);
}

DBJournalBuf::DBJournalBuf(std::unique_ptr<DBFile> db, std::unique_ptr<DBJournalImage> image)
    : db_(std::move(db)), overlay_(std::move(image)), gbuf_(kReadBuf) {
  length_ = overlay_ ? overlay_->length : std::max<int64_t>(0, db_->Length());
  Seek(0);
}

DBJournalBuf::~DBJournalBuf() {
  if (!writable_) return;
  // Changes that were never synced are dropped, as a crash would drop them.
  if (!failed_ && inTxn_) RollBackNow();
  if (journal_ && !inTxn_) {
    journal_.reset();
    fs_->Remove(jpath_);
  }
  DropPending();
}

void DBJournalBuf::Seek(int64_t pos) {
  pos_ = pos;
  setg(gbuf_.data(), gbuf_.data(), gbuf_.data());
}

long DBJournalBuf::ReadAt(int64_t off, char *buf, size_t n) {
  if (off >= length_) return 0;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - off));
  const long got = db_->Read(off, buf, n);
  if (got < 0) return -1;
  // Bytes past the file's end are covered by waiting writes, or are a hole.
  if (static_cast<size_t>(got) < n) memset(buf + got, 0, n - static_cast<size_t>(got));
  if (overlay_)
    for (const auto &e : overlay_->entries)
      Overlay(off, buf, n, e.offset, e.bytes.data(), e.bytes.size());
  for (const auto &e : pending_) Overlay(off, buf, n, e.offset, e.bytes.data(), e.bytes.size());
  return static_cast<long>(n);
}

DBJournalBuf::int_type DBJournalBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const int64_t at = Here();
  Seek(at);
  const long got = ReadAt(at, gbuf_.data(), gbuf_.size());
  if (got <= 0) return traits_type::eof();
  setg(gbuf_.data(), gbuf_.data(), gbuf_.data() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize DBJournalBuf::xsgetn(char *s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (gptr() < egptr()) {
      const std::streamsize k = std::min<std::streamsize>(n - done, egptr() - gptr());
      memcpy(s + done, gptr(), static_cast<size_t>(k));
      gbump(static_cast<int>(k));
      done += k;
    } else if (n - done >= static_cast<std::streamsize>(gbuf_.size())) {
      const int64_t at = Here();
      const long got = ReadAt(at, s + done, static_cast<size_t>(n - done));
      if (got <= 0) break;
      Seek(at + got);
      done += got;
    } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
      break;
    }
  }
  return done;
}

DBJournalBuf::int_type DBJournalBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize DBJournalBuf::xsputn(const char *s, std::streamsize n) {
  if (!writable_ || failed_ || released_ || n <= 0) return 0;
  const int64_t at = Here();
  if (!WriteAt(at, s, static_cast<size_t>(n))) return 0;
  Seek(at + n);
  return n;
}

DBJournalBuf::pos_type DBJournalBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                             std::ios_base::openmode) {
  if (dir == std::ios_base::cur && off == 0) return pos_type(Here());
  const int64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? Here() : length_;
  const int64_t to = base + off;
  if (to < 0) return pos_type(off_type(-1));
  Seek(to);
  return pos_type(to);
}

DBJournalBuf::pos_type DBJournalBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

int DBJournalBuf::sync() {
  if (!writable_ || released_) return 0;
  return Commit() ? 0 : -1;
}

bool DBJournalBuf::Release() {
  if (!writable_ || released_) return true;
  const bool ok = Commit();
  // Even after a failure: a journal the rollback could not apply stays for
  // whoever opens the file next, and this buffer is done with it.
  journal_.reset();
  if (ok) fs_->Remove(jpath_);
  released_ = true;
  return ok;
}

void DBJournalBuf::Resume() {
  released_ = false;
  // Another process may have read and written the file meanwhile; what the
  // read buffer holds is read again.
  Seek(Here());
}

void DBJournalBuf::DropPending() {
  CacheObject::tab.Charge(-static_cast<int64_t>(pendingBytes_));
  pending_.clear();
  pendingBytes_ = 0;
}

bool DBJournalBuf::WriteAt(int64_t off, const char *buf, size_t n) {
  // Block and header writes arrive in pieces that follow one another; they
  // are joined up to a size that keeps the batch's buffers (and the copy of
  // the old bytes each is compared with) small.
  if (!pending_.empty() &&
      pending_.back().offset + static_cast<int64_t>(pending_.back().bytes.size()) == off &&
      pending_.back().bytes.size() + n <= kMaxExtent)
    pending_.back().bytes.insert(pending_.back().bytes.end(), buf, buf + n);
  else
    pending_.push_back({off, std::vector<char>(buf, buf + n)});
  pendingBytes_ += n;
  CacheObject::tab.Charge(static_cast<int64_t>(n));
  length_ = std::max(length_, off + static_cast<int64_t>(n));
  return pendingBytes_ < maxPending || WriteBatch();
}

bool DBJournalBuf::BeginTransaction() {
  if (inTxn_) return true;
  // A reader copying a snapshot holds the transaction lock shared; it lets go
  // once its copy is done.
  if (!db_->Lock(DBLtxn, true)) return Fail("Cannot lock database for writing", db_->Error());
  int err = 0;
  if (!journal_) {
    journal_ = fs_->Open(jpath_, DBOcreate, &err);
    if (!journal_) return Fail("Cannot create database journal", err);
    needFolderSync_ = true;
  }
  // The file is overwritten in place (no size change to make durable); the
  // new nonce retires whatever an earlier transaction left behind.
  nonce_++;
  jlength_ = 0;
  inTxn_ = true;
  return true;
}

bool DBJournalBuf::WriteBatch() {
  if (failed_) return false;
  if (pending_.empty()) return true;
  // Only pages whose bytes change are journaled and written: a block written
  // back after a small change, or unchanged, costs little or nothing. Each
  // waiting write is compared with what the file will hold once the writes
  // before it are done.
  struct Run {
    int64_t offset;
    const char *src;
    size_t n;
  };
  std::vector<Run> runs;
  // Pages to save, each with where its synced bytes were kept from the
  // comparison (an offset into kept), or kNotKept when they must be read.
  // A page not saved yet in this transaction was not written since the last
  // sync, and no earlier write of this batch changed it (that write would
  // have saved it), so the bytes compared with are its synced bytes; only a
  // page reaching past the write compared with is read again.
  constexpr size_t kNotKept = ~size_t{0};
  std::vector<std::pair<int64_t, size_t>> pages;
  std::vector<char> kept;
  std::vector<char> old;
  for (size_t i = 0; i < pending_.size(); i++) {
    const Extent &e = pending_[i];
    const size_t n = e.bytes.size();
    const int64_t end = e.offset + static_cast<int64_t>(n);
    old.resize(n);
    const long got = db_->Read(e.offset, old.data(), n);
    if (got < 0) return Fail("Database read error", db_->Error());
    int64_t known = e.offset + got;  // old bytes past this are not in the file
    for (size_t k = 0; k < i; k++) {
      const Extent &f = pending_[k];
      Overlay(e.offset, old.data(), n, f.offset, f.bytes.data(), f.bytes.size());
      if (f.offset <= known)
        known = std::max(known, f.offset + static_cast<int64_t>(f.bytes.size()));
    }
    for (int64_t p = e.offset / kPage; p * kPage < end; p++) {
      const int64_t lo = std::max(p * kPage, e.offset), hi = std::min((p + 1) * kPage, end);
      const size_t at = static_cast<size_t>(lo - e.offset), len = static_cast<size_t>(hi - lo);
      if (hi <= known && memcmp(old.data() + at, e.bytes.data() + at, len) == 0) continue;
      if (journaling_ && p * kPage < syncedLength_ && saved_.insert(p).second) {
        const int64_t plo = p * kPage, phi = std::min((p + 1) * kPage, syncedLength_);
        if (plo >= e.offset && phi <= std::min(end, known)) {
          const char *from = old.data() + (plo - e.offset);
          pages.emplace_back(p, kept.size());
          kept.insert(kept.end(), from, from + (phi - plo));
        } else {
          pages.emplace_back(p, kNotKept);
        }
      }
      const char *src = e.bytes.data() + at;
      if (!runs.empty() && runs.back().offset + static_cast<int64_t>(runs.back().n) == lo &&
          runs.back().src + runs.back().n == src)
        runs.back().n += len;
      else
        runs.push_back({lo, src, len});
    }
  }
  if (runs.empty()) {
    DropPending();
    return true;
  }
  if (journaling_) {
    const bool first = !inTxn_;
    if (!BeginTransaction()) return false;
    std::vector<char> jbuf;
    if (first) {
      jbuf.resize(kHeaderSize);
      MakeHeader(jbuf.data(), syncedLength_, nonce_);
    }
    std::sort(pages.begin(), pages.end());
    for (size_t i = 0; i < pages.size();) {
      size_t j = i + 1;
      while (j < pages.size() && pages[j].first == pages[j - 1].first + 1) j++;
      const int64_t start = pages[i].first * kPage;
      const int64_t end = std::min((pages[j - 1].first + 1) * kPage, syncedLength_);
      const size_t n = static_cast<size_t>(end - start);
      const size_t at = jbuf.size();
      jbuf.resize(at + kEntryHead + n);
      char *h = jbuf.data() + at;
      // The kept pages are copied; each run of the others is read at once.
      for (size_t k = i; k < j;) {
        char *to = h + kEntryHead + (pages[k].first * kPage - start);
        if (pages[k].second != kNotKept) {
          const int64_t len = std::min(kPage, end - pages[k].first * kPage);
          memcpy(to, kept.data() + pages[k].second, static_cast<size_t>(len));
          k++;
          continue;
        }
        size_t m = k + 1;
        while (m < j && pages[m].second == kNotKept) m++;
        const int64_t from = pages[k].first * kPage;
        const size_t len =
            static_cast<size_t>(std::min(pages[m - 1].first * kPage + kPage, end) - from);
        const long got = db_->Read(from, to, len);
        if (got != static_cast<long>(len))
          return Fail("Database read error while journaling", got < 0 ? db_->Error() : EIO);
        k = m;
      }
      Put64(h, static_cast<uint64_t>(start));
      Put32(h + 8, static_cast<uint32_t>(n));
      Put32(h + 12, EntrySum(nonce_, h, h + kEntryHead, n));
      i = j;
    }
    if (!jbuf.empty()) {
      if (!journal_->Write(jlength_, jbuf.data(), jbuf.size()) || !journal_->Sync())
        return Fail("Journal write error", journal_->Error());
      jlength_ += static_cast<int64_t>(jbuf.size());
      if (needFolderSync_) {
        if (!fs_->SyncFolderOf(jpath_)) return Fail("Journal folder sync error", errno);
        needFolderSync_ = false;
      }
    }
  }
  dirty_ = true;
  for (const Run &r : runs)
    if (!db_->Write(r.offset, r.src, r.n)) return Fail("Database write error", db_->Error());
  DropPending();
  return true;
}

bool DBJournalBuf::Commit() {
  if (failed_) return false;
  if (!WriteBatch()) return false;
  if (!dirty_ && !inTxn_) return true;
  if (!db_->Sync()) return Fail("Database sync error", db_->Error());
  if (inTxn_) {
    // The commit: the header is wiped. Should that fail, the entries behind
    // it are still there for the rollback.
    static const char zeros[kHeaderSize] = {};
    if (!journal_->Write(0, zeros, kHeaderSize) || !journal_->Sync())
      return Fail("Journal write error", journal_->Error());
    inTxn_ = false;
    jlength_ = 0;
    saved_.clear();
    db_->Unlock(DBLtxn);
  }
  syncedLength_ = length_;
  dirty_ = false;
  commits_++;
  return true;
}

bool DBJournalBuf::Fail(const char *what, int err) {
  if (failed_) return false;
  failed_ = true;
  DMESSAGEF(DMCsystem, "%s: %s", what, strerror(err ? err : EIO));
  DropPending();
  RollBackNow();
  return false;
}

void DBJournalBuf::RollBackNow() {
  DropPending();
  if (!journaling_ || !inTxn_) {
    length_ = syncedLength_;
    return;
  }
  // The journal as written, with the header this transaction gave it: a
  // failed commit may already have wiped it from the file.
  DBJournalImage image;
  std::vector<char> all;
  DBJournalState st = DBJSerror;
  if (ReadAll(journal_.get(), &all)) {
    if (all.size() >= kHeaderSize && jlength_ >= static_cast<int64_t>(kHeaderSize))
      MakeHeader(all.data(), syncedLength_, nonce_);
    st = ParseJournal(all, &image);
  }
  if (st == DBJSerror || (st == DBJShot && !DBRollBack(db_.get(), image))) {
    DMESSAGE(DMCsystem, "Could not roll back the database; it is rolled back when next opened");
    return;
  }
  if (st == DBJSnone && dirty_) {
    // The journal's header never became durable, so nothing was written
    // under it; only appended bytes can be there.
    if (!db_->Truncate(syncedLength_) || !db_->Sync()) {
      DMESSAGE(DMCsystem, "Could not roll back the database");
      return;
    }
  }
  static const char zeros[kHeaderSize] = {};
  if (st == DBJShot && (!journal_->Write(0, zeros, kHeaderSize) || !journal_->Sync())) {
    DMESSAGE(DMCsystem, "Could not retire the database journal; it is applied when next opened");
    return;
  }
  inTxn_ = false;
  dirty_ = false;
  saved_.clear();
  length_ = syncedLength_;
  db_->Unlock(DBLtxn);
  Seek(Here() < length_ ? Here() : length_);
}
