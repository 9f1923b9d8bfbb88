// The byte classes of JSON text, one table for every reader and writer of
// it (the quick readers of requests and stored lists, the RFC 8259 check,
// the writers of answers and stored files), and the one writer of a JSON
// string.
#pragma once

#include <array>

#include "support/text/hex.h"

namespace tav_support {

// JSON's four white-space bytes; nothing else (no form feed, no vertical tab).
inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes a JSON string cannot hold as they are: its closing quote, the
// backslash and the control bytes. They end a reader's scan through a string
// and are what a writer escapes; every other byte, 0x7F and above included,
// stands for itself.
constexpr std::array<bool, 256> MakeJsonStringStops() {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}
inline constexpr std::array<bool, 256> kJsonStringStops = MakeJsonStringStops();

inline bool IsJsonStringStop(char c) { return kJsonStringStops[static_cast<unsigned char>(c)]; }

// How a control byte is written: \b, \f, \n, \r and \t by their short forms
// and the rest as \u00XX (jsoncpp's writer does this), or all of them as
// \u00XX.
enum class JsonControlEscapes { kShortForms, kHexOnly };

// Appends [begin, end) to out as a JSON string in quotes, escaping the bytes
// of kJsonStringStops and no other (bytes from 0x80 up are written as they
// are, valid UTF-8 or not). Runs that need no escape go in one piece. Out is
// a std::string or a text sink with operator+=(char), operator+=(const
// char*) and append(begin, end).
template <typename Out>
void AppendJsonString(const char* begin, const char* end, Out& out,
                      JsonControlEscapes controls = JsonControlEscapes::kShortForms) {
    out += '"';
    const char* run = begin;
    for (const char* p = begin; p != end; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (!kJsonStringStops[byte]) continue;
        out.append(run, p);
        run = p + 1;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            continue;
        }
        const char* shortForm = nullptr;
        if (controls == JsonControlEscapes::kShortForms) {
            switch (byte) {
                case '\b':
                    shortForm = "\\b";
                    break;
                case '\f':
                    shortForm = "\\f";
                    break;
                case '\n':
                    shortForm = "\\n";
                    break;
                case '\r':
                    shortForm = "\\r";
                    break;
                case '\t':
                    shortForm = "\\t";
                    break;
                default:
                    break;
            }
        }
        if (shortForm != nullptr) {
            out += shortForm;
        } else {
            AppendHexEscape("\\u00", byte, out);
        }
    }
    out.append(run, end);
    out += '"';
}

}  // namespace tav_support
