// The web host's log: one line on standard error per call, written with a
// single write so lines of several threads never mix.
#pragma once

#include <string>

namespace web {

void LogLine(const std::string& message);

// The message of the last LogLine, from any thread: what a failed serve
// tells its service manager as the reason (empty when none was written).
std::string LastLogLine();

}  // namespace web
