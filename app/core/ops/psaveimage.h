// Saving an image in one of the system's formats, with its record updated
// to describe the new file, and the save dialog of the other documents.
//
// The writers are asked in the order TIFF, Radiance, OpenEXR, JPEG which
// encoding each would use for the image; the one matching the record's
// format is proposed first. Every file is written under a temporary name in
// the target's folder and renamed over the target only once complete, so a
// failed or interrupted save never leaves a half-written image (nor
// destroys the file it would have replaced).
#ifndef OSTRAVUE_PSAVEIMAGE_H
#define OSTRAVUE_PSAVEIMAGE_H

#include <string>
#include <vector>

#include "core/toolkit/pfourcc.h"
#include "db/dbrecord.h"
#include "image/imgwriter.h"

// One format the image can be saved in.
struct PSaveFormat {
  const _ImgWriterInterface *writer;
  const char *encoding;  // the writer's name for the encoding it would use
};

// The writers able to write an image of csp at quality qual, in the order
// TIFF, Radiance, OpenEXR, JPEG, with the one whose encoding is format (the
// record's) moved to the front.
std::vector<PSaveFormat> PsaveFormats(const _ImgColorSpace *csp, int qual, const char *format);

// name with its suffix (from the last dot of its last component) replaced
// by suffix; "Untitled." and the suffix for an empty name.
std::string PreplaceSuffix(const std::string &name, const char *suffix);

// The save dialog's default name for a file type: "Untitled.%s" with the
// writer's suffix for "OEXR", "TIFF", "RHDR", "JPEG"; "Untitled.txt",
// "Untitled.htm", "Untitled.ctg" for "TEXT", "HTML", "CTLG"; else
// "Untitled".
std::string PsaveDefaultName(PCode type);

// Lets the user choose where to save a document of kind cat (default
// "File") and type typ, then writes it with savef(path, p): its result, or
// 0 when cancelled ("Save %s cancelled", DMCtrace; gConfirmResponse
// "not!").
typedef int PSaveFn(const char *path, void *p);
int saveDialog(PSaveFn *savef, void *p, const char *cat, PCode typ, PCode cre);

// Writes rec's image (ims null: the record's own file, in a new form) or
// the pixels ims, in the format and under the name the user chooses; rec
// then names the new file, its format and, when pixels were written, its
// hash and size. False on failure or cancel, with rec's file fields
// unchanged.
bool saveImage(DBRecord *rec, const _ImgStruct *ims);

// The writing part of saveImage, without the dialog: writes to path with
// writer fmt. Exposed for tests.
bool PwriteImageFile(DBRecord *rec, const _ImgStruct *ims, const PSaveFormat &fmt,
                     const char *path);

#endif
