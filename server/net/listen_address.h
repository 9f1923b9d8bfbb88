// The TCP address the web host listens on, as the operator gives it with
// --listen: "IPv4:PORT" or "[IPv6]:PORT". Only address literals are taken,
// each part as inet_pton reads it (so no leading zero in an IPv4 part), and
// the port is decimal from 0 to 65535 without a leading zero. Port 0 asks the
// system for a free port; who cannot use that (nginx, which must be told its
// port) refuses it. The same type goes to the plain HTTP server, the nginx
// config and the TLS certificate, so all three see the one address.
//
//   tav_support::StatusOr<ListenAddress> address = ListenAddress::Parse("[::1]:8443");
//   if (address.ok()) Listen(address->Host(), address->Port());
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "support/status.h"

namespace tav_net {

class ListenAddress {
public:
    // The address in text, or why it is not one (naming the text).
    static tav_support::StatusOr<ListenAddress> Parse(const std::string& text);
    // An address from its parts: host is an address literal without
    // brackets, of either family.
    static tav_support::StatusOr<ListenAddress> FromParts(const std::string& host, std::uint16_t port);
    // 127.0.0.1 on port.
    static ListenAddress Ipv4Loopback(std::uint16_t port);

    // The address in its normal form (inet_ntop), without brackets.
    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    bool IsIPv6() const { return ipv6_; }
    // 0.0.0.0 or ::, every address of the machine.
    bool IsWildcard() const { return wildcard_; }
    // "127.0.0.1:8443" or "[::1]:8443": what Parse reads back to the same
    // address, and what nginx's listen takes.
    std::string ToString() const;

private:
    ListenAddress(std::string host, std::uint16_t port, bool ipv6, bool wildcard)
        : host_(std::move(host)), port_(port), ipv6_(ipv6), wildcard_(wildcard) {}

    std::string host_;
    std::uint16_t port_;
    bool ipv6_;
    bool wildcard_;
};

}  // namespace tav_net
