// The JSON text writer the host libraries share: byte for byte the text of
// jsoncpp's StreamWriter with the same indentation and raw string bytes, on
// a table of shapes and on many random trees with every byte in strings and
// names; real numbers and comments go to jsoncpp and come out the same.
#include "support/json/json_text.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/version.h>

#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using tav_support::JsonText;
using tav_support::JsonTextWithJsoncpp;

const char* const kIndentations[] = {"", "  ", "\t"};

Json::Value Parsed(const char* text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

void ExpectSameText(const Json::Value& value) {
    for (const char* indentation : kIndentations) {
        SCOPED_TRACE(std::string("indentation \"") + indentation + "\"");
        EXPECT_EQ(JsonTextWithJsoncpp(value, indentation), JsonText(value, indentation));
    }
}

TEST(JsonTextTest, EachShapeIsWrittenAsJsoncppWritesIt) {
    Json::Value holes(Json::arrayValue);
    holes[3] = "third";  // items 0-2 were never set
    Json::Value emptyString(Json::stringValue);
    const Json::Value values[] = {
        Json::Value(),
        Json::Value(true),
        Json::Value(false),
        Json::Value(0),
        Json::Value(Json::Int64{INT64_MIN}),
        Json::Value(Json::Int64{INT64_MAX}),
        Json::Value(Json::UInt64{UINT64_MAX}),
        Json::Value(-15),
        Json::Value(""),
        emptyString,
        Json::Value(std::string("a\0b", 3)),
        Json::Value(
            "quote \" backslash \\ slash / tab \t line \n return \r bell \x07 \x1f \x7f \xc3\xa9 \xff"),
        Json::Value(Json::arrayValue),
        Json::Value(Json::objectValue),
        holes,
        Parsed("{\"rule\": {\"frame-ancestors\": [\"https://a.example\", \"'self'\"]}}"),
        Parsed("{\"rule\": {\"frame-ancestors\": []}}"),
        Parsed("[[], {}, [[1, [2, {}]], {\"a\": [null]}], {\"b\": {\"c\": {}}, \"a\": [true, false]}]"),
        Parsed("{\"\": 1, \"a\\u0000b\": 2, \"a\": 3, \"\\u00e9\": {\"x\": [\"y\"]}}"),
        Parsed("[1.5, {\"a\": 2e300}]"),
        Parsed("{\"a\": 1 /* one */, \"b\": [2 // two\n]}"),
    };
    for (const Json::Value& value : values) {
        SCOPED_TRACE(JsonTextWithJsoncpp(value, ""));
        ExpectSameText(value);
    }
}

// A random value up to depth levels deep, with strings and member names of
// any bytes, and now and then a real number.
Json::Value RandomValue(std::mt19937& random, int depth, bool reals) {
    auto text = [&] {
        std::string s(random() % 6, ' ');
        for (char& c : s) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 'a' + random() % 3);
        return s;
    };
    const unsigned kind = random() % (depth > 0 ? 9 : 6);
    switch (kind) {
        case 0:
            return Json::Value();
        case 1:
            return Json::Value(random() % 2 == 0);
        case 2:
            return Json::Value(static_cast<Json::Int64>(static_cast<uint64_t>(random()) << 33 ^ random()) -
                               (Json::Int64{1} << 40));
        case 3:
            return Json::Value(static_cast<Json::UInt64>(random()) << 32 | random());
        case 4:
            return Json::Value(text());
        case 5:
            return reals && random() % 8 == 0 ? Json::Value(1.0 / (1 + random() % 7)) : Json::Value(text());
        case 6:
        case 7: {
            Json::Value array(Json::arrayValue);
            const unsigned items = random() % 5;
            for (unsigned i = 0; i < items; ++i) array.append(RandomValue(random, depth - 1, reals));
            return array;
        }
        default: {
            Json::Value object(Json::objectValue);
            const unsigned members = random() % 5;
            for (unsigned i = 0; i < members; ++i) {
                const std::string name = text();
                object[name] = RandomValue(random, depth - 1, reals);
            }
            return object;
        }
    }
}

TEST(JsonTextTest, RandomTreesAreWrittenAsJsoncppWritesThem) {
    std::mt19937 random(777);
    for (int i = 0; i < 20000; ++i) {
        const Json::Value value = RandomValue(random, 4, i % 2 == 0);
        for (const char* indentation : kIndentations) {
            ASSERT_EQ(JsonTextWithJsoncpp(value, indentation), JsonText(value, indentation))
                << "indentation \"" << indentation << "\"";
        }
    }
}

// Texts past the writer's first 64 KiB and its 1 MiB blocks: many items,
// one string larger than a block, and a text that ends just past the start.
TEST(JsonTextTest, LongTextsAreWrittenAsJsoncppWritesThem) {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 60000; ++i) list.append("10." + std::to_string(i) + ".0.0/16 \"item\"");
    Json::Value rule(Json::objectValue);
    rule["rule"]["frame-ancestors"] = list;
    rule["big"] = std::string(3 << 20, 'b') + "\n";
    Json::Value edge(Json::arrayValue);
    edge.append(std::string(64 * 1024 - 4, 'e'));
    edge.append("x");
    for (const Json::Value* value : {&list, &rule, &edge}) {
        for (const char* indentation : kIndentations) {
            const std::string text = JsonText(*value, indentation);
            ASSERT_EQ(JsonTextWithJsoncpp(*value, indentation), text)
                << "indentation \"" << indentation << "\"";
            EXPECT_GE(text.capacity(), text.size() + tav_support::kJsonTextSpare)
                << "room for what goes around it";
        }
    }
}

}  // namespace

TEST(JsonTextTest, TheJsoncppOfThisBuildFindsRangesByKey) {
#if JSONCPP_VERSION_MAJOR == 1 && JSONCPP_VERSION_MINOR == 9 && JSONCPP_VERSION_PATCH == 5
    EXPECT_TRUE(tav_support::kJsonTextFindsRangesByKey);
#else
    EXPECT_FALSE(tav_support::kJsonTextFindsRangesByKey) << "only the version whose layout the build checks";
#endif
}

// Arrays long enough to be written in ranges on threads (200,000 items make
// two ranges, 400,000 four), and the shapes that must leave that path or
// cross it: a skipped index, a real number or a comment in a later range
// (the whole text then goes to jsoncpp), nested values as items, an item
// with escapes at a range's first place, long arrays inside short ones.
Json::Value LongArrayItem(size_t i) {
    switch (i % 5) {
        case 0:
            return Json::Value("10." + std::to_string(i % 256) + "." + std::to_string(i / 256 % 256) +
                               ".0/24");
        case 1:
            return Json::Value(static_cast<Json::Int>(i) - 100000);
        case 2: {
            Json::Value nested(Json::objectValue);
            nested["n"] = Json::Value(static_cast<Json::UInt>(i));
            nested["list"].append(i % 2 == 0);
            nested["list"].append(Json::Value());
            return nested;
        }
        case 3:
            return Json::Value(Json::arrayValue);
        default:
            return Json::Value("fe80::" + std::to_string(i) + "\t\"q\"\\");
    }
}

Json::Value LongArray(size_t count) {
    Json::Value array(Json::arrayValue);
    for (size_t i = 0; i < count; ++i) array.append(LongArrayItem(i));
    return array;
}

TEST(JsonTextTest, LongArraysInRangesAreWrittenAsJsoncppWritesThem) {
    struct Case {
        const char* name;
        Json::Value value;
        bool indented;           // also written with the indentations (slow with jsoncpp's writer)
        bool byJsoncpp = false;  // a real or a comment: the whole text is jsoncpp's
    };
    std::vector<Case> cases;
    cases.push_back({"two ranges", LongArray(200000), true});
    cases.push_back({"four ranges", LongArray(410003), false});
    {
        Json::Value gap = LongArray(300000);
        gap[350000] = "after a gap";  // 300000 to 349999 read as null
        cases.push_back({"a skipped index", std::move(gap), false});
    }
    {
        Json::Value real = LongArray(400000);
        real[399999] = 2.5;
        cases.push_back({"a real number in the last range", std::move(real), false, true});
    }
    {
        Json::Value commented = LongArray(400000);
        commented[250000].setComment(std::string("// said"), Json::commentAfterOnSameLine);
        cases.push_back({"a comment in a middle range", std::move(commented), false, true});
    }
    {
        Json::Value escapes = LongArray(400000);
        escapes[200000] = std::string("\x01\"\\\n", 4);
        escapes[100000] = std::string("\x7f\xff", 2);
        cases.push_back({"escapes at the first item of ranges", std::move(escapes), false});
    }
    {
        Json::Value outer(Json::objectValue);
        outer["a"] = LongArray(200000);
        outer["b"].append(LongArray(200001));
        outer["b"].append(Json::Value("end"));
        cases.push_back({"long arrays inside an object and an array", std::move(outer), true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* indentation : kIndentations) {
            if (!c.indented && *indentation != '\0') continue;
            SCOPED_TRACE(std::string("indentation \"") + indentation + "\"");
            const std::string text = JsonText(c.value, indentation);
            ASSERT_EQ(JsonTextWithJsoncpp(c.value, indentation), text);
            if (!c.byJsoncpp) {
                EXPECT_GE(text.capacity(), text.size() + tav_support::kJsonTextSpare);
            }
        }
    }
}
