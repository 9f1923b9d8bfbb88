/*
 * Builds paths under a root directory that the environment can override.
 */
#include "platform/common/root.h"

#include <cstdlib>

namespace nimb_platform {

std::string RootDirectory() {
    const char* root = std::getenv("NIMB_ROOT");
    if (root == nullptr || *root == '\0') return "/var/lib/nimb";
    return root;
}

std::string RootPath(const std::string& relativePath) {
    std::string root = RootDirectory();
    // RootDirectory never returns an empty string, so back() is valid here.
    if (root.back() != '/') root += '/';
    return root + relativePath;
}

}  // namespace nimb_platform
