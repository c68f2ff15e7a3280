/*
 * Fills a camera information record from the tags of a TIFF directory structure, and cuts the JPEG
 * preview out of the same structure. GetExifInfo walks the first directory, then the EXIF
 * sub-directory, and last derives the view angle and stonits from what both gave. Bits in
 * info->flags mark the fields that were accepted, and later steps test them to choose between
 * tags. Both entry points select a directory in the reader they are given, so neither keeps the
 * caller's place in it.
 */
#include "image/formats/exif/exif.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// EXIF and TIFF tags read here.
enum {
  kImageWidth = 256,
  kCompression = 259,
  kImageDescription = 270,
  kMake = 271,
  kModel = 272,
  kXResolution = 282,
  kResolutionUnit = 296,
  kSoftware = 305,
  kDateTime = 306,
  kArtist = 315,
  kJPEGInterchangeFormat = 513,
  kJPEGInterchangeFormatLength = 514,
  kExposureTime = 33434,
  kFNumber = 33437,
  kExifIFD = 34665,
  kISOSpeedRatings = 34855,
  kDateTimeOriginal = 36867,
  kDateTimeDigitized = 36868,
  kShutterSpeedValue = 37377,
  kApertureValue = 37378,
  kSubjectDistance = 37382,
  kLightSource = 37384,
  kFlash = 37385,
  kFocalLength = 37386,
  kPixelXDimension = 40962,
  kFocalPlaneXResolution = 41486,
  kFocalPlaneResolutionUnit = 41488
};

bool startsWith(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Sensor widths in mm of cameras that do not state their focal-plane
// resolution, by the first characters of the model name.
double olympusSensorWidth(const char *model) {
  static const struct {
    const char *prefix;
    double width;
  } kSensors[] = {{"C20", 6.14}, {"C30", 7.02}, {"C40", 7.02}, {"E-10", 8.75}, {"E-20", 8.75}};
  for (const auto &s : kSensors)
    if (startsWith(model, s.prefix)) return s.width;
  // With 0 the caller has no pixel density, so no view angle is derived.
  return 0;
}

}  // namespace

// The length is tested because sscanf alone would take short numbers: "2003:7:4 9:05:00" has six
// good fields but only 16 characters, so it is refused.
bool dateOK(const char *s) {
  if (!s || std::strlen(s) != 19) return false;
  int y, mo, d, h, mi, se;
  if (std::sscanf(s, "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6) return false;
  return y >= 1850 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 &&
         mi <= 59 && se >= 0 && se <= 59;
}

// Works in place. The write index k never passes the read index i, so nothing is overwritten
// before it is read. Inner spaces stay, but an inner tab or newline becomes '?'.
bool cleanString(char *s) {
  if (!s) return false;
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t n = std::strlen(s);
  size_t b = 0;
  while (b < n && space(static_cast<unsigned char>(s[b]))) ++b;
  while (n > b && space(static_cast<unsigned char>(s[n - 1]))) --n;
  size_t k = 0;
  for (size_t i = b; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    s[k++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '?';
  }
  s[k] = '\0';
  return k > 0;
}

// Flag bits are only added here. A bit the caller left set survives and can hold back a fallback
// tag, so a fresh record needs its flags cleared first.
int GetExifInfo(_ImgInfo *info, TIFFin *tin) {
  if (!info || !tin || !tin->SetIFD(0)) return 0;
  info->source.stype = ISTcamera;
  // Emptied so that an absent tag leaves an empty string, which cleanString turns down below.
  info->source.make[0] = info->source.model[0] = info->source.vers[0] = '\0';
  info->owner[0] = '\0';
  info->comments[0] = '\0';
  int32_t width = 0;
  double xres = -1, unit = 25.4;
  uint32_t exifOffset = 0;

  for (int tag = tin->FirstTag(); tag != 0; tag = tin->NextTag()) {
    switch (tag) {
      case kImageWidth:
        width = tin->GetInteger(0);
        break;
      // GetData counts the NUL and so returns 1 even for empty text; cleanString decides whether
      // anything is left to keep.
      case kImageDescription:
        // One byte is kept free for the newline that ends the line.
        if (tin->GetData(info->comments, TIFFascii_string, sizeof info->comments - 1, 0) &&
            cleanString(info->comments)) {
          std::strcat(info->comments, "\n");
          info->flags |= IIFcomments;
        } else {
          info->comments[0] = '\0';
        }
        break;
      case kMake:
        tin->GetData(info->source.make, TIFFascii_string, sizeof info->source.make, 0);
        break;
      case kModel:
        tin->GetData(info->source.model, TIFFascii_string, sizeof info->source.model, 0);
        break;
      case kXResolution:
        xres = tin->GetReal(0);
        break;
      case kResolutionUnit: {
        int32_t u = tin->GetInteger(0);
        if (u == 2) unit = 25.4;
        if (u == 3) unit = 10;
        break;
      }
      case kSoftware:
        tin->GetData(info->source.vers, TIFFascii_string, sizeof info->source.vers, 0);
        break;
      case kDateTime:
        if (tin->GetData(info->capdate, TIFFascii_string, sizeof info->capdate, 0) &&
            dateOK(info->capdate))
          info->flags |= IIFcapdate;
        break;
      case kArtist:
        if (tin->GetData(info->owner, TIFFascii_string, sizeof info->owner, 0) &&
            cleanString(info->owner))
          info->flags |= IIFowner;
        break;
      case kExifIFD: {
        uint32_t off;
        // Only remembered here, since jumping now would change the directory this loop is walking.
        if (tin->GetData(&off, TIFFunsigned_long, 1, 0) == 1) exifOffset = off;
        break;
      }
      default:
        break;
    }
  }

  // Three separate calls, so that each string is cleaned even when an earlier one turns out blank.
  bool mk = cleanString(info->source.make);
  bool md = cleanString(info->source.model);
  bool vs = cleanString(info->source.vers);
  if (mk && md && vs) info->flags |= IIFsource;
  if (xres > 0) {
    // Pixels per inch: 100 per cm gives 100 * 25.4 / 10 = 254.
    info->hdensity = static_cast<float>(xres * 25.4 / unit);
    info->flags |= IIFhdensity;
  }
  if (exifOffset == 0 || !tin->SeekIFD(exifOffset)) return 0;

  double focal = -1, fpxres = -1, fpunit = 25.4;
  char date[20];
  for (int tag = tin->FirstTag(); tag != 0; tag = tin->NextTag()) {
    float f;
    uint16_t u;
    switch (tag) {
      case kExposureTime:
        // Size 4 asks for the rational as a float. A zero denominator arrives as 0 and fails the
        // test.
        if (tin->GetData(&f, TIFFunsigned_rational, 1, 4) == 1 && f > 0) {
          info->exptime = f;
          info->flags |= IIFexptime;
        }
        break;
      case kFNumber:
        if (tin->GetData(&f, TIFFunsigned_rational, 1, 4) == 1 && f > 0) {
          info->aperture = f;
          info->flags |= IIFaperture;
        }
        break;
      case kISOSpeedRatings:
        if (tin->GetData(&u, TIFFunsigned_short, 1, 0) == 1 && u != 0) {
          info->asa = u;
          info->flags |= IIFasa;
        }
        break;
      case kDateTimeDigitized:
        // The digitizing date only fills a gap, while the original date replaces whatever was
        // there, the first directory's included.
        if (info->flags & IIFcapdate) break;
        [[fallthrough]];
      case kDateTimeOriginal:
        if (tin->GetData(date, TIFFascii_string, sizeof date, 0) &&
            std::strcmp(date, "0000:00:00 00:00:00") != 0) {
          std::memcpy(info->capdate, date, sizeof date);
          info->flags |= IIFcapdate;
        }
        break;
      case kShutterSpeedValue:
        if (!(info->flags & IIFexptime) && tin->GetData(&f, TIFFsigned_rational, 1, 4) == 1) {
          // The tag holds a base-2 logarithm: 5 gives 0.5^5 = 1/32 second.
          info->exptime = static_cast<float>(std::pow(0.5, f));
          info->flags |= IIFexptime;
        }
        break;
      case kApertureValue:
        if (!(info->flags & IIFaperture) && tin->GetData(&f, TIFFunsigned_rational, 1, 4) == 1) {
          // Also logarithmic, in half powers of two: 4 gives 2^(4/2), an f-number of 4.
          info->aperture = static_cast<float>(std::pow(2.0, f / 2));
          info->flags |= IIFaperture;
        }
        break;
      case kSubjectDistance: {
        // EntryType leaves the entry current, so GetData can still read it, and passing t back
        // meets its exact type match.
        TIFFdatatype t = tin->EntryType();
        if ((t == TIFFunsigned_rational || t == TIFFsigned_rational) &&
            tin->GetData(&f, t, 1, 4) == 1) {
          info->focus = f;
          info->flags |= IIFfocus;
        }
        break;
      }
      case kLightSource:
        if (tin->GetData(&u, TIFFunsigned_short, 1, 0) == 1) {
          info->whitebal = static_cast<ImgWhiteBal>(u);
          info->flags |= IIFwhitebal;
        }
        break;
      case kFlash:
        if (tin->GetData(&u, TIFFunsigned_short, 1, 0) == 1) {
          info->flash = static_cast<ImgFlashMode>(u);
          info->flags |= IIFflash;
        }
        break;
      case kFocalLength:
        focal = tin->GetReal(0);
        break;
      case kPixelXDimension:
        width = tin->GetInteger(0);
        break;
      case kFocalPlaneXResolution:
        fpxres = tin->GetReal(0);
        break;
      case kFocalPlaneResolutionUnit:
        if (tin->GetData(&u, TIFFunsigned_short, 1, 0) == 1) {
          // Millimetres per unit, indexed by the tag's value. Index 0 is filler that the range
          // test keeps out.
          static const double kUnits[6] = {0, 25.4, 25.4, 10, 1, 0.001};
          if (u >= 1 && u <= 5) fpunit = kUnits[u];
        }
        break;
      default:
        break;
    }
  }

  const bool source = info->flags & IIFsource;
  const bool olympus = source && startsWith(info->source.make, "OLYMPUS");
  if (fpxres <= 0 && source) {
    // The sensor table is in mm, so the density made from it is per mm: an E-10 picture 2240
    // pixels wide gives 2240 / 8.75 = 256.
    fpunit = 1;
    if (olympus) {
      double sw = olympusSensorWidth(info->source.model);
      if (sw > 0) fpxres = width / sw;
    }
  }
  if (focal > 0 && width != 0 && fpxres > 0) {
    // Twice the arctangent of half the sensor width over the focal length, in degrees. With 1000
    // pixels per cm, 3600 pixels and an 18 mm lens, 10 * 0.5 / 1000 * 3600 / 18 = 1, so the angle
    // is 90.
    info->hvangle =
        static_cast<float>(114.59155902616465 * std::atan(fpunit * 0.5 / fpxres * width / focal));
    info->flags |= IIFhvangle;
  }
  const int need = IIFexptime | IIFaperture | IIFasa;
  if ((info->flags & need) == need) {
    // With 87, aperture 4, 0.01 second and ASA 100 give 87 * 16 / 1 = 1392.
    double k = (olympus && startsWith(info->source.model, "E-20")) ? 245 : 87;
    info->stonits =
        static_cast<float>(k * info->aperture * info->aperture / (info->exptime * info->asa));
    info->flags |= IIFstonits;
  }
  return 1;
}

bool GetExifThumbnailBytes(std::string *out, TIFFin *tin) {
  if (!out || !tin || !tin->SetIFD(1)) return false;
  uint16_t compression = 0;
  uint32_t offset = 0, length = 0;
  // GetTagValue scans from the directory's start each time, so the order of the three tags does
  // not matter.
  if (!tin->GetTagValue(kCompression, &compression, TIFFunsigned_short)) return false;
  if (!tin->GetTagValue(kJPEGInterchangeFormat, &offset, TIFFunsigned_long)) return false;
  if (!tin->GetTagValue(kJPEGInterchangeFormatLength, &length, TIFFunsigned_long)) return false;
  if (compression != 6 || offset == 0 || length == 0) return false;
  // The preview must lie inside the block before any memory is taken for it.
  if (uint64_t{offset} + length > tin->tifflen) return false;

  std::istream *s = tin->GrabStream(offset);
  if (!s) return false;
  std::string bytes(length, '\0');
  s->read(bytes.data(), length);
  // Judged before the stream goes back, and it goes back before either return, because the reader
  // refuses other work while lent out.
  bool full = static_cast<bool>(*s) && static_cast<uint32_t>(s->gcount()) == length;
  tin->ReleaseStream(s);
  if (!full) return false;
  *out = std::move(bytes);
  return true;
}
