// A record's file as the catalog sees it: the path made of its first
// "Location" folder and its "File" name, and the content hash and size that
// tell a file from another of the same name. Catalog contexts use these to
// identify the records they add; files/pfiles.h builds locating and filling
// records on them.
//
// Paths are at most PFILE_MAXPATH characters. Only regular files are ever
// opened: a FIFO or device that happens to carry an image suffix is treated
// as missing (opening one for reading can block for ever).
#ifndef OSTRAVUE_PRECFILE_H
#define OSTRAVUE_PRECFILE_H

#include "catalog/ostravue.h"
#include "db/dbrecord.h"

enum { PFILE_MAXPATH = 1024, PFILE_MAXLOCATIONS = 16 };

// Bytes hashed per block and blocks per file: a file of up to
// PFILE_HASHBLOCK * PFILE_HASHBLOCKS bytes is hashed whole; a larger one by
// five blocks spread evenly from its start to its end.
enum { PFILE_HASHBLOCK = 15872, PFILE_HASHBLOCKS = 5 };

// Content hash (31 bits) and size of the regular file at path. Either output
// may be null; with both null this is an existence test. False when the file
// cannot be opened or is not a regular file.
bool PhashFile(long *hash, long *size, const char *path);

// Writes the record's current path into buf (len bytes) and returns a
// pointer to its file-name part; null when buf is null, len < 1, the record
// has no file name or the path does not fit.
char *PcurrentFile(char *buf, int len, const DBRecord &rec);

#endif  // OSTRAVUE_PRECFILE_H
