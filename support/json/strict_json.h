// The one strict reading of JSON text: a check that a text is one JSON text
// exactly as RFC 8259 writes the grammar, and nothing more lenient (no
// comments, no byte order mark, no leading zeros, no '+', no number without
// digits around its point, no raw control byte in a string, no lone
// surrogate escape, no text after the value), then jsoncpp's tree of a text
// that passed. jsoncpp's strict mode alone takes several of these, so every
// reader of request parameters and of stored JSON (the proxy list, the rule
// files, the sessions file, the login body) goes through here.
//
// Example:
//   tav_support::StatusOr<Json::Value> list = tav_support::ReadStrictJson(text);
//   if (!list.ok()) Warn("not JSON: " + list.status().message());
//   else if (list->isArray()) Use(*list);
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string_view>

#include "support/status.h"

namespace tav_support {

// The deepest a value may be nested, the outermost value being at depth 1:
// jsoncpp's own limit, so every text that passes is one that jsoncpp reads
// without throwing.
constexpr std::size_t kMaxJsonDepth = 1000;

// Ok when text is one JSON value with JSON white space around it, nested at
// most kMaxJsonDepth deep; else the first fault, as "line L, column C: what"
// (columns count bytes from 1). It builds nothing.
//
// Beyond the grammar: a \u escape of a UTF-16 surrogate must be a high one
// followed by an escaped low one (a lone one stands for no character).
// Bytes from 0x80 up stand for themselves in strings and are not checked to
// be UTF-8, so that every byte a client sends reaches the module's checks.
Status CheckStrictJson(std::string_view text);

// What a reader does with a member name that stands twice in one object.
enum class DuplicateKeys { kRefuse, kLastWins };

// jsoncpp's tree of a text that CheckStrictJson passed, read in jsoncpp's
// strict mode (the outermost value must be an array or an object). A text
// the check has not passed may make jsoncpp throw; the failure then carries
// jsoncpp's reason.
StatusOr<Json::Value> BuildCheckedJson(std::string_view checkedText, DuplicateKeys duplicates);

// Both steps: the tree of a text that keeps to RFC 8259, or the fault of the
// first step that refused it.
StatusOr<Json::Value> ReadStrictJson(std::string_view text,
                                     DuplicateKeys duplicates = DuplicateKeys::kRefuse);

}  // namespace tav_support
