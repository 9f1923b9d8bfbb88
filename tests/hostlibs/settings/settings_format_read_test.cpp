// The one-pass reader of a settings text gives every key the value the full
// line model gives it: on a table of the line rules and on many generated and
// byte-mutated texts (duplicates, broken lines, escapes, CRLF, no last newline).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hostlibs/settings/settings_format.h"

namespace {

using nimb_platform::ParseSettings;
using nimb_platform::ReadSettings;
using nimb_platform::SettingsLine;
using nimb_platform::SettingsLines;
using nimb_platform::SettingsMap;

// Compares the map from ReadSettings with an expected one obtained in two ways. The table has its
// maps written out by hand, so a mistake shared by both readers still shows. Generated and large
// texts have no such answer, so theirs is built from the lines of ParseSettings, with later
// entries replacing earlier ones. The generator draws everything from one seeded engine, so a run
// of the same program meets the same texts in the same order.
struct ReadCase {
    const char* name;
    std::string text;
    SettingsMap expected;
};

TEST(SettingsReadTest, TheLineRulesGiveTheExpectedValues) {
    // In the row of skipped lines each line breaks one rule: nothing on it, a comment mark, a
    // blank before the key, a blank before the equals sign, no key, text after the closing quote,
    // an unknown escape, no closing quote, no equals sign. In the row with NULs, "b" and "c" have
    // no earlier line to fall back on and so are missing altogether.
    const std::vector<ReadCase> cases = {
        {"empty text", "", {}},
        {"quoted with escapes", "a=\"x\\\"y\\\\z\\n\\t\\x41\\x7f\"\n", {{"a", "x\"y\\z\n\tA\x7f"}}},
        {"unquoted keeps the rest of the line", "a=b=c \"d\n", {{"a", "b=c \"d"}}},
        {"empty unquoted value", "a=\n", {{"a", ""}}},
        {"blanks after the closing quote", "a=\"v\" \t\n", {{"a", "v"}}},
        {"blank, comment and broken lines are skipped",
         "\n# a=\"1\"\n a=\"2\"\nb =\"3\"\n=\"4\"\nc=\"5\" x\nd=\"\\q\"\ne=\"open\nf\n",
         {}},
        {"the last duplicate wins", "a=\"1\"\nb=\"x\"\na=\"2\"\n", {{"a", "2"}, {"b", "x"}}},
        {"a broken later duplicate does not win", "a=\"1\"\na=\"broken\na=\"\\x4\"\n", {{"a", "1"}}},
        {"CRLF belongs to the line ending", "a=\"1\"\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"a CR at the very end belongs to the line ending", "a=2\r", {{"a", "2"}}},
        {"only one CR is taken off", "a=2\r\r\n", {{"a", "2\r"}}},
        {"a CR inside a line stays", "a=x\ry\n", {{"a", "x\ry"}}},
        {"no final newline", "a=\"1\"\nb=\"2\"", {{"a", "1"}, {"b", "2"}}},
        {"a key is case-sensitive", "a=1\nA=2\n", {{"a", "1"}, {"A", "2"}}},
        {"a leading byte order mark is no part of the first key",
         "\xEF\xBB\xBF"
         "a=\"1\"\nb=2\n",
         {{"a", "1"}, {"b", "2"}}},
        {"a byte order mark after the start is",
         "a=1\n\xEF\xBB\xBF"
         "b=2\n\xEF\xBB\xBF\xEF\xBB\xBF",
         {{"a", "1"}}},
        {"a value holding a NUL does not parse, so an earlier line wins",
         "a=\"1\"\na=\"x\\x00y\"\nb=\"x" + std::string(1, '\0') + "y\"\nc=x" + std::string(1, '\0') + "\n",
         {{"a", "1"}}},
    };
    // A failing row does not end the loop, so one run shows every row that is wrong.
    for (const ReadCase& c : cases) {
        EXPECT_EQ(ReadSettings(c.text), c.expected) << c.name;
    }
}

// Deterministic texts from a seed: lines drawn from pieces that hit every
// rule, then bytes inserted, deleted and replaced with ones the format cares
// about.
class SettingsTextGenerator {
public:
    explicit SettingsTextGenerator(std::uint32_t seed) : random_(seed) {}

    // One text in eight starts with a byte order mark, followed by 0 to 11 lines. The 0 to 3
    // mutations come last, on the joined text, so they can also hit a line ending or the mark.
    std::string Text() {
        std::string text = Below(8) == 0 ? "\xEF\xBB\xBF" : "";
        std::size_t lines = Below(12);
        // Only the last line may go without an ending; anywhere else that would merely join two
        // lines.
        for (std::size_t i = 0; i < lines; ++i) text += Line() + Ending(i + 1 == lines);
        std::size_t mutations = Below(4);
        for (std::size_t i = 0; i < mutations; ++i) Mutate(text);
        return text;
    }

private:
    // The bound must be above zero. The remainder is taken directly because the standard fixes the
    // numbers of std::mt19937 but not those its distributions make from them.
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(random_() % bound); }

    template <typename T>
    const T& Pick(const std::vector<T>& choices) {
        // The result refers into the list passed in, which must not be empty and must outlive the
        // use; the callers pass static lists.
        return choices[Below(choices.size())];
    }

    std::string Line() {
        // A few keys only, so duplicates are common.
        static const std::vector<std::string> keys = {"a",   "b", "tav.timeout", "Key_1-x",
                                                      "a b", "",  "k\xC3\xA9"};
        // Some of these parse and some do not. In "lone\" the backslash takes the only closing
        // quote, so the value stays open; the one that starts with a blank before its quote counts
        // as unquoted and keeps both quotes.
        static const std::vector<std::string> values = {
            "\"plain\"",
            "\"\"",
            "\"esc\\\"aped\\\\\"",
            "\"\\n\\r\\t\"",
            "\"\\x41\\x7F\\x0a\"",
            "\"\\q\"",
            "\"\\x4\"",
            "\"\\xZZ\"",
            "\"lone\\\"",
            "\"open",
            "\"v\" \t",
            "\"v\" x",
            "unquoted",
            "",
            "with=equals",
            "\"a\"\"b\"",
            " \"lead\"",
            "\"\\",
            "\"caf\xC3\xA9\"",
            "\"nul \\x00 escaped\"",
        };
        // Four draws in ten give an empty line, a comment or a misplaced blank; the other six give
        // a plain key and value.
        switch (Below(10)) {
            case 0:
                return "";
            case 1:
                return "# " + Pick(keys) + "=" + Pick(values);
            case 2:
                return " " + Pick(keys) + "=" + Pick(values);
            case 3:
                return Pick(keys) + " =" + Pick(values);
            default:
                return Pick(keys) + "=" + Pick(values);
        }
    }

    std::string Ending(bool last) {
        // The newline is listed twice to come up in two draws of five. A lone CR does not end a
        // line, so what follows it becomes part of the same line.
        static const std::vector<std::string> endings = {"\n", "\n", "\r\n", "\r\r\n", "\r"};
        if (last && Below(3) == 0) return "";
        return Pick(endings);
    }

    void Mutate(std::string& text) {
        // The NUL is added separately because a string made from a literal stops at the first one.
        static const std::string bytes = std::string("\"\\=\r\n \tx#4aZ\xFF") + std::string(1, '\0');
        char byte = bytes[Below(bytes.size())];
        // The position may be one past the last byte. Inserting there appends, while erasing and
        // replacing must check for it; on an empty text only an insertion has an effect.
        std::size_t at = Below(text.size() + 1);
        switch (Below(3)) {
            case 0:
                text.insert(at, 1, byte);
                break;
            case 1:
                if (at < text.size()) text.erase(at, 1);
                break;
            default:
                if (at < text.size()) text[at] = byte;
        }
    }

    std::mt19937 random_;
};

// Checks the reader against the line model: the same keys, and for each the
// value of its last entry among the lines.
void ExpectReadMatchesLineModel(const std::string& text) {
    const SettingsLines lines = ParseSettings(text);
    const SettingsMap read = ReadSettings(text);
    SettingsMap modelled;
    for (const SettingsLine& line : lines) {
        if (line.isEntry) modelled[line.key] = line.value;  // a later entry replaces an earlier one
    }
    // Comparing whole maps also catches a key that only one of the two found.
    EXPECT_EQ(read, modelled) << testing::PrintToString(text);
}

TEST(SettingsReadTest, GeneratedAndMutatedTextsReadAsTheLineModelReadsThem) {
    SettingsTextGenerator generator(20240611u);
    for (int i = 0; i < 50000; ++i) {
        ExpectReadMatchesLineModel(generator.Text());
        // Stops at the first text that differs, as one fault could otherwise print thousands of
        // them.
        if (testing::Test::HasFailure()) return;
    }
}

TEST(SettingsReadTest, ALargeFileWithDuplicatesReadsAsTheLineModelReadsIt) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        // The keys filler.0 to filler.999 come twice and the later line wins: filler.0 is written
        // at 0 and 2000 and ends as value "2000" A.
        std::string key = "filler." + std::to_string(i % 2000);
        text += key + "=\"value \\\"" + std::to_string(i) + "\\\" \\x41\"\r\n";
        // The broken line follows a good one for the same key and must not replace it.
        if (i % 7 == 0) text += key + "=\"broken\n";
        if (i % 11 == 0) text += "# comment " + std::to_string(i) + "\n";
    }
    text += "last=unterminated-line";
    ExpectReadMatchesLineModel(text);
    // 2000 filler keys and "last" make 2001. The comparison above would still pass if both readers
    // lost the same key; this count would not.
    EXPECT_EQ(ReadSettings(text).size(), 2001u);
}

}  // namespace
