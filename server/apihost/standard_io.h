// apihost's standard input and output: PARAMS read whole, answers written
// whole, and a failed write reported instead of lost.
#pragma once

#include <string>

#include "support/status.h"

namespace apihost {

// Reads everything from fd into text; false when a read failed.
bool ReadAll(int fd, std::string& text);

// Writes all of text to fd; a failed Status carries the system's reason and
// its errno. Needs SIGPIPE ignored, so that a reader that went away is a
// failed write (EPIPE) and not the end of the process.
tav_support::Status WriteAll(int fd, const std::string& text);

}  // namespace apihost
