// Output files of the image verbs: written whole or not at all, under names
// the user chose, in the simple raster formats that show pixels unaltered.
//
// A verb never leaves a half-written file under its final name: it writes to
// a fresh temporary name in the destination's own folder (so that the final
// rename stays within one file system) and renames it into place only once
// the write has succeeded. A failed or abandoned output removes its
// temporary file.
#ifndef OSTRAVUE_CLI_IMAGE_OUTPUT_H
#define OSTRAVUE_CLI_IMAGE_OUTPUT_H

#include <cstddef>
#include <string>
#include <string_view>

// One output file on its way to its final name.
//
//   CliOutputFile out;
//   if (!out.Create("dir/x.jpg")) return 1;      // reports why
//   ... write out.temp_path() (or through out.stream()) ...
//   if (!out.Commit()) return 1;                 // reports why
//
// The destructor removes the temporary file unless Commit succeeded.
class CliOutputFile {
 public:
  CliOutputFile() = default;
  ~CliOutputFile();
  CliOutputFile(const CliOutputFile &) = delete;
  CliOutputFile &operator=(const CliOutputFile &) = delete;

  // Makes a new, empty temporary file beside final_path, exclusively (never
  // an existing file or link), keeping final_path's suffix so that code
  // choosing by suffix sees the same one. Reports and returns false when the
  // folder does not take new files.
  bool Create(const std::string &final_path);

  // The temporary file's name, for writers that open the file by name.
  const std::string &temp_path() const { return temp_; }
  const std::string &final_path() const { return final_; }

  // Writes bytes to the temporary file through its own stream (opened by the
  // first call). Returns false, reporting once, on a write error.
  bool Write(const void *data, size_t n);

  // Flushes, gives the file the permissions a newly created file would get
  // (0666 less the umask) and renames it to the final name. Reports and
  // returns false on failure, after which the temporary file is removed.
  bool Commit();

  // Removes the temporary file now (also done by the destructor).
  void Discard();

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string temp_;
  std::string final_;
};

// The file-name suffix of path's last component without the dot, or an empty
// view when the last component has none (or only a leading dot).
std::string_view CliSuffix(std::string_view path);

// True when the suffixes are equal ignoring ASCII case.
bool CliSameSuffix(std::string_view a, std::string_view b);

// Expands an output pattern for one input: every "%s" becomes the input's
// file name without folder and suffix; every other character, any other '%'
// included, is copied as it is. The pattern is never used as a format.
std::string CliExpandPattern(std::string_view pattern, std::string_view input);

// True when the pattern contains "%s".
bool CliHasNamePlaceholder(std::string_view pattern);

struct _ImgWriterInterface;
// The library writer that a file-name suffix names (ignoring case), or null.
const _ImgWriterInterface *CliWriterFor(std::string_view sfx);

// Raster writers, each into an output file.
//
// PPM (P6) / PGM (P5), rows top first, 8-bit samples (sample_bytes 1) or
// 16-bit ones (sample_bytes 2: `rows` in native byte order, written
// big-endian, most significant byte first, as the format requires):
//   "P6\n<w> <h>\n255\n" then w*h*3 bytes      (components 3)
//   "P5\n<w> <h>\n255\n" then w*h bytes        (components 1)
//   "P6\n<w> <h>\n65535\n" then w*h*3 samples  (components 3, 16-bit)
//   "P5\n<w> <h>\n65535\n" then w*h samples    (components 1, 16-bit)
// PFM, 32-bit float little-endian, rows BOTTOM first as the format requires:
//   "PF\n<w> <h>\n-1.0\n" then w*h*3 floats    (components 3)
//   "Pf\n<w> <h>\n-1.0\n" then w*h floats      (components 1)
// `rows` holds h rows of w*components values, top row first, `stride` bytes
// apart. REQUIRES: components is 1 or 3; w, h > 0; sample_bytes is 1 or 2.
bool CliWritePNM(CliOutputFile &out, const unsigned char *rows, size_t stride, int w, int h,
                 int components, int sample_bytes = 1);
bool CliWritePFM(CliOutputFile &out, const unsigned char *rows, size_t stride, int w, int h,
                 int components);

// 24-bit pictures as the verbs that render write them: JPEG for a name
// ending in .jpg or .jpeg (at quality q when q >= 0, else the writer's
// default), PPM for .ppm. CliIsRenderedOutput tells whether a name is one of
// those; CliWriteRendered writes through a CliOutputFile.
struct _ImgStruct;
bool CliIsRenderedOutput(std::string_view path);
bool CliWriteRendered(const _ImgStruct &ib, const std::string &path, long q = -1);

#endif
