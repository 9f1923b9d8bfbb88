#include "hostlibs/settings/settings_format.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "support/text/hex.h"

namespace nimb_platform {
namespace {

// Which bytes may stand in a key, looked up by byte: the key check runs on
// every line read.
struct KeyBytes {
    bool allowed[256] = {};
    KeyBytes() {
        for (unsigned char c = 0;; ++c) {
            allowed[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '.' || c == '-';
            if (c == 255) break;
        }
    }
};
const KeyBytes kKeyBytes;

bool IsKeyByte(char c) { return kKeyBytes.allowed[static_cast<unsigned char>(c)]; }

// A pointer to the first c in [begin, end), or null.
const char* Find(const char* begin, const char* end, char c) {
    return static_cast<const char*>(std::memchr(begin, c, static_cast<size_t>(end - begin)));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HoldsNul(const std::string& value) { return value.find('\0') != std::string::npos; }

const char kByteOrderMark[] = "\xEF\xBB\xBF";
const size_t kByteOrderMarkSize = 3;

// The size of a UTF-8 byte order mark at the start of text, or 0.
size_t LeadingByteOrderMark(const std::string& text) {
    return text.compare(0, kByteOrderMarkSize, kByteOrderMark) == 0 ? kByteOrderMarkSize : 0;
}

// The line ending at the end of a raw line: "\r\n", "\n", "\r" (only at the
// very end of a text) or "" (last line without newline).
std::string LineEnding(const std::string& raw) {
    size_t size = raw.size();
    if (size >= 2 && raw.compare(size - 2, 2, "\r\n") == 0) return "\r\n";
    if (size >= 1 && (raw.back() == '\n' || raw.back() == '\r')) return std::string(1, raw.back());
    return "";
}

// Decodes the escape whose backslash stands just before at, appending its
// byte to value and moving at past it. False on a bad or cut-off escape.
bool DecodeEscape(const char*& at, const char* end, std::string& value) {
    if (at == end) return false;
    switch (*at) {
        case '\\':
            value += '\\';
            break;
        case '"':
            value += '"';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'x': {
            if (end - at < 3) return false;
            const int high = tav_support::HexDigitValue(at[1]);
            const int low = tav_support::HexDigitValue(at[2]);
            if (high < 0 || low < 0) return false;
            value += static_cast<char>(high * 16 + low);
            at += 2;
            break;
        }
        default:
            return false;
    }
    ++at;
    return true;
}

// Appends value to out, escaped for use between the quotes. Runs of bytes
// that need no escape (all of a typical value) go in one piece.
void AppendEscaped(const std::string& value, std::string& out) {
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte != 0x7F && byte != '\\' && byte != '"') continue;
        out.append(value, run, i - run);
        run = i + 1;
        switch (byte) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                tav_support::AppendHexEscape("\\x", byte, out, tav_support::HexCase::kUpper);
        }
    }
    out.append(value, run, std::string::npos);
}

// Reads a quoted value from just after its opening quote to the line's end:
// it must close with an unescaped quote followed by blanks only. Runs without
// escapes are appended whole.
bool ReadQuotedValue(const char* at, const char* end, std::string& value) {
    value.clear();
    for (;;) {
        const char* quote = Find(at, end, '"');
        if (quote == nullptr) return false;
        const char* backslash = Find(at, quote, '\\');
        if (backslash == nullptr) {
            value.append(at, quote);
            return std::all_of(quote + 1, end, IsBlank);
        }
        value.append(at, backslash);
        at = backslash + 1;
        if (!DecodeEscape(at, end, value)) return false;
    }
}

// Calls onLine(begin, contentEnd, lineEnd) for each line of text after
// from, in order. Lines end at '\n'; a '\r' just before it, or at the very
// end of the text, belongs to the line ending, so contentEnd stands before it.
template <typename OnLine>
void ForEachLine(const std::string& text, size_t from, OnLine onLine) {
    const char* begin = text.data() + from;
    const char* const textEnd = text.data() + text.size();
    while (begin != textEnd) {
        const char* newline = Find(begin, textEnd, '\n');
        const char* contentEnd = newline != nullptr ? newline : textEnd;
        const char* lineEnd = newline != nullptr ? newline + 1 : textEnd;
        if (contentEnd != begin && contentEnd[-1] == '\r') --contentEnd;
        onLine(begin, contentEnd, lineEnd);
        begin = lineEnd;
    }
}

// An upper bound of the number of lines in text, to size a map once.
size_t LineCountBound(const std::string& text) {
    size_t lines = 1;
    const char* at = text.data();
    const char* const end = at + text.size();
    while ((at = Find(at, end, '\n')) != nullptr) {
        ++lines;
        ++at;
    }
    return lines;
}

}  // namespace

bool IsValidSettingsKey(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), IsKeyByte);
}

std::string FormatSettingsEntry(const std::string& key, const std::string& value) {
    // Written into one text sized for the usual case (no escapes, and room
    // for the line's ending), so a long value is neither copied nor grown.
    std::string entry;
    entry.reserve(key.size() + value.size() + 5);
    entry += key;
    entry += "=\"";
    AppendEscaped(value, entry);
    entry += '"';
    return entry;
}

std::optional<SettingsEntry> ParseSettingLine(const char* begin, const char* end) {
    const char* equals = Find(begin, end, '=');
    if (equals == nullptr || equals == begin) return std::nullopt;
    for (const char* at = begin; at != equals; ++at) {
        if (!IsKeyByte(*at)) return std::nullopt;
    }
    SettingsEntry entry;
    const char* rest = equals + 1;
    if (rest == end || *rest != '"') {
        entry.value.assign(rest, end);
    } else if (!ReadQuotedValue(rest + 1, end, entry.value)) {
        return std::nullopt;
    }
    // Readers hand values out as C texts, which a NUL would cut short.
    if (HoldsNul(entry.value)) return std::nullopt;
    entry.key.assign(begin, equals);
    return entry;
}

SettingsLines ParseSettings(const std::string& text) {
    SettingsLines lines;
    // A byte order mark stands as a line of its own, without a line ending:
    // it is kept on rewrite and is no part of the first key.
    const size_t mark = LeadingByteOrderMark(text);
    if (mark != 0) {
        SettingsLine line;
        line.raw.assign(text, 0, mark);
        lines.push_back(std::move(line));
    }
    ForEachLine(text, mark, [&lines](const char* begin, const char* contentEnd, const char* lineEnd) {
        SettingsLine line;
        line.raw.assign(begin, lineEnd);
        if (std::optional<SettingsEntry> entry = ParseSettingLine(begin, contentEnd)) {
            line.isEntry = true;
            line.key = std::move(entry->key);
            line.value = std::move(entry->value);
        }
        lines.push_back(std::move(line));
    });
    return lines;
}

SettingsMap ReadSettings(const std::string& text) {
    SettingsMap entries;
    entries.reserve(LineCountBound(text));
    ForEachLine(text, LeadingByteOrderMark(text),
                [&entries](const char* begin, const char* contentEnd, const char*) {
                    // A later entry of a key replaces the earlier one: the last wins.
                    if (std::optional<SettingsEntry> entry = ParseSettingLine(begin, contentEnd)) {
                        entries.insert_or_assign(std::move(entry->key), std::move(entry->value));
                    }
                });
    return entries;
}

std::string SerializeSettings(const SettingsLines& lines) {
    size_t size = 0;
    for (const SettingsLine& line : lines) size += line.raw.size();
    std::string text;
    text.reserve(size);  // a long value is not grown and copied on the way
    for (const SettingsLine& line : lines) text += line.raw;
    return text;
}

bool SetSetting(SettingsLines& lines, const std::string& key, std::string value) {
    if (!IsValidSettingsKey(key) || HoldsNul(value)) return false;
    auto isEntryOfKey = [&key](const SettingsLine& line) { return line.isEntry && line.key == key; };
    auto last = std::find_if(lines.rbegin(), lines.rend(), isEntryOfKey);
    if (last != lines.rend()) {
        std::string raw = FormatSettingsEntry(key, value);
        raw += LineEnding(last->raw);
        last->raw = std::move(raw);
        last->value = std::move(value);
        // Earlier duplicates go; the rewritten line stays where the last one stood.
        auto kept = std::prev(last.base());
        lines.erase(std::remove_if(lines.begin(), kept, isEntryOfKey), kept);
        return true;
    }
    // A last line without its newline gets one, unless it is the byte order
    // mark of a file that holds nothing else.
    if (!lines.empty() && (lines.back().raw.empty() || lines.back().raw.back() != '\n') &&
        !(lines.size() == 1 && lines.back().raw == kByteOrderMark)) {
        lines.back().raw += '\n';
    }
    SettingsLine line;
    line.raw = FormatSettingsEntry(key, value);
    line.raw += '\n';
    line.isEntry = true;
    line.key = key;
    line.value = std::move(value);
    lines.push_back(std::move(line));
    return true;
}

}  // namespace nimb_platform
