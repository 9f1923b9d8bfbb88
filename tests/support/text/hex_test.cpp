// The one hex escaper and JSON string writer, byte for byte as each text the
// system writes has always had them: \xHH in upper case in the settings file
// and lower case in nginx's config, \u00xx in JSON (short forms for the five
// controls that have them, or none, as the proxy list writes), lower-case
// digits of a digest; and the one reading of a hex digit.
#include "support/text/hex.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json/json_bytes.h"

namespace {

using tav_support::HexCase;

struct EscapeCase {
    const char* prefix;
    unsigned char byte;
    HexCase letters;
    const char* escaped;
};

TEST(HexEscape, WritesThePrefixAndTwoDigitsOfTheCaseAsked) {
    const EscapeCase cases[] = {
        {"\\x", 0x00, HexCase::kUpper, "\\x00"},     {"\\x", 0x1F, HexCase::kUpper, "\\x1F"},
        {"\\x", 0x7F, HexCase::kUpper, "\\x7F"},     {"\\x", 0xAB, HexCase::kUpper, "\\xAB"},
        {"\\x", 0xff, HexCase::kLower, "\\xff"},     {"\\x", 0x0a, HexCase::kLower, "\\x0a"},
        {"\\x", 0x5c, HexCase::kLower, "\\x5c"},     {"\\u00", 0x01, HexCase::kLower, "\\u0001"},
        {"\\u00", 0x1b, HexCase::kLower, "\\u001b"}, {"%", 0x2F, HexCase::kUpper, "%2F"},
        {"", 0x90, HexCase::kLower, "90"},
    };
    for (const EscapeCase& c : cases) {
        std::string out = "before ";
        tav_support::AppendHexEscape(c.prefix, c.byte, out, c.letters);
        EXPECT_EQ(out, std::string("before ") + c.escaped) << int{c.byte};
    }
}

TEST(HexEscape, ADigestsTextIsTwoLowerCaseDigitsAByteInOrder) {
    const unsigned char bytes[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff};
    EXPECT_EQ(tav_support::HexText(bytes, sizeof bytes), "00017f80abcdefff");
    EXPECT_EQ(tav_support::HexText(bytes, 0), "");
}

TEST(HexEscape, EveryDigitReadsAsItsValueAndEveryOtherByteAsMinusOne) {
    for (int c = 0; c < 256; ++c) {
        int expected = -1;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        EXPECT_EQ(tav_support::HexDigitValue(static_cast<char>(c)), expected) << c;
    }
}

struct JsonStringCase {
    std::string text;
    const char* shortForms;  // as answers and rule files write it
    const char* hexOnly;     // as the proxy list writes it
};

TEST(JsonString, EscapesTheQuoteTheBackslashAndTheControlBytesOnly) {
    const JsonStringCase cases[] = {
        {"", "\"\"", "\"\""},
        {"plain /text/ 'quoted'", "\"plain /text/ 'quoted'\"", "\"plain /text/ 'quoted'\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\u0008\\u000c\\u000a\\u000d\\u0009\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
        {"\x7f \xC3\xA9 \xFF", "\"\x7f \xC3\xA9 \xFF\"", "\"\x7f \xC3\xA9 \xFF\""},
    };
    for (const JsonStringCase& c : cases) {
        const char* begin = c.text.data();
        const char* end = begin + c.text.size();
        std::string shortForms;
        tav_support::AppendJsonString(begin, end, shortForms);
        EXPECT_EQ(shortForms, c.shortForms);
        std::string hexOnly;
        tav_support::AppendJsonString(begin, end, hexOnly, tav_support::JsonControlEscapes::kHexOnly);
        EXPECT_EQ(hexOnly, c.hexOnly);
    }
}

TEST(JsonString, TheStopTableHoldsExactlyTheBytesAJsonStringCannotHoldRaw) {
    for (int c = 0; c < 256; ++c) {
        const bool stop = c < 0x20 || c == '"' || c == '\\';
        EXPECT_EQ(tav_support::IsJsonStringStop(static_cast<char>(c)), stop) << c;
    }
}

}  // namespace
