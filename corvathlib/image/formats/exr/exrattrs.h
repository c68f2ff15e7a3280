// The header attributes that carry the information record, shared by the
// reader and the writer so that a written file reads back the same.
#ifndef OSTRAVUE_EXRATTRS_H
#define OSTRAVUE_EXRATTRS_H

#include <cstddef>

#include "image/pimage.h"

struct ExrInfoAttr {
  const char *name;  // attribute name
  bool isString;     // string attribute (else float)
  size_t offset;     // of the field in _ImgInfo
  size_t size;       // of a string field, with its NUL
  int flag;          // IIF* bit of the field
  bool anyValue;     // float: valid whatever its value (else only above 0)
};

extern const ExrInfoAttr ExrInfoAttrs[];
extern const int ExrNumInfoAttrs;

#endif
