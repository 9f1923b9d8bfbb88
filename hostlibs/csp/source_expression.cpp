#include "hostlibs/csp/source_expression.h"

#include <charconv>
#include <string_view>
#include <system_error>

namespace csp_grammar {
namespace {

// The parts of a source are read as views of it: a long whitelist is checked
// without a copy of each part.
using Text = std::string_view;

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHostChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '-'; }

// Printable ASCII without the blank: anything else could end the source, or
// make browsers drop the whole directive.
bool IsPrintableAscii(Text text) {
    for (unsigned char byte : text) {
        if (byte < 0x21 || byte > 0x7e) return false;
    }
    return true;
}

bool EqualsIgnoringAsciiCase(Text text, const char* lowerCase) {
    size_t index = 0;
    for (; lowerCase[index] != '\0'; ++index) {
        if (index >= text.size()) return false;
        char c = text[index];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[index]) return false;
    }
    return index == text.size();
}

bool IsScheme(Text text) {
    if (text.empty() || !IsAlpha(text[0])) return false;
    for (char c : text) {
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// "*", or ["*."] label *("." label).
bool IsHost(Text host) {
    if (host == "*") return true;
    size_t start = host.substr(0, 2) == "*." ? 2 : 0;
    if (start == host.size()) return false;
    size_t labelLength = 0;
    for (size_t index = start; index < host.size(); ++index) {
        char c = host[index];
        if (c == '.') {
            if (labelLength == 0) return false;
            labelLength = 0;
        } else if (IsHostChar(c)) {
            ++labelLength;
        } else {
            return false;
        }
    }
    return labelLength != 0;
}

// "*", or digits with a value of 1 to 65535 (std::from_chars takes no sign
// for an unsigned number).
bool IsPort(Text port) {
    if (port == "*") return true;
    const char* end = port.data() + port.size();
    unsigned long value = 0;
    const std::from_chars_result parsed = std::from_chars(port.data(), end, value);
    return parsed.ec == std::errc() && parsed.ptr == end && value >= 1 && value <= 65535;
}

// [scheme "://"] host [":" port], with no path, whose host names a site:
// a host of "*" alone matches every host, so it names none.
bool IsHostSource(Text source) {
    Text rest = source;
    size_t schemeEnd = source.find("://");
    if (schemeEnd != Text::npos) {
        if (!IsScheme(source.substr(0, schemeEnd))) return false;
        rest = source.substr(schemeEnd + 3);
    }
    size_t colon = rest.find(':');
    const Text host = rest.substr(0, colon);
    if (host == "*" || !IsHost(host)) return false;
    return colon == Text::npos || IsPort(rest.substr(colon + 1));
}

}  // namespace

bool IsAncestorSource(const std::string& text) {
    const Text source = text;
    if (!IsPrintableAscii(source)) return false;
    if (EqualsIgnoringAsciiCase(source, "'self'")) return true;
    // A scheme-source ("https:") lets every site of the scheme frame the
    // interface: it names no site, so it is no whitelist entry.
    if (!source.empty() && source.back() == ':' && IsScheme(source.substr(0, source.size() - 1))) {
        return false;
    }
    return IsHostSource(source);
}

}  // namespace csp_grammar
