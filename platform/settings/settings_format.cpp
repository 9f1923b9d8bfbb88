/*
 * Splits a settings text into lines that keep their exact bytes in raw, beside a decoded key and
 * value where the line is an entry, and joins them again. ParseSettings cuts the text and passes
 * each line to MakeLine, which decodes it through ParseEntry and UnescapeSettingsValue.
 * SerializeSettings joins raw alone, so an unedited text comes back byte for byte, lines that are
 * not entries included. An edit must therefore keep raw and value in step, as SetSetting does.
 * Where a key repeats, the last entry counts in lookup, in the map and in editing.
 */
#include "platform/settings/settings_format.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace nimb_platform {
namespace {

bool IsKeyByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads both letter cases, though EscapeSettingsValue writes capitals; -1 marks any other byte and
// must be tested before two digits are combined.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The line ending at the end of a raw line: "\r\n", "\n", "\r" (only at the
// very end of a text) or "" (last line without newline).
std::string LineEnding(const std::string& raw) {
    size_t size = raw.size();
    // The two-byte ending is tested first: otherwise "a=1\r\n" would match on '\n' alone and
    // SetSetting would drop the '\r'.
    if (size >= 2 && raw.compare(size - 2, 2, "\r\n") == 0) return "\r\n";
    if (size >= 1 && (raw.back() == '\n' || raw.back() == '\r')) return std::string(1, raw.back());
    return "";
}

// Where the closing quote of a quoted value starts at quoted[0] lies, skipping
// escaped bytes; npos when it never closes.
size_t ClosingQuote(const std::string& quoted) {
    // Index 0 is the opening quote. In "a\"b" with its quotes, the backslash at 2 skips the quote
    // at 3, and the result is 5.
    for (size_t i = 1; i < quoted.size(); ++i) {
        if (quoted[i] == '\\') {
            ++i;
        } else if (quoted[i] == '"') {
            return i;
        }
    }
    return std::string::npos;
}

// Fills key and value from a line's content (its ending removed). False when
// the content is not an entry.
bool ParseEntry(const std::string& content, std::string& key, std::string& value) {
    // The first '=' splits, so a=b=c has the value b=c. The key is not trimmed: "a =1" is no
    // entry, as a space is not a key byte.
    size_t equals = content.find('=');
    if (equals == std::string::npos) return false;
    key = content.substr(0, equals);
    if (!IsValidSettingsKey(key)) return false;
    std::string rest = content.substr(equals + 1);
    // An unquoted value is taken literally: backslashes stay as they are and trailing blanks
    // belong to it.
    if (rest.empty() || rest[0] != '"') {
        value = rest;
        return true;
    }
    size_t close = ClosingQuote(rest);
    if (close == std::string::npos) return false;
    if (!std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(close) + 1, rest.end(), IsBlank)) {
        return false;
    }
    return UnescapeSettingsValue(rest.substr(1, close - 1), value);
}

SettingsLine MakeLine(std::string content, const std::string& ending) {
    SettingsLine line;
    line.isEntry = ParseEntry(content, line.key, line.value);
    // ParseEntry may have filled the key, or part of the value, before it refused the line.
    if (!line.isEntry) {
        line.key.clear();
        line.value.clear();
    }
    line.raw = std::move(content) + ending;
    return line;
}

}  // namespace

bool IsValidSettingsKey(const std::string& key) {
    // all_of is true for an empty range, so the empty key needs its own test.
    return !key.empty() && std::all_of(key.begin(), key.end(), IsKeyByte);
}

std::string EscapeSettingsValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20; as unsigned they are copied unchanged, so UTF-8 text stays readable.
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    // Two digits in every case, as the reader expects: 0x1B gives 1 and 11,
                    // written \x1B.
                    escaped += "\\x";
                    escaped += kHex[byte >> 4];
                    escaped += kHex[byte & 0x0F];
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

// Undoes EscapeSettingsValue. On false, value holds what was decoded up to the bad byte, so
// callers must discard it.
bool UnescapeSettingsValue(const std::string& escaped, std::string& value) {
    value.clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '"') return false;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i == escaped.size()) return false;
        switch (escaped[i]) {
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
                // i stands on the 'x' and both digits must exist: for \x4 the size is 3 and i + 2
                // is 3, so it is refused.
                if (i + 2 >= escaped.size()) return false;
                int high = HexDigit(escaped[i + 1]);
                int low = HexDigit(escaped[i + 2]);
                if (high < 0 || low < 0) return false;
                value += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

std::string FormatSettingsEntry(const std::string& key, const std::string& value) {
    return key + "=\"" + EscapeSettingsValue(value) + "\"";
}

SettingsLines ParseSettings(const std::string& text) {
    SettingsLines lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        size_t end = newline == std::string::npos ? text.size() : newline;
        std::string content = text.substr(start, end - start);
        std::string ending = newline == std::string::npos ? "" : "\n";
        // The '\r' joins the ending, so that it does not become part of an unquoted value; only
        // one is taken.
        if (!content.empty() && content.back() == '\r') {
            content.pop_back();
            ending.insert(0, "\r");
        }
        lines.push_back(MakeLine(std::move(content), ending));
        start = newline == std::string::npos ? text.size() : newline + 1;
    }
    return lines;
}

std::string SerializeSettings(const SettingsLines& lines) {
    std::string text;
    for (const SettingsLine& line : lines) text += line.raw;
    return text;
}

// The pointer leads into lines and holds only until they change; nullptr means no entry, unlike a
// pointer to an empty value.
const std::string* LookUpSetting(const SettingsLines& lines, const std::string& key) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->isEntry && line->key == key) return &line->value;
    }
    return nullptr;
}

std::map<std::string, std::string> SettingsEntries(const SettingsLines& lines) {
    std::map<std::string, std::string> entries;
    for (const SettingsLine& line : lines) {
        if (line.isEntry) entries[line.key] = line.value;
    }
    return entries;
}

bool SetSetting(SettingsLines& lines, const std::string& key, const std::string& value) {
    if (!IsValidSettingsKey(key)) return false;
    auto isEntryOfKey = [&key](const SettingsLine& line) { return line.isEntry && line.key == key; };
    auto last = std::find_if(lines.rbegin(), lines.rend(), isEntryOfKey);
    if (last != lines.rend()) {
        // The old raw still supplies the ending here. The entry becomes quoted even if it was not
        // before.
        last->raw = FormatSettingsEntry(key, value) + LineEnding(last->raw);
        last->value = value;
        // Earlier duplicates go; the rewritten line stays where the last one stood.
        auto kept = std::prev(last.base());
        // kept is the rewritten line itself, so the range ends just before it. For keys a, b, a it
        // is index 2; index 0 goes and b, a remain.
        lines.erase(std::remove_if(lines.begin(), kept, isEntryOfKey), kept);
        return true;
    }
    // Without this newline the new entry would run on from an unterminated last line.
    if (!lines.empty() && (lines.back().raw.empty() || lines.back().raw.back() != '\n')) {
        lines.back().raw += '\n';
    }
    SettingsLine line;
    line.raw = FormatSettingsEntry(key, value) + "\n";
    line.isEntry = true;
    line.key = key;
    line.value = value;
    lines.push_back(std::move(line));
    return true;
}

}  // namespace nimb_platform
