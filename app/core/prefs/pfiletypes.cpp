/*
 * Translates between file name suffixes and type codes through one table, searched from the top in
 * both directions, so the order of its rows decides which suffix a type gets back.
 */
#include "core/prefs/pfiletypes.h"

#include <strings.h>

namespace {
struct Suffix {
  const char *suffix;
  PCode type;
};
// The first suffix of a type is its usual one.
const Suffix kSuffixes[] = {
    {"ctg", FourCC("CTLG")},  {"jpg", FourCC("JPEG")}, {"jpeg", FourCC("JPEG")},
    {"jpe", FourCC("JPEG")},  {"tif", FourCC("TIFF")}, {"tiff", FourCC("TIFF")},
    {"hdr", FourCC("RGBE")},  {"pic", FourCC("RGBE")}, {"rgbe", FourCC("RGBE")},
    {"xyze", FourCC("RGBE")}, {"exr", FourCC("EXR ")}, {"txt", FourCC("TEXT")},
    {"html", FourCC("HTML")}, {"htm", FourCC("HTML")},
};
}  // namespace

PCode PfileType(const std::string &path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/a.b/readme" has no suffix and gives 0.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  const char *suf = path.c_str() + dot + 1;
  for (const Suffix &s : kSuffixes)
    if (strcasecmp(suf, s.suffix) == 0) return s.type;
  return 0;
}

PCode PfileCreator(const std::string &path) {
  return PfileType(path) == FourCC("CTLG") ? FourCC("Corv") : FourCC("????");
}

// The first match wins: "TIFF" gives "tif" and "RGBE" gives "hdr".
const char *PtypeSuffix(PCode type) {
  for (const Suffix &s : kSuffixes)
    if (s.type == type) return s.suffix;
  return "";
}
