// apihost's PARAMS reading: the quick reader of plain JSON and the jsoncpp
// fall-back together take and refuse exactly what jsoncpp's strict reader
// alone does, with the same message and the same tree, node types included,
// on hand-made texts and on many generated and mutated ones.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/request/fast_json.h"
#include "tools/request/params.h"

namespace {

using tav_request::ParseParams;
using tav_request::ParseParamsWithJsoncpp;
using tav_request::PlainJsonReader;

// The first difference between two trees (type, member names, size or
// value), or "" when they are the same node for node.
std::string TreeDifference(const Json::Value& a, const Json::Value& b, const std::string& path = "$") {
    // Types come first, so a signed 1 against an unsigned 1 is reported as a type difference. The
    // branches below can then ask a alone what kind of value both sides hold.
    if (a.type() != b.type()) {
        return path + ": type " + std::to_string(a.type()) + " vs " + std::to_string(b.type());
    }
    if (a.isObject()) {
        // jsoncpp hands out member names in key order, not text order, so objects match however
        // their members were ordered in the text. Equal lists also mean a[name] and b[name] both
        // exist; on a const value a missing member would read as null.
        if (a.getMemberNames() != b.getMemberNames()) return path + ": member names differ";
        for (const std::string& name : a.getMemberNames()) {
            std::string difference = TreeDifference(a[name], b[name], path + "." + name);
            if (!difference.empty()) return difference;
        }
        return "";
    }
    if (a.isArray()) {
        // Sizes must agree before indexing: reading a const array past its end gives null, so a
        // missing item could pass for a stored null.
        if (a.size() != b.size()) return path + ": sizes differ";
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            std::string difference = TreeDifference(a[i], b[i], path + "[" + std::to_string(i) + "]");
            if (!difference.empty()) return difference;
        }
        return "";
    }
    // Scalars end up here, already known to share a type. Strings compare by length and content,
    // so bytes after an embedded NUL count as well.
    return a == b ? "" : path + ": values differ";
}

// What a reading gave: taken or not, the message, the tree.
struct Outcome {
    bool ok = false;
    std::string error;
    Json::Value value;
};

// The side under test; JsoncppOnly below is the yardstick. Both start from a fresh null value and
// an empty message, so nothing of an earlier text can leak into the comparison.
Outcome WithFallback(const std::string& text) {
    Outcome outcome;
    outcome.ok = ParseParams(text, outcome.value, outcome.error);
    return outcome;
}

Outcome JsoncppOnly(const std::string& text) {
    Outcome outcome;
    outcome.ok = ParseParamsWithJsoncpp(text, outcome.value, outcome.error);
    return outcome;
}

// "" when ParseParams agrees with jsoncpp alone on text; also, when the
// quick reader takes text, jsoncpp must take it and build the same tree.
std::string Disagreement(const std::string& text) {
    const Outcome expected = JsoncppOnly(text);
    const Outcome actual = WithFallback(text);
    if (actual.ok != expected.ok) return actual.ok ? "taken, jsoncpp refuses" : "refused, jsoncpp takes";
    // Compared for accepted texts too, so a message left behind by a reading that succeeded is a
    // disagreement.
    if (actual.error != expected.error) return "message '" + actual.error + "' vs '" + expected.error + "'";
    if (expected.ok) {
        std::string difference = TreeDifference(actual.value, expected.value);
        if (!difference.empty()) return difference;
        // jsoncpp's own equality backs up the hand-written walk above.
        if (!(actual.value == expected.value)) return "trees not ==";
    }
    Json::Value quick;
    // A false here is no disagreement, since giving up is how the quick reader passes a text on.
    // When it returns true, its tree is held against jsoncpp's directly, so a wrong node is blamed
    // on the quick reader. It gets both ends of the text, so a NUL byte inside does not end the
    // reading.
    if (PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(quick)) {
        if (!expected.ok) return "quick reader takes what jsoncpp refuses";
        std::string difference = TreeDifference(quick, expected.value);
        if (!difference.empty()) return "quick reader: " + difference;
    }
    return "";
}

// Tells which reader did the work. Disagreement cannot show that, because it stays "" when the
// quick reader gives up on a text it could have read.
bool QuickReaderTakes(const std::string& text) {
    Json::Value value;
    return PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(value);
}

// Nested(2) gives {"a":[[]]}: the object adds one level, so the text is arrays + 1 deep. The count
// must be at least 1, as 0 would leave {"a":}, which is not JSON.
std::string Nested(int arrays) {
    return "{\"a\":" + std::string(static_cast<size_t>(arrays), '[') +
           std::string(static_cast<size_t>(arrays), ']') + "}";
}

// A false quick does not say that the text is invalid, just that the decision is left to jsoncpp,
// which may take or refuse it.
struct HandCase {
    std::string text;
    bool quick;  // whether the quick reader takes it itself
};

// The s suffix is needed for texts with a NUL byte inside: without it the string would be built
// from a char pointer and end at that byte, and the case would test a shorter text.
std::vector<HandCase> HandCases() {
    using namespace std::string_literals;
    // Several cases sit in pairs around a limit. 9223372036854775807 is the largest signed 64-bit
    // integer and stays quick, while one more goes to jsoncpp; 18446744073709551615 still fits an
    // unsigned 64-bit integer and one more does not. Nested(kMaxDepth - 1) is exactly kMaxDepth
    // levels deep and is taken, and one more array is not. Counts 998 to 1001 give texts 999 to
    // 1002 levels deep, around the 1000 levels jsoncpp allows by default.
    return {
        // Plain JSON the quick reader takes.
        {"{}", true},
        {" \t\r\n{ \t\r\n} \t\r\n", true},
        {R"({"proxylist":["10.0.0.1","2001:db8::/32","10.1.0.0-10.1.255.255"]})", true},
        {R"({"a":1,"b":-1,"c":0,"d":-0,"e":true,"f":false,"g":null})", true},
        {R"({"max":9223372036854775807,"min":-9223372036854775808})", true},
        {R"({"a":1,"a":"second"})", true},
        {R"({"a":{"x":[1]},"a":{"y":2}})", true},
        {R"({"":"",  "k" : [ ] , "o":{ }})", true},
        {R"({"nested":[[1,[2,[3]]],{"k":[{"k":null}]}]})", true},
        {"{\"utf8\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"raw\":\"\xff\xfe\x80\"}", true},
        {"{\"del\":\"\x7f\",\"slash\":\"/\"}", true},
        {Nested(PlainJsonReader::kMaxDepth - 1), true},
        // Valid JSON outside the quick subset: jsoncpp decides.
        {R"({"a":"line\nbreak","b":"\u00e9\"\\\/"})", false},
        {R"({"k\u0000ey":1})", false},
        {R"({"a":1.5})", false},
        {R"({"a":1e3})", false},
        {R"({"a":-2E-2})", false},
        {R"({"a":9223372036854775808})", false},
        {R"({"a":18446744073709551615})", false},
        {R"({"a":18446744073709551616})", false},
        {R"({"a":-9223372036854775809})", false},
        {R"({"a":12345678901234567890123})", false},
        {Nested(PlainJsonReader::kMaxDepth), false},
        {Nested(998), false},
        {Nested(999), false},
        {Nested(1000), false},
        {Nested(1001), false},
        {"[1,2]", false},
        {"\"text\"", false},
        {"7", false},
        // Not JSON, or not strict JSON.
        {"", false},
        {"   ", false},
        {"{", false},
        {"}", false},
        {R"({"a":1} {"b":2})", false},
        {R"({"a":1}x)", false},
        {"{\"a\":1}\0junk"s, false},
        {"{\"a\":1}\f", false},
        {"\f{}", false},
        {"\xef\xbb\xbf{}", false},
        {R"({"a":1,})", false},
        {R"({"":1,})", false},
        {R"({"a":[1,]})", false},
        {R"({"a":[,1]})", false},
        {R"({,})", false},
        {R"({"a" 1})", false},
        {R"({"a":})", false},
        {R"({a:1})", false},
        {R"({'a':1})", false},
        {R"({1:1})", false},
        {"{\"a\":1 // note\n}", false},
        {"{/* note */}", false},
        {R"({"a":01})", false},
        {R"({"a":-01})", false},
        {R"({"a":00})", false},
        {R"({"a":-})", false},
        {R"({"a":+1})", false},
        {R"({"a":1.})", false},
        {R"({"a":.5})", false},
        {R"({"a":1-2})", false},
        {R"({"a":0x10})", false},
        {R"({"a":NaN})", false},
        {R"({"a":-Infinity})", false},
        {R"({"a":tru})", false},
        {R"({"a":truex})", false},
        {R"({"a":nul})", false},
        {R"({"a":True})", false},
        {R"({"a":"open})", false},
        {R"({"a":"bad\q"})", false},
        {"{\"a\":\"tab\there\"}", false},
        {"{\"a\":\"nul\0here\"}"s, false},
        {"{\"a\":\"\x1f\"}", false},
        {R"({"a":[1 2]})", false},
        {R"({"a":[1,2})", false},
        {R"({"a":{"b":1])", false},
        {R"({"a":1]})", false},
        {"{\"a\":[", false},
        {"{\"a\"", false},
    };
}

TEST(ApihostParams, HandMadeTextsReadAsJsoncppAloneReadsThem) {
    for (const HandCase& hand : HandCases()) {
        // Nested(1001) alone is 2008 characters long, so long texts are cut to keep a failure
        // readable.
        SCOPED_TRACE(hand.text.size() > 200 ? hand.text.substr(0, 200) + "..." : hand.text);
        EXPECT_EQ(Disagreement(hand.text), "");
        // Catches a quick reader that has become too timid as well as one that takes too much; the
        // line above would pass if it refused everything.
        EXPECT_EQ(QuickReaderTakes(hand.text), hand.quick);
    }
}

TEST(ApihostParams, QuickReaderGivesJsoncppsIntegerTypesAtTheLimits) {
    Json::Value value;
    // The text needs a named string because the reader works on pointers into it.
    const std::string text =
        R"({"max":9223372036854775807,"min":-9223372036854775808,"zero":-0,"dup":1,"dup":2})";
    ASSERT_TRUE(PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(value));
    // The type matters as much as the number, because jsoncpp's equality treats a signed and an
    // unsigned integer as different values.
    EXPECT_EQ(value["max"].type(), Json::intValue);
    EXPECT_EQ(value["max"].asInt64(), INT64_MAX);
    EXPECT_EQ(value["min"].type(), Json::intValue);
    // This minimum has no positive counterpart in 64 bits, so reading the digits as a signed
    // number and then negating them would overflow.
    EXPECT_EQ(value["min"].asInt64(), INT64_MIN);
    EXPECT_EQ(value["zero"].type(), Json::intValue);
    EXPECT_EQ(value["dup"].asInt64(), 2);
    // Five members are written but four remain: the second "dup" replaces the first.
    EXPECT_EQ(value.size(), 4u);
}

// The raw string holds a backslash and an n, an escape outside the quick subset. It comes after
// the object, the array and two numbers were read, so a reader that filled its output as it went
// would leave a partial tree here.
TEST(ApihostParams, QuickReaderLeavesTheValueAsItWasWhenItGivesUp) {
    Json::Value value("kept");
    const std::string text = R"({"a":[1,2,"x\n"]})";
    EXPECT_FALSE(PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(value));
    EXPECT_EQ(value, Json::Value("kept"));
}

// Random JSON from a small grammar: in the quick subset unless wide is set,
// when it also writes escapes, reals, long integers and leading zeros.
class TextGenerator {
public:
    // A given seed makes the engine yield a fixed sequence, so a failing text comes back on the
    // next run of the same build.
    explicit TextGenerator(uint32_t seed) : random_(seed) {}

    std::string Object(bool wide) {
        // Kept in a field so that strings and numbers at any depth follow the same setting without
        // passing it down.
        wide_ = wide;
        std::string text;
        Space(text);
        WriteObject(text, 0);
        Space(text);
        return text;
    }

    // One to three byte edits: insert, delete, replace, duplicate a slice, cut.
    void Mutate(std::string& text) {
        using namespace std::string_literals;
        // The suffix keeps the final NUL byte, and size() counts it, so it can be drawn like the
        // others.
        static const std::string kBytes = "{}[],:\"\\ \t\n\r-+.0123456789eEtrufalsn/*x\x7f\xff\x80\x1f\0"s;
        const int edits = 1 + Below(3);
        for (int edit = 0; edit < edits; ++edit) {
            // Below(0) would divide by zero, hence the special case. Otherwise the position is
            // that of an existing byte.
            const size_t at = text.empty() ? 0 : static_cast<size_t>(Below(static_cast<int>(text.size())));
            switch (Below(5)) {
                case 0:
                    text.insert(at, 1, kBytes[static_cast<size_t>(Below(static_cast<int>(kBytes.size())))]);
                    break;
                case 1:
                    if (!text.empty()) text.erase(at, 1);
                    break;
                case 2:
                    // An earlier cut can leave the text empty, and then there is no byte to
                    // overwrite.
                    if (!text.empty())
                        text[at] = kBytes[static_cast<size_t>(Below(static_cast<int>(kBytes.size())))];
                    break;
                case 3:
                    // Takes 0 to 5 bytes, fewer near the end, and puts the copy in front of the
                    // original. In {"a":1}, position 1 and length 3 give {"a""a":1}.
                    text.insert(at, text.substr(at, static_cast<size_t>(Below(6))));
                    break;
                default:
                    text.resize(at);
                    break;
            }
        }
    }

    // Gives 0 to n - 1; n must be positive. It is public so that the tests can draw their own
    // choices from the same seeded sequence.
    int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

private:
    void Space(std::string& text) {
        static const char kSpace[] = {' ', '\t', '\n', '\r'};
        while (Below(4) == 0) text += kSpace[Below(4)];
    }

    void WriteValue(std::string& text, int depth) {
        // From depth 4 on, kinds 0 and 1 are left out, so a text has at most five containers
        // inside one another and generation ends. Kind 5 is a second share for strings.
        const int kind = depth >= 4 ? 2 + Below(4) : Below(6);
        switch (kind) {
            case 0:
                WriteObject(text, depth + 1);
                break;
            case 1:
                WriteArray(text, depth + 1);
                break;
            case 2:
                WriteString(text);
                break;
            case 3:
                WriteNumber(text);
                break;
            case 4: {
                static const char* const kWords[] = {"true", "false", "null"};
                text += kWords[Below(3)];
                break;
            }
            default:
                WriteString(text);
                break;
        }
    }

    void WriteObject(std::string& text, int depth) {
        text += '{';
        Space(text);
        const int members = Below(5);
        for (int i = 0; i < members; ++i) {
            if (i > 0) {
                text += ',';
                Space(text);
            }
            // Few names, so duplicates are common.
            static const char* const kNames[] = {"\"a\"", "\"b\"", "\"\"", "\"proxylist\"", "\"a b\""};
            // With four members and five names, 505 of 625 draws repeat a name, which tests that
            // both readers settle duplicates alike.
            text += kNames[Below(5)];
            Space(text);
            text += ':';
            Space(text);
            WriteValue(text, depth);
            Space(text);
        }
        text += '}';
    }

    void WriteArray(std::string& text, int depth) {
        text += '[';
        Space(text);
        const int items = Below(5);
        for (int i = 0; i < items; ++i) {
            if (i > 0) {
                text += ',';
                Space(text);
            }
            WriteValue(text, depth);
            Space(text);
        }
        text += ']';
    }

    void WriteString(std::string& text) {
        static const char* const kPlain[] = {"a",        "10.0.0.1", "::1",  " ", "/",
                                             "\xc3\xa9", "\xff",     "\x7f", "'"};
        static const char* const kWide[] = {"\\n",     "\\\"", "\\\\",          "\\u00e9",
                                            "\\u0000", "\\/",  "\\ud83d\\ude00"};
        text += '"';
        const int pieces = Below(4);
        for (int i = 0; i < pieces; ++i) {
            // A wide piece is a complete escape, the surrogate pair included, so joined pieces
            // still form a valid string. The bounds 7 and 9 must match the array lengths.
            text += wide_ && Below(4) == 0 ? kWide[Below(7)] : kPlain[Below(9)];
        }
        text += '"';
    }

    void WriteNumber(std::string& text) {
        static const char* const kPlain[] = {"0",
                                             "-0",
                                             "1",
                                             "-1",
                                             "42",
                                             "9223372036854775807",
                                             "-9223372036854775808",
                                             "999999999999999999",
                                             "1000000000000000000",
                                             "-1000000000000000000"};
        // The last entry has leading zeros, which strict JSON forbids, so a wide text can be
        // refused even before it is mutated.
        static const char* const kWide[] = {"9223372036854775808",
                                            "-9223372036854775809",
                                            "18446744073709551615",
                                            "18446744073709551616",
                                            "12345678901234567890123",
                                            "1.5",
                                            "-0.0",
                                            "1e2",
                                            "2E-3",
                                            "007"};
        if (wide_ && Below(3) == 0) {
            text += kWide[Below(10)];
        } else if (Below(2) == 0) {
            text += kPlain[Below(10)];
        } else {
            // Both 32-bit draws are widened before subtracting, so the result runs from
            // -4294967295 to 4294967295 without wrapping.
            text += std::to_string(static_cast<int64_t>(random_()) - static_cast<int64_t>(random_()));
        }
    }

    std::mt19937 random_;
    bool wide_ = false;
};

TEST(ApihostParams, QuickReaderTakesEveryGeneratedPlainText) {
    TextGenerator generator(20240611u);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = generator.Object(false);
        // Checked apart from Disagreement, which would also pass if the fall-back did all the
        // work.
        ASSERT_TRUE(QuickReaderTakes(text)) << text;
        ASSERT_EQ(Disagreement(text), "") << text;
    }
}

TEST(ApihostParams, GeneratedAndMutatedTextsReadAsJsoncppAloneReadsThem) {
    TextGenerator generator(7u);
    for (int i = 0; i < 200000; ++i) {
        std::string text = generator.Object(generator.Below(2) == 0);
        // About three texts in four are damaged; the rest keep undamaged input in the mix.
        if (generator.Below(4) != 0) generator.Mutate(text);
        ASSERT_EQ(Disagreement(text), "") << "text #" << i << ": " << text;
    }
}

}  // namespace
