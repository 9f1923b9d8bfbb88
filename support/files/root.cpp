/*
 * Picks the state folder from the environment at every call and joins paths to it for display,
 * adding a slash only where needed.
 */
#include "support/files/root.h"

#include <cstdlib>

namespace tav_support {

std::string RootDirectory() {
    const char* root = std::getenv("NIMB_ROOT");
    if (root == nullptr || *root == '\0') return "/var/lib/nimb";
    return root;
}

std::string RootedPath::Display() const {
    if (!root.empty() && root.back() == '/') return root + relative;
    return root + "/" + relative;
}

RootedPath UnderRoot(const std::string& relativePath) { return {RootDirectory(), relativePath}; }

}  // namespace tav_support
