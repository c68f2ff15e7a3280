// DBHeader: standard variables, magic, reading, change detection and the
// rewriting of the header region.
#include "db/dbheader.h"

#include <bit>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "base/dmessage.h"
#include "db/dbstrings.h"

const bool DBHeader::bigendian = std::endian::native == std::endian::big;
const char DBHeader::magic[] = "CTLG = {\n";

namespace {

const char kFieldInfo[] = "FieldInfo";

// The schema is an opaque block of the header's variables.
int WriteFieldInfo(void *obj, std::ostream *os, int indent) {
  return static_cast<DBHeader *>(obj)->DBFieldInfo::WriteInfo(os, indent);
}

void AppendBytes(std::string &s, const void *p, size_t n) {
  s.append(static_cast<const char *>(p), n);
}

}  // namespace

DBHeader::DBHeader() : bigendfile(bigendian ? 1 : 0) {
  // Links go to the front and the chain is written from its end: this is
  // also the order of the lines in the file.
  hvars = new DBHeaderLink("Software", soft, sizeof soft, nullptr);
  hvars = new DBHeaderLink("FieldSize", &fieldsize, 1, hvars);
  hvars = new DBHeaderLink("FieldsPerBlock", &fieldsperblock, 1, hvars);
  hvars = new DBHeaderLink("BigEndian", &bigendfile, 1, hvars);
  hvars = new DBHeaderLink("HeaderSize", &hdrsiz, 1, hvars);
  hvars = new DBHeaderLink(kFieldInfo, this, WriteFieldInfo, DBHeader::ReadFieldInfo,
                           DBFieldInfo::InfoSize(), hvars);
  stdvars = hvars;
}

// The count of fields read is what the block adds to the variable's count,
// so an empty schema reads as 0; the flag tells that the block was read.
int DBHeader::ReadFieldInfo(void *obj, std::istream *ins) {
  auto *h = static_cast<DBHeader *>(obj);
  int n = h->DBFieldInfo::ReadInfo(ins);
  if (n >= 0) h->inforead = true;
  return n;
}

DBHeader::~DBHeader() {
  // When a derived header added variables, their storage is gone by now and
  // the derived destructor has synced already; writing here would read dead
  // members, so only a plain header syncs itself.
  if (hvars == stdvars) Sync();
  delete hvars;
}

int DBHeader::WriteInfo(std::ostream *os, int indent) const {
  return hvars->WriteVars(os, indent);
}

int DBHeader::InfoSize() const {
  return hvars->GetMaxLength();
}

int DBHeader::ReadInfo(std::istream *ins) {
  hvars->Clear();
  int n = hvars->ScanVars(ins);
  if (n < 0 || !CheckValues()) return -1;
  return n;
}

bool DBHeader::CheckValues() const {
  return fieldsize == 8 && fieldsperblock == 8192;
}

void DBHeader::SetDefaults() {
  hvars->Clear();
  hvars->SetVal(soft, "(unknown)");
  hvars->SetVal(&fieldsize, 8);
  hvars->SetVal(&fieldsperblock, 8192);
  hvars->SetVal(&bigendfile, bigendian ? 1 : 0);
  hvars->SetVal(&hdrsiz, InfoSize());
  DBFieldInfo::Clear();
  if (DBHeaderLink *fi = hvars->FindVar(kFieldInfo)) fi->nset = 1;
}

// The digest covers the schema (names, details, sort order) and every
// variable of the chain: its count and its values. Opaque blocks other than
// the schema are the business of the derived header that owns them.
long DBHeader::Hash() const {
  std::string s;
  s.reserve(4096);
  for (int id = 0; id < nfields; id++) {
    s += mname[id];
    s += '\0';
    AppendBytes(s, &details[id].dtype, sizeof details[id].dtype);
    AppendBytes(s, &details[id].flags, sizeof details[id].flags);
    s += details[id].descrip;
    s += '\0';
  }
  AppendBytes(s, sord.order, sizeof sord.order);
  for (const DBHeaderLink *lp = hvars; lp; lp = lp->next) {
    s += lp->vname ? lp->vname : "";
    s += '\0';
    AppendBytes(s, &lp->nset, sizeof lp->nset);
    int n = lp->nset < lp->maxlen ? lp->nset : lp->maxlen;
    switch (lp->vtype) {
      case DBDTint:
        if (n > 0) AppendBytes(s, lp->link.ival, sizeof(int) * n);
        break;
      case DBDTfloat:
        if (n > 0) AppendBytes(s, lp->link.fval, sizeof(float) * n);
        break;
      case DBDTstring:
        for (int i = 0; i < lp->nset; i++) {
          const char *v = lp->GetSVal(i);
          if (!v) break;
          s += v;
          s += '\0';
        }
        break;
      default:
        break;
    }
  }
  return static_cast<long>(memhash(s.data(), static_cast<int>(s.size()), 31));
}

void DBHeader::SetChangedFlag(bool changed) {
  lastsync = changed ? -1 : Hash();
}

bool DBHeader::HasChanged() const {
  return lastsync == -1 || lastsync != Hash();
}

bool DBHeader::PutMagic() {
  if (!strm) return false;
  strm->clear();
  strm->seekp(0);
  strm->write(magic, sizeof magic - 1);
  return !strm->fail();
}

bool DBHeader::CheckMagic() {
  if (!strm) return false;
  strm->clear();
  strm->seekg(0);
  for (const char *cp = magic; *cp; ++cp) {
    int c = strm->get();
    if (c == EOF || c != static_cast<unsigned char>(*cp)) return false;
  }
  return true;
}

int DBHeader::Attach(std::iostream *s, bool ro) {
  Sync();
  hvars->Clear();
  DBFieldInfo::Clear();
  hdrsiz = 0;
  strm = s;
  lastsync = -1;
  readonly = true;
  if (!strm) return 0;
  inforead = false;
  if (CheckMagic()) {
    if (ReadInfo(strm) >= 0) {
      // The blocks start at HeaderSize: a header without one, or whose text
      // runs past it, would be overwritten by the first block.
      strm->clear();  // a header cut short leaves the stream at its end
      std::streamoff end = strm->tellg();
      if (hdrsiz <= 0 || end < 0 || end > hdrsiz) {
        DMESSAGE(DMCdata, "Bad header size in DB header");
      } else if (!inforead) {
        DMESSAGE(DMCdata, "Missing field information in DB header");
      } else {
        lastsync = Hash();
        readonly = ro;
        return hdrsiz;
      }
    }
  } else {
    strm->clear();
    strm->seekg(0);
    if (strm->peek() == EOF && !ro) {
      strm->clear();
      SetDefaults();
      lastsync = -1;
      readonly = false;
      return hdrsiz;
    }
  }
  // Not a database (or a damaged one): detach, so that nothing is ever
  // written to it.
  strm = nullptr;
  hdrsiz = 0;
  return 0;
}

bool DBHeader::Sync() {
  if (!strm || hdrsiz <= 0) return false;
  long h = Hash();
  if (h == lastsync) return true;
  if (readonly) return false;
  std::ostringstream text;
  text << magic;
  if (WriteInfo(&text, 0) < 0) {
    DMESSAGE(DMCsystem, "Database header write error");
    return false;
  }
  text << "}\t// CTLG\n";
  std::string s = text.str();
  if (s.size() > static_cast<size_t>(hdrsiz)) {
    DMESSAGE(DMCparameter, "Database header overflowed");
    return false;
  }
  strm->clear();
  strm->seekp(0);
  strm->write(s.data(), static_cast<std::streamsize>(s.size()));
  static const std::string pad(4096, '\n');
  for (size_t left = hdrsiz - s.size(); left > 0 && strm->good();) {
    size_t n = left < pad.size() ? left : pad.size();
    strm->write(pad.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  strm->flush();
  if (strm->fail()) {
    DMESSAGE(DMCsystem, "Database header write error");
    return false;
  }
  lastsync = h;
  return true;
}
