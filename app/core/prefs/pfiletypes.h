// File types and creator codes, decided by the file name's suffix (the
// platform keeps no type codes with files).
#ifndef OSTRAVUE_PFILETYPES_H
#define OSTRAVUE_PFILETYPES_H

#include <string>

#include "core/toolkit/pfourcc.h"

// The type code of path by its suffix (compared without regard to case):
// "CTLG", "JPEG", "TIFF", "RGBE", "EXR ", "TEXT", "HTML"; 0 when unknown.
PCode PfileType(const std::string &path);
// "Corv" for catalogs, "????" for everything else.
PCode PfileCreator(const std::string &path);
// The usual suffix for a type code (without the dot); "" when unknown.
const char *PtypeSuffix(PCode type);

#endif
