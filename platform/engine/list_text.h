// The text of the stored trusted-proxy list, apart from any file: the JSON
// array the engine writes, and the reading of a stored text back into a list.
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
// an item; each item is checked as it is written.
std::optional<std::string> WriteList(const std::vector<std::string>& list, ItemCheck check);

// The list held in text, or nothing unless text is exactly one JSON array
// whose every item is a string that check accepts (white space around tokens
// allowed, nothing after the array).
//
// The text the engine writes, and any array of strings without escapes, is
// read in one pass over the text; anything else (an escape, a control byte,
// another JSON value, an error) goes to ReadListWithJsoncpp, which decides.
std::optional<std::vector<std::string>> ReadList(const std::string& text, ItemCheck check);

// The same through jsoncpp's strict reader alone.
std::optional<std::vector<std::string>> ReadListWithJsoncpp(const std::string& text, ItemCheck check);

}  // namespace list_text
}  // namespace nimbw3
