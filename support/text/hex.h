// Hex digits of bytes, the one spelling of every hex escape the system
// writes ("\x1f" in the settings file and nginx's config, "\u001f" in JSON)
// and of a digest's text, and the one reading of a hex digit.
//
// Example:
//   std::string out;
//   tav_support::AppendHexEscape("\\x", 0x1f, out, tav_support::HexCase::kUpper);  // out: \x1F
//   tav_support::HexText(digest, 32);  // 64 lower-case hex digits
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace tav_support {

enum class HexCase { kLower, kUpper };

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Appends the two hex digits of byte, the high one first. Out is a
// std::string or any text sink with operator+=(char).
template <typename Out>
void AppendHexByte(unsigned char byte, Out& out, HexCase letters = HexCase::kLower) {
    const char* const digits = letters == HexCase::kLower ? kLowerHexDigits : kUpperHexDigits;
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Appends prefix, then the two hex digits of byte: the escape of one byte in
// a text that names bytes by their value ("\\x", "\\u00").
template <typename Out>
void AppendHexEscape(const char* prefix, unsigned char byte, Out& out, HexCase letters = HexCase::kLower) {
    out += prefix;
    AppendHexByte(byte, out, letters);
}

// The bytes as lower-case hex digits, two a byte.
inline std::string HexText(const unsigned char* bytes, std::size_t size) {
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) AppendHexByte(bytes[i], text);
    return text;
}

// The value of each byte as a hex digit of either case, -1 for any other:
// one load in place of three range tests a byte.
constexpr std::array<signed char, 256> MakeHexDigitValues() {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c) values[c] = -1;
    for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<signed char>(c - 'A' + 10);
    return values;
}
inline constexpr std::array<signed char, 256> kHexDigitValues = MakeHexDigitValues();

inline int HexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

}  // namespace tav_support
