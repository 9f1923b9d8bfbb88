#include "tools/request/fast_json.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tav_request {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end the quick scan of a string: its closing quote, and the ones
// the quick reader leaves to jsoncpp (a backslash, control bytes).
constexpr std::array<bool, 256> MakeStringStops() {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}
constexpr std::array<bool, 256> kStringStops = MakeStringStops();

}  // namespace

bool PlainJsonReader::ReadObjectText(Json::Value& value) {
    SkipSpace();
    if (pos_ == end_ || *pos_ != '{') return false;
    Json::Value parsed;
    if (!ReadObject(parsed, 1)) return false;
    SkipSpace();
    if (pos_ != end_) return false;
    value = std::move(parsed);
    return true;
}

void PlainJsonReader::SkipSpace() {
    while (pos_ != end_ && IsSpace(*pos_)) ++pos_;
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
            return ReadInteger(out);
    }
}

bool PlainJsonReader::ReadObject(Json::Value& out, int depth) {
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
        // Each item is built in its place in the array, never copied; a
        // string (every item of a long list) goes in as it is made.
        if (pos_ != end_ && *pos_ == '"') {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (!ReadString(begin, end)) return false;
            out.append(Json::Value(begin, end));
        } else if (!ReadValue(out.append(Json::Value()), depth)) {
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
    while (pos_ != end_ && !kStringStops[static_cast<unsigned char>(*pos_)]) ++pos_;
    if (pos_ == end_ || *pos_ != '"') return false;
    end = pos_;
    ++pos_;
    return true;
}

bool PlainJsonReader::ReadWord(const char* word, size_t length) {
    if (static_cast<size_t>(end_ - pos_) < length || std::memcmp(pos_, word, length) != 0) return false;
    pos_ += length;
    return true;
}

bool PlainJsonReader::ReadInteger(Json::Value& out) {
    const bool negative = *pos_ == '-';
    if (negative) ++pos_;
    const char* digits = pos_;
    // Nineteen digits always fit an unsigned 64-bit value; more are left
    // to jsoncpp (which reads them as unsigned or real).
    constexpr int kMaxDigits = 19;
    uint64_t magnitude = 0;
    while (pos_ != end_ && *pos_ >= '0' && *pos_ <= '9') {
        if (pos_ - digits == kMaxDigits) return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(*pos_ - '0');
        ++pos_;
    }
    const auto count = pos_ - digits;
    if (count == 0) return false;
    if (count > 1 && *digits == '0') return false;  // leading zero
    if (pos_ != end_ && (*pos_ == '.' || *pos_ == 'e' || *pos_ == 'E')) return false;
    constexpr uint64_t kMaxInt64 = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMaxInt64 + 1) return false;
        // -(magnitude - 1) - 1 stays in range for INT64_MIN as well.
        out = Json::Value(magnitude == 0 ? Json::Int64{0} : -static_cast<Json::Int64>(magnitude - 1) - 1);
    } else {
        if (magnitude > kMaxInt64) return false;
        out = Json::Value(static_cast<Json::Int64>(magnitude));
    }
    return true;
}

}  // namespace tav_request
