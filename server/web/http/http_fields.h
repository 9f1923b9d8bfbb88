// Reading and writing the header fields the web host acts on: the session
// cookie, the content type and the origin. Pure functions over texts, so
// they are tested (and fuzzed) without a connection.
#pragma once

#include <string>

namespace web {

// The name of the session cookie.
extern const char kSessionCookieName[];

struct CookieLookup {
    enum class Kind { Absent, Found, Repeated };
    Kind kind = Kind::Absent;
    std::string value;  // when Found
};

// Finds the cookie called name in the text of a Cookie header (several
// headers joined with "; "): pairs "name=value" separated by ';' with
// optional blanks. A name that stands more than once is Repeated: which of
// two cookies of one name a browser sends first is not something to trust.
CookieLookup FindCookie(const std::string& cookieHeader, const std::string& name);

// The Set-Cookie value that hands a client its session id: HttpOnly,
// SameSite=Strict, Path=/, and Secure when the client came over HTTPS.
std::string SessionCookie(const std::string& sessionId, bool secure);

// The Set-Cookie value that makes a client drop its session cookie.
std::string ClearedSessionCookie(bool secure);

// Whether a Content-Type value names application/json (parameters such as
// "; charset=utf-8" may follow; case does not matter).
bool IsJsonContentType(const std::string& contentType);

// Whether an Origin value names the interface's own origin: the scheme the
// client used and the Host it asked for. "null" and every other origin do not.
bool IsOwnOrigin(const std::string& origin, const std::string& host, bool secure);

// The client address in the one form the session rules compare: text that
// is exactly one IPv4 or IPv6 address (nothing around it, no port, no zone)
// in its standard text form, an IPv4-mapped IPv6 address as IPv4. False for
// anything else.
bool CanonicalAddress(const std::string& text, std::string& canonical);

}  // namespace web
