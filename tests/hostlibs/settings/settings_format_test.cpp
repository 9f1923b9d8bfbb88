// The settings-file format on its own, without files: every byte string
// survives escaping, no value can reach another key, and a rewrite changes
// the one key it sets while every other line keeps its bytes.
#include "hostlibs/settings/settings_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using nimb_platform::FormatSettingsEntry;
using nimb_platform::ParseSettingLine;
using nimb_platform::ParseSettings;
using nimb_platform::ReadSettings;
using nimb_platform::SerializeSettings;
using nimb_platform::SetSetting;
using nimb_platform::SettingsEntry;
using nimb_platform::SettingsLines;
using nimb_platform::SettingsMap;

// Works on texts in memory in the order a rewrite takes: ParseSettings splits a text into lines
// that keep their raw bytes, SetSetting changes that list, and SerializeSettings joins it into a
// text again. Most rewrites are then parsed once more, because what counts is what the next reader
// finds and not what the list holds. Stored values are looked up through LastValue on the lines,
// through the map from ReadSettings, or both, which must agree. Awkward values and broken lines
// run through most of the tables, as they are what a rewrite could damage.
std::string AllBytes() {
    std::string bytes;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

const std::string kByteOrderMark = "\xEF\xBB\xBF";
// Built from a count and a byte, since a string made from the literal "\0" would be empty.
const std::string kNul(1, '\0');

// The value of the last entry of key among lines, or null when none has it.
const std::string* LastValue(const SettingsLines& lines, const std::string& key) {
    // Going backwards, the first match is the entry that wins. Lines that did not parse are passed
    // over, so a broken later duplicate does not hide a good earlier one. The pointer returned
    // leads into lines and holds only while that list lives unchanged.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->isEntry && line->key == key) return &line->value;
    }
    return nullptr;
}

// Values that a naive format would mangle, plus every single byte but NUL,
// which no stored value holds (readers hand values out as C texts).
std::vector<std::string> AwkwardValues() {
    // Among these, \x41 is four plain characters that must come back as four and not as the letter
    // A, which works only if the backslash itself is escaped.
    std::vector<std::string> values = {
        "",
        "plain",
        "\"",
        "\\",
        "\\\"",
        "\"\\",
        "\n",
        "\r\n",
        "\r",
        "a=b",
        "=",
        "a,b,,c,",
        "https://a.example.com,https://b.example.com",
        "x\"\nother=\"evil",
        "trailing\\",
        "\\x41",
        "  spaced  ",
        "#not a comment",
        "caf\xC3\xA9 \xE2\x82\xAC",
        "\xFF\xFE\x80",
        kByteOrderMark + "at the start",
        AllBytes().substr(1),
    };
    for (int b = 1; b < 256; ++b) values.push_back(std::string(1, static_cast<char>(b)));
    return values;
}

TEST(SettingsFormatTest, EveryByteStringReadsBackAsWrittenFromOneLine) {
    for (const std::string& value : AwkwardValues()) {
        SCOPED_TRACE(testing::PrintToString(value));
        std::string line = FormatSettingsEntry("key", value);
        // A raw newline would cut the entry in two, and the second half would be read as a line of
        // its own.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        // FormatSettingsEntry gives the line without an ending, so the newline is added here.
        SettingsLines lines = ParseSettings(line + "\n");
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_TRUE(lines[0].isEntry);
        EXPECT_EQ(lines[0].key, "key");
        EXPECT_EQ(lines[0].value, value);
    }
}

TEST(SettingsFormatTest, EscapingLeavesNoControlByteRawAndKeepsOtherBytes) {
    struct Case {
        std::string value;
        std::string escaped;
    };
    // Control bytes without a short escape become \x and two upper-case digits, 0x7F among them;
    // the neighbours of that range, space and ~, stay as they are, and so do bytes from 0x80 up.
    // The formatter does write a NUL as \x00: refusing one is left to SetSetting, and a line
    // holding it does not parse.
    const Case cases[] = {
        {"abc", "abc"},
        {"\\", "\\\\"},
        {"\"", "\\\""},
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\t", "\\t"},
        {std::string(1, '\0'), "\\x00"},
        {"\x01", "\\x01"},
        {"\x1B", "\\x1B"},
        {"\x1F", "\\x1F"},
        {"\x7F", "\\x7F"},
        {" ", " "},
        {"~", "~"},
        {"\x80\xFF", "\x80\xFF"},
        {"a=b,c", "a=b,c"},
        {"'#", "'#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(FormatSettingsEntry("key", c.value), "key=\"" + c.escaped + "\"");
    }
}

TEST(SettingsFormatTest, UnescapingAcceptsTheKnownEscapesAndRefusesOthers) {
    struct Case {
        std::string escaped;
        bool ok;
        std::string value;
    };
    // Reading takes more than writing produces: lower-case hex digits, an escape for a printable
    // byte such as \x41, and a raw tab. A file edited by hand can hold these.
    const Case cases[] = {
        {"", true, ""},
        {"\\\\\\\"\\n\\r\\t", true, "\\\"\n\r\t"},
        {"\\x41\\x7f\\x7F\\x01", true, "A\x7F\x7F\x01"},
        {"\\x00", false, ""},  // decodes to a NUL, which no read value holds
        {"raw\ttab", true, "raw\ttab"},
        {"\\q", false, ""},
        {"\\x4", false, ""},
        {"\\x4G", false, ""},
        {"\\xG4", false, ""},
        {"\\x", false, ""},
        {"ends with \\", false, ""},
        {"bare \" quote", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        // The quotes put round each text matter for two rows: after "ends with \" the backslash
        // takes the closing quote and leaves the value open, and in the last row the bare quote
        // ends the value early with text behind it.
        const std::string line = "key=\"" + c.escaped + "\"";
        // The function takes one line as a pair of pointers, without its ending, and gives no
        // entry when the line does not parse.
        std::optional<SettingsEntry> entry = ParseSettingLine(line.data(), line.data() + line.size());
        // This has to stop the test on a mismatch, since the lines below look into the entry and
        // it may be empty.
        ASSERT_EQ(entry.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(entry->key, "key");
            EXPECT_EQ(entry->value, c.value);
        }
    }
}

TEST(SettingsFormatTest, LinesParseIntoEntriesOrStayRaw) {
    struct Case {
        std::string line;
        bool isEntry;
        std::string key;
        std::string value;
    };
    // Only a quote directly after the equals sign makes a value quoted: key=a="b" keeps its
    // quotes, and an unquoted value keeps its blanks, while blanks after a closing quote are
    // dropped. Blanks before the key or before the equals sign make the line no entry.
    const Case cases[] = {
        {"key=\"value\"", true, "key", "value"},
        {"key=value", true, "key", "value"},
        {"key=", true, "key", ""},
        {"key=\"\"", true, "key", ""},
        {"key=  spaced out ", true, "key", "  spaced out "},
        {"key=a=\"b\"", true, "key", "a=\"b\""},
        {"key=\"a=b\"", true, "key", "a=b"},
        {"key=\"a b\" \t", true, "key", "a b"},
        {"k.e-y_09=\"x\"", true, "k.e-y_09", "x"},
        {"KEY=\"x\\ny\"", true, "KEY", "x\ny"},
        {"key=\"a\"x", false, "", ""},
        {"key=\"unclosed", false, "", ""},
        {"key=\"escaped close\\\"", false, "", ""},
        {"key=\"bad \\q escape\"", false, "", ""},
        {"key=\"short \\x4\"", false, "", ""},
        {"# key=\"x\"", false, "", ""},
        {"#key=x", false, "", ""},
        {"", false, "", ""},
        {"   ", false, "", ""},
        {" key=\"x\"", false, "", ""},
        {"key =\"x\"", false, "", ""},
        {"bad key=\"x\"", false, "", ""},
        {"=value", false, "", ""},
        {"no equals sign", false, "", ""},
        {"k\xC3\xA9y=x", false, "", ""},
        {"\x01\x02=\x03", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        SettingsLines lines = ParseSettings(c.line + "\n");
        ASSERT_EQ(lines.size(), 1u);
        // The raw text includes the line ending and is kept for refused lines too, whose key and
        // value stay empty.
        EXPECT_EQ(lines[0].raw, c.line + "\n");
        EXPECT_EQ(lines[0].isEntry, c.isEntry);
        EXPECT_EQ(lines[0].key, c.key);
        EXPECT_EQ(lines[0].value, c.value);
    }
}

TEST(SettingsFormatTest, AnyTextSerializesBackByteForByte) {
    // A rewrite puts out the whole file, so anything lost here would be lost by setting some
    // unrelated key: a missing last newline, mixed endings, blank lines, or a line that makes no
    // sense to the parser.
    const std::string texts[] = {
        "",
        "\n",
        "\n\n\n",
        "a=\"1\"\n",
        "a=\"1\"",
        "a=\"1\"\r\nb=2\r\n",
        "a=1\r",
        "\r\r\n\r",
        "# comment\n\nkey=\"unclosed\n\x01\xFF garbage\nb=\"ok\"   \n",
        AllBytes(),
        AllBytes() + "\n" + AllBytes(),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(SerializeSettings(ParseSettings(text)), text);
    }
}

TEST(SettingsFormatTest, LineEndingsAreNotPartOfValues) {
    struct Case {
        std::string text;
        std::string key;
        std::string value;
    };
    // One CR is dropped before a newline or at the very end of the text, so "b=last\r" gives
    // "last"; a CR within the line belongs to the value.
    const Case cases[] = {
        {"a=\"1\"\r\nb=2\r\n", "a", "1"}, {"a=\"1\"\r\nb=2\r\n", "b", "2"}, {"a=1\nb=\"last\"", "b", "last"},
        {"a=1\nb=last", "b", "last"},     {"b=last\r", "b", "last"},        {"b=in\rside\n", "b", "in\rside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        SettingsLines lines = ParseSettings(c.text);
        const std::string* value = LastValue(lines, c.key);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, c.value);
        // A missing key makes at() throw and the test fail, where indexing would quietly add an
        // empty value.
        EXPECT_EQ(ReadSettings(c.text).at(c.key), c.value);
    }
}

TEST(SettingsFormatTest, TheLastParsableDuplicateWins) {
    struct Case {
        std::string text;
        std::string value;
    };
    // In the last two rows the later line is broken or a comment, so the value stays "1".
    const Case cases[] = {
        {"a=\"1\"\na=\"2\"\n", "2"},
        {"a=\"1\"\nb=\"x\"\na=3\n", "3"},
        {"a=\"1\"\na=\"broken\n", "1"},
        {"a=\"1\"\n# a=\"2\"\n", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        SettingsLines lines = ParseSettings(c.text);
        const std::string* looked = LastValue(lines, "a");
        ASSERT_NE(looked, nullptr);
        EXPECT_EQ(*looked, c.value);
        EXPECT_EQ(ReadSettings(c.text).at("a"), c.value);
    }
}

TEST(SettingsFormatTest, AKeyThatIsNotStoredIsNotFound) {
    // Four near misses: a comment, a value left open, a longer key that starts with the same
    // letter, and the same letter in upper case.
    const std::string text = "# a=\"1\"\na=\"broken\nab=\"2\"\nA=\"3\"\n";
    EXPECT_EQ(LastValue(ParseSettings(text), "a"), nullptr);
    EXPECT_EQ(ReadSettings(text).count("a"), 0u);
}

TEST(SettingsFormatTest, SettingAKeyChangesOnlyItsOwnLine) {
    struct Case {
        std::string before;
        std::string after;  // once "a" is set to "v"
    };
    // The last entry of the key is rewritten where it stands and earlier ones are removed: of a=1,
    // b=2, a=3 the first line goes and the third changes. A rewritten line keeps its own ending,
    // be it CRLF or none at all. An appended line first needs a newline on the line before it, so
    // "x=1" gains one. In the last row the broken line is no entry, so the one before it is
    // rewritten and the broken line stays.
    const Case cases[] = {
        {"", "a=\"v\"\n"},
        {"# comment\nx=1\n", "# comment\nx=1\na=\"v\"\n"},
        {"x=1", "x=1\na=\"v\"\n"},
        {"x=1\r", "x=1\r\na=\"v\"\n"},
        {"a=old\n", "a=\"v\"\n"},
        {"a=\"1\"\nb=2\na=\"3\"\n# end\n", "b=2\na=\"v\"\n# end\n"},
        {"a=1\r\nb=2\r\n", "a=\"v\"\r\nb=2\r\n"},
        {"b=2\na=1", "b=2\na=\"v\""},
        {"ab=1\nA=2\n a=3\n", "ab=1\nA=2\n a=3\na=\"v\"\n"},
        {"\x01\xFFgarbage\na=\"broken\n\n", "\x01\xFFgarbage\na=\"broken\n\na=\"v\"\n"},
        {"a=\"1\"\na=\"broken\n", "a=\"v\"\na=\"broken\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        SettingsLines lines = ParseSettings(c.before);
        // SetSetting edits the list it is given and answers whether it did; nothing is written
        // until the list is serialized.
        ASSERT_TRUE(SetSetting(lines, "a", "v"));
        EXPECT_EQ(SerializeSettings(lines), c.after);
        SettingsLines reread = ParseSettings(SerializeSettings(lines));
        const std::string* value = LastValue(reread, "a");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, "v");
    }
}

TEST(SettingsFormatTest, AWriteLeavesOneLineForADuplicatedKey) {
    // The key "b" is doubled as well and must stay so: a write tidies up the duplicates of its own
    // key only.
    SettingsLines lines = ParseSettings("a=1\nb=1\na=2\nb=2\na=3\n");
    ASSERT_TRUE(SetSetting(lines, "a", "new"));
    int entriesOfA = 0;
    // Counts in the text parsed anew, as leftover lines matter only if the next reader would meet
    // them.
    for (const auto& line : ParseSettings(SerializeSettings(lines))) {
        if (line.isEntry && line.key == "a") ++entriesOfA;
    }
    EXPECT_EQ(entriesOfA, 1);
    EXPECT_EQ(SerializeSettings(lines), "b=1\nb=2\na=\"new\"\n");
}

TEST(SettingsFormatTest, AKeyThatIsNotValidIsRefusedAndNothingChanges) {
    // Written out, several of these would turn into something else: "a=b" would be read as key "a"
    // with a value starting with b, "#a" as a comment, and "a\nb" as two lines.
    const std::string keys[] = {"", "a b", "a=b", "a\nb", "a\"", "#a", "k\xC3\xA9y", "a\tb", "a/b", " a"};
    const std::string before = "x=\"1\"\n# kept\n";
    for (const std::string& key : keys) {
        SCOPED_TRACE(testing::PrintToString(key));
        SettingsLines lines = ParseSettings(before);
        EXPECT_FALSE(SetSetting(lines, key, "v"));
        // The refusal must come before any change, so the list still gives the old text byte for
        // byte.
        EXPECT_EQ(SerializeSettings(lines), before);
    }
}

TEST(SettingsFormatTest, AHostileValueCannotCreateOrChangeAnotherKey) {
    // The eighth text holds a backslash, x0A and no real newline; it would turn into one on
    // reading if the backslash were not escaped. The last is given its length, 8, because it
    // starts with a NUL and would otherwise be empty.
    const std::string hostile[] = {
        "x\nb=evil",   "x\"\nb=\"evil\"", "x\\\"\nb=evil",
        "x\\\nb=evil", "\rb=evil",        "x\r\nb=evil",
        "\"\nc=\"new", "\\x0Ab=evil",     std::string("\0\nb=evil", 8),
    };
    for (const std::string& value : hostile) {
        SCOPED_TRACE(testing::PrintToString(value));
        SettingsLines lines = ParseSettings("b=\"good\"\n");
        // A value with a NUL takes the other path: it is refused, and the neighbour's line stays
        // as it was.
        if (value.find('\0') != std::string::npos) {
            EXPECT_FALSE(SetSetting(lines, "a", value));
            EXPECT_EQ(SerializeSettings(lines), "b=\"good\"\n");
            continue;
        }
        ASSERT_TRUE(SetSetting(lines, "a", value));
        SettingsMap entries = ReadSettings(SerializeSettings(lines));
        // The whole map is compared, so a key that slipped out of the value under another name,
        // such as "c", fails the test too.
        const SettingsMap expected = {{"a", value}, {"b", "good"}};
        EXPECT_EQ(entries, expected);
        // Set twice: the replacement in place must hold up as well.
        ASSERT_TRUE(SetSetting(lines, "a", value + value));
        entries = ReadSettings(SerializeSettings(lines));
        const SettingsMap twice = {{"a", value + value}, {"b", "good"}};
        EXPECT_EQ(entries, twice);
    }
}

TEST(SettingsFormatTest, AValueHoldingANulIsNeverWrittenAndALineHoldingOneDoesNotParse) {
    const std::string before = "a=\"kept\"\n";
    // The NUL stands alone, at the end, at the start and in the middle. In each place the value is
    // refused whole and not stored cut short, so the old one remains.
    for (const std::string& value : {kNul, "x" + kNul, kNul + "y", "cut" + kNul + "short"}) {
        SCOPED_TRACE(testing::PrintToString(value));
        SettingsLines lines = ParseSettings(before);
        EXPECT_FALSE(SetSetting(lines, "a", value));
        EXPECT_EQ(SerializeSettings(lines), before);
    }
    // Read, such a value would come out cut at the NUL, and the next rewrite
    // would store the cut text; unparsed, the line stays whole.
    const std::string nulLines[] = {
        "a=\"cut\\x00short\"\n",
        "a=\"cut" + kNul + "short\"\n",
        "a=cut" + kNul + "short\n",
        "a=\"\\x00\"\n",
    };
    for (const std::string& line : nulLines) {
        SCOPED_TRACE(testing::PrintToString(line));
        // The good line before it gives the lookup something to fall back on and SetSetting an
        // entry to rewrite.
        SettingsLines lines = ParseSettings("a=\"earlier\"\n" + line);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_FALSE(lines[1].isEntry);
        ASSERT_NE(LastValue(lines, "a"), nullptr);
        EXPECT_EQ(*LastValue(lines, "a"), "earlier");
        ASSERT_TRUE(SetSetting(lines, "a", "new"));
        // The new value goes into the earlier line, and the line with the NUL follows it
        // unchanged.
        EXPECT_EQ(SerializeSettings(lines), "a=\"new\"\n" + line);
    }
}

TEST(SettingsFormatTest, ALeadingByteOrderMarkIsNoPartOfTheFirstKeyAndStaysOnRewrite) {
    const std::string& bom = kByteOrderMark;
    struct Case {
        const char* name;
        std::string before;
        std::string after;    // once "a" is set to "v"
        const char* storedA;  // the value of "a" read from before; null when none
    };
    // In the second row the line that carried the mark is removed as an earlier duplicate, yet the
    // mark must still open the file. In the row of the mark alone, the new entry follows it
    // directly with no newline between. Only one mark at the very start is taken off: a second
    // one, or one on a later line, becomes part of the key there, which is then not valid, so "a"
    // counts as not stored and is appended.
    const Case cases[] = {
        {"the first line is rewritten", bom + "a=\"1\"\nb=2\n", bom + "a=\"v\"\nb=2\n", "1"},
        {"an earlier duplicate on the first line goes", bom + "a=1\na=2\n", bom + "a=\"v\"\n", "2"},
        {"a CRLF file", bom + "a=1\r\n", bom + "a=\"v\"\r\n", "1"},
        {"a line is appended", bom + "b=2", bom + "b=2\na=\"v\"\n", nullptr},
        {"a file of the mark alone", bom, bom + "a=\"v\"\n", nullptr},
        {"a second mark belongs to the first line", bom + bom + "a=1\n", bom + bom + "a=1\na=\"v\"\n",
         nullptr},
        {"a mark on a later line is no mark", "b=2\n" + bom + "a=1\n", "b=2\n" + bom + "a=1\na=\"v\"\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsLines lines = ParseSettings(c.before);
        // Checked before the change as well: parsing must not drop the mark even when nothing is
        // set.
        EXPECT_EQ(SerializeSettings(lines), c.before);
        const std::string* stored = LastValue(lines, "a");
        if (c.storedA == nullptr) {
            EXPECT_EQ(stored, nullptr);
        } else {
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(*stored, c.storedA);
        }
        ASSERT_TRUE(SetSetting(lines, "a", "v"));
        EXPECT_EQ(SerializeSettings(lines), c.after);
        // The rewritten text is read again because a misplaced mark would spoil the key it stands
        // before.
        const SettingsLines reread = ParseSettings(SerializeSettings(lines));
        ASSERT_NE(LastValue(reread, "a"), nullptr);
        EXPECT_EQ(*LastValue(reread, "a"), "v");
    }
}

TEST(SettingsFormatTest, EveryAwkwardValueSurvivesARewriteAmongOtherLines) {
    // The three lines differ in kind, a comment with CRLF, an entry and a line that does not
    // parse, and the new key is not among them, so it is appended.
    const std::string before = "# header\r\nkeep=\"me\"\ngarbage \x01\n";
    for (const std::string& value : AwkwardValues()) {
        SCOPED_TRACE(testing::PrintToString(value));
        SettingsLines lines = ParseSettings(before);
        ASSERT_TRUE(SetSetting(lines, "key", value));
        std::string text = SerializeSettings(lines);
        // The old text must be an exact prefix of the new one; a text that came out shorter fails
        // this as well.
        EXPECT_EQ(text.compare(0, before.size(), before), 0);
        SettingsLines reread = ParseSettings(text);
        // Three old lines and one new one: a value that broke out of its line would raise the
        // count.
        ASSERT_EQ(reread.size(), 4u);
        const std::string* stored = LastValue(reread, "key");
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(*stored, value);
        ASSERT_NE(LastValue(reread, "keep"), nullptr);
        EXPECT_EQ(*LastValue(reread, "keep"), "me");
    }
}

}  // namespace
