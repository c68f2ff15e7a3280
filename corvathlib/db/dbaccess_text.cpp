// Text dump, bulk load and statistics of a database file.
#include <cstring>
#include <iostream>
#include <vector>

#include "base/dmessage.h"
#include "db/dbaccess.h"

// The field header goes out first, then blocks from the tail of the chain back to this one, and
// within a block records from the highest index down.
bool DBAccess::Write(std::ostream *os, char tabch) {
  if (!os || !header) return false;
  if (header->DBFieldID::Write(os, tabch) < 0 || os->fail()) return false;
  std::vector<DBAccess *> chain;
  for (DBAccess *b = this; b; b = b->next) chain.push_back(b);
  // k is tested before it is decremented: with 3 blocks the body sees 2, 1, 0, and the unsigned
  // index does not wrap inside it.
  for (size_t k = chain.size(); k-- > 0;) {
    DBAccess *b = chain[k];
    // A damaged block is passed over; one that cannot be loaded for want of
    // memory (reported) fails the dump rather than leave its records out.
    const int n = b->NRecords();
    if (n < 0 && b->state != DBPSerror) return false;
    if (n <= 0) continue;
    DBRecordBlock *rb = b->Load();
    if (!rb && b->state != DBPSerror) return false;
    if (!rb) continue;
    bool ok = true;
    DBRecord view;
    for (int r = b->nrused - 1; r >= 0 && ok; --r)
      if (b->View(rb, r, &view, "Write")) ok = view.Write(os, tabch) && !os->fail();
    // Unloading comes before the test of ok, so a failed write still gives the block back.
    b->Unload(rb);
    if (!ok) return false;
  }
  return true;
}

// Returns the number of records added, 0 on a read-only database or missing arguments, the field
// list reader's result when that is zero or negative, and -1 when a record cannot be added.
// Records added before a -1 are not taken back here.
int DBAccess::Read(std::istream *ins, char *tabcp, DBFieldInfo *fi) {
  if (ReadOnly()) {
    DMESSAGE(DMCdata, "Read called on read-only DB");
    return 0;
  }
  if (!ins || !header) return 0;
  char tab = tabcp ? *tabcp : 0;
  DBFieldInfo temp;
  const DBFieldInfo *names = fi;
  // Without a usable field list the stream has to begin with one. An empty fi is filled in by
  // this, so the caller sees the names that were read.
  if (!fi || fi->GetNFields() == 0) {
    DBFieldInfo *target = fi ? fi : &temp;
    int k = target->Read(ins, &tab);
    if (k <= 0) return k;
    names = target;
  }
  if (!tab) tab = '\t';
  if (tabcp) *tabcp = tab;
  DBRecord in(names);
  DBRecord conv;
  conv.Init(header, true);
  DBAccess *cursor = this;
  int loaded = 0;
  // count numbers read attempts, including those skipped below, so the position in the error
  // message can run ahead of loaded.
  for (int count = 1; ins->good(); ++count) {
    int k = in.Read(ins, tab);
    if (k < 0) {
      if (!ins->eof()) DMESSAGEF(DMCdata, "Read error at record %d", count);
      break;
    }
    if (k == 0) continue;
    conv = in;  // into the database's schema, by field name
    // Nothing assigned after the conversion means that no field of the input record found a place
    // in the database's schema, so there is nothing to add.
    if (conv.GetNAssigned() == 0) continue;
    if (AddFrom(&cursor, &conv, 1) != 1) return -1;
    ++loaded;
  }
  return loaded;
}

void DBAccess::PrintStats(std::ostream *os) {
  if (!os || !header) return;
  const int nf = header->GetNFields();
  std::vector<long> values(nf, 0), arrayBytes(nf, 0);
  long blocks = 0, used = 0, freeRecs = 0, freeBytes = 0, heapBytes = 0;
  for (DBAccess *b = this; b; b = b->next) {
    ++blocks;
    DBRecordBlock *rb = b->Load();
    if (!rb) continue;
    // The loops below follow slot offsets and run strlen on heap data, so a block that fails the
    // check is counted in blocks but adds nothing else.
    if (!b->CheckAll(rb)) {
      b->Unload(rb);
      continue;
    }
    used += rb->nrecords;
    freeRecs += b->nravail > 0 ? b->nravail : 0;
    freeBytes += rb->NBytesFree();
    heapBytes += rb->nrawbytes;
    for (int r = 0; r < rb->nrecords; ++r) {
      const DBBlockField *f = rb->GetRecordB(r);
      for (int j = 0; j < rb->nfields && j < nf; ++j) {
        if (f[j].nv <= 0) continue;
        values[j] += f[j].nv;
        if (f[j].dt == DBBTstring) {
          const char *p = rb->DataOf(&f[j]);
          for (int k = 0; k < f[j].nv; ++k) {
            long len = static_cast<long>(strlen(p)) + 1;
            arrayBytes[j] += len;
            p += len;
          }
        } else if (f[j].nv > 1) {
          arrayBytes[j] += 4L * f[j].nv;
        }
      }
    }
    b->Unload(rb);
  }
  long waste = 0, totalArray = 0;
  for (int j = 0; j < nf; ++j) {
    waste += (used - values[j]) * 4;
    totalArray += arrayBytes[j];
  }
  std::ostream &o = *os;
  o << "Database statistics:\n";
  o << "Header size:\t\t\t" << header->GetSize() << " bytes\n";
  o << "Total record blocks:\t\t" << blocks << " (" << blocks * DB_BLOCKSIZE / 1024 << " Kbytes)\n";
  o << "Total records used:\t\t" << used << "\n";
  o << "Total records free:\t\t" << freeRecs << "\n";
  o << "Unused space:\t\t\t" << freeBytes / 1024 << " Kbytes\n";
  o << "Unset field waste:\t\t" << waste / 1024 << " Kbytes\n";
  o << "Used array space:\t\t" << heapBytes / 1024 << " Kbytes\n";
  // With 4000 array bytes counted per use and 1000 bytes of heap the result is 100 - 25 = 75 %.
  // The test also keeps the division away from zero.
  if (totalArray > 0)
    o << "String sharing:\t\t\t"
      << 100.0f - static_cast<float>(heapBytes) * 100.0f / static_cast<float>(totalArray) << " %\n";
  o << "Fields set:\n";
  for (int j = 0; j < nf; ++j) {
    if (!values[j]) continue;
    o << '\t' << values[j] << ' ' << header->GetName(j) << " values";
    if (arrayBytes[j]) o << " (" << arrayBytes[j] << " array bytes)";
    o << '\n';
  }
  o << "Unused fields:";
  for (int j = 0; j < nf; ++j)
    if (!values[j]) o << ' ' << header->GetName(j);
  o << '\n';
}
