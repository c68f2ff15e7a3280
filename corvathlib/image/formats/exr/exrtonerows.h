// Tone mapping of a read's rows on OpenEXR's thread pool.
//
// The reader's thread decodes strips into a ring of strip buffers and hands
// rows over by reference: a row job names where its pixels are (decoded
// halves in a strip buffer, or pixels the histogram pass already encoded)
// and where its result goes. Full batches go to the pool, whose threads turn
// the halves into floats, encode them (brightness and chroma) and map them
// into the request's buffer, or, in the histogram pass, only encode them
// into the reader's store of encoded strips, while the reader decodes the
// next strip. Every row is encoded and mapped as the single-threaded read
// does it, by the state-explicit row functions over a state no one changes
// meanwhile, and into its own output: the bytes do not depend on the number
// of threads. A pool of no threads runs each batch at once on the caller.
//
// Batches are reused in turn: the reader waits until a batch's previous rows
// are done before filling it again, and until no batch still reads a strip
// buffer before it decodes into that buffer again, so memory stays at a few
// batches of about 64K pixels and the ring's strips whatever the picture's
// size.
//
// Invariant: a batch is busy from its hand-over until its task has done its
// rows; only the reader's thread fills a batch that is not busy; a batch's
// rows read from at most one strip buffer (slotBusy counts the busy batches
// reading each).
#ifndef OSTRAVUE_EXRTONEROWS_H
#define OSTRAVUE_EXRTONEROWS_H

#include <OpenEXR/IlmThreadPool.h>
#include <OpenEXR/ImfRgba.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tone/tmfloat.h"
#include "tone/tonemap.h"

// Floats of n pixels of a strip row, every s-th from p, as the reader
// delivers them for channel set chanset (R 1, G 2, B 4: one value a pixel;
// RGB 7, RGBA 15: three, the colors of RGBA divided by a nonzero alpha; A 8:
// alpha).
void ExrHalvesToFloats(const Imf::Rgba *p, int n, int s, int chanset, float *out);

// Encodes w pixels, every s-th from src, of channel set chanset into ls
// and, unless gray, 3 chroma bytes a pixel into cs, by state tms (fd its
// tmFloatData() unless gray); as a tone-mapped read encodes a row.
// scratch holds 3w floats. Touches no global.
int ExrEncodeHalves(const tmStruct *tms, const TMfloatData *fd, bool gray, int chanset,
                    const Imf::Rgba *src, int s, int w, TMbright *ls, uint8_t *cs, float *scratch);

class ExrToneRows {
 public:
  // Strip buffers the rows may come from (slots 0 .. MAX_SLOTS - 1).
  static constexpr int MAX_SLOTS = 4;

  // Rows of w pixels of channel set chanset, 3 chroma bytes a pixel (none
  // when gray), encoded and mapped by tms.
  // REQUIRES: w > 0; tms has its color space (and, for the mapping jobs, its
  // mapping table) and is not changed before Finish; fd is tms's
  // tmFloatData() unless gray.
  ExrToneRows(const tmStruct *tms, const TMfloatData *fd, bool gray, int chanset, int w);
  // Waits for the batches still in the pool.
  ~ExrToneRows();
  ExrToneRows(const ExrToneRows &) = delete;
  ExrToneRows &operator=(const ExrToneRows &) = delete;

  // False when the buffers could not be allocated (nothing may be done then).
  bool Ok() const { return ok; }
  // w pixels, every s-th from src in strip buffer slot, encoded and mapped
  // into out (w bytes, or 3w).
  void MapHalves(const Imf::Rgba *src, int s, uint8_t *out, int slot);
  // w pixels from src in strip buffer slot encoded into ls and, unless
  // gray, cs (3w bytes).
  void EncodeHalves(const Imf::Rgba *src, TMbright *ls, uint8_t *cs, int slot);
  // w encoded pixels, every s-th from ls and cs (null when gray), mapped
  // into out.
  void MapEncoded(const TMbright *ls, const uint8_t *cs, int s, uint8_t *out);
  // Hands the batch being filled over to the pool.
  void Flush();
  // Waits until no batch handed over reads from strip buffer slot.
  void WaitSlot(int slot);
  // Does what is left, waits for every batch and returns tmErrNone or the
  // first failure of any row.
  int Finish();

 private:
  struct Job;
  struct Batch;
  class Task;
  Job &Add(int slot);
  void Submit();
  void Run(Batch &b);
  int RunJob(Batch &b, const Job &j);
  void WaitIdle(Batch &b);
  void WaitAll();

  const tmStruct *tms;
  const TMfloatData *fd;
  const bool gray;
  const int chanset;
  const int w;
  int rowsPer = 1;  // rows per batch
  int nbatch = 0;
  int cur = -1;  // the batch being filled, or -1
  int next = 0;  // the batch to fill after it
  bool ok = false;
  std::unique_ptr<Batch[]> batches;
  std::mutex mu;
  std::condition_variable idle;
  int firstErr = tmErrNone;      // guarded by mu
  int slotBusy[MAX_SLOTS] = {};  // guarded by mu
  // Last member: reset first on the way out, which waits until the pool has
  // let go of every task.
  std::unique_ptr<IlmThread::TaskGroup> group;
};

#endif
