// Where the application keeps its per-user files, following the XDG base
// directory conventions:
//   preferences   $XDG_CONFIG_HOME/ostravue/preferences  (~/.config)
//   error log     $XDG_STATE_HOME/ostravue/ostravue.log   (~/.local/state)
//   thumbnails    $XDG_CACHE_HOME/ostravue/thumbnails     (~/.cache)
// A relative XDG value is ignored, as the conventions require. Without HOME
// and without the variable the path is empty: the file is then not used,
// rather than put at a fixed name in a shared folder.
#ifndef OSTRAVUE_PUSERPATHS_H
#define OSTRAVUE_PUSERPATHS_H

#include <string>

#include "base/abspath.h"

// The folder named by the XDG variable, or HOME followed by fallback.
std::string PxdgDir(const char *variable, const char *fallback);

std::string PpreferencesPath();
std::string PerrorLogPath();
std::string PthumbnailDir();

// Creates path and its missing parents. Every folder it creates gets exactly
// mode, whatever the file-creation mask (0700 keeps the user's files
// private); folders that exist already are left as they are. True when the
// folder exists afterwards.
bool PmakeFolders(const std::string &path, unsigned mode);

// The folder part of a path ("" for a bare name).
std::string PparentFolder(const std::string &path);

// True when a and b name the same file: the same device and inode when both
// exist, else the same absolute path (PabsolutePath, base/abspath.h).
bool PsameFile(const std::string &a, const std::string &b);

#endif
