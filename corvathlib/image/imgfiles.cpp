// File-system helpers used by the catalog and file code.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "image/pimage.h"

int isdirectory(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

time_t getfiletime(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return 0;
  return st.st_mtime;
}

char *cvtdate(char *dt, time_t tval) {
  struct tm tm;
  if (!dt || tval == 0 || !localtime_r(&tval, &tm)) return nullptr;
  // The capture-date form has room for four year digits only.
  const long year = tm.tm_year + 1900L;
  if (year < 0 || year > 9999) return nullptr;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04ld:%02d:%02d %02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::memcpy(dt, buf, 20);
  return dt;
}
