#include "platform/engine/list_text.h"

#include <json/reader.h>

#include <cstddef>
#include <memory>

namespace nimbw3 {
namespace list_text {
namespace {

bool NeedsEscape(unsigned char byte) { return byte == '"' || byte == '\\' || byte < 0x20; }

// Appends text as a JSON string: quotes, backslashes and control bytes
// escaped, every other byte as it stands.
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

// True when no array or object opens inside another one. The only shape
// accepted is a flat array, and checking this first keeps a deeply nested
// file from reaching jsoncpp's nesting limit, past which it throws.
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

}  // namespace

std::optional<std::string> WriteList(const std::vector<std::string>& list, ItemCheck check) {
    if (list.empty()) return std::string("[]\n");
    size_t size = 4;
    for (const std::string& item : list) size += item.size() + 8;
    std::string out;
    out.reserve(size);
    out += "[\n";
    for (size_t i = 0; i < list.size(); ++i) {
        if (!check(list[i])) return std::nullopt;
        out += "  ";
        AppendJsonString(list[i], out);
        out += i + 1 < list.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

std::optional<std::vector<std::string>> ReadList(const std::string& text, ItemCheck check) {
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
        if (!check(list.back())) return std::nullopt;
    }
    return list;
}

}  // namespace list_text
}  // namespace nimbw3
