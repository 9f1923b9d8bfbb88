/*
 * Turns text or separate parts into a ListenAddress and back into text. Parse splits off the port
 * for ParsePort and removes the brackets from an IPv6 host, while FromParts takes the two parts as
 * given. Both then pass the host through NormalForm, which converts it to binary and prints it
 * again, so different spellings of one address end up as the same host string. Failures come back
 * as a Status that quotes the input.
 */
#include "server/net/listen_address.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

namespace tav_net {
namespace {

// Decimal digits, 0 to 65535, with no leading zero ("0" alone is port 0).
std::optional<std::uint16_t> ParsePort(const std::string& text) {
    if (text.empty() || text.size() > 5 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The limit of five digits keeps value at 99999 or less, so the sum cannot overflow before
    // this check. "70000" passes the length test and is refused here.
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

tav_support::Status NotAnAddress(const std::string& text) {
    return tav_support::Status::Error("\"" + text + "\" is not IPv4:PORT or [IPv6]:PORT");
}

// The address of host in normal form, of the family given, if it is one.
std::optional<std::string> NormalForm(const std::string& host, int family, bool& wildcard) {
    // inet_pton stops at a NUL: the text after it would go unread.
    if (host.find('\0') != std::string::npos) return std::nullopt;
    unsigned char binary[16] = {};
    char normal[INET6_ADDRSTRLEN];
    if (::inet_pton(family, host.c_str(), binary) != 1) return std::nullopt;
    if (::inet_ntop(family, binary, normal, sizeof normal) == nullptr) return std::nullopt;
    static const unsigned char kZero[16] = {};
    // The test is on the binary form, so "0:0:0:0:0:0:0:0" counts as well as "::". IPv4 fills just
    // the first 4 bytes.
    wildcard = std::memcmp(binary, kZero, family == AF_INET6 ? 16 : 4) == 0;
    return std::string(normal);
}

}  // namespace

tav_support::StatusOr<ListenAddress> ListenAddress::Parse(const std::string& text) {
    // The last colon is the one before the port, as an IPv6 host has its own: "[::1]:8443" splits
    // into "[::1]" and "8443". Without a port, "[::1]" leaves "1]", which ParsePort refuses.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return NotAnAddress(text);
    const std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
    if (!port) return NotAnAddress(text);
    std::string host = text.substr(0, colon);
    // Brackets alone choose the family here, so "::1:8443" is tried as IPv4 with host "::1" and
    // refused.
    const bool ipv6 = !host.empty() && host.front() == '[';
    if (ipv6) {
        if (host.size() < 2 || host.back() != ']') return NotAnAddress(text);
        host = host.substr(1, host.size() - 2);
    }
    bool wildcard = false;
    const std::optional<std::string> normal = NormalForm(host, ipv6 ? AF_INET6 : AF_INET, wildcard);
    if (!normal) return NotAnAddress(text);
    return ListenAddress(*normal, *port, ipv6, wildcard);
}

tav_support::StatusOr<ListenAddress> ListenAddress::FromParts(const std::string& host, std::uint16_t port) {
    // With no port in host, a colon can only mean IPv6. A bracketed host is refused, because
    // inet_pton takes no brackets.
    const bool ipv6 = host.find(':') != std::string::npos;
    bool wildcard = false;
    const std::optional<std::string> normal = NormalForm(host, ipv6 ? AF_INET6 : AF_INET, wildcard);
    if (!normal) return tav_support::Status::Error("\"" + host + "\" is not an IPv4 or IPv6 address");
    return ListenAddress(*normal, port, ipv6, wildcard);
}

ListenAddress ListenAddress::Ipv4Loopback(std::uint16_t port) {
    return ListenAddress("127.0.0.1", port, false, false);
}

std::string ListenAddress::ToString() const {
    const std::string port = std::to_string(port_);
    return ipv6_ ? "[" + host_ + "]:" + port : host_ + ":" + port;
}

}  // namespace tav_net
