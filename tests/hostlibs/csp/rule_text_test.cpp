// A rule file's text apart from any file: what the store writes reads back
// as the content it was made from; a text that is not one RFC 8259 JSON
// object gives no content, also where jsoncpp alone would read it; and the
// sources of a directive come only from a list of strings where the rule
// keeps them.
#include "hostlibs/csp/rule_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using NIMB::TAV::rule_text::DirectiveSources;
using NIMB::TAV::rule_text::ReadRule;
using NIMB::TAV::rule_text::WriteRule;
using Sources = std::vector<std::string>;

TEST(RuleText, WhatTheStoreWritesReadsBackAsItsContent) {
    Json::Value content(Json::objectValue);
    content["rule"]["frame-ancestors"].append("https://a.example");
    content["rule"]["frame-ancestors"].append("quote \" tab \t nul " + std::string(1, '\0'));
    const std::string text = WriteRule(content);
    EXPECT_EQ(text.back(), '\n');
    const tav_support::StatusOr<Json::Value> read = ReadRule(text);
    ASSERT_TRUE(read.ok()) << read.status().message();
    EXPECT_EQ(*read, content);
    const tav_support::StatusOr<Sources> sources = DirectiveSources(*read, "frame-ancestors");
    ASSERT_TRUE(sources.ok());
    EXPECT_EQ(*sources, (Sources{"https://a.example", "quote \" tab \t nul " + std::string(1, '\0')}));
}

TEST(RuleText, ATextThatIsNotOneRfc8259ObjectGivesNoContent) {
    const std::string refused[] = {
        "",
        "not json",
        "[]",
        "\"rule\"",
        "{\"rule\": {}} trailing",
        "{\"rule\": {},}",
        "{\"rule\": {}} // a comment",
        std::string(2000, '[') + std::string(2000, ']'),
        // Each of these jsoncpp's strict mode alone reads.
        "\xEF\xBB\xBF{\"rule\": {}}",
        std::string("{\"rule\": {}}\0x", 14),
        "{\"rule\": {\"frame-ancestors\": [\"https://a.example\t\"]}}",
        "{\"rule\": {\"frame-ancestors\": [\"\\udc00\"]}}",
        "{\"rule\": {}, \"n\": 01}",
        "{\"rule\": {}, \"n\": 1.}",
        "{\"rule\": {}, \"n\": +1}",
    };
    for (const std::string& text : refused) {
        const tav_support::StatusOr<Json::Value> read = ReadRule(text);
        EXPECT_FALSE(read.ok()) << text.substr(0, 60);
        EXPECT_FALSE(read.status().message().empty()) << text.substr(0, 60);
    }
}

struct SourcesCase {
    const char* content;
    bool listed;
    Sources sources;
};

TEST(RuleText, TheSourcesOfADirectiveAreItsListOfStringsUnderRule) {
    const SourcesCase cases[] = {
        {R"({"rule": {"frame-ancestors": []}})", true, {}},
        {R"({"rule": {"frame-ancestors": ["'self'", "*.example.org:8443"]}})",
         true,
         {"'self'", "*.example.org:8443"}},
        {R"({"rule": {"frame-ancestors": ["a"], "script-src": [1]}})", true, {"a"}},
        {R"({"rule": []})", false, {}},
        {R"({"rule": {}})", false, {}},
        {R"({"frame-ancestors": ["a"]})", false, {}},
        {R"({"rule": {"frame-ancestors": "a"}})", false, {}},
        {R"({"rule": {"frame-ancestors": ["a", 7]}})", false, {}},
        {R"({"rule": {"frame-ancestors": ["a", null]}})", false, {}},
        {R"({"rule": {"frame-ancestors": [["a"]]}})", false, {}},
    };
    for (const SourcesCase& c : cases) {
        const tav_support::StatusOr<Json::Value> content = ReadRule(c.content);
        ASSERT_TRUE(content.ok()) << c.content;
        const tav_support::StatusOr<Sources> sources = DirectiveSources(*content, "frame-ancestors");
        EXPECT_EQ(sources.ok(), c.listed) << c.content;
        if (sources.ok()) {
            EXPECT_EQ(*sources, c.sources) << c.content;
        } else {
            EXPECT_NE(sources.status().message().find("\"frame-ancestors\""), std::string::npos) << c.content;
        }
    }
    EXPECT_FALSE(DirectiveSources(Json::Value("not an object"), "frame-ancestors").ok());
}

}  // namespace
