// The constant-time append: on this build's jsoncpp it takes the hinted path,
// and the array it builds is, item for item and in every later use (lookup,
// iteration, more appends, removal, copies), the array append builds.
#include "module/common/json_array.h"

#include <gtest/gtest.h>
#include <json/version.h>

#include <string>

namespace {

using NIMB::Core::Security::TAV::AppendToArray;
using NIMB::Core::Security::TAV::kConstantTimeAppend;

// Item i of the arrays below: strings, numbers, nested values, null.
Json::Value Item(int i) {
    switch (i % 4) {
        case 0:
            return Json::Value("item " + std::to_string(i));
        case 1:
            return Json::Value(i);
        case 2: {
            Json::Value nested(Json::objectValue);
            nested["at"] = i;
            nested["list"].append(std::to_string(i));
            return nested;
        }
        default:
            return Json::Value();
    }
}

TEST(JsonArrayTest, TheJsoncppOfThisBuildTakesTheConstantTimePath) {
#if JSONCPP_VERSION_MAJOR == 1 && JSONCPP_VERSION_MINOR == 9 && JSONCPP_VERSION_PATCH == 5
    EXPECT_TRUE(kConstantTimeAppend);
#else
    EXPECT_FALSE(kConstantTimeAppend) << "only the version whose layout the build checks takes it";
#endif
}

TEST(JsonArrayTest, AnArrayBuiltByItIsTheArrayAppendBuilds) {
    for (int count : {0, 1, 2, 3, 17, 1000, 20000}) {
        SCOPED_TRACE(count);
        Json::Value hinted(Json::arrayValue);
        Json::Value plain(Json::arrayValue);
        for (int i = 0; i < count; ++i) {
            Json::Value& stored = AppendToArray(hinted, Item(i));
            EXPECT_EQ(&stored, &hinted[static_cast<Json::ArrayIndex>(i)]) << "the stored item is returned";
            plain.append(Item(i));
        }
        ASSERT_EQ(plain.size(), hinted.size());
        EXPECT_EQ(plain, hinted);
        // Every item found by its index, and iteration in index order.
        Json::ArrayIndex index = 0;
        for (auto it = hinted.begin(); it != hinted.end(); ++it, ++index) {
            EXPECT_EQ(index, it.index());
            EXPECT_EQ(Item(static_cast<int>(index)), *it);
            EXPECT_EQ(Item(static_cast<int>(index)), hinted.get(index, Json::Value("missing")));
        }
        EXPECT_EQ(hinted.size(), index);
        // The map stays a sound one for what comes later.
        Json::Value copy = hinted;
        EXPECT_EQ(plain, copy);
        hinted.append("after");
        plain.append("after");
        if (count > 2) {
            Json::Value removedHinted;
            Json::Value removedPlain;
            ASSERT_TRUE(hinted.removeIndex(1, &removedHinted));
            ASSERT_TRUE(plain.removeIndex(1, &removedPlain));
            EXPECT_EQ(removedPlain, removedHinted);
        }
        AppendToArray(hinted, Json::Value("last"));
        plain.append("last");
        EXPECT_EQ(plain, hinted);
        EXPECT_EQ(Json::Value("last"), hinted[hinted.size() - 1]);
    }
}

TEST(JsonArrayTest, ItTreatsNullAndOtherValuesAsAppendDoes) {
    Json::Value fromNull;
    AppendToArray(fromNull, Json::Value("first"));
    Json::Value expected(Json::arrayValue);
    expected.append("first");
    EXPECT_EQ(expected, fromNull);

    // An array whose items were set by index past its end, leaving gaps.
    Json::Value gapped(Json::arrayValue);
    gapped[5] = "five";
    Json::Value gappedPlain = gapped;
    AppendToArray(gapped, Json::Value("six"));
    gappedPlain.append("six");
    EXPECT_EQ(gappedPlain, gapped);
    EXPECT_EQ(7u, gapped.size());

    Json::Value object(Json::objectValue);
    EXPECT_THROW(AppendToArray(object, Json::Value(1)), Json::LogicError);
    Json::Value text("text");
    EXPECT_THROW(AppendToArray(text, Json::Value(1)), Json::LogicError);
}

}  // namespace
