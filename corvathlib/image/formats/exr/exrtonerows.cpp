#include "image/formats/exr/exrtonerows.h"

#include <OpenEXR/IlmThreadPool.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <exception>
#include <new>

// The pool's threads read strip rows as four 16-bit halves a pixel.
static_assert(sizeof(Imf::Rgba) == 8, "Imf::Rgba is four halves");

namespace {

// Pixels per batch: large enough that a hand-over to the pool is a small
// part of a batch's work, small enough that a few batches stay in cache.
constexpr int BATCH_PIXELS = 65536;
// Batches in turn: one per pool thread and two more (one being filled, one
// just handed over), within this bound.
constexpr int MAX_BATCHES = 8;

int poolThreads() {
  try {
    return IlmThread::ThreadPool::globalThreadPool().numThreads();
  } catch (...) {
    return 0;
  }
}

}  // namespace

void ExrHalvesToFloats(const Imf::Rgba *p, int n, int s, int chanset, float *out) {
  switch (chanset) {
    case Imf::WRITE_R:
      for (int i = 0; i < n; i++, p += s) out[i] = p->r;
      break;
    case Imf::WRITE_G:
      for (int i = 0; i < n; i++, p += s) out[i] = p->g;
      break;
    case Imf::WRITE_B:
      for (int i = 0; i < n; i++, p += s) out[i] = p->b;
      break;
    case Imf::WRITE_A:
      for (int i = 0; i < n; i++, p += s) out[i] = p->a;
      break;
    case Imf::WRITE_RGB:
      for (int i = 0; i < n; i++, p += s, out += 3) {
        out[0] = p->r;
        out[1] = p->g;
        out[2] = p->b;
      }
      break;
    default:  // RGBA: the file's colors are premultiplied by alpha
      for (int i = 0; i < n; i++, p += s, out += 3) {
        const float a = p->a;
        const float m = a != 0.0f ? 1.0f / a : 1.0f;
        out[0] = p->r * m;
        out[1] = p->g * m;
        out[2] = p->b * m;
      }
      break;
  }
}

// One row: its pixels (halves, or encoded ones when src is null), every
// s-th, and its result (mapped bytes at out, or, when out is null, the
// encoding at ls and cs).
struct ExrToneRows::Job {
  const Imf::Rgba *src;
  const TMbright *ls;
  const uint8_t *cs;
  int s;
  uint8_t *out;
  TMbright *lsOut;
  uint8_t *csOut;
};

struct ExrToneRows::Batch {
  std::unique_ptr<float[]> floats;   // one row of floats
  std::unique_ptr<TMbright[]> brts;  // one row of brightnesses
  std::unique_ptr<Job[]> jobs;       // rowsPer rows
  int n = 0;                         // rows filled
  int slot = -1;                     // the strip buffer its rows read, or -1
  bool busy = false;                 // guarded by mu
};

class ExrToneRows::Task : public IlmThread::Task {
 public:
  Task(IlmThread::TaskGroup *g, ExrToneRows *rows, Batch *b)
      : IlmThread::Task(g), rows(rows), b(b) {}
  void execute() override { rows->Run(*b); }

 private:
  ExrToneRows *rows;
  Batch *b;
};

ExrToneRows::ExrToneRows(const tmStruct *tms, const TMfloatData *fd, bool gray, int chanset, int w)
    : tms(tms), fd(fd), gray(gray), chanset(chanset), w(w) {
  if (w <= 0 || !tms || (!gray && !fd)) return;
  rowsPer = BATCH_PIXELS / w > 1 ? BATCH_PIXELS / w : 1;
  const int threads = poolThreads();
  nbatch = threads + 2 < MAX_BATCHES ? threads + 2 : MAX_BATCHES;
  if (threads <= 0) nbatch = 1;
  const size_t px = gray ? 1 : 3;
  batches.reset(new (std::nothrow) Batch[nbatch]);
  group.reset(new (std::nothrow) IlmThread::TaskGroup);
  if (!batches || !group) return;
  for (int i = 0; i < nbatch; i++) {
    Batch &b = batches[i];
    b.floats.reset(new (std::nothrow) float[size_t(w) * px]);
    b.brts.reset(new (std::nothrow) TMbright[size_t(w)]);
    b.jobs.reset(new (std::nothrow) Job[size_t(rowsPer)]);
    if (!b.floats || !b.brts || !b.jobs) return;
  }
  ok = true;
}

ExrToneRows::~ExrToneRows() {
  if (ok) WaitAll();
  group.reset();
}

int ExrEncodeHalves(const tmStruct *tms, const TMfloatData *fd, bool gray, int chanset,
                    const Imf::Rgba *src, int s, int w, TMbright *ls, uint8_t *cs, float *scratch) {
  if (!gray && s == 1 && (chanset == Imf::WRITE_RGB || chanset == Imf::WRITE_RGBA))
    // Straight from the halves, the colors divided by alpha as
    // ExrHalvesToFloats does.
    return tmCvHalfColorsFastOn(tms, fd, ls, cs, reinterpret_cast<const uint16_t *>(src),
                                chanset == Imf::WRITE_RGBA, w, reinterpret_cast<COLOR *>(scratch));
  ExrHalvesToFloats(src, w, s, chanset, scratch);
  return gray ? tmCvGraysOn(tms, ls, scratch, w)
              : tmCvColorsFastOn(tms, fd, ls, cs, reinterpret_cast<const COLOR *>(scratch), w);
}

int ExrToneRows::RunJob(Batch &b, const Job &j) {
  TMbright *l = j.out ? b.brts.get() : j.lsOut;
  // Chroma goes into the output row and is mapped in place, as the
  // single-threaded read does it.
  uint8_t *chroma = gray ? nullptr : j.out ? j.out : j.csOut;
  if (j.src) {
    const int err =
        ExrEncodeHalves(tms, fd, gray, chanset, j.src, j.s, w, l, chroma, b.floats.get());
    if (err != tmErrNone || !j.out) return err;
    return tmMapPixelsOn(tms, j.out, l, chroma, w);
  }
  if (j.s == 1) return tmMapPixelsOn(tms, j.out, j.ls, j.cs, w);
  const size_t s = size_t(j.s);
  for (int i = 0; i < w; i++) l[i] = j.ls[size_t(i) * s];
  if (chroma)
    for (int i = 0; i < w; i++)
      for (int c = 0; c < 3; c++) chroma[3 * i + c] = j.cs[3 * size_t(i) * s + size_t(c)];
  return tmMapPixelsOn(tms, j.out, l, chroma, w);
}

void ExrToneRows::Run(Batch &b) {
  int err = tmErrNone;
  for (int r = 0; r < b.n && err == tmErrNone; r++) err = RunJob(b, b.jobs[r]);
  std::lock_guard<std::mutex> lock(mu);
  if (err != tmErrNone && firstErr == tmErrNone) firstErr = err;
  if (b.slot >= 0) slotBusy[b.slot]--;
  b.busy = false;
  idle.notify_all();
}

void ExrToneRows::WaitIdle(Batch &b) {
  std::unique_lock<std::mutex> lock(mu);
  idle.wait(lock, [&] { return !b.busy; });
}

void ExrToneRows::WaitAll() {
  for (int i = 0; i < nbatch; i++) WaitIdle(batches[i]);
}

void ExrToneRows::WaitSlot(int slot) {
  if (slot < 0 || slot >= MAX_SLOTS) return;
  std::unique_lock<std::mutex> lock(mu);
  idle.wait(lock, [&] { return slotBusy[slot] == 0; });
}

ExrToneRows::Job &ExrToneRows::Add(int slot) {
  // A batch reads one strip buffer at most, so that the reader can wait
  // for a buffer without waiting for rows of another.
  if (cur >= 0 && slot >= 0 && batches[cur].slot >= 0 && batches[cur].slot != slot) Submit();
  if (cur < 0) {
    cur = next;
    next = (next + 1) % nbatch;
    WaitIdle(batches[cur]);
    batches[cur].n = 0;
    batches[cur].slot = -1;
  }
  Batch &b = batches[cur];
  if (slot >= 0) b.slot = slot;
  return b.jobs[b.n++];
}

void ExrToneRows::MapHalves(const Imf::Rgba *src, int s, uint8_t *out, int slot) {
  Add(slot) = Job{src, nullptr, nullptr, s, out, nullptr, nullptr};
  if (batches[cur].n == rowsPer) Submit();
}

void ExrToneRows::EncodeHalves(const Imf::Rgba *src, TMbright *ls, uint8_t *cs, int slot) {
  Add(slot) = Job{src, nullptr, nullptr, 1, nullptr, ls, cs};
  if (batches[cur].n == rowsPer) Submit();
}

void ExrToneRows::MapEncoded(const TMbright *ls, const uint8_t *cs, int s, uint8_t *out) {
  Add(-1) = Job{nullptr, ls, cs, s, out, nullptr, nullptr};
  if (batches[cur].n == rowsPer) Submit();
}

void ExrToneRows::Flush() {
  Submit();
}

void ExrToneRows::Submit() {
  if (cur < 0) return;
  Batch &b = batches[cur];
  cur = -1;
  if (b.n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    b.busy = true;
    if (b.slot >= 0) slotBusy[b.slot]++;
  }
  Task *task = new (std::nothrow) Task(group.get(), this, &b);
  if (task)
    IlmThread::ThreadPool::addGlobalTask(task);  // runs it at once when the pool has no threads
  else
    Run(b);
}

int ExrToneRows::Finish() {
  Submit();
  WaitAll();
  std::lock_guard<std::mutex> lock(mu);
  return firstErr;
}
