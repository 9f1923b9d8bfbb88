// The canonical form of a stored list: byte order with repeats dropped. The
// sort keys on the first 16 bytes of each text padded with zero bytes, so the
// cases that matter are texts that differ only past those bytes, texts that
// differ from a padded key only by real zero bytes, and bytes above 0x7F;
// a long list is sorted in runs on threads and merged, so repeats across runs.
#include "module/common/canonical_list.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using NIMB::Core::Security::TAV::CanonicalList;
using Texts = std::vector<std::string>;

Json::Value ArrayOf(const Texts& texts) {
    Json::Value items(Json::arrayValue);
    for (const std::string& text : texts) items.append(Json::Value(text));
    return items;
}

// What the canonical form is by definition: std::string's own order, which
// compares bytes as unsigned char, and exact equality.
Texts SortedDistinct(Texts texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

struct ListCase {
    const char* name;
    Texts items;
    Texts expected;
};

void PrintTo(const ListCase& listCase, std::ostream* out) { *out << listCase.name; }

class CanonicalListCases : public ::testing::TestWithParam<ListCase> {};

TEST_P(CanonicalListCases, SortsByBytesAndDropsRepeats) {
    EXPECT_EQ(GetParam().expected, CanonicalList(ArrayOf(GetParam().items)));
}

const std::string k16 = "0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    Lists, CanonicalListCases,
    ::testing::Values(
        ListCase{"Empty", {}, {}}, ListCase{"RepeatsKeptOnce", {"b", "a", "b", "a", "a"}, {"a", "b"}},
        ListCase{"PrefixFirst", {"ab", "a", "", "abc"}, {"", "a", "ab", "abc"}},
        ListCase{"HighBytesAfterAscii", {"\xC3\xA9", "z", "\x7F", "\xFF"}, {"z", "\x7F", "\xC3\xA9", "\xFF"}},
        // "a" and "a\0" have the same zero-padded key and are still two texts.
        ListCase{"ZeroBytesAreNotPadding",
                 {Bytes("a\0", 2), "a", Bytes("a\0\0", 3), "a\x01", Bytes("a\0", 2)},
                 {"a", Bytes("a\0", 2), Bytes("a\0\0", 3), "a\x01"}},
        ListCase{"DifferOnlyPastSixteenBytes",
                 {k16 + "B", k16 + "A", k16, k16 + "A", k16 + "AA"},
                 {k16, k16 + "A", k16 + "AA", k16 + "B"}},
        ListCase{"SixteenBytesAgainstShorterWithZeros",
                 {k16, Bytes("0123456789abcde\0", 16), "0123456789abcde"},
                 {"0123456789abcde", Bytes("0123456789abcde\0", 16), k16}},
        ListCase{"DifferInSecondWord",
                 {"01234567z", "01234567a", "01234567", "01234567a"},
                 {"01234567", "01234567a", "01234567z"}},
        ListCase{"AddressesAsBytesNotNumbers",
                 {"10.0.0.2", "10.0.0.10", "2001:DB8::/32", "2001:db8::/32", "10.0.0.2"},
                 {"10.0.0.10", "10.0.0.2", "2001:DB8::/32", "2001:db8::/32"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Random texts over a few bytes (zero, a letter, 0xFF) with long shared
// prefixes, so that keys tie, texts differ past 16 bytes or only by zero
// bytes, and many repeat: the result must be the definition's.
TEST(CanonicalList, MatchesSortAndUniqueOnRandomTexts) {
    std::mt19937 random(31);
    const std::string alphabet = Bytes("\0a\xFF", 3);
    for (int round = 0; round < 20; ++round) {
        Texts items;
        const std::string shared(static_cast<size_t>(random() % 24), 'p');
        for (int i = 0; i < 2000; ++i) {
            std::string text = random() % 2 == 0 ? shared : std::string();
            for (size_t length = random() % 12; length > 0; --length)
                text += alphabet[random() % alphabet.size()];
            items.push_back(text);
        }
        ASSERT_EQ(SortedDistinct(items), CanonicalList(ArrayOf(items))) << "round " << round;
    }
}

// A long list is sorted in runs on several threads and merged: repeats that
// fall into different runs must still be kept once, and the order be the
// definition's across the runs' seams.
TEST(CanonicalList, ALongListSortedInRunsMatchesSortAndUnique) {
    std::mt19937 random(57);
    Texts distinct;
    for (int i = 0; i < 150000; ++i) {
        std::string text = i % 3 == 0 ? "2001:db8:" : "10.";
        for (size_t length = 1 + random() % 10; length > 0; --length)
            text += static_cast<char>('0' + random() % 4);
        distinct.push_back(text);
    }
    Texts items;
    for (int i = 0; i < 450000; ++i) items.push_back(distinct[random() % distinct.size()]);
    EXPECT_EQ(SortedDistinct(items), CanonicalList(ArrayOf(items)));
}

// Texts of 64 KiB and more do not fit the narrow sort record: from the first
// such text on, every record is a wide one, with the same result.
TEST(CanonicalList, TextsTooLongForTheNarrowRecordSortTheSame) {
    const std::string big(70000, 'b');
    for (size_t at : {size_t{0}, size_t{3}, size_t{6}}) {
        Texts items = {"c", "a", big + "x", "b", "a", big, "0"};
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), big + "a");
        ASSERT_EQ(SortedDistinct(items), CanonicalList(ArrayOf(items))) << "long text at " << at;
    }
}

// A host that skips the validator may hand over items that are not strings:
// each is read as jsoncpp's asString reads it, and one it cannot read throws.
TEST(CanonicalList, ReadsOtherItemsAsAsStringDoes) {
    Json::Value items(Json::arrayValue);
    items.append(Json::Value(10));
    items.append(Json::Value(true));
    items.append(Json::Value("10"));
    items.append(Json::Value());
    items.append(Json::Value(Json::stringValue));
    EXPECT_EQ((Texts{"", "10", "true"}), CanonicalList(items));

    items.append(Json::Value(Json::arrayValue));
    EXPECT_THROW(CanonicalList(items), Json::LogicError);
}

}  // namespace
