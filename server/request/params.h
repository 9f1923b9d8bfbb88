// The parameters of a request: the text of one JSON object.
#pragma once

#include <json/value.h>

#include <string>

namespace tav_request {

// Parses text as exactly one JSON object as RFC 8259 defines JSON (white
// space around it is fine; comments, trailing commas, leading zeros, a byte
// order mark, raw control bytes in strings and anything after it are not;
// see support/json/strict_json.h), nested at most kMaxJsonDepth deep. Of duplicate keys
// the last one wins. On failure returns false with the reason in error.
bool ParseParams(const std::string& text, Json::Value& params, std::string& error);

// The same, with the string items of arrays borrowing text where the quick
// reader takes it (see PlainJsonReader(std::string&)): text must then stay
// as it is, and alive, as long as params or any copy of its items. On the
// slow path, and on failure, text is as it was.
bool ParseParamsInPlace(std::string& text, Json::Value& params, std::string& error);

// The same through the slow path alone: the RFC 8259 check, then jsoncpp's
// reader for the tree. ParseParams first tries a quick reader of plain JSON
// and falls back to this on anything else, so the two agree on every text
// (outcome, message and tree).
bool ParseParamsWithJsoncpp(const std::string& text, Json::Value& params, std::string& error);

}  // namespace tav_request
