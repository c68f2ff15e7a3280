// Tone mapping of a read's rows on OpenEXR's thread pool.
//
// The reader's thread decodes strips and copies each output row's floats
// into a batch; a full batch goes to the pool, whose threads encode its rows
// (brightness and chroma) and map them into the request's buffer while the
// reader decodes the next strip. Every row is encoded and mapped as the
// single-threaded read does it, by the state-explicit row functions over a
// state no one changes meanwhile, and into its own output row: the bytes do
// not depend on the number of threads. A pool of no threads runs each batch
// at once on the caller.
//
// Batches are reused in turn: the reader waits until a batch's previous rows
// are done before filling it again, so memory stays at a few batches of
// about 64K pixels whatever the picture's size.
//
// Invariant: a batch is busy from its hand-over until its task has mapped
// its rows; only the reader's thread fills a batch that is not busy.
#ifndef OSTRAVUE_EXRTONEROWS_H
#define OSTRAVUE_EXRTONEROWS_H

#include <OpenEXR/IlmThreadPool.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tone/tmfloat.h"
#include "tone/tonemap.h"

class ExrToneRows {
 public:
  // Rows of w pixels, 3 floats each (1 when gray), mapped by tms.
  // REQUIRES: w > 0; tms has its mapping table and is not changed before
  // Finish; fd is tms's tmFloatData() unless gray.
  ExrToneRows(const tmStruct *tms, const TMfloatData *fd, bool gray, int w);
  // Waits for the batches still in the pool.
  ~ExrToneRows();
  ExrToneRows(const ExrToneRows &) = delete;
  ExrToneRows &operator=(const ExrToneRows &) = delete;

  // False when the buffers could not be allocated (nothing may be done then).
  bool Ok() const { return ok; }
  // The floats of the next row, to be filled before Commit.
  float *NextRow();
  // The row of NextRow is to be mapped into out (w bytes, or 3w).
  void Commit(uint8_t *out);
  // Maps what is left, waits for every batch and returns tmErrNone or the
  // first failure of any row.
  int Finish();

 private:
  struct Batch;
  class Task;
  void Submit();
  void Run(Batch &b);
  void WaitIdle(Batch &b);
  void WaitAll();

  const tmStruct *tms;
  const TMfloatData *fd;
  const bool gray;
  const int w;
  int rowsPer = 1;  // rows per batch
  int nbatch = 0;
  int cur = -1;  // the batch being filled, or -1
  int next = 0;  // the batch to fill after it
  bool ok = false;
  std::unique_ptr<Batch[]> batches;
  std::mutex mu;
  std::condition_variable idle;
  int firstErr = tmErrNone;  // guarded by mu
  // Last member: reset first on the way out, which waits until the pool has
  // let go of every task.
  std::unique_ptr<IlmThread::TaskGroup> group;
};

#endif
