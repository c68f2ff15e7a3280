#include "core/ops/pcatalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "core/commands/pcommands.h"
#include "core/commands/preport.h"
#include "core/forms/pmainwin.h"
#include "core/ops/pfilecmds.h"
#include "core/ops/pfolder.h"
#include "core/ops/pimagecmds.h"
#include "core/ops/precords.h"
#include "core/ops/pselect.h"
#include "core/prefs/ppreferences.h"
#include "core/prefs/puserpaths.h"
#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "db/dbhdrlink.h"
#include "image/pimage.h"

// The file of the open catalog, to know a reopening.
static struct stat openFile;
static bool openFileKnown = false;
// The catalog was opened without collecting its vocabulary, which the
// first full listing collects from the records it reads anyway (one pass
// over a large catalog instead of two).
static bool vocabularyPending = false;

namespace {

PControl *MainControl(int number) {
  return gMainWindow ? gMainWindow->GetControl(kMainSig, number) : nullptr;
}

bool CatalogOpen() {
  return gMainContext && gMainContext->Ready();
}

// 1 to 5 for "cat1" to "cat5", else 0.
constexpr PCode kRecentCmds[5] = {kCmdCat1, kCmdCat2, kCmdCat3, kCmdCat4, kCmdCat5};

int RecentItem(PCode cmd) {
  for (int d = 1; d <= 5; ++d)
    if (cmd == kRecentCmds[d - 1]) return d;
  return 0;
}

// The recent-list entry of menu item d: entry 0 is the open catalog itself.
int RecentEntry(int d) {
  return d - 1 + (CatalogOpen() ? 1 : 0);
}

DBHeaderLink *RecentList() {
  return gPrefLink ? gPrefLink->FindVar("RecentCatalog") : nullptr;
}

int RecentCount(const DBHeaderLink *hl) {
  return hl && hl->nset > 0 ? hl->nset : 0;
}

bool Readable(const char *path) {
  return path && *path && access(path, R_OK) == 0;
}

void Status(const char *msg, bool busy = false) {
  if (!PBrowser::quiet) PReportStatus(msg, busy);
}

void ShowMain() {
  if (!gMainWindow) return;
  gMainWindow->Select();
  gMainWindow->Show(true);
}

// The field of each sort command, and its item in the pop-up menu.
struct SortCmd {
  PCode code;
  int field;  // catalog field id, -1: manual order
  int item;
};
const SortCmd kSortCmds[] = {{kCmdSman, -1, 1},          {kCmdSdat, PDBFcapdate, 2},
                             {kCmdSfil, PDBFfile, 3},    {kCmdStit, PDBFtitle, 4},
                             {kCmdSsub, PDBFsubject, 5}, {kCmdSown, PDBFowner, 6}};

const SortCmd *FindSort(PCode cmd) {
  for (const SortCmd &s : kSortCmds)
    if (s.code == cmd) return &s;
  return nullptr;
}

// Index of album in the record's albums, -1 when it is not in it.
int AlbumIndex(const DBRecord &rec, const char *album) {
  const DBField &f = PDBgetField(rec, PDBFalbum);
  for (int v = 0; v < f.GetNV(); ++v)
    if (const char *s = f.GetString(v); s && !strcmp(s, album)) return v;
  return -1;
}

std::vector<long> Positions(const DBRecord &rec) {
  const DBField &f = PDBgetField(rec, PDBFposition);
  std::vector<long> p(size_t(f.GetNV()));
  if (!p.empty()) f.Get(p.data(), int(p.size()));
  return p;
}

int FieldID(const DBRecord &rec, PDBFieldID id) {
  const DBFieldInfo *fi = rec.GetFieldInfo();
  return fi ? fi->XlateID(&PDBFInfo, id) : id;
}

bool SetPositions(DBRecord &rec, const std::vector<long> &p) {
  int fid = FieldID(rec, PDBFposition);
  if (fid < 0) return false;
  if (p.empty()) {
    rec.ClearField(fid);
    return true;
  }
  return rec.SetField(fid, p.data(), int(p.size()));
}

}  // namespace

// ---------------------------------------------------------------- opening

bool openCatalogPath(const char *given) {
  if (!gMainContext) return false;
  // The catalog is known by its absolute name from here on, so that the
  // recent list finds it again from any folder.
  std::string abs = PabsolutePath(given ? given : "");
  const char *path = abs.empty() ? (given ? given : "") : abs.c_str();
  struct stat st;
  // The open catalog itself is not opened again: its undo history stays.
  if (CatalogOpen() && openFileKnown && Readable(path) && stat(path, &st) == 0 &&
      st.st_dev == openFile.st_dev && st.st_ino == openFile.st_ino) {
    validCatalog(path);
    return true;
  }
  openFileKnown = false;
  gMainContext->SetCollectVocabulary(false);
  const bool opened = Readable(path) && gMainContext->OpenDB(path, false);
  gMainContext->SetCollectVocabulary(true);
  vocabularyPending = opened;
  if (!opened) {
    DMESSAGEF(DMCresource, "Missing catalog '%s'", path);
    invalidCatalog();
    ShowMain();
    return false;
  }
  openFileKnown = stat(path, &openFile) == 0;
  validCatalog(path);
  return true;
}

void openCatalog(PCode cmd) {
  DBHeaderLink *hl = RecentList();
  if (!hl) return;
  const int item = RecentItem(cmd);
  if (!item) {
    DMESSAGE(DMCparameter, "Unknown command in openCatalog");
    return;
  }
  const int entry = RecentEntry(item);
  if (entry >= RecentCount(hl)) return;
  std::string path = hl->GetSVal(entry);
  openCatalogPath(path.c_str());
}

void chooseCatalog() {
  if (!gPlatform || !gMainContext) return;
  char path[PREF_PATH_LEN + 1];
  if (!openDialog(path, sizeof path, "Catalog", kTypeCatalog, kCreatorOstravue)) return;
  openCatalogPath(path);
}

void validCatalog(const char *cpath) {
  if (!gMainContext) return;
  const char *name = gMainContext->DBName();
  if (gMainContext->ReadOnly()) {
    if (gMainWindow) gMainWindow->SetTitle(std::string(name) + " (Read-Only)");
    PUpdateAllCommands();
  } else {
    if (gMainWindow) gMainWindow->SetTitle(name);
    PUpdateAllCommands();
  }
  // The strip's first text names the catalog shown.
  if (PControl *label = MainControl(kMainCatalogName)) label->SetText(name);
  if (gBrowser)
    gBrowser->emptyText =
        "This catalog is empty. Choose File > Open Folder… to look at a folder of photographs, "
        "then Edit > Add to Catalog to keep them here.";
  // Until the selectors choose parts of it, the catalog view shows the
  // whole catalog, in its stored default order.
  loadCatalogRecords();
  // The vocabulary is complete once the first listing has read the records.
  setSelectors();
  ShowMain();

  DBHeaderLink *hl = RecentList();
  if (!hl) {
    DMESSAGE(DMCparameter, "Missing link to recent catalog list!");
    return;
  }
  const long total = gMainContext->DB() ? gMainContext->DB()->TotalRecords() : 0;
  // Entries are absolute names; one file reached under two names (a link,
  // "./", "a/../") is one entry, known by the file itself.
  std::string abs = PabsolutePath(cpath ? cpath : "");
  if (abs.empty()) abs = cpath ? cpath : "";
  cpath = abs.c_str();
  char buf[64];
  if (RecentCount(hl) > 0 && PsameFile(hl->GetSVal(0), abs)) {
    DMESSAGEF(DMCinfo, "Reopened catalog '%s'", cpath);
    snprintf(buf, sizeof buf, "%ld record catalog", total);
    Status(buf);
    checkCatalogs();
    return;
  }
  bool listed = false;
  for (int at = RecentCount(hl) - 1; at > 0; --at)
    if (PsameFile(hl->GetSVal(at), abs)) {
      hl->DeleteSVal(at);
      listed = true;
    }
  if (!listed)
    while (RecentCount(hl) >= kMaxRecentCatalogs) hl->DeleteSVal(RecentCount(hl) - 1);
  // A list without room in its 1536 characters drops its oldest entries.
  while (!hl->InsertSVal(cpath, 0) && RecentCount(hl) > 0) hl->DeleteSVal(RecentCount(hl) - 1);
  if (total <= 0) {
    DMESSAGEF(DMCinfo, "Opened new catalog '%s'", cpath);
    Status("Empty catalog");
  } else {
    DMESSAGEF(DMCinfo, "Opened catalog '%s'", cpath);
    snprintf(buf, sizeof buf, "%ld record catalog", total);
    Status(buf);
  }
  gMainContext->ClearUndo();
  checkCatalogs();
}

void invalidCatalog() {
  PUpdateAllCommands();
  if (gMainWindow) gMainWindow->SetTitle("Ostravue");
  if (PControl *label = MainControl(kMainCatalogName)) label->SetText("No catalog open");
  if (gMainContext) {
    gMainContext->CloseDB();
    gMainContext->ClearSource();
  }
  openFileKnown = false;
  vocabularyPending = false;
  setSelectors();
  if (gBrowser) {
    // What a new user sees first: what to do.
    gBrowser->emptyText =
        "No catalog is open.\n\nChoose File > New Catalog… to make one, or File > Open Folder… "
        "to look at a folder of photographs.";
    gBrowser->Redisplay();
  }
  Status("No catalog");
  checkCatalogs();
}

void checkCatalogs() {
  DBHeaderLink *hl = RecentList();
  if (!hl || !gPlatform || !gPlatform->HasCommand(kCmdCata)) return;
  for (int item = 1; item <= 5; ++item) {
    PCode cmd = kRecentCmds[item - 1];
    int entry = RecentEntry(item);
    if (entry < RecentCount(hl)) {
      const char *path = hl->GetSVal(entry);
      gPlatform->SetCommandText(cmd, PgetFilename(path));
      gPlatform->EnableCommand(cmd, Readable(path));
    } else {
      gPlatform->SetCommandText(cmd, "recent catalog");
      gPlatform->EnableCommand(cmd, false);
    }
  }
}

// ---------------------------------------------------------------- loading

void loadingRecords() {
  if (!gMainContext) return;
  gMainContext->ClearRecords();
  const DBFieldInfo *schema = CatalogOpen() ? &gMainContext->Header() : nullptr;
  gMainContext->rdisp.Init(schema ? schema : &PDBFInfo);
  if (gBrowser) gBrowser->Redisplay();
  Status("Scanning...", true);
  ShowMain();
}

void loadedRecords(int nfiles) {
  if (!gMainContext) return;
  gMainContext->Reconcile();
  const bool folderView = gMainContext->IsFolderView();
  if (folderView) showFolderSelector(gMainContext->SourceText());
  if (gAlbum[0])
    sortAlbum();
  else if (folderView)
    sortRecords(0, -1);
  else
    sortDBOrder();
  const int shown = gMainContext->rdisp.GetSize();
  char buf[96];
  if (folderView) {
    if (nfiles < 1)
      snprintf(buf, sizeof buf, "%d files", shown);
    else
      snprintf(buf, sizeof buf, "%d/%d files", shown, nfiles);
    if (int common = gMainContext->TotalCommon(); common > 0)
      snprintf(buf + strlen(buf), sizeof buf - strlen(buf), " (%d in DB)", common);
  } else {
    long total = nfiles > 0 ? nfiles : (CatalogOpen() ? gMainContext->DB()->TotalRecords() : 0);
    snprintf(buf, sizeof buf, "%d/%ld records", shown, total);
  }
  Status(buf);
  ShowMain();
}

void loadCatalogRecords() {
  if (!gMainContext) return;
  loadingRecords();
  if (CatalogOpen()) {
    PDBAccess *db = gMainContext->DB();
    DBRecordList &rl = gMainContext->rdisp;
    const long total = db->TotalRecords();
    int got = 0;
    if (total > 0 && rl.Resize(int(total)) == int(total)) {
      got = db->GetRecords(rl.Array(), int(total), 0);
      rl.Resize(got > 0 ? got : 0);
    }
    if (vocabularyPending) {
      if (got == total)
        gMainContext->Catalog(rl.GetArray(), rl.GetSize());
      else
        gMainContext->Recatalog();
      vocabularyPending = false;
    }
    gMainContext->SetCatalogView();
  }
  loadedRecords(0);
}

void reloadRecords() {
  if (!gMainContext) return;
  ABitMap keep = gMainContext->rsel;
  rebuildSelectorTab(kTabFolders);
  gMainContext->Recatalog();
  setSelectors();
  if (!gMainContext->IsFolderView()) {
    if (keep.Length() == static_cast<unsigned long>(gMainContext->rdisp.GetSize()))
      gMainContext->rsel = keep;
    // The files may have changed since the records were read.
    checkRecords(true);
    if (gBrowser) gBrowser->Redisplay();
  } else {
    const std::string folder = gMainContext->SourceText();
    loadFolder(folder.c_str(), nullptr);
  }
}

void openImages() {
  dmessage_last_class = DMCnerr;
  gAlertLastClass = DMCnerr;
  // Without a selection the user chooses one image file.
  if (!gBrowser || gBrowser->SelectedCount() == 0) {
    char path[PREF_PATH_LEN + 1];
    if (gImager && chooseImage(path, sizeof path, nullptr) && gImager->AddImage(path))
      gImager->Present();
    return;
  }
  PopenImages();
}

// ---------------------------------------------------------------- sorting

void sortRecords(PCode cmd, int rev) {
  PBrowser *br = gBrowser;
  if (!gMainContext || !br) return;
  if (cmd == 0) cmd = kCmdSort;
  if (cmd == kCmdSort && gAlbum[0]) {
    sortAlbum();
    return;
  }
  PControl *popup = MainControl(kMainSortField), *reverse = MainControl(kMainReverse);
  if (rev < 0) rev = reverse ? reverse->GetValue() : 0;
  int field = -2;  // -2: not decided yet
  if (const SortCmd *s = FindSort(cmd)) {
    if (popup) popup->SetValue(s->item);
    field = s->field;
  } else {
    int item = popup ? popup->GetValue() : 0;
    if (item >= 1 && item <= 6)
      field = kSortCmds[item - 1].field;
    else
      field = br->GetSort();
  }
  if (field == -1) {
    if (reverse) {
      reverse->SetValue(0);
      reverse->SetEnabled(false);
    }
    gMainContext->rdisp.SortOrder().Clear();
    br->RedisplaySorted();
  } else {
    if (reverse) {
      reverse->SetEnabled(true);
      reverse->SetValue(rev > 0 ? 1 : 0);
    }
    br->SortDisplay(field, rev != 0);
  }
  if (!gAlbum[0]) return;
  // The order on the screen becomes the album's order in the catalog.
  DBRecordList &rl = gMainContext->rdisp;
  for (int i = 0, n = rl.GetSize(); i < n; ++i) {
    DBRecord &rec = rl[i];
    int ai = AlbumIndex(rec, gAlbum);
    if (ai < 0) continue;
    std::vector<long> p = Positions(rec);
    if (ai >= int(p.size()) || p[size_t(ai)] == i) continue;
    p[size_t(ai)] = i;
    SetPositions(rec, p);
  }
  gMainContext->RecordChange(nullptr, nullptr, nullptr);
}

void sortDBOrder() {
  PBrowser *br = gBrowser;
  if (!gMainContext || !br) return;
  if (CatalogOpen()) {
    const DBFieldSort &stored = gMainContext->Header().SortOrder();
    bool desc = false;
    int first = stored.GetSort(0, &desc);
    static const struct {
      int field;
      PCode cmd;
    } known[] = {{PDBFfile, kCmdSfil},
                 {PDBFcapdate, kCmdSdat},
                 {PDBFsubject, kCmdSsub},
                 {PDBFtitle, kCmdStit},
                 {PDBFowner, kCmdSown}};
    for (const auto &k : known)
      if (first == k.field) {
        // The display list shares the catalog schema's ids.
        DBFieldSort &order = gMainContext->rdisp.SortOrder();
        order.Clear();
        for (int j = 0; j < stored.GetNSort(); ++j) {
          bool d = false;
          int id = stored.GetSort(j, &d);
          int did = gMainContext->rdisp.GetFieldInfo()
                        ? gMainContext->rdisp.GetFieldInfo()->XlateID(&PDBFInfo, id)
                        : id;
          if (did >= 0) order.AddSort(did, d);
        }
        sortRecords(k.cmd, desc ? 1 : 0);
        return;
      }
  }
  sortRecords(0, -1);
}

void storeSortOrder(PContext &pc) {
  if (!pc.IsCatalogView() || !pc.Ready() || pc.ReadOnly()) return;
  const DBRecordList &rl = pc.rdisp;
  const DBFieldInfo *fi = rl.GetFieldInfo();
  DBFieldSort &stored = pc.Header().SortOrder();
  stored.Clear();
  for (int k = 0; k < rl.SortOrder().GetNSort(); ++k) {
    bool desc = false;
    int id = rl.SortOrder().GetSort(k, &desc);
    int cid = fi ? PDBFInfo.XlateID(fi, id) : id;
    if (cid >= 0) stored.AddSort(cid, desc);
  }
}

void sortAlbum() {
  if (!gMainContext || !gAlbum[0]) return;
  DBRecordList &rl = gMainContext->rdisp;
  const int n = rl.GetSize();
  // Each record's position in the current album becomes its first position
  // for the sort, and is taken out again afterwards.
  for (int i = 0; i < n; ++i) {
    DBRecord &rec = rl[i];
    int ai = AlbumIndex(rec, gAlbum);
    std::vector<long> p = Positions(rec);
    if (ai <= 0 || ai >= int(p.size())) continue;
    p.insert(p.begin(), p[size_t(ai)]);
    SetPositions(rec, p);
  }
  int pid = rl.GetFieldInfo() ? rl.GetFieldInfo()->XlateID(&PDBFInfo, PDBFposition) : PDBFposition;
  rl.SortOrder().PushSort(pid, false);
  gMainContext->SortDisplay();
  // Records moved in the sort; the ones given a copy in front are known by
  // having one position more than albums, the copy equal to the album's.
  for (int i = 0; i < n; ++i) {
    DBRecord &rec = rl[i];
    int ai = AlbumIndex(rec, gAlbum);
    std::vector<long> p = Positions(rec);
    const int nalb = PDBgetField(rec, PDBFalbum).GetNV();
    if (ai > 0 && int(p.size()) == nalb + 1 && p[0] == p[size_t(ai) + 1]) {
      p.erase(p.begin());
      SetPositions(rec, p);
    }
  }
  sortRecords(kCmdSman, -1);
}

// ---------------------------------------------------------------- commands

bool PCatalogCommand(PCode cmd) {
  // While a folder loads, the Reload button is its Cancel.
  if (cmd == kCmdRelo && PcancelFolderLoad()) return true;
  if (RecentItem(cmd)) {
    openCatalog(cmd);
  } else if (cmd == kCmdCata) {
    chooseCatalog();
  } else if (cmd == kCmdRelo) {
    reloadRecords();
  } else if (cmd == kCmdOpen) {
    openImages();
  } else if (cmd == kCmdSort) {
    sortRecords(0, -1);
  } else if (FindSort(cmd)) {
    sortRecords(cmd, -1);
  } else {
    return false;
  }
  return true;
}

bool catalogWritable() {
  return CatalogOpen() && !gMainContext->ReadOnly();
}

bool recentCatalogOpenable(int item) {
  DBHeaderLink *hl = RecentList();
  const int entry = RecentEntry(item);
  return entry < RecentCount(hl) && Readable(hl->GetSVal(entry));
}
