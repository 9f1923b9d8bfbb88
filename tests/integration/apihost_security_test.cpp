// "NIMB.Core.Security.TAV" end to end: the reference host loads the built
// module and serves get and set of versions 1 to 4 on a temporary root, so
// the settings file, the time-out and the event log are the real ones. Also
// what the host refuses before the module is called.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testing/apihost_program.h"
#include "tests/testing/json_helpers.h"
#include "tests/testing/run_program.h"
#include "tests/testing/temp_root.h"

namespace {

using test_support::CallApi;
using test_support::ParseJsonOrThrow;
using test_support::ProgramRun;
using test_support::RunApihost;
using test_support::TempRoot;

constexpr const char* kApi = "NIMB.Core.Security.TAV";
constexpr const char* kEvents = "var/log/events.jsonl";
constexpr const char* kSettings = "etc/system.conf";

std::string Describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// The folder test must run first, because is_empty throws when the path does not exist; a root
// that has vanished therefore counts as a failure, not as empty.
bool IsEmptyFolder(const std::string& path) {
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

// Each line of the event log, parsed.
std::vector<Json::Value> Events(const TempRoot& root) {
    std::vector<Json::Value> events;
    // getline yields no extra line after a final newline, so the number of parsed values equals
    // the number of logged events.
    std::stringstream lines(root.Read(kEvents));
    std::string line;
    while (std::getline(lines, line)) events.push_back(ParseJsonOrThrow(line));
    return events;
}

// The expected arguments are four strings, with "" for unused places. A timeout change from 15 to
// 30 is ["15","30","",""], so the numbers are compared as text.
Json::Value EventArgs(const char* a, const char* b, const char* c, const char* d) {
    Json::Value args(Json::arrayValue);
    for (const char* text : {a, b, c, d}) args.append(text);
    return args;
}

// The data of a successful "get" of the given version.
Json::Value GetData(const TempRoot& root, int version) {
    ProgramRun run = CallApi(root.Path(), kApi, version, "get");
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. After a failure the function goes on, and missing data comes back
    // as null, which then fails the caller's comparison.
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    Json::Value answer = run.Answer();
    EXPECT_TRUE(answer["ok"].asBool()) << run.out;
    return answer["data"];
}

// Indexed by version - 1. The answers grow with the version: three members at version 1, then one
// more at each step up to six at version 4.
const char* const kDefaultsByVersion[] = {
    R"({"timeout": 15, "skip_ip_checking": false, "enable_csrf_protection": false})",
    R"({"timeout": 15, "skip_ip_checking": false, "enable_csrf_protection": false,
        "restart_clean_session": true})",
    R"({"timeout": 15, "skip_ip_checking": false, "enable_csrf_protection": false,
        "restart_clean_session": true, "csp_header_option": true})",
    R"({"timeout": 15, "skip_ip_checking": false, "enable_csrf_protection": false,
        "restart_clean_session": true, "csp_header_option": true, "notify_ip_change": false})",
};

TEST(SecurityApiEndToEndTest, GetAnswersTheDefaultsOfEachVersionAndStoresNothing) {
    // One root serves all four versions, so a file written by any of these calls would still be
    // there for the checks after the loop.
    TempRoot root;
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        ProgramRun run = CallApi(root.Path(), kApi, version, "get");
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        Json::Value answer = run.Answer();
        // Whole answers are compared, so a member that belongs to a later version fails the test
        // just as a missing one does.
        EXPECT_EQ(
            ParseJsonOrThrow(R"({"ok": true, "data": )" + std::string(kDefaultsByVersion[version - 1]) + "}"),
            answer);
        EXPECT_EQ(Json::Value(Json::intValue).type(), answer["data"]["timeout"].type());
    }
    EXPECT_FALSE(root.Exists(kSettings));
    EXPECT_FALSE(root.Exists(kEvents));
}

TEST(SecurityApiEndToEndTest, GetReportsWhatIsStoredInTheSettingsFile) {
    TempRoot root;
    // The names in the file differ from those of the API: tavtimeout is read as timeout,
    // skip_checksrcip as skip_ip_checking and enable_nimb_token as enable_csrf_protection. All six
    // values differ from the defaults, so an answer that fell back to a default cannot pass
    // unnoticed.
    root.Write(kSettings,
               "tavtimeout=\"120\"\nskip_checksrcip=\"yes\"\nenable_nimb_token=\"yes\"\n"
               "restart_clean_session=\"no\"\ncsp_header_option=\"no\"\nnotify_ip_change=\"yes\"\n");
    EXPECT_EQ(ParseJsonOrThrow(R"({"timeout": 120, "skip_ip_checking": true, "enable_csrf_protection": true,
                            "restart_clean_session": false, "csp_header_option": false,
                            "notify_ip_change": true})"),
              GetData(root, 4));
    // Version 1 reads the same file but leaves out the three newer settings, even though they are
    // stored.
    EXPECT_EQ(
        ParseJsonOrThrow(R"({"timeout": 120, "skip_ip_checking": true, "enable_csrf_protection": true})"),
        GetData(root, 1));
}

TEST(SecurityApiEndToEndTest, AChangedTimeoutIsAppliedAndLoggedOnceAtEachVersion) {
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        // A new root for each version puts the old timeout back to 15 and the event count back to
        // zero, which the expected arguments below rely on.
        TempRoot root;
        ProgramRun run = CallApi(root.Path(), kApi, version, "set", R"({"timeout": 30})");
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        // Compared as raw text, so the spacing, the final newline and the absence of a data member
        // are fixed too.
        EXPECT_EQ("{\"ok\":true}\n", run.out);
        EXPECT_EQ(30, GetData(root, version)["timeout"].asInt());

        std::vector<Json::Value> events = Events(root);
        // Must stop the test on failure, because events[0] is read next.
        ASSERT_EQ(1u, events.size()) << root.Read(kEvents);
        EXPECT_EQ("0x11B01010", events[0]["id"].asString());
        EXPECT_EQ(EventArgs("15", "30", "", ""), events[0]["args"]);

        // The same value again changes nothing and logs nothing.
        run = CallApi(root.Path(), kApi, version, "set", R"({"timeout": 30})");
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ(1u, Events(root).size());

        // 65535 is the top of the accepted range. The old value expected in its event is 30, not
        // the default 15, so the event has to start from what the first call stored.
        run = CallApi(root.Path(), kApi, version, "set", R"({"timeout": 65535})");
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        events = Events(root);
        // A count of two also confirms that the repeated call in between added no event.
        ASSERT_EQ(2u, events.size());
        EXPECT_EQ(EventArgs("30", "65535", "", ""), events[1]["args"]);
    }
}

TEST(SecurityApiEndToEndTest, EachVersionAppliesItsOwnSettingsAndLogsTheirEvents) {
    // The outcome is read back at version 4 whatever version did the setting, because that answer
    // shows all six settings, including those an older version should have left alone.
    struct SetCase {
        int version;
        const char* params;
        const char* stored;  // what a version 4 "get" answers afterwards
        std::vector<std::string> events;
    };
    const char* const defaults = kDefaultsByVersion[3];
    // A setting newer than the called version is ignored without an error: version 2 stores
    // restart_clean_session but not csp_header_option. A null boolean counts as not given, and
    // enable_csrf_protection changes without an event. In the version 4 case notify_ip_change is
    // written first in the text, yet its event 0x11B01013 comes last, so events follow the order
    // of processing, not that of the members.
    const std::vector<SetCase> cases = {
        {1, "{}", defaults, {}},
        {4, "{}", defaults, {}},
        {1,
         R"({"skip_ip_checking": true})",
         R"({"timeout": 15, "skip_ip_checking": true, "enable_csrf_protection": false,
             "restart_clean_session": true, "csp_header_option": true, "notify_ip_change": false})",
         {"0x11B01012"}},
        {1,
         R"({"skip_ip_checking": null, "enable_csrf_protection": true})",
         R"({"timeout": 15, "skip_ip_checking": false, "enable_csrf_protection": true,
             "restart_clean_session": true, "csp_header_option": true, "notify_ip_change": false})",
         {}},
        {1,
         R"({"restart_clean_session": false, "csp_header_option": false, "notify_ip_change": true})",
         defaults,
         {}},
        {2,
         R"({"restart_clean_session": false, "csp_header_option": false})",
         R"({"timeout": 15, "skip_ip_checking": false, "enable_csrf_protection": false,
             "restart_clean_session": false, "csp_header_option": true, "notify_ip_change": false})",
         {}},
        {3,
         R"({"csp_header_option": false, "notify_ip_change": true})",
         R"({"timeout": 15, "skip_ip_checking": false, "enable_csrf_protection": false,
             "restart_clean_session": true, "csp_header_option": false, "notify_ip_change": false})",
         {}},
        {4,
         R"({"notify_ip_change": true, "timeout": 20, "skip_ip_checking": true})",
         R"({"timeout": 20, "skip_ip_checking": true, "enable_csrf_protection": false,
             "restart_clean_session": true, "csp_header_option": true, "notify_ip_change": true})",
         {"0x11B01010", "0x11B01012", "0x11B01013"}},
        {4, R"({"notify_ip_change": false})", defaults, {}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " " + c.params);
        // Starting from an empty root makes the defaults the state before each call, so a value
        // equal to its default, as in the last case, must log nothing.
        TempRoot root;
        ProgramRun run = CallApi(root.Path(), kApi, c.version, "set", c.params);
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ("{\"ok\":true}\n", run.out);
        EXPECT_EQ(ParseJsonOrThrow(c.stored), GetData(root, 4));
        std::vector<std::string> ids;
        for (const Json::Value& event : Events(root)) ids.push_back(event["id"].asString());
        // Compares the ids as a sequence, so a wrong order fails as well as a missing or surplus
        // event.
        EXPECT_EQ(c.events, ids);
    }
}

TEST(SecurityApiEndToEndTest, RefusedParametersAnswer3800AndChangeNothingOnDisk) {
    // The stored timeout is 20, neither the default 15 nor the 30 in the requests, so a rewrite
    // with either one would show.
    const std::string stored = "tavtimeout=\"20\"\nskip_checksrcip=\"no\"\n";
    // 0 and 65536 lie just outside the range. 4294967326 is 2^32 + 30 and would turn into a valid
    // 30 if it were cut to 32 bits. 30.0 is refused although it is a whole number, because it is
    // written as a real. The last four pair a good timeout with a bad second member: one wrong
    // type refuses the whole request, and the timeout must not be stored either.
    const char* const refused[] = {
        R"({"timeout": 0})",
        R"({"timeout": -1})",
        R"({"timeout": 65536})",
        R"({"timeout": null})",
        R"({"timeout": "30"})",
        R"({"timeout": 30.5})",
        R"({"timeout": 30.0})",
        R"({"timeout": true})",
        R"({"timeout": 4294967326})",
        R"({"timeout": 30, "skip_ip_checking": "yes"})",
        R"({"timeout": 30, "enable_csrf_protection": 1})",
        R"({"timeout": 30, "csp_header_option": "no"})",
        R"({"timeout": 30, "restart_clean_session": []})",
    };
    // Version 1 also refuses a wrong type for csp_header_option and restart_clean_session, two
    // settings it would ignore if they were booleans.
    for (int version : {1, 4}) {
        for (const char* params : refused) {
            SCOPED_TRACE("version " + std::to_string(version) + " " + params);
            TempRoot root;
            root.Write(kSettings, stored);
            ProgramRun run = CallApi(root.Path(), kApi, version, "set", params);
            // Exit 1 goes with an error answer on standard output. A request the host cannot serve
            // exits with 2 and prints nothing there.
            EXPECT_EQ(1, run.exitCode) << Describe(run);
            EXPECT_EQ("{\"ok\":false,\"error\":{\"code\":3800}}\n", run.out);
            // The file is compared byte for byte, so even a rewrite with equal values but another
            // layout would fail.
            EXPECT_EQ(stored, root.Read(kSettings));
            EXPECT_FALSE(root.Exists(kEvents));
        }
    }
}

TEST(SecurityApiEndToEndTest, TimeoutsAtBothEndsOfTheRangeAreAccepted) {
    // The accepting side of the limits: 0 and 65536, their outer neighbours, are among the refused
    // values above.
    for (int timeout : {1, 65535}) {
        SCOPED_TRACE(timeout);
        TempRoot root;
        ProgramRun run =
            CallApi(root.Path(), kApi, 4, "set", "{\"timeout\": " + std::to_string(timeout) + "}");
        EXPECT_EQ(0, run.exitCode) << Describe(run);
        EXPECT_EQ(timeout, GetData(root, 4)["timeout"].asInt());
    }
}

TEST(SecurityApiEndToEndTest, ParamsCanComeFromStandardInput) {
    TempRoot root;
    // A "-" in the place of PARAMS makes the host read them from standard input. The text ends in
    // a newline, as a piped line would, and that has to pass as white space after the object.
    ProgramRun run = RunApihost(root.Path(), {"call", kApi, "4", "set", "-"},
                                "{\"timeout\": 25, \"notify_ip_change\": true}\n");
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    Json::Value data = GetData(root, 4);
    EXPECT_EQ(25, data["timeout"].asInt());
    EXPECT_TRUE(data["notify_ip_change"].asBool());
}

TEST(SecurityApiEndToEndTest, ANotificationValueThatIsNoBooleanEscapesAsAnExceptionAfterTheEarlierSteps) {
    TempRoot root;
    ProgramRun run = CallApi(root.Path(), kApi, 4, "set", R"({"timeout": 30, "notify_ip_change": "yes"})");
    // A third exit code, apart from 1 for a refusal by number and 2 for a request that cannot be
    // served. Standard output still carries one line of JSON, while the name of the exception goes
    // to standard error.
    EXPECT_EQ(3, run.exitCode) << Describe(run);
    EXPECT_EQ("{\"ok\":false,\"error\":{\"code\":500,\"detail\":\"internal error\"}}\n", run.out);
    EXPECT_NE(std::string::npos, run.err.find("Json::LogicError")) << run.err;
    // The steps before the conversion stay applied.
    Json::Value data = GetData(root, 4);
    EXPECT_EQ(30, data["timeout"].asInt());
    EXPECT_FALSE(data["notify_ip_change"].asBool());
    // The single event is that of the timeout; the failed conversion logs nothing.
    EXPECT_EQ(1u, Events(root).size());
}

TEST(SecurityApiEndToEndTest, RequestsTheHostCannotServeExit2AndWriteNothing) {
    // The cases vary one part of the command at a time: the version number, the method name with
    // its letter case, the API name, the spelling of the version, the shape of PARAMS and the
    // number of arguments. Embed and Proxy fail at version 2 because they are served at version 1.
    // Many cases carry a valid timeout of 30, so a host that let one through would leave a
    // settings file behind.
    const std::vector<std::vector<std::string>> cases = {
        {"call", kApi, "5", "get"},
        {"call", kApi, "5", "set", R"({"timeout": 30})"},
        {"call", kApi, "0", "set", R"({"timeout": 30})"},
        {"call", kApi, "-1", "get"},
        {"call", kApi, "4", "put", R"({"timeout": 30})"},
        {"call", kApi, "4", "Set", R"({"timeout": 30})"},
        {"call", "NIMB.Core.Security", "4", "set", R"({"timeout": 30})"},
        {"call", "NIMB.Core.Security.TAV.Embed", "2", "get"},
        {"call", "NIMB.Core.Security.TAV.Proxy", "2", "set", R"({"proxylist": []})"},
        {"call", kApi, "4.0", "set", R"({"timeout": 30})"},
        {"call", kApi, "v4", "set", R"({"timeout": 30})"},
        {"call", kApi, "4", "set", R"({"timeout": 30} trailing)"},
        {"call", kApi, "4", "set", R"([{"timeout": 30}])"},
        {"call", kApi, "4", "set", R"("timeout")"},
        {"call", kApi, "4", "set", R"({"timeout": 30}, {"timeout": 31})"},
        {"call", kApi, "4", "set", R"({"timeout": 30})", "extra"},
        {"call", kApi, "4"},
        {"set", kApi, "4", R"({"timeout": 30})"},
        {"list", "all"},
    };
    for (const std::vector<std::string>& args : cases) {
        // Brackets keep the borders between arguments visible in a failure, for instance where one
        // argument contains spaces.
        std::string joined;
        for (const std::string& arg : args) joined += "[" + arg + "]";
        SCOPED_TRACE(joined);
        TempRoot root;
        ProgramRun run = RunApihost(root.Path(), args);
        EXPECT_EQ(2, run.exitCode) << Describe(run);
        // All output for these refusals goes to standard error, so a caller that parses standard
        // output never meets half an answer.
        EXPECT_EQ("", run.out);
        EXPECT_NE("", run.err);
        // Not even a folder such as etc or var may have been created.
        EXPECT_TRUE(IsEmptyFolder(root.Path())) << "something was written under the root";
    }
}

TEST(SecurityApiEndToEndTest, ParamsOutsideStrictJsonAreRefusedWithExit2AndNothingStored) {
    // Each of these would set a value if a lenient reader passed it on.
    struct LenientCase {
        const char* api;
        std::string params;
        // A piece of the expected message. Checking it makes sure the text was refused for this
        // fault and not for some other one.
        const char* reason;
    };
    const std::vector<LenientCase> cases = {
        {kApi, R"({"timeout":31/*c*/})", "a comment is not JSON"},
        {kApi, "{\"timeout\":31 // c\n}", "a comment is not JSON"},
        {kApi, R"({"timeout":034})", "leading zero"},
        {kApi, R"({"timeout":-})", "a digit expected"},
        {kApi, R"({"timeout":+35})", "may not start with '+'"},
        {kApi, R"({"timeout":36.})", "after the decimal point"},
        {kApi, "\xef\xbb\xbf{\"timeout\":37}", "a byte order mark"},
        {"NIMB.Core.Security.TAV.Embed", "{\"whitelist\":[\"a.example.com\tb.example.com\"]}",
         "a control byte"},
        {"NIMB.Core.Security.TAV.Embed", "{\"whitelist\":[\"a.example.com\nb.example.com\"]}",
         "a control byte"},
        {"NIMB.Core.Security.TAV.Proxy", "{\"proxylist\":[\"10.0.0.0/8\"]/*c*/}", "a comment is not JSON"},
    };
    for (const LenientCase& c : cases) {
        // Both ways of passing PARAMS have to be equally strict. Version 1 is used throughout
        // because all three APIs serve it.
        for (bool fromStdin : {false, true}) {
            SCOPED_TRACE(std::string(fromStdin ? "stdin: " : "argument: ") + c.api + " " + c.params);
            TempRoot root;
            ProgramRun run = fromStdin ? RunApihost(root.Path(), {"call", c.api, "1", "set", "-"}, c.params)
                                       : RunApihost(root.Path(), {"call", c.api, "1", "set", c.params});
            EXPECT_EQ(2, run.exitCode) << Describe(run);
            EXPECT_EQ("", run.out);
            EXPECT_NE(std::string::npos, run.err.find("PARAMS is not valid JSON")) << run.err;
            EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
            EXPECT_TRUE(IsEmptyFolder(root.Path())) << "something was written under the root";
        }
    }
}

TEST(SecurityApiEndToEndTest, ListNamesTheTwelveRowsInTableOrder) {
    TempRoot root;
    ProgramRun run = RunApihost(root.Path(), {"list"});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    // The whole output is one expected string, which fixes the order of the rows, get before set
    // within an API, as well as the spacing and the final newline.
    EXPECT_EQ(
        "NIMB.Core.Security.TAV 1 get\nNIMB.Core.Security.TAV 2 get\n"
        "NIMB.Core.Security.TAV 3 get\nNIMB.Core.Security.TAV 4 get\n"
        "NIMB.Core.Security.TAV 1 set\nNIMB.Core.Security.TAV 2 set\n"
        "NIMB.Core.Security.TAV 3 set\nNIMB.Core.Security.TAV 4 set\n"
        "NIMB.Core.Security.TAV.Embed 1 get\nNIMB.Core.Security.TAV.Embed 1 set\n"
        "NIMB.Core.Security.TAV.Proxy 1 get\nNIMB.Core.Security.TAV.Proxy 1 set\n",
        run.out);
    // Listing needs a root argument like the other commands but must leave it untouched.
    EXPECT_TRUE(IsEmptyFolder(root.Path()));
}

}  // namespace
