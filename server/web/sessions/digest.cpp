/*
 * Hashes the text in one EVP_Digest call and writes the resulting bytes as hex; a failure in
 * OpenSSL throws, so a returned string is a digest.
 */
#include "server/web/sessions/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "support/text/hex.h"

namespace web {

std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return tav_support::HexText(digest, length);
}

}  // namespace web
