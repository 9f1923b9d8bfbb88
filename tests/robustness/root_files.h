// Strict readers of the files the stand-in host keeps under its root, for
// tests that check those files after crashes, concurrent writers and hostile
// values. They accept only what a correct writer produces.
#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace robustness {

// Where the stand-in host keeps its files, relative to its root.
inline constexpr const char* kSettingsFile = "etc/system.conf";
inline constexpr const char* kRuleFile = "etc/csp/IframeWhitelist.json";
inline constexpr const char* kProxiesFile = "etc/httpd/trusted_proxies.json";
inline constexpr const char* kEventsFile = "var/log/events.jsonl";

// The settings file as a correct writer leaves it: every line ends with a
// newline and is either blank, a '#' comment, or key="value" with a key of
// [A-Za-z0-9_.-]+ and a value whose only escapes are \\ \" \n \r \t \xHH and
// that holds no raw control byte.
struct SettingsFile {
    bool valid = false;
    std::string problem;                        // the first line that is not as above
    std::map<std::string, std::string> values;  // unescaped, the last line of a key wins
    std::vector<std::string> keys;              // in file order, repeats included
    std::vector<std::string> otherLines;        // blank and comment lines
};
SettingsFile ReadSettingsFile(const std::string& text);

// The event log: each complete line (ending with a newline) must be a JSON
// object with "id" (a text) and "args" (four texts). A last line without
// its newline is the one tear an append-only log may show after a crash:
// it is reported in tornTail and is not a problem.
struct EventLog {
    bool valid = false;
    std::string problem;
    std::vector<Json::Value> events;
    bool tornTail = false;
};
EventLog ReadEventLog(const std::string& text);

// Parses a whole text as one JSON value, refusing trailing garbage.
bool ParseJsonText(const std::string& text, Json::Value& value, std::string& problem);

// The rule file of the embedding whitelist: {"rule": {"frame-ancestors": [texts]}}.
bool ReadRuleSources(const std::string& text, std::vector<std::string>& sources, std::string& problem);

// The trusted-proxy list file: a JSON array of texts.
bool ReadTextArray(const std::string& text, std::vector<std::string>& items, std::string& problem);

// Every regular file under root, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& root);

// Whether relative names a temporary file that the crash-safe writer makes
// beside the data file dataRelative: ".<name>.tmp-XXXXXX" in the same folder.
bool IsTemporaryOf(const std::string& relative, const std::string& dataRelative);

// A JSON text holding the string bytes exactly as given: raw bytes from 0x80
// up are written as they are (jsoncpp reads them back unchanged), control
// bytes as \u00XX.
std::string JsonQuoted(const std::string& bytes);

// Readable form of arbitrary bytes for failure messages (C escapes, cut long texts).
std::string Printable(const std::string& bytes);

}  // namespace robustness
