// The PARAMS reader takes exactly the JSON texts of RFC 8259 that hold one
// object: a table of texts, each run through the quick reader, the slow path
// (the RFC 8259 check, then jsoncpp) and the two together, which agree on the
// outcome, the message and the tree, node types included; and many generated
// and mutated texts, judged also by a small recognizer written from the RFC.
// The reading in place, whose array items borrow the text, agrees with them
// and gives the text back as it was whenever the quick reader gives up.
#include "server/request/params.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "server/request/fast_json.h"
#include "support/json/strict_json.h"

namespace {

using tav_request::ParseParams;
using tav_request::ParseParamsInPlace;
using tav_request::ParseParamsWithJsoncpp;
using tav_request::PlainJsonReader;

// The first difference between two trees (type, member names, size or
// value), or "" when they are the same node for node.
std::string TreeDifference(const Json::Value& a, const Json::Value& b, const std::string& path = "$") {
    // The type is compared before the value because jsoncpp can hold the same number as a signed
    // or an unsigned integer, and a reader that chose the other type has to show up here.
    if (a.type() != b.type()) {
        return path + ": type " + std::to_string(a.type()) + " vs " + std::to_string(b.type());
    }
    if (a.isObject()) {
        // jsoncpp returns the names sorted, so the order in the text plays no part. Equal name
        // lists also mean that the lookups below find the member in both trees.
        if (a.getMemberNames() != b.getMemberNames()) return path + ": member names differ";
        for (const std::string& name : a.getMemberNames()) {
            // The path grows on the way down, so a difference in the third item of member a is
            // reported at $.a[2].
            std::string difference = TreeDifference(a[name], b[name], path + "." + name);
            if (!difference.empty()) return difference;
        }
        return "";
    }
    if (a.isArray()) {
        if (a.size() != b.size()) return path + ": sizes differ";
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            std::string difference = TreeDifference(a[i], b[i], path + "[" + std::to_string(i) + "]");
            if (!difference.empty()) return difference;
        }
        return "";
    }
    return a == b ? "" : path + ": values differ";
}

// What a reading gave: taken or not, the message, the tree.
struct Outcome {
    bool ok = false;
    std::string error;
    Json::Value value;
};

// Brings the status and the tree of a reading into one plain value, so that the different readers
// can be compared field by field. The message is copied before the value is moved out of parsed.
Outcome OutcomeOf(tav_support::StatusOr<Json::Value> parsed) {
    Outcome outcome;
    outcome.ok = parsed.ok();
    outcome.error = parsed.status().message();
    if (parsed.ok()) outcome.value = std::move(parsed).value();
    return outcome;
}

Outcome WithFallback(const std::string& text) { return OutcomeOf(ParseParams(text)); }

Outcome SlowPath(const std::string& text) { return OutcomeOf(ParseParamsWithJsoncpp(text)); }

// "" when ParseParams agrees with the slow path alone on text; also, when the
// quick reader takes text, the slow path must take it and build the same tree.
std::string Disagreement(const std::string& text) {
    // The slow path is the reference: the combined reader, the quick reader alone and the reading
    // in place are each held against this one outcome.
    const Outcome expected = SlowPath(text);
    const Outcome actual = WithFallback(text);
    if (actual.ok != expected.ok)
        return actual.ok ? "taken, the slow path refuses" : "refused, the slow path takes";
    if (actual.error != expected.error) return "message '" + actual.error + "' vs '" + expected.error + "'";
    if (expected.ok) {
        std::string difference = TreeDifference(actual.value, expected.value);
        if (!difference.empty()) return difference;
        // jsoncpp's own equality is asked as well, so the result does not rest on TreeDifference
        // alone.
        if (!(actual.value == expected.value)) return "trees not ==";
    }
    Json::Value quick;
    // Run directly, since a quick reader that gives up wrongly or rightly looks the same through
    // ParseParams. Giving up is no disagreement here; only a text it takes is compared.
    if (PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(quick)) {
        if (!expected.ok) return "quick reader takes what the slow path refuses";
        std::string difference = TreeDifference(quick, expected.value);
        if (!difference.empty()) return "quick reader: " + difference;
    }
    // In place: the same outcome, message and tree; the text is back as it
    // was unless the quick reader took it, and then it differs only where
    // the quotes that close array items became NULs.
    std::string borrowed = text;
    // The tree may point into borrowed, which is declared first and so outlives it. The tree has
    // to be compared while those bytes are still in place.
    const Outcome inPlace = OutcomeOf(ParseParamsInPlace(borrowed));
    if (inPlace.ok != expected.ok || inPlace.error != expected.error) return "in place: another outcome";
    if (expected.ok) {
        std::string difference = TreeDifference(inPlace.value, expected.value);
        if (!difference.empty()) return "in place: " + difference;
    }
    // Asks again on the untouched text, because the outcome in place does not tell which path
    // produced it.
    const bool quickTook = PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(quick);
    if (!quickTook && borrowed != text) return "in place: the text was changed";
    // Comes before the loop, which indexes both texts by the size of one.
    if (borrowed.size() != text.size()) return "in place: the text changed its size";
    for (size_t i = 0; i < text.size(); ++i) {
        // In {"a":["x"]} the quote at byte 8 may become a NUL, as it ends the borrowed x. A NUL
        // over any byte that was not a quote is an error, and so is any other new value.
        if (borrowed[i] != text[i] && !(borrowed[i] == '\0' && text[i] == '"'))
            return "in place: byte " + std::to_string(i) + " changed";
    }
    return "";
}

// Tells whether the quick reader itself takes the text, with no slow path behind it; the tree is
// thrown away.
bool QuickReaderTakes(const std::string& text) {
    Json::Value value;
    return PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(value);
}

// Gives one object around so many arrays: Nested(2) is {"a":[[]]}, three levels deep. The depth of
// the text is therefore arrays + 1, which matters for the cases at the limits.
std::string Nested(int arrays) {
    return "{\"a\":" + std::string(static_cast<size_t>(arrays), '[') +
           std::string(static_cast<size_t>(arrays), ']') + "}";
}

// What the reader makes of a text.
enum class Verdict {
    Quick,      // an object, taken by the quick reader itself
    Slow,       // an object, taken by the slow path only
    NotObject,  // JSON, but not an object
    Refused,    // not JSON as RFC 8259 defines it (or beyond a limit)
};

// A case without a reason is held only to the common start of the refusal message, since an empty
// text is found in any message.
struct HandCase {
    std::string text;
    Verdict verdict;
    const char* reason = "";  // a part of the message of a refusal
};

std::vector<HandCase> HandCases() {
    using namespace std::string_literals;
    return {
        // Plain JSON the quick reader takes.
        {"{}", Verdict::Quick},
        {" \t\r\n{ \t\r\n} \t\r\n", Verdict::Quick},
        {R"({"proxylist":["10.0.0.1","2001:db8::/32","10.1.0.0-10.1.255.255"]})", Verdict::Quick},
        {R"({"a":1,"b":-1,"c":0,"d":-0,"e":true,"f":false,"g":null})", Verdict::Quick},
        {R"({"max":9223372036854775807,"min":-9223372036854775808})", Verdict::Quick},
        {R"({"a":1,"a":"second"})", Verdict::Quick},
        {R"({"a":{"x":[1]},"a":{"y":2}})", Verdict::Quick},
        {R"({"":"",  "k" : [ ] , "o":{ }})", Verdict::Quick},
        {R"({"nested":[[1,[2,[3]]],{"k":[{"k":null}]}]})", Verdict::Quick},
        {"{\"utf8\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"raw\":\"\xff\xfe\x80\"}", Verdict::Quick},
        {"{\"del\":\"\x7f\",\"slash\":\"/\",\"sp\":\" \"}", Verdict::Quick},
        {Nested(PlainJsonReader::kMaxDepth - 1), Verdict::Quick},
        // JSON outside the quick subset: the slow path builds it.
        {R"({"a":"line\nbreak","b":"\u00e9\"\\\/\b\f\r\t"})", Verdict::Slow},
        {R"({"k\u0000ey":"\u0000"})", Verdict::Slow},
        {R"({"pair":"\ud83d\ude00","upper":"\uD83D\uDE00","bmp":"\uffff"})", Verdict::Slow},
        {R"({"a":1.5,"b":-0.0,"c":0.25e-3})", Verdict::Slow},
        {R"({"a":1e3,"b":1E+3,"c":-2E-2,"d":0e0,"e":1e-400})", Verdict::Slow},
        {R"({"a":9223372036854775808})", Verdict::Slow},
        {R"({"a":18446744073709551615})", Verdict::Slow},
        {R"({"a":18446744073709551616})", Verdict::Slow},
        {R"({"a":-9223372036854775809})", Verdict::Slow},
        {R"({"a":12345678901234567890123})", Verdict::Slow},
        {Nested(PlainJsonReader::kMaxDepth), Verdict::Slow},
        {Nested(998), Verdict::Slow},
        // 1000 levels: the object and 999 arrays.
        {Nested(999), Verdict::Slow},
        // JSON, but not an object.
        {"[1,2]", Verdict::NotObject},
        {"\"text\"", Verdict::NotObject},
        {"7", Verdict::NotObject},
        {" null ", Verdict::NotObject},
        // Limits: deeper than 1000 levels; a number beyond a double.
        {Nested(1000), Verdict::Refused, "nested deeper than 1000 levels"},
        {Nested(5000), Verdict::Refused, "nested deeper than 1000 levels"},
        {R"({"a":1e400})", Verdict::Refused, "'1e400' is not a number"},
        {R"({"a":-1e400})", Verdict::Refused, "'-1e400' is not a number"},
        // Comments, anywhere.
        {R"({"timeout":31/*c*/})", Verdict::Refused, "line 1, column 14: a comment is not JSON"},
        {R"({/*c*/"a":1})", Verdict::Refused, "a comment is not JSON"},
        {R"({"a"/*c*/:1})", Verdict::Refused, "':' expected"},
        {R"({"a":/*c*/1})", Verdict::Refused, "a comment is not JSON"},
        {R"({"a":1/*c*/,"b":2})", Verdict::Refused, "a comment is not JSON"},
        {R"({"a":1,/*c*/"b":2})", Verdict::Refused, "a comment is not JSON"},
        {R"({"a":[1/*c*/]})", Verdict::Refused, "a comment is not JSON"},
        {R"({"a":[/*c*/]})", Verdict::Refused, "a comment is not JSON"},
        {"{\"a\":1 // note\n}", Verdict::Refused, "a comment is not JSON"},
        {"{\"a\":1}// note", Verdict::Refused, "a comment is not JSON"},
        {"/* note */{}", Verdict::Refused, "a comment is not JSON"},
        {"{/* note */}", Verdict::Refused, "a comment is not JSON"},
        // Numbers outside the grammar.
        {R"({"timeout":034})", Verdict::Refused, "leading zero"},
        {R"({"a":-034})", Verdict::Refused, "leading zero"},
        {R"({"a":00})", Verdict::Refused, "leading zero"},
        {R"({"a":01.5})", Verdict::Refused, "leading zero"},
        {R"({"a":[0012]})", Verdict::Refused, "leading zero"},
        {R"({"timeout":-})", Verdict::Refused, "a digit expected in the number"},
        {R"({"a":[-]})", Verdict::Refused, "a digit expected in the number"},
        {R"({"a":- 1})", Verdict::Refused, "a digit expected in the number"},
        {R"({"a":-x})", Verdict::Refused, "a digit expected in the number"},
        {R"({"timeout":+35})", Verdict::Refused, "may not start with '+'"},
        {R"({"timeout":36.})", Verdict::Refused, "after the decimal point"},
        {R"({"a":1.e5})", Verdict::Refused, "after the decimal point"},
        {R"({"a":-.5})", Verdict::Refused, "a digit expected in the number"},
        {R"({"a":.5})", Verdict::Refused, "a value expected"},
        {R"({"a":1e})", Verdict::Refused, "in the exponent"},
        {R"({"a":1E+})", Verdict::Refused, "in the exponent"},
        {R"({"a":1e+-1})", Verdict::Refused, "in the exponent"},
        {R"({"a":1-2})", Verdict::Refused},
        {R"({"a":0x10})", Verdict::Refused},
        {R"({"a":NaN})", Verdict::Refused},
        {R"({"a":-Infinity})", Verdict::Refused},
        // Raw control bytes in strings, values and names alike.
        {"{\"a\":\"tab\there\"}", Verdict::Refused, "a control byte in a string must be escaped"},
        {"{\"a\":[\"line\nbreak\"]}", Verdict::Refused, "line 1, column 12: a control byte"},
        {"{\"a\":\"cr\rhere\"}", Verdict::Refused, "a control byte"},
        {"{\"a\":\"nul\0here\"}"s, Verdict::Refused, "a control byte"},
        {"{\"a\":\"\x01\"}", Verdict::Refused, "a control byte"},
        {"{\"a\":\"\x1f\"}", Verdict::Refused, "a control byte"},
        {"{\"t\tab\":1}", Verdict::Refused, "a control byte"},
        {"{\"a\":\"x\\\ty\"}", Verdict::Refused, "a bad escape"},
        // A byte order mark, and other bytes before or after the object.
        {"\xef\xbb\xbf{}", Verdict::Refused, "line 1, column 1: a byte order mark is not JSON"},
        {"\xef\xbb\xbf{\"timeout\":30}", Verdict::Refused, "a byte order mark"},
        {" \xef\xbb\xbf{}", Verdict::Refused, "line 1, column 2: a value expected"},
        {"\xef{}", Verdict::Refused, "line 1, column 1: a value expected"},
        {"{\"a\":\xef\xbb\xbf\"x\"}", Verdict::Refused, "a value expected"},
        {"{}\xef\xbb\xbf", Verdict::Refused, "text after the JSON value"},
        {"", Verdict::Refused, "line 1, column 1 (the end of the text): a value expected"},
        {"   ", Verdict::Refused, "(the end of the text): a value expected"},
        {"{\"a\":1}\f", Verdict::Refused, "text after the JSON value"},
        {"\f{}", Verdict::Refused, "a value expected"},
        {"\v{}", Verdict::Refused, "a value expected"},
        {R"({"a":1} {"b":2})", Verdict::Refused, "text after the JSON value"},
        {R"({"a":1}x)", Verdict::Refused, "text after the JSON value"},
        {"{\"a\":1}\0junk"s, Verdict::Refused, "text after the JSON value"},
        // Escapes outside the grammar, lone surrogates.
        {R"({"a":"bad\q"})", Verdict::Refused, "a bad escape"},
        {R"({"a":"\x41"})", Verdict::Refused, "a bad escape"},
        {R"({"a":"\u12"})", Verdict::Refused, "four hex digits"},
        {R"({"a":"\u12g4"})", Verdict::Refused, "four hex digits"},
        {R"({"a":"\U0041"})", Verdict::Refused, "a bad escape"},
        {R"({"a":"\ud800"})", Verdict::Refused, "line 1, column 7: a high surrogate without a low one"},
        {R"({"a":"\ud800x"})", Verdict::Refused, "a high surrogate without a low one"},
        {R"({"a":"\ud800\u0041"})", Verdict::Refused, "a high surrogate without a low one"},
        {R"({"a":"\ud800\ud800"})", Verdict::Refused, "a high surrogate without a low one"},
        {R"({"a":"\udc00"})", Verdict::Refused, "a low surrogate without a high one"},
        {R"({"a":"\ude00\ud83d"})", Verdict::Refused, "a low surrogate without a high one"},
        // Structure.
        {"{", Verdict::Refused, "line 1, column 2 (the end of the text): a member name"},
        {"}", Verdict::Refused, "a value expected"},
        {R"({"a":1,})", Verdict::Refused, "a comma before the end"},
        {R"({"":1,})", Verdict::Refused, "a comma before the end"},
        {R"({"a":[1,]})", Verdict::Refused, "a comma before the end"},
        {R"({"a":[,1]})", Verdict::Refused, "a value expected"},
        {R"({,})", Verdict::Refused, "a member name (a string) expected"},
        {R"({"a" 1})", Verdict::Refused, "':' expected"},
        {R"({"a":})", Verdict::Refused, "a value expected"},
        {R"({a:1})", Verdict::Refused, "a member name"},
        {R"({'a':1})", Verdict::Refused, "a member name"},
        {R"({1:1})", Verdict::Refused, "a member name"},
        {R"({"a":tru})", Verdict::Refused, "a value expected"},
        {R"({"a":truex})", Verdict::Refused, "',' or '}' expected"},
        {R"({"a":nul})", Verdict::Refused, "a value expected"},
        {R"({"a":True})", Verdict::Refused, "a value expected"},
        {R"({"a":"open})", Verdict::Refused, "the string is not closed"},
        {R"({"a":[1 2]})", Verdict::Refused, "',' or ']' expected"},
        {R"({"a":[1,2})", Verdict::Refused, "',' or ']' expected"},
        {R"({"a":{"b":1])", Verdict::Refused, "',' or '}' expected"},
        {R"({"a":1]})", Verdict::Refused, "',' or '}' expected"},
        {"{\"a\":[", Verdict::Refused, "(the end of the text): a value expected"},
        {"{\"a\"", Verdict::Refused, "':' expected"},
        {"{\"a\":1,\n \"b\":2,\n \"c\" 3}", Verdict::Refused, "line 3, column 6: ':' expected"},
    };
}

TEST(ApihostParams, EveryTextIsJudgedByRfc8259OnTheQuickAndTheSlowPathAlike) {
    for (const HandCase& hand : HandCases()) {
        // The deepest case is over 10000 bytes long, so the trace shows 200 of them.
        SCOPED_TRACE(hand.text.size() > 200 ? hand.text.substr(0, 200) + "..." : hand.text);
        const bool taken = hand.verdict == Verdict::Quick || hand.verdict == Verdict::Slow;
        // Holds in both directions: a text marked Slow must make the quick reader give up, so a
        // quick reader that grows to take more needs its cases moved.
        EXPECT_EQ(QuickReaderTakes(hand.text), hand.verdict == Verdict::Quick);
        const Outcome slow = SlowPath(hand.text);
        EXPECT_EQ(slow.ok, taken) << slow.error;
        if (hand.verdict == Verdict::NotObject) {
            // The text is sound JSON, so the message speaks of the wrong type and not of a syntax
            // error.
            EXPECT_EQ(slow.error, "PARAMS must be a JSON object");
        }
        if (hand.verdict == Verdict::Refused) {
            // rfind from position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(slow.error.rfind("PARAMS is not valid JSON: ", 0), 0u) << slow.error;
            EXPECT_NE(slow.error.find(hand.reason), std::string::npos) << slow.error;
        }
        // Together: the slow path's outcome, message and tree; the quick
        // reader's tree is the slow path's.
        EXPECT_EQ(Disagreement(hand.text), "");
    }
}

TEST(ApihostParams, QuickReaderGivesJsoncppsIntegerTypesAtTheLimits) {
    Json::Value value;
    const std::string text =
        R"({"max":9223372036854775807,"min":-9223372036854775808,"zero":-0,"dup":1,"dup":2})";
    ASSERT_TRUE(PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(value));
    // The largest signed value must stay a signed integer, as jsoncpp itself would type it;
    // TreeDifference treats an unsigned one as another tree.
    EXPECT_EQ(value["max"].type(), Json::intValue);
    EXPECT_EQ(value["max"].asInt64(), INT64_MAX);
    EXPECT_EQ(value["min"].type(), Json::intValue);
    EXPECT_EQ(value["min"].asInt64(), INT64_MIN);
    EXPECT_EQ(value["zero"].type(), Json::intValue);
    EXPECT_EQ(value["dup"].asInt64(), 2);
    // Five members are written, but the two called dup share one entry, in which the later value
    // stands.
    EXPECT_EQ(value.size(), 4u);
}

TEST(ApihostParams, QuickReaderLeavesTheValueAsItWasWhenItGivesUp) {
    Json::Value value("kept");
    // The escape comes after two numbers have been read, so the reader gives up with a tree half
    // built and must not let any of it reach the caller's value.
    const std::string text = R"({"a":[1,2,"x\n"]})";
    EXPECT_FALSE(PlainJsonReader(text.data(), text.data() + text.size()).ReadObjectText(value));
    EXPECT_EQ(value, Json::Value("kept"));
    // In place as well, and the NULs it wrote over the quotes before it gave
    // up are quotes again.
    const std::string late = R"({"a":["x","y",["z"]],"b":"c","d":["e", 01]})";
    std::string borrowed = late;
    // The leading zero in 01 is met at the very end, after the closing quotes of x, y, z and e
    // were passed as array items. This constructor takes the string itself, which is what allows
    // writing into it; the one with two pointers reads only.
    EXPECT_FALSE(PlainJsonReader(borrowed).ReadObjectText(value));
    EXPECT_EQ(value, Json::Value("kept"));
    EXPECT_EQ(late, borrowed);
}

TEST(ApihostParams, ReadInPlaceArrayItemsPointIntoTheTextAndEverythingElseIsCopied) {
    std::string text = R"({"list":["10.0.0.0/8","",["::1"]],"name":"x","nested":{"list":["a"]}})";
    const std::string original = text;
    tav_support::StatusOr<Json::Value> parsed = ParseParamsInPlace(text);
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    // Const, so that the lookups below use jsoncpp's const operator[], which cannot add a member
    // to the tree.
    const Json::Value value = std::move(parsed).value();
    const char* begin = nullptr;
    const char* end = nullptr;
    // getString gives the range of the stored bytes themselves, so comparing its pointers with the
    // text shows whether they were borrowed. The end must lie inside the text too: it is the place
    // of the closing quote, even for the empty string, where begin and end are the same.
    auto borrows = [&](const Json::Value& item, const char* expected) {
        ASSERT_TRUE(item.getString(&begin, &end));
        EXPECT_EQ(std::string(begin, end), expected);
        EXPECT_TRUE(begin >= text.data() && end < text.data() + text.size()) << expected;
    };
    borrows(value["list"][0], "10.0.0.0/8");
    borrows(value["list"][1], "");
    borrows(value["list"][2][0], "::1");
    borrows(value["nested"]["list"][0], "a");
    ASSERT_TRUE(value["name"].getString(&begin, &end));
    EXPECT_FALSE(begin >= text.data() && begin < text.data() + text.size()) << "a member's string is its own";
    // Reads the copy made beforehand, because text now has NULs where its array items end and is
    // no longer the JSON it was.
    const tav_support::StatusOr<Json::Value> copied = ParseParams(original);
    ASSERT_TRUE(copied.ok()) << copied.status().message();
    EXPECT_EQ(*copied, value);
}

// Random JSON from a small grammar: in the quick subset unless wide is set,
// when it also writes escapes, reals, long integers and leading zeros.
class TextGenerator {
public:
    // A fixed seed repeats the engine's sequence, so a failing text comes back on the next run.
    // All draws share this one engine: adding, removing or reordering a call of Below changes the
    // texts generated after it.
    explicit TextGenerator(uint32_t seed) : random_(seed) {}

    // Sets the mode for the whole text. The outer value is an object, since PARAMS takes nothing
    // else, with random space on both sides of it.
    std::string Object(bool wide) {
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
        // Mostly bytes that mean something in JSON, so that an edit often hits the structure, plus
        // some control and high bytes. The s suffix keeps the NUL at the end as one of the
        // choices.
        static const std::string kBytes = "{}[],:\"\\ \t\n\r-+.0123456789eEtrufalsn/*x\x7f\xff\x80\x1f\0"s;
        const int edits = 1 + Below(3);
        for (int edit = 0; edit < edits; ++edit) {
            // An earlier edit can have emptied the text, and Below(0) would divide by zero.
            // Otherwise the position is that of an existing byte, so an insertion goes before a
            // byte and not after the last one.
            const size_t at = text.empty() ? 0 : static_cast<size_t>(Below(static_cast<int>(text.size())));
            switch (Below(5)) {
                case 0:
                    text.insert(at, 1, kBytes[static_cast<size_t>(Below(static_cast<int>(kBytes.size())))]);
                    break;
                case 1:
                    if (!text.empty()) text.erase(at, 1);
                    break;
                case 2:
                    if (!text.empty())
                        text[at] = kBytes[static_cast<size_t>(Below(static_cast<int>(kBytes.size())))];
                    break;
                case 3:
                    // Doubles up to five bytes in place, fewer near the end of the text. A drawn
                    // length of 0 changes nothing, so a mutated text can equal its original.
                    text.insert(at, text.substr(at, static_cast<size_t>(Below(6))));
                    break;
                default:
                    // Drops the byte at the position and all after it, which leaves strings and
                    // brackets open.
                    text.resize(at);
                    break;
            }
        }
    }

    // Gives 0 to n - 1; n must be above zero. The slight bias of the remainder does not matter for
    // picking test texts.
    int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

private:
    void Space(std::string& text) {
        // The loop goes on with a chance of one in four, so most gaps stay empty and a few hold
        // several characters. These four are the only whitespace JSON knows.
        static const char kSpace[] = {' ', '\t', '\n', '\r'};
        while (Below(4) == 0) text += kSpace[Below(4)];
    }

    void WriteValue(std::string& text, int depth) {
        // From depth 4 on the draw is 2 to 5, which leaves out objects and arrays and so ends the
        // recursion: a text has at most five nested containers. Without this bound it could go on
        // nesting.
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
            // Kind 5 is a second chance for a string, so strings come twice as often as numbers or
            // words.
            default:
                WriteString(text);
                break;
        }
    }

    void WriteObject(std::string& text, int depth) {
        text += '{';
        Space(text);
        // Zero to four members, so empty objects come up as well.
        const int members = Below(5);
        for (int i = 0; i < members; ++i) {
            if (i > 0) {
                text += ',';
                Space(text);
            }
            // Few names, so duplicates are common.
            static const char* const kNames[] = {"\"a\"", "\"b\"", "\"\"", "\"proxylist\"", "\"a b\""};
            // The names are written with their quotes, and one of them is empty. With five to draw
            // from, two members share a name one time in five.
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
        static const char* const kWide[] = {"\\n", "\\\"",           "\\\\",    "\\u00e9", "\\u0000",
                                            "\\/", "\\ud83d\\ude00", "\\ud800", "\\udc00", "\t"};
        text += '"';
        const int pieces = Below(4);
        for (int i = 0; i < pieces; ++i) {
            // The arguments of Below are the lengths of the two tables, ten and nine; an entry
            // added to a table is drawn only when its number here grows too.
            text += wide_ && Below(4) == 0 ? kWide[Below(10)] : kPlain[Below(9)];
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
        // Integers just past the signed and unsigned 64-bit limits, reals, a number beyond a
        // double, and four forms that are no JSON numbers: 007, a bare minus, 36. and +35.
        static const char* const kWide[] = {"9223372036854775808",
                                            "-9223372036854775809",
                                            "18446744073709551615",
                                            "18446744073709551616",
                                            "12345678901234567890123",
                                            "1.5",
                                            "-0.0",
                                            "1e2",
                                            "2E-3",
                                            "007",
                                            "1e400",
                                            "-",
                                            "36.",
                                            "+35"};
        // A third of the numbers in wide mode come from the wide table. The rest, and those of
        // plain texts, are split evenly between the edge values and random ones.
        if (wide_ && Below(3) == 0) {
            text += kWide[Below(14)];
        } else if (Below(2) == 0) {
            text += kPlain[Below(10)];
        } else {
            // Both draws are widened to signed 64 bits before the subtraction, so the result can
            // be negative and cannot wrap; it lies within 4294967295 of zero.
            text += std::to_string(static_cast<int64_t>(random_()) - static_cast<int64_t>(random_()));
        }
    }

    std::mt19937 random_;
    bool wide_ = false;
};

// RFC 8259's grammar written straight from its ABNF, recursive and slow,
// to judge generated texts by: whether a text is one JSON value, whether
// that value is an object, and whether all its numbers are within a double
// (jsoncpp's limit, which the reader keeps). Like the reader it takes no
// lone surrogate and leaves bytes from 0x80 up unchecked.
class Rfc8259Grammar {
public:
    // Three separate answers, because the paths differ in what they ask: 1e400 is JSON but does
    // not fit a double. object and numbersFit count only when json is true, as a text that merely
    // starts with '{' already sets object.
    struct Judgement {
        bool json = false;
        bool object = false;
        bool numbersFit = true;
    };

    static Judgement Judge(const std::string& text) {
        Rfc8259Grammar grammar(text);
        Judgement judgement;
        grammar.Ws();
        judgement.object = grammar.Peek() == '{';
        // The comma operator skips the space after the value before the end is tested, so {}
        // followed by spaces passes and {} followed by x does not. When Value fails, the right
        // side is not evaluated.
        judgement.json = grammar.Value(1) && (grammar.Ws(), grammar.at_ == text.size());
        judgement.numbersFit = grammar.numbersFit_;
        return judgement;
    }

private:
    explicit Rfc8259Grammar(const std::string& text) : text_(text) {}

    // The end is -1, outside the range of a byte, so a NUL within the text is an ordinary byte and
    // not the end. The cast keeps bytes from 0x80 up from turning negative and looking like it.
    int Peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
    // Moves on only when the byte matches, so callers can use it both to test for an optional byte
    // and to demand a needed one.
    bool Take(char c) {
        if (Peek() != static_cast<unsigned char>(c)) return false;
        ++at_;
        return true;
    }
    bool TakeDigit() {
        if (Peek() < '0' || Peek() > '9') return false;
        ++at_;
        return true;
    }
    // ws = *( %x20 / %x09 / %x0A / %x0D )
    void Ws() {
        while (Peek() == 0x20 || Peek() == 0x09 || Peek() == 0x0A || Peek() == 0x0D) ++at_;
    }
    bool Literal(const std::string& word) {
        // Near the end compare sees fewer bytes than the word has and reports a difference, so tru
        // is refused. What follows is left to the caller: truex gives true here and then fails on
        // the x.
        if (text_.compare(at_, word.size(), word) != 0) return false;
        at_ += word.size();
        return true;
    }
    // value = false / null / true / object / array / number / string
    bool Value(size_t depth) {
        // The outermost value has depth 1. This bounds the recursion at the limit that the strict
        // check's own header gives, so the two cannot drift apart.
        if (depth > tav_support::kMaxJsonDepth) return false;
        switch (Peek()) {
            case '{':
                return Object(depth);
            case '[':
                return Array(depth);
            case '"':
                return String();
            case 'f':
                return Literal("false");
            case 'n':
                return Literal("null");
            case 't':
                return Literal("true");
            default:
                // Also reached at the end of the text and for bytes that start no value; Number
                // refuses these because it finds no digit.
                return Number();
        }
    }
    // object = begin-object [ member *( value-separator member ) ] end-object
    bool Object(size_t depth) {
        Take('{');
        Ws();
        // The one place where '}' may come without a member before it. After a comma the loop
        // demands a string, so {"a":1,} is refused.
        if (Take('}')) return true;
        do {
            Ws();
            if (!String()) return false;
            Ws();
            if (!Take(':')) return false;
            Ws();
            if (!Value(depth + 1)) return false;
            Ws();
        } while (Take(','));
        return Take('}');
    }
    // array = begin-array [ value *( value-separator value ) ] end-array
    bool Array(size_t depth) {
        Take('[');
        Ws();
        // As with objects, an empty array ends here, and [1,] fails in the loop because ']' starts
        // no value.
        if (Take(']')) return true;
        do {
            Ws();
            if (!Value(depth + 1)) return false;
            Ws();
        } while (Take(','));
        return Take(']');
    }
    // number = [ minus ] int [ frac ] [ exp ]
    bool Number() {
        const size_t start = at_;
        Take('-');
        // A leading zero takes no more digits, hence the empty branch. In 007 the number ends
        // after the first 0, and the caller then refuses the second one, where it needs a comma or
        // a closing bracket.
        if (Take('0')) {
        } else if (Peek() >= '1' && Peek() <= '9') {
            while (TakeDigit()) {
            }
        } else {
            return false;
        }
        if (Take('.')) {
            if (!TakeDigit()) return false;
            while (TakeDigit()) {
            }
        }
        if (Take('e') || Take('E')) {
            // At most one sign is taken, so in 1e+-1 the minus is left over and the digit check
            // below refuses it.
            if (!Take('+')) Take('-');
            if (!TakeDigit()) return false;
            while (TakeDigit()) {
            }
        }
        // strtod gives infinity for 1e400, and the text remains JSON with only the flag cleared.
        // 1e-400 comes out as a finite value and fits.
        if (std::isinf(std::strtod(text_.substr(start, at_ - start).c_str(), nullptr))) numbersFit_ = false;
        return true;
    }
    // string = quotation-mark *char quotation-mark
    bool String() {
        if (!Take('"')) return false;
        for (;;) {
            const int c = Peek();
            if (c < 0) return false;
            ++at_;
            if (c == '"') return true;
            // Peek gives bytes as 0 to 255, so this catches just the raw control bytes; 0x7F and
            // those from 0x80 up go through.
            if (c < 0x20) return false;
            if (c != '\\') continue;
            const int escaped = Peek();
            ++at_;
            if (escaped < 0) return false;
            // The search runs over a std::string, which does not count its closing NUL, so a
            // backslash before a NUL byte is not mistaken for a known escape.
            if (std::string("\"\\/bfnrt").find(static_cast<char>(escaped)) != std::string::npos) continue;
            if (escaped != 'u') return false;
            const long unit = HexQuad();
            // A low surrogate that comes first has no partner, and -1 stands for bad hex digits;
            // both end the string here.
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (!Take('\\') || !Take('u')) return false;
                const long low = HexQuad();
                if (low < 0xDC00 || low > 0xDFFF) return false;
            }
        }
    }
    long HexQuad() {
        // The u was just taken, so at_ is not past the end and the unsigned subtraction cannot
        // wrap.
        if (text_.size() - at_ < 4) return -1;
        const std::string quad = text_.substr(at_, 4);
        // Checked before strtol, which would also accept leading space, a sign or 0x and so let a
        // bad escape through.
        if (quad.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
        at_ += 4;
        return std::strtol(quad.c_str(), nullptr, 16);
    }

    // A reference, so the text must outlive the grammar; Judge creates one only for the length of
    // its call.
    const std::string& text_;
    size_t at_ = 0;
    bool numbersFit_ = true;
};

// "" when both paths judge text as the grammar does.
std::string GrammarDisagreement(const std::string& text) {
    const Rfc8259Grammar::Judgement judged = Rfc8259Grammar::Judge(text);
    const tav_support::Status check = tav_support::CheckStrictJson(text);
    const bool checked = check.ok();
    // The strict check is held to the grammar alone: [1] and {"a":1e400} must pass it, though the
    // slow path refuses both.
    if (checked != judged.json)
        return checked ? "the check takes what the grammar refuses"
                       : "the check refuses JSON: " + check.message();
    const bool taken = judged.json && judged.object && judged.numbersFit;
    const Outcome slow = SlowPath(text);
    if (slow.ok != taken)
        return slow.ok ? "the slow path takes what it must refuse" : "the slow path refuses: " + slow.error;
    // One direction only, because the quick reader may give up on good JSON and leave it to the
    // slow path; taking a bad text is the error.
    if (QuickReaderTakes(text) && !taken) return "the quick reader takes what it must refuse";
    return "";
}

TEST(ApihostParams, QuickReaderTakesEveryGeneratedPlainText) {
    TextGenerator generator(20240611u);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = generator.Object(false);
        // Demands more than agreement: if the quick reader gave up on plain texts, the slow path
        // would hide it and the answers would still be right. ASSERT stops at the first bad text,
        // so the thousands after it are not reported too.
        ASSERT_TRUE(QuickReaderTakes(text)) << text;
        ASSERT_EQ(GrammarDisagreement(text), "") << text;
        ASSERT_EQ(Disagreement(text), "") << text;
    }
}

TEST(ApihostParams, GeneratedAndMutatedTextsAreJudgedByTheGrammarOnBothPaths) {
    TextGenerator generator(7u);
    for (int i = 0; i < 200000; ++i) {
        // Half of the texts are wide, and three in four of all of them are then mutated, so valid
        // and broken texts both come in numbers.
        std::string text = generator.Object(generator.Below(2) == 0);
        if (generator.Below(4) != 0) generator.Mutate(text);
        // The grammar goes first: Disagreement only compares the readers with each other and would
        // not notice a mistake they share.
        ASSERT_EQ(GrammarDisagreement(text), "") << "text #" << i << ": " << text;
        ASSERT_EQ(Disagreement(text), "") << "text #" << i << ": " << text;
    }
}

}  // namespace
