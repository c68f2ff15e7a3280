#include "core/ops/pfolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/abspath.h"
#include "catalog/pcontext.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "core/forms/pmainwin.h"
#include "core/ops/pcatalog.h"
#include "core/ops/pfilecmds.h"
#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "files/pfiles.h"
#include "image/imgreader.h"

void (*gFolderShownHook)() = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// The longest the scan keeps the events waiting.
constexpr auto kEventInterval = std::chrono::milliseconds(30);
// How often the status line, the progress bar and the scroll bar follow the
// scan, and how often the visible page is drawn while it fills.
constexpr auto kReportInterval = std::chrono::milliseconds(250);
constexpr auto kPageInterval = std::chrono::milliseconds(100);

bool ValidUtf8(const char *s) {
  const auto *u = reinterpret_cast<const unsigned char *>(s);
  while (*u) {
    int n = *u < 0x80             ? 0
            : (*u & 0xE0) == 0xC0 ? 1
            : (*u & 0xF0) == 0xE0 ? 2
            : (*u & 0xF8) == 0xF0 ? 3
                                  : -1;
    if (n < 0 || (n == 1 && *u < 0xC2)) return false;
    const unsigned lead = *u++;
    for (int k = 0; k < n; ++k, ++u)
      if ((*u & 0xC0) != 0x80) return false;
    // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
    if (n == 2 && ((lead == 0xE0 && u[-2] < 0xA0) || (lead == 0xED && u[-2] >= 0xA0))) return false;
    if (n == 3 &&
        ((lead == 0xF0 && u[-3] < 0x90) || lead > 0xF4 || (lead == 0xF4 && u[-3] >= 0x90)))
      return false;
  }
  return true;
}

// The folder's entry names, without "." and "..", in byte order; false
// when the folder cannot be opened.
bool ReadNames(const std::string &folder, std::vector<std::string> *names) {
  DIR *d = opendir(folder.c_str());
  if (!d) return false;
  while (const dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names->emplace_back(e->d_name);
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

// The state of the folder load in progress.
struct FolderLoad {
  std::string folder;  // the browser's source while it loads
  bool cancel = false;
  std::string next;  // a folder asked for while this one loads
  int images = 0;
  Clock::time_point lastReport{}, lastDraw{};
  int undrawn = -1;  // a record of the page not drawn yet (its index), or -1
};

FolderLoad *running = nullptr;

PControl *MainControl(int number) {
  return gMainWindow ? gMainWindow->GetControl(kMainSig, number) : nullptr;
}

// The display list is still this load's: nothing replaced it meanwhile.
bool StillOurs(const FolderLoad &load) {
  return !load.cancel && gMainContext && gMainContext->IsFolderView() &&
         load.folder == gMainContext->SourceText();
}

void Report(FolderLoad &load, const PFileSpec &e, bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && now - load.lastReport < kReportInterval) return;
  load.lastReport = now;
  char msg[96];
  snprintf(msg, sizeof msg, "Scanning... %d/%d", e.index + 1, e.total);
  if (!PBrowser::quiet) PReportStatus(msg, true);
  if (PControl *bar = MainControl(kMainSpinner)) {
    bar->SetRange(0, 100);
    bar->SetValue(e.total > 0 ? (e.index + 1) * 100 / e.total : 0);
  }
}

// The first record shows at once, and the visible page fills as its
// records come (drawn at most every kPageInterval, and once more when the
// page is full); beyond the page, the scroll bar follows now and then.
void Show(FolderLoad &load, int index) {
  PBrowser *br = gBrowser;
  if (!br) return;
  const Clock::time_point now = Clock::now();
  const int top = br->TopIndex(), cells = br->Rows() * br->Cols();
  const bool laidOut = br->VisibleCells() > 0 && cells > 0;
  const bool onPage = laidOut && index >= top && index < top + cells;
  const bool pageFull = laidOut && index == top + cells - 1;
  const auto wait = onPage ? kPageInterval : kReportInterval;
  if (laidOut && !pageFull && now - load.lastDraw < wait) {
    if (onPage) load.undrawn = index;
    return;
  }
  load.lastDraw = now;
  load.undrawn = -1;
  if (br->GetThumbDenominator() > 0)
    br->UpdateThumbs();
  else
    br->Redisplay();
  if (onPage && gFolderShownHook) gFolderShownHook();
}

bool AddImageFile(const PFileSpec &e, void *p) {
  FolderLoad &load = *static_cast<FolderLoad *>(p);
  if (!StillOurs(load)) return false;
  Report(load, e, false);
  // A record of the page left undrawn is drawn once its time has come, even
  // when no other image follows it.
  if (load.undrawn >= 0 && Clock::now() - load.lastDraw >= kPageInterval) Show(load, load.undrawn);
  _ImgReader *ir = PopenImageF(e.path.c_str(), 1, nullptr);
  if (!ir) return true;
  if (ir->errCode == IREnone) {
    DBRecordList &rl = gMainContext->rdisp;
    const int before = rl.GetSize();
    DBRecord &rec = rl.NewRecord();
    if (rl.GetSize() != before + 1) {
      ir->ri->Close(ir);
      DMESSAGE(DMCmemory, "Out of memory for the folder's records");
      return false;
    }
    if (PgrokImage(&rec, ir)) {
      ++load.images;
      // A selection made meanwhile keeps the display list's length.
      if (ABitMap &sel = gMainContext->rsel; sel.Length() > 0) {
        ABitMap grown(rl.GetSize());
        for (unsigned long i = 0; i < sel.Length(); ++i)
          if (sel.Check(i)) grown.Set(i);
        sel = grown;
      }
      // A record of the page gets its quick thumbnail while its file is
      // open, rather than opening it again when the page is drawn.
      if (gBrowser) gBrowser->QuickThumbFrom(rl.GetSize() - 1, ir);
      ir->ri->Close(ir);
      Show(load, rl.GetSize() - 1);
      return true;
    }
    DMESSAGEF(DMCtrace, "Cannot read file '%s'", e.path.c_str());
    rl.Resize(rl.GetSize() - 1);
  }
  ir->ri->Close(ir);
  return true;
}

struct Sniff {
  int nimg = 0, ndir = 0;
};

bool SniffFile(const PFileSpec &e, void *p) {
  _ImgReader *ir = PopenImageF(e.path.c_str(), 1, nullptr);
  if (!ir) return true;
  if (ir->errCode == IREnone) ++static_cast<Sniff *>(p)->nimg;
  ir->ri->Close(ir);
  return true;
}

bool SniffFolder(const PFileSpec &, void *p) {
  ++static_cast<Sniff *>(p)->ndir;
  return true;
}

// While a folder loads, the busy bar shows its progress and the Reload
// button stops it.
void LoadControls(bool loading) {
  if (PControl *reload = MainControl(kMainReload)) reload->SetTitle(loading ? "Cancel" : "Reload");
  if (PControl *bar = MainControl(kMainSpinner)) {
    bar->SetRange(0, loading ? 100 : 0);
    bar->SetValue(0);
  }
}

}  // namespace

int scanFolder(const char *dpath, const char *dref, PScanRoutine dofile, PScanRoutine dofldr,
               void *p) {
  char refPath[PFILE_MAXPATH + 1];
  const char *path = dpath ? dpath : getPathFromRef(refPath, sizeof refPath, dref);
  if (!path) return -1;
  std::vector<std::string> names;
  if (!ReadNames(path, &names)) {
    DMESSAGE(DMCsystem, "FSOpenIterator failed!");
    return -1;
  }
  std::string prefix = path;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  PFileSpec e;
  int considered = 0, skipped = 0;
  for (const std::string &n : names)
    if (!n.empty() && n[0] != '.') ++considered;
  e.total = considered;
  Clock::time_point lastEvents = Clock::now();
  for (const std::string &n : names) {
    if (n.empty() || n[0] == '.') continue;
    e.name = n;
    e.path = prefix + n;
    e.ref = e.path;
    const bool named = ValidUtf8(n.c_str()) && e.path.size() <= PFILE_MAXPATH;
    struct stat st;
    // stat follows links: a broken one or a loop fails here and is skipped.
    const bool usable =
        named && stat(e.path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    if (!usable) {
      ++skipped;
      DMESSAGEF(DMCtrace, "Skipped '%s' (%s)", e.path.c_str(),
                !named ? "a name that is not UTF-8, or too long" : "not a file or folder");
      ++e.index;
      continue;
    }
    e.isFolder = S_ISDIR(st.st_mode);
    PScanRoutine routine = e.isFolder ? dofldr : dofile;
    if (routine) {
      if (Clock::now() - lastEvents >= kEventInterval) {
        checkEvents(0);
        lastEvents = Clock::now();
      }
      if (!routine(e, p)) return considered;
    }
    ++e.index;
  }
  if (skipped > 0)
    DMESSAGEF(DMCinfo, "Skipped %d entries of '%s' (special files, broken links, names not UTF-8)",
              skipped, path);
  return considered;
}

int sniffFolder(const char *dpath, const char *dref, int *nimg, int *ndir) {
  Sniff s;
  const int n = scanFolder(dpath, dref, SniffFile, SniffFolder, &s);
  if (nimg) *nimg = s.nimg;
  if (ndir) *ndir = s.ndir;
  return n;
}

bool PfolderLoading() {
  return running != nullptr;
}

bool PcancelFolderLoad() {
  if (!running) return false;
  running->cancel = true;
  running->next.clear();
  return true;
}

int loadFolder(const char *dpath, const char *dref) {
  char refPath[PFILE_MAXPATH + 1];
  const char *given = dpath ? dpath : getPathFromRef(refPath, sizeof refPath, dref);
  if (!given || !gMainContext) return -1;
  std::string folder = PabsolutePath(given);
  if (folder.empty()) folder = given;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (running) {
    // The scan under this call stops and this folder loads after it.
    running->cancel = true;
    running->next = folder;
    return 0;
  }
  FolderLoad load;
  load.folder = folder;
  running = &load;
  if (gBrowser) gBrowser->emptyText = "No images in '" + folder + "'";
  loadingRecords();
  gMainContext->SetFolderView(folder.c_str());
  gAlbum[0] = '\0';
  LoadControls(true);
  const int n = scanFolder(folder.c_str(), nullptr, AddImageFile, nullptr, &load);
  running = nullptr;
  LoadControls(false);
  const bool ours = gMainContext->IsFolderView() && folder == gMainContext->SourceText();
  if (ours) {
    if (load.cancel && load.next.empty())
      DMESSAGEF(DMCtrace, "Loading folder '%s' cancelled", folder.c_str());
    loadedRecords(n);
  }
  if (!load.next.empty()) return loadFolder(load.next.c_str(), nullptr) < 0 ? -1 : 0;
  return n;
}

void chooseImageFolder() {
  if (!gPlatform) return;
  PFileDialogRequest req;
  req.title = "Open Folder";
  req.message = "Choose a folder of images";
  req.button = "Open";
  req.folders = true;
  req.folder = gPlatform->PicturesFolder();
  PNavReply reply;
  if (!gPlatform->ChooseItems(req, &reply.items) || reply.items.empty()) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGE(DMCtrace, "Choose folder cancelled");
    return;
  }
  char path[PFILE_MAXPATH + 1];
  if (!getNavPath(path, sizeof path, reply, nullptr, 0, 0)) return;
  // Chosen while another folder loads, this one follows it; the count is
  // not known here then.
  const bool queued = PfolderLoading();
  const int n = loadFolder(path, nullptr);
  if (n < 0 || queued) return;
  DMESSAGEF(DMCinfo, "Loaded folder '%s' (%d images)", path,
            gMainContext ? gMainContext->rdisp.GetSize() : 0);
}
