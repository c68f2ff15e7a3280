#include "image/formats/jpeg/sfrows.h"

#include <sched.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "image/formats/jpeg/sfidct.h"

namespace {

constexpr int kMaxThreads = 64;
constexpr int kDefaultMax = 8;
// Pictures of fewer blocks are not worth waking threads for.
constexpr long kMinBlocks = 256;
// Blocks are handed over this many at a time, and taken kChunk at a time.
constexpr uint64_t kHandOver = 64;
constexpr uint64_t kChunk = 16;
// How long a worker keeps looking for more blocks of its decoder before it
// sleeps: a row's tail and the decoder's work between rows are short.
constexpr int kSpins = 1000;

std::atomic<int> gThreads{0};
std::atomic<uint64_t> gQueued{0};

void cpuRelax(int spin) {
#if defined(__SSE2__)
  if (spin < 256) {
    _mm_pause();
    return;
  }
#endif
  (void)spin;
  std::this_thread::yield();
}

int machineThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, kDefaultMax);
}

// libjpeg's coefficient controller (jpegint.h), as far as it is used: the
// head is the same in every libjpeg-turbo version whose inverse-DCT layout
// jpeg_sf_idct knows.
using decompress_fn = int (*)(j_decompress_ptr, JSAMPIMAGE);
struct CoefHead {
  void (*start_input_pass)(j_decompress_ptr);
  int (*consume_data)(j_decompress_ptr);
  void (*start_output_pass)(j_decompress_ptr);
  decompress_fn decompress_data;
};

// Three cache lines. The output is kept as libjpeg's row-pointer array and
// column: the controller's arrays stay in place until its decompress_data
// returns, which is after every block of the call is done.
struct alignas(64) Block {
  JCOEF coef[64];
  JSAMPARRAY rows;
  JDIMENSION col;
  const jpeg_component_info *comp;
  uint32_t draw;  // drawn when the block is handed over, if it takes one
  bool draws;
};

class Pool;
Pool &pool();

}  // namespace

// One attached decoder's queue: a ring of blocks with three counters that
// only grow. Blocks below `published` are ready; `next` is the first not
// yet taken; `finished` counts those done. Invariant: at the start of each
// row every block handed over is finished, and a row hands over at most
// `cap` blocks, so a slot is never written while it is being read.
struct SfIdctRows::State {
  j_decompress_ptr cinfo = nullptr;
  decompress_fn orig = nullptr;
  idct_method replaced[MAX_COMPONENTS] = {};
  std::vector<Block> ring;
  uint64_t cap = 0;
  // The decoder thread's own counts, and each shared counter, on cache lines
  // of their own: the decoder writes its count at every block.
  alignas(64) uint64_t produced = 0;  // published in chunks
  uint64_t rowStart = 0;
  alignas(64) std::atomic<uint64_t> published{0};
  alignas(64) std::atomic<uint64_t> next{0};
  alignas(64) std::atomic<uint64_t> finished{0};
  alignas(64) std::atomic<bool> open{true};
  int maxHelpers = 0;
  int helpers = 0;  // guarded by the pool's mutex

  // Takes and transforms up to kChunk ready blocks; false when none was
  // ready.
  bool Work() {
    uint64_t n = next.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t p = published.load(std::memory_order_acquire);
      if (n >= p) return false;
      const uint64_t m = std::min(n + kChunk, p);
      if (next.compare_exchange_weak(n, m, std::memory_order_acq_rel)) {
        for (uint64_t i = n; i < m; ++i) {
          Block &b = ring[i % cap];
          sf_idct_float_drawn(b.comp, b.coef, b.rows, b.col, b.draw);
        }
        finished.fetch_add(m - n, std::memory_order_release);
        return true;
      }
    }
  }
  // Sequentially consistent: a worker about to sleep checks this after
  // counting itself asleep, against the decoder's store to `published`
  // before it reads the count of sleepers (Pool::Poke).
  bool HasWork() const { return next.load() < published.load(); }
  void Publish();
};

namespace {

// The worker threads, shared by every attached decoder of the process.
class Pool {
 public:
  pid_t owner() const { return pid_; }

  // Registers a decoder's queue for at most `helpers` workers, starting
  // workers as needed. A thread the system refuses is done without: the
  // decoder's own thread works through whatever no worker takes.
  void Add(SfIdctRows::State *st, int helpers) {
    std::lock_guard<std::mutex> lk(mu_);
    try {
      while (static_cast<int>(workers_.size()) < helpers) workers_.emplace_back([this] { Run(); });
    } catch (const std::exception &) {
    }
    st->maxHelpers = helpers;
    active_.push_back(st);
  }
  void Remove(SfIdctRows::State *st) {
    std::unique_lock<std::mutex> lk(mu_);
    active_.erase(std::remove(active_.begin(), active_.end(), st), active_.end());
    st->open.store(false);
    left_.wait(lk, [st] { return st->helpers == 0; });
  }
  // Called after blocks were published: sleeping workers are woken. The
  // published count is stored before sleepers_ is read, and a worker counts
  // itself asleep before it looks for work, under the mutex taken here, so
  // no wake-up is lost.
  void Poke() {
    if (sleepers_.load() == 0) return;
    { std::lock_guard<std::mutex> lk(mu_); }
    wake_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      SfIdctRows::State *st = nullptr;
      for (SfIdctRows::State *a : active_)
        if (a->helpers < a->maxHelpers && a->HasWork()) {
          st = a;
          break;
        }
      if (!st) {
        sleepers_.fetch_add(1);
        bool found = false;
        for (SfIdctRows::State *a : active_) found |= a->helpers < a->maxHelpers && a->HasWork();
        if (!found) wake_.wait(lk);
        sleepers_.fetch_sub(1);
        continue;
      }
      ++st->helpers;
      lk.unlock();
      for (int spin = 0; spin < kSpins && st->open.load(std::memory_order_relaxed);) {
        if (st->Work())
          spin = 0;
        else
          cpuRelax(spin++);
      }
      lk.lock();
      if (--st->helpers == 0) left_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, left_;
  std::vector<std::thread> workers_;
  std::vector<SfIdctRows::State *> active_;
  std::atomic<int> sleepers_{0};
  const pid_t pid_ = getpid();
};

// Made once and never destroyed: its workers sleep until the process ends,
// and a child made by fork(), which has none of them, never waits for them.
Pool &pool() {
  static Pool *const p = new Pool;
  return *p;
}

// Attached decoders, for the controller's hook to find its own.
std::mutex gRegMu;
std::vector<SfIdctRows::State *> gReg;
// The decoder whose row the calling thread is decoding.
thread_local SfIdctRows::State *tCurrent = nullptr;

SfIdctRows::State *lookup(j_decompress_ptr cinfo) {
  std::lock_guard<std::mutex> lk(gRegMu);
  for (SfIdctRows::State *st : gReg)
    if (st->cinfo == cinfo) return st;
  return nullptr;
}

// The inverse-DCT method while attached: the block is queued with its
// random number.
void queueBlock(j_decompress_ptr cinfo, jpeg_component_info *compptr, JCOEFPTR coef,
                JSAMPARRAY output_buf, JDIMENSION output_col) {
  SfIdctRows::State *st = tCurrent;
  if (!st || st->cinfo != cinfo) {
    jpeg_sf_idct_float(cinfo, compptr, coef, output_buf, output_col);
    return;
  }
  if (st->produced - st->rowStart >= st->cap) {
    // No room (a row longer than the controller said): the block is done
    // here, after the numbers of the blocks before it are drawn.
    st->Publish();
    jpeg_sf_idct_float(cinfo, compptr, coef, output_buf, output_col);
    return;
  }
  Block &b = st->ring[st->produced % st->cap];
  std::memcpy(b.coef, coef, sizeof b.coef);
  b.rows = output_buf;
  b.col = output_col;
  b.comp = compptr;
  b.draws = sf_idct_draws(compptr, coef);
  if (++st->produced % kHandOver == 0) st->Publish();
}

// The coefficient controller's decompress_data while attached: one row of
// blocks, returned only when every block is transformed.
int decompressRow(j_decompress_ptr cinfo, JSAMPIMAGE output_buf) {
  SfIdctRows::State *st = lookup(cinfo);
  if (!st) return 0;  // cannot happen: detaching restores the method
  st->rowStart = st->produced;
  SfIdctRows::State *const outer = tCurrent;
  tCurrent = st;
  const int r = st->orig(cinfo, output_buf);
  tCurrent = outer;
  st->Publish();
  gQueued.fetch_add(st->produced - st->rowStart, std::memory_order_relaxed);
  while (st->Work()) {
  }
  for (int spin = 0; st->finished.load(std::memory_order_acquire) != st->produced;)
    cpuRelax(spin++);
  return r;
}

}  // namespace

// Hands over the blocks queued since the last call. Their random numbers are
// drawn here, in queue order, which is the order the one-thread transform
// draws them in; drawing them together keeps rand()'s lock off the copying.
void SfIdctRows::State::Publish() {
  const uint64_t from = published.load(std::memory_order_relaxed);
  if (from == produced) return;
  for (uint64_t i = from; i < produced; ++i) {
    Block &b = ring[i % cap];
    b.draw = b.draws ? static_cast<uint32_t>(std::rand()) : 0;
  }
  published.store(produced);
  pool().Poke();
}

void sf_idct_set_threads(int n) {
  gThreads.store(n <= 0 ? 0 : std::min(n, kMaxThreads));
}

int sf_idct_threads() {
  static const int machine = machineThreads();
  const int n = gThreads.load();
  return n > 0 ? n : machine;
}

uint64_t sf_idct_queued_blocks() {
  return gQueued.load();
}

SfIdctRows::SfIdctRows() = default;

SfIdctRows::~SfIdctRows() {
  Detach();
}

bool SfIdctRows::Attach(j_decompress_ptr cinfo) {
  if (state_ || !cinfo || !cinfo->coef || !cinfo->idct) return false;
  const int threads = sf_idct_threads();
  if (threads < 2 || pool().owner() != getpid()) return false;
  const SfIdctTable table = sf_idct_table(cinfo->idct, sf_idct_layout());
  if (!table.inverse_DCT) return false;
  // At most one row of blocks per decompress_data call: v_samp_factor rows
  // of each component.
  long rowBlocks = 0, blocks = 0;
  bool any = false;
  for (int ci = 0; ci < cinfo->num_components && ci < MAX_COMPONENTS; ++ci) {
    const jpeg_component_info &c = cinfo->comp_info[ci];
    rowBlocks += static_cast<long>(c.width_in_blocks) * c.v_samp_factor;
    blocks += static_cast<long>(c.width_in_blocks) * c.height_in_blocks;
    any |= table.inverse_DCT[ci] == jpeg_sf_idct_float;
  }
  if (!any || blocks < kMinBlocks) return false;
  std::unique_ptr<State> st(new (std::nothrow) State());
  if (!st) return false;
  st->cinfo = cinfo;
  st->cap = static_cast<uint64_t>(rowBlocks) + 64;
  try {
    st->ring.resize(st->cap);
  } catch (const std::bad_alloc &) {
    return false;  // the decode stays on its own thread
  }
  auto *coef = reinterpret_cast<CoefHead *>(cinfo->coef);
  st->orig = coef->decompress_data;
  for (int ci = 0; ci < cinfo->num_components && ci < MAX_COMPONENTS; ++ci)
    if (table.inverse_DCT[ci] == jpeg_sf_idct_float) {
      st->replaced[ci] = jpeg_sf_idct_float;
      table.inverse_DCT[ci] = queueBlock;
    }
  {
    std::lock_guard<std::mutex> lk(gRegMu);
    gReg.push_back(st.get());
  }
  pool().Add(st.get(), threads - 1);
  coef->decompress_data = decompressRow;
  state_ = std::move(st);
  return true;
}

void SfIdctRows::Detach() {
  if (!state_) return;
  State *st = state_.get();
  pool().Remove(st);
  {
    std::lock_guard<std::mutex> lk(gRegMu);
    gReg.erase(std::remove(gReg.begin(), gReg.end(), st), gReg.end());
  }
  if (tCurrent == st) tCurrent = nullptr;
  // The decoder is still allocated (detaching comes before libjpeg frees
  // it): its methods are given back.
  j_decompress_ptr cinfo = st->cinfo;
  reinterpret_cast<CoefHead *>(cinfo->coef)->decompress_data = st->orig;
  const SfIdctTable table = sf_idct_table(cinfo->idct, sf_idct_layout());
  for (int ci = 0; ci < MAX_COMPONENTS; ++ci)
    if (st->replaced[ci] && table.inverse_DCT) table.inverse_DCT[ci] = st->replaced[ci];
  state_.reset();
}
