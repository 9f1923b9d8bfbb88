// Well-formed UTF-8 (RFC 3629: no overlong forms, surrogates or code points
// above U+10FFFF), and texts from outside shown in a message without
// carrying their raw bytes: every JSON text the system writes must be UTF-8.
//
// Example:
//   tav_support::EscapedForMessage("1\xFF");  // 1\xFF, as four printable bytes
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/text/hex.h"

namespace tav_support {

// The length of the well-formed UTF-8 sequence that starts at text[start],
// or 0 when none does.
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t start) {
    const unsigned char lead = static_cast<unsigned char>(text[start]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - start < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char byte = static_cast<unsigned char>(text[start + k]);
        const unsigned char low = k == 1 ? secondLow : 0x80;
        const unsigned char high = k == 1 ? secondHigh : 0xBF;
        if (byte < low || byte > high) return 0;
    }
    return length;
}

// The offset of the first byte that starts no well-formed UTF-8 character,
// or std::string_view::npos when text is UTF-8 throughout.
inline std::size_t FirstIllFormedUtf8(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, position);
        if (length == 0) return position;
        position += length;
    }
    return std::string_view::npos;
}

inline bool IsWellFormedUtf8(std::string_view text) {
    return FirstIllFormedUtf8(text) == std::string_view::npos;
}

// text for a message: well-formed UTF-8 characters as they are, and each
// control byte (below 0x20, and 0x7F), backslash and byte that is no part of
// a well-formed character as \xHH, so that the message is printable UTF-8
// and still tells which bytes came.
inline std::string EscapedForMessage(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[position]);
        const std::size_t length = Utf8SequenceLength(text, position);
        if (length == 0 || byte < 0x20 || byte == 0x7F || byte == '\\') {
            AppendHexEscape("\\x", byte, shown, HexCase::kUpper);
            ++position;
        } else {
            shown.append(text, position, length);
            position += length;
        }
    }
    return shown;
}

// text with every byte that is no part of a well-formed character replaced
// by U+FFFD: for text that goes into a JSON string, which holds Unicode text
// only (jsoncpp, handed broken UTF-8, would decode the bytes after a bad lead
// byte into a wrong character).
inline std::string WithReplacementCharacters(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, position);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++position;
        } else {
            result.append(text, position, length);
            position += length;
        }
    }
    return result;
}

}  // namespace tav_support
