/*
 * Moves records between the main context's display list and the outside: text files, catalog dumps
 * and the clipboard. Import and paste share one path, ShowExternal, which replaces the displayed
 * records, marks them as external and then verifies their files with checkRecords. During that
 * verification locateImage is called back for a file that has to be looked for; it tries the
 * record's volume and then asks the user. Cancelling is passed along in the global
 * gConfirmResponse, which the verification polls. PRecordsCommand ties the menu commands to these
 * functions, and prevScrap with scrapOK remembers the last verdict on the clipboard.
 */
#include "core/ops/precords.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/dmessage.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/precfile.h"
#include "core/commands/pcommands.h"
#include "core/commands/pidle.h"
#include "core/commands/preport.h"
#include "core/exchange/records/precordfile.h"
#include "core/exchange/records/precordtext.h"
#include "core/exchange/records/precverify.h"
#include "core/ops/pcatalog.h"
#include "core/prefs/pvolumes.h"
#include "core/shell/globals/pglobals.h"
#include "core/views/browser/pbrowser.h"
#include "files/pfiles.h"
#include "image/pimage.h"
#include "thumb/pthumb.h"

// The clipboard text judged last, with the verdict on it in scrapOK. The two belong together:
// whoever sets one must set the other.
std::string prevScrap;
bool scrapOK = false;

namespace {

// How much of the clipboard the Paste item's update looks at.
constexpr size_t kScrapLook = 4096;

// The selected positions in rising order. NextSelected moves i to the position it finds, and ++i
// steps past it.
std::vector<int> Selected(const PContextState &pc) {
  std::vector<int> v;
  for (int i = 0; pc.NextSelected(&i); ++i) v.push_back(i);
  return v;
}

void Counted(const char *act, int n, const char *what) {
  char buf[128];
  snprintf(buf, sizeof buf, "%s %d %s", act, n, what);
  PReportStatus(buf);
}

bool IsDir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FirstLocation(const DBRecord &rec) {
  const DBField &f = PDBgetField(rec, PDBFlocation);
  const char *s = f.GetNV() > 0 ? f.GetString(0) : nullptr;
  // Only the first location is used, cut to 256 characters; a record without one gives an empty
  // string.
  return s ? std::string(s).substr(0, 256) : std::string();
}

std::string FileName(const DBRecord &rec) {
  const DBField &f = PDBgetField(rec, PDBFfile);
  const char *s = f.GetNV() > 0 ? f.GetString(0) : nullptr;
  return s ? s : "";
}

// A folder on a volume: "/Volumes/V/D" (a catalog made where volumes are
// mounted there) or ROOT/V/D for one of this system's volume folders.
struct VolumePath {
  std::string volume, folder;
};

// "/Volumes/Photos/2003/May" gives volume "Photos" and folder "2003/May"; "/Volumes/Photos" gives
// the same volume and an empty folder. The first root that matches decides, so a path with nothing
// after the root is refused without trying the others.
bool SplitVolume(const std::string &loc, VolumePath *vp) {
  std::vector<std::string> roots = PvolumeRoots();
  roots.insert(roots.begin(), "/Volumes");
  for (const std::string &root : roots) {
    const std::string head = root + "/";
    if (loc.compare(0, head.size(), head) != 0) continue;
    const std::string rest = loc.substr(head.size());
    const size_t slash = rest.find('/');
    vp->volume = rest.substr(0, slash);
    vp->folder = slash == std::string::npos ? "" : rest.substr(slash + 1);
    return !vp->volume.empty();
  }
  return false;
}

// The folders where volume V is mounted now.
std::vector<std::string> VolumeFolders(const std::string &v) {
  std::vector<std::string> out;
  std::vector<std::string> roots = PvolumeRoots();
  roots.insert(roots.begin(), "/Volumes");
  for (const std::string &root : roots)
    if (IsDir(root + "/" + v)) out.push_back(root + "/" + v);
  return out;
}

// The searching locator, also at the record's folder on each folder where
// its volume is mounted now.
bool SearchFile(char *path, int len, const DBRecord &rec, const VolumePath *vp) {
  if (PlocateFile(path, len, rec) != PLFRfail) return true;
  if (!vp) return false;
  for (const std::string &mount : VolumeFolders(vp->volume)) {
    // The trial path goes into a copy, so the caller's record keeps its old location even when the
    // file is found elsewhere.
    DBRecord moved = rec;
    // For a volume mounted at "/mnt/Photos" and the folder "2003", the file is looked for in
    // "/mnt/Photos/2003".
    const std::string dir = vp->folder.empty() ? mount : mount + "/" + vp->folder;
    recordFilePath(&moved, (dir + "/" + FileName(rec)).c_str());
    if (PlocateFile(path, len, moved) != PLFRfail) return true;
  }
  return false;
}

// The file dialog for a record's moved file: any file of the record's name,
// or one whose size and hash are the record's (when it has them).
bool ChooseRecordImage(char *path, int len, const DBRecord &rec) {
  const std::string name = FileName(rec), loc = FirstLocation(rec);
  std::string msg = "Locate image '" + name + "'";
  // The old location is mentioned only while the whole message stays below 200 characters.
  if (msg.size() + loc.size() + 17 < 200) msg += " last seen in '" + loc + "'";
  std::string chosen;
  if (!gPlatform || !gPlatform->ChooseFile(msg, {}, &chosen) || chosen.empty()) {
    gConfirmResponse = kAnswerCancel;
    DMESSAGE(DMCtrace, "Choose image cancelled");
    return false;
  }
  const DBField &nb = PDBgetField(rec, PDBFnbytes), &hv = PDBgetField(rec, PDBFhashval);
  // The file is read and hashed only when its name differs from the record's. If the record lacks
  // its size or its hash there is nothing to compare, and the user's choice is taken as it is.
  if (std::strcmp(PgetFilename(chosen.c_str()), name.c_str()) != 0 && nb.GetNV() > 0 &&
      hv.GetNV() > 0) {
    long h = 0, s = 0;
    if (!PhashFile(&h, &s, chosen.c_str()) || h != hv.GetInt() || s != nb.GetInt()) {
      DMESSAGEF(DMCinput, "File '%s' is not the image '%s'", chosen.c_str(), name.c_str());
      return false;
    }
  }
  snprintf(path, size_t(len), "%s", chosen.c_str());
  return true;
}

// The display list becomes the records read by read, from outside.
template <typename Reader>
int ShowExternal(Reader read) {
  PContext *pc = gMainContext;
  loadingRecords();
  checkEvents(0);
  const int n = read(&pc->rdisp);
  pc->SetExternal();
  checkRecords(false);
  gAlbum[0] = '\0';
  loadedRecords(0);
  return n;
}

}  // namespace

// Without pcont the main context is used. The whole display list is handed to the writer along
// with the selected positions. The result is 0 when there is nothing to save; a writer's result of
// 0 or less is passed on without a message.
int saveRecords(const char *fname, PContextState *pcont) {
  PContextState *pc = pcont ? pcont : gMainContext;
  if (!pc || pc->rdisp.GetSize() == 0 || !fname) return 0;
  const int n = PwriteRecordFile(fname, pc->rdisp, Selected(*pc));
  if (n <= 0) return n;
  DMESSAGEF(DMCinfo, "Saved %d records to '%s'", n, fname);
  Counted("Saved", n, n == 1 ? "record" : "records");
  return n;
}

// Unlike saveRecords, this writes from the context's database, so neither the display list nor the
// selection plays a part.
int saveCatalog(const char *fname, PContext *pcont) {
  PContext *pc = pcont ? pcont : gMainContext;
  if (!pc || !pc->Ready() || !fname) return 0;
  const int n = PwriteCatalogDump(fname, pc->DB());
  if (n <= 0) return n;
  DMESSAGEF(DMCinfo, "Saved catalog to '%s' (%d records)", fname, n);
  Counted("Saved", n, n == 1 ? "record" : "records");
  return n;
}

void importRecords(const char *given) {
  if (!gMainContext) return;
  std::string path = given ? given : "";
  if (path.empty()) {
    if (!gPlatform || !gPlatform->ChooseFile("Open Text File or Catalog", {}, &path) ||
        path.empty()) {
      gConfirmResponse = kAnswerCancel;
      DMESSAGE(DMCtrace, "Choose Text File or Catalog cancelled");
      return;
    }
  }
  if (path.size() > 1024) path.resize(1024);
  // A file that cannot be opened leaves everything as it was.
  struct stat st;
  // Folders and other things that are not regular files are refused here too, before ShowExternal
  // begins to replace the display.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0) {
    DMESSAGEF(DMCresource, "Cannot open file '%s' for reading", path.c_str());
    return;
  }
  const int n =
      ShowExternal([&path](DBRecordList *rl) { return PreadRecordsFrom(path.c_str(), rl); });
  if (n >= 1) DMESSAGEF(DMCinfo, "Read %d records from '%s'", n, path.c_str());
}

// PverifyRecords calls this through the ask callback. True means that path holds the file. The
// remount question comes up only when the record's location names a volume that is mounted nowhere
// now; otherwise the file dialog opens at once.
bool locateImage(char *path, int len, const DBRecord &rec) {
  if (!path || len <= 0) return false;
  if (gProgressWindow) gProgressWindow->Show(false);
  VolumePath vp;
  if (SplitVolume(FirstLocation(rec), &vp) && VolumeFolders(vp.volume).empty() && gConfirmWindow) {
    char msg[640];
    snprintf(msg, sizeof msg, "Remount volume '%s' with directory '%s'", vp.volume.c_str(),
             vp.folder.c_str());
    // Only the arrival of a volume that still lacks the file repeats the question. The other ways
    // out are the file found, a cancel, or the break that leads to the file dialog.
    for (;;) {
      const PCode r = PReportAsk(msg, "Search");
      if (r == 0) {
        // The wait ended because a volume came: look again, else ask again.
        // A wait that ended without any event cannot be answered and counts
        // as Cancel (asking again would only spin).
        if (!gVolumeInserted) {
          gConfirmResponse = kAnswerCancel;
          return false;
        }
        if (SearchFile(path, len, rec, &vp)) return true;
        continue;
      }
      if (r == kAnswerCancel) return false;
      if (r == kAnswerOK && SearchFile(path, len, rec, &vp)) return true;
      break;  // OK without the file, or "Search": the user looks
    }
  }
  return ChooseRecordImage(path, len, rec);
}

// Verifies the selected records, or the whole display list when nothing is selected. Returns 1
// when records changed and 0 otherwise.
int checkRecords(bool force) {
  PContext *pc = gMainContext;
  if (!pc || pc->rdisp.GetSize() == 0) return 0;
  // Findings go back to the database only when the display shows the catalog itself and the
  // database is open and writable; otherwise they stay in the display list.
  const bool writeBack = pc->IsCatalogView() && pc->Ready() && !pc->ReadOnly();
  const std::vector<int> which = Selected(*pc);
  // Forcing applies to an explicit selection only, so an empty one does not force a check of the
  // whole list.
  if (which.empty()) force = false;
  const int count = which.empty() ? pc->rdisp.GetSize() : int(which.size());
  const bool progress = count > 99;
  if (progress) PReportProgress("Verifying files...", 0);
  // Must be reset before the verification: the cancelled callback reads this global, and a Cancel
  // left from an earlier dialog would look like a cancel of this run. A Cancel in locateImage sets
  // it again.
  gConfirmResponse = kAnswerOK;
  bool reload = false;
  PVerifyCallbacks cb;
  cb.ask = locateImage;
  cb.cancelled = [] { return gConfirmResponse == kAnswerCancel; };
  if (progress) cb.progress = [](int pct) { return PReportProgress(nullptr, pct); };
  cb.fileChanged = [&reload](const DBRecord &before, const DBRecord &now) {
    // Its thumbnail no longer matches the file, whichever key it was under.
    PBrowser::tnMgr().DeleteThumbnail(before);
    PBrowser::tnMgr().DeleteThumbnail(now);
    reload = true;
  };
  PVerifyResult res;
  PverifyRecords(&pc->rdisp, which, force, cb, &res);
  if (gProgressWindow) gProgressWindow->Show(false);
  // The open images are reloaded once after the whole run, however many files changed.
  if (reload && gImager && gImager->ImageCount() > 0) gImager->ReloadAll();
  if (writeBack && !res.updated.empty()) {
    DBRecordList now(pc->rdisp.GetFieldInfo());
    for (int i : res.updated) now.NewRecord() = pc->rdisp[i];
    PDBAccess *db = pc->DB();
    // An update is a delete of the old versions in res.before followed by an add of the new ones,
    // and it is made only after a successful checkpoint. Without the checkpoint the database is
    // left alone, but both Reconcile calls still run.
    if (pc->Checkpoint(nullptr, nullptr)) {
      db->DeleteRecords(res.before);
      db->AddRecords(now);
    }
    pc->Reconcile();
    if (gImager) gImager->Reconcile();
    return 1;
  }
  return res.changed ? 1 : 0;
}

// Tells whether the text holds at least one readable record; a null scrap means the clipboard's
// present content. The same text as last time gets the remembered verdict without being parsed
// again.
bool checkPasteBuffer(const std::string *scrap) {
  std::string current;
  if (!scrap) {
    if (!gPlatform || !gPlatform->ClipboardGet(&current)) return false;
    scrap = &current;
  }
  if (*scrap == prevScrap) return scrapOK;
  prevScrap = *scrap;
  scrapOK = false;
  if (scrap->empty()) return false;
  // Of a text of 10000 bytes only the first 4096 are parsed, and the reader is told that the text
  // was cut. The probe list is thrown away; only its count matters.
  const bool cut = scrap->size() > kScrapLook;
  DBRecordList probe(&PDBFInfo);
  const std::string_view look(scrap->data(), cut ? kScrapLook : scrap->size());
  scrapOK = PreadRecordText(look, "clipboard", &probe, cut, true) > 0;
  return scrapOK;
}

void pasteRecords() {
  if (!gMainContext || !gPlatform || !checkPasteBuffer()) return;
  std::string text;
  // The text is fetched anew and read in full, since the check before it keeps its copy to itself
  // and may have looked only at the beginning.
  if (!gPlatform->ClipboardGet(&text)) return;
  const int n =
      ShowExternal([&text](DBRecordList *rl) { return PreadRecordText(text, "clipboard", rl); });
  if (n >= 1) DMESSAGEF(DMCinfo, "Pasted %d records", n);
}

void copyFilenames() {
  PContext *pc = gMainContext;
  if (!pc || !gPlatform) return;
  const int s = pc->TotalSelected();
  if (s == 0) return;
  // Verified first, so that files that have moved are found again and the paths copied below are
  // the current ones.
  checkRecords(false);
  gPlatform->ClipboardClear();
  std::string text;
  for (int i : Selected(*pc)) {
    char path[PFILE_MAXPATH + 1];
    // One path to a line; a record for which no current file is found adds nothing to the text.
    if (PcurrentFile(path, sizeof path, pc->rdisp[i])) text += std::string(path) + "\n";
  }
  gPlatform->ClipboardPut(text);
  Counted("Copied", s, "file names");
  // A list of file names is not a list of records, so the verdict is stored right away and the
  // next checkPasteBuffer answers false without parsing our own text.
  prevScrap = text;
  scrapOK = false;
}

// True means that the command belongs here, even when the user cancelled or nothing was saved;
// false leaves it to the caller.
bool PRecordsCommand(PCode cmd) {
  std::string path;
  switch (cmd) {
    case kCmdIrec:
      importRecords(nullptr);
      return true;
    case kCmdErec:
    case kCmdEcat:
      // Both exports share one file dialog, and cmd then decides between the display list and the
      // whole catalog. A missing platform or an empty path counts as a cancel.
      if (!gPlatform ||
          !gPlatform->ChooseSaveFile("Text File", "Untitled.txt", FourCC("TEXT"), FourCC("????"),
                                     &path) ||
          path.empty()) {
        gConfirmResponse = kAnswerCancel;
        DMESSAGE(DMCtrace, "Save Text File cancelled");
        return true;
      }
      if (cmd == kCmdErec)
        saveRecords(path.c_str());
      else
        saveCatalog(path.c_str());
      return true;
    case kCmdPast:
      pasteRecords();
      return true;
    case kCmdCpfn:
      copyFilenames();
      return true;
    default:
      return false;
  }
}
