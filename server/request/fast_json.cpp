/*
 * Reads a request's text in one recursive pass, building jsoncpp values and giving up at the first
 * thing outside the plain subset. ReadObjectText drives it: ReadValue picks a reader by the first
 * byte, and ReadObject and ReadArray call back into it for what they hold. They share the cursor
 * pos_, which only moves forward, so a reader serves one text once. A false return goes straight
 * up and leaves pos_ where reading stopped, which the undo in ReadObjectText relies on.
 */
#include "server/request/fast_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "module/common/json_array.h"
#include "support/json/json_bytes.h"

namespace tav_request {

using NIMB::Core::Security::TAV::AppendToArray;
using tav_support::IsJsonSpace;
using tav_support::IsJsonStringStop;

// The work sits in ReadObjectTextOf so that its half-built tree, whose strings may point into the
// text, is gone before the quotes are put back here. Only bytes before pos_ are restored; a NUL
// that came with the text is never passed, so it stays a NUL.
bool PlainJsonReader::ReadObjectText(Json::Value& value) {
    if (ReadObjectTextOf(value)) return true;
    if (borrowed_ != nullptr) std::replace(borrowed_, borrowed_ + (pos_ - start_), '\0', '"');
    return false;
}

bool PlainJsonReader::ReadObjectTextOf(Json::Value& value) {
    SkipSpace();
    if (pos_ == end_ || *pos_ != '{') return false;
    // Built aside, so value changes only once the closing brace and the end of the text have both
    // been seen.
    Json::Value parsed;
    if (!ReadObject(parsed, 1)) return false;
    SkipSpace();
    if (pos_ != end_) return false;
    value = std::move(parsed);
    return true;
}

void PlainJsonReader::SkipSpace() {
    while (pos_ != end_ && IsJsonSpace(*pos_)) ++pos_;
}

bool PlainJsonReader::ReadValue(Json::Value& out, int depth) {
    if (pos_ == end_) return false;
    switch (*pos_) {
        case '{':
            return ReadObject(out, depth + 1);
        case '[':
            return ReadArray(out, depth + 1);
        case '"': {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (!ReadString(begin, end)) return false;
            out = Json::Value(begin, end);
            return true;
        }
        case 't':
            if (!ReadWord("true", 4)) return false;
            out = Json::Value(true);
            return true;
        case 'f':
            if (!ReadWord("false", 5)) return false;
            out = Json::Value(false);
            return true;
        case 'n':
            if (!ReadWord("null", 4)) return false;
            out = Json::Value();
            return true;
        default:
            // Anything else must be an integer: the ']' after the comma in [1,] also lands here
            // and fails for want of digits.
            return ReadInteger(out);
    }
}

bool PlainJsonReader::ReadObject(Json::Value& out, int depth) {
    // The outermost object is at depth 1 and each container inside adds one, so level 500 is read
    // and level 501 refused, which also bounds the recursion.
    if (depth > kMaxDepth) return false;
    ++pos_;  // '{'
    out = Json::Value(Json::objectValue);
    SkipSpace();
    if (pos_ != end_ && *pos_ == '}') {
        ++pos_;
        return true;
    }
    for (;;) {
        if (pos_ == end_ || *pos_ != '"') return false;
        const char* keyBegin = nullptr;
        const char* keyEnd = nullptr;
        if (!ReadString(keyBegin, keyEnd)) return false;
        SkipSpace();
        if (pos_ == end_ || *pos_ != ':') return false;
        ++pos_;
        SkipSpace();
        // Read straight into the member; a repeated key finds the member of
        // the earlier one, which ReadValue overwrites: the last one wins.
        if (!ReadValue(*out.demand(keyBegin, keyEnd), depth)) return false;
        SkipSpace();
        if (pos_ == end_) return false;
        if (*pos_ == '}') {
            ++pos_;
            return true;
        }
        if (*pos_ != ',') return false;
        ++pos_;
        SkipSpace();
    }
}

bool PlainJsonReader::ReadArray(Json::Value& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // '['
    out = Json::Value(Json::arrayValue);
    SkipSpace();
    if (pos_ != end_ && *pos_ == ']') {
        ++pos_;
        return true;
    }
    for (;;) {
        // Each item is built in its place at the end of the array, never
        // copied; a string (every item of a long list) goes in as it is made.
        if (pos_ != end_ && *pos_ == '"') {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (!ReadString(begin, end)) return false;
            if (borrowed_ != nullptr) {
                // In {"a":["xy"]} the item starts at offset 7, and its closing quote at offset 9
                // becomes the NUL that ends it. ReadString has already stepped past that quote, so
                // the scan goes on as before.
                borrowed_[end - start_] = '\0';
                AppendToArray(out, Json::Value(Json::StaticString(begin)));
            } else {
                AppendToArray(out, Json::Value(begin, end));
            }
        } else if (!ReadValue(AppendToArray(out, Json::Value()), depth)) {
            return false;
        }
        SkipSpace();
        if (pos_ == end_) return false;
        if (*pos_ == ']') {
            ++pos_;
            return true;
        }
        if (*pos_ != ',') return false;
        ++pos_;
        SkipSpace();
    }
}

bool PlainJsonReader::ReadString(const char*& begin, const char*& end) {
    ++pos_;  // the opening quote
    begin = pos_;
    while (pos_ != end_ && !IsJsonStringStop(*pos_)) ++pos_;
    if (pos_ == end_ || *pos_ != '"') return false;
    end = pos_;
    ++pos_;
    return true;
}

bool PlainJsonReader::ReadWord(const char* word, size_t length) {
    // The length is compared first so that memcmp stays inside the text. A longer word such as
    // truex passes here, and the caller then refuses the x, which is neither a comma nor a closing
    // bracket.
    if (static_cast<size_t>(end_ - pos_) < length || std::memcmp(pos_, word, length) != 0) return false;
    pos_ += length;
    return true;
}

bool PlainJsonReader::ReadInteger(Json::Value& out) {
    const char* const start = pos_;
    if (*pos_ == '-') ++pos_;
    const char* const digits = pos_;
    while (pos_ != end_ && *pos_ >= '0' && *pos_ <= '9') ++pos_;
    if (pos_ == digits) return false;
    if (pos_ - digits > 1 && *digits == '0') return false;  // leading zero
    if (pos_ != end_ && (*pos_ == '.' || *pos_ == 'e' || *pos_ == 'E')) return false;
    // Beyond a signed 64-bit integer jsoncpp makes it unsigned or real: its
    // own to build.
    Json::Int64 value = 0;
    if (std::from_chars(start, pos_, value).ec != std::errc()) return false;
    out = Json::Value(value);
    return true;
}

}  // namespace tav_request
