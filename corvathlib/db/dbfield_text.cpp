// The text form of a field, used by record lines, record files, database
// dumps and the record lists inside headers:
//
//   integers   12,-3,4                      plain decimal
//   floats     1.500000e+00,2.000000e+00    %e with 6 digits after the point
//   strings    "a",""," \"q\" \\ \t"        quoted; \t \n \r \" \\ escaped
//
// Values are separated by a single comma with no blanks; at most
// DB_MAXVALUES values are written or read.
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

#include "base/dmessage.h"
#include "db/dbfield.h"

std::ostream &operator<<(std::ostream &os, const DBField &f) {
  int n = f.GetNV();
  if (n <= 0) return os;
  if (n > DB_MAXVALUES) n = DB_MAXVALUES;
  switch (f.GetDT()) {
    case DBDTint:
      for (int i = 0; i < n; i++) {
        if (i) os.put(',');
        os << f.GetInt(i);
      }
      break;
    case DBDTfloat: {
      std::ios_base::fmtflags flags = os.flags();
      std::streamsize prec = os.precision();
      os.setf(std::ios_base::scientific, std::ios_base::floatfield);
      os.precision(6);
      for (int i = 0; i < n; i++) {
        if (i) os.put(',');
        os << static_cast<double>(f.GetFloat(i));
      }
      os.flags(flags);
      os.precision(prec);
      break;
    }
    case DBDTstring:
      for (int i = 0; i < n; i++) {
        if (i) os.put(',');
        os.put('"');
        for (const char *cp = static_cast<const char *>(f.GetPointer(i)); cp && *cp; ++cp) {
          switch (*cp) {
            case '\t':
              os << "\\t";
              break;
            case '\n':
              os << "\\n";
              break;
            case '\r':
              os << "\\r";
              break;
            case '"':
            case '\\':
              os.put('\\');
              os.put(*cp);
              break;
            default:
              os.put(*cp);
          }
        }
        os.put('"');
      }
      break;
    default:
      DMESSAGE(DMCdata, "Unknown data type in operator<<");
      break;
  }
  return os;
}

// Reading collects every value's characters, NUL-terminated, in one buffer of
// DB_READBUFSIZ bytes; start[k] is where value k begins. The type is decided
// by the first character and may turn from integer to float on the way.
std::istream &operator>>(std::istream &is, DBField &f) {
  // Too large for the stack of a deep caller: taken from the heap per read.
  const std::unique_ptr<char[]> held(new char[DB_READBUFSIZ]);
  char *const buf = held.get();
  int start[DB_MAXVALUES];
  int nvals = 0, pos = 0;
  bool overflow = false;
  DBDataType type;

  int c = is.peek();
  if (c == '"')
    type = DBDTstring;
  else if ((c >= '0' && c <= '9') || c == '+' || c == '-')
    type = DBDTint;
  else if (c == '.')
    type = DBDTfloat;
  else {
    f.Clear();
    is.setstate(std::ios_base::failbit);
    return is;
  }

  for (;;) {  // one value per turn
    bool begun = false;
    int vstart = pos;
    if (type == DBDTstring) {
      c = is.get();
      if (c == '"') {
        begun = true;
        for (;;) {
          c = is.get();
          if (c == EOF || c == '"') break;
          if (c == '\\') {
            c = is.get();
            if (c == EOF) break;
            if (c == '\r' || c == '\n') {                    // a line continuation
              if (c == '\r' && is.peek() == '\n') is.get();  // CR-LF as one break
              continue;
            }
            if (c == 'r')
              c = '\r';
            else if (c == 'n')
              c = '\n';
            else if (c == 't')
              c = '\t';
          }
          if (pos >= DB_READBUFSIZ - 1) {
            overflow = true;
            break;
          }
          buf[pos++] = static_cast<char>(c);
        }
        if (!overflow && c == '"') c = is.get();  // the character after the quote
      }
    } else {
      for (;;) {
        c = is.get();
        bool take;
        if (type == DBDTint) {
          take = (c >= '0' && c <= '9') || c == '+' || c == '-';
          if (c == '.' || c == 'E' || c == 'e') type = DBDTfloat, take = true;
        } else {
          take = (c >= '0' && c <= '9') || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-';
        }
        if (!take) break;
        if (pos >= DB_READBUFSIZ - 1) {
          overflow = true;
          break;
        }
        begun = true;
        buf[pos++] = static_cast<char>(c);
      }
    }
    if (overflow) {  // drop the value in progress
      pos = vstart;
      is.setstate(std::ios_base::failbit);
      break;
    }
    if (!begun) {
      if (c != EOF) is.unget();
      f.Clear();
      is.setstate(std::ios_base::failbit);
      return is;
    }
    buf[pos++] = '\0';
    start[nvals++] = vstart;
    if (c == ',' && nvals < DB_MAXVALUES) continue;
    if (c != EOF) {
      is.clear(is.rdstate() & ~std::ios_base::failbit);
      is.unget();
    }
    if (c == ',') is.setstate(std::ios_base::failbit);  // a comma past the last value
    break;
  }

  switch (type) {
    case DBDTstring: {
      const char *vals[DB_MAXVALUES];
      for (int k = 0; k < nvals; k++) vals[k] = buf + start[k];
      f.Set(vals, nvals);
      break;
    }
    case DBDTint: {
      long vals[DB_MAXVALUES];
      for (int k = 0; k < nvals; k++) vals[k] = strtol(buf + start[k], nullptr, 10);
      f.Set(vals, nvals);
      break;
    }
    default: {
      float vals[DB_MAXVALUES];
      for (int k = 0; k < nvals; k++) vals[k] = strtof(buf + start[k], nullptr);
      f.Set(vals, nvals);
      break;
    }
  }
  return is;
}
