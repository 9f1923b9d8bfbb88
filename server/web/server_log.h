// The web host's log: one line on standard error per call, written with a
// single write so lines of several threads never mix.
#pragma once

#include <string>

namespace web {

void LogLine(const std::string& message);

}  // namespace web
