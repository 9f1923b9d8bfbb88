// SHA-256, for keeping session ids only as digests: in memory and in the
// sessions file alike.
#pragma once

#include <string>

namespace web {

// The SHA-256 digest of text as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& text);

}  // namespace web
