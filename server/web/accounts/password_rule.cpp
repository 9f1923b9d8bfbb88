/*
 * Walks the password one code point at a time and returns the first problem as a sentence.
 * NextCodePoint decodes strictly and moves the position, IsControl judges the decoded value, and
 * the length limits are tested only after the whole text has passed.
 */
#include "server/web/accounts/password_rule.h"

#include <cstdint>

namespace web {
namespace {

// The code point of the UTF-8 sequence at text[at], moving at past it; false
// for a byte that starts no valid sequence (a stray continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF, a cut sequence).
bool NextCodePoint(const std::string& text, std::size_t& at, std::uint32_t& codePoint) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        ++at;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        lowest = 0x10000;
    } else {
        // Leads 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong
        // forms, and those above 0xF4 would exceed U+10FFFF.
        return false;
    }
    // Checked before the loop reads ahead, so a sequence cut off by the end of the text is
    // refused.
    if (text.size() - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return false;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0 80
    // decodes to the surrogate 0xD800.
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return false;
    at += length;
    return true;
}

bool IsControl(std::uint32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace

std::string PasswordProblem(const std::string& password) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < password.size();) {
        const std::size_t start = at;
        std::uint32_t codePoint = 0;
        if (!NextCodePoint(password, at, codePoint)) {
            return "the password is not valid UTF-8 (byte " + std::to_string(start + 1) +
                   "); the page sends UTF-8 only";
        }
        if (IsControl(codePoint)) {
            return "the password holds a control character (character " + std::to_string(characters + 1) +
                   ")";
        }
        ++characters;
    }
    // Code points count here, not bytes: eight two-byte letters are 16 bytes but 8 characters.
    if (characters < kMinPasswordCharacters) {
        return "the password has " + std::to_string(characters) + " characters; it needs at least " +
               std::to_string(kMinPasswordCharacters);
    }
    if (characters > kMaxPasswordCharacters) {
        return "the password has " + std::to_string(characters) + " characters; it may have at most " +
               std::to_string(kMaxPasswordCharacters);
    }
    return "";
}

}  // namespace web
