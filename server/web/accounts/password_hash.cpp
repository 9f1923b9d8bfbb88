#include "server/web/accounts/password_hash.h"

#include <crypt.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "server/web/sessions/digest.h"
#include "server/web/sessions/random_token.h"

namespace web {
namespace {

const char kYescryptPrefix[] = "$y$";

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// What crypt_r is given for password: the password itself, or, for one
// longer than libcrypt takes (511 bytes; 256 characters of UTF-8 may need
// 1,024), its SHA-256 in hex, which keeps all of its strength that yescrypt
// can use. Hashing and checking both go through here.
std::string CryptInput(const std::string& password) {
    return password.size() < CRYPT_MAX_PASSPHRASE_SIZE ? password : Sha256Hex(password);
}

// crypt_r of password with setting; "" when libcrypt refuses. The 32 KiB
// work area lives on the heap: pool threads have small stacks.
std::string Crypt(const std::string& password, const std::string& setting) {
    auto data = std::make_unique<crypt_data>();
    const char* result = ::crypt_r(CryptInput(password).c_str(), setting.c_str(), data.get());
    // A failure gives null or a text starting with '*', never a hash.
    if (result == nullptr || result[0] == '*') return "";
    return result;
}

// crypt_checksalt looks at the method and its parameters only; a setting
// without its hash ("$y$j9T$salt") would pass it. A whole hash is
// "$y$PARAMS$SALT$" and 43 characters of crypt's base64 alphabet.
bool HasHashPart(const std::string& hash) {
    constexpr std::size_t kHashLength = 43;
    std::size_t dollars = 0;
    for (char c : hash) dollars += c == '$';
    const std::size_t last = hash.rfind('$');
    if (dollars != 4 || hash.size() - last - 1 != kHashLength) return false;
    for (std::size_t i = last + 1; i < hash.size(); ++i) {
        const char c = hash[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '/')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string HashPassword(const std::string& password) {
    if (password.find('\0') != std::string::npos) throw std::runtime_error("a password holds no NUL byte");
    // Cost 0 is libcrypt's default for the method; null random bytes make
    // it read the kernel's random source.
    std::unique_ptr<char, FreeDeleter> setting(::crypt_gensalt_ra(kYescryptPrefix, 0, nullptr, 0));
    if (!setting) throw std::runtime_error("crypt_gensalt_ra made no yescrypt setting");
    std::string hash = Crypt(password, setting.get());
    if (!IsUsableHash(hash)) throw std::runtime_error("crypt_r made no yescrypt hash");
    return hash;
}

bool IsUsableHash(const std::string& hash) {
    return hash.compare(0, sizeof kYescryptPrefix - 1, kYescryptPrefix) == 0 && HasHashPart(hash) &&
           ::crypt_checksalt(hash.c_str()) == CRYPT_SALT_OK;
}

bool PasswordMatches(const std::string& password, const std::string& hash) {
    if (!IsUsableHash(hash) || password.find('\0') != std::string::npos) return false;
    const std::string computed = Crypt(password, hash);
    return !computed.empty() && ConstantTimeEquals(computed, hash);
}

}  // namespace web
