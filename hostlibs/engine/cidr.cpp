#include "hostlibs/engine/cidr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "support/text/hex.h"

namespace nimbw3 {
namespace cidr {
namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// nginx reads a set_real_ip_from value with a prefix through its own address
// parser alone, whose "not an address" answer is the value 255.255.255.255
// (INADDR_NONE): that address, alone or as the dotted tail of an IPv6
// address, is no address to it, and the config fails. (A value without a
// prefix that its parser cannot read goes to getaddrinfo, which reads these
// forms; so those stay accepted.)
constexpr uint32_t kNginxNoAddress = 0xFFFFFFFF;

// The prefix length in text, or -1 unless it is plain decimal digits without
// a leading zero and at most limit. The first byte is checked to be a digit
// because std::from_chars would take a '-'.
int ParsePrefix(const char* begin, const char* end, int limit) {
    if (begin == end || !IsDigit(*begin) || (*begin == '0' && end - begin > 1)) return -1;
    int value = 0;
    const std::from_chars_result parsed = std::from_chars(begin, end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end || value > limit) return -1;
    return value;
}

// Whether every bit of the address beyond the first prefix bits is zero.
bool HostBitsClear(const unsigned char* address, int bytes, int prefix) {
    for (int i = 0; i < bytes; ++i) {
        int keep = prefix - i * 8;
        if (keep >= 8) continue;
        unsigned char mask = keep <= 0 ? 0xFF : static_cast<unsigned char>(0xFF >> keep);
        if ((address[i] & mask) != 0) return false;
    }
    return true;
}

// Reads a dotted quad from p on, up to end or the first byte after it;
// false unless it is four decimal octets up to 255 without a leading zero.
bool ReadDottedQuad(const char*& p, const char* end, uint32_t& address) {
    address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet != 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        const char* start = p;
        unsigned value = 0;
        while (p != end && IsDigit(*p) && p - start < 3)
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        const ptrdiff_t digits = p - start;
        if (digits == 0 || (digits > 1 && *start == '0') || value > 255) return false;
        address = (address << 8) | value;
    }
    return true;
}

// A text whose address part holds no ':' is IPv4 or nothing: a dotted quad
// as inet_pton reads one (four decimal octets up to 255, no leading zero, no
// other byte), optionally '/' and a prefix up to 32. It is read in one pass,
// without copying the text or calling into the C library: a list of a
// million items is checked three times on its way to the file.
bool IsIPv4CIDRValid(const char* p, const char* end) {
    uint32_t address = 0;
    if (!ReadDottedQuad(p, end, address)) return false;
    if (p == end) return true;
    if (*p != '/' || address == kNginxNoAddress) return false;
    const int prefix = ParsePrefix(p + 1, end, 32);
    if (prefix < 0) return false;
    const uint32_t hostMask = prefix == 0 ? ~uint32_t{0} : (prefix == 32 ? 0 : ~uint32_t{0} >> prefix);
    return (address & hostMask) == 0;
}

// Reads an IPv6 address that fills all of [p, end) into bytes, as inet_pton
// reads one: groups of one to four hex digits split by ':', one "::" for a
// run of at least one zero group, and optionally a dotted quad in place of
// the last two groups. Any other byte (a zone id, brackets, blanks, a NUL)
// refuses it. nginxReadsIt tells whether nginx's own parser reads it too
// (see kNginxNoAddress and the "::" at the end below).
bool ReadIPv6(const char* p, const char* end, unsigned char bytes[16], bool& nginxReadsIt) {
    nginxReadsIt = true;
    unsigned char parsed[16] = {};
    int filled = 0;  // bytes of parsed written
    int gap = -1;    // where "::" stands, in bytes; -1 when there is none
    if (p == end) return false;
    if (*p == ':' && (++p == end || *p != ':')) return false;
    const char* token = p;
    int digits = 0;
    unsigned value = 0;
    while (p != end) {
        const char c = *p++;
        const int hex = tav_support::HexDigitValue(c);
        if (hex >= 0) {
            if (digits == 4) return false;
            value = (value << 4) | static_cast<unsigned>(hex);
            ++digits;
            continue;
        }
        if (c == ':') {
            token = p;
            if (digits == 0) {
                if (gap >= 0) return false;
                gap = filled;
                continue;
            }
            if (p == end || filled + 2 > 16) return false;
            parsed[filled++] = static_cast<unsigned char>(value >> 8);
            parsed[filled++] = static_cast<unsigned char>(value & 0xFF);
            digits = 0;
            value = 0;
            continue;
        }
        if (c == '.' && filled + 4 <= 16) {
            const char* quad = token;
            uint32_t address = 0;
            if (!ReadDottedQuad(quad, end, address) || quad != end) return false;
            if (address == kNginxNoAddress) nginxReadsIt = false;
            for (int shift = 24; shift >= 0; shift -= 8)
                parsed[filled++] = static_cast<unsigned char>(address >> shift);
            digits = 0;
            break;
        }
        return false;
    }
    if (digits > 0) {
        if (filled + 2 > 16) return false;
        parsed[filled++] = static_cast<unsigned char>(value >> 8);
        parsed[filled++] = static_cast<unsigned char>(value & 0xFF);
    }
    if (gap >= 0) {
        if (filled == 16) return false;  // "::" must stand for at least one group
        const int tail = filled - gap;
        // nginx's parser refuses a "::" that ends the address and stands for
        // one group ("1:2:3:4:5:6:7::"); "1:2:3:4:5:6:7:0" says the same.
        if (tail == 0 && filled == 14) nginxReadsIt = false;
        std::memmove(parsed + 16 - tail, parsed + gap, static_cast<size_t>(tail));
        std::memset(parsed + gap, 0, static_cast<size_t>(16 - tail - gap));
        filled = 16;
    }
    if (filled != 16) return false;
    std::memcpy(bytes, parsed, 16);
    return true;
}

}  // namespace

bool IsValid(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The first ':', '.' or '/' tells the family. An IPv6 address holds a
    // ':' before any '.', and a dotted quad holds no ':', so a ':' first
    // takes the IPv6 path and anything else the IPv4 one; the other path
    // would refuse the text as well.
    const char* scan = begin;
    while (scan != end && *scan != ':' && *scan != '.' && *scan != '/') ++scan;
    if (scan == end || *scan != ':') return IsIPv4CIDRValid(begin, end);

    // IPv6, read in place: inet_pton would need a NUL-terminated copy.
    const char* slash = static_cast<const char*>(std::memchr(scan, '/', static_cast<size_t>(end - scan)));
    const char* addressEnd = slash != nullptr ? slash : end;
    unsigned char bytes[16];
    bool nginxReadsIt = true;
    if (addressEnd - begin >= INET6_ADDRSTRLEN || !ReadIPv6(begin, addressEnd, bytes, nginxReadsIt))
        return false;
    if (slash == nullptr) return true;
    if (!nginxReadsIt) return false;
    const int prefix = ParsePrefix(slash + 1, end, 128);
    return prefix >= 0 && HostBitsClear(bytes, 16, prefix);
}

}  // namespace cidr
}  // namespace nimbw3
