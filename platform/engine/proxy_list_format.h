// The text of the trusted-proxy list file, as pure functions: no I/O, so the
// locked, crash-safe file update stays apart from the format.
//
// The file is a JSON array of strings in stored order, one item a line, and
// every item passes IsValidCidr. Reading is all or nothing: a text that is
// not exactly such an array (empty, truncated, another JSON value, a
// non-string or a refused item, text after the array) gives no list, since a
// list that is only partly readable cannot say which proxies were meant.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nimb_platform {

// The file text of list, one item a line so that the file reads well and
// diffs well; nothing when IsValidCidr refuses an item. Each item is
// checked as it is written, so a long list is walked once.
std::optional<std::string> FormatProxyList(const std::vector<std::string>& list);

// The list held in text, or nothing when text is not a JSON array of
// strings that IsValidCidr accepts.
std::optional<std::vector<std::string>> ParseProxyList(const std::string& text);

}  // namespace nimb_platform
