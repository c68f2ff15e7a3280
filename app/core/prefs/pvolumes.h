// Mounted volumes: on this platform the folders under /media/USER,
// /run/media/USER and /mnt (where removable disks and network shares are
// mounted), in that order.
#ifndef OSTRAVUE_PVOLUMES_H
#define OSTRAVUE_PVOLUMES_H

#include <string>
#include <vector>

// The folders that hold volumes, for the user named (the current user when
// empty).
std::vector<std::string> PvolumeRoots(const std::string &user = std::string());
// Puts roots in the place of the system's folders for PvolumeRoots (a
// test's temporary folders standing for the volume folders); an empty list
// gives the system's back. Takes effect for watchers started afterwards.
void PsetVolumeRoots(const std::vector<std::string> &roots);
// The volumes under those roots, sorted within each root.
std::vector<std::string> PmountedVolumes(const std::vector<std::string> &roots);

#endif
