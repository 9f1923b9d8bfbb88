/*
 * Turns an operator's listen address into a checked, normalized value and back into text. Parse
 * splits off the port, strips IPv6 brackets and passes the host through inet_pton and inet_ntop,
 * so "[0:0:0:0:0:0:0:1]:443" comes out of Text as "[::1]:443".
 */
#include "server/nginx/render/listen_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace httpd {
namespace {

// Decimal digits without a leading zero, 1 to 65535; -1 otherwise.
int ParsePort(const std::string& text) {
    // Five digits at most keep value below 100000, so it cannot overflow; 65536 gets through here
    // and fails the last check.
    if (text.empty() || text.size() > 5 || text[0] == '0') return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? value : -1;
}

}  // namespace

std::optional<ListenAddress> ListenAddress::Parse(const std::string& text) {
    // The last colon is the port's, since IPv6 hosts hold colons too. Without brackets, "::1:80"
    // leaves "::1" to be read as IPv4, which fails.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const int port = ParsePort(text.substr(colon + 1));
    if (port < 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    const bool ipv6 = !host.empty() && host.front() == '[';
    if (ipv6) {
        if (host.size() < 2 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    // inet_pton stops at nothing: a NUL inside would cut the text short.
    if (host.find('\0') != std::string::npos) return std::nullopt;

    unsigned char binary[16];
    char normal[INET6_ADDRSTRLEN];
    const int family = ipv6 ? AF_INET6 : AF_INET;
    if (::inet_pton(family, host.c_str(), binary) != 1) return std::nullopt;
    if (::inet_ntop(family, binary, normal, sizeof normal) == nullptr) return std::nullopt;
    static const unsigned char kZero[16] = {};
    // For IPv4 inet_pton fills just the first 4 bytes, so the rest must not be compared.
    const bool wildcard = std::memcmp(binary, kZero, ipv6 ? 16 : 4) == 0;
    return ListenAddress(normal, port, ipv6, wildcard);
}

std::string ListenAddress::Text() const {
    const std::string port = std::to_string(port_);
    return ipv6_ ? "[" + host_ + "]:" + port : host_ + ":" + port;
}

}  // namespace httpd
