// The grammar of one source expression of the Content Security Policy
// "frame-ancestors" directive (CSP Level 3, ancestor-source), as a pure
// function so the rule store's validator can be tested without files.
#pragma once

#include <string>

namespace csp_grammar {

// True when source is exactly one ancestor-source that can stand unchanged in
// a header and names the sites it lets frame the interface, one of:
//   'self'                       (ASCII case-insensitive, as in browsers)
//   [scheme "://"] host [":" port]
// scheme: a letter, then letters, digits, "+", "-" or ".".
// host:   an optional leading "*." and labels of letters, digits and "-"
//         joined by "." (no empty label, so no trailing dot).
// port:   "*", or digits whose value is 1 to 65535; leading zeros are taken
//         as the grammar allows them ("08443" is port 8443).
// A source that the grammar takes but that names no site is refused: a
// scheme-source ("https:", "data:") and a host of "*" alone ("*",
// "https://*", "*:443") let any site frame the interface, which would turn
// frame blocking into no blocking at all (and, since a whitelist is not
// empty, drop X-Frame-Options too).
// Everything else is refused: bytes outside printable ASCII (whitespace,
// control and non-ASCII bytes), any path (also a lone "/"), query, fragment,
// userinfo, bracketed IPv6 literals, every other keyword, nonce or hash, and
// 'none', which is only valid as a whole list.
// A text such as "example.com:" matches the scheme-source form, so it is read
// as the scheme "example.com", as a browser reads it, and refused.
bool IsAncestorSource(const std::string& source);

}  // namespace csp_grammar
