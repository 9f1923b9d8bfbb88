// Where the stand-in host keeps its state: one root directory, taken from
// $NIMB_ROOT at each use so a process can serve several roots in turn.
#pragma once

#include <string>

namespace nimb_platform {

// $NIMB_ROOT, or /var/lib/nimb when it is unset or empty.
std::string RootDirectory();

// The path of relativePath (e.g. "etc/system.conf") under the root.
std::string RootPath(const std::string& relativePath);

}  // namespace nimb_platform
