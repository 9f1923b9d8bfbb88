// The address nginx listens on, as the operator gives it: "IPv4:PORT" or
// "[IPv6]:PORT". Only address literals are taken, so the text written into
// the config is always one nginx reads as exactly this address.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace httpd {

class ListenAddress {
public:
    // The address in text, or nothing when it is not an address literal with
    // a port of 1 to 65535.
    static std::optional<ListenAddress> Parse(const std::string& text);

    // The address in its normal form (inet_ntop), without brackets.
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    bool IsIPv6() const { return ipv6_; }
    // 0.0.0.0 or ::, every address of the machine.
    bool IsWildcard() const { return wildcard_; }
    // "127.0.0.1:8443" or "[::1]:8443", as nginx's listen takes it.
    std::string Text() const;

private:
    ListenAddress(std::string host, int port, bool ipv6, bool wildcard)
        : host_(std::move(host)), port_(port), ipv6_(ipv6), wildcard_(wildcard) {}

    std::string host_;
    int port_;
    bool ipv6_;
    bool wildcard_;
};

}  // namespace httpd
