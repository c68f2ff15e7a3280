// Folders of images: scanning a folder's entries, counting the images and
// subfolders in one, loading its images into the browser as display
// records, and the "dir " command that lets the user choose the folder.
//
// A scan never opens anything but regular files and folders: FIFOs,
// sockets and devices are skipped unopened (opening one for reading can
// block for ever), and so are names that are empty or begin with ".",
// names that are not UTF-8 (no record could hold them as text), paths
// longer than PFILE_MAXPATH, and links that lead nowhere (broken, or a
// loop). Entries are handed on in byte order of their names, so that a
// folder loads in the order its file-name sort shows it.
//
// Loading runs on the interface thread and hands control to the event loop
// between entries (at least every few hundredths of a second), so that the
// window keeps answering while a large folder is read: the first page of
// thumbnails shows as soon as its records are read, the rest as they come,
// with the catalog window's progress bar. The load ends early when the user
// cancels it (the Reload button, titled Cancel while a folder loads), when
// the application quits, or when another loader replaces the display list.
#ifndef OSTRAVUE_PFOLDER_H
#define OSTRAVUE_PFOLDER_H

#include <string>

// A folder entry seen during a scan. On this platform a file reference is
// the entry's path.
struct PFileSpec {
  bool isFolder = false;
  std::string path;  // at most PFILE_MAXPATH characters
  std::string ref;
  std::string name;
  // The entry's place among the folder's entries, for progress reports.
  int index = 0, total = 0;
};

// Called for each entry with the caller's data; false ends the scan.
typedef bool (*PScanRoutine)(const PFileSpec &entry, void *p);

// Scans the folder at dpath (or, when dpath is null, the one dref refers
// to), calling dofile for each file entry and dofldr for each subfolder
// (entries whose routine is null are skipped), each after the pending
// events are handled. The number of entries considered (those whose name
// does not begin with "."), or -1 when the folder cannot be opened
// ("FSOpenIterator failed!", DMCsystem).
int scanFolder(const char *dpath, const char *dref, PScanRoutine dofile, PScanRoutine dofldr,
               void *p);
// Counts the files an image reader opens without error into nimg and the
// subfolders into ndir (either may be null); the result of scanFolder.
int sniffFolder(const char *dpath, const char *dref, int *nimg, int *ndir);
// Loads the folder's readable images into the browser as display records
// (filled by PgrokImage); the browser's source becomes the folder's path
// and no album is current. The number of entries scanned, -1 when the
// folder cannot be read. Asked while another folder loads, the running
// load stops and this one follows it (the result is then 0).
int loadFolder(const char *dpath, const char *dref);
// "dir ": the folder dialog (starting in the pictures folder when there is
// one), then loadFolder.
void chooseImageFolder();

// A folder is loading.
bool PfolderLoading();
// Called, when set, each time a folder load has drawn a new record on the
// visible page (for measurements: the first page is drawn once it is
// full).
extern void (*gFolderShownHook)();
// Stops the folder load in progress; false when none was.
bool PcancelFolderLoad();

#endif
