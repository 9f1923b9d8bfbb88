// Password hashes with yescrypt through libcrypt. Only a yescrypt hash that
// libcrypt itself calls sound is ever used to check a password: a legacy or
// malformed hash in the password file makes every login fail. A password
// of any length can be hashed: one longer than libcrypt takes is hashed by
// its SHA-256.
#pragma once

#include <string>

namespace web {

// A new yescrypt hash of password with a fresh salt, at libcrypt's default
// cost. Throws std::runtime_error when libcrypt cannot make one.
std::string HashPassword(const std::string& password);

// Whether hash is a whole yescrypt hash ("$y$", parameters, salt and the
// hash itself) that crypt_checksalt accepts.
bool IsUsableHash(const std::string& hash);

// Whether password matches hash (compared in constant time). Always false
// for a hash that is not usable.
bool PasswordMatches(const std::string& password, const std::string& hash);

}  // namespace web
