// Where the stand-in host keeps its state: one root directory, taken from
// $NIMB_ROOT at each use so a process can serve several roots in turn.
#pragma once

#include <string>

namespace tav_support {

// $NIMB_ROOT, or /var/lib/nimb when it is unset or empty.
std::string RootDirectory();

// A file or folder under the root, kept as the root and the path below it:
// the file helpers resolve relative from the root's own folder and never
// leave it, while the root itself is taken as given (it may be a symlink:
// where the state lives is the operator's choice).
struct RootedPath {
    std::string root;
    std::string relative;  // e.g. "etc/system.conf"

    // The same root with another path below it.
    RootedPath Sibling(const std::string& otherRelative) const { return {root, otherRelative}; }
    // root/relative, for messages.
    std::string Display() const;
};

// relativePath under the current root.
RootedPath UnderRoot(const std::string& relativePath);

}  // namespace tav_support
