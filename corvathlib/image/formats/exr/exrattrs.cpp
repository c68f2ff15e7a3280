/*
 * Maps each header attribute name to a field's offset and flag in the information record, so
 * GetInfo fills the record by looping over one table.
 */
#include "image/formats/exr/exrattrs.h"

// The field must be a char array: sizeof gives the limit at which GetInfo cuts the text.
#define EXR_STR(name, field, flag) \
  { name, true, offsetof(_ImgInfo, field), sizeof(_ImgInfo::field), flag, false }
// The field must be a 4-byte float, since GetInfo copies a float's bytes to the offset unchecked.
#define EXR_FLT(name, field, flag, any) \
  { name, false, offsetof(_ImgInfo, field), 0, flag, any }

// A longitude of 0 sets its flag; an aperture of 0 is stored but leaves its flag clear.
const ExrInfoAttr ExrInfoAttrs[] = {
    EXR_STR("capDate", capdate, IIFcapdate),
    EXR_FLT("gmtOffset", gmtoffset, IIFgmtoffset, true),
    EXR_FLT("longitude", longitude, IIFlongitude, true),
    EXR_FLT("latitude", latitude, IIFlatitude, true),
    EXR_FLT("sampToNits", stonits, IIFstonits, false),
    EXR_FLT("xDensity", hdensity, IIFhdensity, false),
    EXR_FLT("xViewAngle", hvangle, IIFhvangle, false),
    EXR_FLT("expTime", exptime, IIFexptime, false),
    EXR_FLT("aperture", aperture, IIFaperture, false),
    EXR_FLT("asa", asa, IIFasa, false),
    EXR_FLT("focus", focus, IIFfocus, false),
    EXR_STR("view", view, IIFview),
    EXR_STR("owner", owner, IIFowner),
    EXR_STR("comments", comments, IIFcomments),
};
// Counted here because the header declares the array without a bound.
const int ExrNumInfoAttrs = sizeof ExrInfoAttrs / sizeof ExrInfoAttrs[0];
