// The statistical inverse DCT of a large picture spread over the machine's
// cores. libjpeg hands the transform one block at a time, in order, from
// its coefficient controller's decompress_data (one row of blocks per
// call). While a decoder is attached, each block is copied and queued;
// queued blocks are handed to worker threads in small groups, and each
// block's random number is drawn as it is handed over, in queue order, so
// the sequence is the one the one-thread decode draws. Workers transform
// blocks as the decoder produces them, and decompress_data returns only
// when every block of its row is done. Each block's result depends only on
// its coefficients, its table and its number, so the output is the same
// bits for any number of threads.
#ifndef OSTRAVUE_SFROWS_H
#define OSTRAVUE_SFROWS_H

#include <cstdint>
#include <memory>

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

// Threads a decode may use, its own included: 1 keeps the transform on the
// decoder's thread. Set for the whole process; n <= 0 goes back to the
// default, the number of processors this process may run on (at most 8).
void sf_idct_set_threads(int n);
int sf_idct_threads();

// Blocks queued for worker threads since the process started (a count of
// work handed over, not of work done elsewhere: the decoder's thread helps
// with its own queue).
uint64_t sf_idct_queued_blocks();

// Attaches one decoder at a time to the workers. Owned by the decoder's
// owner, which detaches before libjpeg frees the decoder's image memory
// (jpeg_abort_decompress, jpeg_destroy_decompress) or reuses it.
class SfIdctRows {
 public:
  SfIdctRows();
  ~SfIdctRows();
  SfIdctRows(const SfIdctRows &) = delete;
  SfIdctRows &operator=(const SfIdctRows &) = delete;

  // After jpeg_sf_idct: queues the blocks of every component that
  // jpeg_sf_idct_float transforms, when more than one thread is allowed and
  // the picture is large enough to gain from it. True when attached.
  // REQUIRES: not attached; the decoder was started with the library's
  // known inverse-DCT layout.
  bool Attach(j_decompress_ptr cinfo);
  // Waits for the workers to leave the decoder's blocks and forgets it.
  // Harmless when not attached, and after a fatal libjpeg error left a row
  // unfinished.
  void Detach();
  bool Attached() const { return state_ != nullptr; }

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#endif
