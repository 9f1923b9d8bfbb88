// Who may talk to the web-API server's Unix socket: nginx's own workers,
// the children of the master that this server started. The socket's mode
// lets the workers' account in, but any other process of that account
// could connect too and name any client address it likes in
// X-Forwarded-For; the peer's credentials (SO_PEERCRED) tell them apart.
#pragma once

#include <sys/types.h>

#include "support/status.h"

namespace httpd {

// Ok when the process at the other end of the connected Unix socket
// socketFd runs as workersUid and is a child of masterPid; otherwise a
// failure that names the peer (pid, uid, its parent) or why its
// credentials could not be read. The uid is checked first: a pid read
// back from /proc could have been reused by then, a uid taken at connect
// cannot.
tav_support::Status CheckWorkerPeer(int socketFd, pid_t masterPid, uid_t workersUid);

// The parent of pid as /proc/PID/stat gives it, or a failure.
tav_support::StatusOr<pid_t> ParentProcess(pid_t pid);

}  // namespace httpd
