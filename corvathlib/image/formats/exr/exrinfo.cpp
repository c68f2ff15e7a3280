// The information record of an OpenEXR file: the display window as crop,
// the attributes of the shared table as the other fields.
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <cstring>

#include "image/formats/exr/exrattrs.h"
#include "image/formats/exr/exrreader.h"

// A window coordinate difference that cannot overflow: saturated to 32 bits.
static int32_t clamp32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

bool ExrReader::GetInfo(_ImgInfo *info) {
  if (!info) return false;
  info->flags = 0;
  const Imath::Box2i &dw = exr.dataWindow(), &sw = exr.displayWindow();
  if (dw != sw) {
    // The display window in picture coordinates, half-open; it may reach
    // outside the picture.
    info->crop.xleft = clamp32(int64_t(sw.min.x) - dw.min.x);
    info->crop.xright = clamp32(int64_t(sw.max.x) - dw.min.x + 1);
    info->crop.ytop = clamp32(int64_t(sw.min.y) - dw.min.y);
    info->crop.ybottom = clamp32(int64_t(sw.max.y) - dw.min.y + 1);
    info->flags |= IIFcrop;
  }
  const Imf::Header &hd = exr.header();
  char *base = reinterpret_cast<char *>(info);
  for (int i = 0; i < ExrNumInfoAttrs; i++) {
    const ExrInfoAttr &a = ExrInfoAttrs[i];
    if (a.isString) {
      const Imf::StringAttribute *sa = hd.findTypedAttribute<Imf::StringAttribute>(a.name);
      if (!sa) continue;
      const std::string &v = sa->value();
      char *field = base + a.offset;
      const size_t n = v.size() < a.size ? v.size() : a.size - 1;
      memcpy(field, v.data(), n);
      field[n] = '\0';
      if (v.size() < a.size) info->flags |= a.flag;
    } else {
      const Imf::FloatAttribute *fa = hd.findTypedAttribute<Imf::FloatAttribute>(a.name);
      if (!fa) continue;
      const float v = fa->value();
      memcpy(base + a.offset, &v, sizeof v);
      if (a.anyValue || v > 0) info->flags |= a.flag;
    }
  }
  return true;
}
