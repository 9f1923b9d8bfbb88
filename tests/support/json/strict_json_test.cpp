// The one strict reading of JSON: the check takes exactly RFC 8259's texts
// and names the first fault with its line and column; the tree is jsoncpp's,
// with duplicate member names refused or the last one kept as the caller
// asks; and every text the check refuses never reaches jsoncpp, which takes
// several of them on its own.
#include "support/json/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tav_support::BuildCheckedJson;
using tav_support::CheckStrictJson;
using tav_support::DuplicateKeys;
using tav_support::ReadStrictJson;

// The text is a std::string so that a case can hold a NUL byte, given with an explicit length. The
// fault is the whole expected message, position included, so a change of wording or of column in
// the check shows up here.
struct CheckCase {
    std::string text;
    const char* fault;  // nullptr: taken
};

TEST(StrictJson, TheCheckTakesRfc8259TextsAndNamesTheFirstFaultOfAnyOther) {
    // The two nested texts at the end pin the depth limit from both sides: 1000 open brackets are
    // taken, and with 1001 the fault is at the bracket that goes one too deep.
    const CheckCase cases[] = {
        {"{}", nullptr},
        {" \t\r\n[1, -0, 0.5, 1e9, -1.5E-3, true, false, null, \"\\u00e9\\ud83d\\ude00\\/\"] ", nullptr},
        {"\"a string alone\"", nullptr},
        {"7", nullptr},
        {"\"bytes \xC3\xA9 \xFF above 0x7F stand for themselves\"", nullptr},
        {"", "line 1, column 1 (the end of the text): a value expected"},
        {"{\"a\": 01}", "line 1, column 8: a number may not have a leading zero"},
        {"[-01]", "line 1, column 4: a number may not have a leading zero"},
        {"[1.]", "line 1, column 4: a digit expected after the decimal point"},
        {"[+1]", "line 1, column 2: a number may not start with '+'"},
        {"[-]", "line 1, column 3: a digit expected in the number"},
        {"[.5]", "line 1, column 2: a value expected"},
        {"[1e]", "line 1, column 4: a digit expected in the exponent"},
        {"[\"\\udc00\"]", "line 1, column 3: a low surrogate without a high one before it"},
        {"[\"\\ud800\"]", "line 1, column 3: a high surrogate without a low one after it"},
        {"[\"\\ud800\\u0041\"]", "line 1, column 3: a high surrogate without a low one after it"},
        {"[\"a\tb\"]", "line 1, column 4: a control byte in a string must be escaped"},
        {"[\"a\x01\"]", "line 1, column 4: a control byte in a string must be escaped"},
        {"[\"\\x41\"]", "line 1, column 4: a bad escape in a string"},
        {"[\"\\u00g1\"]", "line 1, column 5: four hex digits expected after \\u"},
        {"\xEF\xBB\xBF{}", "line 1, column 1: a byte order mark is not JSON"},
        {std::string("[1]\0x", 5), "line 1, column 4: text after the JSON value"},
        {"[1] // one", "line 1, column 5: a comment is not JSON"},
        {"[1,]", "line 1, column 4: a comma before the end"},
        {"{\"a\" 1}", "line 1, column 6: ':' expected after the member name"},
        {"{'a': 1}", "line 1, column 2: a member name (a string) expected"},
        {"[1\n,\n2", "line 3, column 2 (the end of the text): ',' or ']' expected"},
        {"\"open", "line 1, column 6 (the end of the text): the string is not closed"},
        {"\f[]", "line 1, column 1: a value expected"},
        {"[tru]", "line 1, column 2: a value expected"},
        {std::string(1000, '[') + std::string(1000, ']'), nullptr},
        {std::string(1001, '[') + std::string(1001, ']'),
         "line 1, column 1001: nested deeper than 1000 levels"},
    };
    for (const CheckCase& c : cases) {
        const tav_support::Status status = CheckStrictJson(c.text);
        if (c.fault == nullptr) {
            // Only the first 60 bytes are shown, since the nested cases are 2000 bytes and more.
            EXPECT_TRUE(status.ok()) << c.text.substr(0, 60) << ": " << status.message();
        } else {
            EXPECT_FALSE(status.ok()) << c.text.substr(0, 60);
            // EXPECT rather than ASSERT lets the remaining cases run after one fails, so a single
            // run shows every case that changed.
            EXPECT_EQ(status.message(), c.fault) << c.text.substr(0, 60);
        }
    }
}

TEST(StrictJson, ReadingRefusesWhatTheCheckRefusesAndBuildsJsoncppsTreeOfTheRest) {
    // Each of these jsoncpp's strict mode alone reads as a tree.
    for (const std::string& lenient :
         {std::string("{\"n\": 01}"), std::string("{\"n\": 1.}"), std::string("{\"n\": +1}"),
          std::string("{\"n\": -}"), std::string("[\"\\udc00\"]"), std::string("[\"a\tb\"]"),
          std::string("\xEF\xBB\xBF[1]"), std::string("[1]\0x", 5)}) {
        const tav_support::StatusOr<Json::Value> read = ReadStrictJson(lenient);
        EXPECT_FALSE(read.ok()) << lenient;
        // The same message from both functions shows that the refusal is the check's own, handed
        // on unchanged, and not one that jsoncpp worded.
        EXPECT_EQ(read.status().message(), CheckStrictJson(lenient).message()) << lenient;
    }
    const tav_support::StatusOr<Json::Value> tree = ReadStrictJson("{\"a\": [1, \"\\u00e9\"], \"b\": null}");
    // ASSERT stops the test here, because the lines below dereference the result and need a value
    // in it.
    ASSERT_TRUE(tree.ok()) << tree.status().message();
    EXPECT_EQ((*tree)["a"][0].asInt(), 1);
    EXPECT_EQ((*tree)["a"][1].asString(), "\xC3\xA9");
    EXPECT_TRUE((*tree)["b"].isNull());
    // jsoncpp's strict mode wants an array or an object outermost.
    EXPECT_FALSE(ReadStrictJson("7").ok());
    // The check takes a lone number, so the refusal above can only come from the step that builds
    // the tree.
    EXPECT_TRUE(CheckStrictJson("7").ok());
}

TEST(StrictJson, ADuplicateMemberNameIsRefusedOrTheLastOneKeptAsAsked) {
    const std::string text = "{\"a\": 1, \"a\": 2}";
    // RFC 8259 grammar allows a repeated name, so the check passes this text and the choice falls
    // to the building step, which expects text already checked.
    ASSERT_TRUE(CheckStrictJson(text).ok());
    // ReadStrictJson is given no choice here and refuses the duplicate, just as kRefuse does
    // below.
    EXPECT_FALSE(ReadStrictJson(text).ok());
    EXPECT_FALSE(BuildCheckedJson(text, DuplicateKeys::kRefuse).ok());
    const tav_support::StatusOr<Json::Value> last = BuildCheckedJson(text, DuplicateKeys::kLastWins);
    ASSERT_TRUE(last.ok()) << last.status().message();
    EXPECT_EQ((*last)["a"].asInt(), 2);
}

TEST(StrictJson, NestingPastJsoncppsLimitIsARefusalNotAThrow) {
    // 100000 levels are far past the 1000 the check allows, so the reading below is refused on the
    // check's account.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(ReadStrictJson(deep).ok());
    // Unchecked, jsoncpp throws past its limit; the failure carries its reason.
    const tav_support::StatusOr<Json::Value> built = BuildCheckedJson(deep, DuplicateKeys::kRefuse);
    // An exception that got out of the call would have failed the test before this line.
    EXPECT_FALSE(built.ok());
    // The wording is jsoncpp's, so the test asks only that there is some.
    EXPECT_FALSE(built.status().message().empty());
}

}  // namespace
