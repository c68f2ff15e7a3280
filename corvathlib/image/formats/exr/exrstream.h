// The OpenEXR reader's input stream: positioned reads of one file descriptor.
//
// The library's own file stream keeps the standard stream's error state:
// once a read runs past the end of a truncated file, every later read fails,
// also of blocks that are intact. This stream keeps no state but its
// position, so a failed read leaves the next one as good as the first.
#ifndef OSTRAVUE_EXRSTREAM_H
#define OSTRAVUE_EXRSTREAM_H

#include <OpenEXR/ImfIO.h>

#include <cstdint>

class ExrInStream : public Imf::IStream {
 public:
  // Opens fname for reading; throws Iex::IoExc (a std::exception) when it
  // cannot be opened.
  explicit ExrInStream(const char *fname);
  ~ExrInStream() override;
  ExrInStream(const ExrInStream &) = delete;
  ExrInStream &operator=(const ExrInStream &) = delete;

  // Reads exactly n bytes at the current position and moves past them;
  // throws Iex::InputExc at the end of the file or on a read error.
  bool read(char c[], int n) override;
  uint64_t tellg() override;
  void seekg(uint64_t pos) override;

 private:
  int fd_ = -1;
  uint64_t pos_ = 0;
};

#endif
