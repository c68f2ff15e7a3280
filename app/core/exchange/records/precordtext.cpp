#include "core/exchange/records/precordtext.h"

#include <sstream>
#include <string>

#include "base/dmessage.h"
#include "db/dbreclist.h"
#include "db/dbschema.h"

namespace {

bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The next line of t from *pos: up to a line break outside a quoted string
// (a string may hold escaped or raw line breaks, which the field reader
// takes as part of it). *ended tells whether a line break ended it, *open
// whether the text ended inside a string; *pos moves past the break (CR-LF
// counting as one).
std::string_view NextLine(std::string_view t, size_t *pos, bool quotes, bool *ended,
                          bool *open = nullptr) {
  size_t i = *pos;
  bool inq = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (inq) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inq = false;
      continue;
    }
    if (c == '\n' || c == '\r') break;
    if (quotes && c == '"') inq = true;
  }
  if (i > t.size()) i = t.size();
  if (open) *open = inq;
  const std::string_view line = t.substr(*pos, i - *pos);
  *ended = i < t.size();
  if (i < t.size()) i += t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
  *pos = i;
  return line;
}

// A comma-separated line in the tab-separated form: the commas outside
// quoted strings become tabs. False when the line holds a tab there, which
// the comma-separated form cannot explain.
bool CommasToTabs(std::string *line) {
  bool inq = false;
  for (size_t i = 0; i < line->size(); ++i) {
    char &c = (*line)[i];
    if (inq) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inq = false;
    } else if (c == '"') {
      inq = true;
    } else if (c == ',') {
      c = '\t';
    } else if (c == '\t') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PvalidUtf8(const char *s, size_t n) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more;
    unsigned cp, min;
    if ((c & 0xE0) == 0xC0)
      more = 1, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
      more = 2, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
      more = 3, cp = c & 0x07, min = 0x10000;
    else
      return false;
    if (n - i <= size_t(more)) return false;
    for (int k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(more) + 1;
  }
  return true;
}

int PreadRecordText(std::string_view text, const char *name, DBRecordList *out, bool cut,
                    bool quiet) {
  if (!out || !out->GetFieldInfo()) return -1;
  if (!name) name = "";
  auto refuse = [&](const char *why, int line) {
    if (!quiet) DMESSAGEF(DMCdata, "%s in line %d of '%s'", why, line, name);
    return -1;
  };
  // The name line: its separator, then its names. A byte order mark, which
  // spreadsheets put before their UTF-8 text, is no part of the first name.
  size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  bool ended = false;
  std::string head(NextLine(text, &pos, false, &ended));
  if (cut && !ended) return 0;
  if (head.size() > size_t(DB_MAXNAMELINE)) return refuse("Field name line too long", 1);
  if (!PvalidUtf8(head.data(), head.size())) return refuse("Invalid UTF-8", 1);
  char sep = 0;
  for (char c : head)
    if (!IsNameChar(static_cast<unsigned char>(c))) {
      sep = c;
      break;
    }
  if (sep == '"' || sep == '\\') return refuse("Bad separator in field name line", 1);
  const bool commas = sep == ',';
  if (commas && !CommasToTabs(&head)) return refuse("Mixed separators", 1);
  if (commas || !sep) sep = '\t';
  // The names, checked here rather than by the schema's own reading, which
  // would report what a quiet look at the clipboard must not.
  DBFieldInfo names;
  for (size_t at = 0; at <= head.size();) {
    size_t end = head.find(sep, at);
    if (end == std::string::npos) end = head.size();
    const std::string piece = head.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    if (piece.size() > size_t(DB_MAXNAMELEN) || names.GetID(piece.c_str()) >= 0 ||
        names.GetNFields() >= DB_MAXFIELDS ||
        names.Field(piece.c_str(), DBDTunknown, piece.c_str(), DBFDmulti, DBformatUnknown) < 0)
      return refuse("Bad field name line", 1);
  }
  if (names.GetNFields() == 0) return refuse("Bad field name line", 1);
  const DBFieldInfo *schema = out->GetFieldInfo();
  int known = 0;
  for (int i = 0; i < names.GetNFields(); ++i) {
    if (schema->GetID(names.GetName(i)) >= 0)
      ++known;
    else if (!quiet)
      DMESSAGEF(DMCwarning, "Unknown field '%s' in '%s' (ignored)", names.GetName(i), name);
  }
  if (known == 0) return refuse("No catalog field names", 1);

  DBRecordList got(schema);
  DBRecord rec;
  rec.Init(&names, true);
  for (int number = 2; pos < text.size(); ++number) {
    bool open = false;
    std::string line(NextLine(text, &pos, true, &ended, &open));
    if (cut && !ended) break;
    if (open) return refuse("Unfinished string", number);
    if (line.size() > kMaxRecordLine) return refuse("Line too long", number);
    if (!PvalidUtf8(line.data(), line.size())) return refuse("Invalid UTF-8", number);
    if (line.empty()) continue;
    if (commas && !CommasToTabs(&line)) return refuse("Mixed separators", number);
    line.push_back('\n');
    std::istringstream is(line);
    const int r = rec.Read(&is, sep);
    if (r < 0 || is.peek() != EOF) return refuse("Bad record", number);
    if (r == 0) continue;
    DBRecord &dst = got.NewRecord();
    if (dst.GetFieldInfo() != schema) return refuse("Out of memory", number);
    dst = rec;
    // A line whose values all stand under unknown names, or that the
    // schema's fields cannot take, leaves an empty record: it is dropped like
    // an empty line, since it names no picture and would not survive being
    // written and read again.
    if (dst.GetNAssigned() == 0) got.Resize(got.GetSize() - 1);
  }
  const int n = got.GetSize();
  for (int i = 0; i < n; ++i) out->NewRecord() = got[i];
  return n;
}
