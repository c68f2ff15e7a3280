#include "db/dbfilestream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/dmessage.h"

bool DBFileStream::journaling = true;

namespace {

// How long a reader waits for a live writer to finish a sync before it
// gives up on a snapshot.
constexpr int kSnapshotWaitMs = 5000;
constexpr int kSnapshotStepMs = 10;

// Rolls a hot journal back (writable opens) and retires it; *rolledBack
// tells whether there was one.
bool Recover(DBFileSystem *fs, DBFile *db, const std::string &path, bool *rolledBack) {
  *rolledBack = false;
  const std::string jpath = DBJournalPath(path);
  if (fs->FileSize(jpath) < 0) return true;
  int err = 0;
  auto journal = fs->Open(jpath, DBOwrite, &err);
  if (!journal) {
    DMESSAGEF(DMCsystem, "Cannot open journal of %s: %s", path.c_str(), strerror(err));
    return false;
  }
  DBJournalImage image;
  const DBJournalState st = DBReadJournal(journal.get(), &image);
  if (st == DBJSerror) {
    DMESSAGEF(DMCsystem, "Cannot read journal of %s: %s", path.c_str(), strerror(journal->Error()));
    return false;
  }
  if (st == DBJShot) {
    if (!DBRollBack(db, image)) {
      DMESSAGEF(DMCsystem, "Cannot roll back %s: %s", path.c_str(), strerror(db->Error()));
      return false;
    }
    DMESSAGEF(DMCwarning, "%s: changes after its last sync were rolled back", path.c_str());
    *rolledBack = true;
  }
  // Emptied and made durable before the name goes: an empty journal left by
  // a lost removal is harmless, a hot one would undo later syncs.
  if (!journal->Truncate(0) || !journal->Sync()) {
    DMESSAGEF(DMCsystem, "Cannot retire journal of %s: %s", path.c_str(),
              strerror(journal->Error()));
    return false;
  }
  journal.reset();
  fs->Remove(jpath);
  return true;
}

// The journal of a database nobody writes, for reading the rolled-back
// state; null without a hot journal. False when it cannot be read.
bool HotJournal(DBFileSystem *fs, const std::string &path, std::unique_ptr<DBJournalImage> *out) {
  out->reset();
  const std::string jpath = DBJournalPath(path);
  if (fs->FileSize(jpath) <= 0) return true;
  auto journal = fs->Open(jpath, DBOread);
  if (!journal) return fs->FileSize(jpath) < 0;  // gone meanwhile: retired
  auto image = std::make_unique<DBJournalImage>();
  const DBJournalState st = DBReadJournal(journal.get(), image.get());
  if (st == DBJSerror) {
    DMESSAGEF(DMCsystem, "Cannot read journal of %s: %s", path.c_str(), strerror(journal->Error()));
    return false;
  }
  if (st == DBJShot) {
    DMESSAGEF(DMCwarning, "%s was interrupted before a sync; reading its last synced state",
              path.c_str());
    *out = std::move(image);
  }
  return true;
}

// Copies the state a read-only buffer shows into a scratch file.
std::unique_ptr<DBFile> Snapshot(DBFileSystem *fs, std::unique_ptr<DBFile> db,
                                 std::unique_ptr<DBJournalImage> image, int *err) {
  auto copy = fs->OpenScratch(err);
  if (!copy) return nullptr;
  DBJournalBuf src(std::move(db), std::move(image));
  std::vector<char> buf(1 << 20);
  for (int64_t at = 0;;) {
    const std::streamsize n = src.sgetn(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (n <= 0) break;
    if (!copy->Write(at, buf.data(), static_cast<size_t>(n))) {
      *err = copy->Error();
      return nullptr;
    }
    at += n;
  }
  return copy;
}

}  // namespace

DBFileStream::DBFileStream(std::unique_ptr<DBJournalBuf> buf, DBFileSystem *fs, std::string path)
    : std::iostream(buf.get()), buf_(std::move(buf)), fs_(fs), path_(std::move(path)) {}

DBFileStream::~DBFileStream() {
  rdbuf(nullptr);
}

std::unique_ptr<DBFileStream> DBFileStream::Open(DBFileSystem *fs, const std::string &path,
                                                 Mode mode, DBFSResult *result, int *err) {
  if (!fs) fs = DBFileSystem::Posix();
  int e = 0;
  if (!err) err = &e;
  *err = 0;
  const DBOpenMode how = mode == kRead ? DBOread : mode == kWrite ? DBOwrite : DBOcreateNew;
  auto db = fs->Open(path, how, err);
  if (!db) {
    *result = *err == ENOENT || *err == EEXIST ? DBFSmissing : DBFSfailed;
    if (*result == DBFSfailed)
      DMESSAGEF(DMCsystem, "Cannot open %s: %s", path.c_str(), strerror(*err));
    return nullptr;
  }
  std::unique_ptr<DBJournalBuf> buf;
  if (mode != kRead) {
    if (!db->Lock(DBLwriter, false)) {
      *err = db->Error();
      *result = *err == EAGAIN ? DBFSbusy : DBFSfailed;
      if (*result == DBFSfailed)
        DMESSAGEF(DMCsystem, "Cannot lock %s: %s", path.c_str(), strerror(*err));
      return nullptr;
    }
    bool rolledBack = false;
    if (!Recover(fs, db.get(), path, &rolledBack)) {
      *result = DBFSfailed;
      return nullptr;
    }
    buf = std::make_unique<DBJournalBuf>(fs, std::move(db), DBJournalPath(path), journaling);
  } else if (db->WriterElsewhere()) {
    // A live writer: copy a state between two of its syncs.
    bool locked = false;
    for (int waited = 0; !(locked = db->Lock(DBLtxnShared, false)) && waited < kSnapshotWaitMs;
         waited += kSnapshotStepMs)
      usleep(kSnapshotStepMs * 1000);
    if (!locked) {
      DMESSAGEF(DMCresource, "%s is being written by another process; try again later",
                path.c_str());
      *result = DBFSfailed;
      return nullptr;
    }
    std::unique_ptr<DBJournalImage> image;
    if (!HotJournal(fs, path, &image)) {
      *result = DBFSfailed;
      return nullptr;
    }
    // The shared lock goes with the original file, closed once copied.
    auto copy = Snapshot(fs, std::move(db), std::move(image), err);
    if (!copy) {
      DMESSAGEF(DMCsystem, "Cannot copy a snapshot of %s: %s", path.c_str(), strerror(*err));
      *result = DBFSfailed;
      return nullptr;
    }
    buf = std::make_unique<DBJournalBuf>(std::move(copy), nullptr);
  } else {
    std::unique_ptr<DBJournalImage> image;
    if (!HotJournal(fs, path, &image)) {
      *result = DBFSfailed;
      return nullptr;
    }
    buf = std::make_unique<DBJournalBuf>(std::move(db), std::move(image));
  }
  *result = DBFSopened;
  return std::unique_ptr<DBFileStream>(new DBFileStream(std::move(buf), fs, path));
}

bool DBFileStream::Release() {
  const bool ok = buf_->Release();
  buf_->File()->Unlock(DBLwriter);
  return ok;
}

DBFSResult DBFileStream::Retake(bool *rolledBack) {
  *rolledBack = false;
  if (buf_->Failed()) return DBFSfailed;
  DBFile *db = buf_->File();
  if (!db->Lock(DBLwriter, false)) {
    if (db->Error() == EAGAIN) return DBFSbusy;
    DMESSAGEF(DMCsystem, "Cannot lock %s: %s", path_.c_str(), strerror(db->Error()));
    return DBFSfailed;
  }
  if (!Recover(fs_, db, path_, rolledBack)) {
    db->Unlock(DBLwriter);
    return DBFSfailed;
  }
  buf_->Resume();
  return DBFSopened;
}
