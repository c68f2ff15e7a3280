// Header variables: reading, skipping and writing the variable grammar, and
// the string lists kept in a variable's buffer.
#include "db/dbhdrlink.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include "base/dmessage.h"
#include "db/dbstrings.h"

namespace {

// The maximum count means no length limit, so the skip ends just after the next newline or at the
// end of the file.
void SkipLine(std::istream *ins) {
  ins->ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// Reads the rest of the line (consuming its newline) into buf of size bytes.
// A line that does not fit is consumed whole and gives -1.
int ReadLine(std::istream *ins, char *buf, int size) {
  // At the end of the file the result is 0 with an empty buf, the same as for an empty line.
  // Reading goes on after the buffer is full so that the stream stands at the start of the next
  // line even when the result is -1.
  int len = 0, c;
  bool toolong = false;
  while ((c = ins->get()) != EOF && c != '\n') {
    if (len < size - 1)
      buf[len++] = static_cast<char>(c);
    else
      toolong = true;
  }
  buf[len] = '\0';
  return toolong ? -1 : len;
}

// Carriage return counts as blank, so lines ending in CR LF parse like plain ones. NUL does not,
// so loops that skip blanks stop at the end of a string.
bool IsBlank(int c) {
  return c == ' ' || c == '\t' || c == '\r';
}

void Indent(std::ostream *os, int indent) {
  for (int i = 0; i < indent; i++) os->put('\t');
}

}  // namespace

// The storage stays the caller's and must outlive the link, while nxt becomes owned: the
// destructor deletes it. Here n counts array elements; for a string variable it is the size of the
// buffer in bytes.
DBHeaderLink::DBHeaderLink(const char *name, int *storage, int n, DBHeaderLink *nxt)
    : vname(name), vtype(DBDTint), maxlen(n), next(nxt) {
  link.ival = storage;
}

DBHeaderLink::DBHeaderLink(const char *name, float *storage, int n, DBHeaderLink *nxt)
    : vname(name), vtype(DBDTfloat), maxlen(n), next(nxt) {
  link.fval = storage;
}

DBHeaderLink::DBHeaderLink(const char *name, char *buf, int n, DBHeaderLink *nxt)
    : vname(name), vtype(DBDTstring), maxlen(n), next(nxt) {
  link.sval = buf;
}

// An opaque variable: its value is a braced block that rdr parses and wrt prints, both given obj.
// Here n serves only the estimate in GetMaxLength.
DBHeaderLink::DBHeaderLink(const char *name, void *obj, DBHeaderWriter *wrt, DBHeaderReader *rdr,
                           int n, DBHeaderLink *nxt)
    : vname(name), vtype(DBDTunknown), maxlen(n), next(nxt) {
  link.op.o = obj;
  link.op.wrt = wrt;
  link.op.rdr = rdr;
}

DBHeaderLink::~DBHeaderLink() {
  // Iteratively, so that a long chain cannot exhaust the stack.
  DBHeaderLink *lp = next;
  // Each link is cut off before it is deleted, so its own destructor finds no successor and does
  // not recurse. Deleting a link thus deletes the whole chain after it, but nothing before it.
  next = nullptr;
  while (lp) {
    DBHeaderLink *nx = lp->next;
    lp->next = nullptr;
    delete lp;
    lp = nx;
  }
}

// Searches from this link onward, so it is normally called on the head. When two links share a
// name, the one nearer the head wins.
DBHeaderLink *DBHeaderLink::FindVar(const char *name) {
  for (DBHeaderLink *lp = this; lp; lp = lp->next)
    if (lp->vname && !istrcmp(lp->vname, name)) return lp;
  return nullptr;
}

// The variable is found by the address of its storage, not by its name. Once the array is full,
// further values overwrite the last slot: with maxlen 3, setting 1, 2, 3, 4 leaves 1, 2, 4.
bool DBHeaderLink::SetVal(int *storage, int v) {
  for (DBHeaderLink *lp = this; lp; lp = lp->next) {
    if (lp->vtype != DBDTint || lp->link.ival != storage) continue;
    if (lp->maxlen <= 0 || !storage) return false;
    // A negative count marks a failed read; setting a value starts the variable afresh.
    if (lp->nset < 0) lp->nset = 0;
    if (lp->nset < lp->maxlen)
      storage[lp->nset++] = v;
    else
      storage[lp->maxlen - 1] = v;
    return true;
  }
  return false;
}

// Also found by buffer address. The checks here establish what AddString relies on: a real buffer,
// a positive maxlen and a non-null string.
bool DBHeaderLink::SetVal(char *storage, const char *s) {
  for (DBHeaderLink *lp = this; lp; lp = lp->next) {
    if (lp->vtype != DBDTstring || lp->link.sval != storage) continue;
    if (lp->maxlen <= 0 || !storage || !s) return false;
    lp->AddString(s);
    return true;
  }
  return false;
}

// Appends s after the strings held; when it does not fit there, it goes to
// the last position where it fits, replacing that string and all after it.
void DBHeaderLink::AddString(const char *s) {
  char *buf = link.sval;
  size_t len = strlen(s);
  if (nset < 0) nset = 0;
  // A string that fills the buffer or exceeds it displaces everything held and is cut to maxlen -
  // 1 characters. The move tolerates s lying inside the buffer.
  if (len + 1 >= static_cast<size_t>(maxlen)) {
    memmove(buf, s, maxlen - 1);
    buf[maxlen - 1] = '\0';
    nset = 1;
    return;
  }
  int pos = 0, best = 0, bestj = 0;
  // Walks the start offsets of the strings held plus the free offset after them, remembering the
  // last one with room for s and its NUL. With maxlen 10 holding "abc" and "def", the starts are
  // 0, 4 and 8; adding "xyz" needs 4 bytes, so offset 4 is chosen and the list becomes "abc",
  // "xyz". Adding "x" needs 2 and still fits at 8, giving three strings.
  for (int j = 0;; j++) {
    if (static_cast<size_t>(maxlen - pos) >= len + 1) best = pos, bestj = j;
    if (j >= nset) break;
    pos += static_cast<int>(strnlen(buf + pos, maxlen - pos)) + 1;
    if (pos >= maxlen) break;
  }
  memmove(buf + best, s, len + 1);
  nset = bestj + 1;
}

// Bytes taken by the strings held, each with its NUL. The result is capped at maxlen, since an
// unterminated last string would count one byte too many.
int DBHeaderLink::UsedBytes() const {
  if (vtype != DBDTstring || !link.sval) return 0;
  int pos = 0;
  for (int j = 0; j < nset && pos < maxlen; j++)
    pos += static_cast<int>(strnlen(link.sval + pos, maxlen - pos)) + 1;
  return pos < maxlen ? pos : maxlen;
}

// Unlike AddString, this refuses a string that does not fit and leaves the list as it was. A pos
// equal to nset appends.
bool DBHeaderLink::InsertSVal(const char *s, int pos) {
  if (vtype != DBDTstring || !link.sval || !s || pos < 0 || pos > nset) return false;
  std::string copy(s);  // s may lie in the buffer
  int used = UsedBytes();
  int len = static_cast<int>(copy.size());
  if (used + len + 1 > maxlen) return false;
  int off = 0;
  for (int j = 0; j < pos; j++) off += static_cast<int>(strlen(link.sval + off)) + 1;
  // Opens a gap of len + 1 bytes by moving the tail up. With "a" and "c" held (4 bytes), inserting
  // "b" at 1 moves the 2 bytes at offset 2 to offset 4, then writes "b" and its NUL at 2.
  memmove(link.sval + off + len + 1, link.sval + off, used - off);
  memcpy(link.sval + off, copy.c_str(), len + 1);
  ++nset;
  return true;
}

// A negative pos means the last string. With "ab", "c", "de" held (8 bytes), deleting 1 finds
// offset 3 and length 2, and moves the last 3 bytes down to offset 3. Bytes past the new end keep
// their old content; nset alone says what is valid.
bool DBHeaderLink::DeleteSVal(int pos) {
  if (vtype != DBDTstring || !link.sval || nset <= 0) return false;
  if (pos < 0) pos = nset - 1;
  if (pos >= nset) return false;
  int used = UsedBytes();
  int off = 0;
  for (int j = 0; j < pos && off < used; j++)
    off += static_cast<int>(strnlen(link.sval + off, used - off)) + 1;
  if (off >= used) return false;
  int l = static_cast<int>(strnlen(link.sval + off, used - off)) + 1;
  if (off + l > used) l = used - off;
  memmove(link.sval + off, link.sval + off + l, used - off - l);
  --nset;
  return true;
}

// The result points into the variable's buffer, so adding, inserting or deleting strings can
// change what it shows. Null means i is out of range or the strings run past the buffer.
const char *DBHeaderLink::GetSVal(int i) const {
  if (vtype != DBDTstring || !link.sval || i < 0 || i >= nset) return nullptr;
  int off = 0;
  for (int j = 0; j < i && off < maxlen; j++)
    off += static_cast<int>(strnlen(link.sval + off, maxlen - off)) + 1;
  return off < maxlen ? link.sval + off : nullptr;
}

// Compares exactly and gives the index of the first match.
int DBHeaderLink::FindSVal(const char *s) const {
  if (!s) return -1;
  for (int i = 0; i < nset; i++) {
    const char *v = GetSVal(i);
    if (v && !strcmp(v, s)) return i;
  }
  return -1;
}

// One failed variable makes the total -1 for the whole chain, which is how ScanVars passes on a
// bad value.
int DBHeaderLink::GetNSet() const {
  int sum = 0;
  for (const DBHeaderLink *lp = this; lp; lp = lp->next) {
    if (lp->nset < 0) return -1;
    sum += lp->nset;
  }
  return sum;
}

// Resets only the counts, including the -1 of a failed read; stored values stay in place and are
// overwritten by the next ones.
void DBHeaderLink::Clear() {
  for (DBHeaderLink *lp = this; lp; lp = lp->next) lp->nset = 0;
}

// Reads up to and including one known variable and returns its link. Null means the closing brace
// was reached or an error was reported; either one ends the loop in ScanVars.
DBHeaderLink *DBHeaderLink::ScanVar(std::istream *ins) {
  if (!ins) return nullptr;
  for (;;) {
    int c;
    do c = ins->get();
    while (c != EOF && isspace(c));
    if (c == EOF) {
      DMESSAGE(DMCdata, "Unexpected EOF in DB header");
      return nullptr;
    }
    if (c == '/' || c == '#') {  // a comment, however long
      SkipLine(ins);
      continue;
    }
    // The rest of the line goes too, because WriteVar puts the variable's name in a comment after
    // the brace.
    if (c == '}') {
      SkipLine(ins);
      return nullptr;
    }
    if (!isalpha(c) && c != '_') {
      DMESSAGEF(DMCdata, "Unexpected character ('%c') in DB header", c);
      return nullptr;
    }
    char name[DB_MAXVARNAME + 1];
    int n = 0;
    name[n++] = static_cast<char>(c);
    // The name ends only at white space, so "N=5" is taken whole as a name and then fails for want
    // of '='. Peeking leaves a newline unread for the next loop, which must see it to report the
    // missing '='.
    while ((c = ins->peek()) != EOF && !isspace(c)) {
      if (n >= DB_MAXVARNAME) {
        DMESSAGEF(DMCdata, "Variable name longer than %d characters in DB header", DB_MAXVARNAME);
        return nullptr;
      }
      name[n++] = static_cast<char>(ins->get());
    }
    name[n] = '\0';
    while ((c = ins->get()) != '=') {
      if (c == '\n' || c == EOF) {
        DMESSAGEF(DMCdata, "Missing '=' in DB header assignment for %s", name);
        return nullptr;
      }
    }
    while ((c = ins->peek()) == ' ' || c == '\t') ins->get();
    // A value must begin on the line of its '=', and this holds for an opening brace as well.
    if (c == '\n' || c == '\r') {
      DMESSAGEF(DMCdata, "Missing value for %s in DB header assignment", name);
      return nullptr;
    }
    if (c == EOF) {
      DMESSAGE(DMCdata, "Unexpected EOF in DB header");
      return nullptr;
    }
    // An unknown variable is skipped with its whole value, nested blocks included, and scanning
    // goes on, so it costs a warning rather than the header.
    if (DBHeaderLink *lp = FindVar(name)) return lp->ReadVal(ins) < 0 ? nullptr : lp;
    SkipVal(ins);
    DMESSAGEF(DMCwarning, "Unrecognized DB header variable: %s", name);
  }
}

int DBHeaderLink::ScanVars(std::istream *ins) {
  Clear();
  while (ScanVar(ins)) {
  }
  return GetNSet();
}

// Returns the number of values on the line, or -1. Values are added after those already held, so
// repeated assignments to one variable accumulate; ScanVars clears the counts beforehand.
int DBHeaderLink::ReadVal(std::istream *ins) {
  if (!ins) return -1;
  char line[DB_MAXHDRLINE + 1];
  int len = ReadLine(ins, line, sizeof line);
  const char *cp = line;
  while (IsBlank(*cp)) ++cp;
  // A NUL byte would silently cut the line: such a line is unreadable too.
  if (len < 0 || !*cp || strlen(line) != static_cast<size_t>(len)) {
    DMESSAGEF(DMCdata, "Could not read value for %s in DB header", vname);
    return -1;
  }
  switch (vtype) {
    case DBDTint:
    case DBDTfloat: {
      int count = 0;
      bool ok = true;
      for (;;) {
        while (IsBlank(*cp)) ++cp;
        if (!*cp) break;
        char *end;
        errno = 0;
        long iv = 0;
        float fv = 0;
        if (vtype == DBDTint)
          iv = strtol(cp, &end, 10);
        else
          fv = strtof(cp, &end);
        // A number must end at a blank or the end of the line, so "12abc", or "3.5" for an
        // integer, is rejected. The int limits are tested separately because long may be wider
        // than int.
        if (end == cp || (*end && !IsBlank(*end)) ||
            (vtype == DBDTint && (errno == ERANGE || iv > INT_MAX || iv < INT_MIN))) {
          ok = false;
          break;
        }
        cp = end;
        ++count;
        // With no room at all, values are still checked and counted, but not stored.
        if (maxlen <= 0) continue;
        if (nset < 0) nset = 0;
        // Surplus values land in the last slot: with maxlen 2, the line "1 2 3" stores 1 and 3,
        // sets nset to 2 and returns 3.
        int slot = nset < maxlen ? nset++ : maxlen - 1;
        if (vtype == DBDTint)
          link.ival[slot] = static_cast<int>(iv);
        else
          link.fval[slot] = fv;
      }
      if (!ok || !count) {
        DMESSAGEF(DMCdata, "Expected %s for %s in DB header",
                  vtype == DBDTint ? "integer" : "float", vname);
        nset = -1;
        return -1;
      }
      return count;
    }
    case DBDTstring:
      return ReadStrings(ins, line);
    case DBDTunknown: {
      // Only the brace is looked at. Its line has already been consumed, so the reader starts on
      // the following line.
      if (*cp != '{') {
        DMESSAGEF(DMCdata, "Expected '{' for %s in DB header", vname);
        return -1;
      }
      if (!link.op.rdr) {
        DMESSAGEF(DMCparameter, "Missing opaque reader for %s", vname);
        return -1;
      }
      int r = link.op.rdr(link.op.o, ins);
      if (r < 0)
        nset = r;
      else
        nset += r;
      return r;
    }
    default:
      DMESSAGEF(DMCparameter, "Unknown value type for %s in DB header", vname);
      return -1;
  }
}

// Splits the line into bare words and quoted texts; a quoted text may go on
// over the following lines of the file, whose line breaks are dropped.
int DBHeaderLink::ReadStrings(std::istream *ins, char *line) {
  // One value at a time, up to DB_MAXVALLEN characters.
  const std::unique_ptr<char[]> held(new char[DB_MAXVALLEN + 1]);
  // Characters beyond DB_MAXVALLEN are dropped without a message, but still consumed so that
  // parsing stays in step.
  char *const val = held.get();
  int count = 0;
  const char *cp = line;
  for (;;) {
    while (IsBlank(*cp)) ++cp;
    if (!*cp) break;
    int vlen = 0;
    if (*cp == '"' || *cp == '\'') {
      char q = *cp++;
      for (;;) {
        while (*cp && *cp != q) {
          if (vlen < DB_MAXVALLEN) val[vlen++] = *cp;
          ++cp;
        }
        if (*cp == q) {
          ++cp;
          break;
        }
        // The quote goes on past this line: read on up to the closing quote,
        // then take the rest of that line.
        int c;
        // Reads straight from the stream, so the continued text is not bound by the line limit. A
        // line holding "ab with its quote left open, followed by cd" e, gives the values abcd and
        // e.
        while ((c = ins->get()) != EOF && c != q)
          if (c != '\n' && c != '\r' && vlen < DB_MAXVALLEN) val[vlen++] = static_cast<char>(c);
        if (c == EOF) {
          DMESSAGEF(DMCdata, "Missing quote for %s in DB header", vname);
          nset = -1;
          return -1;
        }
        // Refills the caller's buffer, which must therefore hold DB_MAXHDRLINE + 1 bytes, and
        // parsing resumes at its start.
        if (ReadLine(ins, line, DB_MAXHDRLINE + 1) < 0) {
          DMESSAGEF(DMCdata, "Could not read value for %s in DB header", vname);
          nset = -1;
          return -1;
        }
        cp = line;
        break;
      }
    } else {
      while (*cp && !IsBlank(*cp)) {
        if (vlen < DB_MAXVALLEN) val[vlen++] = *cp;
        ++cp;
      }
    }
    val[vlen] = '\0';
    // An empty quoted text is stored as an empty string. The count returned includes values that
    // were not stored or that displaced others.
    if (maxlen > 0 && link.sval) AddString(val);
    ++count;
  }
  return count;
}

// Expects the stream at the first character of the value, where ScanVar leaves it.
void DBHeaderLink::SkipVal(std::istream *ins) {
  if (!ins) return;
  int c = ins->peek();
  if (c == EOF) return;
  if (c == '\n') {
    ins->get();
    return;
  }
  if (c == '"' || c == '\'') {
    int q = ins->get();
    // The limit keeps an unclosed quote from swallowing the rest of the file.
    for (int n = 0; n < 4096 && (c = ins->get()) != EOF && c != q; n++) {
    }
    SkipLine(ins);
    return;
  }
  if (c == '{') {
    int depth = 0;
    while ((c = ins->get()) != EOF) {
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) {
          SkipLine(ins);
          return;
        }
      } else if (c == '"' || c == '\'') {
        // Braces inside quotes do not count. In {a {b} "}" c} the depth goes 1, 2, 1, the quoted
        // brace is passed over, and the last one brings it to 0.
        int q = c;
        while ((c = ins->get()) != EOF && c != q) {
        }
        if (c == EOF) break;
      }
    }
    DMESSAGE(DMCwarning, "Expected '}' in DB header");
    return;
  }
  SkipLine(ins);
}

// Writes text that ScanVar can read back, hence the blanks around '='. A variable that is unset or
// whose read failed writes nothing and gives 0.
int DBHeaderLink::WriteVar(std::ostream *os, int indent) const {
  if (!os || !vname || nset <= 0) return 0;
  int count = 0;
  switch (vtype) {
    case DBDTunknown:
      if (!link.op.wrt) {
        DMESSAGEF(DMCparameter, "Missing opaque writer for %s", vname);
        return 0;
      }
      Indent(os, indent);
      *os << vname << " = {\n";
      count = link.op.wrt(link.op.o, os, indent + 1);
      Indent(os, indent);
      *os << "} // " << vname << '\n';
      break;
    case DBDTint:
    case DBDTfloat: {
      Indent(os, indent);
      *os << vname << " =";
      // Never reads past the storage, whatever nset says.
      int n = nset < maxlen ? nset : maxlen;
      for (int i = 0; i < n; i++) {
        char num[32];
        // %g keeps six significant digits, so 1.2345678 is written as 1.23457.
        if (vtype == DBDTint)
          snprintf(num, sizeof num, " %d", link.ival[i]);
        else
          snprintf(num, sizeof num, " %g", static_cast<double>(link.fval[i]));
        *os << num;
      }
      os->put('\n');
      count = n;
      break;
    }
    case DBDTstring:
      // Each string gets an assignment of its own; on reading, AddString puts them back in the
      // same order.
      for (int i = 0; i < nset; i++) {
        const char *s = GetSVal(i);
        if (!s) break;
        Indent(os, indent);
        *os << vname << " = ";
        char q = 0;
        bool both = strchr(s, '"') && strchr(s, '\'');
        // Without quotes an empty string would be read as a missing value.
        if (!*s) {
          q = '"';
        } else if (strpbrk(s, " \t\n\r\"'")) {
          // The enclosing quote is the kind not found in the value: it's becomes "it's", and say
          // "hi" becomes 'say "hi"'. A value with both kinds is settled below.
          const char *last = nullptr;
          for (const char *cp = s; *cp; ++cp)
            if (*cp == '"' || *cp == '\'') last = cp;
          q = last && *last == '"' ? '\'' : '"';
        }
        if (both) {
          // The grammar has no escapes: a value holding both quote characters
          // cannot be read back as it is, and would make the whole header
          // unreadable. Its double quotes are written as single ones.
          DMESSAGEF(DMCwarning, "Double quotes written as single ones in %s", vname);
          q = '"';
        }
        if (q) os->put(q);
        for (const char *cp = s; *cp; ++cp) os->put(both && *cp == '"' ? '\'' : *cp);
        if (q) os->put(q);
        os->put('\n');
        ++count;
      }
      break;
    default:
      DMESSAGE(DMCparameter, "Missing type in DBHeaderLink::WriteVar");
      return -1;
  }
  // One check at the end is enough, as a stream that has failed stays failed.
  return os->fail() || count < 0 ? -1 : count;
}

int DBHeaderLink::WriteVars(std::ostream *os, int indent) const {
  // The chain is written from its last link, so keep the links in an array.
  int n = 0;
  for (const DBHeaderLink *lp = this; lp; lp = lp->next) ++n;
  const DBHeaderLink **order = static_cast<const DBHeaderLink **>(malloc(sizeof(void *) * n));
  if (!order) {
    DMESSAGE(DMCmemory, "Out of memory in DBHeaderLink::WriteVars");
    return -1;
  }
  int k = n;
  // Fills the array from the back, so a chain A, B, C is written C, B, A. When each new link is
  // put in front of the earlier ones, this is the order in which they were made.
  for (const DBHeaderLink *lp = this; lp; lp = lp->next) order[--k] = lp;
  int sum = 0;
  for (k = 0; k < n; k++) {
    int r = order[k]->WriteVar(os, indent);
    if (r < 0) {
      // Leaves the loop rather than the function, so that the array is freed. Variables written
      // before the failure remain in the stream.
      sum = -1;
      break;
    }
    sum += r;
  }
  free(order);
  return sum;
}

// Estimates the size of the written text from names and capacities, not from the values held. An
// integer variable with a 5-letter name and maxlen 3 counts (5 + 26) * 3 = 93. Indentation is not
// taken into account.
int DBHeaderLink::GetMaxLength() const {
  int total = 0;
  for (const DBHeaderLink *lp = this; lp; lp = lp->next) {
    int nlen = lp->vname ? static_cast<int>(strlen(lp->vname)) : 0;
    switch (lp->vtype) {
      case DBDTunknown:
      case DBDTstring:
        total += nlen + lp->maxlen + 24;
        break;
      case DBDTint:
        total += (nlen + 26) * lp->maxlen;
        break;
      case DBDTfloat:
        total += (nlen + 28) * lp->maxlen;
        break;
      default:
        total += nlen + 12;
        break;
    }
  }
  return total;
}
