// The stored list's text apart from any file: the one-pass reader gives, on
// every text, what the strict reading (the RFC 8259 check, then jsoncpp)
// gives (a list or nothing), also where jsoncpp alone is more lenient, on a
// table of the edges of its plain form and on many generated and mutated
// texts; and what the engine writes reads back as the list it was made from,
// also for a list long enough to be checked and written on threads.
#include "hostlibs/engine/list_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hostapi/nimbw3.h"

namespace {

using List = std::vector<std::string>;
using nimbw3::list_text::ReadList;
using nimbw3::list_text::ReadListWithJsoncpp;
using nimbw3::list_text::WriteList;

bool AnyItem(const std::string&) { return true; }
// Refuses items holding a 'z', so that a refused item can stand anywhere.
bool NoZ(const std::string& item) { return item.find('z') == std::string::npos; }
bool Cidr(const std::string& item) { return nimbw3::Validator::IsCIDRValid(item); }

struct ReadCase {
    const char* name;
    std::string text;
    std::optional<List> list;
};

TEST(ListTextTest, TheOnePassReaderAgreesWithJsoncppOnTheEdgesOfThePlainForm) {
    const ReadCase cases[] = {
        {"the engine's own form", "[\n  \"10.0.0.0/8\",\n  \"::1\"\n]\n", List{"10.0.0.0/8", "::1"}},
        {"the empty array", "[]\n", List{}},
        {"an empty array with blanks inside", " [ \t\r\n ] ", List{}},
        {"one line, no blanks", "[\"10.0.0.0/8\",\"::1\"]", List{"10.0.0.0/8", "::1"}},
        {"blanks everywhere", "\r\n\t [ \"::1\" \n, \t\"10.0.0.0/8\" ] \n\n", List{"::1", "10.0.0.0/8"}},
        {"empty text", "", std::nullopt},
        {"blanks only", " \n", std::nullopt},
        {"an opening bracket alone", "[", std::nullopt},
        {"a closing bracket alone", "]", std::nullopt},
        {"a trailing comma", "[\"::1\",]", std::nullopt},
        {"a leading comma", "[,\"::1\"]", std::nullopt},
        {"two commas", "[\"::1\",,\"10.0.0.0/8\"]", std::nullopt},
        {"no comma between items", "[\"::1\" \"10.0.0.0/8\"]", std::nullopt},
        {"an unclosed item", "[\"::1]", std::nullopt},
        {"a second array", "[\"::1\"][]", std::nullopt},
        {"a NUL after the array, text after it to RFC 8259", std::string("[\"::1\"]\0x", 9), std::nullopt},
        {"a byte order mark, which RFC 8259 does not allow", "\xEF\xBB\xBF[\"::1\"]", std::nullopt},
        {"a form feed as blank", "\f[\"::1\"]", std::nullopt},
        {"an escaped slash", "[\"10.0.0.0\\/8\"]", List{"10.0.0.0/8"}},
        {"an escaped quote", "[\"a\\\"b\"]", std::nullopt},
        {"a raw tab inside an item", "[\"::1\t\"]", std::nullopt},
        {"a refused item first", "[\"10.0.0.1/8\", \"::1\"]", std::nullopt},
        {"a refused item last", "[\"::1\", \"10.0.0.1/8\"]", std::nullopt},
        {"an empty item", "[\"\"]", std::nullopt},
        {"a byte above 0x7F", "[\"::1\xC3\xA9\"]", std::nullopt},
        {"a number", "[1]", std::nullopt},
        {"true", "[true]", std::nullopt},
        {"an object", "{\"a\": \"::1\"}", std::nullopt},
        {"a nested array", "[[\"::1\"]]", std::nullopt},
        {"single quotes", "['::1']", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.list, ReadList(c.text, &Cidr));
        EXPECT_EQ(ReadListWithJsoncpp(c.text, &Cidr), ReadList(c.text, &Cidr));
    }
}

// Texts jsoncpp's strict mode alone reads as a list, which RFC 8259 does
// not allow: with every item accepted, they still give no list, while the
// same items written as JSON allows read back.
TEST(ListTextTest, ATextOutsideRfc8259GivesNoListEvenWhereJsoncppAloneWouldReadIt) {
    const ReadCase cases[] = {
        {"a lone low surrogate escape", "[\"a\\udc00\"]", std::nullopt},
        {"a raw tab inside an item", "[\"a\tb\"]", std::nullopt},
        {"a raw control byte inside an item", "[\"a\x01\"]", std::nullopt},
        {"a byte order mark", "\xEF\xBB\xBF[\"a\"]", std::nullopt},
        {"a NUL, then text, after the array", std::string("[\"a\"]\0x", 7), std::nullopt},
        {"the tab escaped", "[\"a\\tb\"]", List{"a\tb"}},
        {"the control byte escaped", "[\"a\\u0001\"]", List{"a\x01"}},
        {"a surrogate pair", "[\"\\ud83d\\ude00\"]", List{"\xF0\x9F\x98\x80"}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.list, ReadList(c.text, &AnyItem));
        EXPECT_EQ(c.list, ReadListWithJsoncpp(c.text, &AnyItem));
    }
}

TEST(ListTextTest, WhatIsWrittenReadsBackAsTheListAlsoWithBytesThatNeedEscapes) {
    const List lists[] = {
        {},
        {"10.0.0.0/8"},
        {"10.0.0.0/8", "192.168.1.0/24", "2001:db8::/32"},
        {"quote \" and backslash \\", std::string("nul \0 inside", 12), "\x01\x1f\x7f\xff", "/"},
    };
    for (const List& list : lists) {
        const std::optional<std::string> text = WriteList(list, &AnyItem);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(std::optional<List>(list), ReadList(*text, &AnyItem)) << *text;
    }
    ASSERT_EQ(std::optional<std::string>("[]\n"), WriteList({}, &Cidr));
    EXPECT_EQ(std::optional<std::string>("[\n  \"10.0.0.0/8\",\n  \"::1\"\n]\n"),
              WriteList({"10.0.0.0/8", "::1"}, &Cidr));
    EXPECT_EQ(std::nullopt, WriteList({"10.0.0.0/8", "10.0.0.1/8"}, &Cidr));
}

// A long list is checked and written in ranges on threads: the text is still
// the one written line by line, and a refused item in any range refuses all.
TEST(ListTextTest, ALongListIsWrittenAndReadAsAShortOneIs) {
    List list;
    for (int i = 0; i < 450000; ++i)
        list.push_back("10." + std::to_string(i % 256) + "." + std::to_string(i / 256 % 256) + ".0/24");
    std::string expected = "[\n";
    for (size_t i = 0; i < list.size(); ++i)
        expected += "  \"" + list[i] + (i + 1 < list.size() ? "\",\n" : "\"\n");
    expected += "]\n";
    const std::optional<std::string> text = WriteList(list, &Cidr);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(*text == expected);
    EXPECT_EQ(std::optional<List>(list), ReadList(*text, &Cidr));

    for (size_t at : {size_t{0}, list.size() / 2, list.size() - 1}) {
        List refused = list;
        refused[at] = "10.0.0.1/8";
        EXPECT_EQ(std::nullopt, WriteList(refused, &Cidr)) << "refused item at " << at;
        std::string stored = expected;
        const std::string line = "\"" + list[at] + "\"";
        const size_t where = at == 0 ? stored.find(line) : stored.rfind(line);
        stored.replace(where, line.size(), "\"10.0.0.1/8\"");
        EXPECT_EQ(std::nullopt, ReadList(stored, &Cidr)) << "refused item at " << at;
    }

    // One item that needs an escape: written line by line, read back whole.
    List escaped = list;
    escaped[list.size() / 3] = "a \"quoted\" item";
    const std::optional<std::string> escapedText = WriteList(escaped, &AnyItem);
    ASSERT_TRUE(escapedText.has_value());
    EXPECT_EQ(std::optional<List>(escaped), ReadList(*escapedText, &AnyItem));
}

// A list of short texts over a small alphabet, written by WriteList or by
// hand with other blanks, then cut, grown or changed at random bytes.
std::string RandomText(std::mt19937& random) {
    static const std::string kItemBytes = "az./:\"\\\n\t ,[]{}0";
    static const std::string kNoise = " \t\r\n\f,[]{}\"\\:azn0-\x01\x80";
    List list(random() % 6);
    for (std::string& item : list) {
        const size_t length = random() % 5;
        for (size_t i = 0; i < length; ++i) item += kItemBytes[random() % kItemBytes.size()];
    }
    std::string text;
    if (random() % 2 == 0) {
        text = *WriteList(list, &AnyItem);
    } else {
        text = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            if (i != 0) text += random() % 2 ? "," : " ,\n";
            text += "\"";
            for (char c : list[i]) {
                if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) text += c;
            }
            text += "\"";
        }
        text += random() % 2 ? "]" : " ]\t";
    }
    const int mutations = static_cast<int>(random() % 3);
    for (int m = 0; m < mutations && !text.empty(); ++m) {
        const size_t at = random() % text.size();
        switch (random() % 3) {
            case 0:
                text.erase(at, 1);
                break;
            case 1:
                text.insert(at, 1, kNoise[random() % kNoise.size()]);
                break;
            default:
                text[at] = kNoise[random() % kNoise.size()];
        }
    }
    return text;
}

TEST(ListTextTest, TheOnePassReaderAgreesWithJsoncppOnGeneratedAndMutatedTexts) {
    std::mt19937 random(4242);
    int read = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string text = RandomText(random);
        const std::optional<List> expected = ReadListWithJsoncpp(text, &NoZ);
        ASSERT_EQ(expected, ReadList(text, &NoZ)) << "text: " << text;
        if (expected) ++read;
    }
    // Both outcomes were met often enough for the comparison to mean something.
    EXPECT_GT(read, 10000);
    EXPECT_LT(read, 90000);
}

}  // namespace
