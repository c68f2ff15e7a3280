// The folders tab: a tree list of the file system's folders under three
// kinds of roots, in this order: "Root" (the folder "/"), "Home" (the
// folder HOME names, when it is set) and each mounted volume, under its
// folder's name (the volumes of core/prefs/pvolumes.h).
//
// A folder's children are its subfolders (at most 256, sorted by name
// without regard to case; names beginning with "." are hidden folders on
// this platform and not listed). Each child is sniffed when its parent
// opens: hasChild when it holds a subfolder, emphasize when it holds an
// image file (one whose suffix names an image format); the sniff of a
// child stops as soon as both are known. A folder that cannot be read is
// a closed node without children, and a folder whose path is longer than a
// node holds (1023 bytes) is not listed.
//
// Scans never stop the window from answering: every kScanStep entries read
// the drawer lets the pending events run (breathe). While a scan is in
// progress (researching > 0) Update does nothing and clicks on the list are
// ignored, so nothing the events do can pull the tree from under the scan.
#ifndef OSTRAVUE_PFILELIST_H
#define OSTRAVUE_PFILELIST_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "core/views/select/phierlist.h"

class PFileListDrawer;

// A folder's identity: the device and file number it had when listed.
struct PFileRef {
  dev_t dev = 0;
  ino_t ino = 0;
};

class PFileFolder : public PHFolder {
 public:
  enum { kMaxChildren = 256, kNameSize = 256, kPathSize = 1024 };
  // A node for the folder at path shown as name; its identity, hasChild and
  // emphasize are found at once.
  PFileFolder(PFileListDrawer *owner, PFileFolder *parent, const std::string &path,
              const std::string &name);
  // Still the folder it was when listed.
  bool Valid() const override;
  PHFolder *GetChildren() override;
  const char *GetName() const override { return rname; }
  const char *Path() const { return dpath; }

  PFileRef dref;
  char rname[kNameSize] = "";
  char dpath[kPathSize] = "";

 private:
  void Sniff();
  PFileListDrawer *owner;
};

class PFileListDrawer : public PHierListDrawer {
 public:
  enum { kScanStep = 256 };
  PFileListDrawer();
  // Rebuilds the roots (nothing while a scan runs or without a list); the
  // folders open before stay open where they still exist.
  void Update() override;
  // Finds the folder at path in the tree, opening the nodes on the way,
  // shows its row and selects it; false when it is not a folder or is not
  // found.
  bool SelectFolder(const std::string &path);
  // The root node named name, or null.
  PFileFolder *Root(const char *name) const;

  // Counts the entries a scan reads and lets the events run every
  // kScanStep of them.
  void Step();

  int researching = 0;
  // What lets the pending events run during a long scan (the platform's
  // event dispatch unless a test sets its own).
  std::function<void()> breathe;
  // Where the volumes are (the platform's volume folders unless a test
  // sets its own).
  std::vector<std::string> volumeRoots;

 protected:
  bool Clicked(int row, PPoint pt, bool dbl) override;

 private:
  void BuildRoots();
  long entriesRead = 0;
};

#endif
