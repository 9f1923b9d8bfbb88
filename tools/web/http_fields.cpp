/*
 * Picks out and compares the header values the web rules depend on, and builds the session cookie
 * text sent back. Values are trimmed or lowered before a comparison only where blanks or letter
 * case must not count; cookie names and values keep their case. SessionCookie and
 * ClearedSessionCookie share one attribute list, because a browser replaces a cookie only when
 * name and path agree. No state is kept between calls.
 */
#include "tools/web/http_fields.h"

#include <cctype>

namespace web {

const char kSessionCookieName[] = "NIMBSESSID";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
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
        // The first '=' may lie in a later pair: in "a; b=1" the search from "a" finds index 4,
        // past its end at 1, so "a" is skipped.
        if (equals != std::string::npos && equals < end && Trimmed(cookieHeader, begin, equals) == name) {
            // A second match gives Repeated with no value, even when both values are equal.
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

}  // namespace web
