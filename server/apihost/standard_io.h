// apihost's standard input and output: PARAMS read whole, answers written
// whole, and a failed write reported instead of lost.
#pragma once

#include <string>

namespace apihost {

// Reads everything from fd into text; false when a read failed.
bool ReadAll(int fd, std::string& text);

// Writes all of text to fd; on failure returns false with the system's
// reason in error. Needs SIGPIPE ignored, so that a reader that went away
// is a failed write (EPIPE) and not the end of the process.
bool WriteAll(int fd, const std::string& text, std::string& error);

}  // namespace apihost
