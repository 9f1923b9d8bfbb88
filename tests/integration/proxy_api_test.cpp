// "NIMB.Core.Security.TAV.Proxy" end to end: apihost loads the built module
// on a temporary root. "get" and "set" answer as the host prints them, a
// changed list lands in the web server's settings sorted and without
// repeats, refused lists write nothing, and no list is too long.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testing/apihost_program.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace {

using test_support::CallApi;
using test_support::ParseJsonOrNull;
using test_support::ProgramRun;

const char kApi[] = "NIMB.Core.Security.TAV.Proxy";
// Relative to the temporary root. The file holds a bare JSON array, while the API wraps the same
// list in a "proxylist" member.
const char kListFile[] = "etc/httpd/trusted_proxies.json";

// A null value iterates like an empty array, so a missing list also gives no texts; tests that
// must tell the two apart compare the whole answer.
std::vector<std::string> Texts(const Json::Value& array) {
    std::vector<std::string> texts;
    for (const Json::Value& item : array) texts.push_back(item.asString());
    return texts;
}

class ProxyApiTest : public ::testing::Test {
protected:
    ProgramRun Get() { return CallApi(root.Path(), kApi, 1, "get"); }
    ProgramRun Set(const std::string& params) { return CallApi(root.Path(), kApi, 1, "set", params); }
    // Uses EXPECT because gtest's ASSERT macros only work in functions returning void; after a
    // failed run the answer is still read.
    std::vector<std::string> GetList() {
        ProgramRun run = Get();
        EXPECT_EQ(0, run.exitCode) << run.err;
        return Texts(run.Answer()["data"]["proxylist"]);
    }

    // gtest builds a new fixture for each test, so stored lists never pass between tests, but the
    // rounds of a loop inside one test share this root.
    test_support::TempRoot root;
};

TEST_F(ProxyApiTest, GetWithNothingStoredAnswersAnEmptyList) {
    ProgramRun run = Get();
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "data": {"proxylist": []}})"), run.Answer()) << run.out;
}

TEST_F(ProxyApiTest, SetStoresTheListSortedWithoutRepeatsAndAsksForARestart) {
    ProgramRun run = Set(R"({"proxylist": ["192.168.1.0/24", "10.0.0.0/8", "192.168.1.0/24"]})");
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true})"), run.Answer()) << run.out;
    EXPECT_EQ(ParseJsonOrNull(R"(["10.0.0.0/8", "192.168.1.0/24"])"), ParseJsonOrNull(root.Read(kListFile)));

    run = Get();
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "data": {"proxylist": ["10.0.0.0/8", "192.168.1.0/24"]}})"),
              run.Answer())
        << run.out;
}

// The three items sent reduce to the two already stored, so the change is judged on the sorted,
// distinct list and not on the text of the request.
TEST_F(ProxyApiTest, SendingTheStoredItemsAgainInAnotherOrderChangesNothing) {
    ASSERT_EQ(0, Set(R"({"proxylist": ["10.0.0.0/8", "192.168.1.0/24"]})").exitCode);
    const std::string before = root.Read(kListFile);
    ProgramRun run = Set(R"({"proxylist": ["192.168.1.0/24", "10.0.0.0/8", "10.0.0.0/8"]})");
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": false})"), run.Answer()) << run.out;
    EXPECT_EQ(before, root.Read(kListFile));
}

// An absent "proxylist" means "leave as is", unlike null, which empties the list; here not even an
// empty file may appear.
TEST_F(ProxyApiTest, SetWithoutTheListChangesNothingAndAsksNoRestart) {
    ProgramRun run = Set("{}");
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": false})"), run.Answer()) << run.out;
    EXPECT_FALSE(root.Exists(kListFile));
}

TEST_F(ProxyApiTest, TheResetStateAndTheEmptyArrayEmptyAStoredList) {
    for (const char* params : {R"({"proxylist": null})", R"({"proxylist": []})"}) {
        SCOPED_TRACE(params);
        // Stored anew in each round: the round before left the list empty, and emptying it again
        // would be no change and answer false for the restart.
        ASSERT_EQ(0, Set(R"({"proxylist": ["10.0.0.0/8"]})").exitCode);
        ProgramRun run = Set(params);
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true})"), run.Answer()) << run.out;
        EXPECT_TRUE(GetList().empty());
    }
}

TEST_F(ProxyApiTest, ARefusedListAnswers3800WithoutDetailAndWritesNothing) {
    // A valid list is stored first so that a refused one has something to overwrite if it were
    // written.
    ASSERT_EQ(0, Set(R"({"proxylist": ["9.0.0.0/8"]})").exitCode);
    const std::string before = root.Read(kListFile);
    const char* refused[] = {
        R"({"proxylist": ["10.0.0.0/8", "10.0.0.1/8"]})",
        R"({"proxylist": ["010.0.0.1"]})",
        R"({"proxylist": ["fe80::1%eth0"]})",
        R"({"proxylist": ["10.0.0.0/8\n192.168.0.0/16"]})",
        R"({"proxylist": [""]})",
        R"({"proxylist": [10]})",
        R"({"proxylist": "10.0.0.0/8"})",
        R"({"proxylist": {"a": "10.0.0.0/8"}})",
    };
    for (const char* params : refused) {
        SCOPED_TRACE(params);
        ProgramRun run = Set(params);
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_EQ(ParseJsonOrNull(R"({"ok": false, "error": {"code": 3800}})"), run.Answer()) << run.out;
        EXPECT_EQ(before, root.Read(kListFile));
    }
}

TEST_F(ProxyApiTest, ABrokenStoredListReadsAsEmptyAndTheNextChangeRewritesIt) {
    // In turn: no text, an array cut short, an object, a non-string item, an item the validator
    // refuses, and nesting deep enough to exhaust the stack of a parser that recurses without a
    // limit.
    const std::string broken[] = {
        "",
        "[\"10.0.0.0/8\", \"192.16",
        "{\"proxylist\": [\"10.0.0.0/8\"]}",
        "[\"10.0.0.0/8\", 5]",
        "[\"10.0.0.0/8\", \"10.0.0.1/8\"]",
        std::string(50000, '['),
    };
    for (const std::string& content : broken) {
        SCOPED_TRACE(content.substr(0, 40));
        root.Write(kListFile, content);
        ProgramRun run = Get();
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "data": {"proxylist": []}})"), run.Answer()) << run.out;

        run = Set(R"({"proxylist": ["10.0.0.0/8"]})");
        EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true})"), run.Answer()) << run.out;
        EXPECT_EQ(std::vector<std::string>{"10.0.0.0/8"}, GetList());
    }
}

TEST_F(ProxyApiTest, AMillionItemListIsAcceptedAndReadBackSorted) {
    const int kItems = 1000000;
    std::vector<std::string> sent;
    sent.reserve(kItems);
    // Distinct /32 addresses, sent in an order that is not byte order.
    for (int i = kItems - 1; i >= 0; --i) {
        sent.push_back("10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
                       std::to_string(i & 255) + "/32");
    }
    std::string params = "{\"proxylist\": [";
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i != 0) params += ',';
        params += '"' + sent[i] + '"';
    }
    params += "]}";

    // The list is over ten megabytes, far beyond what Linux allows for one argument, so "-" stands
    // in its place and the text is handed over separately.
    ProgramRun run = test_support::RunApihost(root.Path(), {"call", kApi, "1", "set", "-"}, params);
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(ParseJsonOrNull(R"({"ok": true, "restart_httpd": true})"), run.Answer())
        << run.out.substr(0, 200);

    std::sort(sent.begin(), sent.end());
    EXPECT_TRUE(GetList() == sent);
}

}  // namespace
