// Rendering thumbnails in worker processes, so that the decoding of
// independent files runs on every core while one process alone owns the
// thumbnail cache (PThumbnailer::AddThumbnail files what the workers send).
//
// A worker reads requests and answers each in turn, over a pair of pipes:
//
//   request   int32 nbytes, int32 hash, int32 nlocations (0..16),
//             then nlocations strings and the file name, each as
//             int32 length (0..4095) and its bytes
//   reply     int32 status (0 rendered, 1 missing, 2 unreadable),
//             int32 width, int32 height (both 0 unless rendered),
//             then height rows of width * 3 bytes of 8-bit sRGB
//
// A thumbnail fits PThumbCell x PThumbCell. All integers are in the
// machine's byte order: both ends are the same program on the same machine.
#ifndef OSTRAVUE_PTWORKER_H
#define OSTRAVUE_PTWORKER_H

#include "db/dbrecord.h"
#include "image/pimage.h"

// PTWbroken is never sent: it is what a reader gets when the pipe broke or
// the reply is not of the format.
enum PTWStatus { PTWrendered = 0, PTWmissing = 1, PTWunreadable = 2, PTWbroken = 3 };

// The thumbnail of the record's image, fitted into a cell, into out (which
// the caller frees with PfreeImage): PTWrendered, or PTWmissing when the
// file cannot be found, PTWunreadable when it cannot be read.
PTWStatus PTrender(const DBRecord &rec, _ImgStruct *out);

// The wire format above. Writes and reads retry after signals; false (or
// PTWbroken) when the pipe broke or the data is not of the format.
bool PTwriteRequest(int fd, const DBRecord &rec);
// rec gets its schema's fields of the request (PDBFInfo).
bool PTreadRequest(int fd, DBRecord *rec);
bool PTwriteReply(int fd, PTWStatus status, const _ImgStruct *im);
// The status, with the picture in img when rendered (a new image the caller
// frees).
PTWStatus PTreadReply(int fd, _ImgStruct *img);

// A worker's loop: answers the requests on in through out until in ends or
// a write fails. The number of requests answered.
int PTserveRequests(int in, int out);

#endif
