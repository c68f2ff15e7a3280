// The information record of a Radiance picture, read from its header.
#include <sys/types.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "image/formats/radiance/radheader.h"
#include "image/formats/radiance/radiance.h"

// Rewinds the open picture and passes its header through getheader a second time, with the
// caller's record as the callback's data. The callback sorts lines by prefix into fields and sets
// a flag for what it stored, so a field means something only when its flag is set. Values parsed
// at open are skipped here, and stonits comes from the reader's state. The pass gives up the
// scanline position, so the next pixel read must seek through the recorded offsets.
static const char SOFTWARE_RAD[] = "SOFTWARE= RADIANCE";  // 18 characters
static const char VIEWSTR[] = "VIEW= ";
static const char CAPDATESTR[] = "CAPDATE= ";
static const char OWNERSTR[] = "OWNER= ";

static bool startsWith(const char *s, const char *prefix) {
  return !strncmp(s, prefix, strlen(prefix));
}

// Copies s into dst (size n) without its trailing newline, cut to fit.
static void copyLine(char *dst, size_t n, const char *s) {
  size_t len = strlen(s);
  if (len && s[len - 1] == '\n') len--;
  if (len > n - 1) len = n - 1;
  memcpy(dst, s, len);
  dst[len] = '\0';
}

// Appends line to a text field of size n when the result fits.
static bool appendText(char *dst, size_t n, const char *line) {
  size_t have = strlen(dst), add = strlen(line);
  // Equality is refused too, because the terminator needs a byte. A line that does not fit is
  // dropped whole, and a shorter one later may still go in.
  if (have + add >= n) return false;
  memcpy(dst + have, line, add + 1);
  return true;
}

// The horizontal view angle of a view: 0 for a parallel view ("-vtl"), else
// the number after "-vh ". False when the view says neither.
static bool viewAngle(const char *view, float *angle) {
  // The type is tested first, so "-vtl -vh 2" gives 0, while "-vtv -vh 45" passes over the "v" and
  // gives 45.
  for (const char *cp = view; (cp = strstr(cp, "-vt")); cp += 3)
    if (cp[3] == 'l') {
      *angle = 0.0f;
      return true;
    }
  const char *vh = strstr(view, "-vh ");
  if (!vh) return false;
  *angle = static_cast<float>(atof(vh + 4));
  return true;
}

static int scanHeadline(char *line, void *p) {
  _ImgInfo *info = static_cast<_ImgInfo *>(p);
  if (isheadid(line) || startsWith(line, "FORMAT=") || startsWith(line, "PIXASPECT=") ||
      startsWith(line, "PRIMARIES=") || startsWith(line, "EXPOSURE="))
    return 0;  // handled at open
  if (startsWith(line, "COLORCORR=")) {
    if (appendText(info->params, sizeof info->params, line)) info->flags |= IIFparams;
    return 0;
  }
  if (startsWith(line, SOFTWARE_RAD)) {
    info->source.stype = ISTrender;
    strcpy(info->source.make, "LBNL");
    strcpy(info->source.model, "RADIANCE");
    // Skips to the first digit, so " 5.2 lite" yields "5.2"; without a digit the version is empty.
    const char *cp = line + sizeof SOFTWARE_RAD - 1;
    while (*cp && !isdigit(static_cast<unsigned char>(*cp))) cp++;
    size_t n = 0;
    while (cp[n] && !isspace(static_cast<unsigned char>(cp[n])) && n < sizeof info->source.vers - 1)
      n++;
    memcpy(info->source.vers, cp, n);
    info->source.vers[n] = '\0';
    info->flags |= IIFsource;
    return 0;
  }
  if (startsWith(line, VIEWSTR)) {
    copyLine(info->view, sizeof info->view, line + sizeof VIEWSTR - 1);
    info->flags |= IIFview;
    if (viewAngle(info->view, &info->hvangle)) info->flags |= IIFhvangle;
    return 0;
  }
  // Accepts exactly 19 characters and a newline; a date of another length falls through to the
  // comments.
  if (startsWith(line, CAPDATESTR) && strlen(line + sizeof CAPDATESTR - 1) == 20 &&
      line[sizeof CAPDATESTR - 1 + 19] == '\n') {
    memcpy(info->capdate, line + sizeof CAPDATESTR - 1, 19);
    info->capdate[19] = '\0';
    info->flags |= IIFcapdate;
    return 0;
  }
  if (startsWith(line, OWNERSTR)) {
    copyLine(info->owner, sizeof info->owner, line + sizeof OWNERSTR - 1);
    info->flags |= IIFowner;
    return 0;
  }
  if (appendText(info->comments, sizeof info->comments, line)) info->flags |= IIFcomments;
  return 0;
}

ImgReadErr RRgetInfo(_ImgReader *ir, _ImgInfo *info) {
  if (!ir) return IREunknown;
  _RadianceReader *rr = static_cast<_RadianceReader *>(ir);
  rr->errCode = IREnone;
  rr->errMsg[0] = '\0';
  if (!info || !rr->fp) {
    rr->errCode = IREunknown;
    return rr->errCode;
  }
  info->flags = 0;
  info->params[0] = '\0';
  info->comments[0] = '\0';
  // Must precede the seek: a stale sn equal to spn would make RRsetScanline record a header offset
  // as a scanline start.
  rr->sn = -1;
  if (fseeko(rr->fp, 0, SEEK_SET)) {
    rr->errCode = IREread;
    snprintf(rr->errMsg, sizeof rr->errMsg, "cannot rewind to picture header");
    return rr->errCode;
  }
  info->stonits = static_cast<float>(rr->stonits);
  info->flags |= IIFstonits;
  // scanHeadline returns 0 throughout, so a negative result means the file ended before the empty
  // line; fields already filled stay.
  if (getheader(rr->fp, scanHeadline, info) < 0) {
    rr->errCode = IREunknown;
    snprintf(rr->errMsg, sizeof rr->errMsg, "error encountered while rereading header");
  }
  return rr->errCode;
}
