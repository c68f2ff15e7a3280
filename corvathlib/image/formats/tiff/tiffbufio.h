// Buffered output for the TIFF writer. libtiff writes every strip with a
// seek and a write of its own, a few kilobytes each for the small strips the
// writer makes; this layer gathers consecutive writes into large ones, so a
// picture of thousands of strips costs a few dozen system calls. A write at
// another place, a read, or a size query first sends what is gathered.
//
// Invariant: the gathered bytes belong at file offsets [start, start + used);
// pos is where libtiff's next read or write goes.
#ifndef OSTRAVUE_TIFFBUFIO_H
#define OSTRAVUE_TIFFBUFIO_H

#include <tiffio.h>

// Creates (or truncates) fname for writing and opens it in libtiff through
// the buffer; null, with libtiff's error handler told, when it cannot.
TIFF *TiffOpenBuffered(const char *fname);

// Sends what is gathered for tif (opened by TiffOpenBuffered); false when a
// write has failed, now or before (a failure libtiff was not told of).
bool TiffFlushBuffered(TIFF *tif);

#endif
