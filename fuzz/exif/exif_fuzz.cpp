// Fuzzes TIFFin and the EXIF routines over a memory block: the first
// directory and the EXIF sub-directory, every entry read as every type, and
// the JPEG preview of the second directory.
#include <cstdint>
#include <cstring>

#include "image/formats/exif/exif.h"
#include "image/formats/exif/tiffin.h"
#include "image/formats/jpeg/jpegpreview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  TIFFin tin;
  if (!tin.UseBuffer(data, static_cast<uint32_t>(size))) return 0;
  _ImgInfo info;
  std::memset(&info, 0, sizeof info);
  GetExifInfo(&info, &tin);

  for (int ifd = 0; ifd < 3; ++ifd) {
    if (!tin.SetIFD(ifd)) break;
    int seen = 0;
    for (int tag = tin.FirstTag(); tag != 0 && seen < 512; tag = tin.NextTag(), ++seen) {
      // Re-reads the current entry as every type; tagnum is restored so the
      // walk goes on from this entry even when tags repeat.
      const uint16_t next = tin.tagnum;
      double v[8];
      char s[64];
      for (int t = TIFFany; t <= TIFFdouble_float + 1; ++t) {
        tin.tagnum = static_cast<uint16_t>(next - 1);
        tin.state = TIFFunknown;
        if (tin.NextTag() != tag) break;
        if (t > TIFFdouble_float)
          tin.GetReal(0);
        else
          tin.GetData(t == TIFFascii_string ? static_cast<void *>(s) : v,
                      static_cast<TIFFdatatype>(t), t == TIFFascii_string ? sizeof s : 4,
                      t == TIFFany ? 8 : 0);
      }
      tin.tagnum = static_cast<uint16_t>(next - 1);
      tin.state = TIFFunknown;
      if (tin.NextTag() == tag) tin.GetInteger(0);
      tin.tagnum = next;
      tin.state = TIFFunknown;
    }
  }
  _ImgStruct thm = {32, 32, &ICS_sRGB, 0, nullptr, nullptr};
  if (GetExifThumbnail(&thm, &tin)) PfreeImage(&thm);
  return 0;
}
