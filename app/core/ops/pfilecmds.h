// File-level operations of the application: linking and copying files,
// the paths of file references and of file-dialog replies, the file
// dialogs that choose an image or a document, and making a new catalog.
//
// On this platform a file reference is a path. A reference that is not
// absolute names a volume: its first component is looked for among the
// volume folders (PvolumeRoots, core/prefs/pvolumes.h), the way a path of
// another disk is written from the name of its volume.
//
// Failures are reported once, here, through dmessage; the results say
// what happened. Dialogs that the user cancels set gConfirmResponse to
// "not!" and report their trace message.
#ifndef OSTRAVUE_PFILECMDS_H
#define OSTRAVUE_PFILECMDS_H

#include <string>
#include <vector>

#include "core/toolkit/pfourcc.h"

class DBRecord;

constexpr PCode kTypeCatalog = FourCC("CTLG");
constexpr PCode kTypeAny = FourCC("????");
constexpr PCode kCreatorOstravue = FourCC("Corv");

// dpath becomes a hard link to spath, or, where that fails, a symbolic
// link; the same path is success at once. REQUIRES: both paths given.
bool linkFile(const char *dpath, const char *spath);
// Copies spath to dpath in blocks of 8192 bytes; copying a file onto itself
// (the same path, or another name of the same file) is success without
// touching it. The copy is written under a temporary name next to dpath
// and renamed over it when complete, so that a failed copy leaves dpath as
// it was. REQUIRES: both paths given.
bool copyFile(const char *dpath, const char *spath);

// The path of ref, in buf (len bytes); null when ref is empty or the path
// does not fit ("Pathname too long").
const char *getPathFromRef(char *buf, int len, const char *ref);

// The reply of a file dialog: the items chosen.
struct PNavReply {
  std::vector<std::string> items;
};
// The path of the one item of nr, in buf (len bytes), and its reference in
// retRef when given; null unless exactly one item was chosen ("Multiple
// files/folders selected"). Files have no type or creator on this
// platform: ftype and creator name the kind of file only.
const char *getNavPath(char *buf, int len, const PNavReply &nr, std::string *retRef, PCode ftype,
                       PCode creator);

// The open dialog titled "Open <cat>" (cat null: "File"), showing the files
// of type typ unless typ or cre is "????"; the path chosen (in fpath,
// fplen bytes) or null when cancelled.
const char *openDialog(char *fpath, int fplen, const char *cat, PCode typ, PCode cre);

// Lets the user choose an image file: with dr, the file of that record
// (shown: its file name, and other files only when they match the record's
// size and hash or the record has neither); without, any file an image
// reader opens. False when cancelled.
bool chooseImage(char *fpath, int fplen, const DBRecord *dr);
// Whether the file at path is shown when looking for dr's file (the filter
// of chooseImage).
bool PimageMatchesRecord(const std::string &path, const DBRecord &dr);

// Creates (or opens) the catalog at dbpath and asks whether it keeps one
// record per file; the catalog is then open. The writing routine of "catn";
// p is not used.
bool freshCatalog(const char *dbpath, void *p);
// "catn": the save dialog for a catalog, then freshCatalog.
void newCatalog();

// Carries out "catn", "dir " and the application's "open"; true when cmd is
// one of them.
bool PFileCommand(PCode cmd);

#endif
