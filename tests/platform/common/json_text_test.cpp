// The JSON text writer the host libraries share: byte for byte the text of
// jsoncpp's StreamWriter with the same indentation and raw string bytes, on
// a table of shapes and on many random trees with every byte in strings and
// names; real numbers and comments go to jsoncpp and come out the same.
#include "platform/common/json_text.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

namespace {

using nimb_platform::JsonText;
using nimb_platform::JsonTextWithJsoncpp;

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
            EXPECT_GE(text.capacity(), text.size() + nimb_platform::kJsonTextSpare)
                << "room for what goes around it";
        }
    }
}

}  // namespace
