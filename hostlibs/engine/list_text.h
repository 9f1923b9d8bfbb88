// The text of the stored trusted-proxy list, apart from any file: the JSON
// array the engine writes, and the reading of a stored text back into a list.
//
// Reading is all or nothing: a text that is not exactly one JSON array of
// strings that the check accepts (empty, truncated, another JSON value, a
// non-string or a refused item, text after the array) gives no list, since
// a list that is only partly readable cannot say which proxies were meant.
// A long list is checked, read and written in ranges on threads of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimbw3 {
namespace list_text {

// Tells whether one item may stand in the list.
using ItemCheck = bool (*)(const std::string& item);

// The file text of list: a JSON array with one item a line, so that the file
// reads well and diffs well ("[]\n" when empty). Nothing when check refuses
// an item; every item is checked before any is written.
std::optional<std::string> WriteList(const std::vector<std::string>& list, ItemCheck check);

// The list held in text, or nothing unless text is exactly one JSON array
// whose every item is a string that check accepts (white space around tokens
// allowed, nothing after the array).
//
// The text the engine writes, and any array of strings without escapes, is
// read in one pass over the text; anything else (an escape, a control byte,
// another JSON value, an error) goes to ReadListWithJsoncpp, which decides.
// Either way the text must keep to RFC 8259 (support/json/strict_json.h):
// a byte order mark, a comment or anything after the array, even after a
// NUL, gives no list.
std::optional<std::vector<std::string>> ReadList(const std::string& text, ItemCheck check);

// The same through the one strict reading of JSON alone: the RFC 8259 check,
// then jsoncpp's strict reader.
std::optional<std::vector<std::string>> ReadListWithJsoncpp(const std::string& text, ItemCheck check);

}  // namespace list_text
}  // namespace nimbw3
