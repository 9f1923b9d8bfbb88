// What a new admin password must be, wherever one is set (apihost passwd,
// the page's password form): valid UTF-8 of kMinPasswordCharacters to
// kMaxPasswordCharacters characters (code points), with no control
// character (C0, DEL, C1). The page sends JSON text, which is UTF-8, so a
// password in any other encoding could be stored but never sent; and the
// upper bound keeps every password well within what the hash takes.
//
// Example:
//   std::string why = PasswordProblem(candidate);
//   if (!why.empty()) refuse(why);  // "the password has 7 characters; it needs at least 8"
#pragma once

#include <cstddef>
#include <string>

namespace web {

constexpr std::size_t kMinPasswordCharacters = 8;
constexpr std::size_t kMaxPasswordCharacters = 256;

// Why password may not be set, in one sentence; "" when it may.
std::string PasswordProblem(const std::string& password);

}  // namespace web
