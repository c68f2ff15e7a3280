// Renders the photographs of the demonstration catalog that the help's
// screenshots show: landscapes, a coast, a city at night and a garden drawn
// with gradients, shapes and text, each a JPEG with a camera EXIF block
// (make, model, capture date, exposure), a bracketed series of three
// exposures of one bright scene for the HDR command, and one Radiance
// picture of a sunset with the sun far brighter than white.
//   ostravue-demo-photos OUTDIR
// writes OUTDIR/{Alps,Coast,City,Garden,Bracket}/*.jpg and OUTDIR/HDR/sunset.hdr.
// Everything is drawn here: no picture comes from elsewhere.
#include <sys/stat.h>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "photofix.h"

namespace {

// Drawing and writing are kept apart: the scene functions paint a QImage from back to front, later
// shapes covering earlier ones, and WritePhoto turns it into a JPEG with its camera block.
// Positions, sizes and colours come from the scene number and loop counters through fixed
// arithmetic, with no random source, so a scene keeps its layout from run to run. Sunset stands
// apart, computing float pixels and writing them itself, since a QImage of 8 bits per channel
// could not hold its range. main pairs scenes with dates and exposures and counts the failures.
constexpr int kW = 640, kH = 427;

bool WritePhoto(const std::string &path, const QImage &img, const photofix::Camera &cam) {
  QImage rgb = img.convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> px(size_t(rgb.width()) * size_t(rgb.height()) * 3);
  // Copied row by row because QImage pads its scan lines to 4 bytes, while the writer gets tightly
  // packed rows. A portrait picture 427 pixels wide has 1281 bytes of pixels per row but 1284 in
  // the QImage.
  for (int y = 0; y < rgb.height(); y++)
    memcpy(&px[size_t(y) * size_t(rgb.width()) * 3], rgb.constScanLine(y), size_t(rgb.width()) * 3);
  _ImgWriteBuf wb{};
  wb.xres = rgb.width(), wb.yres = rgb.height(), wb.rowsize = rgb.width() * 3;
  wb.pixAspect = 1, wb.csp = &ICS_sRGB;
  wb.info.flags = IIFquality, wb.info.quality = 90;
  wb.img = px.data();
  if (JPEGwriteImage(path.c_str(), &wb) <= 0) return false;
  // The EXIF block goes into the finished JPEG, so the picture must be written first.
  return photofix::AddExif(path, cam);
}

// Fills the full width from the top down to h, the gradient ending exactly there; whatever was
// painted in that area is lost, so it comes first in a scene.
void Sky(QPainter &p, QColor top, QColor bottom, int h) {
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.fillRect(0, 0, p.device()->width(), h, g);
}

// The gradient reaches 2.5 r and stays solid up to 0.4 of that, which is r itself: with r = 22 the
// disc is 22 pixels and the glow fades out at 55. The outer stop keeps the colour and drops only
// the alpha.
void Sun(QPainter &p, QPointF c, double r, QColor col) {
  QRadialGradient g(c, r * 2.5);
  g.setColorAt(0, col);
  g.setColorAt(0.4, col);
  g.setColorAt(1, QColor(col.red(), col.green(), col.blue(), 0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(c, r * 2.5, r * 2.5);
}

// A range of peaks; every other one carries snow.
void Mountains(QPainter &p, int seed, QColor rock, int base, int height) {
  const int w = p.device()->width();
  QPainterPath path(QPointF(0, base));
  std::vector<QPointF> peaks;
  // Starts left of the picture and runs past its right edge, so that the last slope is cut by the
  // border. Steps are 70 to 159 pixels wide, so x always advances.
  for (int i = 0, x = -40; x < w + 80; i++) {
    const int step = 70 + (seed * 37 + i * 53) % 90;
    // Peaks rise 0.45 to 1.0 of height above base and the dips between them 0.25, so a peak is
    // always above its neighbouring dips. With seed 1, height 210 and base 307, the first peak has
    // 0.45 + 0.55 * 13 / 16, about 0.9, which puts it near y = 119.
    const double y = base - height * (0.45 + 0.55 * ((seed * 13 + i * 29) % 17) / 16.0);
    path.lineTo(x + step / 2.0, y);
    peaks.emplace_back(x + step / 2.0, y);
    x += step;
    path.lineTo(x, base - height * 0.25);
  }
  path.lineTo(w, base);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(rock);
  p.drawPath(path);
  p.setBrush(QColor(245, 248, 255));
  for (size_t i = 0; i < peaks.size(); i += 2) {
    const QPointF t = peaks[i];
    // Offsets grow downwards from the peak, as y does in the picture. The cap has a fixed size,
    // whatever the height of the range.
    const QPointF cap[] = {t, t + QPointF(-18, 22), t + QPointF(-6, 16), t + QPointF(4, 24),
                           t + QPointF(18, 20)};
    p.drawPolygon(cap, 5);
  }
}

// k, from 0 to 2, picks the sky's colours, moves the sun right and down, and seeds both ranges.
// The farther range is painted first; the meadow, from y = 347, then hides the straight foot of
// the nearer one at 367.
QImage Alps(int k) {
  QImage img(kW, kH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor tops[] = {QColor(40, 70, 150), QColor(70, 130, 210), QColor(110, 60, 120)};
  const QColor lows[] = {QColor(250, 170, 90), QColor(200, 225, 250), QColor(250, 120, 80)};
  Sky(p, tops[k % 3], lows[k % 3], kH);
  Sun(p, QPointF(120 + 170 * k, 110 + 25 * k), 22, QColor(255, 240, 200));
  Mountains(p, k + 1, QColor(90, 100, 130), kH - 120, 210);
  Mountains(p, k + 7, QColor(55, 70, 85), kH - 60, 150);
  QLinearGradient meadow(0, kH - 80, 0, kH);
  meadow.setColorAt(0, QColor(70, 120, 50));
  meadow.setColorAt(1, QColor(30, 70, 30));
  p.fillRect(0, kH - 80, kW, 80, meadow);
  return img;
}

QImage Coast(int k) {
  QImage img(kW, kH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Sky(p, QColor(60, 140, 220), QColor(250, 220, 170), kH / 2);
  Sun(p, QPointF(480 - 140 * k, 90 + 40 * k), 26, QColor(255, 250, 220));
  QLinearGradient sea(0, kH / 2, 0, kH - 90);
  sea.setColorAt(0, QColor(30, 110, 170));
  sea.setColorAt(1, QColor(20, 70, 120));
  p.fillRect(0, kH / 2, kW, kH / 2 - 90, sea);
  p.setPen(QPen(QColor(220, 240, 255, 140), 2));
  for (int i = 0; i < 14; i++) {
    // Glints start below x = 560 and are at most 79 long, so they end inside the 640 pixels. The
    // last lies at y = 342, under the sand that begins at 337, so the sand has to be painted
    // afterwards.
    const int y = kH / 2 + 12 + i * 9, x = (i * 97 + k * 41) % (kW - 80);
    p.drawLine(x, y, x + 40 + i * 3, y);
  }
  p.setPen(Qt::NoPen);
  QLinearGradient sand(0, kH - 90, 0, kH);
  sand.setColorAt(0, QColor(235, 210, 150));
  sand.setColorAt(1, QColor(200, 170, 110));
  p.fillRect(0, kH - 90, kW, 90, sand);
  // Scene k shows k + 1 boats, each farther right and lower than the one before; the third one's
  // hull ends at x = 600, still inside the picture.
  for (int b = 0; b <= k; b++) {  // sailing boats
    const double x = 150 + b * 210, y = kH / 2 + 50 + b * 25;
    p.setBrush(QColor(120, 60, 40));
    const QPointF hull[] = {{x - 30, y}, {x + 30, y}, {x + 20, y + 10}, {x - 20, y + 10}};
    p.drawPolygon(hull, 4);
    p.setBrush(QColor(250, 250, 245));
    const QPointF sail[] = {{x, y - 70}, {x, y - 4}, {x + 28, y - 4}};
    p.drawPolygon(sail, 3);
  }
  return img;
}

QImage City(int k) {
  QImage img(kW, kH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  Sky(p, QColor(8, 10, 35), QColor(40, 40, 90), kH);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 250, 220));
  p.drawEllipse(QPointF(520 - 300 * k, 70), 24, 24);
  for (int i = 0, x = 0; x < kW; i++) {
    const int w = 50 + (i * 31 + k * 7) % 60, h = 120 + (i * 67 + k * 19) % 190;
    p.fillRect(x, kH - h, w - 4, h, QColor(25 + i % 3 * 10, 28, 45));
    // The limits keep each 6x8 window inside its wall, which is 4 pixels narrower than w to leave
    // a gap between houses. The remainder test lights about two windows in five, in a pattern
    // fixed by position, house and scene.
    for (int wy = kH - h + 10; wy < kH - 12; wy += 16)
      for (int wx = x + 6; wx < x + w - 14; wx += 12)
        if ((wx * 7 + wy * 13 + i + k) % 5 < 2) p.fillRect(wx, wy, 6, 8, QColor(255, 215, 120));
    x += w;
  }
  // A lit sign on the tallest roof line.
  p.setPen(QColor(255, 90, 160));
  QFont f = p.font();
  // A size in pixels keeps the lettering independent of the screen's resolution.
  f.setPixelSize(30);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 40, kW, 50), Qt::AlignCenter, k ? "NIGHT MARKET" : "OSTRAVUE");
  return img;
}

// A portrait swaps the picture's own width and height; no rotation is recorded, and flowers are
// placed by the actual size.
QImage Garden(int k, bool portrait) {
  QImage img(portrait ? kH : kW, portrait ? kW : kH, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, img.height());
  g.setColorAt(0, QColor(120, 170, 80));
  g.setColorAt(1, QColor(40, 90, 40));
  p.fillRect(img.rect(), g);
  const QColor petals[] = {QColor(230, 60, 80), QColor(250, 200, 40), QColor(170, 90, 220),
                           QColor(250, 250, 250)};
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 18; i++) {
    const QPointF c((i * 131 + k * 17) % img.width(), (i * 89 + k * 53) % img.height());
    const double r = 14 + (i * 7) % 18;
    p.setBrush(petals[(i + k) % 4]);
    // Six petals of radius 0.6 r sit at 60 degree steps, r from the centre. They leave a hole of
    // radius 0.4 r, which the heart of 0.45 r, drawn last, covers.
    for (int a = 0; a < 6; a++) {
      const double t = a * M_PI / 3;
      p.drawEllipse(c + QPointF(std::cos(t) * r, std::sin(t) * r), r * 0.6, r * 0.6);
    }
    p.setBrush(QColor(250, 180, 30));
    p.drawEllipse(c, r * 0.45, r * 0.45);
  }
  return img;
}

// The radiance of a bright window in a dim room, in multiples of white.
double WindowScene(int x, int y) {
  const bool window = x > 380 && x < 600 && y > 60 && y < 300;
  // Ranges from 7.2 to 16.8, against 0.03 to 0.13 for the wall and 0.25 for the table.
  if (window) return 12.0 * (1.0 + 0.4 * std::sin(x * 0.03) * std::cos(y * 0.05));
  const double wall = 0.08 + 0.05 * std::sin(x * 0.01);
  const bool table = y > 320 && x > 60 && x < 360;
  return table ? 0.25 : wall;
}

QImage Exposure(double gain) {
  QImage img(kW, kH, QImage::Format_RGB32);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      // The gain acts on linear light, as a longer exposure would, and the clamp comes before the
      // 2.2 gamma so that c stays within 255; qRgb keeps only the low 8 bits of a larger value.
      // The table's 0.25 gives 136 at gain 1, 72 at 0.25 and 255 at 4.
      const double v = std::min(1.0, WindowScene(x, y) * gain);
      const int c = int(255 * std::pow(v, 1 / 2.2) + 0.5);
      img.setPixel(x, y, qRgb(c, int(c * 0.95), int(c * 0.85)));
    }
  return img;
}

bool Sunset(const std::string &path) {
  const int w = 480, h = 320;
  std::vector<float> px(size_t(w) * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float *q = &px[(size_t(y) * w + x) * 3];
      const double d = std::hypot(x - 300.0, y - 150.0);
      // Inside 18 pixels the sun is a flat 400; just outside, the glow starts near 14.6 and
      // decays. The sky grows from 0.6 at the top towards 2 at the bottom.
      const double sky = 0.6 + 1.4 * y / h, sun = d < 18 ? 400.0 : 30.0 * std::exp(-d / 25);
      const bool sea = y > 200;
      // The sea takes 0.3 of the light above it and a bluer tint. The disc ends at y = 168, so it
      // stays clear of the sea, which starts below 200.
      const double v = (sea ? 0.3 : 1.0) * (sky + sun);
      q[0] = float(v * 1.0), q[1] = float(v * 0.55), q[2] = float(v * (sea ? 0.5 : 0.3));
    }
  _ImgWriteBuf wb{};
  // Three floats make 12 bytes per pixel.
  wb.xres = w, wb.yres = h, wb.rowsize = w * 12, wb.pixAspect = 1, wb.csp = &ICS_RGB709;
  // A capture date of its own: without one the catalog dates the picture by
  // its file's time, and the screenshots would change with the day they
  // are made.
  wb.info.flags = IIFcapdate;
  snprintf(wb.info.capdate, sizeof wb.info.capdate, "%s", "2026:09:20 19:42:00");
  wb.img = reinterpret_cast<const uint8_t *>(px.data());
  return RadWriteImage(path.c_str(), &wb) > 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ostravue-demo-photos OUTDIR\n");
    return 2;
  }
  QGuiApplication app(argc, argv);  // fonts for the text in the pictures
  const std::string out = argv[1];
  // The empty entry makes OUTDIR itself, before the folders inside it. Results are ignored because
  // the folders may exist already; a folder that is really missing shows up as failed pictures.
  for (const char *d : {"", "/Alps", "/Coast", "/City", "/Garden", "/Bracket", "/HDR"})
    mkdir((out + d).c_str(), 0755);

  struct Photo {
    std::string file;
    // Called only when its picture is due, so the images are not all held in memory at once.
    std::function<QImage()> draw;
    const char *date;
    uint32_t expDen;
  };
  const std::vector<Photo> photos = {
      {"Alps/sunrise.jpg", [] { return Alps(0); }, "2026:07:14 06:10:00", 60},
      {"Alps/noon-ridge.jpg", [] { return Alps(1); }, "2026:07:14 12:40:00", 500},
      {"Alps/dusk.jpg", [] { return Alps(2); }, "2026:07:15 20:55:00", 30},
      {"Coast/morning-bay.jpg", [] { return Coast(0); }, "2026:08:02 08:15:00", 250},
      {"Coast/regatta.jpg", [] { return Coast(1); }, "2026:08:02 15:30:00", 1000},
      {"Coast/last-light.jpg", [] { return Coast(2); }, "2026:08:03 19:45:00", 125},
      {"City/old-town.jpg", [] { return City(0); }, "2026:10:31 21:05:00", 8},
      {"City/night-market.jpg", [] { return City(1); }, "2026:10:31 22:20:00", 15},
      {"Garden/roses.jpg", [] { return Garden(0, false); }, "2026:06:01 10:00:00", 200},
      {"Garden/meadow.jpg", [] { return Garden(1, true); }, "2026:06:01 10:20:00", 320},
  };
  // Shared by all the JPEGs: make and model are set once, while date and expDen must be set anew
  // before each write or the previous picture's would remain.
  photofix::Camera cam;
  cam.make = "Corvath", cam.model = "DemoCam 3";
  int failed = 0;
  for (const Photo &ph : photos) {
    cam.date = ph.date, cam.expDen = ph.expDen;
    if (!WritePhoto(out + "/" + ph.file, ph.draw(), cam)) ++failed;
  }
  // Three exposures of one scene, two stops apart, a few seconds apart.
  const struct {
    const char *file, *date;
    uint32_t den;
    // Has to follow den: 1/15 is four times 1/60, hence 4.0, and 1/250 is close to a quarter of
    // it, hence 0.25.
    double gain;
  } bracket[] = {{"Bracket/window-1.jpg", "2026:12:01 12:00:00", 15, 4.0},
                 {"Bracket/window-2.jpg", "2026:12:01 12:00:02", 60, 1.0},
                 {"Bracket/window-3.jpg", "2026:12:01 12:00:04", 250, 0.25}};
  for (const auto &b : bracket) {
    cam.date = b.date, cam.expDen = b.den;
    if (!WritePhoto(out + "/" + b.file, Exposure(b.gain), cam)) ++failed;
  }
  if (!Sunset(out + "/HDR/sunset.hdr")) ++failed;
  if (failed) fprintf(stderr, "ostravue-demo-photos: %d pictures not written\n", failed);
  return failed ? 1 : 0;
}
