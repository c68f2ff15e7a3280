// Absolute paths for everything that is stored: records' folders, recent
// catalogs, names given on a command line. One rule for all of them, so that
// a file named two ways from two folders is stored the same way.
#ifndef OSTRAVUE_ABSPATH_H
#define OSTRAVUE_ABSPATH_H

#include <string>
#include <string_view>

// The absolute form of path, lexically normalised: a relative path is taken
// from the current folder, and empty, "." and ".." components are folded
// away (".." at the root stays there) without resolving the symbolic links
// the path names, so that a file reached through a linked folder keeps the
// link's path. When the folding would name another existing file than path
// does (a ".." after a link to a folder elsewhere), the path with its links
// resolved is given instead. Empty for an empty path, or when the current
// folder cannot be known.
std::string PabsolutePath(std::string_view path);

#endif
