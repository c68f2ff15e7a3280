// Fuzzes the JPEG reader over a file: open, information, preview, and reads
// at full size and at 1/8.
//
//   fuzz_jpeg CORPUS_DIR                 run (libFuzzer flags apply)
//   fuzz_jpeg --make-seeds=DIR           write the seed files and exit (exif.tiff
//                                        there seeds fuzz_exif)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/formats/jpeg/jpegreader.h"
#include "jpegfix.h"
#include "scratchfile.h"
#include "tiffbuild.h"

namespace {

void makeSeeds(const std::string &dir) {
  std::vector<uint8_t> rgb = jpegfix::Picture(24, 16, 3), gray = jpegfix::Picture(17, 9, 1),
                       cmyk = jpegfix::Picture(8, 8, 4);
  jpegfix::Encode(dir + "/rgb.jpg", rgb, 24, 16, 3, 75);
  jpegfix::Encode(dir + "/prog.jpg", rgb, 24, 16, 3, 50, true);
  jpegfix::Encode(dir + "/gray.jpg", gray, 17, 9, 1, 90);
  jpegfix::Encode(dir + "/cmyk.jpg", cmyk, 8, 8, 4, 90);
  // With an EXIF block carrying a preview.
  std::FILE *f = std::fopen((dir + "/gray.jpg").c_str(), "rb");
  std::string preview;
  for (int c; f && (c = std::fgetc(f)) != EOF;) preview.push_back(static_cast<char>(c));
  if (f) std::fclose(f);
  tiffbuild::Builder b(true);
  int d0 = b.AddIfd(), d1 = b.AddIfd(), ex = b.AddIfd(false);
  b.Ascii(d0, 271, "Make");
  b.Ascii(d0, 272, "Model");
  b.Ascii(d0, 305, "1");
  b.Link(d0, 34665, ex);
  b.Rational(ex, 33434, 1, 100);
  b.Short(d1, 259, {6});
  b.BlobOffset(d1, 513, b.Blob(preview));
  b.Long(d1, 514, {static_cast<uint32_t>(preview.size())});
  const std::string tiff = b.Build();
  jpegfix::Encode(dir + "/exif.jpg", rgb, 24, 16, 3, 80, false,
                  {{JPEG_APP0 + 1, std::string("Exif\0\0", 6) + tiff}});
  // The bare TIFF structure seeds the EXIF fuzzer.
  if (std::FILE *t = std::fopen((dir + "/exif.tiff").c_str(), "wb")) {
    std::fwrite(tiff.data(), 1, tiff.size(), t);
    std::fclose(t);
  }
}

void readAll(_ImgReader *ir, int s, int maxRows) {
  const int w = ir->xres - ir->xres % s, h = ir->yres - ir->yres % s;
  if (w <= 0 || h <= 0) return;
  const int rows = h / s < maxRows ? h / s : maxRows;
  std::vector<uint8_t> buf(static_cast<size_t>(w / s) * rows * 4);
  _ImgReadBuf rb{ICS_sRGB, {0, w, 0, rows * s}, s, buf.data()};
  IRInterfaceJPEG.ReadRec(ir, &rb);
  if (rb.buf != buf.data()) std::free(rb.buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "--make-seeds=", 13) == 0) {
      makeSeeds((*argv)[i] + 13);
      std::exit(0);
    }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzscratch::Write(data, size);
  if (!path) return 0;

  _ImgReader *ir = IRInterfaceJPEG.Open(path);
  if (!ir) return 0;
  if (ir->errCode == IREnone) {
    _ImgInfo info;
    std::memset(&info, 0, sizeof info);
    IRInterfaceJPEG.GetInfo(ir, &info);
    _ImgStruct thm = {64, 64, &ICS_sRGB, 0, nullptr, nullptr};
    if (IRInterfaceJPEG.GetThumbnail(ir, &thm) == IREnone) PfreeImage(&thm);
    // Declared sizes can be huge for a few bytes of input: bound the work.
    readAll(ir, 8, 64);
    readAll(ir, 1, 16);
    readAll(ir, 8, 4);  // backward: decodes again from the start
  }
  IRInterfaceJPEG.Close(ir);
  return 0;
}
