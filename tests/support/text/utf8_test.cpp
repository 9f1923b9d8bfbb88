// Well-formed UTF-8 as RFC 3629 defines it, and the escaped form of a text
// from outside for a message: printable UTF-8 that still names every byte.
#include "support/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, TellsWellFormedTextFromEveryOtherByteSequence) {
    struct Case {
        const char* name;
        std::string text;
        bool wellFormed;
    };
    // Several cases sit right at a border. F4 8F BF BF is U+10FFFF, while F4 90 80 80 would be
    // U+110000. C0 AF would decode to 2F, a second spelling of the slash, and ED A0 80 to the
    // surrogate U+D800.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with control bytes", std::string("a\x01\x1F\x7F\0b", 6), true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"the highest code point", "\xF4\x8F\xBF\xBF", true},
        {"a lone continuation byte", "\x80", false},
        {"a byte never in UTF-8", "\xFF", false},
        {"Latin-1", "caf\xE9", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"an overlong three-byte NUL", "\xE0\x80\x80", false},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", false},
        {"cut off at the end", "ok\xE2\x82", false},
        {"a lead byte before ASCII", "\xC3(", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tav_support::IsWellFormedUtf8(c.text), c.wellFormed) << c.name;
    }
}

TEST(Utf8, AMessageShowsStrayControlAndBackslashBytesAsHexAndKeepsCharacters) {
    struct Case {
        std::string text;
        const char* shown;
    };
    // The backslash is escaped too, as \x5C. Without that, the five plain characters a\xFF would
    // read the same as an a followed by the byte FF.
    const Case cases[] = {
        {"12", "12"},
        {"\xFF", "\\xFF"},
        {"1\xC0\xAF", "1\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"ok\xE2\x82", "ok\\xE2\\x82"},
        {std::string("\0\x01\n\x7F", 4), "\\x00\\x01\\x0A\\x7F"},
        {"a\\xFF", "a\\x5CxFF"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\"quoted\"", "\"quoted\""},
    };
    for (const Case& c : cases) {
        const std::string shown = tav_support::EscapedForMessage(c.text);
        EXPECT_EQ(shown, c.shown);
        // The shown text must be well-formed whatever bytes went in, so that a message can carry
        // it.
        EXPECT_TRUE(tav_support::IsWellFormedUtf8(shown)) << shown;
    }
}

// Each byte that is no part of a character becomes one U+FFFD; characters,
// control bytes included, stay as they are.
TEST(Utf8, ReplacementCharactersStandForEachStrayByteAndNothingElse) {
    const std::string r = "\xEF\xBF\xBD";
    // One mark stands for each byte, not for each broken sequence: ED A0 80 gives three, and so
    // the count of stray bytes stays visible. The text with C0 AF is joined from two literals
    // because a 2 written straight after \xAF would be read as part of that hex escape.
    const struct {
        std::string text;
        std::string replaced;
    } cases[] = {
        {"", ""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xFF", r},
        {std::string("1\xC0\xAF") + "2", "1" + r + r + "2"},
        {"\xED\xA0\x80", r + r + r},
        {"ok\xE2\x82", "ok" + r + r},
        {std::string("\0\x01\n", 3), std::string("\0\x01\n", 3)},
    };
    for (const auto& c : cases) {
        const std::string replaced = tav_support::WithReplacementCharacters(c.text);
        EXPECT_EQ(replaced, c.replaced) << c.text;
        EXPECT_TRUE(tav_support::IsWellFormedUtf8(replaced));
    }
}

}  // namespace
