// A seekable in-memory stream buffer for database tests: reads and writes
// share one position like a file's, writing past the end extends the
// contents with zeros, and writes (or flushes) can be made to fail.
#ifndef OSTRAVUE_TESTS_MEMBUF_H
#define OSTRAVUE_TESTS_MEMBUF_H

#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

// Serves stream reads and writes straight from a byte vector. It sets up no get or put area, so
// the base class passes each character and block to the overrides below, which all work at pos_.
// That keeps reading and writing in step without any buffer to reconcile.
class MemBuf : public std::streambuf {
 public:
  MemBuf() = default;
  explicit MemBuf(const void *p, size_t n)
      : data_(static_cast<const char *>(p), static_cast<const char *>(p) + n) {}

  std::string str() const { return std::string(data_.begin(), data_.end()); }
  size_t size() const { return data_.size(); }
  // While set, every write and flush fails.
  bool failWrites = false;

 protected:
  // The open mode is ignored, as there is one position. A target before the start fails and leaves
  // pos_ alone; one past the end is accepted without growing the data.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = dir == std::ios_base::beg   ? 0
                    : dir == std::ios_base::cur ? static_cast<off_type>(pos_)
                                                : static_cast<off_type>(data_.size());
    if (base + off < 0) return pos_type(off_type(-1));
    pos_ = static_cast<size_t>(base + off);
    return pos_type(static_cast<off_type>(pos_));
  }
  pos_type seekpos(pos_type sp, std::ios_base::openmode which) override {
    return seekoff(off_type(sp), std::ios_base::beg, which);
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    if (failWrites) return 0;
    // With 4 bytes held and pos_ at 6, writing 2 grows the data to 8 and leaves bytes 4 and 5
    // zero.
    if (pos_ + n > data_.size()) data_.resize(pos_ + n, 0);
    memcpy(data_.data() + pos_, s, n);
    pos_ += n;
    return n;
  }
  int_type overflow(int_type c) override {
    if (failWrites) return traits_type::eof();
    // An end-of-file argument carries no character to store, so success is reported without
    // writing.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsgetn(char *s, std::streamsize n) override {
    // The test keeps the unsigned subtraction from wrapping when pos_ lies past the end.
    size_t avail = pos_ < data_.size() ? data_.size() - pos_ : 0;
    size_t k = static_cast<size_t>(n) < avail ? static_cast<size_t>(n) : avail;
    if (k) memcpy(s, data_.data() + pos_, k);
    pos_ += k;
    return static_cast<std::streamsize>(k);
  }
  int_type underflow() override {
    return pos_ < data_.size() ? traits_type::to_int_type(data_[pos_]) : traits_type::eof();
  }
  // The inherited version would advance the get area, which does not exist here.
  int_type uflow() override {
    return pos_ < data_.size() ? traits_type::to_int_type(data_[pos_++]) : traits_type::eof();
  }
  int_type pbackfail(int_type c) override {
    if (pos_ == 0) return traits_type::eof();
    --pos_;
    return traits_type::eq_int_type(c, traits_type::eof()) ? traits_type::not_eof(c) : c;
  }
  // -1 tells the caller that no more characters will come.
  std::streamsize showmanyc() override {
    return pos_ < data_.size() ? static_cast<std::streamsize>(data_.size() - pos_) : -1;
  }
  int sync() override { return failWrites ? -1 : 0; }

 private:
  std::vector<char> data_;
  size_t pos_ = 0;
};

#endif
