// The workers an nginx master had before a reload, and whether any of them
// still accepts connections. After a HUP the master starts new workers and
// tells the old ones to stop; until an old worker has closed its listening
// sockets it may still take a new connection and answer it with the old
// config, so a reload counts as done only once none of them can.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace httpd {

// The processes whose parent is master, read from /proc.
std::vector<pid_t> ChildrenOf(pid_t master);

// Waits until none of workers that is still alive holds a socket listening
// on port, or timeout passes. True when none does.
bool WaitUntilNoneListens(const std::vector<pid_t>& workers, int port, std::chrono::milliseconds timeout);

}  // namespace httpd
