// JSON texts written in full or not at all.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

namespace tav_support {

// The bytes a text of JsonText has room for beyond its end, for what the
// callers put around it (a file's line ending, an answer's envelope) without
// growing and copying a long text.
constexpr std::size_t kJsonTextSpare = 64;

// The value as JSON text, with indentation per level ("" for one line) and
// the bytes of strings written as they are (escaping them as \u sequences
// would lose any that are not valid UTF-8): byte for byte the text of
// jsoncpp's StreamWriter with those two settings. Json::writeString's own
// stream swallows a failed allocation and gives a cut text; this passes the
// failure on as an exception instead.
//
// Values of null, booleans, integers, strings, arrays and objects without
// comments are written in one walk into blocks that are then joined into a
// text of the exact size, with room for kJsonTextSpare more bytes (jsoncpp's writer
// finds each array item by a search of the array, and grows its text as it
// goes, holding two copies at each step); a value holding a real number or a
// comment is left to JsonTextWithJsoncpp, which writes those.
//
// A value holding an array of 200,000 items or more without a skipped index
// is written in two passes instead: counted, then written into a text of the
// exact size, that array in up to four ranges each on a thread of its own
// (see support/ranges.h), every range at its place.
std::string JsonText(const Json::Value& value, const std::string& indentation);

// Whether JsonText finds where each range of a long array starts by a search
// of jsoncpp's own map of items (only with the jsoncpp version whose layout
// the build checks) rather than by walking the array.
extern const bool kJsonTextFindsRangesByKey;

// The same through jsoncpp's StreamWriter alone.
std::string JsonTextWithJsoncpp(const Json::Value& value, const std::string& indentation);

}  // namespace tav_support
