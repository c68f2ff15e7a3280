// What the end-to-end tests on a virtual X server (Xvfb) share: a server
// of their own, the pointer and keyboard driven through the X server's
// test extension (loaded at run time; the tests skip where it is missing),
// flat-coloured pictures, the grid's cells found on a screenshot, and the
// catalog dumped by ostravue-cli.
#ifndef OSTRAVUE_TESTS_XVFBFIX_H
#define OSTRAVUE_TESTS_XVFBFIX_H

#include <dlfcn.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/formats/jpeg/jpegwriter.h"
#include "image/imgwriter.h"

namespace xvfbfix {

inline int Distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

// A w x h JPEG of one colour, written by the library's writer.
inline bool WriteFlatJpeg(const std::string &path, int w, int h, QRgb c) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  for (size_t i = 0; i < px.size(); i += 3)
    px[i] = uint8_t(qRed(c)), px[i + 1] = uint8_t(qGreen(c)), px[i + 2] = uint8_t(qBlue(c));
  _ImgWriteBuf wb{};
  wb.xres = w, wb.yres = h, wb.rowsize = w * 3, wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = px.data();
  return JPEGwriteImage(path.c_str(), &wb) > 0;
}

// Pixels within a small distance of c inside box (every second one).
inline int Near(const QImage &img, const QRect &box, QRgb c) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); y += 2)
    for (int x = box.left(); x <= box.right(); x += 2)
      if (Distance(img.pixel(x, y), c) < 40) ++n;
  return n;
}

// A server of its own: Xvfb picks a free display itself and writes its
// number to standard output (-displayfd), so tests started side by side
// never race for a number. The display number, or -1 when none came up.
inline int StartServer(QProcess &server, const QString &xvfb) {
  server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  if (!server.waitForStarted(5000)) return -1;
  QElapsedTimer t;
  t.start();
  QByteArray out;
  while (t.elapsed() < 20000 && server.state() == QProcess::Running && !out.contains('\n')) {
    server.waitForReadyRead(100);
    out += server.readAllStandardOutput();
  }
  bool ok = false;
  const int n = out.trimmed().toInt(&ok);
  if (ok && server.state() == QProcess::Running) return n;
  server.kill();
  server.waitForFinished(2000);
  return -1;
}

// The pointer, its first button and the keys, as if the user moved them.
class XInput {
 public:
  XInput() {
    x11 = dlopen("libX11.so.6", RTLD_NOW);
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst) return;
    openDisplay = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
    closeDisplay = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
    flush = reinterpret_cast<CloseFn>(dlsym(x11, "XFlush"));
    keysym = reinterpret_cast<KeysymFn>(dlsym(x11, "XStringToKeysym"));
    keycode = reinterpret_cast<KeycodeFn>(dlsym(x11, "XKeysymToKeycode"));
    fakeKey = reinterpret_cast<FakeKeyFn>(dlsym(xtst, "XTestFakeKeyEvent"));
    fakeButton = reinterpret_cast<FakeKeyFn>(dlsym(xtst, "XTestFakeButtonEvent"));
    fakeMotion = reinterpret_cast<FakeMotionFn>(dlsym(xtst, "XTestFakeMotionEvent"));
    if (openDisplay && closeDisplay && flush && keysym && keycode && fakeKey && fakeButton &&
        fakeMotion)
      dpy = openDisplay(nullptr);
  }
  ~XInput() {
    if (dpy) closeDisplay(dpy);
    if (xtst) dlclose(xtst);
    if (x11) dlclose(x11);
  }
  XInput(const XInput &) = delete;
  XInput &operator=(const XInput &) = delete;
  bool Ready() const { return dpy != nullptr; }
  // Presses the keys named (X keysym names) together, the last one last.
  bool Chord(const std::vector<const char *> &names) {
    std::vector<unsigned> codes;
    for (const char *n : names) {
      const unsigned c = keycode(dpy, keysym(n));
      if (!c) return false;
      codes.push_back(c);
    }
    for (unsigned c : codes) fakeKey(dpy, c, 1, 0);
    for (size_t k = codes.size(); k-- > 0;) fakeKey(dpy, codes[k], 0, 0);
    flush(dpy);
    return true;
  }
  bool Type(const std::string &text) {
    for (char ch : text) {
      const char name[2] = {ch, 0};
      if (!Chord({name})) return false;
    }
    return true;
  }
  bool Key(const char *name, bool down) {
    const unsigned c = keycode(dpy, keysym(name));
    if (!c) return false;
    fakeKey(dpy, c, down ? 1 : 0, 0);
    flush(dpy);
    return true;
  }
  void MovePointer(int x, int y) {
    fakeMotion(dpy, -1, x, y, 0);
    flush(dpy);
  }
  void Button(bool down) {
    fakeButton(dpy, 1, down ? 1 : 0, 0);
    flush(dpy);
  }
  // Clicks the first button at (x, y) clicks times in a row (2 is a
  // double click).
  void Click(int x, int y, int clicks = 1) {
    MovePointer(x, y);
    QThread::msleep(50);
    for (int k = 0; k < clicks; ++k) {
      Button(true);
      QThread::msleep(k + 1 < clicks ? 10 : 50);
      Button(false);
      if (k + 1 < clicks) QThread::msleep(40);
    }
  }
  // Presses the first button at (x0, y0), moves to (x1, y1) in ten steps
  // and lets go there.
  void Drag(int x0, int y0, int x1, int y1) {
    MovePointer(x0, y0);
    Button(true);
    for (int k = 1; k <= 10; ++k) {
      QThread::msleep(30);
      MovePointer(x0 + (x1 - x0) * k / 10, y0 + (y1 - y0) * k / 10);
    }
    QThread::msleep(100);
    Button(false);
  }

 private:
  using OpenFn = void *(*)(const char *);
  using CloseFn = int (*)(void *);
  using KeysymFn = unsigned long (*)(const char *);
  using KeycodeFn = unsigned char (*)(void *, unsigned long);
  using FakeKeyFn = int (*)(void *, unsigned, int, unsigned long);
  using FakeMotionFn = int (*)(void *, int, int, int, unsigned long);
  void *x11 = nullptr, *xtst = nullptr, *dpy = nullptr;
  OpenFn openDisplay = nullptr;
  CloseFn closeDisplay = nullptr, flush = nullptr;
  KeysymFn keysym = nullptr;
  KeycodeFn keycode = nullptr;
  FakeKeyFn fakeKey = nullptr, fakeButton = nullptr;
  FakeMotionFn fakeMotion = nullptr;
};

// The picture boxes of the grid's cells, found by their shadows (each
// cell's shadow, in (0, 0, 0x4000), is one connected band along the right
// and bottom of its face, its bounds the picture box grown by 4 pixels at
// the top and left and 12 at the right and bottom), in reading order.
inline std::vector<QRect> FindCells(const QImage &img) {
  const int w = img.width(), h = img.height();
  std::vector<uint8_t> mask(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      mask[size_t(y) * size_t(w) + size_t(x)] = Distance(img.pixel(x, y), qRgb(0, 0, 64)) < 30;
  std::vector<QRect> cells;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (!mask[size_t(start)]) continue;
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    stack.push_back(start);
    mask[size_t(start)] = 0;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % w, y = at / w;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const size_t n = size_t(ny) * size_t(w) + size_t(nx);
          if (mask[n]) mask[n] = 0, stack.push_back(int(n));
        }
    }
    const int t = x1 - x0 + 1 - 16;
    if (t >= 40 && y1 - y0 + 1 > t) cells.push_back(QRect(x0 + 4, y0 + 4, t, t));
  }
  std::sort(cells.begin(), cells.end(), [](const QRect &a, const QRect &b) {
    return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
  });
  return cells;
}

// The colour of colours that covers most of box, or -1 when none covers a
// third of it.
inline int CellColour(const QImage &img, const QRect &box, const std::vector<QRgb> &colours) {
  std::vector<int> count(colours.size());
  int samples = 0;
  for (int y = box.top(); y <= box.bottom(); y += 2)
    for (int x = box.left(); x <= box.right(); x += 2, ++samples)
      for (size_t i = 0; i < colours.size(); ++i)
        if (Distance(img.pixel(x, y), colours[i]) < 40) ++count[i];
  int best = -1;
  for (size_t i = 0; i < colours.size(); ++i)
    if (count[i] * 3 >= samples && (best < 0 || count[i] > count[size_t(best)])) best = int(i);
  return best;
}

// The catalog as ostravue-cli dumps it: the name line's fields, then one
// list of values per record (text values without their quotes).
inline std::vector<QStringList> Dump(const std::string &catalog) {
  QProcess cli;
  cli.start(OSTRAVUE_CLI, {"catalog", "dump", QString::fromStdString(catalog)});
  if (!cli.waitForFinished(60000) || cli.exitCode() != 0) return {};
  std::vector<QStringList> rows;
  for (const QString &line : QString::fromUtf8(cli.readAllStandardOutput()).split('\n')) {
    QStringList f = line.split('\t');
    if (f.size() < 2) continue;
    for (QString &v : f)
      if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    rows.push_back(f);
  }
  return rows;
}

}  // namespace xvfbfix

#endif
