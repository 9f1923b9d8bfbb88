// The names a request's Host may give the interface: the listen address (for
// a wildcard listen, the machine's host name and its own addresses),
// localhost when it listens on loopback, the certificate's names and each
// name the operator adds with --server-name. A Host naming anything else is
// refused with 421, so a page of another site whose name was made to point
// at this machine (DNS rebinding) is never served as the interface's own.
//
//   tav_net::HostNames names = tav_net::HostNames::For(listen, tav_net::ThisMachine(listen.IsWildcard()));
//   names.Add("admin.example.com");
//   names.Accepts("admin.example.com:8443");   // true
//   names.Accepts("[::1]");                    // true only when listening on ::1 or [::]
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/net/listen_address.h"

namespace tav_net {

// What the machine calls itself: its host name, the addresses of its
// interfaces (address literals, without brackets) and its full name (the
// canonical name its host name resolves to; empty when that is the host
// name itself or it does not resolve).
struct MachineIdentity {
    std::string hostName;
    std::vector<std::string> addresses;
    std::string fullName;
};

// This machine's identity now (gethostname, getifaddrs, getaddrinfo with
// AI_CANONNAME); a part that cannot be read is left empty, which only
// narrows the names a wildcard accepts. IPv6 link-local addresses are left
// out: they mean something only with their zone (fe80::1%eth0), which
// neither a Host header nor a certificate can carry. Addresses an interface
// gets later are not among them: the names are read once, at start. The
// full name is looked up only with withFullName (it may ask DNS), which
// only a wildcard listen needs.
MachineIdentity ThisMachine(bool withFullName);

class HostNames {
public:
    // The names of an interface listening on listen, on a machine: for a
    // wildcard, the machine's host name, its full name and its addresses of
    // the listen address's family, with localhost when they hold loopback.
    static HostNames For(const ListenAddress& listen, const MachineIdentity& machine);

    // The name in its one form (lower case, an IPv6 address in brackets,
    // inet_ntop's form of an address, no trailing dot), or nullopt when it
    // is neither a host name nor an address literal. "*.example.com" is
    // taken only with wildcard (a certificate may name one).
    static std::optional<std::string> Normal(std::string_view name, bool wildcard = false);

    // Adds name (as Normal reads it, wildcards allowed); false, adding
    // nothing, when it is not a name.
    bool Add(std::string_view name);

    // Whether a Host header's value names the interface: one of the names,
    // with or without a port; "*.example.com" stands for every name below
    // example.com, as nginx's server_name reads it.
    bool Accepts(std::string_view hostHeader) const;

    // The names in their normal forms, each once, in the order added: what
    // nginx's server_name lists.
    const std::vector<std::string>& Names() const { return names_; }

    // Accepts, as a function that holds its own copy of the names.
    std::function<bool(std::string_view)> Matcher() const;

private:
    bool AcceptsName(const std::string& normal) const;

    std::vector<std::string> names_;
};

}  // namespace tav_net
