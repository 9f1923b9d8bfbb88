// JSON texts written in full or not at all.
#pragma once

#include <json/value.h>

#include <string>

namespace nimb_platform {

// The value as JSON text, with indentation per level ("" for one line) and
// the bytes of strings written as they are (escaping them as \u sequences
// would lose any that are not valid UTF-8). Json::writeString's own stream
// swallows a failed allocation and gives a cut text; this passes the failure
// on as an exception instead.
std::string JsonText(const Json::Value& value, const std::string& indentation);

}  // namespace nimb_platform
