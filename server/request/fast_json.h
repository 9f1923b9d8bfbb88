// A quick reader for the plain JSON that requests nearly always are, so a
// list of a million items does not go through jsoncpp's token machinery.
#pragma once

#include <json/value.h>

#include <string>

namespace tav_request {

// Reads [begin, end) as one JSON object when the text keeps to a plain
// subset: objects, arrays, strings without escapes or bytes below 0x20,
// true, false, null, and integers without leading zeros, fraction or
// exponent that fit a signed 64-bit integer, at most kMaxDepth levels deep,
// with JSON white space around tokens and nothing after the object. The tree
// is the one jsoncpp's strict reader builds (integers are intValue; of
// duplicate keys the last wins).
//
// Everything in that subset is JSON as RFC 8259 defines it. Returns false,
// leaving value as it was, on anything outside the subset, valid JSON or
// not: the caller then hands the whole text to the slower path (the RFC 8259
// check, then jsoncpp), which decides and words any error.
class PlainJsonReader {
public:
    // Well inside the slow path's nesting limit (tav_support::kMaxJsonDepth), so the two
    // never disagree about depth: deeper texts are left to it.
    static constexpr int kMaxDepth = 500;

    PlainJsonReader(const char* begin, const char* end) : start_(begin), pos_(begin), end_(end) {}

    // Reads text in place: each string item of an array is a
    // Json::StaticString that points into text, the item's closing quote
    // overwritten by a NUL, so that a list of a million items takes no
    // allocation per item. After a successful read those items borrow text:
    // it must stay as it is, and alive, as long as the value or any copy of
    // its items. When the reader gives up, text is back as it was (every
    // NUL it wrote stands where the reader passed, and a raw NUL never lets
    // it pass).
    explicit PlainJsonReader(std::string& text)
        : start_(text.data()), pos_(text.data()), end_(text.data() + text.size()), borrowed_(text.data()) {}

    bool ReadObjectText(Json::Value& value);

private:
    bool ReadValue(Json::Value& out, int depth);
    bool ReadObject(Json::Value& out, int depth);
    bool ReadArray(Json::Value& out, int depth);
    bool ReadString(const char*& begin, const char*& end);
    bool ReadInteger(Json::Value& out);
    bool ReadWord(const char* word, size_t length);
    void SkipSpace();

    bool ReadObjectTextOf(Json::Value& value);

    const char* const start_;
    const char* pos_;
    const char* const end_;
    char* const borrowed_ = nullptr;  // the text when items borrow it
};

}  // namespace tav_request
