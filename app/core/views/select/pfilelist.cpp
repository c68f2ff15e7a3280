/*
 * Reads folders into tree nodes only as deep as they are asked for: making a node sniffs its
 * folder, and GetChildren lists it and makes the nodes one level down. Update and SelectFolder
 * change nodes first and then call Relist, which turns the tree into rows. Both directory loops
 * call Step, which may run events in mid-scan, so a scan raises the counter researching before its
 * first entry and lowers it after its last. Code that changes the tree from an event must test
 * that counter first, as Update, SelectFolder and Clicked do.
 */
#include "core/views/select/pfilelist.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/prefs/pfiletypes.h"
#include "core/prefs/pvolumes.h"

namespace {

bool IsFolder(const std::string &path, struct stat *st) {
  return stat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

// An entry's kind without a stat where the folder listing tells it.
bool EntryIsFolder(const std::string &dir, const dirent *e) {
  if (e->d_type == DT_DIR) return true;
  // Only these two kinds need the slower stat: a file system may not report kinds at all, and a
  // link's own kind says nothing about its target.
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  struct stat st;
  return IsFolder(dir + "/" + e->d_name, &st);
}

bool IsImageName(const char *name) {
  switch (PfileType(name)) {
    case FourCC("JPEG"):
    case FourCC("TIFF"):
    case FourCC("RGBE"):
    case FourCC("EXR "):
      return true;
    default:
      return false;
  }
}

bool Hidden(const char *name) {
  return name[0] == '.';
}

std::string Join(const std::string &dir, const char *name) {
  std::string p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

}  // namespace

// ---------------------------------------------------------------- folders

PFileFolder::PFileFolder(PFileListDrawer *o, PFileFolder *par, const std::string &path,
                         const std::string &name)
    : PHFolder(par), owner(o) {
  snprintf(rname, sizeof rname, "%s", name.c_str());
  snprintf(dpath, sizeof dpath, "%s", path.c_str());
  struct stat st;
  if (IsFolder(dpath, &st)) dref = PFileRef{st.st_dev, st.st_ino};
  Sniff();
}

// The path alone is not enough: another folder may have taken the name since, and then the device
// or file number usually differs.
bool PFileFolder::Valid() const {
  struct stat st;
  return IsFolder(dpath, &st) && st.st_dev == dref.dev && st.st_ino == dref.ino;
}

void PFileFolder::Sniff() {
  hasChild = emphasize = false;
  DIR *d = opendir(dpath);
  if (!d) return;
  if (owner) ++owner->researching;
  while (!(hasChild && emphasize)) {
    const dirent *e = readdir(d);
    if (!e) break;
    if (owner) owner->Step();
    if (Hidden(e->d_name)) continue;
    if (EntryIsFolder(dpath, e))
      hasChild = true;
    else if (!emphasize && IsImageName(e->d_name))
      emphasize = true;
  }
  closedir(d);
  if (owner) --owner->researching;
}

PHFolder *PFileFolder::GetChildren() {
  if (built) return child;
  // Set before the read, so a folder that fails to open is not tried again until DropChildren
  // clears the flag.
  built = true;
  DIR *d = opendir(dpath);
  if (!d) {
    // Unreadable now: a closed node without children.
    hasChild = false;
    return nullptr;
  }
  if (owner) ++owner->researching;
  std::vector<std::string> names;
  while (const dirent *e = readdir(d)) {
    if (owner) owner->Step();
    if (!Hidden(e->d_name) && EntryIsFolder(dpath, e)) names.push_back(e->d_name);
  }
  closedir(d);
  // Names equal but for case fall back to byte order, which puts "Docs" before "docs" whatever
  // order the disk returned them in.
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    const int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  if (names.size() > kMaxChildren) names.resize(kMaxChildren);
  // tail points at the link to fill next. A node is linked only after its constructor has sniffed
  // its folder, so events let in meanwhile find a list of finished nodes.
  PHFolder **tail = &child;
  for (const std::string &n : names) {
    // A path the node cannot hold whole is not listed: cut short, it
    // could name another folder.
    const std::string path = Join(dpath, n.c_str());
    if (path.size() >= kPathSize) continue;
    *tail = new PFileFolder(owner, this, path, n);
    tail = &(*tail)->sibling;
  }
  hasChild = child != nullptr;
  if (owner) --owner->researching;
  return child;
}

// ---------------------------------------------------------------- the list

PFileListDrawer::PFileListDrawer() : volumeRoots(PvolumeRoots()) {
  singleServe = true;
  breathe = [] {
    if (gPlatform) gPlatform->ProcessEvents(0);
  };
}

void PFileListDrawer::Step() {
  // The count runs on from folder to folder: when the first folder read has 200 entries, breathe
  // runs at the 56th entry of the next. An empty breathe is skipped.
  if (++entriesRead % kScanStep == 0 && breathe) breathe();
}

void PFileListDrawer::BuildRoots() {
  DropRoots();
  PHFolder **tail = &mainFolder;
  auto add = [&](const std::string &path, const std::string &name) {
    *tail = new PFileFolder(this, nullptr, path, name);
    tail = &(*tail)->sibling;
  };
  add("/", "Root");
  const char *home = getenv("HOME");
  struct stat st;
  if (home && *home && strlen(home) < PFileFolder::kPathSize && IsFolder(home, &st))
    add(home, "Home");
  for (const std::string &v : PmountedVolumes(volumeRoots)) add(v, v.substr(v.rfind('/') + 1));
}

void PFileListDrawer::Update() {
  if (researching > 0 || !listh) return;
  // Held over the whole rebuild and not just over each read, because the stack holds bare node
  // pointers that a nested Update would free.
  ++researching;
  std::set<std::string> open;
  std::vector<PHFolder *> stack;
  for (PHFolder *r = mainFolder; r; r = r->sibling) stack.push_back(r);
  while (!stack.empty()) {
    PHFolder *f = stack.back();
    stack.pop_back();
    // A closed folder ends the search here, so open folders below it are forgotten by the rebuild.
    if (!f->isOpen) continue;
    open.insert(static_cast<PFileFolder *>(f)->Path());
    for (PHFolder *c = f->child; c; c = c->sibling) stack.push_back(c);
  }
  BuildRoots();
  // The open folders open again, parents before their children.
  for (PHFolder *r = mainFolder; r; r = r->sibling) stack.push_back(r);
  while (!stack.empty()) {
    PHFolder *f = stack.back();
    stack.pop_back();
    if (!open.count(static_cast<PFileFolder *>(f)->Path())) continue;
    f->GetChildren();
    f->isOpen = f->child != nullptr;
    for (PHFolder *c = f->child; c; c = c->sibling) stack.push_back(c);
  }
  --researching;
  Relist();
}

PFileFolder *PFileListDrawer::Root(const char *name) const {
  for (PHFolder *r = mainFolder; r; r = r->sibling)
    if (strcmp(r->GetName(), name) == 0) return static_cast<PFileFolder *>(r);
  return nullptr;
}

bool PFileListDrawer::SelectFolder(const std::string &where) {
  struct stat st;
  if (!IsFolder(where, &st) || researching > 0) return false;
  std::string path = where;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!mainFolder) BuildRoots();
  // The character after the prefix must be a slash: with top "/home/u", "/home/u/pics" is under it
  // and "/home/us" is not.
  auto under = [&path](const std::string &top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/');
  };
  PHFolder *node = nullptr;
  std::string rest;
  const char *home = getenv("HOME");
  std::string h = home ? home : "";
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  std::string volumeTop;
  for (const std::string &v : volumeRoots)
    if (path.size() > v.size() + 1 && under(v)) volumeTop = v;
  if (!h.empty() && h != "/" && under(h) && Root("Home")) {
    node = Root("Home");
    rest = path.substr(h.size());
  } else if (!volumeTop.empty()) {
    // The next component names the volume.
    std::string tail = path.substr(volumeTop.size() + 1);
    // For "/media/disk/a/b" under "/media", tail is "disk/a/b", vol is "disk" and rest becomes
    // "/a/b". Without a slash vol is the whole tail and rest is empty.
    const size_t slash = tail.find('/');
    std::string vol = tail.substr(0, slash);
    for (PHFolder *r = mainFolder; r; r = r->sibling)
      if (r != Root("Root") && r != Root("Home") &&
          static_cast<PFileFolder *>(r)->Path() == volumeTop + "/" + vol)
        node = r;
    if (!node) return false;
    rest = slash == std::string::npos ? "" : tail.substr(slash);
  } else {
    node = Root("Root");
    rest = path == "/" ? "" : path;
  }
  if (!node) return false;
  PHFolder *root = node;
  ++researching;
  size_t at = 0;
  bool found = true;
  // Takes one component of rest at a time and goes down to the child of that name. Names must
  // match exactly, and hidden folders are not listed, so a path through one ends with found false.
  while (found && at < rest.size()) {
    while (at < rest.size() && rest[at] == '/') ++at;
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    if (end == at) break;
    const std::string name = rest.substr(at, end - at);
    at = end;
    PHFolder *c = node->GetChildren();
    while (c && name != c->GetName()) c = c->sibling;
    if (!c && node->built) {
      // The folder may be newer than the listing: read it again once.
      node->DropChildren();
      for (c = node->GetChildren(); c && name != c->GetName();) c = c->sibling;
    }
    node->isOpen = node->child != nullptr;
    found = c != nullptr;
    if (c) node = c;
  }
  --researching;
  // Needed on failure too: the nodes opened on the way have changed the rows.
  Relist();
  if (!found) return false;
  const int row = RowOf(node);
  ShowRow(row, RowOf(root));
  Select(row, true);
  return true;
}

bool PFileListDrawer::Clicked(int row, PPoint pt, bool dbl) {
  if (researching > 0) return false;
  return PHierListDrawer::Clicked(row, pt, dbl);
}
