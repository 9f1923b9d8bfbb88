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
// address. The next Save of a different list replaces the file.
#include <arpa/inet.h>
#include <json/reader.h>
#include <syslog.h>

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

namespace nimbw3 {

struct Engine::Private::Data {
    std::string listPath;
};

struct TAV::Data {
    explicit Data(Engine held) : engine(std::move(held)) {}
    Engine engine;                       // keeps the engine state alive for the object's lifetime
    std::optional<std::string> pending;  // the taken list, already in its file form
};

namespace {

const char kListFile[] = "etc/httpd/trusted_proxies.json";

std::string LockPath(const std::string& listPath) { return listPath + ".lock"; }

bool NeedsEscape(unsigned char byte) { return byte == '"' || byte == '\\' || byte < 0x20; }

void AppendJsonString(const std::string& text, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    // Runs that need no escape (all of a valid item) go in one piece.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (!NeedsEscape(byte)) continue;
        out.append(text, run, i - run);
        run = i + 1;
        if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += '\\';
            out += static_cast<char>(byte);
        }
    }
    out.append(text, run, std::string::npos);
    out += '"';
}

// One item a line, so that the file reads well and diffs well.
std::string SerializeList(const std::vector<std::string>& list) {
    if (list.empty()) return "[]\n";
    size_t size = 4;
    for (const std::string& item : list) size += item.size() + 8;
    std::string out;
    out.reserve(size);
    out += "[\n";
    for (size_t i = 0; i < list.size(); ++i) {
        out += "  ";
        AppendJsonString(list[i], out);
        out += i + 1 < list.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

// True when no array or object opens inside another one. The only shape
// accepted is a flat array, and checking this first keeps a deeply nested
// file from reaching the reader's nesting limit, past which it throws.
bool IsFlat(const std::string& text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > 1) return false;
        } else if (c == ']' || c == '}') {
            if (--depth < 0) return false;
        }
    }
    return true;
}

// The list held in text, or nothing when text is not a JSON array of
// strings that the validator accepts.
std::optional<std::vector<std::string>> ParseList(const std::string& text) {
    if (!IsFlat(text)) return std::nullopt;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return std::nullopt;
    if (!root.isArray()) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(root.size());
    for (const Json::Value& item : root) {
        if (!item.isString()) return std::nullopt;
        list.push_back(item.asString());
        if (!Validator::IsCIDRValid(list.back())) return std::nullopt;
    }
    return list;
}

bool IsIPv6Byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Whether an octet of a dotted-decimal text starts with a zero and goes on:
// some parsers read such an octet as octal, others as decimal.
bool HasLeadingZeroOctet(const char* begin, const char* end) {
    for (const char* p = begin; p + 1 < end; ++p) {
        bool startsOctet = p == begin || p[-1] == '.';
        if (startsOctet && *p == '0' && p[1] >= '0' && p[1] <= '9') return true;
    }
    return false;
}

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A text whose address part holds no ':' is IPv4 or nothing. This reads it
// in one pass, with the same answers as the general path below (inet_pton's
// dotted quad: four decimal octets up to 255, no leading zero, no other
// byte), but without copying the text or calling into the C library: a
// list of a million items is checked three times on its way to the file.
bool IsIPv4CIDRValid(const char* p, const char* end) {
    uint32_t address = 0;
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
    if (p == end) return true;
    if (*p != '/') return false;
    const int prefix = ParsePrefix(p + 1, end, 32);
    if (prefix < 0) return false;
    const uint32_t hostMask = prefix == 0 ? ~uint32_t{0} : (prefix == 32 ? 0 : ~uint32_t{0} >> prefix);
    return (address & hostMask) == 0;
}

}  // namespace

Engine::Private::Private() : data_(new Data{nimb_platform::RootPath(kListFile)}) {}

Engine::Private::~Private() = default;

Engine::Engine(boost::shared_ptr<Private> state) : state_(std::move(state)) {
    if (!state_) throw std::invalid_argument("nimbw3::Engine needs an engine state");
}

Engine::~Engine() = default;

TAV::TAV(Engine engine) : data_(new Data(std::move(engine))) {}

TAV::~TAV() = default;

std::vector<std::string> TAV::GetTrustProxyList() const {
    const std::string& path = data_->engine.state_->data_->listPath;
    std::string content;
    switch (nimb_platform::ReadWholeFile(path, content)) {
        case nimb_platform::ReadResult::Missing:
            return {};
        case nimb_platform::ReadResult::Failed:
            throw std::runtime_error("cannot read the trusted proxy list " + path);
        case nimb_platform::ReadResult::Ok:
            break;
    }
    std::optional<std::vector<std::string>> list = ParseList(content);
    if (!list) {
        syslog(LOG_WARNING, "%s: not a JSON array of valid proxy entries; read as empty", path.c_str());
        return {};
    }
    return std::move(*list);
}

bool TAV::SetTrustProxyList(const std::vector<std::string>& list) {
    // The web server must never be handed a line that it could read as
    // something else, so one refused item refuses the whole list.
    for (const std::string& item : list) {
        if (!Validator::IsCIDRValid(item)) return false;
    }
    data_->pending = SerializeList(list);
    return true;
}

bool TAV::Save() {
    if (!data_->pending) return true;  // nothing taken: storage already holds this state
    const std::string& path = data_->engine.state_->data_->listPath;
    nimb_platform::FileLock lock(LockPath(path));
    if (!lock.IsHeld()) return false;
    nimb_platform::RemoveStaleTemporaries(path);
    return nimb_platform::ReplaceFileAtomically(path, *data_->pending);
}

bool Validator::IsCIDRValid(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // A ':' before the first '/' makes it IPv6; anything else takes the
    // IPv4 path.
    const char* scan = begin;
    while (scan != end && *scan != ':' && *scan != '/') ++scan;
    if (scan == end || *scan == '/') return IsIPv4CIDRValid(begin, end);

    const char* slash = static_cast<const char*>(std::memchr(begin, '/', text.size()));
    const char* addressEnd = slash != nullptr ? slash : end;
    const size_t addressLength = static_cast<size_t>(addressEnd - begin);
    if (addressLength == 0 || addressLength >= INET6_ADDRSTRLEN) return false;

    bool isIPv6 = std::memchr(begin, ':', addressLength) != nullptr;
    // inet_pton reads up to a NUL, so every byte is checked here first: an
    // embedded NUL, a zone id, brackets or blanks never reach it.
    for (const char* p = begin; p < addressEnd; ++p) {
        if (isIPv6 ? !IsIPv6Byte(*p) : !(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    }
    // The dotted-decimal part: all of an IPv4 address, the tail after the
    // last colon of an IPv6 one when that tail holds an IPv4 address.
    const char* dotted = begin;
    if (isIPv6) {
        dotted = addressEnd;
        while (dotted > begin && dotted[-1] != ':') --dotted;
    }
    const size_t dottedLength = static_cast<size_t>(addressEnd - dotted);
    if ((!isIPv6 || std::memchr(dotted, '.', dottedLength) != nullptr) &&
        HasLeadingZeroOctet(dotted, addressEnd)) {
        return false;
    }

    char address[INET6_ADDRSTRLEN];
    std::memcpy(address, begin, addressLength);
    address[addressLength] = '\0';
    unsigned char bytes[16];
    if (inet_pton(isIPv6 ? AF_INET6 : AF_INET, address, bytes) != 1) return false;

    const int bits = isIPv6 ? 128 : 32;
    if (slash == nullptr) return true;
    int prefix = ParsePrefix(slash + 1, end, bits);
    return prefix >= 0 && HostBitsClear(bytes, bits / 8, prefix);
}

}  // namespace nimbw3
