// The parameters of a request: the text of one JSON object.
#pragma once

#include <json/value.h>

#include <string>

#include "support/status.h"

namespace tav_request {

// Parses text as exactly one JSON object as RFC 8259 defines JSON (white
// space around it is fine; comments, trailing commas, leading zeros, a byte
// order mark, raw control bytes in strings and anything after it are not;
// see support/json/strict_json.h), nested at most kMaxJsonDepth deep. Of duplicate keys
// the last one wins. A failure says why, in the words apihost prints.
tav_support::StatusOr<Json::Value> ParseParams(const std::string& text);

// The same, with the string items of arrays borrowing text where the quick
// reader takes it (see PlainJsonReader(std::string&)): text must then stay
// as it is, and alive, as long as params or any copy of its items. On the
// slow path, and on failure, text is as it was.
tav_support::StatusOr<Json::Value> ParseParamsInPlace(std::string& text);

// The same through the slow path alone: the RFC 8259 check, then jsoncpp's
// reader for the tree. ParseParams first tries a quick reader of plain JSON
// and falls back to this on anything else, so the two agree on every text
// (outcome, message and tree).
tav_support::StatusOr<Json::Value> ParseParamsWithJsoncpp(const std::string& text);

}  // namespace tav_request
