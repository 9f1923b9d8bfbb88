// "NIMB.Core.Security.TAV.Embed" end to end: apihost loads the built module on
// a temporary root. Answers as the host prints them, the rule file and the
// settings file after each change, refused requests that write nothing,
// whitelist bytes that read back exactly, and stored garbage that never
// breaks a request.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/apihost_program.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace {

using test_support::ArrayOf;
using test_support::CallApi;
using test_support::CompactUtf8Json;
using test_support::ParseJsonOrNull;
using test_support::ProgramRun;
using List = std::vector<std::string>;

// Drives the embed API through its get and set methods and checks each result in up to three
// places: the printed answer, the rule file and the settings file. The settings file keeps the
// whitelist as it was given, sorted and without duplicates, while the rule file lists only the
// entries accepted as frame sources, so the two may differ. EmbedApiTest supplies the root and the
// calls; the free helpers build expected JSON and pick out setting lines. Reading back through a
// new get matters because each call is a separate run of the program, which can know only what was
// stored.
const char kApi[] = "NIMB.Core.Security.TAV.Embed";
const char kRuleFile[] = "etc/csp/IframeWhitelist.json";
const char kSettingsFile[] = "etc/system.conf";

// Builds the parameters with the JSON library instead of pasting strings together, so entries with
// quotes, line breaks or control bytes arrive as valid JSON.
std::string WhitelistParams(const List& items) {
    Json::Value params(Json::objectValue);
    params["whitelist"] = ArrayOf(items);
    return CompactUtf8Json(params);
}

// Stands for the whole rule document, so comparing it with the parsed file also fails on an extra
// member. An empty list stands for a rule that allows no site.
Json::Value RuleOf(const List& sources) {
    Json::Value content(Json::objectValue);
    content["rule"]["frame-ancestors"] = ArrayOf(sources);
    return content;
}

// The setting lines of a settings file: neither blank nor comments.
List SettingLines(const std::string& file) {
    List lines;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Looks at the first character only, so an indented line counts as a setting. Leaving
        // comments out keeps the tests independent of comment lines in the file.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

class EmbedApiTest : public ::testing::Test {
protected:
    ProgramRun Get() { return CallApi(root.Path(), kApi, 1, "get"); }
    ProgramRun Set(const std::string& params) { return CallApi(root.Path(), kApi, 1, "set", params); }
    // Uses EXPECT rather than ASSERT because it returns a value; after a failed get the caller
    // still receives whatever the answer holds.
    Json::Value GetData() {
        ProgramRun run = Get();
        EXPECT_EQ(0, run.exitCode) << run.out << run.err;
        return run.Answer()["data"];
    }
    Json::Value Rule() { return ParseJsonOrNull(root.Read(kRuleFile)); }

    // The test framework builds a new fixture for each test, so each one starts with an empty
    // root.
    test_support::TempRoot root;
};

TEST_F(EmbedApiTest, GetWithNothingStoredAnswersBlockingOffAndAnEmptyWhitelist) {
    ProgramRun run = Get();
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "data": {"enable_block": false, "whitelist": []}})"),
              run.Answer())
        << run.out;
    // A get must not create the folder, not even for a lock.
    EXPECT_FALSE(root.Exists("etc"));
}

TEST_F(EmbedApiTest, SetStoresTheWhitelistInCanonicalFormAndAsksForARestart) {
    // Three entries become two: the repeated one is dropped and the rest are sorted by bytes,
    // which puts "*" (0x2A) before "h" (0x68).
    ProgramRun run =
        Set(WhitelistParams({"https://b.example.com", "*.example.org", "https://b.example.com"}));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true})"), run.Answer()) << run.out;
    EXPECT_EQ(RuleOf({"*.example.org", "https://b.example.com"}), Rule());
    EXPECT_EQ((List{"frame_options_built_in_allow_url=\"*.example.org,https://b.example.com\""}),
              SettingLines(root.Read(kSettingsFile)));
    EXPECT_EQ(ParseJsonOrNull(
                  R"({"enable_block": false, "whitelist": ["*.example.org", "https://b.example.com"]})"),
              GetData());

    // The same sites again, in another order: nothing changes, no restart.
    const std::string ruleBefore = root.Read(kRuleFile);
    const std::string settingsBefore = root.Read(kSettingsFile);
    // Sorting gives the list that is already stored, so the set has to notice this and leave both
    // files alone.
    run = Set(WhitelistParams({"https://b.example.com", "*.example.org"}));
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": false})"), run.Answer()) << run.out;
    EXPECT_EQ(ruleBefore, root.Read(kRuleFile));
    EXPECT_EQ(settingsBefore, root.Read(kSettingsFile));
}

TEST_F(EmbedApiTest, ARefusedEntryIsReportedAndLeftOutOfTheRuleOnly) {
    // One of the four entries is fit for the rule. A semicolon would start a new directive in the
    // policy, 'none' is a keyword rather than a site, and the last entry carries a path. The
    // request still succeeds: has_csp_fail reports the omission and the settings keep all four.
    ProgramRun run = Set(WhitelistParams({"https://a.example.com", "https://evil.example; script-src *",
                                          "'none'", "https://b.example.com/path"}));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true, "data": {"has_csp_fail": true}})"),
              run.Answer())
        << run.out;
    EXPECT_EQ(RuleOf({"https://a.example.com"}), Rule());
    EXPECT_EQ(ArrayOf({"'none'", "https://a.example.com", "https://b.example.com/path",
                       "https://evil.example; script-src *"}),
              GetData()["whitelist"]);
}

TEST_F(EmbedApiTest, SwitchingBlockingOnAndOffSavesAndDeletesTheRule) {
    // The second entry is stored but is no valid source, so the steps below can tell a rule
    // rebuilt from the whitelist from a plain copy of it.
    ASSERT_EQ(0, Set(WhitelistParams({"https://a.example.com", "not a source"})).exitCode);
    ASSERT_EQ(0, Set(R"({"enable_block": false})").exitCode);
    EXPECT_TRUE(root.Exists(kRuleFile)) << "switching off what is off changes nothing";

    // The answer carries no has_csp_fail although an entry is again left out of the rule, since
    // this request brings no whitelist.
    ProgramRun on = Set(R"({"enable_block": true})");
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true})"), on.Answer()) << on.out;
    EXPECT_EQ(RuleOf({"https://a.example.com"}), Rule());
    EXPECT_EQ(true, GetData()["enable_block"].asBool());

    // A null counts as false here, so blocking goes off and the rule file is deleted.
    ProgramRun off = Set(R"({"enable_block": null})");
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true})"), off.Answer()) << off.out;
    EXPECT_FALSE(root.Exists(kRuleFile));
    // Switching off stores "no" and keeps the whitelist, from which the rule can be built again
    // later.
    EXPECT_EQ((List{"frame_options_built_in_allow_url=\"https://a.example.com,not a source\"",
                    "check_frame_options=\"no\""}),
              SettingLines(root.Read(kSettingsFile)));
    EXPECT_EQ(
        ParseJsonOrNull(R"({"enable_block": false, "whitelist": ["https://a.example.com", "not a source"]})"),
        GetData());
}

TEST_F(EmbedApiTest, ARefusedRequestAnswers3800AndWritesNothing) {
    // An entry may not contain a comma, because the list is stored joined by commas and would
    // split differently when read back. The last two cases pair one good member with one bad one:
    // both must be checked before either is stored.
    const char* const refused[] = {
        R"({"whitelist": ["https://a.example.com,https://b.example.com"]})",
        R"({"whitelist": [","]})",
        R"({"whitelist": [""]})",
        R"({"whitelist": ["https://a.example.com", ""]})",
        R"({"whitelist": [1]})",
        R"({"whitelist": [null]})",
        R"({"whitelist": "https://a.example.com"})",
        R"({"whitelist": ["a\u0000b"]})",
        R"({"enable_block": "yes"})",
        R"({"enable_block": 1, "whitelist": ["https://a.example.com"]})",
        R"({"enable_block": true, "whitelist": [","]})",
    };
    // The eleven requests share one root. Since each must write nothing, the folder etc has to be
    // missing after each of them.
    for (const char* params : refused) {
        SCOPED_TRACE(params);
        ProgramRun run = Set(params);
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_EQ(ParseJsonOrNull(R"({"ok": false, "error": {"code": 3800}})"), run.Answer()) << run.out;
        EXPECT_FALSE(root.Exists("etc")) << "a refused request wrote under the root";
    }
}

TEST_F(EmbedApiTest, WhitelistBytesReadBackExactlyAndAddNoSetting) {
    // Several entries would end the quoted value and begin a setting of their own if written
    // unescaped: x"\nskip_checksrcip="yes would become two lines, the second switching off the IP
    // check.
    const std::string items[] = {
        "line\nbreak",
        "carriage\r\nreturn",
        "quote\"inside",
        "\"",
        "back\\slash",
        "\\",
        "\\n\\\"",
        "x\"\nskip_checksrcip=\"yes",
        "\nenable_nimb_token=\"yes\"\n#",
        "tab\there",
        "\x01\x02\x1b[31m\x7f",
        "\xff\xfe caf\xe9",
    };
    // The root is reused, so each set also has to replace the entry before it.
    for (const std::string& item : items) {
        SCOPED_TRACE(CompactUtf8Json(Json::Value(item)));
        ProgramRun run = Set(WhitelistParams({item}));
        ASSERT_EQ(0, run.exitCode) << run.out << run.err;
        EXPECT_TRUE(run.Answer()["data"]["has_csp_fail"].asBool()) << run.out;
        EXPECT_EQ(ArrayOf({item}), GetData()["whitelist"]);
        const List lines = SettingLines(root.Read(kSettingsFile));
        // A single line shows both that the old entry is gone and that a line break inside the new
        // one was escaped.
        ASSERT_EQ(1u, lines.size()) << root.Read(kSettingsFile);
        // rfind with position 0 can match only at the start of the line, so this is a test for the
        // prefix.
        EXPECT_EQ(0u, lines[0].rfind("frame_options_built_in_allow_url=", 0)) << lines[0];
        EXPECT_EQ(RuleOf({}), Rule());

        // Asks another API that reads the same file, which shows that the entries turned on
        // neither of the settings they spell out.
        ProgramRun security = CallApi(root.Path(), "NIMB.Core.Security.TAV", 4, "get");
        EXPECT_FALSE(security.Answer()["data"]["skip_ip_checking"].asBool()) << security.out;
        EXPECT_FALSE(security.Answer()["data"]["enable_csrf_protection"].asBool()) << security.out;
    }
}

TEST_F(EmbedApiTest, StoredGarbageNeverBreaksARequestAndTheNextChangeRewritesIt) {
    struct Case {
        std::string settings;
        std::string rule;
        // The whitelist a get must answer for the stored text, before anything rewrites it.
        List listed;
    };
    // The stored text is split at commas, and a comma at the very end adds no entry: a,,b, gives
    // a, an empty entry and b, and a lone comma gives one empty entry. So 20000 commas give 20000
    // empty entries. Spaces around x are kept. The last rule text is built with an explicit length
    // because it begins with a zero byte.
    const Case cases[] = {
        {"frame_options_built_in_allow_url=\"a,,b,\"\ncheck_frame_options=\"maybe\"\n",
         "not json {",
         {"a", "", "b"}},
        {"frame_options_built_in_allow_url=\",\"\n", "", {""}},
        {"frame_options_built_in_allow_url=, x ,\n", "[1, 2]", {"", " x "}},
        {"frame_options_built_in_allow_url=\"\\xff,\\x01\"\n", "{\"rule\": ", {"\xff", "\x01"}},
        {"frame_options_built_in_allow_url=\"" + std::string(20000, ',') + "\"\n", std::string("\0\xff", 2),
         List(20000, "")},
    };
    for (const Case& c : cases) {
        // Shortened because one of the cases is over 20000 characters long.
        SCOPED_TRACE(c.settings.substr(0, 80));
        test_support::TempRoot garbage;
        garbage.Write(kSettingsFile, c.settings);
        garbage.Write(kRuleFile, c.rule);

        ProgramRun get = CallApi(garbage.Path(), kApi, 1, "get");
        ASSERT_EQ(0, get.exitCode) << get.out << get.err;
        EXPECT_EQ(ArrayOf(c.listed), get.Answer()["data"]["whitelist"]);
        EXPECT_FALSE(get.Answer()["data"]["enable_block"].asBool());

        // Switching on must replace the broken rule file with valid JSON. Only the array's
        // presence is checked, since the stored lists differ from case to case.
        ProgramRun on = CallApi(garbage.Path(), kApi, 1, "set", R"({"enable_block": true})");
        ASSERT_EQ(0, on.exitCode) << on.out << on.err;
        Json::Value rule = ParseJsonOrNull(garbage.Read(kRuleFile));
        EXPECT_TRUE(rule["rule"]["frame-ancestors"].isArray()) << garbage.Read(kRuleFile);

        ProgramRun set = CallApi(garbage.Path(), kApi, 1, "set", WhitelistParams({"https://a.example.com"}));
        ASSERT_EQ(0, set.exitCode) << set.out << set.err;
        EXPECT_EQ(RuleOf({"https://a.example.com"}), ParseJsonOrNull(garbage.Read(kRuleFile)));
        // Blocking is still on from the request before, so changing the whitelist must not reset
        // it.
        EXPECT_EQ(ParseJsonOrNull(R"({"enable_block": true, "whitelist": ["https://a.example.com"]})"),
                  CallApi(garbage.Path(), kApi, 1, "get").Answer()["data"]);
    }
}

}  // namespace
