/*
 * Builds the list of names a server answers to and checks Host headers against it. HostNames::For
 * fills the list from the listen address and, for a wildcard, from what ThisMachine gathered; Add
 * can extend it. Names enter the list through Add, which stores what Normal returns, and Accepts
 * puts the header through Normal too once the port is cut off. Matching can therefore compare
 * plain strings, and both sides must keep going through Normal.
 */
#include "server/net/host_names.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tav_net {
namespace {

const std::size_t kMaxNameLength = 253;
const std::size_t kMaxLabelLength = 63;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// inet_ntop's form of an address literal of family, or nullopt.
std::optional<std::string> NormalAddress(int family, const std::string& text) {
    // Sized for IPv6's 16 bytes, which also holds the 4 of an IPv4 address.
    unsigned char bytes[sizeof(in6_addr)];
    // Only 1 means success: inet_pton gives 0 for malformed text and -1 for an unknown family.
    // Going to bytes and back gives equal addresses one spelling: "2001:DB8:0:0:0:0:0:1" becomes
    // "2001:db8::1".
    if (::inet_pton(family, text.c_str(), bytes) != 1) return std::nullopt;
    char normal[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(family, bytes, normal, sizeof normal) == nullptr) return std::nullopt;
    return std::string(normal);
}

bool IsLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return std::isalnum(byte) || byte == '-';
    });
}

// A host name of RFC 1123 labels, lower case already. Its last label is not
// all digits: "10.1" is a malformed address, not a name.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    std::size_t start = 0;
    std::string_view last;
    // Walks the labels between the dots and leaves the final one in last. "a..b" fails on its
    // empty middle label; "10.1" passes label by label but is refused below, because its last
    // label "1" is all digits.
    for (;;) {
        const std::size_t dot = name.find('.', start);
        last = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!IsLabel(last)) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLoopback(const ListenAddress& listen) {
    return listen.IsIPv6() ? listen.Host() == "::1" : listen.Host().rfind("127.", 0) == 0;
}

// A port after a Host's name: 1 to 5 digits; nginx and browsers send no
// other form.
bool IsPort(std::string_view text) {
    // The limit of five digits also keeps stol from overflowing: "65536" parses and is refused by
    // range, a longer text never gets that far. Only the form is checked; the number is not
    // compared with the listening port.
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stol(std::string(text)) <= 65535;
}

// The canonical name host resolves to (/etc/hosts, DNS), when it is
// another one than host; else empty.
std::string FullNameOf(const std::string& host) {
    if (host.empty()) return std::string();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::string();
    // Frees the list on each return below; Lower has copied the canonical name by then.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> held(found, ::freeaddrinfo);
    if (found->ai_canonname == nullptr) return std::string();
    const std::string canonical = Lower(found->ai_canonname);
    return canonical == Lower(host) ? std::string() : canonical;
}

}  // namespace

MachineIdentity ThisMachine(bool withFullName) {
    MachineIdentity machine;
    char name[256] = {};
    // The buffer is zeroed and its last byte held back, so the name ends in a zero even if
    // gethostname cuts it short.
    if (::gethostname(name, sizeof name - 1) == 0) machine.hostName = name;
    if (withFullName) machine.fullName = FullNameOf(machine.hostName);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return machine;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> held(list, ::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be skipped before its
        // family is read.
        if (entry->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        const void* bytes = nullptr;
        if (family == AF_INET) {
            bytes = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        } else if (family == AF_INET6) {
            const in6_addr* address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(address)) continue;
            bytes = address;
        } else {
            continue;
        }
        if (::inet_ntop(family, bytes, text, sizeof text) != nullptr) machine.addresses.emplace_back(text);
    }
    return machine;
}

HostNames HostNames::For(const ListenAddress& listen, const MachineIdentity& machine) {
    HostNames names;
    if (listen.IsWildcard()) {
        // nginx's listen on [::] takes IPv6 only (ipv6only=on), 0.0.0.0 IPv4
        // only: a wildcard names the addresses of its own family.
        const int family = listen.IsIPv6() ? AF_INET6 : AF_INET;
        // An empty host name or full name is harmless here: Normal refuses it and Add adds
        // nothing.
        names.Add(machine.hostName);
        names.Add(machine.fullName);
        for (const std::string& address : machine.addresses) {
            if (NormalAddress(family, address)) names.Add(address);
        }
        // Looks at the stored forms, so IPv6 loopback is written "[::1]" here, while IsLoopback
        // compares the listen address without brackets.
        const bool hasLoopback = std::any_of(
            names.names_.begin(), names.names_.end(),
            [](const std::string& name) { return name.rfind("127.", 0) == 0 || name == "[::1]"; });
        if (hasLoopback) names.Add("localhost");
        return names;
    }
    names.Add(listen.Host());
    if (IsLoopback(listen)) names.Add("localhost");
    return names;
}

// The order of the tests matters. Brackets or a colon can only mean IPv6, IPv4 is tried next, and
// what remains must be a host name. "Example.COM." becomes "example.com", while "127.0.0.1." fails
// as an address and then as a name, for its last label is all digits.
std::optional<std::string> HostNames::Normal(std::string_view name, bool wildcard) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        const std::optional<std::string> address =
            NormalAddress(AF_INET6, std::string(name.substr(1, name.size() - 2)));
        if (!address) return std::nullopt;
        return "[" + *address + "]";
    }
    if (name.find(':') != std::string_view::npos) {
        const std::optional<std::string> address = NormalAddress(AF_INET6, std::string(name));
        if (!address) return std::nullopt;
        return "[" + *address + "]";
    }
    if (const std::optional<std::string> address = NormalAddress(AF_INET, std::string(name))) return address;
    std::string lower = Lower(name);
    // Only one dot is dropped: "a.." becomes "a." and is refused for its empty last label.
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    const bool isWildcard = lower.rfind("*.", 0) == 0;
    if (isWildcard && !wildcard) return std::nullopt;
    if (!IsHostName(isWildcard ? std::string_view(lower).substr(2) : std::string_view(lower))) {
        return std::nullopt;
    }
    return lower;
}

// A name already in the list also gives true; false means only that the text is not a name.
bool HostNames::Add(std::string_view name) {
    const std::optional<std::string> normal = Normal(name, true);
    if (!normal) return false;
    if (std::find(names_.begin(), names_.end(), *normal) == names_.end()) names_.push_back(*normal);
    return true;
}

bool HostNames::AcceptsName(const std::string& normal) const {
    for (const std::string& name : names_) {
        // For "*.example.com" the last 12 characters must be ".example.com". "a.b.example.com"
        // matches; "example.com", with 11, is too short, and the length test comes first so that
        // the subtraction cannot wrap. "badexample.com" fails for want of the dot.
        if (name == normal) return true;
        // "*.example.com": any name that ends in ".example.com".
        if (name.rfind("*.", 0) == 0 && normal.size() > name.size() - 1 &&
            normal.compare(normal.size() - (name.size() - 1), name.size() - 1, name, 1) == 0) {
            return true;
        }
    }
    return false;
}

bool HostNames::Accepts(std::string_view hostHeader) const {
    std::string_view name = hostHeader;
    std::string_view port;
    if (!name.empty() && name.front() == '[') {
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos) return false;
        // "[::1]:8443" leaves ":8443" here; after the bracket there may be nothing or a colon and
        // a port.
        const std::string_view rest = name.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
            if (!IsPort(port)) return false;
        }
        name = name.substr(0, close + 1);
    } else {
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos) {
            // An IPv6 address goes in brackets; a second colon is never a port.
            port = name.substr(colon + 1);
            if (!IsPort(port)) return false;
            name = name.substr(0, colon);
        }
    }
    // Wildcards are not allowed here, so a header that itself says "*.example.com" is refused,
    // even if that name is in the list.
    const std::optional<std::string> normal = Normal(name);
    return normal && AcceptsName(*normal);
}

std::function<bool(std::string_view)> HostNames::Matcher() const {
    // The copy is taken now: names added later do not reach a matcher already handed out, and it
    // may outlive this object.
    return [names = *this](std::string_view hostHeader) { return names.Accepts(hostHeader); };
}

}  // namespace tav_net
