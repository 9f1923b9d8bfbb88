// The web server's settings engine of the stand-in host. The trusted-proxy
// list lives in etc/httpd/trusted_proxies.json under the root: a JSON array
// of strings in stored order, replaced crash-safe under an flock.
//
// Reading a stored file that is not what Save writes: a missing file means
// nothing is stored. Any other file that is not exactly a JSON array whose
// every item is a string the validator accepts (an empty file, a truncated
// one, another JSON value, a non-string or a refused item) is distrusted as a
// whole and read as the empty list, with a warning in the system log. A list
// that is only partly readable cannot say which proxies the administrator
// meant, and trusting no proxy is the side that cannot let a client forge its
// address. The next Save of a different list replaces the file. A file that
// cannot be read at all (no permission, a symlink, a FIFO, a file in a
// folder's place) is no stored state: reading it throws.
#include <arpa/inet.h>
#include <sys/types.h>
#include <syslog.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/nimbw3.h"
#include "platform/common/file_io.h"
#include "platform/common/root.h"
#include "platform/engine/list_text.h"

namespace nimbw3 {

struct Engine::Private::Data {
    nimb_platform::RootedPath listPath;
};

struct TAV::Data {
    explicit Data(Engine held) : engine(std::move(held)) {}
    Engine engine;                       // keeps the engine state alive for the object's lifetime
    std::optional<std::string> pending;  // the taken list, already in its file form
};

namespace {

const char kListFile[] = "etc/httpd/trusted_proxies.json";
const char kLockFile[] = "etc/httpd/trusted_proxies.json.lock";
// The list is read by the web server, which may run as another user.
const mode_t kNewFileMode = 0644;

// The prefix length in text, or -1 unless it is plain decimal digits without
// a leading zero and at most limit.
int ParsePrefix(const char* begin, const char* end, int limit) {
    if (begin == end || end - begin > 3) return -1;
    if (*begin == '0' && end - begin > 1) return -1;
    int value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
    }
    return value <= limit ? value : -1;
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

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// A text whose address part holds no ':' is IPv4 or nothing. This reads it
// in one pass, with the same answers as the general path below (inet_pton's
// dotted quad: four decimal octets up to 255, no leading zero, no other
// byte), but without copying the text or calling into the C library: a
// list of a million items is checked three times on its way to the file.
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

bool IsIPv4CIDRValid(const char* p, const char* end) {
    uint32_t address = 0;
    if (!ReadDottedQuad(p, end, address)) return false;
    if (p == end) return true;
    if (*p != '/') return false;
    const int prefix = ParsePrefix(p + 1, end, 32);
    if (prefix < 0) return false;
    const uint32_t hostMask = prefix == 0 ? ~uint32_t{0} : (prefix == 32 ? 0 : ~uint32_t{0} >> prefix);
    return (address & hostMask) == 0;
}

// The value of each byte as a hex digit, -1 for any other byte: one load in
// place of three range tests per byte of an IPv6 text.
constexpr std::array<signed char, 256> MakeHexValues() {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c) values[c] = -1;
    for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<signed char>(c - 'A' + 10);
    return values;
}
constexpr std::array<signed char, 256> kHexValues = MakeHexValues();

int HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// Reads an IPv6 address that fills all of [p, end) into bytes, as inet_pton
// reads one: groups of one to four hex digits split by ':', one "::" for a
// run of at least one zero group, and optionally a dotted quad in place of
// the last two groups. Any other byte (a zone id, brackets, blanks, a NUL)
// refuses it.
bool ReadIPv6(const char* p, const char* end, unsigned char bytes[16]) {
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
        const int hex = HexValue(c);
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
        std::memmove(parsed + 16 - tail, parsed + gap, static_cast<size_t>(tail));
        std::memset(parsed + gap, 0, static_cast<size_t>(16 - tail - gap));
        filled = 16;
    }
    if (filled != 16) return false;
    std::memcpy(bytes, parsed, 16);
    return true;
}

}  // namespace

Engine::Private::Private() : data_(new Data{nimb_platform::UnderRoot(kListFile)}) {}

Engine::Private::~Private() = default;

Engine::Engine(boost::shared_ptr<Private> state) : state_(std::move(state)) {
    if (!state_) throw std::invalid_argument("nimbw3::Engine needs an engine state");
}

Engine::~Engine() = default;

TAV::TAV(Engine engine) : data_(new Data(std::move(engine))) {}

TAV::~TAV() = default;

std::vector<std::string> TAV::GetTrustProxyList() const {
    const nimb_platform::RootedPath& path = data_->engine.state_->data_->listPath;
    std::string content;
    int error = 0;
    switch (nimb_platform::ReadWholeFile(path, content, error)) {
        case nimb_platform::ReadResult::Missing:
            return {};
        case nimb_platform::ReadResult::Failed:
            // Only a missing file means nothing is stored: reading an
            // unreadable list as empty would tell the caller a wrong state.
            throw nimb_platform::FileReadError(path, error);
        case nimb_platform::ReadResult::Ok:
            break;
    }
    std::optional<std::vector<std::string>> list = list_text::ReadList(content, &Validator::IsCIDRValid);
    if (!list) {
        syslog(LOG_WARNING, "%s: not a JSON array of valid proxy entries; read as empty",
               path.Display().c_str());
        return {};
    }
    return std::move(*list);
}

bool TAV::SetTrustProxyList(const std::vector<std::string>& list) {
    // The web server must never be handed a line that it could read as
    // something else, so one refused item refuses the whole list.
    std::optional<std::string> text = list_text::WriteList(list, &Validator::IsCIDRValid);
    if (!text) return false;
    data_->pending = std::move(text);
    return true;
}

bool TAV::Save() {
    if (!data_->pending) return true;  // nothing taken: storage already holds this state
    const nimb_platform::RootedPath& path = data_->engine.state_->data_->listPath;
    nimb_platform::FileLock lock(path.Sibling(kLockFile));
    if (!lock.IsHeld()) return false;
    nimb_platform::RemoveStaleTemporaries(path);
    return nimb_platform::ReplaceFileAtomically(path, *data_->pending, kNewFileMode);
}

bool Validator::IsCIDRValid(const std::string& text) {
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
    if (addressEnd - begin >= INET6_ADDRSTRLEN || !ReadIPv6(begin, addressEnd, bytes)) return false;
    if (slash == nullptr) return true;
    const int prefix = ParsePrefix(slash + 1, end, 128);
    return prefix >= 0 && HostBitsClear(bytes, 16, prefix);
}

}  // namespace nimbw3
