/*
 * Turns the text of the host's files into plain values and refuses whatever departs from the exact
 * form a writer leaves, so that a half-written or badly escaped file shows up as a problem instead
 * of being read leniently. The line readers walk the text newline by newline and stop at the first
 * bad line, while the JSON readers share one strict parse and then check the shape. Problem texts
 * that quote file content pass it through Printable, which keeps them short and free of raw bytes.
 * Results are complete only when valid is set or true is returned.
 */
#include "tests/robustness/root_files.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "hostlibs/settings/settings_format.h"

namespace robustness {
namespace {

// DEL (0x7F) lies above the printable range, so it needs a test of its own beside the bytes below
// 0x20.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A line is an entry only when it reads as one and is exactly the text the
// writer formats for that key and value: escapes as the writer makes them,
// no raw control byte, nothing around the quotes.
bool ParseEntry(const std::string& line, std::string& key, std::string& value, std::string& why) {
    const std::optional<nimb_platform::SettingsEntry> entry =
        nimb_platform::ParseSettingLine(line.data(), line.data() + line.size());
    if (!entry) {
        why = "not a key=\"value\" line";
        return false;
    }
    // Formatting the parsed pair again and comparing it with the line catches whatever the parser
    // tolerates but the writer would not produce, such as another spelling of the same escape.
    if (nimb_platform::FormatSettingsEntry(entry->key, entry->value) != line) {
        why = "not as the writer formats it";
        return false;
    }
    // The outputs are touched only on success; on failure only why is set.
    key = entry->key;
    value = entry->value;
    return true;
}

}  // namespace

SettingsFile ReadSettingsFile(const std::string& text) {
    SettingsFile file;
    // With this check done first, each find in the loop below meets a newline, so newline is never
    // npos there. An empty text passes and ends as a valid file without entries.
    if (!text.empty() && text.back() != '\n') {
        file.problem = "the last line has no newline";
        return file;
    }
    size_t start = 0;
    size_t number = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        std::string line = text.substr(start, newline - start);
        start = newline + 1;
        ++number;
        // The empty test must come first, since a blank line has no character to compare with '#'.
        if (line.empty() || line[0] == '#') {
            file.otherLines.push_back(line);
            continue;
        }
        std::string key, value, why;
        if (!ParseEntry(line, key, value, why)) {
            file.problem = "line " + std::to_string(number) + " (" + why + "): " + Printable(line);
            return file;
        }
        // A repeated key is kept twice here but once in values: a="1" followed by a="2" gives keys
        // {a, a} and values {a: 2}, which lets a test detect duplicates.
        file.keys.push_back(key);
        file.values[key] = value;
    }
    // Set only after the last line, so a file refused midway stays invalid although its earlier
    // entries are already filled in.
    file.valid = true;
    return file;
}

bool ParseJsonText(const std::string& text, Json::Value& value, std::string& problem) {
    Json::CharReaderBuilder builder;
    // By default jsoncpp stops after the first value and lets the last of two equal keys win;
    // these two settings turn both cases into errors.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    problem.clear();
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &problem)) {
        if (problem.empty()) problem = "not JSON";
        return false;
    }
    return true;
}

EventLog ReadEventLog(const std::string& text) {
    EventLog log;
    size_t start = 0;
    size_t number = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            // Only the unfinished last piece is set aside; the events before it are kept and the
            // log can still be valid.
            log.tornTail = true;
            break;
        }
        std::string line = text.substr(start, newline - start);
        start = newline + 1;
        ++number;
        Json::Value event;
        std::string problem;
        // The order matters: isObject must hold before a member is looked up by name, because
        // jsoncpp throws for that on an array or a text. A missing member reads as null and so
        // fails its type test.
        bool ok = ParseJsonText(line, event, problem) && event.isObject() && event["id"].isString() &&
                  event["args"].isArray() && event["args"].size() == 4;
        for (Json::ArrayIndex i = 0; ok && i < event["args"].size(); ++i) ok = event["args"][i].isString();
        if (!ok) {
            log.problem = "line " + std::to_string(number) + " is no event: " + Printable(line);
            return log;
        }
        log.events.push_back(event);
    }
    log.valid = true;
    return log;
}

bool ReadRuleSources(const std::string& text, std::vector<std::string>& sources, std::string& problem) {
    Json::Value rule;
    if (!ParseJsonText(text, rule, problem)) return false;
    // The size tests refuse extra members at both levels, and the short circuit keeps the inner
    // lookups from running on a value that is not an object.
    if (!rule.isObject() || rule.size() != 1 || !rule["rule"].isObject() || rule["rule"].size() != 1 ||
        !rule["rule"]["frame-ancestors"].isArray()) {
        problem = "not {\"rule\": {\"frame-ancestors\": [...]}}";
        return false;
    }
    // Cleared only once the shape is right. A bad item further on leaves the earlier ones in
    // sources, so the list counts only when true is returned.
    sources.clear();
    for (const Json::Value& source : rule["rule"]["frame-ancestors"]) {
        if (!source.isString()) {
            problem = "a source that is not a text";
            return false;
        }
        sources.push_back(source.asString());
    }
    return true;
}

bool ReadTextArray(const std::string& text, std::vector<std::string>& items, std::string& problem) {
    Json::Value array;
    if (!ParseJsonText(text, array, problem)) return false;
    if (!array.isArray()) {
        problem = "not a JSON array";
        return false;
    }
    items.clear();
    for (const Json::Value& item : array) {
        if (!item.isString()) {
            problem = "an item that is not a text";
            return false;
        }
        items.push_back(item.asString());
    }
    return true;
}

std::vector<std::string> FilesUnder(const std::string& root) {
    std::vector<std::string> files;
    std::error_code error;
    // The error_code form reports a missing root by ending the walk, which gives an empty list and
    // no exception.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), root).string());
    }
    // Directory order is unspecified; sorting makes two listings comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// For "etc/system.conf" the folder is "etc/" and the prefix "etc/.system.conf.tmp-" of 21
// characters, so a match has exactly 27. The last six may be any characters.
bool IsTemporaryOf(const std::string& relative, const std::string& dataRelative) {
    size_t slash = dataRelative.rfind('/');
    std::string folder = slash == std::string::npos ? "" : dataRelative.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? dataRelative : dataRelative.substr(slash + 1);
    std::string prefix = folder + "." + name + ".tmp-";
    return relative.size() == prefix.size() + 6 && relative.compare(0, prefix.size(), prefix) == 0;
}

std::string JsonQuoted(const std::string& bytes) {
    std::string out = "\"";
    // Taking the bytes as unsigned keeps those from 0x80 up from turning negative and being
    // mistaken for control bytes.
    for (unsigned char c : bytes) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (IsControl(c)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Printable(const std::string& bytes) {
    std::string out;
    // The limit counts input bytes, so the output can be longer: 160 control bytes print as 640
    // characters. The full size is added only when something was cut.
    for (size_t i = 0; i < bytes.size() && i < 160; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // A backslash is doubled so that the four characters \x0a in the text cannot be confused
        // with the byte 0x0a.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    if (bytes.size() > 160) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace robustness
