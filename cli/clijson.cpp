/*
 * Turns arbitrary bytes into a quoted JSON string in one left-to-right pass, appending to the
 * caller's buffer. ASCII is copied or escaped byte by byte, while a byte from 0x80 up is first
 * tried as the start of a UTF-8 sequence.
 */
#include "clijson.h"

#include <cstdio>

void CliJsonString(std::string &out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      i++;
    } else if (c == '\n') {
      out += "\\n", i++;
    } else if (c == '\t') {
      out += "\\t", i++;
    } else if (c == '\r') {
      out += "\\r", i++;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf, i++;
    } else if (c < 0x80) {
      out += static_cast<char>(c), i++;
    } else {
      // Length of a well-formed UTF-8 sequence starting here, or 0.
      size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                   : c >= 0xe0 && c <= 0xef ? 3
                   : c >= 0xf0 && c <= 0xf4 ? 4
                                            : 0;
      // The length test comes first, so a sequence cut off by the end of s is rejected before its
      // missing bytes are read.
      bool ok = len > 0 && i + len <= s.size();
      for (size_t k = 1; ok && k < len; k++)
        ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      if (ok && len == 3) {
        unsigned char c1 = s[i + 1];
        ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);  // overlong, surrogates
      } else if (ok && len == 4) {
        unsigned char c1 = s[i + 1];
        ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);  // overlong, past U+10FFFF
      }
      if (ok) {
        out.append(s.substr(i, len));
        i += len;
      } else {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf, i++;
      }
    }
  }
  out += '"';
}
