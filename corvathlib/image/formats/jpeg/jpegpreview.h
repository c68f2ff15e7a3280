// The JPEG preview of EXIF metadata, decoded to 24-bit RGB. The EXIF
// routines find the preview's bytes (GetExifThumbnailBytes); decoding them
// is libjpeg's work, kept in this folder with its error trap.
#ifndef OSTRAVUE_JPEGPREVIEW_H
#define OSTRAVUE_JPEGPREVIEW_H

#include <string>

#include "image/formats/exif/tiffin.h"
#include "image/pimage.h"

// Decodes the JPEG stream bytes into thm, whose csp the caller sets to a
// 24-bit RGB space. A positive requested size (xres, yres) selects a decoder
// reduction of 1, 2, 4 or 8. True on success; on failure thm's own pixels
// are freed.
bool DecodeJpegPreview(_ImgStruct *thm, std::string bytes);

// Decodes the JPEG preview of the second directory into thm, as
// DecodeJpegPreview does. False without freeing anything when thm or tin is
// null or the directory has no readable preview.
bool GetExifThumbnail(_ImgStruct *thm, TIFFin *tin);

#endif
