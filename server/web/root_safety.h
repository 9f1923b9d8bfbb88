// Whether a root folder is root's alone, for a serve run as root: every
// path under it is then opened with root's rights, and every store in it
// (the admin password's hash, the sessions, the settings nginx is rendered
// from) is trusted as root's own.
#pragma once

#include <string>

#include "support/files/held_path.h"
#include "support/status.h"

namespace web {

// Ok when no user but root can change or replace the absolute folder root
// or the folders below it that serve and its stores use (etc/, etc/csp/,
// etc/httpd/, var/, var/lib/, var/log/, run/): each as
// tav_support::CheckPathHeldBy(folder, root's uid) has it. A missing folder
// passes; check again once the root is made. Else a failure naming the
// folder and why.
tav_support::Status CheckRootHeldByRoot(const std::string& root, const tav_support::PathLstat& lstat);

}  // namespace web
