// The text format of the system settings file, as pure functions: no I/O, so
// the locked, crash-safe file update stays apart from the parsing.
//
// One setting a line: key="value". Keys are [A-Za-z0-9_.-]+. Inside the
// quotes a backslash escapes: \\ \" \n \r \t, and \xHH for every other control
// byte (0x00-0x1F and 0x7F); every other byte stands as itself. So any byte
// string without a NUL is stored on one line and reads back byte for byte,
// and no value can add or change another key. Readers hand values out as C
// texts, which a NUL would cut short: a value holding a NUL (raw or as
// \x00) makes its line unparsable, and none is ever written.
//
// Reading is lenient, writing is strict:
// - An unquoted key=value is an entry too; its value is the rest of the line.
// - A quoted value must close with an unescaped quote, followed at most by
//   blanks (spaces, tabs). A bad escape (\q, \x4, a lone \ at the end) or a
//   missing closing quote makes the line unparsable. On reading, \xHH takes
//   either case of hex and any byte; raw bytes inside the quotes stand as
//   themselves.
// - Nothing may stand before the key or between the key and '='.
// - Blank lines, '#' comments and unparsable lines are raw lines: ignored for
//   reads, kept byte for byte on rewrite.
// - Lines end at '\n'. A '\r' just before it (CRLF), or at the very end of the
//   text, belongs to the line ending, not to the value. The last line may lack
//   a newline.
// - A UTF-8 byte order mark at the start of the text is no part of the first
//   line: it is kept as a raw line of its own, without a line ending.
// - Where a key stands on several lines, the last one wins.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimb_platform {

// One line of the file. raw holds its bytes exactly as read, line ending
// included, so serializing the lines gives back the text unchanged.
struct SettingsLine {
    std::string raw;
    bool isEntry = false;  // false: blank, comment or unparsable
    std::string key;       // entries only
    std::string value;     // entries only, unescaped
};

using SettingsLines = std::vector<SettingsLine>;

// The key and unescaped value of one entry line.
struct SettingsEntry {
    std::string key;
    std::string value;
};

// Every key with the value of its last entry, for reads.
using SettingsMap = std::unordered_map<std::string, std::string>;

// True when key is non-empty and made of [A-Za-z0-9_.-] only.
bool IsValidSettingsKey(const std::string& key);

// key="escaped value", without a line ending.
std::string FormatSettingsEntry(const std::string& key, const std::string& value);

// The entry that a line's content [begin, end), its line ending removed,
// holds; nothing for a blank, comment or unparsable line. Both ways of
// reading a text below go through it, so the line rules exist once.
std::optional<SettingsEntry> ParseSettingLine(const char* begin, const char* end);

// Splits text into its lines; an empty text has none.
SettingsLines ParseSettings(const std::string& text);

// Every key of text with the value of its last entry, read in one pass that
// keeps no lines: for readers, which need no rewrite. Gives each key the
// value of its last entry among the lines ParseSettings makes of text.
SettingsMap ReadSettings(const std::string& text);

// The lines joined back into the file's text.
std::string SerializeSettings(const SettingsLines& lines);

// Stores value under key: the last entry of key is rewritten in place (its
// line ending kept), earlier entries of key are dropped, and when key has no
// entry a line is appended (a newline is first added to a last line that
// lacks one, other than a lone byte order mark). Every other line stays byte
// for byte. Returns false, changing nothing, when the key is not valid or the
// value holds a NUL.
bool SetSetting(SettingsLines& lines, const std::string& key, std::string value);

}  // namespace nimb_platform
