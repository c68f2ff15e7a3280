// Renaming the lone record's image file, with the further copies of it that
// the record's earlier locations hold. A rename cannot be undone: it clears
// the undo history instead of adding a step.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bitmap.h"
#include "catalog/ostravue.h"
#include "catalog/pcontext.h"
#include "catalog/precfile.h"
#include "core/shell/papp.h"
#include "core/shell/pedit.h"
#include "files/pfiles.h"

namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Folder(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Renames the copies of the record's file found, unchanged, at its earlier
// locations; stops at the first that cannot be renamed. Locating one moves
// its folder to the front of the working copy's locations, so that the next
// search looks past it.
void RenameCopies(const DBRecord &rec, const std::string &name) {
  DBRecord copy = rec;
  const int tries = PDBgetField(rec, PDBFlocation).GetNV();
  for (int k = 0; k < tries; ++k) {
    char found[1024];
    if (PlocateFile(found, sizeof found, &copy, nullptr) != PLFRputback) return;
    const std::string target = Folder(found) + "/" + name;
    if (Exists(target)) {
      DMESSAGEF(DMCwarning, "File '%s' exists (not renamed)", target.c_str());
      return;
    }
    if (std::rename(found, target.c_str()) != 0) {
      DMESSAGEF(DMCwarning, "Cannot rename file '%s'", found);
      return;
    }
    DMESSAGEF(DMCinfo, "Renamed file '%s'", target.c_str());
  }
}

}  // namespace

void renameFile() {
  PContext *pc = gMainContext;
  PBrowser *br = gBrowser;
  if (!pc || !br || pc->TotalSelected() != 1) return;
  if (gEditHooks.checkRecords) {
    gEditHooks.checkRecords(false);
    if (gConfirmResponse == kAnswerCancel) return;
  }
  int i = 0;
  if (!pc->NextSelected(&i)) return;
  DBRecord &rec = pc->rdisp[i];
  char path[1024];
  if (!PcurrentFile(path, sizeof path, rec) || !Exists(path)) return;
  const std::string old = path;
  const size_t slash = old.find_last_of('/');
  const std::string oldName = slash == std::string::npos ? old : old.substr(slash + 1);
  char name[256];
  snprintf(name, sizeof name, "%s", oldName.c_str());
  char prompt[1100];
  snprintf(prompt, sizeof prompt, "Rename file '%s'", path);
  if (getInput(name, sizeof name, prompt) != kAnswerOK || !name[0] || oldName == name) return;
  if (strchr(name, '/')) {
    DMESSAGE(DMCinput, "Cannot move files (use Finder)");
    return;
  }
  const std::string target = Folder(old) + "/" + name;
  if (Exists(target)) {
    DMESSAGEF(DMCinput, "File '%s' already exists (not renamed)", name);
    return;
  }
  if (std::rename(old.c_str(), target.c_str()) != 0) {
    DMESSAGE(DMCsystem, "Cannot rename file (locked?)");
    return;
  }
  DMESSAGEF(DMCinfo, "Renamed file '%s'", target.c_str());
  RenameCopies(rec, name);
  const bool open = gEditHooks.matchImage && gEditHooks.matchImage(rec);
  rec.SetField(PDBFfile, name);
  ABitMap which(pc->rdisp.GetSize());
  which.Set(static_cast<unsigned long>(i));
  const int n = pc->RecordChange("Rename", &which, nullptr);
  if (n > 0) {
    echoAction("Renamed", 1);
    undoable(false);
  } else {
    noChangeStatus();
  }
  br->Redisplay();
  if (gEditHooks.refreshInfo) gEditHooks.refreshInfo();
  if (open && gEditHooks.reopenImage) gEditHooks.reopenImage(rec);
}
