/*
 * Fits arbitrary bytes to their place in a page. Both HTML writers go through Escape, which relies
 * on Utf8Length to tell sequences to copy whole from bytes to replace; the URL and file name
 * helpers work byte by byte without that check. The writers append to out and keep what it holds,
 * and breakLine edits in place without changing the length.
 */
#include "webtext.h"

#include <cctype>

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF
// included).
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // These bounds apply to the second byte only, where overlong forms and surrogates show: ED A0 80
  // (U+D800) fails because A0 is above 9F.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a truncated
  // sequence.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; k++)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

void Escape(std::string *out, std::string_view s, bool attr) {
  // Appending through string_view keeps GCC 12's -Wrestrict false alarm on
  // short literals away.
  const auto add = [out](std::string_view t) { out->append(t.data(), t.size()); };
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const size_t n = Utf8Length(s, i);
    if (n == 0) {
      add("\xEF\xBF\xBD");  // U+FFFD
      // Skipping a single byte keeps valid text after a broken sequence: E2 82 41 gives two
      // U+FFFD, then "A".
      i++;
      continue;
    }
    if (n > 1) {
      out->append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '&':
        add("&amp;");
        break;
      case '<':
        add("&lt;");
        break;
      case '>':
        add("&gt;");
        break;
      case '"':
        add(attr ? "&quot;" : "\"");
        break;
      case '\'':
        add(attr ? "&#39;" : "'");
        break;
      default:
        out->push_back(c);
    }
    i++;
  }
}

bool Unreserved(unsigned char c) {
  return isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

void WebHtmlText(std::string *out, std::string_view s) {
  Escape(out, s, false);
}

void WebHtmlAttr(std::string *out, std::string_view s) {
  Escape(out, s, true);
}

void WebUrlSegment(std::string *out, std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // The range test comes first so that the locale-dependent isalnum never sees a byte above 127.
    if (c < 0x80 && Unreserved(c)) {
      out->push_back(ch);
    } else {
      const char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
      out->append(esc, 3);
    }
  }
}

std::string WebSafeComponent(std::string_view name) {
  std::string s(name);
  for (char &c : s)
    if (c == '/') c = '_';
  // Tested after the replacement, when no "/" is left that could form a path.
  if (s.empty() || s == "." || s == "..") s.assign(1, '_');
  return s;
}

std::string_view WebCut(std::string_view s, size_t n) {
  // Past this test s[n], the first byte dropped, exists; if it is a continuation byte the cut
  // moves back. For 61 C3 A9 and n = 2 that leaves just "a".
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return s.substr(0, n);
}

void breakLine(char *buf) {
  if (!buf) return;
  size_t column = 0;  // code points since the line's start
  for (char *p = buf; *p; p++) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      column = 0;
      continue;
    }
    // A space after exactly 50 code points stays and is counted; after 51 it becomes the newline.
    if (isspace(c) && column > 50) {
      *p = '\n';
      column = 0;
      continue;
    }
    if ((c & 0xC0) != 0x80) column++;
  }
}

// Works on the string's own buffer, and stops at an embedded NUL.
void breakLine(std::string *text) {
  if (text && !text->empty()) breakLine(text->data());
}
