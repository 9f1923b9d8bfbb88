// The PARAMS argument of "call": one JSON object, from the command line or,
// for "-", from standard input.
#pragma once

#include <json/value.h>

#include <istream>
#include <string>

namespace apihost {

// Parses text as exactly one JSON object (white space around it is fine;
// comments, trailing commas and anything after it are not). Duplicate keys
// are taken as jsoncpp takes them: the last one wins. On failure returns
// false with the reason in error.
bool ParseParams(const std::string& text, Json::Value& params, std::string& error);

// The same with jsoncpp's strict reader alone. ParseParams first tries a
// quick reader of plain JSON and falls back to this on anything else, so the
// two agree on every text (outcome, message and tree).
bool ParseParamsWithJsoncpp(const std::string& text, Json::Value& params, std::string& error);

// Reads all of in into text; false when reading failed.
bool ReadAll(std::istream& in, std::string& text);

}  // namespace apihost
