// Byte classes of JSON text that the quick reader and the RFC 8259 check
// share.
#pragma once

#include <array>

namespace tav_request {

// JSON's four white-space bytes; nothing else (no form feed, no vertical tab).
inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a scan through a string: its closing quote, a backslash,
// and the control bytes that may not stand in it unescaped.
constexpr std::array<bool, 256> MakeJsonStringStops() {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}
inline constexpr std::array<bool, 256> kJsonStringStops = MakeJsonStringStops();

inline bool IsJsonStringStop(char c) { return kJsonStringStops[static_cast<unsigned char>(c)]; }

}  // namespace tav_request
