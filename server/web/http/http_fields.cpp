/*
 * Turns raw header text into cookie lookups, yes-or-no answers and one comparable address form.
 * The parsers cut out a slice by position, trim its blanks with Trimmed and compare it, folding
 * case through Lower where case does not count. Both Set-Cookie builders share CookieAttributes,
 * so a cookie is cleared with the same path and flags it was set with. Nothing is kept between
 * calls.
 */
#include "server/web/http/http_fields.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace web {

const char kSessionCookieName[] = "NIMBSESSID";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// end is exclusive; a slice of nothing but blanks comes out empty.
std::string Trimmed(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string CookieAttributes(bool secure) {
    return std::string("; Path=/; HttpOnly; SameSite=Strict") + (secure ? "; Secure" : "");
}

}  // namespace

CookieLookup FindCookie(const std::string& cookieHeader, const std::string& name) {
    CookieLookup lookup;
    std::size_t begin = 0;
    while (begin <= cookieHeader.size()) {
        std::size_t end = cookieHeader.find(';', begin);
        if (end == std::string::npos) end = cookieHeader.size();
        const std::size_t equals = cookieHeader.find('=', begin);
        // The test against end keeps a part without '=' from borrowing the next one's: in "a; b=1"
        // the first part ends at 1 and the '=' found is at 4, so "a" is skipped.
        if (equals != std::string::npos && equals < end && Trimmed(cookieHeader, begin, equals) == name) {
            if (lookup.kind != CookieLookup::Kind::Absent) {
                lookup.kind = CookieLookup::Kind::Repeated;
                lookup.value.clear();
                return lookup;
            }
            lookup.kind = CookieLookup::Kind::Found;
            lookup.value = Trimmed(cookieHeader, equals + 1, end);
        }
        begin = end + 1;
    }
    return lookup;
}

std::string SessionCookie(const std::string& sessionId, bool secure) {
    return std::string(kSessionCookieName) + "=" + sessionId + CookieAttributes(secure);
}

std::string ClearedSessionCookie(bool secure) {
    return std::string(kSessionCookieName) + "=" + CookieAttributes(secure) + "; Max-Age=0";
}

bool IsJsonContentType(const std::string& contentType) {
    const std::size_t semicolon = contentType.find(';');
    const std::size_t end = semicolon == std::string::npos ? contentType.size() : semicolon;
    return Lower(Trimmed(contentType, 0, end)) == "application/json";
}

bool IsOwnOrigin(const std::string& origin, const std::string& host, bool secure) {
    if (host.empty()) return false;
    return Lower(origin) == Lower(std::string(secure ? "https://" : "http://") + host);
}

bool CanonicalAddress(const std::string& text, std::string& canonical) {
    // inet_pton stops at the first null character, so without this test text after one would go
    // unnoticed.
    if (text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string::npos) return false;
    unsigned char bytes[16];
    char printed[INET6_ADDRSTRLEN];
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) {
        canonical = ::inet_ntop(AF_INET, bytes, printed, sizeof printed);
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool mapped = std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0;
    canonical = mapped ? ::inet_ntop(AF_INET, bytes + 12, printed, sizeof printed)
                       : ::inet_ntop(AF_INET6, bytes, printed, sizeof printed);
    return true;
}

}  // namespace web
