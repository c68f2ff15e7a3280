// The catalog header: the standard database header plus the catalog's own
// variables, written after the standard ones in this order:
//
//   UniqueFiles = 1
//   RecentSubject = <subject>        one line per value, most recent first
//   RecentAlbum = <album>
//   RecentOwner = <owner>
//   RecentKeyword = <keyword>
//
// Their buffers are sized so that a new catalog's header region is exactly
// 22892 bytes; changing a capacity changes the layout of every new catalog.
#include <cstring>
#include <initializer_list>

#include "catalog/ostravue.h"

const char CorvathSoftwareName[] = "Corvath Ostravue";
const char PDBUniqBoolName[] = "UniqueFiles";
const char PDBLastSubjName[] = "RecentSubject";
const char PDBLastAlbmName[] = "RecentAlbum";
const char PDBLastOwnrName[] = "RecentOwner";
const char PDBLastKeywName[] = "RecentKeyword";

PDBHeader::PDBHeader() {
  // Links go to the front of the chain and the chain is written from its
  // end, so adding in this order writes in this order.
  hvars = new DBHeaderLink(PDBUniqBoolName, uniq, 1, hvars);
  hvars = new DBHeaderLink(PDBLastSubjName, lastSubj, int(sizeof lastSubj), hvars);
  hvars = new DBHeaderLink(PDBLastAlbmName, lastAlbm, int(sizeof lastAlbm), hvars);
  hvars = new DBHeaderLink(PDBLastOwnrName, lastOwnr, int(sizeof lastOwnr), hvars);
  hvars = new DBHeaderLink(PDBLastKeywName, lastKeyw, int(sizeof lastKeyw), hvars);
}

PDBHeader::~PDBHeader() {
  // Sync while our variables still exist. The base destructor syncs again,
  // but by then only the base digest is reachable, which never equals ours:
  // read-only, it leaves the file alone.
  Sync();
  readonly = true;
}

void PDBHeader::SetUnique(bool on) {
  DBHeaderLink *hl = hvars ? hvars->FindVar(PDBUniqBoolName) : nullptr;
  if (hl && hl->nset <= 0) {
    hl->nset = 0;
    hvars->SetVal(uniq, on ? 1 : 0);  // counted, so that it is written
  } else {
    uniq[0] = on ? 1 : 0;
  }
}

DBHeaderLink *PDBHeader::StringVar(const char *list) const {
  DBHeaderLink *hl = (hvars && list) ? hvars->FindVar(list) : nullptr;
  return (hl && hl->vtype == DBDTstring) ? hl : nullptr;
}

const char *PDBHeader::GetRecent(const char *list, int i) const {
  DBHeaderLink *hl = StringVar(list);
  return hl ? hl->GetSVal(i) : nullptr;
}

int PDBHeader::GetNRecent(const char *list) const {
  DBHeaderLink *hl = StringVar(list);
  return hl ? (hl->nset < 0 ? 0 : hl->nset) : -1;
}

int PDBHeader::FindRecent(const char *list, const char *s) const {
  DBHeaderLink *hl = StringVar(list);
  return hl ? hl->FindSVal(s) : -1;
}

bool PDBHeader::InsertRecent(const char *list, const char *s, int pos) {
  DBHeaderLink *hl = StringVar(list);
  return hl && hl->InsertSVal(s, pos);
}

bool PDBHeader::DeleteRecent(const char *list, int pos) {
  DBHeaderLink *hl = StringVar(list);
  return hl && hl->DeleteSVal(pos);
}

// Digest of the strings a list holds (not of the unused tail of its buffer,
// which may keep bytes of deleted values).
static unsigned long ListDigest(const DBHeaderLink *hl) {
  unsigned long h = 0;
  if (!hl) return h;
  for (int i = 0; i < hl->nset; i++) {
    const char *s = hl->GetSVal(i);
    if (!s) break;
    // Position-dependent so that reordering a list counts as a change.
    h = ((h << 7) | (h >> 24)) & 0x7fffffff;
    h ^= memhash(s, int(strlen(s)) + 1, 31);
  }
  return h ^ (unsigned long)(hl->nset & 0xff);
}

long PDBHeader::Hash() const {
  unsigned long h = static_cast<unsigned long>(DBHeader::Hash());
  for (const char *name : {PDBLastSubjName, PDBLastAlbmName, PDBLastOwnrName, PDBLastKeywName}) {
    h = ((h << 5) | (h >> 26)) & 0x7fffffff;
    h ^= ListDigest(StringVar(name));
  }
  h ^= memhash(uniq, int(sizeof uniq), 31);
  return static_cast<long>(h & 0x7fffffff);
}

bool PDBHeader::CheckValues() const {
  return !strcmp(soft, CorvathSoftwareName) && DBHeader::CheckValues();
}

int PDBHeader::ReadInfo(std::istream *ins) {
  const int n = DBHeader::ReadInfo(ins);
  CopyFormat(&PDBFInfo);
  return n;
}

void PDBHeader::SetDefaults() {
  DBHeader::SetDefaults();
  DBHeaderLink *sw = StringVar("Software");
  if (sw) {
    sw->nset = 0;
    sw->SetVal(soft, CorvathSoftwareName);
  }
  DBFieldInfo::operator=(PDBFInfo);
  for (const char *name : {PDBLastSubjName, PDBLastAlbmName, PDBLastOwnrName, PDBLastKeywName}) {
    DBHeaderLink *hl = StringVar(name);
    if (hl) hl->nset = 0;
  }
  memset(lastSubj, 0, sizeof lastSubj);
  memset(lastAlbm, 0, sizeof lastAlbm);
  memset(lastOwnr, 0, sizeof lastOwnr);
  memset(lastKeyw, 0, sizeof lastKeyw);
  uniq[0] = 0;
  hvars->SetVal(uniq, 1);
}
