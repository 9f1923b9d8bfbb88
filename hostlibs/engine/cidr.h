// The CIDR grammar of the trusted-proxy list, as a pure function: no I/O.
//
// An item is an IPv4 or IPv6 address as inet_pton reads it (no leading
// zeros in IPv4 parts, no zone id, no brackets, no blanks), optionally
// followed by '/' and a prefix length (plain digits, no leading zero, at
// most 32 or 128) with no bits of the address set beyond the prefix. With a
// prefix, the few that nginx's own address parser cannot read are refused
// too: 255.255.255.255, also as the dotted tail of an IPv6 address, and a
// "::" that ends an IPv6 address standing for one group. The text is read in
// place: no copy, no NUL terminator needed.
#pragma once

#include <string>

namespace nimbw3 {
namespace cidr {

// True when text is one item of the grammar above.
bool IsValid(const std::string& text);

}  // namespace cidr
}  // namespace nimbw3
