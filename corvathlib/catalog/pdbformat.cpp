// Display routines of the catalog's fields and the capture-date arithmetic.
//
// Every routine has the display-routine contract: it writes a terminated
// text of at most len - 1 characters into buf and returns buf, or returns
// null with buf empty (when buf has room for a terminator at all).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalog/ostravue.h"

namespace {

// Days before each month of a common year.
const int Pjdate[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

struct CapDate {
  int year, month, day, hour, minute, second;
};

// Reads a capture date "YYYY:MM:DD hh:mm:ss": exactly 19 characters, six
// integers, year 1980 or later, and every other part within its range. The
// day is not compared with the length of its month.
bool ParseDate(const char *s, CapDate *d) {
  if (!s || strlen(s) != 19) return false;
  // Widths bound every number to the 19 characters, so none can overflow.
  char tail;
  if (sscanf(s, "%9d:%9d:%9d %9d:%9d:%9d%c", &d->year, &d->month, &d->day, &d->hour, &d->minute,
             &d->second, &tail) != 6)
    return false;
  return d->year >= 1980 && d->month >= 1 && d->month <= 12 && d->day >= 1 && d->day <= 31 &&
         d->hour >= 0 && d->hour <= 23 && d->minute >= 0 && d->minute <= 59 && d->second >= 0 &&
         d->second <= 59;
}

// Empties buf when it has room for the terminator.
void Empty(char *buf, int len) {
  if (buf && len > 0) buf[0] = '\0';
}

// Copies s into buf, cut to len - 1 characters. REQUIRES: buf, len >= 1.
char *CopyCut(char *buf, int len, const char *s) {
  snprintf(buf, size_t(len), "%s", s);
  return buf;
}

bool FirstInt(const DBField &f, long *v) {
  return f.GetDT() == DBDTint && f.Get(v, 1) == 1;
}
bool FirstFloat(const DBField &f, float *v) {
  return f.GetDT() == DBDTfloat && f.Get(v, 1) == 1;
}

// Patterns of PDBformatDate, longest first; the first whose length leaves
// room for the terminator in the buffer is used.
const char *const kDatePatterns[] = {
    "Month D YYYY h:mm:ss@",
    "Month D YYYY h:mm@",
    "M/DD/YYYY h:mm@",
    "M/DD/YY HH:mm",
    "M/DD/YYYY",
    "M/DD/YY",
    "M/YY",
};

const char *const kMonthNames[12] = {"Jan",  "Feb", "March", "April", "May", "June",
                                     "July", "Aug", "Sept",  "Oct",   "Nov", "Dec"};

// Expands pattern with the elements of d into out (large enough for any
// expansion: every element at most doubles in length).
void ExpandDate(const char *pat, const CapDate &d, char *out, size_t outlen) {
  size_t n = 0;
  auto put = [&](const char *s) {
    while (*s && n + 1 < outlen) out[n++] = *s++;
  };
  auto num = [&](int v, bool two) {
    char t[16];
    snprintf(t, sizeof t, two ? "%02d" : "%d", v);
    put(t);
  };
  const int h12 = d.hour % 12 == 0 ? 12 : d.hour % 12;
  while (*pat) {
    if (!strncmp(pat, "Month", 5)) {
      put(kMonthNames[d.month - 1]);
      pat += 5;
    } else if (!strncmp(pat, "YYYY", 4)) {
      num(d.year, false);
      pat += 4;
    } else if (!strncmp(pat, "@@", 2)) {
      put(d.hour < 12 ? "am" : "pm");
      pat += 2;
    } else if (strchr("MDYHhms", *pat)) {
      const char c = *pat;
      const bool two = pat[1] == c;
      pat += two ? 2 : 1;
      switch (c) {
        case 'M':
          num(d.month, two);
          break;
        case 'D':
          num(d.day, two);
          break;
        case 'Y':
          num(d.year % 100, true);
          break;
        case 'H':
          num(d.hour, two);
          break;
        case 'h':
          num(h12, two);
          break;
        case 'm':
          num(d.minute, two);
          break;
        case 's':
          num(d.second, two);
          break;
      }
    } else if (*pat == '@') {
      put(d.hour < 12 ? "a" : "p");
      pat++;
    } else {
      const char lit[2] = {*pat++, '\0'};
      put(lit);
    }
  }
  out[n] = '\0';
}

}  // namespace

long PsecsFromDate(const char *date) {
  CapDate d;
  if (!ParseDate(date, &d)) return 0;
  const long years = d.year - 1980L;
  long secs = d.hour * 3600L + d.minute * 60L + d.second +
              86400L * (Pjdate[d.month - 1] + d.day - 1) + 31536000L * years +
              86400L * (years / 4 + 1);
  if (d.year % 4 == 0 && d.month <= 2) secs -= 86400L;
  return secs;
}

char *PDBformatDate(char *buf, int len, const DBField &f) {
  Empty(buf, len);
  if (!buf || len < 2) return nullptr;
  const char *s;
  CapDate d;
  if (f.GetDT() != DBDTstring || f.Get(&s, 1) != 1 || !ParseDate(s, &d)) return nullptr;
  for (const char *pat : kDatePatterns) {
    if (int(strlen(pat)) > len - 1) continue;
    char text[64];
    ExpandDate(pat, d, text, sizeof text);
    return CopyCut(buf, len, text);
  }
  return buf;  // no pattern is that short: a valid date, shown as nothing
}

char *PDBformatFolder(char *buf, int len, const DBField &f) {
  Empty(buf, len);
  if (!buf || len < 4) return nullptr;
  const char *s;
  if (f.GetDT() != DBDTstring || f.Get(&s, 1) != 1 || !s) return nullptr;
  const size_t n = strlen(s);
  if (n < size_t(len)) return CopyCut(buf, len, s);
  // "..." and then the tail of the path that fills the rest of the buffer.
  snprintf(buf, size_t(len), "...%s", s + n - size_t(len - 4));
  return buf;
}

char *PDBformatExposure(char *buf, int len, const DBField &f) {
  Empty(buf, len);
  if (!buf || len < 7) return nullptr;
  float t;
  if (!FirstFloat(f, &t)) return nullptr;
  // A zero, negative or non-finite duration, or one so short that its
  // reciprocal overflows, has no reading as a time ("1/inf", "1/-2").
  if (!std::isfinite(t) || t <= 0 || !std::isfinite(1.0f / t)) return nullptr;
  const char *res;
  if (t >= 1) {
    res = DBformatFloat(buf, len, f);
  } else {
    buf[0] = '1';
    buf[1] = '/';
    buf[2] = '\0';
    res = DBformatFloat(buf + 2, len - 2, DBField(1.0f / t)) ? buf : nullptr;
  }
  if (!res) {
    buf[0] = '\0';
    return nullptr;
  }
  const size_t used = strlen(buf);
  if (size_t(len) - used >= 5) memcpy(buf + used, " sec", 5);
  return buf;
}

char *PDBformatAperture(char *buf, int len, const DBField &f) {
  Empty(buf, len);
  if (!buf || len < 5) return nullptr;
  float a;
  if (!FirstFloat(f, &a)) return nullptr;
  buf[0] = 'f';
  buf[1] = '-';
  buf[2] = '\0';
  if (!DBformatFloat(buf + 2, len - 2, f)) {
    buf[0] = '\0';
    return nullptr;
  }
  return buf;
}

char *PDBformatFlash(char *buf, int len, const DBField &f) {
  Empty(buf, len);
  if (!buf || len < 4) return nullptr;
  long v;
  if (!FirstInt(f, &v)) return nullptr;
  const char *s = v == 0 ? "off" : v == 1 || v == 7 ? "on" : v == 5 ? "fail" : "UNKNOWN";
  return CopyCut(buf, len, s);
}

char *PDBformatWhiteBal(char *buf, int len, const DBField &f) {
  Empty(buf, len);
  if (!buf || len < 1) return nullptr;
  long v;
  if (!FirstInt(f, &v)) return nullptr;
  static const struct {
    long code;
    const char *text;
  } kNames[] = {{0, "auto"},
                {1, "daylight"},
                {2, "fluorescent"},
                {3, "incandescent"},
                {5, "calibrated"},
                {10, "flash"},
                {11, "neutral"},
                {17, "Illum A"},
                {18, "Illum B"},
                {19, "Illum C"},
                {20, "overcast"},
                {21, "6500K daylight"},
                {22, "7500K daylight"},
                {255, "other"}};
  for (const auto &n : kNames)
    if (n.code == v) return CopyCut(buf, len, n.text);
  return CopyCut(buf, len, "UNKNOWN");
}

char *PDBformatSource(char *buf, int len, const DBField &f) {
  Empty(buf, len);
  if (!buf || len < 1) return nullptr;
  long v;
  if (!FirstInt(f, &v)) return nullptr;
  static const char *const kNames[] = {"digital camera",     "film",         "flatbed scanner",
                                       "laser range finder", "image editor", "rendering software"};
  return CopyCut(buf, len, v >= 0 && v <= 5 ? kNames[v] : "UNKNOWN");
}
