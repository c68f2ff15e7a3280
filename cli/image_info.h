// What `ostravue-cli info` tells about one picture: the facts of its open
// reader and every valid field of its information record, as plain text or
// as JSON.
//
// Keys: "file", "format" (the reader's format name), "encoding" (absent
// when the reader names none), "width",
// "height", "pixaspect", "colorspace" (with "dtype", "format", "gamma",
// "chroma": the eight chromaticities), then each information field whose
// flag is set, under its own field name: "make", "model", "vers", "stype",
// "capdate", "exptime", "aperture", "asa", "focus", "flash", "whitebal",
// "hdensity", "hvangle", "stonits", "gmtoffset", "longitude", "latitude",
// "view", "owner", "params", "comments", "quality", "crop" (with "xleft",
// "xright", "ytop", "ybottom").
//
// Text form: one "key: value" line per field; nested fields are named
// "colorspace.gamma"; a multi-line text gives one line per text line, each
// under the field's key. JSON form: one object, numbers as numbers (a
// non-finite number as null), texts as strings (bytes that are not UTF-8
// read as Latin-1).
#ifndef OSTRAVUE_CLI_IMAGE_INFO_H
#define OSTRAVUE_CLI_IMAGE_INFO_H

#include <string>

#include "image/imgreader.h"

std::string CliInfoText(const char *file, const _ImgReader &ir, const _ImgInfo &info);
// The object starts at the current position; `indent` blanks begin each of
// its inner lines.
std::string CliInfoJson(const char *file, const _ImgReader &ir, const _ImgInfo &info, int indent);

#endif
