// EXIF metadata: camera information and the JPEG preview carried in a TIFF
// directory structure (the APP1 block of a JPEG file, or a TIFF file itself).
//
// All routines fail by their results only; nothing is reported.
#ifndef OSTRAVUE_EXIF_H
#define OSTRAVUE_EXIF_H

#include <string>

#include "image/formats/exif/tiffin.h"
#include "image/pimage.h"

// Fills info from the first directory and its EXIF sub-directory. 0 when an
// argument is null, the first directory cannot be reached, or there is no
// EXIF sub-directory (what the first directory gave stays filled in); 1
// otherwise.
int GetExifInfo(_ImgInfo *info, TIFFin *tin);

// The bytes of the JPEG preview of the second directory (its
// JPEGInterchangeFormat block, compression 6), read whole into out. False
// when an argument is null, there is no such preview, or its block does not
// lie inside the directory structure; out is then unchanged. The JPEG folder
// decodes them (GetExifThumbnail in image/formats/jpeg/jpegpreview.h).
bool GetExifThumbnailBytes(std::string *out, TIFFin *tin);

// s has exactly 19 characters and reads as "%d:%d:%d %d:%d:%d" with a year of
// at least 1850 and a month, day, hour, minute and second in range.
bool dateOK(const char *s);

// Trims white space at both ends and turns every character outside printable
// ASCII (32-126) into '?'; true when anything is left.
bool cleanString(char *s);

#endif
