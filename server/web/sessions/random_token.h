// Secrets of the web host: session ids and CSRF tokens made from the
// kernel's random source, and their comparison in constant time.
#pragma once

#include <cstddef>
#include <string>

namespace web {

// The number of random bytes in a session id or a CSRF token.
constexpr std::size_t kTokenBytes = 32;

// count bytes from getrandom(2). Throws std::system_error when the kernel
// gives none (a secret is never made from a weaker source).
std::string RandomBytes(std::size_t count);

// bytes in the URL-safe base64 alphabet, without padding.
std::string Base64Url(const std::string& bytes);

// kTokenBytes random bytes as base64url (43 characters).
std::string NewToken();

// Whether text has the form NewToken gives; a cookie or header of another
// form is refused before any lookup.
bool IsTokenText(const std::string& text);

// a == b, in a time that depends on the lengths only, never on where the
// texts first differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace web
