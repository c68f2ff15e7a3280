// Radiance picture fixtures made by the tests themselves: pictures of known
// pixels laid out in any orientation and scanline encoding, written with
// encoders of their own (independent of the library's writer).
#ifndef OSTRAVUE_RADFIXTURE_H
#define OSTRAVUE_RADFIXTURE_H

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace radfix {

using Pixel = std::array<unsigned char, 4>;

enum class Enc { flat, oldrle, newrle };

// A picture: W x H pixels, rows top first.
struct Picture {
  int W = 0, H = 0;
  std::vector<Pixel> px;
  Pixel &at(int x, int y) { return px[static_cast<size_t>(y) * W + x]; }
  const Pixel &at(int x, int y) const { return px[static_cast<size_t>(y) * W + x]; }
};

// Distinct pixels (for W, H up to 256 each), never a repeat marker 1,1,1,n,
// with runs of equal pixels where (x / run) repeats.
inline Picture makePicture(int W, int H, int run = 1) {
  Picture p;
  p.W = W;
  p.H = H;
  p.px.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      int u = x / run;
      p.at(x, y) = Pixel{static_cast<unsigned char>(u & 255), static_cast<unsigned char>(y & 255),
                         static_cast<unsigned char>(200 + (u >> 8) % 50),
                         static_cast<unsigned char>(120 + (u + y) % 16)};
    }
  return p;
}

// Orientation bits as in the resolution line: 1 x decreasing, 2 y from the
// top, 4 rows are the scanlines.
inline std::string resolutionLine(int orient, int W, int H) {
  char buf[64];
  const char xs = (orient & 1) ? '-' : '+', ys = (orient & 2) ? '-' : '+';
  if (orient & 4)
    snprintf(buf, sizeof buf, "%cY %d %cX %d\n", ys, H, xs, W);
  else
    snprintf(buf, sizeof buf, "%cX %d %cY %d\n", xs, W, ys, H);
  return buf;
}

// The scanlines of p in file order for orientation orient.
inline std::vector<std::vector<Pixel>> scanlines(const Picture &p, int orient) {
  std::vector<std::vector<Pixel>> out;
  if (orient & 4) {
    for (int k = 0; k < p.H; k++) {
      int y = (orient & 2) ? k : p.H - 1 - k;
      std::vector<Pixel> s;
      for (int j = 0; j < p.W; j++) s.push_back(p.at((orient & 1) ? p.W - 1 - j : j, y));
      out.push_back(s);
    }
  } else {
    for (int k = 0; k < p.W; k++) {
      int x = (orient & 1) ? p.W - 1 - k : k;
      std::vector<Pixel> s;
      for (int j = 0; j < p.H; j++) s.push_back(p.at(x, (orient & 2) ? j : p.H - 1 - j));
      out.push_back(s);
    }
  }
  return out;
}

inline void encodeFlat(std::string &o, const std::vector<Pixel> &s) {
  for (const Pixel &q : s) o.append(reinterpret_cast<const char *>(q.data()), 4);
}

// Old form: a repeat of n pixels as markers 1,1,1,digit with base-256
// digits of n, least significant first.
inline void encodeOld(std::string &o, const std::vector<Pixel> &s) {
  for (size_t i = 0; i < s.size();) {
    o.append(reinterpret_cast<const char *>(s[i].data()), 4);
    size_t n = 0;
    while (i + 1 + n < s.size() && s[i + 1 + n] == s[i]) n++;
    for (size_t m = n; m; m >>= 8) {
      o += "\x01\x01\x01";
      o += static_cast<char>(m & 255);
    }
    i += 1 + n;
  }
}

// New form: greedy runs of 2 or more equal values, literals otherwise.
inline void encodeNew(std::string &o, const std::vector<Pixel> &s) {
  const size_t len = s.size();
  o += '\x02';
  o += '\x02';
  o += static_cast<char>(len >> 8);
  o += static_cast<char>(len & 255);
  for (int c = 0; c < 4; c++) {
    size_t i = 0;
    while (i < len) {
      size_t r = 1;
      while (i + r < len && r < 127 && s[i + r][c] == s[i][c]) r++;
      if (r >= 2) {
        o += static_cast<char>(128 + r);
        o += static_cast<char>(s[i][c]);
        i += r;
        continue;
      }
      size_t n = 0;
      while (i + n < len && n < 128 && !(i + n + 1 < len && s[i + n + 1][c] == s[i + n][c])) n++;
      if (n == 0) n = 1;
      o += static_cast<char>(n);
      for (size_t k = 0; k < n; k++) o += static_cast<char>(s[i + k][c]);
      i += n;
    }
  }
}

inline std::string encodeScanline(const std::vector<Pixel> &s, Enc e) {
  std::string o;
  if (e == Enc::flat)
    encodeFlat(o, s);
  else if (e == Enc::oldrle)
    encodeOld(o, s);
  else
    encodeNew(o, s);
  return o;
}

// The whole file: header lines (each with its newline), the empty line,
// the resolution line and the scanlines.
inline std::string pictureFile(const Picture &p, int orient, Enc e,
                               const std::string &header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n") {
  std::string f = header + "\n" + resolutionLine(orient, p.W, p.H);
  for (const auto &s : scanlines(p, orient)) f += encodeScanline(s, e);
  return f;
}

inline bool writeFile(const std::string &path, const std::string &bytes) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
  return fclose(fp) == 0 && ok;
}

inline std::string readFile(const std::string &path) {
  std::string s;
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
  fclose(fp);
  return s;
}

}  // namespace radfix

#endif
