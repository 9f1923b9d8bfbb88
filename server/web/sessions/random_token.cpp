/*
 * Makes tokens by filling a string from getrandom and spelling it in a 64-character alphabet, and
 * checks texts that come back. IsTokenText looks at length and characters only, so a text that
 * passes may still belong to no session. No state is kept between calls.
 */
#include "server/web/sessions/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace web {
namespace {

// A character's position is its 6-bit value, so the order is part of the encoding.
// IsBase64UrlCharacter must accept the same 64 characters.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool IsBase64UrlCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // getrandom may give fewer bytes than asked for, so each turn goes on at filled; EINTR
        // gave none and is tried again.
        ssize_t got = ::getrandom(&bytes[filled], count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string Base64Url(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                         static_cast<unsigned char>(bytes[i + 1]) << 8 |
                         static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += kAlphabet[group >> 6 & 63];
        text += kAlphabet[group & 63];
    }
    // 32 bytes make ten full groups (40 characters) and leave 2 bytes, which give 3 more: 43. One
    // byte left over would give 2.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        if (rest == 2) text += kAlphabet[group >> 6 & 63];
    }
    return text;
}

std::string NewToken() { return Base64Url(RandomBytes(kTokenBytes)); }

bool IsTokenText(const std::string& text) {
    constexpr std::size_t kTokenLength = (kTokenBytes * 4 + 2) / 3;
    if (text.size() != kTokenLength) return false;
    for (char c : text) {
        if (!IsBase64UrlCharacter(c)) return false;
    }
    return true;
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
    // Every byte of the longer text is looked at, whatever the contents.
    const std::size_t length = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths count as a difference from the start: the zeros that stand in for the
    // shorter text's missing bytes would otherwise match real zero bytes at the end of the longer
    // one.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    // Read through a volatile so the compiler cannot turn the loop into an
    // early-exit comparison.
    volatile unsigned char result = difference;
    return result == 0;
}

}  // namespace web
