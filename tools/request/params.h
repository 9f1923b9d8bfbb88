// The parameters of a request: the text of one JSON object.
#pragma once

#include <json/value.h>

#include <string>

namespace tav_request {

// Parses text as exactly one JSON object (white space around it is fine;
// comments, trailing commas and anything after it are not). Duplicate keys
// are taken as jsoncpp takes them: the last one wins. On failure returns
// false with the reason in error.
bool ParseParams(const std::string& text, Json::Value& params, std::string& error);

// The same with jsoncpp's strict reader alone. ParseParams first tries a
// quick reader of plain JSON and falls back to this on anything else, so the
// two agree on every text (outcome, message and tree).
bool ParseParamsWithJsoncpp(const std::string& text, Json::Value& params, std::string& error);

}  // namespace tav_request
