#include "image/formats/exr/exrtonerows.h"

#include <OpenEXR/IlmThreadPool.h>

#include <exception>
#include <new>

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

struct ExrToneRows::Batch {
  std::unique_ptr<float[]> floats;    // rowsPer rows of floats
  std::unique_ptr<TMbright[]> brts;   // rowsPer rows of brightnesses
  std::unique_ptr<uint8_t *[]> outs;  // output row of each filled row
  int n = 0;                          // rows filled
  bool busy = false;                  // guarded by mu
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

ExrToneRows::ExrToneRows(const tmStruct *tms, const TMfloatData *fd, bool gray, int w)
    : tms(tms), fd(fd), gray(gray), w(w) {
  if (w <= 0 || !tms || (!gray && !fd)) return;
  rowsPer = BATCH_PIXELS / w > 1 ? BATCH_PIXELS / w : 1;
  const int threads = poolThreads();
  nbatch = threads + 2 < MAX_BATCHES ? threads + 2 : MAX_BATCHES;
  if (threads <= 0) nbatch = 1;
  const size_t px = gray ? 1 : 3, rowFloats = size_t(w) * px;
  batches.reset(new (std::nothrow) Batch[nbatch]);
  group.reset(new (std::nothrow) IlmThread::TaskGroup);
  if (!batches || !group) return;
  for (int i = 0; i < nbatch; i++) {
    Batch &b = batches[i];
    b.floats.reset(new (std::nothrow) float[rowFloats * size_t(rowsPer)]);
    b.brts.reset(new (std::nothrow) TMbright[size_t(w) * size_t(rowsPer)]);
    b.outs.reset(new (std::nothrow) uint8_t *[size_t(rowsPer)]);
    if (!b.floats || !b.brts || !b.outs) return;
  }
  ok = true;
}

ExrToneRows::~ExrToneRows() {
  if (ok) WaitAll();
  group.reset();
}

void ExrToneRows::Run(Batch &b) {
  const size_t px = gray ? 1 : 3;
  int err = tmErrNone;
  for (int r = 0; r < b.n && err == tmErrNone; r++) {
    const float *f = b.floats.get() + size_t(r) * size_t(w) * px;
    TMbright *l = b.brts.get() + size_t(r) * size_t(w);
    uint8_t *out = b.outs[r];
    // As the single-threaded read: chroma goes into the output row and is
    // mapped in place.
    err = gray ? tmCvGraysOn(tms, l, f, w)
               : tmCvColorsFastOn(tms, fd, l, out, reinterpret_cast<const COLOR *>(f), w);
    if (err == tmErrNone) err = tmMapPixelsOn(tms, out, l, gray ? nullptr : out, w);
  }
  std::lock_guard<std::mutex> lock(mu);
  if (err != tmErrNone && firstErr == tmErrNone) firstErr = err;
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

float *ExrToneRows::NextRow() {
  if (cur < 0) {
    cur = next;
    next = (next + 1) % nbatch;
    WaitIdle(batches[cur]);
    batches[cur].n = 0;
  }
  const Batch &b = batches[cur];
  return b.floats.get() + size_t(b.n) * size_t(w) * (gray ? 1 : 3);
}

void ExrToneRows::Commit(uint8_t *out) {
  Batch &b = batches[cur];
  b.outs[b.n++] = out;
  if (b.n == rowsPer) Submit();
}

void ExrToneRows::Submit() {
  if (cur < 0) return;
  Batch &b = batches[cur];
  cur = -1;
  if (b.n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu);
    b.busy = true;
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
